#include "support/temp_data_dir.hpp"

#include <cstdlib>
#include <stdexcept>

namespace vt::test {
namespace {

std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantorelle-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TempDataDir::TempDataDir() : root_(make_temp_folder()) {
  if (const char* old = std::getenv("LOCALAPPDATA")) previous_ = old;
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
}

TempDataDir::~TempDataDir() {
  if (previous_)
    ::setenv("LOCALAPPDATA", previous_->c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

TempFolder::TempFolder() : path_(make_temp_folder()) {}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vt::test
