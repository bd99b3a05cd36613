// Route matching, the online gate and the per-path headers, through the same pipeline the
// server runs, on a route table shaped like the real one.
#include "http/api_error.hpp"
#include "http/http_server.hpp"
#include "http/layers.hpp"
#include "start/routes.hpp"
#include "support/raw_http.hpp"
#include "support/running_host.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

namespace vt::test {
namespace {

namespace net = boost::asio;

Handler echo_route(std::string name) {
  return [name](Request& request) -> net::awaitable<Response> {
    json params = json::object();
    for (const auto& [key, value] : request.params) params[key] = value;
    co_return json_response(json{{"route", name}, {"params", params}});
  };
}

Handler failing_route() {
  return [](Request&) -> net::awaitable<Response> {
    throw api_not_found("No such game.");
    co_return Response{};
  };
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : site_{site_without_routes(host_.state())} {
    const Gates cookie{}, online{.cookie = true, .online = true};
    auto& r = site_.router;
    r.add("GET", "/api/account", cookie, echo_route("account"));
    r.add("POST", "/api/games/stop", cookie, echo_route("stop"));
    r.add("GET", "/api/catalog", online, echo_route("catalog"));
    r.add("GET", "/api/games/{id}/cover", online, echo_route("cover"));
    r.add("GET", "/api/games/{id}/art/{*path}", online, echo_route("art"));
    r.add("POST", "/api/games/{id}/launch", online, echo_route("launch"));
    r.add("GET", "/api/games/qorva-stars/status", online, echo_route("arena-status"));
    r.add("GET", "/api/games/{id}/bindings", online, echo_route("bindings-read"));
    r.add("PUT", "/api/games/{id}/bindings", online, echo_route("bindings-save"));
    r.add("POST", "/api/games/tumblo/reset", online, echo_route("tumblo-reset"));
    r.add("GET", "/api/gifts/{id}/image", online, failing_route());
    r.add("GET", "/api/gifts/image", online, echo_route("cdn-image"));
    r.add("GET", "/api/play/{game}", online, echo_route("play-index"));
    r.add("GET", "/api/play/{game}/", online, echo_route("play-index"));
    r.add("GET", "/api/play/{game}/{*path}", online, echo_route("play-file"));
  }

  Response serve(const std::string& method, const std::string& target) {
    Request request;
    request.method = method;
    request.path = target.substr(0, target.find('?'));
    request.peer = net::ip::address_v4::loopback();
    request.headers = {{"host", "127.0.0.1:" + std::to_string(host_.port())},
                       {"cookie", "vt_local=" + host_.state().local->session_token}};
    net::io_context io;
    auto future = net::co_spawn(io, serve_request(site_, request), net::use_future);
    io.run();
    return future.get();
  }

  void go_online() { host_.state().relay->set_link_state(LinkState::online()); }

  RunningHost host_;
  Site site_;
};

TEST_F(RouterTest, MatchingTable) {
  go_online();
  struct Case {
    std::string method, target;
    unsigned status;
    std::string route;
    json params;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/games/qorva-stars/status", 200, "arena-status", json::object()},
      {"GET", "/api/games/qorva-stars/cover", 200, "cover", {{"id", "qorva-stars"}}},
      {"GET", "/api/games/qorva-stars/art/a/b.png", 200, "art", {{"id", "qorva-stars"}, {"path", "a/b.png"}}},
      {"POST", "/api/games/tumblo/reset", 200, "tumblo-reset", json::object()},
      {"GET", "/api/games/tumblo/bindings", 200, "bindings-read", {{"id", "tumblo"}}},
      {"PUT", "/api/games/tumblo/bindings", 200, "bindings-save", {{"id", "tumblo"}}},
      {"GET", "/api/games/tumblo%2Dx/cover", 200, "cover", {{"id", "tumblo-x"}}},
      {"GET", "/api/play/tumblo", 200, "play-index", {{"game", "tumblo"}}},
      {"GET", "/api/play/tumblo/", 200, "play-index", {{"game", "tumblo"}}},
      {"GET",
       "/api/play/tumblo/js/main.js?v=1",
       200,
       "play-file",
       {{"game", "tumblo"}, {"path", "js/main.js"}}},
      {"GET", "/api/gifts/image?url=x", 200, "cdn-image", json::object()},
      {"GET", "/api/catalog/", 404, "", nullptr},
      {"GET", "/API/catalog", 404, "", nullptr},
      {"GET", "/api", 404, "", nullptr},
      {"GET", "/api/games//cover", 404, "", nullptr},
      {"GET", "/api/games/tumblo/art", 404, "", nullptr},
      {"DELETE", "/api/catalog", 405, "", nullptr},
      {"GET", "/api/games/tumblo/launch", 405, "", nullptr},
      {"GET", "/api/games/%FF/cover", 400, "", nullptr},
      {"GET", "/api/games/%zz/cover", 400, "", nullptr},
  };
  for (const auto& c : cases) {
    const auto response = serve(c.method, c.target);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    if (c.status == 200) {
      const auto body = json::parse(response.body);
      EXPECT_EQ(body["route"], c.route) << c.target;
      EXPECT_EQ(body["params"], c.params) << c.target;
    }
    if (c.status == 404 || c.status == 405) {
      EXPECT_EQ(response.body, "") << c.target;
    }
  }
}

TEST_F(RouterTest, OnlineGateStandsBeforeMethodsAndHandlers) {
  const std::string offline =
      R"({"error":"Vantorelle is unavailable. Check your internet connection and try again.","offline":true})";
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/catalog"}, {"DELETE", "/api/catalog"}, {"GET", "/api/play/tumblo/x.js"}}) {
    const auto response = serve(method, target);
    EXPECT_EQ(response.status, 503) << target;
    EXPECT_EQ(response.body, offline) << target;
    EXPECT_EQ(response.header("content-type"), "application/json");
  }
  EXPECT_EQ(serve("GET", "/api/account").status, 200);
  EXPECT_EQ(serve("POST", "/api/games/stop").status, 200);
  go_online();
  EXPECT_EQ(serve("DELETE", "/api/catalog").status, 405);
  host_.state().relay->set_link_state(LinkState::offline("Vantorelle is unreachable. Retrying…"));
  EXPECT_EQ(serve("GET", "/api/catalog").status, 503);
}

TEST_F(RouterTest, ApiErrorsAreRenderedAsJson) {
  go_online();
  const auto response = serve("GET", "/api/gifts/rose/image");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, R"({"error":"No such game."})");
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.header("cache-control"), "private, no-store");
}

TEST_F(RouterTest, CachingAndFramingFollowThePath) {
  go_online();
  struct Case {
    std::string target;
    std::string cache, frame;
    bool player;
  };
  const std::vector<Case> cases = {
      {"/api/games/tumblo/cover", "private, max-age=86400", "DENY", false},
      {"/api/gifts/image?url=x", "private, max-age=86400", "DENY", false},
      {"/api/gifts/rose/image", "private, no-store", "DENY", false},  // 404: not cacheable
      {"/api/catalog", "private, no-store", "DENY", false},
      {"/api/play/tumblo/index.html", "private, no-store", "SAMEORIGIN", true},
      {"/api/play/tumblo", "private, no-store", "SAMEORIGIN", true},
  };
  for (const auto& c : cases) {
    const auto response = serve("GET", c.target);
    EXPECT_EQ(response.header("cache-control"), c.cache) << c.target;
    EXPECT_EQ(response.header("x-frame-options"), c.frame) << c.target;
    if (c.player) {
      EXPECT_EQ(response.header("content-security-policy"),
                "frame-ancestors 'self'; object-src 'none'; base-uri 'self'");
    }
  }
}

// Streams and upgrades get the same headers as every other answer.
TEST(StreamAnswers, EventStreamAndUpgradeCarryTheHeaders) {
  RunningHost host;
  auto site = std::make_shared<Site>(site_without_routes(host.state()));
  site->router.add("GET", "/player/events", Gates{}, [](Request&) -> net::awaitable<Response> {
    Response response;
    response.headers.push_back({"content-type", "text/event-stream"});
    response.headers.push_back({"cache-control", "no-cache"});
    response.stream = [](Handoff handoff) -> net::awaitable<void> {
      co_await net::async_write(handoff.socket, net::buffer(std::string_view(": hello\n\n")),
                                net::use_awaitable);
    };
    co_return response;
  });
  site->router.add("GET", "/api/session", Gates{}, [](Request&) -> net::awaitable<Response> {
    Response response;
    response.upgrade = [](Handoff handoff) -> net::awaitable<void> {
      boost::beast::websocket::stream<net::ip::tcp::socket> ws(std::move(handoff.socket));
      ws.set_option(
          boost::beast::websocket::stream_base::decorator([headers = handoff.headers](auto& answer) {
            for (const auto& h : headers) answer.set(h.name, h.value);
          }));
      co_await ws.async_accept(handoff.raw->message, net::use_awaitable);
    };
    co_return response;
  });

  Runtime runtime(1);
  net::ip::tcp::acceptor listener(runtime.io(), {net::ip::address_v4::loopback(), 0});
  const auto port = listener.local_endpoint().port();
  // The guard compares Host with the state's port, so the test serves on that number's twin.
  site->local = std::make_shared<LocalAccess>();
  site->local->port = port;
  site->local->session_token = host.state().local->session_token;
  net::co_spawn(runtime.executor(), run_server(std::move(listener), site), net::detached);

  const std::vector<std::string> lines{"Host: 127.0.0.1:" + std::to_string(port), host.cookie_line()};
  const auto events = http_exchange(port, request_text("GET", "/player/events", lines));
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 200);
  EXPECT_EQ(events->body, ": hello\n\n");
  EXPECT_EQ(events->header("cache-control"), "private, no-store");
  EXPECT_EQ(events->header("x-frame-options"), "DENY");

  auto upgrade_lines = lines;
  upgrade_lines.insert(upgrade_lines.end(), {"Upgrade: websocket", "Sec-WebSocket-Version: 13",
                                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="});
  std::string upgrade = request_text("GET", "/api/session", upgrade_lines);
  upgrade.replace(upgrade.find("Connection: close"), 17, "Connection: Upgrade");
  const auto switched = http_exchange(port, upgrade);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->status, 101);
  EXPECT_EQ(switched->header("x-content-type-options"), "nosniff");
  EXPECT_EQ(switched->header("cache-control"), "private, no-store");

  // Without the cookie the upgrade never happens.
  upgrade_lines.erase(upgrade_lines.begin() + 1);
  std::string refused = request_text("GET", "/api/session", upgrade_lines);
  const auto no_cookie = http_exchange(port, refused);
  ASSERT_TRUE(no_cookie);
  EXPECT_EQ(no_cookie->status, 403);
}

}  // namespace
}  // namespace vt::test
