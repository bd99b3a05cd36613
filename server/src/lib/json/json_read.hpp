#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vt {

using json = nlohmann::json;

// Deeper documents are refused as "not JSON" so that no input can exhaust the stack.
inline constexpr int max_json_depth = 64;

// The one way untrusted bytes become a JSON value: nothing on malformed input, invalid
// UTF-8 or nesting deeper than max_json_depth.
std::optional<json> parse_json(std::string_view text);

// Whether the bytes are one JSON text within the depth limit, checked without building a value
// (so a password in them leaves no copy behind).
bool is_json_text(std::string_view text);

// Serialises without ever throwing: invalid UTF-8 inside strings is replaced.
std::string dump_json(const json& value);

}  // namespace vt
