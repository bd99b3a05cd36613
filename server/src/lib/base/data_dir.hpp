#pragma once
#include <filesystem>
#include <system_error>

namespace vt {

// The data folder, worked out afresh at each call and not created here:
// $LOCALAPPDATA/Vantorelle, else $XDG_DATA_HOME/Vantorelle, else ~/.local/share/Vantorelle.
std::filesystem::path data_dir();

// Creates `folder` and any missing parents with mode 0700 (the data folder holds secrets).
std::error_code create_private_folder(const std::filesystem::path& folder);

}  // namespace vt
