#pragma once
// Plays the relay for a host whose link is not running: takes what the host queued for the link
// and answers through the pending list, as the link task would.
#include "relay/relay_state.hpp"
#include "relay/stored_session.hpp"
#include "support/wait_until.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace vt::test {

class HandRelay {
 public:
  explicit HandRelay(RelayState& relay) : relay_(relay), queue_(std::make_shared<OutgoingQueue>()) {
    relay_.set_outgoing_for_tests(queue_);
    relay_.set_link_state(LinkState::online());
  }
  ~HandRelay() {
    granting_ = false;
    if (granter_.joinable()) granter_.join();
  }
  HandRelay(const HandRelay&) = delete;
  HandRelay& operator=(const HandRelay&) = delete;

  // The next message the host queued, or null after a bounded wait.
  json next_sent() {
    std::optional<std::string> text;
    if (!wait_until([&] { return (text = queue_->try_pop()).has_value(); }, hang_limit,
                    std::chrono::milliseconds(2)))
      return nullptr;
    return parse_json(*text).value_or(json("(not JSON)"));
  }
  std::optional<std::string> try_sent() { return queue_->try_pop(); }

  bool answer(const json& reply) { return relay_.serve_pending(reply); }

  // From now on every get-game-ticket is answered with "ticket-<n>", valid for an hour.
  void grant_tickets() {
    granting_ = true;
    granter_ = std::thread([this] {
      while (granting_) {
        auto text = queue_->try_pop();
        if (!text) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        const auto message = parse_json(*text);
        if (!message || message->value("type", "") != "get-game-ticket") continue;
        const int n = ++granted_;
        answer({{"expiresAt", unix_time_ms() + 3'600'000},
                {"game", "qorva-stars"},
                {"ticket", "ticket-" + std::to_string(n)},
                {"type", "game-ticket"}});
      }
    });
  }
  int granted() const { return granted_; }

 private:
  RelayState& relay_;
  std::shared_ptr<OutgoingQueue> queue_;
  std::atomic<bool> granting_{false};
  std::atomic<int> granted_{0};
  std::thread granter_;
};

}  // namespace vt::test
