#pragma once
#include "fakes/fake_http.hpp"
#include "lib/base/lock_marks.hpp"
#include "support/test_relay_key.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test {

class FakeAccountApi;
class FakeGameServer;
struct RelayConnection;
struct RelayFrame;

// The relay's WebSocket endpoint. A handshake is recorded, then answered with a queued refusal
// when there is one, else checked (a "Session" token that /logout has not ended, a machine id
// and a client nonce) and accepted; an accepted client gets a welcome signed over its nonce for
// its machine id (unless auto_welcome is off). Requests are answered as a relay would (pong,
// source-status, gifts, bindings, control-ok, game-ticket) unless auto replies are off; a queued
// reply for a type takes precedence. Tests push frames to the newest client and wait, bounded,
// for what it sent.
class FakeRelay {
 public:
  FakeRelay(const TestSigningKey& key, FakeAccountApi* accounts, FakeGameServer* game_server);
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // --- script
  // The next handshake is answered with `refusal` (oldest queued first, used once).
  void refuse_next(FakeReply refusal);
  // A refusal as the relay sends it: `reason` base64 in x-refusal-reason and as {"error": reason}.
  static FakeReply refusal(unsigned status, std::string_view reason);
  void set_auto_welcome(bool on);
  // Members set on every welcome instead of the default {"status": <source status>}
  // (for example maintenance, update, status); an empty object gives a bare welcome.
  void set_welcome_extras(json members);
  void set_auto_replies(bool on);
  // The next request of `type` is answered with `reply`, or not at all when it is nothing.
  void queue_reply(std::string type, std::optional<json> reply);
  void set_bindings(const std::string& game, json bindings);
  void set_gifts(json gifts);
  // Viewer events (and the actions they fire) every `interval` on each online connection, with
  // a live source connected from the start.
  void start_demo(std::chrono::milliseconds interval);

  // A welcome for `nonce` whose identity proof names `machine_id`, signed now.
  json welcome_for(std::string_view nonce, std::string_view machine_id) const;

  // --- push to the newest connected client; false when none is connected
  bool send(const json& message);
  bool send_text(std::string text);
  bool send_binary(std::string bytes);
  bool send_ping();
  bool close_connection();  // a close frame
  bool drop_connection();   // the TCP connection cut without a close frame

  // --- records
  std::vector<FakeRequest> handshakes() const;
  // Waits until the nth handshake (from 1) has arrived.
  [[nodiscard]] std::optional<FakeRequest> wait_for_handshake(Wait timeout = hang_limit,
                                                              std::size_t nth = 1) const;
  // The x-client-nonce of the newest handshake (empty before any).
  std::string last_nonce() const;
  [[nodiscard]] bool wait_for_client(Wait timeout = hang_limit) const;      // a client is connected
  [[nodiscard]] bool wait_for_disconnect(Wait timeout = hang_limit) const;  // no client is connected
  // Every text message the clients sent, parsed (null for text that is not JSON).
  std::vector<json> messages() const;
  // Waits until the nth message (from 1) whose `type` is `type` has arrived.
  [[nodiscard]] std::optional<json> wait_for_message(std::string_view type, Wait timeout = hang_limit,
                                                     std::size_t nth = 1) const;
  std::string selected_game() const;

  // Served by FakeServices on its I/O thread: `request` is the upgrade request read from `socket`.
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, FakeRequest request);

 private:
  std::optional<FakeReply> judge_handshake(const FakeRequest& request);
  boost::asio::awaitable<void> run_demo(std::shared_ptr<RelayConnection> connection);
  std::vector<json> respond(const json& message);
  json source_status() const REQUIRES(mutex_);
  bool push(RelayFrame frame);

  const TestSigningKey& key_;
  FakeAccountApi* const accounts_;
  FakeGameServer* const game_server_;

  mutable Mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<FakeRequest> handshakes_ GUARDED_BY(mutex_);
  std::vector<json> messages_ GUARDED_BY(mutex_);
  std::deque<FakeReply> refusals_ GUARDED_BY(mutex_);
  bool auto_welcome_ GUARDED_BY(mutex_) = true;
  std::optional<json> welcome_extras_ GUARDED_BY(mutex_);
  bool auto_replies_ GUARDED_BY(mutex_) = true;
  std::map<std::string, std::deque<std::optional<json>>, std::less<>> queued_replies_ GUARDED_BY(mutex_);
  std::map<std::string, json, std::less<>> bindings_ GUARDED_BY(mutex_);
  json gifts_ GUARDED_BY(mutex_);
  std::string selected_game_ GUARDED_BY(mutex_);
  bool source_connected_ GUARDED_BY(mutex_) = false;
  std::string source_ GUARDED_BY(mutex_);  // "tiktok", "mock" or "demo" while connected
  std::string room_ GUARDED_BY(mutex_);
  std::string source_detail_ GUARDED_BY(mutex_);
  std::optional<std::chrono::milliseconds> demo_interval_ GUARDED_BY(mutex_);
  std::vector<std::weak_ptr<RelayConnection>> open_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace vt::test
