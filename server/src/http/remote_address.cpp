/*
 * Turns address text into URLs with one normal form and decides which of them are acceptable as a
 * remote. parse_web_url cleans the text, parses it, checks that nothing of the host was misread,
 * and rewrites the host. is_allowed_remote then goes by scheme and host type, so a spelling such
 * as 127.1 passes it over plain http only after parse_web_url has made it 127.0.0.1. admin_url and
 * built_in_url derive further addresses from the same URL type.
 */
#include "http/remote_address.hpp"

#include "lib/base/text.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace vt {
namespace {

// Compares exactly, so the scheme must already be lower-case.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// One part of a WHATWG IPv4 host: decimal, 0x hex or leading-0 octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is no number, which refuses hosts such as "1..2".
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    // A bare "0x" counts as zero, as in the WHATWG rules.
    if (part.empty()) return 0;
  } else if (part.size() >= 2 && part[0] == '0') {
    // A lone "0" stays decimal because of the length test; "017" is read as octal 15.
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    // Stops 8 and 9 in an octal part: "08" is refused, not read as eight.
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so the value going into the next step fits 32 bits and the
    // multiplication cannot wrap 64.
    if (value > 0xffffffffull) return std::nullopt;
  }
  return value;
}

// The host as an IPv4 address when the WHATWG rules read it as one.
std::optional<std::array<std::uint8_t, 4>> whatwg_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = host.find('.');
    parts.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // One trailing dot is allowed: "1.2.3.4." still has four parts.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave: below 256 with four parts, below
  // 2^24 with two, below 2^32 with one.
  const std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  // For "127.1" the sum is 1 + (127 << 24), which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::array<std::uint8_t, 4>{
      static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

// Tells whether a host has to be an IPv4 address; if it does and whatwg_ipv4 cannot read it,
// parse_web_url refuses it instead of keeping it as a name.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto dot = host.rfind('.');
  const auto last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  // Digits alone are enough, even when they make no valid number, so "example.08" is refused
  // later.
  if (std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); })) return true;
  return parse_ipv4_number(last).has_value() && (last.starts_with("0x") || last.starts_with("0X"));
}

}  // namespace

boost::system::result<boost::urls::url> parse_web_url(std::string_view text) {
  std::string cleaned;
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // Done before the scheme is looked for, so one split by a newline is still recognised.
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  const auto colon = cleaned.find(':');
  if (colon != std::string::npos &&
      is_special_scheme(lower_ascii(std::string_view(cleaned).substr(0, colon))))
    std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
  auto parsed = boost::urls::parse_uri(cleaned);  // fragments allowed, as browsers do
  if (!parsed) return parsed.error();
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  // The parser can take a leading dotted quad of a longer host ("1.2.3.4.5") as the host;
  // the authority must be exactly the host and port it reports.
  std::string_view authority = url.encoded_authority();
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string expected(url.encoded_host());
  if (url.has_port()) expected += ":" + std::string(url.port());
  // The error code only signals a refusal here; no percent escape need be involved.
  if (authority != expected) return boost::urls::error::bad_pct_hexdig;
  // Otherwise the tail of a longer host could pass for the start of the path.
  if (url.has_authority() && !url.encoded_path().empty() && !url.encoded_path().starts_with('/'))
    return boost::urls::error::bad_pct_hexdig;
  if (url.host_type() == boost::urls::host_type::name) {
    // Decoded before the number test, so an escaped digit cannot hide an address: "12%37.1"
    // becomes 127.0.0.1.
    const std::string host = lower_ascii(url.encoded_host().decode());
    if (ends_in_number(host)) {
      auto v4 = whatwg_ipv4(host);
      if (!v4) return boost::urls::error::bad_pct_hexdig;  // a number-like host that is no address
      url.set_host_ipv4(boost::urls::ipv4_address(*v4));
    } else {
      url.set_host(host);
    }
  }
  return url;
}

bool is_allowed_remote(const boost::urls::url& url) {
  const std::string scheme = lower_ascii(url.scheme());
  if (scheme == "wss" || scheme == "https") return true;
  if (scheme != "ws" && scheme != "http") return false;
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      // True for ::1 alone; an IPv4-mapped loopback address is refused.
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return lower_ascii(url.encoded_host().decode()) == "localhost";
    case boost::urls::host_type::none:
    case boost::urls::host_type::ipvfuture:
      return false;
  }
  return false;
}

// Trailing slashes of the base are dropped, so "/api/" and "/users" join as "/api/users". `path`
// must bring its own leading slash and be percent-encoded already; a query in the base is kept.
boost::urls::url admin_url(const boost::urls::url& base, std::string_view path) {
  boost::urls::url url = base;
  std::string joined(url.encoded_path());
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  joined += path;
  url.set_encoded_path(joined);
  return url;
}

boost::urls::url built_in_url(std::string_view text) {
  auto url = parse_web_url(text);
  if (!url) {
    std::fputs("static URL\n", stderr);
    std::exit(1);
  }
  return *url;
}

}  // namespace vt
