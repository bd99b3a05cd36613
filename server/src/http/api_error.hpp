#pragma once
#include "lib/http/http_types.hpp"

#include <string>

namespace vt {

// How a failure reaches the client: {"error": message}, or the message alone as plain text.
enum class ErrorForm { json, plain_text };

// The one failure type of every API handler; thrown by handlers and rendered in one place.
struct ApiError {
  std::string message;
  unsigned status = 400;
  ErrorForm form = ErrorForm::json;
};

ApiError api_bad_request(std::string message);
ApiError api_unauthorized(std::string message);
ApiError api_forbidden(std::string message);
ApiError api_not_found(std::string message);
ApiError api_unavailable(std::string message);
// A lower-level failure whose own text must not reach the page.
ApiError api_not_found_from_io();
// Answered in plain text: a request that cannot be read as the route takes it (its body, a path
// parameter, its query, a plain request to the WebSocket address: 400, 415 or 422), and a used
// launch link (403), whose text the browser shows as it is.
ApiError api_plain_text(unsigned status, std::string message);

// {"error": message}, or the plain text, with the error's status.
Response render_api_error(const ApiError& error);

}  // namespace vt
