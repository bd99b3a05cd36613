#pragma once
#include "fakes/fake_account_api.hpp"
#include "fakes/fake_admin.hpp"
#include "fakes/fake_game_server.hpp"
#include "fakes/fake_relay.hpp"
#include "support/test_relay_key.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace boost::asio {
class io_context;
}

namespace vt::test {

inline constexpr std::string_view demo_email = "demo@vantorelle.test";
inline constexpr std::string_view demo_password = "demo-password";
// GET answers {"messages": [...]}: what the relay received, oldest first; `?type=` keeps one type.
inline constexpr std::string_view relay_messages_path = "/fakes/relay/messages";

struct FakeServicesOptions {
  std::uint16_t port = 0;  // 0: a free port
  std::string key_seed_hex = std::string(test_relay_key_seed_hex);
  // The demo account can sign in and the relay sends viewer events now and then.
  bool demo = false;
  std::chrono::milliseconds demo_interval{3000};
};

// The relay (WebSocket at /relay), its account API, the admin web service and the arena game
// server, served together over plain HTTP on one loopback port by one I/O thread. The relay
// grants game tickets that the game server accepts, and refuses tokens that /logout ended.
class FakeServices {
 public:
  FakeServices();
  // Throws when the port cannot be listened on.
  explicit FakeServices(FakeServicesOptions options);
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  std::uint16_t port() const { return port_; }
  std::string relay_url() const;  // ws://127.0.0.1:<port>/relay
  std::string base_url() const;   // http://127.0.0.1:<port>: the admin service and the game server
  const TestSigningKey& key() const { return key_; }

  FakeRelay& relay() { return relay_; }
  FakeAccountApi& accounts() { return accounts_; }
  FakeAdmin& admin() { return admin_; }
  FakeGameServer& game_server() { return game_server_; }

  // Every HTTP request that no fake serves (answered 404), for tests that look for strays.
  std::vector<FakeRequest> unserved() const;

 private:
  class Router;

  TestSigningKey key_;
  FakeAccountApi accounts_;
  FakeAdmin admin_;
  FakeGameServer game_server_;
  FakeRelay relay_;
  std::unique_ptr<Router> router_;
  // Destroyed first (in the destructor): its pending connections still use the fakes above.
  std::unique_ptr<boost::asio::io_context> io_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace vt::test
