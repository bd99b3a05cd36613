/*
 * Builds the error values that handlers throw and turns a caught one into a response. The helpers
 * differ in the status they fix, and the ones that take no status leave the form at its JSON
 * default.
 */
#include "http/api_error.hpp"

namespace vt {

ApiError api_bad_request(std::string message) {
  return {std::move(message), 400};
}
ApiError api_unauthorized(std::string message) {
  return {std::move(message), 401};
}
ApiError api_forbidden(std::string message) {
  return {std::move(message), 403};
}
ApiError api_not_found(std::string message) {
  return {std::move(message), 404};
}
ApiError api_unavailable(std::string message) {
  return {std::move(message), 503};
}
ApiError api_not_found_from_io() {
  return api_not_found("Not found.");
}

ApiError api_plain_text(unsigned status, std::string message) {
  return {std::move(message), status, ErrorForm::plain_text};
}

Response render_api_error(const ApiError& error) {
  if (error.form == ErrorForm::plain_text) return text_response(error.status, error.message);
  return json_response(json{{"error", error.message}}, error.status);
}

}  // namespace vt
