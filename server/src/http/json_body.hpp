#pragma once
#include "lib/http/http_types.hpp"
#include "lib/json/json_strict.hpp"

#include <string>

namespace vt {

// The standard refusals of unreadable bodies, paths and queries: plain-text reasons, not
// the JSON error form. Thrown by the readers below and rendered in one place.
struct PlainRefusal {
  unsigned status;
  std::string text;
};

// A JSON body for a typed record: a JSON content type (else 415), JSON text (else 400) that
// fits the record (else 422).
JsonRecord read_json_body(const Request& request, const JsonRecordShape& shape);

// Any JSON value as the body, with the same content-type and syntax checks.
json read_json_value_body(const Request& request);

}  // namespace vt
