#include "machine/interrupted_writes.hpp"

#include <string_view>
#include <system_error>

#include "lib/base/data_dir.hpp"
#include "lib/base/posix_file.hpp"
#include "platform/protected_store.hpp"

namespace vt {
namespace {

// The web view keeps its own files there, named by its own rules.
constexpr std::string_view web_view_folder = "WebView2";

}  // namespace

void remove_interrupted_writes(const std::filesystem::path& folder) {
  std::error_code ec;
  // Stepped with error codes: a folder that changes or fails while listed ends the walk quietly.
  for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
    if (!is_temporary_name(entry->path().filename().string())) continue;
    std::error_code ignored;
    // symlink_status: a link of that name is not ours to follow.
    if (!std::filesystem::is_regular_file(entry->symlink_status(ignored))) continue;
    std::filesystem::remove(entry->path(), ignored);
  }
}

void remove_interrupted_writes_at_start() {
  const std::filesystem::path data = data_dir();
  remove_interrupted_writes(data);
  std::error_code ec;
  for (std::filesystem::directory_iterator entry(data, ec), end; !ec && entry != end; entry.increment(ec)) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(entry->symlink_status(ignored))) continue;
    if (entry->path().filename() == web_view_folder) continue;
    remove_interrupted_writes(entry->path());
  }
  if (const auto key_file = default_key_file()) remove_interrupted_writes(key_file->parent_path());
}

}  // namespace vt
