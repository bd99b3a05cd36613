#include "lib/base/file_lock.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vt {
namespace {

using boost::system::error_code;

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// Moves what is at `file` to the first free <file>.damaged name, never over anything.
boost::system::result<std::filesystem::path> move_aside(const std::filesystem::path& file) {
  constexpr int max_aside_names = 100;
  for (int n = 1; n <= max_aside_names; ++n) {
    std::filesystem::path aside = file;
    aside += n == 1 ? std::string(".damaged") : ".damaged." + std::to_string(n);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return last_system_error();
  }
  return make_error_code(boost::system::errc::file_exists);
}

// Puts what is at `file`, when it is neither a regular file nor a link, out of the way: a folder
// aside (it may hold someone's files), anything else removed. Another copy doing the same at once
// only makes this one find nothing to move. Something that took its place between the look and
// the move goes back where it was.
boost::system::result<std::optional<std::string>> replace_what_is_no_file(const std::filesystem::path& file) {
  struct stat judged {};
  const std::optional<std::string> nothing;
  if (::lstat(file.c_str(), &judged) != 0) {
    if (errno == ENOENT) return nothing;
    return last_system_error();
  }
  if (S_ISREG(judged.st_mode) || S_ISLNK(judged.st_mode)) return nothing;
  auto aside = move_aside(file);
  if (!aside) {
    if (aside.error() == boost::system::errc::no_such_file_or_directory) return nothing;
    return aside.error();
  }
  struct stat moved {};
  if (::lstat(aside->c_str(), &moved) != 0) return last_system_error();
  if (moved.st_dev != judged.st_dev || moved.st_ino != judged.st_ino) {
    (void)::renameat2(AT_FDCWD, aside->c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
    return nothing;
  }
  if (S_ISDIR(moved.st_mode)) return kind_of(moved.st_mode) + ", kept aside as " + aside->string();
  if (::unlink(aside->c_str()) != 0) return last_system_error();
  return kind_of(moved.st_mode) + ", removed";
}

}  // namespace

boost::system::result<FileLock> FileLock::open(const std::filesystem::path& file) {
  std::optional<std::string> replaced;
  // A second round only when another copy put something odd there again in between.
  constexpr int max_replacements = 3;
  for (int round = 0;; ++round) {
    // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd.valid()) {
      struct stat info {};
      if (::fstat(fd.get(), &info) != 0) return last_system_error();
      if (S_ISREG(info.st_mode)) return FileLock(std::move(fd), std::move(replaced));
    } else if (errno != EISDIR && errno != ENXIO && errno != EOPNOTSUPP) {
      // ENXIO and EOPNOTSUPP: a socket, which never opens.
      return last_system_error();
    }
    if (round == max_replacements) return not_a_regular_file();
    auto done = replace_what_is_no_file(file);
    if (!done) return done.error();
    if (*done) replaced = std::move(*done);
  }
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
