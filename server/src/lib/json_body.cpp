/*
 * Reads request bodies as JSON and refuses bad ones by throwing PlainRefusal: 415 for the content
 * type, then 400 for text that does not parse, then 422 for JSON that does not fit the shape. Both
 * readers share the first two checks.
 */
#include "lib/json_body.hpp"

#include <algorithm>
#include <cctype>

namespace vt {
namespace {

// application/json, or any +json type, with parameters allowed.
bool is_json_content_type(const Request& request) {
  const auto header = request.header("content-type");
  if (!header) return false;
  // Without a semicolon substr takes the whole header; "Application/JSON; charset=utf-8" ends up
  // as "application/json".
  std::string type(header->substr(0, header->find(';')));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "application/json" || (type.starts_with("application/") && type.ends_with("+json"));
}

json checked_json(const Request& request) {
  if (!is_json_content_type(request))
    throw PlainRefusal{415, "Expected request with `Content-Type: application/json`"};
  auto value = parse_json(request.body);
  if (!value) throw PlainRefusal{400, "The request body is not valid JSON."};
  return std::move(*value);
}

}  // namespace

JsonRecord read_json_body(const Request& request, const JsonRecordShape& shape) {
  // Called only for its refusals: broken JSON gets its 400 before the stricter read of the same
  // text can answer 422.
  checked_json(request);
  auto record = read_json_record(request.body, shape);
  if (!record) throw PlainRefusal{422, "The request body does not fit: " + record.error().message};
  return std::move(*record);
}

json read_json_value_body(const Request& request) { return checked_json(request); }

}  // namespace vt
