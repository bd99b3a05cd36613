#pragma once
#include "fakes/fake_http.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vt::test {

// A game ticket as the relay grants it for the arena game.
struct GrantedTicket {
  std::string ticket;
  std::int64_t expires_at = 0;  // milliseconds since the Unix epoch
};

// How a /v1/apk reply is delivered. The default sends the whole body at once and honours a
// range request with 206 (416 from the end of the package on).
struct ApkDelivery {
  bool ignore_range = false;                 // a range request gets the whole package with 200
  std::size_t piece_bytes = 65'536;          // written at a time
  std::chrono::milliseconds piece_delay{0};  // waited before each piece
  std::chrono::milliseconds head_delay{0};   // waited before the status line: a silent server
  std::optional<std::size_t> stall_after;    // body bytes sent, then nothing more
  std::optional<std::size_t> cut_after;      // body bytes sent, then the connection is closed
};

// The arena game server: /v1/status, /v1/settings, /v1/actions, /v1/apk/info and /v1/apk
// (range requests honoured with 206). Every request must carry "authorization: Ticket <t>"
// with a ticket the relay granted (or accept_ticket gave); others are answered 401.
class FakeGameServer : public FakeHttpService {
 public:
  FakeGameServer();

  static bool serves(std::string_view path);

  // A fresh ticket, valid from now on; the relay's get-game-ticket answer.
  GrantedTicket grant_ticket();
  void accept_ticket(std::string ticket);
  // Every ticket held so far is refused from now on (the client must fetch a new one).
  void revoke_tickets();

  // The /v1/status object; the settings and the robot count are kept in it.
  void set_status(json status);
  json status() const;
  // The Android client package served under /v1/apk and announced under /v1/apk/info.
  void set_apk(std::string bytes);
  std::string apk() const;
  // /v1/apk/info announces this size instead of the package's own (a server that then sends
  // more, or fewer, bytes than it announced); nothing goes back to the real size.
  void announce_apk_size(std::optional<std::uint64_t> size);
  // Every /v1/apk reply from now on is delivered so.
  void set_apk_delivery(ApkDelivery delivery);
  // The next /v1/apk reply only (oldest first), ahead of the standing delivery.
  void queue_apk_delivery(ApkDelivery delivery);

 protected:
  FakeReply answer(const FakeRequest& request) REQUIRES(mutex_) override;

 private:
  FakeReply settings(const FakeRequest& request) REQUIRES(mutex_);
  FakeReply actions(const FakeRequest& request) REQUIRES(mutex_);
  FakeReply download(const FakeRequest& request) REQUIRES(mutex_);

  std::set<std::string, std::less<>> tickets_ GUARDED_BY(mutex_);
  json status_ GUARDED_BY(mutex_);
  std::shared_ptr<const std::string> apk_ GUARDED_BY(mutex_);  // shared with replies under way, never changed
  std::string apk_sha256_ GUARDED_BY(mutex_);
  std::optional<std::uint64_t> announced_size_ GUARDED_BY(mutex_);
  ApkDelivery delivery_ GUARDED_BY(mutex_);
  std::deque<ApkDelivery> queued_deliveries_ GUARDED_BY(mutex_);
};

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace vt::test
