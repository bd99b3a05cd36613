#pragma once
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "lib/base/posix_file.hpp"

namespace vt {

// An advisory lock (flock) on a lock file, shared between copies of the program. The lock belongs
// to this object's own open of the file, so two FileLocks exclude each other within one process
// as they do across processes; it is never inherited by child commands (close-on-exec), and it
// goes with the object (or with the process).
class FileLock {
 public:
  // Opens `file` read-only (flock needs no more), creating it (0600) in a folder that must exist;
  // a link in its place is refused. Whatever else is in its place holds no lock and is ours to
  // replace: a folder is moved aside (to <file>.damaged, or .damaged.2, ...), anything else (a
  // named pipe, a socket) removed, and replaced() says which.
  static boost::system::result<FileLock> open(const std::filesystem::path& file);

  // The lock, exclusive or shared, if no one holds it in a way that excludes that now; never
  // waits (a holder may be a stopped process). A shared hold only stops others' exclusive steps.
  bool try_exclusive();
  bool try_shared();

  // What this open found in the file's place and replaced, for the caller's log ("a folder, kept
  // aside as <path>", "a named pipe, removed"); nothing when the file was one or was missing.
  const std::optional<std::string>& replaced() const { return replaced_; }

 private:
  FileLock(FileDescriptor fd, std::optional<std::string> replaced)
      : fd_(std::move(fd)), replaced_(std::move(replaced)) {}
  bool try_lock(int operation);

  FileDescriptor fd_;
  std::optional<std::string> replaced_;
};

}  // namespace vt
