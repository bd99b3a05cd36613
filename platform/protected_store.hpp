#pragma once
#include <boost/system/result.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/secret.hpp"

namespace vt {

// Encrypts small files for the current user, bound to an entropy text that belongs to the file, so
// that they cannot be read back under another account, another key or another entropy.
class ProtectedStore {
 public:
  virtual ~ProtectedStore() = default;

  // The blob that unprotect() turns back into `plain` when given the same `entropy`.
  virtual boost::system::result<std::string> protect(std::string_view plain, std::string_view entropy) = 0;

  // The plain bytes, or nothing when the blob does not unprotect: another user or key, another
  // entropy, a truncated, altered or foreign blob. Never reports why.
  virtual std::optional<Secret> unprotect(std::string_view blob, std::string_view entropy) = 0;
};

// The key file's name in the data folder.
inline constexpr std::string_view protect_key_file_name = "protect.key";

// The Linux store: XChaCha20-Poly1305 (IETF) under a per-user 32-byte random key kept in a file of
// mode 0600. The key file is created by the first protect() and never replaced, so that every blob
// made under it stays readable; a missing key file means nothing unprotects.
//
// Blob layout: "VTPS", version byte 1, 24-byte random nonce, then the ciphertext with its 16-byte
// tag. The associated data is the magic, the version and the entropy text, so a blob opened
// under another entropy or with an edited header fails like a damaged one.
class SodiumProtectedStore final : public ProtectedStore {
 public:
  // Key file `protect.key` in the data folder, looked up at each call (the folder follows
  // LOCALAPPDATA, which tests change).
  SodiumProtectedStore() = default;
  explicit SodiumProtectedStore(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

  boost::system::result<std::string> protect(std::string_view plain, std::string_view entropy) override;
  std::optional<Secret> unprotect(std::string_view blob, std::string_view entropy) override;

 private:
  std::filesystem::path key_file() const;

  std::optional<std::filesystem::path> key_file_;  // fixed at construction
};

// The store the program uses; the Linux store unless a test installed another.
std::shared_ptr<ProtectedStore> protected_store();

// Installs `store` for the whole process; nullptr puts the Linux store back. Tests only, set up
// before the code under test runs.
void set_protected_store_for_tests(std::shared_ptr<ProtectedStore> store);

}  // namespace vt
