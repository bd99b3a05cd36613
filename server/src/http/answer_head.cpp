#include "http/answer_head.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <charconv>

namespace vt {

namespace {

bool is_safe_name(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(),
                                       [](unsigned char c) { return c <= ' ' || c == ':' || c == 0x7f; });
}

// A plain loop: find_first_of looks each character up in the set with a call of its own, and
// every answer passes its long security headers through here.
bool is_safe_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool is_server_owned(std::string_view name) {
  using boost::beast::iequals;
  return iequals(name, "content-length") || iequals(name, "connection") || iequals(name, "transfer-encoding");
}

void append_number(std::string& out, std::size_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

void append_headers(std::string& out, const Headers& headers) {
  for (const auto& header : headers) {
    if (!is_safe_name(header.name) || !is_safe_value(header.value) || is_server_owned(header.name)) continue;
    out += header.name;
    out += ": ";
    out += header.value;
    out += "\r\n";
  }
}

}  // namespace

void write_answer_head(std::string& out, unsigned status, const Headers& headers, unsigned version,
                       bool keep_alive, std::size_t body_size, const HeaderSet* more) {
  out.clear();
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  append_number(out, status);
  out += ' ';
  out += boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out += "\r\n";
  append_headers(out, headers);
  if (more) out += more->lines;
  // HTTP/1.1 keeps the connection unless told; HTTP/1.0 closes it unless told.
  if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keep_alive) out += "Connection: close\r\n";
  // Answers that may carry no body carry no length either.
  const bool bodiless = status < 200 || status == 204 || status == 304;
  if (!bodiless) {
    out += "Content-Length: ";
    append_number(out, body_size);
    out += "\r\n";
  }
  out += "\r\n";
}

HeaderSet make_header_set(Headers headers) {
  std::string lines;
  append_headers(lines, headers);
  return HeaderSet{std::move(headers), std::move(lines)};
}

}  // namespace vt
