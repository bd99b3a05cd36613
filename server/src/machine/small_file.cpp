/*
 * Reads small files whole into memory, by path or by name within an open folder. Both ways only
 * differ in how they open the file; one shared routine then checks and reads the descriptor, and
 * every failure comes back as nothing, with no reason given.
 */
#include "machine/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/base/posix_file.hpp"

namespace vt {

namespace {

std::optional<std::string> read_whole(const FileDescriptor& fd, std::size_t max_size) {
  struct stat info {};
  // Asked of the open descriptor, not the path, so the file checked is the very one read below.
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<unsigned long long>(info.st_size) > max_size) return std::nullopt;
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    // A signal cut the call short before any byte came; nothing is lost by asking again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The file may have grown since fstat.
    if (content.size() + static_cast<std::size_t>(n) > max_size) return std::nullopt;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t max_size) {
  auto fd = open_regular_file(file);
  if (!fd) return std::nullopt;
  return read_whole(*fd, max_size);
}

std::optional<std::string> read_small_file_at(int folder_fd, const std::string& name, std::size_t max_size) {
  // Without waiting, as open_regular_file: a named pipe of that name is refused at once.
  const FileDescriptor fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return read_whole(fd, max_size);
}

}  // namespace vt
