#pragma once
// The emulator and the Windows tools as the small fake programs of tests/fakes, driven by a
// scenario file: the tools come first on PATH, the emulator's programs live in their own
// install folder, and the data folder (bluestacks.conf, the shared folder) is temporary.
#include "lib/json/json_read.hpp"
#include "support/process_alive.hpp"
#include "support/temp_data_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

class FakeEmulator {
 public:
  using Call = std::vector<std::string>;

  FakeEmulator() {
    remember("PATH", old_path_);
    remember("VANTORELLE_FAKE_EMULATOR", old_scenario_);
    const std::string tools = std::string(VANTORELLE_SOURCE_DIR) + "/tests/fakes/windows-tools";
    ::setenv("PATH", (tools + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    ::setenv("VANTORELLE_FAKE_EMULATOR", scenario_path().c_str(), 1);
    std::filesystem::create_directories(shared_folder());
    write_scenario(json::object());
  }
  ~FakeEmulator() {
    restore("PATH", old_path_);
    restore("VANTORELLE_FAKE_EMULATOR", old_scenario_);
  }
  FakeEmulator(const FakeEmulator&) = delete;
  FakeEmulator& operator=(const FakeEmulator&) = delete;

  static std::filesystem::path install_folder() {
    return std::filesystem::path(VANTORELLE_SOURCE_DIR) / "tests" / "fakes" / "bluestacks";
  }
  std::filesystem::path folder() const { return folder_.path(); }
  std::filesystem::path data_folder() const { return folder() / "BlueStacks_nxt"; }
  std::filesystem::path conf() const { return data_folder() / "bluestacks.conf"; }
  std::filesystem::path shared_folder() const {
    return data_folder() / "Engine" / "UserData" / "SharedFolder";
  }
  std::filesystem::path adb() const { return install_folder() / "HD-Adb.exe"; }
  std::filesystem::path player() const { return install_folder() / "HD-Player.exe"; }

  // An installed emulator: the registry names both folders.
  json installed() const {
    return json{{"registry",
                 {{"InstallDir", install_folder().string()}, {"UserDefinedDir", data_folder().string()}}}};
  }

  void write_scenario(const json& scenario) const {
    std::ofstream(scenario_path(), std::ios::trunc) << scenario.dump();
  }
  json scenario() const { return json::parse(read(scenario_path())); }
  void write_conf(std::string_view text) const {
    std::ofstream(conf(), std::ios::binary | std::ios::trunc) << text;
  }
  std::string conf_text() const { return read(conf()); }

  // Every call the fakes got, in order, each as its argv (program name first).
  std::vector<Call> calls() const {
    std::vector<Call> calls;
    std::istringstream lines(read(folder() / "calls.log"));
    for (std::string line; std::getline(lines, line);) calls.push_back(json::parse(line).get<Call>());
    return calls;
  }

  // The pids a hanging fake wrote: itself and its child.
  std::vector<int> hang_pids() const {
    std::istringstream in(read(folder() / "hang.pids"));
    std::vector<int> pids;
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::filesystem::path scenario_path() const { return folder() / "scenario.json"; }

  static void remember(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) slot = value;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  TempFolder folder_;
  std::optional<std::string> old_path_;
  std::optional<std::string> old_scenario_;
};

}  // namespace vt::test
