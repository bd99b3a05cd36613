// What the emulator's programs print, as the arena set-up reads it: adb devices, getprop, pm
// path, sha256sum, tasklist.exe and reg.exe query output, and the lossy UTF-8 of any output.
#include <cstddef>
#include <cstdint>

#include "arena/adb_device.hpp"
#include "arena/bluestacks_paths.hpp"
#include "arena/emulator_process.hpp"
#include "fuzz_check.hpp"
#include "lib/base/utf8.hpp"
#include "lib/process/hidden_command.hpp"
#include "lib/process/text_lines.hpp"

// Hands the same bytes to each parser in turn, no call depending on an earlier parser's success
// except the path check on a found package path. Results cast to void only have to be produced
// without a crash; the hash, the lossy text and the line count must also hold a property, or the
// run aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output = vt::fuzz::as_text(data, size);

  for (const std::string& serial : vt::ready_devices(output)) (void)serial;
  (void)vt::booted_with_supported_release(output);
  if (const std::optional<std::string> path = vt::package_path_from_output(output))
    (void)vt::is_plain_device_path(*path);
  (void)vt::is_plain_device_path(output);
  const std::string sha = vt::sha256_from_output(output);
  vt::fuzz::check(sha.empty() || sha.size() == 64, "a hash is 64 characters or nothing");
  (void)vt::tasklist_names(output, "hd-player.exe");
  (void)vt::registry_value_from_output(output, "InstallDir");
  (void)vt::registry_value_from_output(output, "UserDefinedDir");

  const std::string text = vt::lossy_utf8(output);
  vt::fuzz::check(vt::is_valid_utf8(text), "lossy UTF-8 is UTF-8");
  // Without this, a conversion that dropped or replaced good text would still satisfy the check
  // above.
  if (vt::is_valid_utf8(output)) vt::fuzz::check(text == output, "valid UTF-8 is kept as it is");
  (void)vt::printed_text({std::string(output), std::string(output.substr(0, output.size() / 2))});

  std::size_t lines = 0;
  std::string_view rest = output;
  while (vt::next_line(rest)) ++lines;
  // Each line has to use up at least one byte, so empty output must give no lines.
  vt::fuzz::check(lines <= output.size(), "no more lines than bytes");
  // The loop above consumed its view, so the second reader starts again from the whole output.
  rest = output;
  while (vt::next_trimmed_line(rest)) {
  }
  return 0;
}
