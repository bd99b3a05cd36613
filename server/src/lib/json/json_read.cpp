/*
 * Guards nlohmann's parser with a linear scan of bracket depth, then reports failure as an empty
 * result or false, not as an exception; dump_json is the way back to text.
 */
#include "lib/json/json_read.hpp"

namespace vt {
namespace {

// Counts bracket nesting outside strings; cheaper than letting the parser recurse first.
bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With the limit of 64, the 65th open bracket is refused.
        if (++depth > max_json_depth) return false;
        break;
      case ']':
      case '}':
        // May go below zero on a stray closing bracket; the parser refuses such text.
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<json> parse_json(std::string_view text) {
  if (!nesting_within_limit(text)) return std::nullopt;
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse shows only as a discarded value.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool is_json_text(std::string_view text) {
  return nesting_within_limit(text) && json::accept(text.begin(), text.end());
}

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace vt
