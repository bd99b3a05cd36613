/*
 * Lookups that turn a wrong shape into a missing value instead of an exception; the string helpers
 * build on find_member. Returned pointers point into `value` and last only while it is alive and
 * unchanged.
 */
#include "lib/json/json_member.hpp"

#include <limits>

namespace vt {

const json* find_member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

const std::string* find_string_member(const json& value, std::string_view name) {
  const json* member = find_member(value, name);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

std::string string_member_or_empty(const json& value, std::string_view name) {
  const std::string* text = find_string_member(value, name);
  return text != nullptr ? *text : std::string();
}

bool string_member_is(const json& value, std::string_view name, std::string_view expected) {
  const std::string* text = find_string_member(value, name);
  return text != nullptr && *text == expected;
}

std::optional<std::int64_t> signed_64(const json& value) {
  // Unsigned goes first because nlohmann's is_number_integer is true for it as well.
  // 9223372036854775808 is one above the signed maximum and gives nothing.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace vt
