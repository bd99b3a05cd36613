#pragma once
// The fixture ladder's top rungs. Below them stand TempDataDir (a data folder) and RunningHost
// (a host on one); here are the fake services with a host linked to them, and the sign-in. Each
// test takes the rung it needs; the helpers also serve tests that build their own host.
#include "fakes/fake_services.hpp"
#include "relay/relay_state.hpp"
#include "support/running_host.hpp"
#include "support/wait_until.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vt::test {

inline constexpr std::string_view test_streamer = "streamer@example.test";

// A session held in memory as a finished sign-in leaves it; the link is not told. Without
// `expires_at_ms` it is valid for an hour.
void hold_session(RelayState& relay, std::string_view token = "token-1",
                  std::optional<std::int64_t> expires_at_ms = std::nullopt, bool remember = true);

// Holds a session and restarts the link on it, as signing in does (the fake relay takes any token).
void sign_in_to_relay(RelayState& relay, std::string_view token = "token-1");

// Waits until the link state is `kind`; the limit only ends a hung test.
[[nodiscard]] bool wait_for_link(const RelayState& relay, LinkState::Kind kind,
                                 std::chrono::milliseconds limit = hang_limit);

// The test configuration with the fakes as the relay (with their key) and the game server.
ServerConfig linked_config(const FakeServices& fakes, const std::filesystem::path& content_dir);

// The fake services and a local host on a fresh data folder linked to them, not yet signed in.
class LinkedHost {
 public:
  // `prepare` may fill the content folder before the host starts.
  explicit LinkedHost(const std::function<void(const std::filesystem::path& content)>& prepare = {});

  FakeServices& fakes() { return fakes_; }
  RunningHost& host() { return *host_; }
  const AppState& state() const { return host_->state(); }
  RelayState& relay() const { return *host_->state().relay; }

  // Signs in and waits, bounded, for the link to be online.
  [[nodiscard]] bool sign_in(std::string_view token = "token-1");

 private:
  FakeServices fakes_;
  TempFolder content_;
  std::optional<RunningHost> host_;
};

}  // namespace vt::test
