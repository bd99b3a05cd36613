#pragma once
#include <boost/system/result.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/file_lock.hpp"
#include "lib/base/secret.hpp"

namespace vt {

// Encrypts small files for the current user on this machine, bound to an entropy text that
// belongs to the file, so that they cannot be read back under another account, on another
// machine, with another key or under another entropy.
class ProtectedStore {
 public:
  virtual ~ProtectedStore() = default;

  // The blob that unprotect() turns back into `plain` when given the same `entropy`.
  virtual boost::system::result<std::string> protect(std::string_view plain, std::string_view entropy) = 0;

  // The plain bytes, or nothing when the blob does not unprotect: another user, machine or key,
  // another entropy, a truncated, altered or foreign blob. Never reports why.
  virtual std::optional<Secret> unprotect(std::string_view blob, std::string_view entropy) = 0;
};

// Where the Linux store keeps its stored key (32 random bytes, created by the first protect()).
enum class StoreKeyPlace {
  automatic,  // the keyring when the session bus offers a Secret Service, else the key file
  keyring,    // only the user's keyring (the Secret Service)
  file,       // only the key file
};

// What the Linux store binds its blobs to. Every unset value is looked up at each call, since
// tests change the environment it comes from.
struct ProtectedStoreBinding {
  StoreKeyPlace key_place = StoreKeyPlace::automatic;
  // Default: protect.key in $XDG_CONFIG_HOME/Vantorelle (else ~/.config/Vantorelle), outside the
  // data folder, so that a copied data folder carries no key.
  std::optional<std::filesystem::path> key_file;
  // Default: /etc/machine-id, then /var/lib/dbus/machine-id.
  std::optional<std::string> machine_id;
  // Default: the process's uid in decimal.
  std::optional<std::string> user_id;
};

// The Linux store: XChaCha20-Poly1305 (IETF) under a sealing key derived from the stored key,
// the machine id and the user id (BLAKE2b keyed with the stored key, as libsodium's key
// derivation does), so that the same key on another machine or for another uid opens nothing.
// The stored key lives in the user's keyring or in a 0600 key file; it is never replaced, and
// unprotect() tries both places, so that blobs sealed while the keyring was away stay readable.
// Copies that each stored a keyring item at once seal under the one they settle on, and
// unprotect() tries every item, so that what a copy sealed before it settled opens too.
//
// Blob layout: "VTPS", version byte 2, 24-byte random nonce, then the ciphertext with its 16-byte
// tag. The associated data is the magic, the version and the entropy text, so a blob opened
// under another entropy or with an edited header fails like a damaged one.
class SodiumProtectedStore final : public ProtectedStore {
 public:
  SodiumProtectedStore() = default;
  explicit SodiumProtectedStore(ProtectedStoreBinding binding) : binding_(std::move(binding)) {}

  boost::system::result<std::string> protect(std::string_view plain, std::string_view entropy) override;
  std::optional<Secret> unprotect(std::string_view blob, std::string_view entropy) override;

 private:
  ProtectedStoreBinding binding_;  // fixed at construction
};

// The key file's name, in the configuration folder and in the data folder of earlier versions.
inline constexpr std::string_view protect_key_file_name = "protect.key";

// $XDG_CONFIG_HOME/Vantorelle/protect.key (an absolute XDG_CONFIG_HOME only), else the same
// under ~/.config; nothing when there is no home folder either.
std::optional<std::filesystem::path> default_key_file();

// The lock file beside a key file (<key file>.lock), held while a copy of the program makes the
// stored key (in the keyring or the file) or repairs a damaged key file, and while the key
// folder's left-over temporary files are removed: no two copies do either at once.
std::filesystem::path key_lock_file_for(const std::filesystem::path& key_file);

// Opens that lock file (its folder must exist), logging what was in its place when that was no
// file (FileLock::open replaces it).
boost::system::result<FileLock> open_key_lock(const std::filesystem::path& key_file);

// While one lives, the key steps of its thread only try the key lock once, never wait for it: for
// a save whose failure costs nothing (the machine id, which the next run derives again; a file
// of the earlier layout, which a later load moves), so that a copy stopped while it holds the
// lock costs no wait there.
class KeyLockTriedOnly {
 public:
  KeyLockTriedOnly();
  ~KeyLockTriedOnly();
  KeyLockTriedOnly(const KeyLockTriedOnly&) = delete;
  KeyLockTriedOnly& operator=(const KeyLockTriedOnly&) = delete;

 private:
  bool before_;
};

// Blobs of earlier versions (version byte 1), sealed directly under a key file kept in the data
// folder. They are only ever opened, to be sealed again the current way.
bool is_legacy_blob(std::string_view blob);
std::optional<Secret> unprotect_legacy(std::string_view blob, std::string_view entropy,
                                       const std::filesystem::path& legacy_key_file);

// The store the program uses; the Linux store unless a test installed another.
std::shared_ptr<ProtectedStore> protected_store();

// For tests only: installs `store` for the whole process; nullptr puts the Linux store back. Set
// up before the code under test runs.
void set_protected_store_for_tests(std::shared_ptr<ProtectedStore> store);

// The steps of making a key at which a test may hold a copy of the program while another goes on.
enum class KeyStep {
  keyring_item_missing,  // the keyring has no key yet (under the key lock, if it could be had), before one is
                         // stored
  key_file_damaged,      // the key file was judged damaged, before the repair takes the key lock
  key_lock_busy,         // another copy holds the key lock: this one starts waiting for it
};

// For tests only: `pause` runs in the calling thread at each step; an empty one ends that. The
// headless host sets it when a test asks (tools/host/main.cpp), the window never does.
void set_key_step_pause_for_tests(std::function<void(KeyStep)> pause);

}  // namespace vt
