#include "platform/protected_store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "lib/base/data_dir.hpp"
#include "lib/base/file_lock.hpp"
#include "lib/base/lock_marks.hpp"
#include "lib/base/posix_file.hpp"
#include "lib/base/random.hpp"
#include "lib/log/log.hpp"
#include "lib/runtime/program_clock.hpp"
#include "platform/secret_service_key.hpp"

namespace vt {
namespace {

using boost::system::error_code;

constexpr std::string_view blob_magic = "VTPS";
constexpr unsigned char legacy_version = 1;
constexpr unsigned char blob_version = 2;
constexpr std::size_t header_size = 4 + 1 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t key_size = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t max_machine_id_file = 4096;

static_assert(key_size == 32);
static_assert(crypto_generichash_KEYBYTES_MAX >= key_size);

// Zeroed on every way out of the scope that holds it.
struct Key {
  std::array<unsigned char, key_size> bytes{};
  Key() = default;
  Key(const Key& other) = default;
  Key& operator=(const Key& other) = default;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

error_code damaged_key_error() {
  return make_error_code(boost::system::errc::bad_message);
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// A key file that is there but is not a 32-byte regular file (a named pipe, a folder, a cut or
// empty file) is damaged; no blob opens under it.
error_code read_key(const std::filesystem::path& file, Key& key) {
  auto fd = open_regular_file(file, O_NOFOLLOW);
  if (!fd) return fd.error() == not_a_regular_file() ? damaged_key_error() : fd.error();
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return last_system_error();
  if (info.st_size != static_cast<off_t>(key_size)) return damaged_key_error();
  std::size_t got = 0;
  while (got < key_size) {
    const ssize_t n = ::read(fd->get(), key.bytes.data() + got, key_size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_system_error();
    if (n == 0) return damaged_key_error();
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes a fresh key beside the target and links it into place, never over a key: when two
// processes race, both end up reading the one key that won.
error_code create_key_file(const std::filesystem::path& file) {
  if (const std::filesystem::path folder = file.parent_path(); !folder.empty()) {
    if (const std::error_code ec = create_private_folder(folder)) return ec;
  }
  Key key;
  fill_random(key.bytes);
  const auto written = write_file_once(
      file, std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
  if (!written) return written.error();
  return {};
}

Mutex pause_mutex;
std::function<void(KeyStep)> key_step_pause GUARDED_BY(pause_mutex);

void pause_for_tests(KeyStep step) {
  std::function<void(KeyStep)> pause;
  {
    LockGuard lock(pause_mutex);
    pause = key_step_pause;
  }
  if (pause) pause(step);
}

// A copy holds the key lock for a few keyring calls at most (each bounded by the keyring's
// deadline). One that is stopped while it holds it (SIGSTOP, a debugger) must not hold up this
// copy's step for ever: past this wait the step fails, and nothing is stored in its place.
constexpr std::chrono::seconds key_lock_wait{30};

error_code timed_out() {
  return make_error_code(boost::system::errc::timed_out);
}

// The key locks that another copy kept past a whole wait in this run: such a holder is most
// likely stopped, so each later step only tries the lock once instead of waiting again.
Mutex timed_out_mutex;
std::set<std::filesystem::path> timed_out_locks GUARDED_BY(timed_out_mutex);

bool timed_out_before(const std::filesystem::path& lock_file) {
  LockGuard lock(timed_out_mutex);
  return timed_out_locks.contains(lock_file);
}

void note_timed_out(const std::filesystem::path& lock_file) {
  LockGuard lock(timed_out_mutex);
  timed_out_locks.insert(lock_file);
}

// Set on a thread while its key steps only try the key lock (KeyLockTriedOnly).
thread_local bool key_lock_tried_only = false;

// Held while this copy makes the stored key or repairs the key file, so that two copies never
// make two keys, nor set aside the key that the other one just made. Fails with timed_out() when
// another copy holds it past the wait, or at once when it did so before in this run.
boost::system::result<FileLock> lock_key_folder(const std::filesystem::path& key_file) {
  if (const std::filesystem::path folder = key_file.parent_path(); !folder.empty()) {
    if (const std::error_code ec = create_private_folder(folder)) return error_code(ec);
  }
  auto lock = open_key_lock(key_file);
  if (!lock) return lock.error();
  const std::filesystem::path lock_file = key_lock_file_for(key_file);
  if (key_lock_tried_only || timed_out_before(lock_file)) {
    if (lock->try_exclusive()) return lock;
    return timed_out();
  }
  bool waiting = false;
  const auto try_lock = [&] {
    if (lock->try_exclusive()) return true;
    if (!waiting) pause_for_tests(KeyStep::key_lock_busy);
    waiting = true;
    return false;
  };
  if (!retry_within(key_lock_wait, try_lock)) {
    note_timed_out(lock_file);
    log::warn(log::server,
              "another copy of the program held the key lock too long; this key step is given up, and "
              "later ones of this run only try the lock",
              {{"path", lock_file.string()}});
    return timed_out();
  }
  return lock;
}

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& file, struct stat& info) {
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// What may hold a key (a 32-byte regular file) is never removed: it may still open something.
bool may_hold_a_key(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(key_size);
}

// <name>.damaged, else <name>.damaged.2, .3, ...: the first that is free or holds something that
// opens nothing (then removed).
boost::system::result<std::filesystem::path> free_aside_name(const std::filesystem::path& file) {
  constexpr int max_aside_files = 100;
  for (int n = 1; n <= max_aside_files; ++n) {
    std::filesystem::path aside = file;
    aside += n == 1 ? std::string(".damaged") : ".damaged." + std::to_string(n);
    struct stat info {};
    if (::lstat(aside.c_str(), &info) != 0) {
      if (errno == ENOENT) return aside;
      return last_system_error();
    }
    if (may_hold_a_key(info)) continue;
    std::error_code removed;
    std::filesystem::remove_all(aside, removed);
    if (removed) return error_code(removed);
    return aside;
  }
  return make_error_code(boost::system::errc::file_exists);
}

// Moves the key file aside, when it is still the damaged file it was judged to be, so that a new
// key can take its place: kept for good, it would make every later protect() fail. Nothing
// readable is lost, since nothing sealed under a damaged key opens. Runs under the key lock.
error_code set_damaged_key_aside(const std::filesystem::path& file) {
  struct stat judged {};
  const auto before = identity_of(file, judged);
  if (!before) return errno == ENOENT ? error_code() : last_system_error();
  if (may_hold_a_key(judged)) return {};  // not damaged after all: the caller reads it again
  auto aside = free_aside_name(file);
  if (!aside) return aside.error();
  if (::rename(file.c_str(), aside->c_str()) != 0)
    return errno == ENOENT ? error_code() : last_system_error();
  struct stat moved {};
  if (identity_of(*aside, moved) != before) {
    // Replaced between the look and the move by something that does not take the lock: it goes
    // back where it was, or, when that name is taken again, stays aside, kept.
    if (::renameat2(AT_FDCWD, aside->c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return {};
  }
  log::warn(log::server, "the protected store's key file was damaged; it is kept aside and a new key is made",
            {{"path", aside->string()}});
  return {};
}

error_code load_or_create_key_file(const std::filesystem::path& file, Key& key) {
  error_code ec = read_key(file, key);
  if (ec != damaged_key_error() && ec != boost::system::errc::no_such_file_or_directory) return ec;
  if (ec == damaged_key_error()) pause_for_tests(KeyStep::key_file_damaged);
  auto lock = lock_key_folder(file);
  if (!lock) return lock.error();
  // Judged again under the lock: another copy may have made or repaired the key meanwhile, and
  // that key is the one to use.
  constexpr int max_repairs = 3;
  for (int repair = 0; repair < max_repairs; ++repair) {
    ec = read_key(file, key);
    if (ec != damaged_key_error()) break;
    if ((ec = set_damaged_key_aside(file))) return ec;
  }
  if (ec != boost::system::errc::no_such_file_or_directory) return ec;
  if ((ec = create_key_file(file))) return ec;
  return read_key(file, key);
}

// The keyring holds the key as base64 text (Secret Service items are text).
std::optional<Key> key_from_text(std::string_view text) {
  Key key;
  std::size_t length = 0;
  if (sodium_base642bin(key.bytes.data(), key.bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != key_size) {
    return std::nullopt;
  }
  return key;
}

Secret key_text(const Key& key) {
  Secret text = Secret::of_size(sodium_base64_ENCODED_LEN(key_size, sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(text.data(), text.size(), key.bytes.data(), key.bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return Secret(text.view().substr(0, text.view().find('\0')));
}

// The keys of the keyring's items in the order that every copy settles by: the first is the one
// to seal under, the others may still open what a copy sealed before it settled. An item whose
// text is not a key is damaged: it is left out, and never replaced.
boost::system::result<std::vector<Key>> look_up_keyring(KeyringLookUp how = KeyringLookUp::kept) {
  auto found = look_up_keyring_keys(how);
  if (!found) return found.error();
  std::vector<Key> keys;
  for (const Secret& text : *found) {
    if (std::optional<Key> key = key_from_text(text.view())) keys.push_back(*key);
  }
  return keys;
}

// Copies with different configuration folders (so different key locks) may each find no item
// and store one: none replaces another's item, and all settle on the first in the keyring's
// order, whichever copy stored it. The lock only spares copies on one key folder the extra item.
boost::system::result<Key> load_or_create_keyring_key(const std::optional<std::filesystem::path>& key_file) {
  auto found = look_up_keyring();
  if (!found) return found.error();
  if (!found->empty()) return found->front();
  std::optional<FileLock> lock;
  if (key_file) {
    auto locked = lock_key_folder(*key_file);
    if (!locked && locked.error() == timed_out()) return locked.error();
    // Without a key folder (none can be made) the keyring step goes on unlocked: the keyring
    // needs no folder, and the settling order keeps the copies to one key.
    if (locked) lock.emplace(std::move(*locked));
  }
  if (lock) {
    // Asked again under the lock: a copy that stored its key meanwhile has it used by this one too.
    found = look_up_keyring(KeyringLookUp::again);
    if (!found) return found.error();
    if (!found->empty()) return found->front();
  }
  pause_for_tests(KeyStep::keyring_item_missing);
  Key fresh;
  fill_random(fresh.bytes);
  if (auto stored = store_keyring_key(key_text(fresh).view()); !stored) return stored.error();
  // Read back: when copies raced, all go on with the item they settle on.
  auto settled = look_up_keyring(KeyringLookUp::again);
  if (!settled) return settled.error();
  if (settled->empty()) return make_error_code(boost::system::errc::io_error);
  return settled->front();
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string system_machine_id() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto fd = open_regular_file(file);
    if (!fd) continue;
    std::string content(max_machine_id_file, '\0');
    const ssize_t n = ::read(fd->get(), content.data(), content.size());
    if (n <= 0) continue;
    content.resize(static_cast<std::size_t>(n));
    if (std::string id = trimmed(content); !id.empty()) return id;
  }
  // Without a machine id the blobs are still bound to the key and the user.
  return "no-machine-id";
}

// The sealing key: BLAKE2b-256 keyed with the stored key over a fixed label, the machine id and
// the user id, each length-prefixed so that no two bindings give the same input.
Key sealing_key(const Key& stored, std::string_view machine_id, std::string_view user_id) {
  std::string input = "vantorelle protected store v2";
  for (const std::string_view part : {machine_id, user_id}) {
    input += '|';
    input += std::to_string(part.size());
    input += ':';
    input += part;
  }
  Key sealing;
  crypto_generichash(sealing.bytes.data(), sealing.bytes.size(),
                     reinterpret_cast<const unsigned char*>(input.data()), input.size(), stored.bytes.data(),
                     stored.bytes.size());
  return sealing;
}

std::string associated_data(unsigned char version, std::string_view entropy) {
  std::string data(blob_magic);
  data.push_back(static_cast<char>(version));
  data.append(entropy);
  return data;
}

const unsigned char* as_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool has_header(std::string_view blob, unsigned char version) {
  return blob.size() >= header_size + tag_size && blob.substr(0, blob_magic.size()) == blob_magic &&
         static_cast<unsigned char>(blob[blob_magic.size()]) == version;
}

std::optional<Secret> open_blob(std::string_view blob, unsigned char version, std::string_view entropy,
                                const Key& key) {
  const unsigned char* in = as_bytes(blob);
  const unsigned char* nonce = in + blob_magic.size() + 1;
  const std::string ad = associated_data(version, entropy);
  Secret plain = Secret::of_size(blob.size() - header_size - tag_size);
  unsigned long long plain_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plain_size,
                                                 nullptr, in + header_size, blob.size() - header_size,
                                                 as_bytes(ad), ad.size(), nonce, key.bytes.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace

std::optional<std::filesystem::path> default_key_file() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::filesystem::path(config) / "Vantorelle" / protect_key_file_name;
  std::filesystem::path home;
  if (const char* env_home = std::getenv("HOME"); env_home && *env_home == '/') {
    home = env_home;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/') {
    home = entry->pw_dir;
  } else {
    return std::nullopt;
  }
  return home / ".config" / "Vantorelle" / protect_key_file_name;
}

boost::system::result<std::string> SodiumProtectedStore::protect(std::string_view plain,
                                                                 std::string_view entropy) {
  if (!sodium_ready()) return make_error_code(boost::system::errc::not_supported);
  Key stored;
  const bool use_keyring = binding_.key_place == StoreKeyPlace::keyring ||
                           (binding_.key_place == StoreKeyPlace::automatic && session_bus_offered());
  bool have_key = false;
  const std::optional<std::filesystem::path> file =
      binding_.key_file ? binding_.key_file : default_key_file();
  if (use_keyring) {
    auto from_keyring = load_or_create_keyring_key(file);
    if (from_keyring) {
      stored = *from_keyring;
      have_key = true;
    } else if (binding_.key_place == StoreKeyPlace::keyring) {
      return from_keyring.error();
    }
    // A session bus without a working Secret Service: the key file serves instead.
  }
  if (!have_key) {
    if (!file) return make_error_code(boost::system::errc::no_such_file_or_directory);
    if (const error_code ec = load_or_create_key_file(*file, stored)) return ec;
  }
  const Key key = sealing_key(stored, binding_.machine_id ? *binding_.machine_id : system_machine_id(),
                              binding_.user_id ? *binding_.user_id : std::to_string(::getuid()));

  std::string blob(header_size + plain.size() + tag_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  std::memcpy(out, blob_magic.data(), blob_magic.size());
  out[blob_magic.size()] = blob_version;
  unsigned char* nonce = out + blob_magic.size() + 1;
  fill_random({nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES});

  const std::string ad = associated_data(blob_version, entropy);
  unsigned long long cipher_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + header_size, &cipher_size, as_bytes(plain), plain.size(),
                                             as_bytes(ad), ad.size(), nullptr, nonce, key.bytes.data());
  blob.resize(header_size + static_cast<std::size_t>(cipher_size));
  return blob;
}

std::optional<Secret> SodiumProtectedStore::unprotect(std::string_view blob, std::string_view entropy) {
  if (!has_header(blob, blob_version)) return std::nullopt;
  if (!sodium_ready()) return std::nullopt;
  // Unprotecting never creates a key: without one nothing was protected here.
  const bool use_keyring = binding_.key_place == StoreKeyPlace::keyring ||
                           (binding_.key_place == StoreKeyPlace::automatic && session_bus_offered());
  std::vector<Key> candidates;
  if (use_keyring) {
    if (auto found = look_up_keyring(); found) candidates = std::move(*found);
  }
  if (binding_.key_place != StoreKeyPlace::keyring) {
    const std::optional<std::filesystem::path> file =
        binding_.key_file ? binding_.key_file : default_key_file();
    Key from_file;
    if (file && !read_key(*file, from_file)) candidates.push_back(from_file);
  }
  const std::string machine_id = binding_.machine_id ? *binding_.machine_id : system_machine_id();
  const std::string user_id = binding_.user_id ? *binding_.user_id : std::to_string(::getuid());
  const auto open_with = [&](const std::vector<Key>& keys) -> std::optional<Secret> {
    for (const Key& stored : keys) {
      if (auto plain = open_blob(blob, blob_version, entropy, sealing_key(stored, machine_id, user_id)))
        return plain;
    }
    return std::nullopt;
  };
  if (auto plain = open_with(candidates)) return plain;
  // Another copy may have stored an item since this one read the keyring, and sealed under it:
  // the keyring is read anew, and what it says now replaces what this copy kept.
  if (!use_keyring) return std::nullopt;
  auto again = look_up_keyring(KeyringLookUp::again);
  if (!again) return std::nullopt;
  return open_with(*again);
}

std::filesystem::path key_lock_file_for(const std::filesystem::path& key_file) {
  std::filesystem::path lock = key_file;
  lock += ".lock";
  return lock;
}

boost::system::result<FileLock> open_key_lock(const std::filesystem::path& key_file) {
  const std::filesystem::path lock_file = key_lock_file_for(key_file);
  auto lock = FileLock::open(lock_file);
  if (lock && lock->replaced())
    log::warn(log::server, "the key lock file was not a file; it is made again",
              {{"path", lock_file.string()}, {"detail", *lock->replaced()}});
  return lock;
}

KeyLockTriedOnly::KeyLockTriedOnly() : before_(std::exchange(key_lock_tried_only, true)) {}

KeyLockTriedOnly::~KeyLockTriedOnly() {
  key_lock_tried_only = before_;
}

bool is_legacy_blob(std::string_view blob) {
  return has_header(blob, legacy_version);
}

std::optional<Secret> unprotect_legacy(std::string_view blob, std::string_view entropy,
                                       const std::filesystem::path& legacy_key_file) {
  if (!is_legacy_blob(blob) || !sodium_ready()) return std::nullopt;
  Key key;
  if (read_key(legacy_key_file, key)) return std::nullopt;
  return open_blob(blob, legacy_version, entropy, key);
}

namespace {

Mutex store_mutex;
std::shared_ptr<ProtectedStore> installed_store GUARDED_BY(store_mutex);

}  // namespace

std::shared_ptr<ProtectedStore> protected_store() {
  LockGuard lock(store_mutex);
  if (!installed_store) installed_store = std::make_shared<SodiumProtectedStore>();
  return installed_store;
}

void set_protected_store_for_tests(std::shared_ptr<ProtectedStore> store) {
  LockGuard lock(store_mutex);
  installed_store = std::move(store);
}

void set_key_step_pause_for_tests(std::function<void(KeyStep)> pause) {
  LockGuard lock(pause_mutex);
  key_step_pause = std::move(pause);
}

}  // namespace vt
