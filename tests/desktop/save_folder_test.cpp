// Where the save dialog opens: the folder saved to last in this run, else the user's pictures
// folder, else ~/Pictures, else home; only existing absolute folders count.
#include "platform/save_dialog.hpp"
#include "support/temp_data_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vt {
namespace {

TEST(DesktopSaveFolder, TakesTheFirstExistingPlaceInTheDesktopsOrder) {
  test::TempFolder root;
  const auto home = root.path() / "home";
  const auto pictures = home / "Pictures";
  const auto photos = home / "Fotos";
  const auto shots = home / "Shots";
  const auto last = root.path() / "exports";
  for (const auto& folder : {pictures, photos, shots, last}) std::filesystem::create_directories(folder);
  const auto missing = (home / "gone").string();
  const std::optional<std::filesystem::path> none;
  const std::optional<std::string> unset;

  struct Case {
    const char* what;
    SaveFolderPlaces places;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"the folder saved to last wins", {last, shots.string(), photos.string(), home}, last},
      {"a last folder removed since is passed over",
       {root.path() / "removed", unset, photos.string(), home},
       photos},
      {"the environment's pictures folder", {none, shots.string(), photos.string(), home}, shots},
      {"the user-dirs pictures folder", {none, unset, photos.string(), home}, photos},
      {"a missing environment folder falls to the setting", {none, missing, photos.string(), home}, photos},
      {"a relative environment folder does not count", {none, "Shots", photos.string(), home}, photos},
      {"user-dirs' home means unused", {none, unset, home.string() + "/", home}, pictures},
      {"an empty variable does not count", {none, "", unset, home}, pictures},
      {"no setting: ~/Pictures", {none, unset, unset, home}, pictures},
      {"a missing setting: ~/Pictures", {none, unset, missing, home}, pictures},
  };
  for (const auto& c : cases) EXPECT_EQ(proposed_save_folder(c.places), c.expected) << c.what;

  // Without a pictures folder of any kind the dialog opens at home.
  std::filesystem::remove(pictures);
  EXPECT_EQ(proposed_save_folder({none, unset, unset, home}), home);
  EXPECT_EQ(proposed_save_folder({none, missing, home.string(), home}), home);
}

}  // namespace
}  // namespace vt
