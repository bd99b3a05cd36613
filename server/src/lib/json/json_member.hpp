#pragma once
#include "lib/json/json_read.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// Reading one member of a value that came from outside, whatever its shape: a value that is no
// object has no members, and a member of another type than asked for counts as missing.

// The member `name` of `value`, or nullptr.
const json* find_member(const json& value, std::string_view name);
// The text of the member `name` when it is a string, or nullptr.
const std::string* find_string_member(const json& value, std::string_view name);
// The text of the member `name` when it is a string, else "".
std::string string_member_or_empty(const json& value, std::string_view name);
// Whether the member `name` is the string `expected`.
bool string_member_is(const json& value, std::string_view name, std::string_view expected);

// The value when it is a whole number written as one that fits a signed 64-bit integer.
std::optional<std::int64_t> signed_64(const json& value);

}  // namespace vt
