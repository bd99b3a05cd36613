#pragma once
// A private X server for the tests that run real windows: Xvfb on a display it picks itself, with
// openbox as its window manager, and the tools that look at it.
#include "support/child_process.hpp"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test {

// The full path of `name` in the folders of PATH.
std::optional<std::string> find_program(const std::string& name);

// Programs found on PATH, by name; `missing` is the first name that was not found.
struct Programs {
  std::map<std::string, std::string> paths;
  std::optional<std::string> missing;
  const std::string& operator[](const std::string& name) const { return paths.at(name); }
};
Programs find_programs(std::initializer_list<std::string_view> names);

// Xvfb (1600 x 1000, 24 bits, no TCP) and openbox on it, both ended when the object goes away.
class XDisplay {
 public:
  XDisplay() = default;
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Starts the server and the window manager and waits (boundedly) until the manager runs.
  // Nothing when both run; otherwise what did not start.
  std::optional<std::string> start(const std::string& xvfb, const std::string& openbox,
                                   const std::string& xprop);

  const std::string& name() const { return name_; }  // ":<number>"

  // What a GTK program needs to open its windows here and only here: this display, the X11
  // backend, and no accessibility bus to wait for.
  EnvChanges environment() const;

  // Runs `program` against this display; its standard output.
  std::string run(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> window_manager_;
  std::string name_;
};

}  // namespace vt::test
