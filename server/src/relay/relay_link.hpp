#pragma once
#include "relay/relay_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vt {

// The link task: keeps the WebSocket link to the relay while a valid session is held,
// reconnecting with back-off; it returns only when the session is gone. `generation`
// identifies it: once RelayState::stop has moved on, none of its writes take effect. It is stopped by
// cancellation, which closes whatever connection it holds.
boost::asio::awaitable<void> run_relay_link(std::shared_ptr<RelayState> relay, std::uint64_t generation);

// A handshake header value, or "invalid header" for control characters other than tab.
boost::system::result<std::string, RelayFailure> to_header_value(std::string_view text);

// For tests only: the helpers of link connections (reader, timers, queue pump) whose tasks are
// alive, and those of them that wait for room to hand an event over. The program itself never
// calls these.
std::size_t relay_link_helpers_running_for_tests();
std::size_t relay_link_helpers_waiting_for_room_for_tests();

}  // namespace vt
