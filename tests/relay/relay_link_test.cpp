// The relay link task against the fake relay: handshake, welcome, refusals, dispatch, ends.
#include "relay/relay_link.hpp"
#include "fakes/fake_services.hpp"
#include "http/remote_address.hpp"
#include "lib/base/data_dir.hpp"
#include "lib/base/lock_marks.hpp"
#include "lib/http/tls_context.hpp"
#include "lib/runtime/road_strand.hpp"
#include "machine/entropy.hpp"
#include "machine/machine_id.hpp"
#include "machine/protected_file.hpp"
#include "relay/relay_state.hpp"
#include "support/running_host.hpp"
#include "support/signed_in_host.hpp"
#include "support/taken_clock.hpp"
#include "support/test_certificates.hpp"
#include "support/tls_proxy.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Runs nothing on the link's strand and waits for it: whatever the link task does there without
// waiting (its next steps after a state it set or a notice it sent) is over by then.
bool after_link_strand(RelayState& relay) {
  std::promise<void> reached;
  auto done = reached.get_future();
  boost::asio::post(road_strand(relay.executor), [&reached] { reached.set_value(); });
  return done.wait_for(hang_limit) == std::future_status::ready;
}

class RelayLinkTest : public ::testing::Test {
 protected:
  RelayState& relay() { return linked_.relay(); }

  void sign_in(std::string token = "token-1") { sign_in_to_relay(relay(), token); }

  bool wait_for_state(LinkState::Kind kind) { return wait_for_link(relay(), kind); }

  // The types of the page messages up to the first of `last` (bounded wait): what the link
  // published before it handled a later frame.
  static std::vector<std::string> types_until(Bus::Receiver& receiver, std::string_view last) {
    std::vector<std::string> types;
    EXPECT_TRUE(wait_until([&] {
      while (auto got = receiver.try_receive())
        if (auto* value = std::get_if<std::shared_ptr<const json>>(&*got)) {
          types.push_back((**value).value("type", ""));
          if (types.back() == last) return true;
        }
      return false;
    })) << "no "
        << last << " message";
    return types;
  }

  // Every page message of `type` published so far on the receiver.
  static std::vector<json> drain(Bus::Receiver& receiver, std::string_view type) {
    std::vector<json> found;
    while (auto got = receiver.try_receive())
      if (auto* value = std::get_if<std::shared_ptr<const json>>(&*got);
          value && (**value).value("type", "") == type)
        found.push_back(**value);
    return found;
  }

  LinkedHost linked_;
  FakeServices& fakes_ = linked_.fakes();
};

TEST_F(RelayLinkTest, HandshakeCarriesTheSessionAndGoesOnlineAfterAVerifiedWelcome) {
  auto page = relay().ui_events->subscribe();
  fakes_.relay().set_welcome_extras({{"maintenance", nullptr}, {"update", {{"version", "1.1.0"}}}});
  sign_in();
  const auto handshake = fakes_.relay().wait_for_handshake();
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->header("authorization"), "Session token-1");
  EXPECT_EQ(handshake->header("x-machine-id"), machine_id());
  EXPECT_EQ(handshake->header("x-client-nonce").value_or("").size(), 32u);
  EXPECT_EQ(handshake->header("x-app-version"), "1.0.0");
  // The four headers come in this order, after the standard ones.
  std::vector<std::string> names;
  for (const auto& h : handshake->headers) names.push_back(h.name);
  const auto at = std::find(names.begin(), names.end(), "authorization");
  ASSERT_NE(at, names.end());
  EXPECT_EQ(std::vector<std::string>(at, std::min(at + 4, names.end())),
            (std::vector<std::string>{"authorization", "x-machine-id", "x-client-nonce", "x-app-version"}));

  ASSERT_TRUE(wait_for_state(LinkState::Kind::online));
  // The link goes online before it keeps the welcome's availability, and publishes the welcome
  // after that: once the welcome is out, the availability is there.
  std::vector<json> welcomes;
  ASSERT_TRUE(wait_until([&] { return !(welcomes = drain(page, "welcome")).empty(); }));
  EXPECT_EQ(dump_json(relay().availability()), R"({"maintenance":null,"update":{"version":"1.1.0"}})");
  // A frame after the welcome: a second welcome would reach the page before its message does.
  ASSERT_TRUE(fakes_.relay().send({{"type", "live-event"}, {"event", {{"kind", "like"}}}}));
  const auto later = types_until(page, "live-event");
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(later.back(), "live-event");
  EXPECT_EQ(std::count(later.begin(), later.end(), "welcome"), 0) << "a second welcome";
  ASSERT_EQ(welcomes.size(), 1u);
  EXPECT_EQ(dump_json(welcomes[0]),
            R"({"maintenance":null,"status":null,"type":"welcome","update":{"version":"1.1.0"}})");
}

TEST_F(RelayLinkTest, MessagesFanOutAndQueuedTextsAreWritten) {
  auto actions = relay().relay_actions->subscribe();
  auto page = relay().ui_events->subscribe();
  sign_in();
  ASSERT_TRUE(wait_for_state(LinkState::Kind::online));
  ASSERT_TRUE(relay().send({{"type", "select-game"}, {"game", "tumblo"}}));
  EXPECT_TRUE(fakes_.relay().wait_for_message("select-game"));

  fakes_.relay().set_auto_replies(false);
  ASSERT_TRUE(fakes_.relay().send({{"type", "action"}, {"action", {{"type", "spawn"}}}}));
  ASSERT_TRUE(fakes_.relay().send({{"type", "maintenance"}, {"enabled", true}}));
  ASSERT_TRUE(fakes_.relay().send({{"type", "gifts"}, {"gifts", json::array()}}));
  ASSERT_TRUE(fakes_.relay().send({{"type", "control-error"}, {"of", "connect"}, {"error", "No."}}));
  ASSERT_TRUE(fakes_.relay().send_text("not json"));
  ASSERT_TRUE(fakes_.relay().send({{"type", "live-event"}, {"event", {{"kind", "like"}}}}));
  std::vector<json> seen;
  ASSERT_TRUE(wait_until([&] {
    while (auto got = page.try_receive())
      if (auto* v = std::get_if<std::shared_ptr<const json>>(&*got)) seen.push_back(**v);
    return !seen.empty() && seen.back().value("type", "") == "live-event";
  }));
  std::vector<std::string> types;
  for (const auto& m : seen)
    if (m.value("type", "") != "relay-status" && m.value("type", "") != "welcome" &&
        m.value("type", "") != "source-status")
      types.push_back(m.value("type", ""));
  EXPECT_EQ(types, (std::vector<std::string>{"action", "maintenance", "control-error", "live-event"}));
  EXPECT_EQ(relay().availability()["maintenance"], json({{"enabled", true}, {"type", "maintenance"}}));
  auto action = actions.try_receive();
  ASSERT_TRUE(action);
  EXPECT_EQ((*std::get<std::shared_ptr<const json>>(*action))["action"]["type"], "spawn");
}

// Frames that follow the welcome at once are read before the link is online; those read later
// are handed on by the reader itself. Either way they keep their order, and an action is one
// message on both buses.
TEST_F(RelayLinkTest, ActionsRightBehindTheWelcomeKeepTheirOrderOnBothBuses) {
  auto actions = relay().relay_actions->subscribe();
  auto page = relay().ui_events->subscribe();
  sign_in();
  ASSERT_TRUE(fakes_.relay().wait_for_client());
  constexpr int count = 300;  // within the buses' room, so that nothing may be dropped
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(fakes_.relay().send({{"type", "action"}, {"action", {{"seq", i}}}}));

  std::vector<Bus::Shared> on_actions, on_page;
  ASSERT_TRUE(wait_until([&] {
    while (auto got = actions.try_receive_message())
      if (auto* m = std::get_if<Bus::Shared>(&*got)) on_actions.push_back(*m);
    return on_actions.size() >= count;
  })) << on_actions.size()
      << " of " << count << " actions";
  while (auto got = page.try_receive_message())
    if (auto* m = std::get_if<Bus::Shared>(&*got); m && (*m)->value().value("type", "") == "action")
      on_page.push_back(*m);
  ASSERT_EQ(on_actions.size(), static_cast<std::size_t>(count));
  ASSERT_EQ(on_page.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(on_actions[i]->value()["action"]["seq"], i);
    EXPECT_EQ(on_page[i].get(), on_actions[i].get()) << i;
  }
  EXPECT_EQ(on_actions[7]->text(), R"({"action":{"seq":7},"type":"action"})");
}

TEST_F(RelayLinkTest, RefusalsTable) {
  struct Case {
    FakeReply refusal;
    LinkState::Kind kind;
    std::string detail;
  };
  const std::string long_reason(500, 'r');
  FakeReply bare_404;
  bare_404.status = 404;
  FakeReply bare_429;
  bare_429.status = 429;
  FakeReply body_only = FakeReply::error_reply(503, "Down for a moment.");
  body_only.headers.push_back({"x-refusal-reason", "not base64!"});
  // Blank reasons are no reasons: "ICAJ" is the base64 of two spaces and a tab.
  FakeReply blank_header = FakeReply::error_reply(503, "Down for a moment.");
  blank_header.headers.push_back({"x-refusal-reason", "ICAJ"});
  FakeReply empty_body = FakeReply::error_reply(404, "");
  empty_body.headers.push_back({"x-refusal-reason", ""});
  const std::vector<Case> cases = {
      {FakeRelay::refusal(403, "Your account is locked."), LinkState::Kind::refused,
       "Your account is locked."},
      {bare_429, LinkState::Kind::offline, "Too many connection attempts. Waiting…"},
      {bare_404, LinkState::Kind::offline, "Vantorelle refused the connection (404)."},
      {body_only, LinkState::Kind::offline, "Down for a moment."},
      {FakeRelay::refusal(500, long_reason), LinkState::Kind::offline, std::string(300, 'r')},
      {FakeRelay::refusal(403, " \t "), LinkState::Kind::refused, "Vantorelle refused this connection."},
      {FakeRelay::refusal(429, "\u3000"), LinkState::Kind::offline, "Too many connection attempts. Waiting…"},
      {blank_header, LinkState::Kind::offline, "Down for a moment."},
      {empty_body, LinkState::Kind::offline, "Vantorelle refused the connection (404)."},
  };
  for (const auto& c : cases) {
    fakes_.relay().refuse_next(c.refusal);
    const auto before = fakes_.relay().handshakes().size();
    sign_in();
    ASSERT_TRUE(fakes_.relay().wait_for_handshake(hang_limit, before + 1)) << c.detail;
    ASSERT_TRUE(wait_for_state(c.kind)) << c.detail;
    EXPECT_EQ(relay().link_state().detail, c.detail);
    relay().stop();
  }
}

TEST_F(RelayLinkTest, SessionRefusalSignsOut) {
  TakenClock clock;
  auto page = relay().ui_events->subscribe();
  StoredSession remembered{"streamer@example.test", Secret(std::string_view("token-1")),
                           unix_time_ms() + 3'600'000, true};
  ASSERT_TRUE(
      save_protected(stored_session_file_name, SESSION_ENTROPY, serialize_stored_session(remembered).view()));
  fakes_.relay().refuse_next(FakeRelay::refusal(401, "Signed in elsewhere."));
  sign_in();
  ASSERT_TRUE(fakes_.relay().wait_for_handshake());
  ASSERT_TRUE(wait_for_state(LinkState::Kind::signed_out));
  std::vector<json> signed_out;
  ASSERT_TRUE(wait_until([&] { return !(signed_out = drain(page, "signed-out")).empty(); }));
  ASSERT_EQ(signed_out.size(), 1u);
  EXPECT_EQ(dump_json(signed_out[0]), R"({"reason":"Signed in elsewhere.","type":"signed-out"})");
  EXPECT_FALSE(relay().signed_in_email());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "relay-session.dat"));
  // No further attempt, and no second notice. A task that went on would arm its back-off wait on
  // the link's strand right after the notice, so once a round trip through that strand is over,
  // every wait it armed is known; the refused attempt itself armed only its connect limit.
  ASSERT_TRUE(after_link_strand(relay()));
  EXPECT_EQ(armed_timers_for_tests(), std::vector<ProgramClock::duration>{30s});
  // And with the clock past the longest back-off (60 s), nothing follows.
  clock.advance(61s);
  ASSERT_TRUE(after_link_strand(relay()));
  EXPECT_EQ(fakes_.relay().handshakes().size(), 1u);
  EXPECT_TRUE(drain(page, "signed-out").empty());
}

TEST_F(RelayLinkTest, WelcomeChecks) {
  fakes_.relay().set_auto_welcome(false);
  struct Case {
    std::function<void(FakeRelay&)> first_message;
    LinkState::Kind kind;
    std::string detail;
  };
  std::string upper_machine = machine_id();
  std::transform(upper_machine.begin(), upper_machine.end(), upper_machine.begin(), ::toupper);
  const std::vector<Case> cases = {
      {[](FakeRelay& r) { r.send_ping(); }, LinkState::Kind::offline,
       "Vantorelle did not greet the app. Retrying…"},
      {[](FakeRelay& r) { r.send_binary("x"); }, LinkState::Kind::offline,
       "Vantorelle did not greet the app. Retrying…"},
      {[](FakeRelay& r) {
         r.send({{"type", "pong"}});
       },
       LinkState::Kind::offline, "Unexpected first message from Vantorelle."},
      {[](FakeRelay& r) {
         r.send({{"type", "welcome"}});
       },
       LinkState::Kind::refused,
       "the relay's reply is not signed, so this is not the real Vantorelle server"},
      {[&](FakeRelay& r) { r.send(r.welcome_for(r.last_nonce(), upper_machine)); }, LinkState::Kind::refused,
       "Vantorelle's reply was for a different PC."},
      {[](FakeRelay& r) { r.send(r.welcome_for("another-nonce-0000000000000000000", machine_id())); },
       LinkState::Kind::refused, ""},
  };
  TakenClock clock;
  for (const auto& c : cases) {
    take_program_clock_for_tests();  // counts the waits afresh
    const auto before = fakes_.relay().handshakes().size();
    sign_in();
    ASSERT_TRUE(fakes_.relay().wait_for_handshake(hang_limit, before + 1));
    ASSERT_TRUE(fakes_.relay().wait_for_client());
    c.first_message(fakes_.relay());
    // Only the welcome's 15 s of the program's clock end a first frame that is not a message.
    if (c.detail == "Vantorelle did not greet the app. Retrying…") {
      ASSERT_TRUE(clock.run_out(15s));
    }
    ASSERT_TRUE(wait_for_state(c.kind)) << c.detail;
    if (!c.detail.empty()) {
      EXPECT_EQ(relay().link_state().detail, c.detail);
    }
    relay().stop();
    EXPECT_TRUE(fakes_.relay().wait_for_disconnect());
  }
}

TEST_F(RelayLinkTest, LostConnectionReconnectsAfterTwoSeconds) {
  TakenClock clock;
  sign_in();
  ASSERT_TRUE(wait_for_state(LinkState::Kind::online));
  ASSERT_TRUE(fakes_.relay().drop_connection());
  ASSERT_TRUE(wait_for_state(LinkState::Kind::offline));
  EXPECT_EQ(relay().link_state().detail, "Lost the connection to Vantorelle. Reconnecting…");
  EXPECT_FALSE(relay().send({{"type", "ping"}}));
  // Two seconds of the program's clock, and only then the next attempt.
  ASSERT_TRUE(clock.armed(2s));
  EXPECT_EQ(fakes_.relay().handshakes().size(), 1u);
  clock.advance(2s);
  ASSERT_TRUE(fakes_.relay().wait_for_handshake(hang_limit, 2));
  EXPECT_TRUE(wait_for_state(LinkState::Kind::online));
}

// Outlives the welcome timer (15 s) and reaches the first keep-alive (20 s after going online).
TEST_F(RelayLinkTest, FirstPingComesTwentySecondsAfterGoingOnline) {
  TakenClock clock;
  sign_in();
  ASSERT_TRUE(wait_for_state(LinkState::Kind::online));
  ASSERT_TRUE(clock.armed(20s));
  EXPECT_FALSE(fakes_.relay().wait_for_message("ping", 0ms));
  clock.advance(20s);  // past the welcome's 15 s too
  ASSERT_TRUE(fakes_.relay().wait_for_message("ping"));
  EXPECT_EQ(relay().link_state().kind, LinkState::Kind::online);
}

// Sign-in finishing while the page's retry is pressed: whichever restart comes last, its task is
// kept and links. A round that left no task running would stay at the state set before it. The
// restarts spin up to a common start, so that they overlap (a blocking barrier wakes them too far
// apart).
TEST_F(RelayLinkTest, RestartsAtOnceLeaveALinkRunning) {
  hold_session(relay());
  constexpr int restarts = 4;
  for (int round = 0; round < 100; ++round) {
    relay().stop();
    relay().set_link_state(LinkState::offline("between rounds"));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < restarts; ++i)
      threads.emplace_back([&] {
        ++ready;
        while (!go) {
        }
        relay().restart();
      });
    while (ready < restarts) std::this_thread::yield();
    go = true;
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(wait_for_state(LinkState::Kind::online)) << "round " << round;
    EXPECT_TRUE(relay().has_link_task());
  }
}

TEST_F(RelayLinkTest, StoppedTaskChangesNothingAnyMore) {
  TakenClock clock;
  sign_in();
  ASSERT_TRUE(wait_for_state(LinkState::Kind::online));
  relay().stop();
  relay().set_link_state(LinkState::signed_out());
  EXPECT_TRUE(fakes_.relay().wait_for_disconnect());
  // The connection's helpers are gone once its attempt is over; what the stopped task would do
  // next (a state, a back-off wait) happens on the link's strand without waiting, and the clock
  // then moves past the longest back-off, after which a reconnect would begin.
  ASSERT_TRUE(wait_until([] { return relay_link_helpers_running_for_tests() == 0; }));
  ASSERT_TRUE(after_link_strand(relay()));
  clock.advance(61s);
  ASSERT_TRUE(after_link_strand(relay()));
  EXPECT_EQ(relay().link_state(), LinkState::signed_out());
  EXPECT_EQ(fakes_.relay().handshakes().size(), 1u);
}

// A relay that greets the link with a signed welcome and then reads nothing, so that what the link
// writes piles up; it resets the connection when told to.
class StalledRelay {
 public:
  explicit StalledRelay(FakeServices& fakes) : fakes_(fakes), acceptor_(io_) {
    namespace net = boost::asio;
    acceptor_.open(net::ip::tcp::v4());
    // Little room on this side, so that the link's writes stop soon.
    acceptor_.set_option(net::socket_base::receive_buffer_size(64 * 1024));
    acceptor_.bind({net::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~StalledRelay() {
    cut();
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // ends an accept that still waits
    thread_.join();
  }
  StalledRelay(const StalledRelay&) = delete;
  StalledRelay& operator=(const StalledRelay&) = delete;

  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/relay";
  }

  void cut() {
    LockGuard lock(mutex_);
    cut_ = true;
    changed_.notify_all();
  }

 private:
  void serve() {
    namespace beast = boost::beast;
    boost::asio::ip::tcp::socket socket(io_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::http::read(socket, buffer, request, ec);
    beast::websocket::stream<boost::asio::ip::tcp::socket&> ws(socket);
    if (!ec) ws.accept(request, ec);
    if (!ec) {
      const auto welcome = fakes_.relay().welcome_for(std::string(request["x-client-nonce"]),
                                                      std::string(request["x-machine-id"]));
      ws.text(true);
      ws.write(boost::asio::buffer(dump_json(welcome)), ec);
    }
    UniqueLock lock(mutex_);
    changed_.wait(lock.for_wait(), [&]() REQUIRES(mutex_) { return cut_; });
    const linger now{1, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    socket.close(ec);
  }

  FakeServices& fakes_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Mutex mutex_;
  std::condition_variable changed_;
  bool cut_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// A relay that stops reading: the online loop waits on a write, the event channel fills up, and the
// queue pump, the welcome timer and the keep-alive wait for room. When the connection ends, each
// of them must end with it instead of waiting for ever.
TEST(RelayLinkEnd, HelpersWaitingForRoomEndWithTheConnection) {
  TakenClock clock;
  FakeServices fakes;  // signs the welcome
  StalledRelay stalled(fakes);
  TempFolder content;
  auto config = linked_config(fakes, content.path());
  config.relay_url = *parse_web_url(stalled.url());
  RunningHost host(config);
  auto& relay = *host.state().relay;
  sign_in_to_relay(relay);
  ASSERT_TRUE(wait_for_link(relay, LinkState::Kind::online));
  // The reader, the welcome timer, the queue pump and the keep-alive.
  ASSERT_TRUE(wait_until([] { return relay_link_helpers_running_for_tests() == 4; }));

  // Far more than the sockets hold, and more than the channel's 64 places behind them.
  const json large = {{"type", "pad"}, {"pad", std::string(128 << 10, 'x')}};
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(relay.send(large)) << i;
  // The pump; on a slow machine the welcome's time-out may have come by itself too, since the
  // program's clock runs on with real time.
  ASSERT_TRUE(wait_until([] { return relay_link_helpers_waiting_for_room_for_tests() >= 1; }));
  ASSERT_TRUE(clock.armed(20s));
  clock.advance(20s);  // the welcome's time-out (15 s) and the first keep-alive (20 s)
  ASSERT_TRUE(wait_until([] { return relay_link_helpers_waiting_for_room_for_tests() == 3; }));

  stalled.cut();
  ASSERT_TRUE(wait_for_link(relay, LinkState::Kind::offline));
  EXPECT_TRUE(wait_until([] { return relay_link_helpers_running_for_tests() == 0; }))
      << relay_link_helpers_running_for_tests() << " still running";
  EXPECT_EQ(relay_link_helpers_waiting_for_room_for_tests(), 0u);
  relay.stop();
}

}  // namespace
}  // namespace vt::test

namespace vt::test {
namespace {

// The same link over wss and its account API over https, through TLS with a test CA.
class SecureRelayTest : public ::testing::Test {
 protected:
  SecureRelayTest() : proxy_(authority_, fakes_.port()) {}
  ~SecureRelayTest() override { clear_extra_root_certificates_for_tests(); }

  ServerConfig config(const std::string& host) {
    auto c = test_config(content_.path());
    c.relay_url = *parse_web_url("wss://" + host + ":" + std::to_string(proxy_.port()) + "/relay");
    return c;
  }

  TestCertificateAuthority authority_;
  FakeServices fakes_;
  TlsProxy proxy_;
  TempFolder content_;
};

void sign_in_and_restart(RelayState& relay) {
  hold_session(relay, "token-1", std::nullopt, false);
  relay.restart();
}

bool wait_for(RelayState& relay, LinkState::Kind kind) {
  return wait_for_link(relay, kind);
}

TEST_F(SecureRelayTest, TrustedCertificateComesOnlineOverWss) {
  ASSERT_TRUE(set_extra_root_certificates(authority_.certificate_pem()));
  RunningHost host(config("localhost"));
  sign_in_and_restart(*host.state().relay);
  ASSERT_TRUE(wait_for(*host.state().relay, LinkState::Kind::online));
  EXPECT_EQ(fakes_.relay().handshakes().size(), 1u);
}

TEST_F(SecureRelayTest, UnknownAuthorityOrWrongNameIsUnreachable) {
  for (int variant = 0; variant < 2; ++variant) {
    // Unknown CA: no extra roots. Wrong name: the certificate is not for 127.0.0.2.
    if (variant == 0)
      clear_extra_root_certificates_for_tests();
    else
      ASSERT_TRUE(set_extra_root_certificates(authority_.certificate_pem()));
    RunningHost host(config(variant == 0 ? "localhost" : "127.0.0.2"));
    sign_in_and_restart(*host.state().relay);
    ASSERT_TRUE(wait_for(*host.state().relay, LinkState::Kind::offline)) << variant;
    EXPECT_EQ(host.state().relay->link_state().detail, "Vantorelle is unreachable. Retrying…");
    EXPECT_TRUE(fakes_.relay().handshakes().empty()) << variant;
    host.state().relay->stop();
  }
}

}  // namespace
}  // namespace vt::test

namespace vt::test {
namespace {

// A relay whose port takes connections (the kernel completes them) but never says a word: the
// link's connect, TLS and handshake limit is all that ends the attempt.
TEST(RelayLinkLimit, ASilentRelayIsUnreachableOnceTheProgramsClockPassesThirtySeconds) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string port = std::to_string(silent.local_endpoint().port());
  TempFolder content;
  for (const std::string scheme : {"ws", "wss"}) {
    SCOPED_TRACE(scheme);
    TakenClock clock;
    auto config = test_config(content.path());
    config.relay_url = *parse_web_url(scheme + "://127.0.0.1:" + port + "/relay");
    RunningHost host(config);
    RelayState& relay = *host.state().relay;
    sign_in_and_restart(relay);
    ASSERT_TRUE(clock.armed(30s));
    EXPECT_EQ(relay.link_state().kind, LinkState::Kind::connecting);
    clock.advance(30s);
    ASSERT_TRUE(wait_for(relay, LinkState::Kind::offline));
    EXPECT_EQ(relay.link_state().detail, "Vantorelle is unreachable. Retrying…");
    relay.stop();
  }
}

}  // namespace
}  // namespace vt::test
