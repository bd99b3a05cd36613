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

  // The lock, exclusive or shared, if no one holds it in a way that excludes that now; never
  // waits (a holder may be a stopped process). A shared hold only stops others' exclusive steps.
  bool try_exclusive();
  bool try_shared();

 private:
  explicit FileLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  bool try_lock(int operation);

  FileDescriptor fd_;
};

}  // namespace vt
