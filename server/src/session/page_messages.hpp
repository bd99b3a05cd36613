#pragma once
#include "app/app_state.hpp"
#include "lib/json/json_read.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vt {

// {"error": text, "of": of, "type": "control-error"}: the answer to a page request that failed.
json control_error(std::string_view of, std::string_view text);

// Hands the message to the relay; a failure becomes the page's control error.
std::optional<json> send_to_relay_or_error(const AppState& state, std::string_view of, const json& message);

// Trimmed, every leading '@' removed: the name to follow when it is 2 to 24 of A-Z a-z 0-9 . _
std::optional<std::string> clean_username(std::string_view username);

// One text frame from the page; the answer to write back on this socket, if any.
std::optional<json> handle_page_message(const AppState& state, std::string_view text);

}  // namespace vt
