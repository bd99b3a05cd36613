#pragma once
#include <boost/system/error_code.hpp>

#include <string>
#include <string_view>

namespace vt {

// Each writes one warning (target vantorelle_server::stars) with the user's message and the
// detail behind it, and gives the message back for the caller to pass on.

// `error` is an HTTP client error.
std::string log_request_failure(std::string_view message, const boost::system::error_code& error);
// `detail` is a fixed text.
std::string log_setup_detail(std::string_view message, std::string_view detail);
// `error` is a file or process error.
std::string log_io_failure(std::string_view message, const boost::system::error_code& error);
// `detail` is a text formatted by the caller.
std::string log_failure_detail(std::string_view message, std::string_view detail);

}  // namespace vt
