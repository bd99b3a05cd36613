#pragma once
#include <boost/system/result.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// The whole content of a regular file of at most `max_size` bytes; nothing when it is missing,
// unreadable, not a regular file (a named pipe or a device counts as missing at once, without
// waiting on it) or larger (the files read this way are all small).
std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t max_size);

// Replaces `file` (mode 0600) so that a crash or a failure leaves either the old content or the
// new one: a temporary file in the same folder, flushed to disk, then renamed over the old file.
// The folder must exist. On failure the temporary file is removed and the old file is untouched.
boost::system::result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace vt
