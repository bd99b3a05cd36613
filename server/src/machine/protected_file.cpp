#include "machine/protected_file.hpp"

#include <array>
#include <utility>

#include "lib/base/data_dir.hpp"
#include "lib/base/lock_marks.hpp"
#include "lib/base/posix_file.hpp"
#include "machine/entropy.hpp"
#include "machine/machine_id.hpp"
#include "machine/small_file.hpp"
#include "platform/protected_store.hpp"

namespace vt {
namespace {

// Far above any protected file the program writes; a larger one is not ours.
constexpr std::size_t max_protected_file_size = 1 << 20;

// Every protected file of the data folder, with its entropy: what the key file of earlier
// versions may still be needed for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> protected_files{{
    {stored_session_file_name, SESSION_ENTROPY},
    {machine_id_file_name, MACHINE_ID_ENTROPY},
}};

// Serialises the moves from the earlier layout, so that two files moving at once cannot both
// see the other still needing the old key and leave it behind.
Mutex legacy_mutex;

std::filesystem::path legacy_key_file() {
  return data_dir() / protect_key_file_name;
}

// Earlier versions kept the key beside the files it protects. It goes once no protected file
// still opens with it; a file that opens with neither key was unreadable anyway.
void retire_legacy_key_if_unneeded() REQUIRES(legacy_mutex) {
  const std::filesystem::path key_file = legacy_key_file();
  std::error_code ec;
  if (!std::filesystem::exists(key_file, ec)) return;
  // A data folder set inside the configuration folder holds the current key under that name.
  if (const auto current = default_key_file(); current && std::filesystem::equivalent(key_file, *current, ec))
    return;
  for (const auto& [name, entropy] : protected_files) {
    const std::optional<std::string> blob = read_small_file(data_dir() / name, max_protected_file_size);
    if (blob && is_legacy_blob(*blob) && unprotect_legacy(*blob, entropy, key_file)) return;
  }
  std::filesystem::remove(key_file, ec);
}

// A file of the earlier layout opens with the old key once and is sealed again the current way.
std::optional<Secret> open_and_move_legacy(std::string_view file_name, std::string_view entropy,
                                           std::string_view blob) {
  LockGuard lock(legacy_mutex);
  std::optional<Secret> plain = unprotect_legacy(blob, entropy, legacy_key_file());
  // When sealing again fails, the file stays as it was, and so does the key it needs: a later
  // load moves it. So the move only tries the key lock; the stored sign-in is read this way
  // at start-up, before the window, which no copy holding the lock may hold up.
  const KeyLockTriedOnly no_wait;
  if (plain) (void)save_protected(file_name, entropy, plain->view());
  retire_legacy_key_if_unneeded();
  return plain;
}

}  // namespace

std::optional<Secret> load_protected(std::string_view file_name, std::string_view entropy) {
  const std::optional<std::string> blob = read_small_file(data_dir() / file_name, max_protected_file_size);
  if (blob && is_legacy_blob(*blob)) return open_and_move_legacy(file_name, entropy, *blob);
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
