#pragma once
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <utility>

namespace vt {

// An owned file descriptor, closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, reporting the failure that a deferred close would hide.
  boost::system::error_code close();

 private:
  int fd_ = -1;
};

// errno as an error code.
boost::system::error_code last_system_error();

// What open_regular_file gives for a name that is there but is no regular file.
boost::system::error_code not_a_regular_file();

// Opens `file` for reading without ever waiting: a named pipe, a device or a folder in its place
// opens at once (O_NONBLOCK) and is refused with not_a_regular_file(), so that a damaged data
// folder cannot hold up whoever reads it. `extra_flags` are added to the open (O_NOFOLLOW).
boost::system::result<FileDescriptor> open_regular_file(const std::filesystem::path& file,
                                                        int extra_flags = 0);

// Writes all of `bytes`, going on after short writes and interruptions.
boost::system::error_code write_all(int fd, std::string_view bytes);

// Replaces `file` (with `mode`) so that a crash or a failure leaves either the old content or the
// new one: a temporary file in the same folder (temporary_name_for), flushed to disk, then renamed
// over the old file. The folder must exist. On failure the temporary file is removed and the old
// file is untouched.
boost::system::result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                                  mode_t mode = 0600);

// Puts `file` (with `mode`) in place only when there is none yet, whole or not at all: a
// temporary file in the same folder, flushed to disk, then linked to the name, which never
// replaces anything. A file already there (another copy's, which won) is no failure: the caller
// reads back whichever is in place. The folder must exist; the temporary file always goes.
boost::system::result<void> write_file_once(const std::filesystem::path& file, std::string_view bytes,
                                            mode_t mode = 0600);

// write_file_atomically within an open folder (`folder_fd`), for a file `name` directly in it: nothing is
// looked up by path, so a link put in place of the folder meanwhile is never written through,
// and the temporary file is made without following a link of its name.
boost::system::result<void> write_file_atomically_at(int folder_fd, std::string_view name,
                                                     std::string_view bytes, mode_t mode = 0600);

// Flushes a folder's entries (a rename or link in it) to disk; failures are ignored, as the
// entries are in place whatever this gives.
void sync_folder(const std::filesystem::path& folder);

// The name of a temporary file for `file`, as the atomic writers make them: `<name>.tmp-XXXXXX`
// in the same folder (the X are filled in by mkostemp).
std::string temporary_name_for(const std::filesystem::path& file);

// Whether `name` is such a temporary file's name (any stem, then ".tmp-" and six characters of
// mkostemp's alphabet).
bool is_temporary_name(std::string_view name);

}  // namespace vt
