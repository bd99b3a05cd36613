#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// What the save dialog proposes: the file name and the extension added to a name typed without one.
struct SaveDefaults {
  std::string file_name;
  std::string extension;  // without the dot
};

// The system's modal file-save dialog, owned by the main window. It asks before replacing an
// existing file.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // The chosen file's full path; nothing when the user cancels or the dialog fails.
  virtual std::optional<std::string> ask(const SaveDefaults& defaults) = 0;
};

// `chosen` with "." and `extension` appended when its file name has no extension of its own
// ("name" becomes "name.png"; "name.gif", "name." and "folder.d/name.txt" stay as they are).
std::filesystem::path with_default_extension(const std::filesystem::path& chosen, std::string_view extension);

// Where a Linux desktop has the user save a picture, in the order it is looked for.
struct SaveFolderPlaces {
  std::optional<std::filesystem::path> last_saved;  // the folder chosen last in this run
  std::optional<std::string> pictures_variable;     // XDG_PICTURES_DIR from the environment
  std::optional<std::string> pictures_setting;      // the pictures folder of the user's user-dirs.dirs
  std::filesystem::path home;
};

// The folder the save dialog opens in: the folder saved to last in this run, else the user's
// pictures folder (the environment's, else the user-dirs setting's, else ~/Pictures), else home.
// A place counts only when it is an absolute path to an existing folder; a pictures setting that
// names the home folder itself (how user-dirs marks a folder as unused) is passed over.
std::filesystem::path proposed_save_folder(const SaveFolderPlaces& places);

}  // namespace vt
