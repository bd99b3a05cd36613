#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vt::test {

// A fresh temporary folder set as LOCALAPPDATA for the test's life; the old value comes back after.
class TempDataDir {
 public:
  TempDataDir();
  ~TempDataDir();
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "Vantorelle"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};

// A fresh empty folder removed at the end of the scope.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vt::test
