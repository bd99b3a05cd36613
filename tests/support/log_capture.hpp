#pragma once
#include <string>
#include <vector>

namespace vt::test {

// What the program logs at WARN and above, for tests that check it. The first capture installs
// the process's logger once (console and a file of the test run) and keeps it: a logger that
// is replaced is never freed, by design of the logging module.
class LogCapture {
 public:
  LogCapture();  // lines logged before this are not seen

  // The lines logged since the capture began, without their ends.
  std::vector<std::string> lines() const;

 private:
  std::size_t start_;
};

}  // namespace vt::test
