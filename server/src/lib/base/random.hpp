#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vt {

// Fills `out` from the system random source; a failing source ends the process
// ("system random source failed"), as no caller can carry on without it.
void fill_random(std::span<unsigned char> out);

// `byte_count` random bytes as base64url without padding.
std::string random_base64url(std::size_t byte_count);

// A fresh access token: 32 random bytes, 43 characters of base64url.
std::string random_token();

// Compares in time that depends only on the lengths: equal lengths are compared over every byte.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace vt
