/*
 * Sends the process's log to one temporary file, set up by the first capture and shared by later
 * ones. A LogCapture holds just the file's size at its start and rereads the file from there when
 * asked for lines.
 */
#include "support/log_capture.hpp"

#include "lib/log/log_filter.hpp"
#include "lib/log/log_sinks.hpp"
#include "support/temp_data_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vt::test {
namespace {

struct CaptureFile {
  TempFolder folder;
  std::filesystem::path path = folder.path() / "captured.log";
  int fd = -1;  // stays open for the process: the logger writes to it until the end
};

CaptureFile& capture_file() {
  // Never deleted, so the folder and descriptor stay usable while other statics are being
  // destroyed.
  static CaptureFile* file = [] {
    auto* made = new CaptureFile;
    made->fd = ::open(made->path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    log::install(*log::Filter::parse("vantorelle_server=warn"), made->fd, false);
    return made;
  }();
  return *file;
}

std::string contents() {
  std::ifstream in(capture_file().path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

LogCapture::LogCapture() : start_(contents().size()) {}

std::vector<std::string> LogCapture::lines() const {
  // The log is opened for appending, so start_ stays within the text; substr would throw beyond
  // its end.
  std::istringstream text(contents().substr(start_));
  std::vector<std::string> out;
  for (std::string line; std::getline(text, line);) out.push_back(line);
  return out;
}

}  // namespace vt::test
