#pragma once
#include "lib/log/log.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::log {

// The filter of the logging facility's directives: "level", "target" or "target=level",
// comma-separated. A target covers every target that starts with it, so
// "vantorelle_server=info" also covers "vantorelle_server::relay"; the longest match wins.
class Filter {
 public:
  // Nothing when the text does not parse; an empty text is a filter without directives.
  static std::optional<Filter> parse(std::string_view text);
  static Filter fallback();  // vantorelle_server=info

  bool passes(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;        // empty: every target
    std::optional<Level> max;  // nothing: off
  };
  std::vector<Directive> directives_;
};

// The filter from SPDLOG_LEVEL: unset, not UTF-8 or unparsable give the fallback.
Filter filter_from_environment();

}  // namespace vt::log
