#pragma once
#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "lib/base/file_lock.hpp"
#include "lib/runtime/background_task.hpp"

namespace vt {

// A temporary file younger than this may belong to a write under way in a copy of the program
// that holds no lock (a write takes seconds; this leaves room for a slow disk and a clock step).
inline constexpr std::chrono::minutes interrupted_write_min_age{5};

// Removes the temporary files that atomic writes leave behind when the process is killed in the
// middle (`<name>.tmp-XXXXXX`) from `folder` itself, not from its subfolders. Only regular files
// last written at least interrupted_write_min_age ago (by the system clock) go; a missing folder
// and every failure are ignored.
void remove_interrupted_writes(const std::filesystem::path& folder);

// The name of the lock file in the data folder: every running copy of the program holds it shared.
inline constexpr std::string_view running_lock_file_name = "running.lock";

// This copy's shared hold on the data folder's lock file, kept as long as this object.
class DataFolderHold {
 public:
  // `lock` is nothing when the folder or its lock file could not be had.
  DataFolderHold(std::shared_ptr<FileLock> lock, bool held);
  ~DataFolderHold();
  DataFolderHold(const DataFolderHold&) = delete;
  DataFolderHold& operator=(const DataFolderHold&) = delete;

  // Whether the lock is held shared now.
  bool held() const { return held_->load(std::memory_order_acquire); }

  // For a hold that its wait at start did not get (another copy kept the lock exclusively, as a
  // copy stopped in its clean-up does): a task on `strand` tries it again every fraction of a
  // second until it has it, so that copies started later see this one running. Stopped when
  // this object goes. Call once.
  void keep_trying(const boost::asio::any_io_executor& strand);

 private:
  std::shared_ptr<FileLock> lock_;  // touched by the retrying task alone while it runs
  std::shared_ptr<std::atomic<bool>> held_;
  TaskHandle retry_;
};

// Takes this copy's shared hold on the data folder (nothing when the folder or its lock file
// cannot be had; not held when another copy kept the lock exclusively past the wait). Before
// that, the same for every place the program writes that way: the data folder, the folders
// directly in it (the uploads; not the web view's own folder) and the protected store's key
// folder, so that nothing of a killed run piles up; but only where no running copy may be
// writing now: the data folder only while this copy alone holds it (the exclusive lock, tried
// without waiting), the key folder only while no copy makes or repairs a key, and in both only
// files too old to be a write under way. Run at start, before anything there is read or written.
std::shared_ptr<DataFolderHold> hold_data_folder_and_remove_interrupted_writes();

}  // namespace vt
