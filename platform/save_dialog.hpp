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

}  // namespace vt
