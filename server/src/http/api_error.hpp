#pragma once
#include "lib/http/http_types.hpp"

#include <string>

namespace vt {

// The one failure type of every API handler; thrown by handlers and rendered in one place.
struct ApiError {
  std::string message;
  unsigned status = 400;
};

ApiError api_bad_request(std::string message);
ApiError api_unauthorized(std::string message);
ApiError api_forbidden(std::string message);
ApiError api_not_found(std::string message);
ApiError api_unavailable(std::string message);
// A lower-level failure whose own text must not reach the page.
ApiError api_not_found_from_io();

// {"error": message} with the error's status.
Response render_api_error(const ApiError& error);

}  // namespace vt
