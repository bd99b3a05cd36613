#pragma once
#include "lib/http_client_options.hpp"
#include "lib/json_read.hpp"

#include <boost/url/url.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vt {

struct GameTicket {
  std::string value;
  std::int64_t expires_at = 0;
};

// The emulator's adb program and the device on which the last set-up started the game.
struct ArenaDevice {
  std::string adb;
  std::string serial;
};

// The arena set-up status shown to the page.
struct Setup {
  bool busy = false;
  std::string step;
  std::optional<float> progress;
  std::optional<std::string> error;
  bool ready = false;
};

json serialize_setup(const Setup& setup);

// The arena game's shared record. Its three locks are never held two at once.
struct ArenaState {
  ArenaState(boost::urls::url game_server, HttpClientOptions api_client, HttpClientOptions download_client)
      : game_server(std::move(game_server)), api_client(api_client), download_client(download_client) {}

  const boost::urls::url game_server;
  const HttpClientOptions api_client;
  const HttpClientOptions download_client;

  std::mutex ticket_mutex_;
  std::optional<GameTicket> ticket_;  // guarded by ticket_mutex_
  std::mutex setup_mutex_;
  Setup setup_;  // guarded by setup_mutex_
  std::mutex device_mutex_;
  std::optional<ArenaDevice> device_;  // guarded by device_mutex_
};

// Forgets the ticket, the set-up status and the device, one lock at a time.
// Returns the device that was remembered, so the caller can stop the game on it.
std::optional<ArenaDevice> reset_arena_state(ArenaState& arena);

}  // namespace vt
