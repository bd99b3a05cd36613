/*
 * Writes a warning that pairs the user's sentence with the technical detail behind it and returns
 * the sentence alone, so a caller can log and build its failure in one expression; the detail is
 * never part of what is returned.
 */
#include "arena/arena_log.hpp"

#include "lib/log/log.hpp"

namespace vt {
namespace {

std::string warn_with_detail(std::string_view message, std::string_view detail) {
  log::warn(log::stars, message, {{"detail", detail}});
  return std::string(message);
}

}  // namespace

std::string log_request_failure(std::string_view message, const boost::system::error_code& error) {
  return warn_with_detail(message, error.message());
}

std::string log_setup_detail(std::string_view message, std::string_view detail) {
  return warn_with_detail(message, detail);
}

std::string log_io_failure(std::string_view message, const boost::system::error_code& error) {
  return warn_with_detail(message, error.message());
}

std::string log_failure_detail(std::string_view message, std::string_view detail) {
  return warn_with_detail(message, detail);
}

}  // namespace vt
