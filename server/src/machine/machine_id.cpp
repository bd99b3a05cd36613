#include "machine/machine_id.hpp"

#include <sodium.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "lib/base/data_dir.hpp"
#include "lib/base/posix_file.hpp"
#include "lib/base/random.hpp"
#include "lib/base/utf8.hpp"
#include "lib/runtime/blocking.hpp"
#include "machine/entropy.hpp"
#include "machine/protected_file.hpp"
#include "machine/small_file.hpp"
#include "platform/protected_store.hpp"

namespace vt {
namespace {

constexpr std::string_view install_id_file = "install-id";
constexpr std::size_t max_fact_file_size = 4096;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A stored id is used exactly as written, upper-case digits included.
std::optional<std::string> stored_machine_id() {
  const std::optional<Secret> plain = load_protected(machine_id_file_name, MACHINE_ID_ENTROPY);
  if (!plain || plain->size() != 32) return std::nullopt;
  const std::string_view text = plain->view();
  for (char c : text) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return std::string(text);
}

// The text of a small fact file without surrounding white space, when it holds any.
std::optional<std::string> read_fact_file(const std::filesystem::path& file) {
  const std::optional<std::string> text = read_small_file(file, max_fact_file_size);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Copies starting at once for the first time each make one, and all use the one put in place
// first: it is linked there, never over another, and read back.
std::string install_part() {
  const std::filesystem::path folder = data_dir();
  const std::filesystem::path file = folder / install_id_file;
  if (std::optional<std::string> id = read_fact_file(file)) return *std::move(id);
  if (create_private_folder(folder)) return "no-fallback-file";
  std::error_code ec;
  // A file there that holds no id (empty, cut, not text) gives way to a new one; but one that
  // another copy has put in place since the first read is read, never removed.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) {
    if (std::optional<std::string> id = read_fact_file(file)) return *std::move(id);
    std::filesystem::remove(file, ec);
  }
  if (!write_file_once(file, random_base64url(16))) return "no-fallback-file";
  return read_fact_file(file).value_or("no-fallback-file");
}

std::string user_part(const MachineFacts& facts) {
  if (facts.user_sid) return *facts.user_sid;
  if (facts.username_env && is_valid_utf8(*facts.username_env)) return *facts.username_env;
  if (facts.user_env && is_valid_utf8(*facts.user_env)) return *facts.user_env;
  return "";
}

std::optional<std::string> environment(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_machine_guid(std::span<const std::filesystem::path> files) {
  for (const std::filesystem::path& file : files) {
    if (std::optional<std::string> text = read_fact_file(file)) return text;
  }
  return std::nullopt;
}

MachineFacts current_machine_facts() {
  static const std::array<std::filesystem::path, 2> guid_files = {"/etc/machine-id",
                                                                  "/var/lib/dbus/machine-id"};
  MachineFacts facts;
  facts.machine_guid = read_machine_guid(guid_files);
  facts.user_sid = std::to_string(::getuid());
  facts.username_env = environment("USERNAME");
  facts.user_env = environment("USER");
  return facts;
}

std::string hex_byte(unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  return {digits[byte >> 4], digits[byte & 0x0f]};
}

std::string compute_machine_id(const MachineFacts& facts) {
  if (std::optional<std::string> stored = stored_machine_id()) return *std::move(stored);

  const std::string text = "vantorelle-v1|" + facts.machine_guid.value_or("no-machine-guid") + "|" +
                           user_part(facts) + "|" + install_part();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  // Idempotent; libsodium asks for it before any other call, though SHA-256 needs nothing it sets up.
  [[maybe_unused]] const int sodium_status = sodium_init();
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string id;
  for (std::size_t i = 0; i < 16; ++i) id += hex_byte(digest[i]);

  // A failed save only means the next process derives the same id again: so it costs no wait
  // for a key lock that another copy holds.
  const KeyLockTriedOnly no_wait;
  (void)save_protected(machine_id_file_name, MACHINE_ID_ENTROPY, id);
  return id;
}

namespace {

MachineIdCell& process_cell() {
  static MachineIdCell cell;
  return cell;
}

}  // namespace

const std::string& machine_id() {
  return process_cell().get([] { return compute_machine_id(current_machine_facts()); });
}

boost::asio::awaitable<void> settle_machine_id() {
  if (process_cell().settled()) co_return;
  co_await run_blocking([] { (void)machine_id(); });
}

}  // namespace vt
