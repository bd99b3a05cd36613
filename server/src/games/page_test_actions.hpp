#pragma once
#include "app/app_state.hpp"
#include "lib/json/json_read.hpp"

#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace vt {

// Why the page's test action was not sent; the text is shown as it is.
struct TestActionRefusal {
  std::string text;
};

// The caller name of a test action: control characters out, trimmed, 20 characters, trimmed
// again; empty becomes "Vantorelle".
std::string clean_caller_name(std::string_view name);

// The page's {"type": "test-action", "action": {...}, "name": ...}: the action (at most 4,096
// bytes, with a string `type`) with the caller's identity and the running game, published on
// game_events; the page's answer {"action", "origin", "type": "action"}. Refused with "Start a
// game first." while no game runs, else "Invalid action.".
boost::system::result<json, TestActionRefusal> send_test_action(const AppState& state, const json& message);

}  // namespace vt
