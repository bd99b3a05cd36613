#pragma once
#include "lib/http/http_types.hpp"
#include "lib/json/json_strict.hpp"

namespace vt {

// The readers refuse with api_plain_text (http/api_error.hpp), not with the JSON form.

// A JSON body for a typed record: a JSON content type (else 415), JSON text (else 400) that
// fits the record (else 422).
JsonRecord read_json_body(const Request& request, const JsonRecordShape& shape);

// Any JSON value as the body, with the same content-type and syntax checks.
json read_json_value_body(const Request& request);

}  // namespace vt
