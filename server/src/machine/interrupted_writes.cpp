#include "machine/interrupted_writes.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

namespace net = boost::asio;

// The web view keeps its own files there, named by its own rules.
constexpr std::string_view web_view_folder = "WebView2";

// Another copy holds the data folder's lock exclusively only while it removes left-over files,
// a walk of a few folders; one stopped in that walk must not hold up this start for ever.
constexpr std::chrono::seconds running_lock_wait{10};

// How often a copy that runs without its hold tries it again: one flock call each time.
constexpr std::chrono::milliseconds hold_retry_pause{200};

// A file that a running copy may still be writing: written lately by the system clock, the only
// one that files carry. A time-stamp in the future counts as recent.
bool may_be_under_way(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  const auto written = entry.last_write_time(ec);
  if (ec) return true;
  return std::filesystem::file_time_type::clock::now() - written < interrupted_write_min_age;
}

}  // namespace

void remove_interrupted_writes(const std::filesystem::path& folder) {
  std::error_code ec;
  // Stepped with error codes: a folder that changes or fails while listed ends the walk quietly.
  for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
    if (!is_temporary_name(entry->path().filename().string())) continue;
    std::error_code ignored;
    // symlink_status: a link of that name is not ours to follow.
    if (!std::filesystem::is_regular_file(entry->symlink_status(ignored))) continue;
    if (may_be_under_way(*entry)) continue;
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
  auto lock = open_key_lock(*key_file);
  if (lock && lock->try_exclusive()) remove_interrupted_writes(key_file->parent_path());
}

std::shared_ptr<FileLock> open_running_lock(const std::filesystem::path& data) {
  if (create_private_folder(data)) return nullptr;
  const std::filesystem::path file = data / running_lock_file_name;
  auto lock = FileLock::open(file);
  if (!lock) return nullptr;
  if (const auto& replaced = lock->replaced())
    log::warn(log::server, "the data folder's lock file was not a file; it is made again",
              {{"path", file.string()}, {"detail", *replaced}});
  return std::make_shared<FileLock>(std::move(*lock));
}

net::awaitable<void> take_hold_later(std::shared_ptr<FileLock> lock,
                                     std::shared_ptr<std::atomic<bool>> held) {
  const auto executor = co_await net::this_coro::executor;
  ProgramTimer pause(executor);
  while (!lock->try_shared()) {
    pause.expires_after(hold_retry_pause);
    co_await pause.async_wait(net::use_awaitable);  // a stop ends the task here
  }
  held->store(true, std::memory_order_release);
  log::info(log::server, "this copy holds the data folder's lock now");
}

}  // namespace

DataFolderHold::DataFolderHold(std::shared_ptr<FileLock> lock, bool held)
    : lock_(std::move(lock)), held_(std::make_shared<std::atomic<bool>>(held)) {}

DataFolderHold::~DataFolderHold() {
  retry_.stop();
}

void DataFolderHold::keep_trying(const net::any_io_executor& strand) {
  if (!lock_ || held()) return;
  retry_ = start_task(strand, "data folder hold", take_hold_later(lock_, held_));
}

std::shared_ptr<DataFolderHold> hold_data_folder_and_remove_interrupted_writes() {
  const std::filesystem::path data = data_dir();
  const std::shared_ptr<FileLock> lock = open_running_lock(data);
  if (lock && lock->try_exclusive()) remove_interrupted_writes_in_data_folder(data);
  // From exclusive to shared is not one step: a copy starting in between may clean up too, and
  // finds nothing of this one, which has written nothing yet.
  const bool held = lock && retry_within(running_lock_wait, [&] { return lock->try_shared(); });
  if (lock && !held) {
    log::warn(log::server,
              "another copy of the program kept the data folder's lock too long; this one runs without it "
              "and tries again",
              {{"path", (data / running_lock_file_name).string()}});
  }
  remove_interrupted_key_writes();
  return std::make_shared<DataFolderHold>(lock, held);
}

}  // namespace vt
