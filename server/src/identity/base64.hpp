#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// base64url (A-Z a-z 0-9 - _) without padding.
std::string encode_base64url(std::span<const unsigned char> bytes);

// Strict base64url without padding: nothing unless the whole text is alphabet characters whose
// unused trailing bits are zero, so each byte string has exactly one accepted text.
std::optional<std::vector<unsigned char>> decode_base64url(std::string_view text);

// Standard base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string encode_base64(std::span<const unsigned char> bytes);

// Strict standard base64 with the padding required; same rules as decode_base64url otherwise.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text);

}  // namespace vt
