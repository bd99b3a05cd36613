#include "lib/base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace vt {

boost::system::result<FileLock> FileLock::open(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd.valid()) return last_system_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return last_system_error();
  if (!S_ISREG(info.st_mode)) return not_a_regular_file();
  return FileLock(std::move(fd));
}

bool FileLock::try_exclusive() {
  return try_lock(LOCK_EX);
}

bool FileLock::try_shared() {
  return try_lock(LOCK_SH);
}

bool FileLock::try_lock(int operation) {
  while (::flock(fd_.get(), operation | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace vt
