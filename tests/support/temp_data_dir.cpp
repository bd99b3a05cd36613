/*
 * Gives a test folders and environment variables of its own and undoes both in destructors. The
 * environment belongs to the whole process, so objects that set the same variable must be nested,
 * the last made being the first to go.
 */
#include "support/temp_data_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vt::test {
namespace {

std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantorelle-test-XXXXXX").string();
  // mkdtemp creates the folder and replaces the six X's in place, so afterwards `pattern` holds
  // the real path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied before the change below, which may invalidate the pointer from getenv. An empty
  // `previous_` means the variable was not set, which differs from set to an empty text.
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_, previous_->c_str(), 1);
  else
    ::unsetenv(name_);
}

// The root is the first member, so its path exists when the variables are set from it. At the end
// the folder is removed first and the variables come back afterwards.
TempDataDir::TempDataDir()
    : root_(make_temp_folder()),
      local_app_data_("LOCALAPPDATA", root_.string()),
      home_("HOME", (root_ / "home").string()),
      config_home_("XDG_CONFIG_HOME", (root_ / "config").string()),
      session_bus_("DBUS_SESSION_BUS_ADDRESS", std::nullopt) {
  // Programs started under it (the window's web view among them) may expect their home to exist.
  std::filesystem::create_directory(root_ / "home");
}

TempDataDir::~TempDataDir() {
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of a destructor,
  // which would end the process.
  std::filesystem::remove_all(root_, ec);
}

TempFolder::TempFolder() : path_(make_temp_folder()) {}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed by the end of this statement.
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file_long_ago(const std::filesystem::path& file, std::string_view bytes) {
  write_file(file, bytes);
  // Set after the file is closed, since writing would renew the time-stamp.
  std::filesystem::last_write_time(file,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A stream that failed to open yields the end iterator at once, which gives the empty result.
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vt::test
