#include "platform/open_link.hpp"

#include "lib/process/hidden_command.hpp"

namespace vt {

boost::system::result<void> open_with_xdg_open(const std::string& url) {
  // xdg-open hands the address on and ends; the reaper collects it, so no zombie is left behind.
  return start_hidden_unwatched(hidden_command("xdg-open").arg(url));
}

}  // namespace vt
