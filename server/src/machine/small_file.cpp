#include "machine/small_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/base/posix_file.hpp"

namespace vt {

std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t max_size) {
  auto fd = open_regular_file(file);
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::nullopt;
  if (static_cast<unsigned long long>(info.st_size) > max_size) return std::nullopt;
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd->get(), chunk, sizeof chunk);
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
  std::string temp_name = temporary_name_for(file);
  FileDescriptor fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (!fd.valid()) return last_system_error();
  boost::system::error_code ec;
  if (::fchmod(fd.get(), 0600) != 0) ec = last_system_error();
  if (!ec) ec = write_all(fd.get(), bytes);
  if (!ec && ::fsync(fd.get()) != 0) ec = last_system_error();
  if (const auto close_ec = fd.close(); !ec) ec = close_ec;
  if (!ec && ::rename(temp_name.c_str(), file.c_str()) != 0) ec = last_system_error();
  if (ec) {
    ::unlink(temp_name.c_str());
    return ec;
  }
  // Makes the rename itself durable; the new content is in place whatever this gives.
  sync_folder(file.parent_path());
  return {};
}

}  // namespace vt
