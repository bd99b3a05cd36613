#pragma once
#include "fakes/fake_http.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace vt::test {

// A game ticket as the relay grants it for the arena game.
struct GrantedTicket {
  std::string ticket;
  std::int64_t expires_at = 0;  // milliseconds since the Unix epoch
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

 protected:
  FakeReply answer(const FakeRequest& request) override;

 private:
  FakeReply settings(const FakeRequest& request);
  FakeReply actions(const FakeRequest& request);
  FakeReply download(const FakeRequest& request) const;

  // All guarded by mutex_ (FakeHttpService).
  std::set<std::string, std::less<>> tickets_;
  json status_;
  std::string apk_;
  std::string apk_sha256_;
};

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace vt::test
