#pragma once
// A local host signed in against the fake services, whose game server is the fake's.
#include "support/signed_in_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vt::test {

class SignedInArena : public ::testing::Test {
 protected:
  const AppState& state() const { return linked_.state(); }
  RelayState& relay() const { return linked_.relay(); }

  // Signs in and waits, bounded, for the link to be online.
  bool sign_in(std::string_view token = "token-1") { return linked_.sign_in(token); }

  void run_arena() {
    auto view = state().game->write();
    view.game.running = "qorva-stars";
  }

  std::size_t ticket_requests() {
    const auto messages = fakes_.relay().messages();
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [](const json& m) {
      return m.is_object() && m.value("type", "") == "get-game-ticket";
    }));
  }

  LinkedHost linked_;
  FakeServices& fakes_ = linked_.fakes();
  RunningHost& host_ = linked_.host();
};

}  // namespace vt::test
