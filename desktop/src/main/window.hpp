#pragma once
#include <boost/assert/source_location.hpp>

#include <string>

namespace vt {

struct WindowFailure {
  std::string text;
};
[[noreturn]] void throw_exception_from_error(const WindowFailure& failure, const boost::source_location&);

// Continues the start once the local host runs, on the main thread: the app origin from
// `base_url`, the icon from the embedded logo, the toolkit, the window ("Vantorelle", 1360 x 860,
// at least 1024 x 680) and the web view opened at `launch_url`; then the event loop.
// It returns only when one of those steps fails; closing the window, SIGINT and SIGTERM end the
// process with exit code 0.
WindowFailure run_studio_window(const std::string& base_url, const std::string& launch_url);

}  // namespace vt
