#include "machine/interrupted_writes.hpp"

#include <chrono>
#include <memory>
#include <string_view>
#include <system_error>

#include "lib/base/data_dir.hpp"
#include "lib/base/posix_file.hpp"
#include "lib/log/log.hpp"
#include "lib/runtime/program_clock.hpp"
#include "platform/protected_store.hpp"

namespace vt {
namespace {

// The web view keeps its own files there, named by its own rules.
constexpr std::string_view web_view_folder = "WebView2";

// Another copy holds the data folder's lock exclusively only while it removes left-over files,
// a walk of a few folders; one stopped in that walk must not hold up this start for ever.
constexpr std::chrono::seconds running_lock_wait{10};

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

namespace {

void remove_interrupted_writes_in_data_folder(const std::filesystem::path& data) {
  remove_interrupted_writes(data);
  std::error_code ec;
  for (std::filesystem::directory_iterator entry(data, ec), end; !ec && entry != end; entry.increment(ec)) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(entry->symlink_status(ignored))) continue;
    if (entry->path().filename() == web_view_folder) continue;
    remove_interrupted_writes(entry->path());
  }
}

// The key folder may serve copies on other data folders too: its only temporary files are those
// of a key being made, which happens under the key lock.
void remove_interrupted_key_writes() {
  const auto key_file = default_key_file();
  if (!key_file) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(key_file->parent_path(), ec)) return;
  auto lock = FileLock::open(key_lock_file_for(*key_file));
  if (lock && lock->try_exclusive()) remove_interrupted_writes(key_file->parent_path());
}

}  // namespace

std::shared_ptr<FileLock> hold_data_folder_and_remove_interrupted_writes() {
  const std::filesystem::path data = data_dir();
  std::shared_ptr<FileLock> hold;
  if (!create_private_folder(data)) {
    if (auto lock = FileLock::open(data / running_lock_file_name))
      hold = std::make_shared<FileLock>(std::move(*lock));
  }
  if (hold && hold->try_exclusive()) remove_interrupted_writes_in_data_folder(data);
  // From exclusive to shared is not one step: a copy starting in between may clean up too, and
  // finds nothing of this one, which has written nothing yet.
  if (hold && !retry_within(running_lock_wait, [&] { return hold->try_shared(); })) {
    log::warn(log::server,
              "another copy of the program kept the data folder's lock too long; this one runs without it",
              {{"path", (data / running_lock_file_name).string()}});
    hold.reset();
  }
  remove_interrupted_key_writes();
  return hold;
}

}  // namespace vt
