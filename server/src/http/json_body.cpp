/*
 * Checks a request body's content type, then its syntax, and only then reads it as a record or a
 * free JSON value. Each failed check throws, so callers receive only a body that passed.
 */
#include "http/json_body.hpp"

#include "http/api_error.hpp"
#include "lib/base/text.hpp"

#include <algorithm>
#include <cctype>

namespace vt {
namespace {

// application/json, or any +json type, with parameters allowed.
bool is_json_content_type(const Request& request) {
  const auto header = request.header("content-type");
  if (!header) return false;
  // Parameters are cut off first: "Application/JSON; charset=utf-8" ends up as "application/json".
  // Without a semicolon, find gives npos and the whole value is kept.
  std::string type(header->substr(0, header->find(';')));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }),
             type.end());
  type = lower_ascii(type);
  return type == "application/json" || (type.starts_with("application/") && type.ends_with("+json"));
}

void check_json_text(const Request& request) {
  // The type is checked first, so malformed text under a wrong type gives 415, not 400.
  if (!is_json_content_type(request))
    throw api_plain_text(415, "Expected request with `Content-Type: application/json`");
  if (!is_json_text(request.body)) throw api_plain_text(400, "The request body is not valid JSON.");
}

}  // namespace

JsonRecord read_json_body(const Request& request, const JsonRecordShape& shape) {
  check_json_text(request);
  auto record = read_json_record(request.body, shape);
  if (!record) throw api_plain_text(422, "The request body does not fit: " + record.error().message);
  return std::move(*record);
}

json read_json_value_body(const Request& request) {
  check_json_text(request);
  return parse_json(request.body).value_or(nullptr);
}

}  // namespace vt
