/*
 * Implements lookups and small builders for the values that pass between the server and its
 * handlers: path parameters, requests and replies. Header names are compared byte for byte, so the
 * stored names and the one asked for must both be in lower case. A reply's headers live in two
 * places, its own list and an optional shared set it only points at, which must outlive it; its
 * own are looked at first. Query text stays raw until query_value splits it and runs the parts
 * through percent_decode.
 */
#include "lib/http/http_types.hpp"

#include <algorithm>
#include <stdexcept>

namespace vt {

namespace {

// The value of the first header of that name in a list of either kind.
template <class List>
std::optional<std::string_view> first_value(const List& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.name == name) return std::string_view(h.value);
  return std::nullopt;
}

}  // namespace

const std::string* PathParams::find(std::string_view name) const {
  for (const auto& [key, value] : entries_)
    if (key == name) return &value;
  return nullptr;
}

const std::string& PathParams::at(std::string_view name) const {
  if (const auto* value = find(name)) return *value;
  throw std::out_of_range("no path parameter " + std::string(name));
}

void PathParams::emplace(std::string name, std::string value) {
  if (!contains(name)) entries_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  return first_value(headers, name);
}

// Counts repeated entries, which header() hides by giving only the first.
std::size_t Request::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const Header& h) { return h.name == name; }));
}

std::optional<std::string> Request::query_value(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    // Split first and decoded after, so an escaped "&" or "=" (%26, %3D) stays part of its key or
    // value. A malformed key is skipped.
    const auto key = percent_decode(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    // "?flag" counts as present with an empty value.
    if (eq == std::string_view::npos) return std::string{};
    // A malformed value gives nothing, the same as an absent name, and later pairs of that name
    // are not tried.
    return percent_decode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

void Response::set_header(std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const Header& h) { return h.name == name; });
  headers.push_back({std::string(name), std::string(value)});
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  if (auto own = first_value(headers, name)) return own;
  if (layer_headers) return first_value(layer_headers->headers, name);
  return std::nullopt;
}

Headers Response::all_headers() const {
  Headers all = headers;
  if (layer_headers) all.insert(all.end(), layer_headers->headers.begin(), layer_headers->headers.end());
  return all;
}

Response json_response(const json& value, unsigned status) {
  Response response;
  response.status = status;
  response.headers.push_back({"content-type", "application/json"});
  response.body = dump_json(value);
  return response;
}

Response text_response(unsigned status, std::string_view text) {
  Response response;
  response.status = status;
  response.headers.push_back({"content-type", "text/plain; charset=utf-8"});
  response.body = text;
  return response;
}

Response empty_response(unsigned status) {
  Response response;
  response.status = status;
  return response;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two digits must follow: "%4" has size 2, so 0 + 2 >= 2 refuses it.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For "%41" this is 4 * 16 + 1 = 65, the letter "A".
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vt
