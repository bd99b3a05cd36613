#pragma once
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <filesystem>

#include "lib/base/posix_file.hpp"

namespace vt {

// An advisory lock (flock) on a lock file, shared between copies of the program. The lock belongs
// to this object's own open of the file, so two FileLocks exclude each other within one process
// as they do across processes; it is never inherited by child commands (close-on-exec), and it
// goes with the object (or with the process).
class FileLock {
 public:
  // Opens `file`, creating it (0600) in a folder that must exist; a link in its place is refused.
  static boost::system::result<FileLock> open(const std::filesystem::path& file);

  // The exclusive lock if no one else holds the lock now; never waits.
  bool try_exclusive();
  // Wait until the lock is had, exclusive or shared. Holders keep it only for bounded steps
  // (a shared hold only stops others' exclusive steps).
  boost::system::error_code exclusive();
  boost::system::error_code shared();

 private:
  explicit FileLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  boost::system::error_code lock(int operation);

  FileDescriptor fd_;
};

}  // namespace vt
