/*
 * Starts a private X display for tests and runs programs against it. start launches the server,
 * reads its display number from the child's output into name_, starts the window manager on that
 * display and polls until the manager shows itself. run and environment build on name_, so they
 * need a start that succeeded. The destructor ends the manager before the server it is connected
 * to.
 */
#include "support/x_display.hpp"

#include "support/wait_until.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace vt::test {

using namespace std::chrono_literals;

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const auto candidate = std::filesystem::path(folder) / name;
    // An empty entry, as in "/bin::/usr/bin", is skipped, so the current folder is not searched
    // for it.
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

Programs find_programs(std::initializer_list<std::string_view> names) {
  Programs found;
  for (const auto name : names) {
    const std::string text(name);
    auto path = find_program(text);
    if (!path) {
      found.missing = text;
      break;
    }
    found.paths[text] = *path;
  }
  return found;
}

XDisplay::~XDisplay() {
  for (auto* child : {window_manager_.get(), xvfb_.get()}) {
    if (!child) continue;
    child->signal(SIGTERM);
    (void)child->wait(5s);
  }
}

// The shell is there for the redirections; exec then replaces it, so the destructor's SIGTERM
// reaches the program itself and not a shell in front of it.
std::optional<std::string> XDisplay::start(const std::string& xvfb, const std::string& openbox,
                                           const std::string& xprop) {
  // Xvfb picks a free display itself and tells its number on the descriptor given.
  xvfb_ = std::make_unique<Child>(
      "/bin/sh",
      std::vector<std::string>{
          "-c", "exec '" + xvfb + "' -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null"});
  const auto number = xvfb_->read_line(15s);
  if (!number || number->empty()) return "Xvfb did not start";
  name_ = ":" + *number;
  window_manager_ = std::make_unique<Child>(
      "/bin/sh", std::vector<std::string>{"-c", "exec '" + openbox + "' >/dev/null 2>&1"},
      EnvChanges{{"DISPLAY", name_}});
  const bool managed = wait_until(
      [&] {
        // A window manager sets this property on the root window, so finding it shows more than
        // that the process exists.
        return run(xprop, {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
      },
      60s, 100ms);
  if (!managed) return "openbox did not start";
  return std::nullopt;
}

EnvChanges XDisplay::environment() const {
  return {
      {"DISPLAY", name_}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}};
}

std::string XDisplay::run(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) const {
  return test::run(program, args, {{"DISPLAY", name_}}, timeout).out;
}

}  // namespace vt::test
