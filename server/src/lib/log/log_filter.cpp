/*
 * Parses the comma-separated directives into a Filter and decides by them which events pass. Each
 * directive pairs a target prefix with the lowest level let through, and the environment's text is
 * replaced by the fallback when it cannot be used. A filter without directives, which blank text
 * gives, passes nothing.
 */
#include "lib/log/log_filter.hpp"

#include "lib/base/text.hpp"
#include "lib/base/utf8.hpp"

#include <algorithm>
#include <cstdlib>

namespace vt::log {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// nothing: not a level name; a present empty optional: "off".
std::optional<std::optional<Level>> parse_level(std::string_view text) {
  const std::string name = lower_ascii(text);
  if (name == "trace") return std::optional<Level>{Level::trace};
  if (name == "debug") return std::optional<Level>{Level::debug};
  if (name == "info") return std::optional<Level>{Level::info};
  if (name == "warn") return std::optional<Level>{Level::warn};
  if (name == "error") return std::optional<Level>{Level::error};
  if (name == "off") return std::optional<Level>{};
  return std::nullopt;
}

bool is_target_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  if (trim(text).empty()) return filter;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const auto piece = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    // With no comma left, start goes past the size and ends the loop; after a trailing comma it
    // equals the size, so one last empty piece is read and skipped.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (piece.empty()) continue;  // "a=info," is fine
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
      // Level names are tried first: "warn" applies to every target, while "relay" becomes a
      // target passed from trace up.
      if (auto level = parse_level(piece)) {
        filter.directives_.push_back({"", *level});
      } else if (is_target_text(piece)) {
        filter.directives_.push_back({std::string(piece), Level::trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const auto target = trim(piece.substr(0, equals));
    const auto level = parse_level(trim(piece.substr(equals + 1)));
    // One bad piece rejects the whole text. In "a=b=info" the split is at the first sign, and
    // "b=info" is no level.
    if (!is_target_text(target) || !level) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

Filter Filter::fallback() {
  // The dereference relies on this literal parsing.
  return *parse("vantorelle_server=info");
}

bool Filter::passes(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!target.starts_with(directive.target)) continue;
    // With >= the later of two equally long matches wins, so "info,debug" lets debug through.
    if (!best || directive.target.size() >= best->target.size()) best = &directive;
  }
  // No match and a matching "off" both refuse; with a limit of info, warn passes and debug does
  // not.
  return best && best->max && level >= *best->max;
}

Filter filter_from_environment() {
  const char* value = std::getenv("SPDLOG_LEVEL");
  if (!value || !is_valid_utf8(value)) return Filter::fallback();
  if (auto filter = Filter::parse(value)) return *filter;
  return Filter::fallback();
}

}  // namespace vt::log
