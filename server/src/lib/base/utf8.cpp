/*
 * Checks, repairs, shortens and trims UTF-8 text, mostly by stepping through it with ICU's macros,
 * which move an index past one code point and give a negative value for an ill-formed sequence.
 * first_chars instead skips continuation bytes itself and relies on valid input. The trimming
 * functions return views into the caller's buffer, so the results must not outlive it.
 */
#include "lib/base/utf8.hpp"

#include <unicode/utf8.h>

namespace vt {

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  // ICU's index is int32_t: a text too long for it changes value in the cast and is reported as
  // invalid.
  if (static_cast<std::size_t>(length) != text.size()) return false;
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    // U8_NEXT has moved i past the whole ill-formed sequence, so a lone FF byte between two
    // letters becomes one U+FFFD between them.
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

}  // namespace vt

namespace vt {

std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < max_chars) {
    // For the bytes C3 A9, i goes to 1 here and the inner loop takes it to 2, counting one
    // character.
    ++i;
    // Continuation bytes belong to the character before them.
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

}  // namespace vt

#include <unicode/uchar.h>

namespace vt {

std::string_view trim_unicode_space_start(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  return text.substr(static_cast<std::size_t>(begin));
}

std::string_view trim_unicode_space(std::string_view text) {
  text = trim_unicode_space_start(text);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t end = static_cast<int32_t>(text.size());
  // The start is already trimmed, so a text of white space alone arrives here empty and skips the
  // loop.
  while (end > 0) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

}  // namespace vt
