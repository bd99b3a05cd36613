#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vt {

// The whole content of a regular file of at most `max_size` bytes; nothing when it is missing,
// unreadable, not a regular file (a named pipe or a device counts as missing at once, without
// waiting on it) or larger (the files read this way are all small).
std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t max_size);

// The same for the file `name` directly in an open folder, not following a link of that name.
std::optional<std::string> read_small_file_at(int folder_fd, const std::string& name, std::size_t max_size);

}  // namespace vt
