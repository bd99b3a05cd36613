#pragma once
#include <filesystem>
#include <memory>

#include "lib/base/file_lock.hpp"

namespace vt {

// Removes the temporary files that atomic writes leave behind when the process is killed in the
// middle (`<name>.tmp-XXXXXX`) from `folder` itself, not from its subfolders. Only regular files
// go; a missing folder and every failure are ignored.
void remove_interrupted_writes(const std::filesystem::path& folder);

// The name of the lock file in the data folder: every running copy of the program holds it shared.
inline constexpr std::string_view running_lock_file_name = "running.lock";

// Takes this copy's shared hold on the data folder, which lasts as long as the returned lock
// (nothing when the folder or its lock file cannot be had). Before that, the same for every place
// the program writes that way: the data folder, the folders directly in it (the uploads; not
// the web view's own folder) and the protected store's key folder, so that nothing of a killed
// run piles up; but only where no running copy may be writing now: the data folder only while
// this copy alone holds it (the exclusive lock, tried without waiting), the key folder only while
// no copy makes or repairs a key. Run at start, before anything there is read or written.
std::shared_ptr<FileLock> hold_data_folder_and_remove_interrupted_writes();

}  // namespace vt
