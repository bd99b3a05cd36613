#pragma once
#include <boost/system/result.hpp>

#include <optional>
#include <string_view>

#include "lib/base/secret.hpp"

namespace vt {

// The plain bytes of the protected file `file_name` in the data folder, or nothing when it is
// missing, unreadable or does not unprotect under `entropy`. Never reports or logs why.
std::optional<Secret> load_protected(std::string_view file_name, std::string_view entropy);

// Creates the data folder when needed, protects `plain` under `entropy` and replaces the file
// `file_name` in the data folder with the result, atomically. The error is the store's or the
// file system's; an earlier file stays as it was on any failure.
boost::system::result<void> save_protected(std::string_view file_name, std::string_view entropy,
                                           std::string_view plain);

}  // namespace vt
