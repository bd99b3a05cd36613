/*
 * Signing in here makes no login request: sign_in writes a session straight into the relay state,
 * restarts the link and polls until it is online. The config sends both the relay link and the
 * game server traffic to the fakes, so ticket_requests can count what the host asked for from the
 * messages the fake relay recorded.
 */
#pragma once
// A local host signed in against the fake services, whose game server is the fake's.
#include "fakes/fake_services.hpp"
#include "local/remote_address.hpp"
#include "relay/relay_state.hpp"
#include "support/running_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace vt::test {

class SignedInArena : public ::testing::Test {
 protected:
  SignedInArena() : host_(config()) {}

  ServerConfig config() {
    auto c = test_config(content_.path());
    c.relay_url = *parse_web_url(fakes_.relay_url());
    c.game_server_url = *parse_web_url(fakes_.base_url());
    return c;
  }

  const AppState& state() const { return host_.state(); }
  RelayState& relay() const { return *host_.state().relay; }

  // Signs in and waits, bounded, for the link to be online.
  bool sign_in() {
    {
      std::lock_guard lock(relay().session_mutex_);
      // The expiry is an hour ahead, in milliseconds.
      relay().session_ = StoredSession{"streamer@example.test", Secret(std::string_view("token-1")),
                                       unix_time_ms() + 3'600'000, true};
    }
    restart_relay(relay());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (relay_online(relay())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void run_arena() {
    auto view = expect_game_write(*state().game);
    view.game.running = "qorva-stars";
  }

  std::size_t ticket_requests() {
    const auto messages = fakes_.relay().messages();
    // The type check comes first because value() throws on JSON that is not an object.
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [](const json& m) {
      return m.is_object() && m.value("type", "") == "get-game-ticket";
    }));
  }

  // The order matters: config() reads fakes_ and content_ while host_ is being built, so both must
  // be declared before it.
  FakeServices fakes_;
  TempFolder content_;
  RunningHost host_;
};

}  // namespace vt::test
