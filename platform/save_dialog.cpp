/*
 * Picks the save dialog's starting folder and completes a typed file name; only the folder check
 * reads the disk, and nothing is created.
 */
#include "platform/save_dialog.hpp"

#include <system_error>

namespace vt {
namespace {

bool is_usable_folder(const std::filesystem::path& folder) {
  // The error_code overload makes a failed lookup count as no folder instead of throwing.
  std::error_code ignored;
  return folder.is_absolute() && std::filesystem::is_directory(folder, ignored);
}

std::filesystem::path without_trailing_separator(const std::filesystem::path& folder) {
  auto normal = folder.lexically_normal();
  // A trailing slash leaves an empty last component: "/home/u/" becomes "/home/u", so both
  // spellings compare equal to home.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             std::string_view extension) {
  // A leading dot starts no extension, so ".shot" with "png" becomes ".shot.png".
  if (chosen.filename().empty() || !chosen.filename().extension().empty()) return chosen;
  std::filesystem::path with_extension = chosen;
  with_extension += ".";
  with_extension += std::string(extension);
  return with_extension;
}

std::filesystem::path proposed_save_folder(const SaveFolderPlaces& places) {
  if (places.last_saved && is_usable_folder(*places.last_saved)) return *places.last_saved;
  const auto home = without_trailing_separator(places.home);
  for (const auto& setting : {places.pictures_variable, places.pictures_setting}) {
    if (!setting || setting->empty()) continue;
    // user-dirs writes the home folder itself for a folder the user does not want.
    if (without_trailing_separator(*setting) == home) continue;
    if (is_usable_folder(*setting)) return *setting;
  }
  if (!places.home.empty() && is_usable_folder(places.home / "Pictures")) return places.home / "Pictures";
  // The last resort is returned unchecked, so it may be empty or not exist.
  return places.home;
}

}  // namespace vt
