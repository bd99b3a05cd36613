/*
 * Brings a host and its relay link to the signed-in state in separate steps a test can stop
 * between. The fakes come up first, then the content folder is filled, and the host starts last on
 * a configuration that points at both. Signing in then stores a session, restarts the link and
 * waits for it to come online.
 */
#include "support/signed_in_host.hpp"

#include "http/remote_address.hpp"
#include "support/test_relay_key.hpp"

#include <mutex>
#include <string>
#include <thread>

namespace vt::test {

void hold_session(RelayState& relay, std::string_view token, std::optional<std::int64_t> expires_at_ms,
                  bool remember) {
  relay.exchange_session(StoredSession{std::string(test_streamer), Secret(token),
                                       expires_at_ms.value_or(unix_time_ms() + 3'600'000), remember});
}

void sign_in_to_relay(RelayState& relay, std::string_view token) {
  // The session must be in place before the restart, which is what makes the link use it.
  hold_session(relay, token);
  relay.restart();
}

bool wait_for_link(const RelayState& relay, LinkState::Kind kind, std::chrono::milliseconds limit) {
  return wait_until([&] { return relay.link_state().kind == kind; }, limit);
}

ServerConfig linked_config(const FakeServices& fakes, const std::filesystem::path& content_dir) {
  auto config = test_config(content_dir);
  config.relay_url = *parse_web_url(fakes.relay_url());
  config.relay_key = fakes.key().public_key();
  config.game_server_url = *parse_web_url(fakes.base_url());
  return config;
}

LinkedHost::LinkedHost(const std::function<void(const std::filesystem::path& content)>& prepare) {
  if (prepare) prepare(content_.path());
  // The host is an optional so that it can start here, after `prepare` has run. Being the last
  // member it is destroyed first, while its folder and the fakes still exist.
  host_.emplace(linked_config(fakes_, content_.path()));
}

bool LinkedHost::sign_in(std::string_view token) {
  sign_in_to_relay(relay(), token);
  return wait_until([&] { return relay().online(); });
}

}  // namespace vt::test
