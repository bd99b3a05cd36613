#include "support/temp_data_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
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

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vt::test
