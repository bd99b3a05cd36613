// bluestacks.conf as the emulator leaves it: the instances with their adb ports, and switching
// adb on, which must settle after one rewrite and leave the instances as they were.
#include <cstddef>
#include <cstdint>

#include "arena/bluestacks_conf.hpp"
#include "fuzz_check.hpp"
#include "lib/base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vt::fuzz::as_text(data, size);
  // The file is read only when it is UTF-8; the parsers must still hold up on anything.
  const std::vector<vt::EmulatorInstance> instances = vt::instances_from_conf(text);
  for (const vt::EmulatorInstance& instance : instances) {
    vt::fuzz::check(!instance.name.empty() && instance.adb_port != 0, "an instance has a name and a port");
  }
  for (std::size_t i = 1; i < instances.size(); ++i)
    vt::fuzz::check(!vt::instance_sorts_before(instances[i], instances[i - 1]),
                    "instances are in rank order");

  if (const std::optional<std::string> enabled = vt::enable_adb_in_conf(text)) {
    vt::fuzz::check(!vt::enable_adb_in_conf(*enabled), "adb switched on stays on");
    vt::fuzz::check(vt::instances_from_conf(*enabled) == instances, "switching adb on keeps the instances");
    if (vt::is_valid_utf8(text)) vt::fuzz::check(vt::is_valid_utf8(*enabled), "UTF-8 stays UTF-8");
  }
  (void)vt::rewrite_adb_line(text);
  return 0;
}
