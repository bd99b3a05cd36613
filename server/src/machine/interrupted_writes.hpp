#pragma once
#include <filesystem>

namespace vt {

// Removes the temporary files that atomic writes leave behind when the process is killed in the
// middle (`<name>.tmp-XXXXXX`) from `folder` itself, not from its subfolders. Only regular files
// go; a missing folder and every failure are ignored.
void remove_interrupted_writes(const std::filesystem::path& folder);

// The same for every place the program writes that way: the data folder, the folders directly
// in it (the uploads; not the web view's own folder) and the protected store's key folder. Run
// at start, before anything there is read, so that nothing of a killed run piles up.
void remove_interrupted_writes_at_start();

}  // namespace vt
