#pragma once
#include <boost/system/result.hpp>
#include <boost/url/url.hpp>

#include <string>
#include <string_view>

namespace vt {

// Parses an absolute URL the way browsers do for the parts we rely on: leading and trailing
// C0 controls and spaces trimmed, tabs and newlines dropped, '\' read as '/' for special
// schemes, scheme and host lower-cased, numeric IPv4 forms (127.1, 0x7f.0.0.1) read as addresses.
boost::system::result<boost::urls::url> parse_web_url(std::string_view text);

// wss and https anywhere; ws and http only for a loopback host (127.x.x.x, ::1, localhost).
bool is_allowed_remote(const boost::urls::url& url);

// An address of the admin web service: the base with `path` appended.
boost::urls::url admin_url(const boost::urls::url& base, std::string_view path);

// The build's endpoints; one that does not parse is a defect of the build and ends the process.
boost::urls::url built_in_url(std::string_view text);

}  // namespace vt
