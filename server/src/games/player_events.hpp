#pragma once
#include "app/app_state.hpp"
#include "games/event_queue.hpp"
#include "lib/bus/bus.hpp"
#include "lib/http/http_types.hpp"
#include "lib/runtime/program_clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace vt {

// The feed's timings and bounds; the intervals read the program clock.
struct PlayerEventsOptions {
  ProgramClock::duration keep_alive = std::chrono::seconds(15);  // quiet before ":\n\n"
  ProgramClock::duration game_check = std::chrono::seconds(5);   // running game and client
  std::size_t queue_capacity = 64;                               // finished events waiting
};

// GET /player/events: 403 "No game is running." without a running game; otherwise an event stream
// of the running game's actions.
boost::asio::awaitable<Response> player_events(const AppState& state, Request& request);
boost::asio::awaitable<Response> player_events_with(const AppState& state, PlayerEventsOptions options);

// The stream task: the ready event, then every action of `game` from the bus, until the running
// game is no longer `game`, the reader of the queue is gone (both seen at the game check) or the
// bus closes. Its end closes the queue's sending end.
boost::asio::awaitable<void> stream_player_events(std::string game, std::shared_ptr<EventQueue> queue,
                                                  Bus::Receiver game_events,
                                                  std::shared_ptr<GameLock> game_lock,
                                                  ProgramClock::duration game_check);

}  // namespace vt
