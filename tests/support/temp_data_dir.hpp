#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt::test {

// Sets (or, with nothing, unsets) an environment variable for its scope; the old value comes back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A fresh temporary folder set as LOCALAPPDATA for the test's life, with HOME and XDG_CONFIG_HOME
// inside it and no session bus, so that the protected store's key lands in the folder too and
// never in the user's own keyring or configuration. The old values come back after.
class TempDataDir {
 public:
  TempDataDir();
  ~TempDataDir();
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "Vantorelle"; }
  // Where the protected store keeps its key file.
  std::filesystem::path key_file() const { return root_ / "config" / "Vantorelle" / "protect.key"; }

 private:
  std::filesystem::path root_;
  ScopedEnv local_app_data_;
  ScopedEnv home_;
  ScopedEnv config_home_;
  ScopedEnv session_bus_;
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
// Writes `bytes` to `file` as a write that a kill cut short an hour ago leaves it (the time-stamp
// an hour back by the system clock, far past what a write under way can have).
void write_file_long_ago(const std::filesystem::path& file, std::string_view bytes);
// The bytes of `file`; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& file);

}  // namespace vt::test
