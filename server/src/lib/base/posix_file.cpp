/*
 * Owns POSIX descriptors and writes files so that a reader finds either the former state or the
 * complete new content under the final name. A write goes to a temporary file in the target's
 * folder, which is given its mode, filled, flushed and closed, and only then renamed or linked to
 * the final name; the folder is synced last. Temporary names share one shape, which
 * is_temporary_name recognises. System failures are read from errno right after the failing call,
 * before any cleanup can change it.
 */
#include "lib/base/posix_file.hpp"

#include "lib/base/random.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

namespace vt {

namespace {

constexpr std::string_view temporary_marker = ".tmp-";
// mkostemp requires a template ending in six 'X', so this size cannot change on its own.
constexpr std::size_t temporary_suffix_size = 6;

bool is_temporary_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// Closes the descriptor held so far, then leaves -1 in `other` so that only one object closes the
// number. Without the self-check, a self-move would close the descriptor and keep its number.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Unlike the destructor, this reports a failed close. The member is cleared first, so the
// destructor cannot close the number again after it may have been reused; a second call does
// nothing and succeeds.
boost::system::error_code FileDescriptor::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return last_system_error();
  return {};
}

boost::system::error_code last_system_error() {
  return {errno, boost::system::system_category()};
}

boost::system::error_code not_a_regular_file() {
  return make_error_code(boost::system::errc::invalid_argument);
}

// O_NONBLOCK keeps the open from waiting on a named pipe. The type is checked on the open
// descriptor, not on the path, so the file judged is the one returned.
boost::system::result<FileDescriptor> open_regular_file(const std::filesystem::path& file, int extra_flags) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags));
  if (!fd.valid()) return last_system_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return last_system_error();
  if (!S_ISREG(info.st_mode)) return not_a_regular_file();
  return fd;
}

// A write may take only part of the bytes: if 4 of 10 are written, the next round offers the
// remaining 6. Empty input succeeds without a write.
boost::system::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    // Without this, a write that takes nothing would repeat forever.
    if (written == 0) return make_error_code(boost::system::errc::no_space_on_device);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

namespace {

// A new temporary file's content, on disk, and the file closed.
boost::system::error_code fill_and_close(FileDescriptor& fd, std::string_view bytes, mode_t mode) {
  boost::system::error_code ec;
  // The file was created as 0600; fchmod sets the exact mode, which the umask does not reduce.
  if (::fchmod(fd.get(), mode) != 0) ec = last_system_error();
  if (!ec) ec = write_all(fd.get(), bytes);
  // The content must reach the disk before the file gets its final name, or a crash could leave
  // that name on incomplete data.
  if (!ec && ::fsync(fd.get()) != 0) ec = last_system_error();
  // The close runs even after a failure, but its error counts only when no earlier step failed.
  if (const auto close_ec = fd.close(); !ec) ec = close_ec;
  return ec;
}

// A free temporary name for `name` in the folder, created there as the caller's file: what
// mkostemp does, relative to an open folder.
boost::system::result<std::pair<FileDescriptor, std::string>> make_temporary_at(int folder_fd,
                                                                                std::string_view name) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, temporary_suffix_size> drawn{};
    fill_random(drawn);
    std::string temp_name = std::string(name) + std::string(temporary_marker);
    // The remainder picks one of 62 characters: byte 65 gives index 3, 'D'.
    for (const unsigned char byte : drawn) temp_name += alphabet[byte % alphabet.size()];
    FileDescriptor fd(
        ::openat(folder_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) return std::pair{std::move(fd), std::move(temp_name)};
    // Only a name already taken is worth another draw; O_EXCL reports it as EEXIST instead of
    // opening the existing file.
    if (errno != EEXIST) return last_system_error();
  }
  return make_error_code(boost::system::errc::file_exists);
}

// A temporary file beside `file` holding `bytes` (with `mode`), flushed to disk; its name, or the
// failure, when it is removed again.
boost::system::result<std::string> write_temporary_beside(const std::filesystem::path& file,
                                                          std::string_view bytes, mode_t mode) {
  // Not const, because mkostemp overwrites the six 'X' in place with the name it chose.
  std::string temp_name = temporary_name_for(file);
  FileDescriptor fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (!fd.valid()) return last_system_error();
  if (const auto ec = fill_and_close(fd, bytes, mode)) {
    ::unlink(temp_name.c_str());
    return ec;
  }
  return temp_name;
}

}  // namespace

// The temporary file sits in the same folder, since rename cannot cross file systems. An existing
// target is replaced in one step and stays untouched if an earlier step fails.
boost::system::result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                                  mode_t mode) {
  auto temp_name = write_temporary_beside(file, bytes, mode);
  if (!temp_name) return temp_name.error();
  if (::rename(temp_name->c_str(), file.c_str()) != 0) {
    const auto ec = last_system_error();
    ::unlink(temp_name->c_str());
    return ec;
  }
  // Makes the rename itself durable; the new content is in place whatever this gives.
  sync_folder(file.parent_path());
  return {};
}

// link never replaces an existing name, so the first writer wins. A file already there counts as
// success, and the caller is not told that its own bytes were dropped.
boost::system::result<void> write_file_once(const std::filesystem::path& file, std::string_view bytes,
                                            mode_t mode) {
  auto temp_name = write_temporary_beside(file, bytes, mode);
  if (!temp_name) return temp_name.error();
  boost::system::error_code ec;
  if (::link(temp_name->c_str(), file.c_str()) != 0 && errno != EEXIST) ec = last_system_error();
  ::unlink(temp_name->c_str());
  if (ec) return ec;
  sync_folder(file.parent_path());
  return {};
}

boost::system::result<void> write_file_atomically_at(int folder_fd, std::string_view name,
                                                     std::string_view bytes, mode_t mode) {
  auto made = make_temporary_at(folder_fd, name);
  if (!made) return made.error();
  auto& [fd, temp_name] = *made;
  // renameat needs a terminating zero, which a string_view does not promise.
  const std::string final_name(name);
  boost::system::error_code ec = fill_and_close(fd, bytes, mode);
  if (!ec && ::renameat(folder_fd, temp_name.c_str(), folder_fd, final_name.c_str()) != 0)
    ec = last_system_error();
  // The descriptor is closed by now on either path, so only the temporary name is left to remove.
  if (ec) {
    ::unlinkat(folder_fd, temp_name.c_str(), 0);
    return ec;
  }
  ::fsync(folder_fd);  // the rename's durability; the new file is in place whatever this gives
  return {};
}

// A bare file name has an empty parent path, which stands for the current folder. Failures are
// dropped, so this is best effort.
void sync_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

std::string temporary_name_for(const std::filesystem::path& file) {
  return file.string() + std::string(temporary_marker) + std::string(temporary_suffix_size, 'X');
}

bool is_temporary_name(std::string_view name) {
  // Something must precede the marker: "a.tmp-Ab12Z9" matches, ".tmp-Ab12Z9" with its 11
  // characters does not. The check also keeps the positions below from going under zero.
  if (name.size() <= temporary_marker.size() + temporary_suffix_size) return false;
  const std::string_view suffix = name.substr(name.size() - temporary_suffix_size);
  const std::string_view marker =
      name.substr(name.size() - temporary_suffix_size - temporary_marker.size(), temporary_marker.size());
  if (marker != temporary_marker) return false;
  for (char c : suffix)
    if (!is_temporary_char(c)) return false;
  return true;
}

}  // namespace vt
