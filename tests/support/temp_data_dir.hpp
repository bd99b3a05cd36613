#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Writes `bytes` to `file`, making its folders first.
void write_file(const std::filesystem::path& file, std::string_view bytes);
// The bytes of `file`; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& file);

}  // namespace vt::test
