#include "machine/protected_file.hpp"

#include "lib/data_dir.hpp"
#include "machine/small_file.hpp"
#include "platform/protected_store.hpp"

namespace vt {
namespace {

// Far above any protected file the program writes; a larger one is not ours.
constexpr std::size_t max_protected_file_size = 1 << 20;

}  // namespace

std::optional<Secret> load_protected(std::string_view file_name, std::string_view entropy) {
  const std::optional<std::string> blob = read_small_file(data_dir() / file_name, max_protected_file_size);
  if (!blob) return std::nullopt;
  return protected_store()->unprotect(*blob, entropy);
}

boost::system::result<void> save_protected(std::string_view file_name, std::string_view entropy,
                                           std::string_view plain) {
  const std::filesystem::path folder = data_dir();
  if (const std::error_code ec = create_private_folder(folder)) return boost::system::error_code(ec);
  boost::system::result<std::string> blob = protected_store()->protect(plain, entropy);
  if (!blob) return blob.error();
  return write_file_atomically(folder / file_name, *blob);
}

}  // namespace vt
