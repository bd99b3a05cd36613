#include "platform/protected_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "lib/data_dir.hpp"
#include "lib/random.hpp"

namespace vt {
namespace {

using boost::system::error_code;

constexpr std::string_view blob_magic = "VTPS";
constexpr unsigned char blob_version = 1;
constexpr std::size_t header_size = 4 + 1 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t key_size = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

static_assert(key_size == 32);

// Zeroed on every way out of the scope that holds it.
struct Key {
  std::array<unsigned char, key_size> bytes{};
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

error_code last_error() {
  return {errno, boost::system::system_category()};
}

error_code damaged_key_error() {
  return make_error_code(boost::system::errc::bad_message);
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the failure that a deferred close would hide.
  error_code close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

error_code write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

error_code read_key(const std::filesystem::path& file, Key& key) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return last_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(key_size)) return damaged_key_error();
  std::size_t got = 0;
  while (got < key_size) {
    const ssize_t n = ::read(fd.get(), key.bytes.data() + got, key_size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return damaged_key_error();
    got += static_cast<std::size_t>(n);
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Writes a fresh key beside the target and links it into place. link() never replaces an
// existing file, so when two processes race both end up reading the one key that won.
error_code create_key(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  if (!folder.empty()) {
    if (const std::error_code ec = create_private_folder(folder)) return ec;
  }
  std::string temp_name = file.string() + ".tmp-XXXXXX";
  FileDescriptor fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  error_code ec;
  {
    Key key;
    fill_random(key.bytes);
    if (::fchmod(fd.get(), 0600) != 0) ec = last_error();
    if (!ec) ec = write_all(fd.get(), key.bytes.data(), key.bytes.size());
  }
  if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
  if (const error_code close_ec = fd.close(); !ec) ec = close_ec;
  if (!ec && ::link(temp_name.c_str(), file.c_str()) != 0 && errno != EEXIST) ec = last_error();
  ::unlink(temp_name.c_str());
  if (!ec) sync_folder(folder.empty() ? "." : folder);
  return ec;
}

error_code load_or_create_key(const std::filesystem::path& file, Key& key) {
  error_code ec = read_key(file, key);
  if (ec != boost::system::errc::no_such_file_or_directory) return ec;
  if ((ec = create_key(file))) return ec;
  return read_key(file, key);
}

std::string associated_data(std::string_view entropy) {
  std::string data(blob_magic);
  data.push_back(static_cast<char>(blob_version));
  data.append(entropy);
  return data;
}

const unsigned char* as_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::filesystem::path SodiumProtectedStore::key_file() const {
  return key_file_ ? *key_file_ : data_dir() / protect_key_file_name;
}

boost::system::result<std::string> SodiumProtectedStore::protect(std::string_view plain,
                                                                 std::string_view entropy) {
  if (!sodium_ready()) return make_error_code(boost::system::errc::not_supported);
  Key key;
  if (const error_code ec = load_or_create_key(key_file(), key)) return ec;

  std::string blob(header_size + plain.size() + tag_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  std::memcpy(out, blob_magic.data(), blob_magic.size());
  out[blob_magic.size()] = blob_version;
  unsigned char* nonce = out + blob_magic.size() + 1;
  fill_random({nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES});

  const std::string ad = associated_data(entropy);
  unsigned long long cipher_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + header_size, &cipher_size, as_bytes(plain), plain.size(),
                                             as_bytes(ad), ad.size(), nullptr, nonce, key.bytes.data());
  blob.resize(header_size + static_cast<std::size_t>(cipher_size));
  return blob;
}

std::optional<Secret> SodiumProtectedStore::unprotect(std::string_view blob, std::string_view entropy) {
  if (blob.size() < header_size + tag_size) return std::nullopt;
  if (blob.substr(0, blob_magic.size()) != blob_magic) return std::nullopt;
  if (static_cast<unsigned char>(blob[blob_magic.size()]) != blob_version) return std::nullopt;
  if (!sodium_ready()) return std::nullopt;
  Key key;
  // Unprotecting never creates a key: without one nothing was protected here.
  if (read_key(key_file(), key)) return std::nullopt;

  const unsigned char* in = as_bytes(blob);
  const unsigned char* nonce = in + blob_magic.size() + 1;
  const std::string ad = associated_data(entropy);
  Secret plain = Secret::of_size(blob.size() - header_size - tag_size);
  unsigned long long plain_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plain_size,
                                                 nullptr, in + header_size, blob.size() - header_size,
                                                 as_bytes(ad), ad.size(), nonce, key.bytes.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

namespace {

std::mutex store_mutex;
std::shared_ptr<ProtectedStore> installed_store;  // guarded by store_mutex

}  // namespace

std::shared_ptr<ProtectedStore> protected_store() {
  std::lock_guard lock(store_mutex);
  if (!installed_store) installed_store = std::make_shared<SodiumProtectedStore>();
  return installed_store;
}

void set_protected_store_for_tests(std::shared_ptr<ProtectedStore> store) {
  std::lock_guard lock(store_mutex);
  installed_store = std::move(store);
}

}  // namespace vt
