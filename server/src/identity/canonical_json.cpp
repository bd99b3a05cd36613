/*
 * Writes a JSON value as one fixed text. write_value walks the value recursively and appends to a
 * single string, passing keys and strings to write_string and doubles to write_double. Because the
 * text is what gets signed, a change to escaping, member order or number layout breaks signatures
 * made over the earlier form, even if the JSON still means the same.
 */
#include "identity/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace vt {
namespace {

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
        // escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;  // U+007F, "/" and all of UTF-8 beyond ASCII are written as they are
        }
    }
  }
  out += '"';
}

// Splits the number into its bare digits and a decimal exponent, then places the point itself, so
// the layout does not depend on the library's choice between plain and scientific form.
void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.5e-07"; the layout is ours.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  if (scientific.front() == '-') {
    out += '-';  // negative zero included: "0.0" would read back as a different value
    scientific.remove_prefix(1);
  }
  // "1.5e-07" gives the digits "15" and the exponent -7.
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent_text = scientific.substr(e + 1);
  const bool exponent_negative = exponent_text.front() == '-';
  exponent_text.remove_prefix(1);  // to_chars always writes the exponent's sign
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (exponent_negative) exponent = -exponent;

  // The exponent is that of the first digit, so these bounds cover magnitudes from 1e-5 up to, but
  // not including, 1e16.
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      const auto whole_length = static_cast<std::size_t>(exponent) + 1;
      // 1500 arrives as "15" with exponent 3: four whole digits are needed, so two zeros are
      // added. The ".0" keeps it distinct from the integer 1500.
      if (digits.size() <= whole_length) {
        out += digits;
        out.append(whole_length - digits.size(), '0');
        out += ".0";
      } else {
        // 12.5 arrives as "125" with exponent 1, so the point goes after two digits.
        out.append(digits, 0, whole_length);
        out += '.';
        out.append(digits, whole_length);
      }
    } else {
      out += "0.";
      // 0.0015 has exponent -3, which puts two zeros between the point and "15".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  // Going through the integer drops the zero padding of to_chars: "e-07" becomes "e-7".
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

void write_value(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      // vt::json keeps members in a std::map<std::string>, whose order is the keys' byte order.
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_value(out, member);
      }
      out += '}';
      break;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      break;
    }
    case json::value_t::string:
      write_string(out, value.get_ref<const json::string_t&>());
      break;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    // Kept apart from signed integers so that values above the int64 maximum keep their magnitude.
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case json::value_t::number_float:
      write_double(out, value.get<double>());
      break;
    case json::value_t::null:
    case json::value_t::binary:     // never produced by the reader
    case json::value_t::discarded:  // never produced by the reader
      out += "null";
      break;
  }
}

}  // namespace

std::string canonical_json(const json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace vt
