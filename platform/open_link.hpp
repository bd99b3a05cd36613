#pragma once
#include <boost/system/result.hpp>

#include <string>

namespace vt {

// Opens an address with the user's default handler (the browser for https addresses). The
// caller decides which addresses may leave the program; opening never blocks on the handler.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // A failure is the caller's to ignore or report; nothing is retried.
  virtual boost::system::result<void> open(const std::string& url) = 0;
};

// Starts `xdg-open <url>` found through PATH as every child of ours starts (lib/process: empty
// standard input, the stop signals and SIGPIPE back at their defaults, its own process group);
// the child is reaped in the background. Fails when the program cannot be started; its own exit
// status is not awaited.
boost::system::result<void> open_with_xdg_open(const std::string& url);

}  // namespace vt
