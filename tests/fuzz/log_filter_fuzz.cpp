// The log filter directives (SPDLOG_LEVEL): the first line is the directives, the rest a target
// to judge at every level.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "lib/log/log_filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vt::fuzz::as_text(data, size);
  const std::size_t line_end = input.find('\n');
  const std::string_view directives = input.substr(0, line_end);
  const std::string_view target = line_end == std::string_view::npos ? "" : input.substr(line_end + 1);

  const std::optional<vt::log::Filter> filter = vt::log::Filter::parse(directives);
  if (!filter) return 0;
  const vt::log::Level levels[] = {vt::log::Level::trace, vt::log::Level::debug, vt::log::Level::info,
                                   vt::log::Level::warn, vt::log::Level::error};
  bool passed_lower = false;
  for (const vt::log::Level level : levels) {
    // A directive lets through its level and everything above it, or nothing at all.
    const bool passes = filter->passes(level, target);
    vt::fuzz::check(passes || !passed_lower, "a level above one that passes passes too");
    passed_lower = passes;
    (void)filter->passes(level, "vantorelle_server::relay");
  }
  return 0;
}
