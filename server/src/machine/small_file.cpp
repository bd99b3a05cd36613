#include "machine/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vt {
namespace {

using boost::system::error_code;

error_code last_error() {
  return {errno, boost::system::system_category()};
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
    if (::close(std::exchange(fd_, -1)) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t max_size) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<unsigned long long>(info.st_size) > max_size) return std::nullopt;
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The file may have grown since fstat.
    if (content.size() + static_cast<std::size_t>(n) > max_size) return std::nullopt;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  return content;
}

boost::system::result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  std::string temp_name = file.string() + ".tmp-XXXXXX";
  FileDescriptor fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  error_code ec;
  if (::fchmod(fd.get(), 0600) != 0) ec = last_error();
  if (!ec) ec = write_all(fd.get(), bytes);
  if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
  if (const error_code close_ec = fd.close(); !ec) ec = close_ec;
  if (!ec && ::rename(temp_name.c_str(), file.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp_name.c_str());
    return ec;
  }
  // Makes the rename itself durable; the new content is in place whatever this gives.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() >= 0) ::fsync(folder_fd.get());
  return {};
}

}  // namespace vt
