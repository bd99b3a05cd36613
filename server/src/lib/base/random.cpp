/*
 * Draws random bytes through libsodium, encodes them as URL-safe text and compares strings without
 * stopping at the first difference. The random and comparing paths go through ensure_sodium first,
 * which sets the library up once and ends the process if that fails.
 */
#include "lib/base/random.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vt {
namespace {

[[noreturn]] void random_source_failed() {
  std::fputs("system random source failed\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

void ensure_sodium() {
  // sodium_init gives 1 when the library is already set up, so only a negative result is a
  // failure.
  static const bool ready = sodium_init() >= 0;
  if (!ready) random_source_failed();
}

}  // namespace

void fill_random(std::span<unsigned char> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

std::string random_base64url(std::size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  fill_random(bytes);
  // The length macro counts the terminating NUL: 32 bytes need 43 characters plus one, 44.
  std::string text(sodium_base64_ENCODED_LEN(byte_count, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(text.size() - 1);  // the encoder's terminating NUL
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

std::string random_token() {
  return random_base64url(32);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  ensure_sodium();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vt
