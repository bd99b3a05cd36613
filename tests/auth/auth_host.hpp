#pragma once
// The rungs the account route tests stand on: a temporary data folder, the fake services, and a
// local host started on that folder with the fakes as its relay (restartable on the same folder).
#include "lib/json/json_read.hpp"
#include "support/signed_in_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace vt::test {

inline constexpr std::string_view streamer_email = test_streamer;
inline constexpr std::string_view streamer_password = "correct horse battery";

class AuthHostTest : public ::testing::Test {
 protected:
  AuthHostTest() { start_host(); }

  // A new host on the same data folder, as after a restart of the program.
  void start_host() {
    host_.reset();
    host_.emplace(linked_config(fakes_, content_.path()), RunningHost::DataDir::current);
  }

  RunningHost& host() { return *host_; }
  RelayState& relay() { return *host_->state().relay; }
  FakeAccountApi& accounts() { return fakes_.accounts(); }
  std::filesystem::path session_file() const { return data_.data() / "relay-session.dat"; }

  HttpReply send(const std::string& method, const std::string& target, const std::vector<std::string>& extra,
                 const std::string& body = "") {
    auto reply = host_->send(method, target, extra, body);
    EXPECT_TRUE(reply) << method << " " << target << ": no answer";
    return reply.value_or(HttpReply{});
  }
  // A POST with the JSON content type and `body` as it is.
  HttpReply post(const std::string& target, const std::string& body) {
    return send("POST", target, {"Content-Type: application/json"}, body);
  }
  HttpReply post_json(const std::string& target, const json& body) { return post(target, dump_json(body)); }
  HttpReply get(const std::string& target) { return send("GET", target, {}); }

  // Signs the streamer in through the route (the account is made first).
  void sign_in(bool remember = false) {
    accounts().add_account(std::string(streamer_email), std::string(streamer_password));
    const json body = {{"email", streamer_email}, {"password", streamer_password}, {"remember_me", remember}};
    const auto reply = post_json("/api/auth/login", body);
    ASSERT_EQ(reply.status, 200u) << reply.body;
  }

  // The token of the session held in memory (empty when none).
  std::string held_token() {
    const auto held = relay().session();
    return held ? std::string(held->token.view()) : std::string();
  }

  [[nodiscard]] bool wait_for_state(LinkState::Kind kind) { return wait_for_link(relay(), kind); }

  TempDataDir data_;
  FakeServices fakes_;
  TempFolder content_;
  std::optional<RunningHost> host_;
};

}  // namespace vt::test
