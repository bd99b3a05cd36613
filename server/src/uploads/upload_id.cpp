/*
 * Makes and normalises the UUIDs that name stored uploads. Each accepted spelling is reduced to 32
 * digits, parsed into 16 bytes and printed afresh, so an id that comes out holds just lower-case
 * hex digits and hyphens. No state is kept between calls.
 */
#include "uploads/upload_id.hpp"

#include "lib/base/random.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <array>

namespace vt {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs at least 32 characters, as the digits are read by index unchecked; both callers ensure it.
// "7f" gives 7 * 16 + 15 = 127.
std::optional<boost::uuids::uuid> from_hex(std::string_view digits) {
  boost::uuids::uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    const int high = hex_value(digits[2 * i]);
    const int low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.data[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

std::optional<boost::uuids::uuid> from_hyphenated(std::string_view text) {
  constexpr std::array<std::size_t, 4> hyphens{8, 13, 18, 23};
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = std::find(hyphens.begin(), hyphens.end(), i) != hyphens.end();
    // Refuses a stray hyphen as well as a missing one, which leaves 36 - 4 = 32 characters for
    // from_hex.
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits += text[i];
  }
  return from_hex(digits);
}

}  // namespace

std::string new_upload_id() {
  boost::uuids::uuid id{};
  fill_random(std::span<unsigned char>(id.data, id.size()));
  id.data[6] = static_cast<std::uint8_t>((id.data[6] & 0x0F) | 0x40);  // version 4
  id.data[8] = static_cast<std::uint8_t>((id.data[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return boost::uuids::to_string(id);
}

std::optional<std::string> canonical_upload_id(std::string_view text) {
  std::optional<boost::uuids::uuid> id;
  if (text.size() == 32) {
    id = from_hex(text);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    id = from_hyphenated(text.substr(1, 36));
  } else if (text.starts_with("urn:uuid:")) {
    // The prefix matches in lower case only; "URN:UUID:" falls through and fails the length test,
    // being 45 characters, not 36.
    id = from_hyphenated(text.substr(9));
  } else {
    id = from_hyphenated(text);
  }
  if (!id) return std::nullopt;
  return boost::uuids::to_string(*id);
}

}  // namespace vt
