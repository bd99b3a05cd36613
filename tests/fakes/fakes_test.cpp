/*
 * Exercises the fakes over real sockets: a test starts its own FakeServices on a free port,
 * scripts it through the fakes' methods, talks to it as a client would, and then compares the
 * replies with the fakes' records. RelayClient carries the WebSocket side and post_json or
 * http_exchange the plain HTTP side, all of them blocking in the test's thread while the services'
 * own thread answers. The closing test starts the separate program instead and learns its port
 * from the line it prints.
 */
#include "fakes/fake_services.hpp"
#include "identity/signed_reply.hpp"
#include "support/child_process.hpp"
#include "support/raw_http.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace vt::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

constexpr std::string_view machine = "0123456789abcdef0123456789abcdef";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The relay accepts a session token that /logout has not ended, so tests pass a made-up "tok-1"
// without signing in first.
HeaderList link_headers(const std::string& token, const std::string& nonce) {
  return {{"authorization", "Session " + token},
          {"x-machine-id", std::string(machine)},
          {"x-client-nonce", nonce},
          {"x-app-version", "1.0.0"}};
}

// A blocking WebSocket client whose every read and write is bounded by socket time-outs.
class RelayClient {
 public:
  // Connects and upgrades at once. A failure does not throw: ec_ keeps it, and status() is then
  // something other than 101, which the caller can check.
  RelayClient(std::uint16_t port, const HeaderList& headers) : ws_(io_) {
    auto& socket = ws_.next_layer();
    socket.connect({net::ip::address_v4::loopback(), port}, ec_);
    if (ec_) return;
    timeval limit{3, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    // response_ is filled for a refused upgrade too, which is how tests see the status, the
    // headers and the body of a refusal.
    ws_.handshake(response_, "127.0.0.1:" + std::to_string(port), "/relay", ec_);
  }

  unsigned status() const { return response_.result_int(); }
  const websocket::response_type& response() const { return response_; }

  // The next text message, parsed; nothing on a failure or time-out.
  std::optional<json> read() {
    beast::flat_buffer buffer;
    ws_.read(buffer, ec_);
    if (ec_ || !ws_.got_text()) return std::nullopt;
    // Text that does not parse comes back as the JSON string "not JSON", so that it fails a
    // comparison visibly instead of looking like a failed read.
    return parse_json(beast::buffers_to_string(buffer.data())).value_or(json("not JSON"));
  }

  // Reads until a message of `type` comes, at most `limit` messages.
  std::optional<json> read_until(std::string_view type, int limit = 200) {
    // Messages of other types are dropped for good, so a test has to ask for types in the order
    // they arrive.
    for (int i = 0; i < limit; ++i) {
      auto message = read();
      if (!message) return std::nullopt;
      if (message->value("type", "") == type) return message;
    }
    return std::nullopt;
  }

  // A failed write only sets ec_; a test notices it when the expected reply does not come.
  void write(const json& message) {
    ws_.text(true);
    ws_.write(net::buffer(dump_json(message)), ec_);
  }

 private:
  // Declared before ws_, which is built on it. It is never run, since the stream is used with
  // blocking calls alone.
  net::io_context io_;
  websocket::stream<net::ip::tcp::socket> ws_;
  websocket::response_type response_;
  beast::error_code ec_;
};

std::optional<HttpReply> post_json(std::uint16_t port, const std::string& path, const json& body,
                                   const std::vector<std::string>& extra = {}) {
  std::vector<std::string> lines = extra;
  lines.push_back("Content-Type: application/json");
  return http_exchange(port, request_text("POST", path, lines, dump_json(body)));
}

TEST(FakeRelayTest, RecordsTheHandshakeAndWelcomesWithASignedIdentityForTheMachine) {
  FakeServices fakes;
  RelayClient client(fakes.port(), link_headers("tok-1", "nonce-abc"));
  ASSERT_EQ(client.status(), 101u);

  const auto handshake = fakes.relay().wait_for_handshake();
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->path, "/relay");
  EXPECT_EQ(handshake->header("authorization"), "Session tok-1");
  EXPECT_EQ(handshake->header("x-machine-id"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(handshake->header("x-client-nonce"), "nonce-abc");
  EXPECT_EQ(handshake->header("x-app-version"), "1.0.0");
  EXPECT_EQ(fakes.relay().last_nonce(), "nonce-abc");

  const auto welcome = client.read();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->value("type", ""), "welcome");
  const auto payload = verify_signed_reply(welcome->value("identity", json()), "nonce-abc",
                                           fakes.key().public_key(), unix_time_ms());
  ASSERT_TRUE(payload) << payload.error().message();
  EXPECT_EQ(payload->value("machineId", ""), "0123456789abcdef0123456789abcdef");
  // The same welcome is no proof for another attempt's nonce.
  EXPECT_FALSE(verify_signed_reply(welcome->value("identity", json()), "nonce-xyz", fakes.key().public_key(),
                                   unix_time_ms()));

  // Requests are recorded and answered; pushed messages reach the client.
  ASSERT_TRUE(fakes.relay().wait_for_client());
  client.write({{"type", "ping"}});
  // A plain read() takes the very next message, so a stray one between request and answer would
  // fail the comparison.
  EXPECT_EQ(client.read(), json({{"type", "pong"}}));
  client.write({{"game", "tumblo"}, {"type", "get-bindings"}});
  EXPECT_EQ(client.read(), json({{"bindings", json::array()}, {"game", "tumblo"}, {"type", "bindings"}}));
  const auto asked = fakes.relay().wait_for_message("get-bindings");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->value("game", ""), "tumblo");
  // send() returns false with no client connected, which the wait_for_client above rules out.
  ASSERT_TRUE(fakes.relay().send({{"type", "catalog-changed"}}));
  EXPECT_EQ(client.read(), json({{"type", "catalog-changed"}}));
}

TEST(FakeRelayTest, AnswersAScriptedRefusalOnceThenRefusesHandshakesWithoutASession) {
  FakeServices fakes;
  fakes.relay().refuse_next(FakeRelay::refusal(403, "Banned for a day."));

  RelayClient refused(fakes.port(), link_headers("tok-1", "n1"));
  EXPECT_EQ(refused.status(), 403u);
  // The reason travels twice, in the header as base64 (17 bytes become 24 characters) and in the
  // JSON body as plain text.
  EXPECT_EQ(refused.response()["x-refusal-reason"], "QmFubmVkIGZvciBhIGRheS4=");
  EXPECT_EQ(parse_json(refused.response().body()), json({{"error", "Banned for a day."}}));

  // Same token as before: the scripted refusal was used up by the first handshake, so this one is
  // judged on its own.
  RelayClient accepted(fakes.port(), link_headers("tok-1", "n2"));
  EXPECT_EQ(accepted.status(), 101u);

  RelayClient anonymous(fakes.port(), {{"x-machine-id", std::string(machine)}, {"x-client-nonce", "n3"}});
  EXPECT_EQ(anonymous.status(), 401u);
  // Refused handshakes are recorded as well, so the 403, the 101 and the 401 make three.
  EXPECT_TRUE(fakes.relay().wait_for_handshake(hang_limit, 3));
}

TEST(FakeRelayTest, QueuedRepliesAndSilenceTakePrecedenceOverTheRelaysOwnAnswers) {
  FakeServices fakes;
  // Replies queue per type, oldest first, and nothing stands for silence: request 1 gets no
  // answer, request 2 the error below, and request 3 finds the queue empty and gets the relay's
  // own gifts message.
  fakes.relay().queue_reply("get-gifts", std::nullopt);
  fakes.relay().queue_reply("get-gifts",
                            json{{"error", "No room."}, {"of", "get-gifts"}, {"type", "control-error"}});
  RelayClient client(fakes.port(), link_headers("tok-1", "n1"));
  ASSERT_TRUE(client.read_until("welcome"));

  client.write({{"type", "get-gifts"}});  // the silent one
  client.write({{"type", "get-gifts"}});
  client.write({{"type", "get-gifts"}});  // the relay's own answer: no live source yet
  EXPECT_EQ(client.read(), json({{"error", "No room."}, {"of", "get-gifts"}, {"type", "control-error"}}));
  EXPECT_EQ(client.read(), json({{"gifts", json::array()}, {"source", "none"}, {"type", "gifts"}}));
  EXPECT_TRUE(fakes.relay().wait_for_message("get-gifts", hang_limit, 3));
}

TEST(FakeRelayTest, KeepsSavedBindingsAndShowsWhatItReceivedOverHttp) {
  FakeServices fakes;
  RelayClient client(fakes.port(), link_headers("tok-1", "n1"));
  ASSERT_TRUE(client.read_until("welcome"));
  // json::array makes the outer braces a list with one rule in it, hence the count of 1 in the
  // answer.
  const json rules = json::array({{{"id", "ax-1"}, {"trigger", {{"every", 5}, {"type", "likes"}}}}});
  client.write({{"bindings", rules}, {"game", "tumblo"}, {"type", "set-bindings"}});
  EXPECT_EQ(client.read_until("control-ok"),
            json({{"count", 1}, {"game", "tumblo"}, {"of", "set-bindings"}, {"type", "control-ok"}}));
  client.write({{"game", "tumblo"}, {"type", "get-bindings"}});
  EXPECT_EQ(client.read_until("bindings"),
            json({{"bindings", rules}, {"game", "tumblo"}, {"type", "bindings"}}));

  // This goes over a second connection to the same port. Both earlier requests have been answered
  // by now, so their records need no wait.
  const auto saved =
      http_exchange(fakes.port(), request_text("GET", "/fakes/relay/messages?type=set-bindings", {}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200u);
  EXPECT_EQ(parse_json(saved->body),
            json({{"messages",
                   json::array({{{"bindings", rules}, {"game", "tumblo"}, {"type", "set-bindings"}}})}}));
  const auto all = http_exchange(fakes.port(), request_text("GET", "/fakes/relay/messages", {}));
  ASSERT_TRUE(all);
  // A body that does not parse becomes null, whose "messages" member is null too, so the next
  // check fails rather than the index throwing.
  const json every = parse_json(all->body).value_or(json())["messages"];
  ASSERT_TRUE(every.is_array());
  // Messages from the client alone are recorded, so the welcome and the answers do not count.
  EXPECT_EQ(every.size(), 2u);
  EXPECT_EQ(every[1], json({{"game", "tumblo"}, {"type", "get-bindings"}}));
  EXPECT_TRUE(fakes.unserved().empty());
}

TEST(FakeAccountApiTest, IdentityAndSignInAreSignedOverTheClientsNonce) {
  FakeServices fakes;
  fakes.accounts().add_account("ana@example.test", "secret-1");

  const auto identity = http_exchange(fakes.port(), request_text("GET", "/identity?nonce=n-1", {}));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->status, 200u);
  const auto proof = check_identity_reply(identity->body, "n-1", fakes.key().public_key(), unix_time_ms());
  EXPECT_TRUE(proof) << proof.error().message();
  const auto recorded = fakes.accounts().wait_for_request("/identity");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->query_value("nonce"), "n-1");

  // A queued reply is answered once, in place of the signed one.
  fakes.accounts().queue_reply("/identity", FakeReply::bytes("text/html", "<h1>down</h1>", 500));
  const auto down = http_exchange(fakes.port(), request_text("GET", "/identity?nonce=n-2", {}));
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 500u);
  EXPECT_EQ(down->body, "<h1>down</h1>");

  // The email is typed with other capitals than the account was added with; the session names it
  // in lower case.
  const json login = {{"clientNonce", "n-3"},
                      {"email", "Ana@Example.test"},
                      {"machineId", machine},
                      {"password", "secret-1"},
                      {"remember", true}};
  const auto signed_in = post_json(fakes.port(), "/login", login);
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200u);
  const auto session = verify_signed_reply(parse_json(signed_in->body).value_or(json()), "n-3",
                                           fakes.key().public_key(), unix_time_ms());
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ((*session)["account"]["email"], "ana@example.test");
  EXPECT_GT((*session)["expiresAt"].get<std::int64_t>(), unix_time_ms());
  const std::string token = (*session)["token"];

  // A copy of the same request with one member changed, so the password alone explains the 401.
  json wrong = login;
  wrong["password"] = "secret-2";
  const auto refused = post_json(fakes.port(), "/login", wrong);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401u);
  EXPECT_EQ(parse_json(refused->body), json({{"error", "Wrong email or password."}}));

  // The relay takes the session until /logout ends it.
  EXPECT_EQ(RelayClient(fakes.port(), link_headers(token, "n-4")).status(), 101u);
  const auto out = post_json(fakes.port(), "/logout", {{"token", token}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200u);
  // Same token, new nonce: 101 before /logout and 401 after it, so the ended session alone makes
  // the difference.
  EXPECT_EQ(RelayClient(fakes.port(), link_headers(token, "n-5")).status(), 401u);
}

TEST(FakeGameServerTest, ServesOnlyTicketsTheRelayGranted) {
  FakeServices fakes;
  RelayClient client(fakes.port(), link_headers("tok-1", "n1"));
  ASSERT_TRUE(client.read_until("welcome"));
  client.write({{"game", "qorva-stars"}, {"type", "get-game-ticket"}});
  const auto granted = client.read_until("game-ticket");
  ASSERT_TRUE(granted);
  ASSERT_TRUE((*granted)["ticket"].is_string());
  // The ticket came over the WebSocket but is used over HTTP: the relay and the game server are
  // joined inside FakeServices.
  const std::string authorization = "Authorization: Ticket " + (*granted)["ticket"].get<std::string>();

  const auto status = http_exchange(fakes.port(), request_text("GET", "/v1/status", {authorization}));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200u);
  EXPECT_EQ(parse_json(status->body).value_or(json()).value("online", false), true);

  const auto stranger =
      http_exchange(fakes.port(), request_text("GET", "/v1/status", {"Authorization: Ticket made-up"}));
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 401u);

  // "bytes=100-" asks for everything from offset 100 on, so the default package has to be longer
  // than 100 bytes for a 206.
  const auto resumed =
      http_exchange(fakes.port(), request_text("GET", "/v1/apk", {authorization, "Range: bytes=100-"}));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, 206u);
  EXPECT_EQ(resumed->body, fakes.game_server().apk().substr(100));
  // One accepted and one refused status request; the package download is kept under its own path.
  EXPECT_EQ(fakes.game_server().requests("/v1/status").size(), 2u);
}

TEST(FakeGameServerTest, AnnouncesAndServesThePackageAsScripted) {
  FakeServices fakes;
  fakes.game_server().accept_ticket("t-1");
  fakes.game_server().set_apk("0123456789");
  const std::string authorization = "Authorization: Ticket t-1";

  const auto info = http_exchange(fakes.port(), request_text("GET", "/v1/apk/info", {authorization}));
  ASSERT_TRUE(info);
  // Compared as text, so the order of members and the lack of spaces are part of the check.
  EXPECT_EQ(info->body,
            R"({"sha256":"84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882","size":10})");
  // Changes the announced size alone: the hash still belongs to the 10 bytes that are served.
  fakes.game_server().announce_apk_size(4);
  const auto announced = http_exchange(fakes.port(), request_text("GET", "/v1/apk/info", {authorization}));
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->body,
            R"({"sha256":"84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882","size":4})");

  // Offsets in the 10-byte package run from 0 to 9: "3-" yields 7 bytes, "9-" just the last, and
  // "10-" starts past the end and gets 416 with the size only. An ignored or unreadable range gets
  // the whole package with 200, and the null content_range then demands that the header is absent.
  const struct {
    const char* range;
    bool ignore_range;
    unsigned status;
    const char* content_range;
    const char* body;
  } cases[] = {
      {"Range: bytes=3-", false, 206, "bytes 3-9/10", "3456789"},
      {"Range: bytes=9-", false, 206, "bytes 9-9/10", "9"},
      {"Range: bytes=10-", false, 416, "bytes */10", ""},
      {"Range: bytes=3-", true, 200, nullptr, "0123456789"},
      {"Range: bytes=x-", false, 200, nullptr, "0123456789"},
  };
  for (const auto& c : cases) {
    ApkDelivery delivery;
    delivery.ignore_range = c.ignore_range;
    delivery.piece_bytes = 3;  // the body still arrives whole, in pieces
    fakes.game_server().queue_apk_delivery(delivery);
    const auto reply = http_exchange(fakes.port(), request_text("GET", "/v1/apk", {authorization, c.range}));
    ASSERT_TRUE(reply) << c.range;
    EXPECT_EQ(reply->status, c.status) << c.range;
    EXPECT_EQ(reply->header("content-range"),
              c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt)
        << c.range;
    EXPECT_EQ(reply->body, c.body) << c.range;
  }
  const auto sent = fakes.game_server().requests("/v1/apk");
  // The 416 is recorded like the others, so five cases leave five requests, the first of them from
  // the first row.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].header("range"), "bytes=3-");
}

TEST(FakeRelayTest, DemoStreamSendsViewerEventsAndActionsOnceOnline) {
  FakeServicesOptions options;
  options.demo = true;
  // The default of 3000 ms would make the reads below wait for seconds.
  options.demo_interval = 20ms;
  FakeServices fakes(options);

  const auto login = post_json(fakes.port(), "/login",
                               {{"clientNonce", "n1"},
                                {"email", "demo@vantorelle.test"},
                                {"machineId", machine},
                                {"password", "demo-password"},
                                {"remember", false}});
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200u);

  RelayClient client(fakes.port(), link_headers("tok-1", "n2"));
  const auto welcome = client.read_until("welcome");
  ASSERT_TRUE(welcome);
  EXPECT_EQ((*welcome)["status"]["connected"], true);
  // The stream says again that it is live, for a page that missed the welcome.
  const auto live = client.read_until("source-status");
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["connected"], true);
  EXPECT_EQ((*live)["source"], "tiktok");
  const auto event = client.read_until("live-event");
  ASSERT_TRUE(event);
  EXPECT_TRUE((*event)["event"]["kind"].is_string());
  EXPECT_TRUE((*event)["event"]["user"]["uniqueId"].is_string());
  // Further events may come before the first action; read_until passes over them.
  const auto action = client.read_until("action");
  ASSERT_TRUE(action);
  EXPECT_TRUE((*action)["action"]["type"].is_string());
  EXPECT_TRUE((*action)["origin"]["user"]["uniqueId"].is_string());
}

TEST(FakesToolTest, PrintsItsAddressesAndStopsWhenStdinCloses) {
  // Port 0 leaves the choice to the system, so the test cannot know the port until the program
  // prints it.
  Child fakes(VANTORELLE_FAKES_BINARY, {"--port", "0"});
  const auto line = fakes.read_line(10s);
  ASSERT_TRUE(line);
  const json info = parse_json(*line).value_or(json());
  ASSERT_TRUE(info["port"].is_number_unsigned());
  const auto port = info["port"].get<std::uint16_t>();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(info["relay"], "ws://127.0.0.1:" + std::to_string(port) + "/relay");
  EXPECT_EQ(info["admin"], base);
  EXPECT_EQ(info["gameServer"], base);
  // The program is another process, so the key is compared by its printed form; a default-built
  // TestSigningKey here yields the same one.
  EXPECT_EQ(info["relayKey"], TestSigningKey().public_key_pem());

  const auto version = http_exchange(port, request_text("GET", "/api/version", {}));
  ASSERT_TRUE(version);
  EXPECT_EQ(parse_json(version->body),
            json({{"url", "https://vantorelle.test/download"}, {"version", "1.0.0"}}));

  // Closing stdin is the program's signal to stop; an exit code of 0 within 5 seconds shows an
  // orderly end.
  fakes.close_stdin();
  const auto finished = fakes.wait(5s);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->exit_code, 0);

  // "abc" has 3 digits where 64 are needed, so the program exits with 1 and puts the reason on
  // stderr.
  const Finished bad = run(VANTORELLE_FAKES_BINARY, {"--key-seed", "abc"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "Error: --key-seed takes 64 hexadecimal digits\n");
}

}  // namespace
}  // namespace vt::test
