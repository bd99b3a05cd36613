// The outgoing HTTP client against small scripted loopback servers, plain and over TLS with a
// certificate authority made in the test.
#include "lib/http/http_client.hpp"
#include "lib/http/tls_context.hpp"
#include "support/io_threads.hpp"
#include "support/scripted_http_server.hpp"
#include "support/taken_clock.hpp"
#include "support/test_certificates.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/ssl/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <future>

namespace vt {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using test::ScriptedAnswer;
using test::ScriptedHttpServer;
using test::ScriptedRequest;
using Reply = boost::system::result<HttpClientReply>;

// Leaves the other options at their defaults; callers change the returned copy when they also need
// redirects or a body ceiling.
HttpClientOptions total_limit(std::chrono::milliseconds limit) {
  HttpClientOptions options;
  options.total_timeout = limit;
  return options;
}

ScriptedAnswer ok_text(std::string body = "ok") {
  return ScriptedAnswer::reply(200, {{"content-type", "text/plain"}}, body);
}

// Makes a client from the given options for each request and runs its coroutine on io_, so that a
// test can call it like a blocking function. Tests that read a body piece by piece, or that must
// act while a request is under way, go round or wrap these helpers.
class HttpClientTest : public ::testing::Test {
 protected:
  Reply send(const HttpClientOptions& options, const HttpClientRequest& request) {
    auto client = HttpClient::create(options);
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    // The error is then returned by hand.
    EXPECT_TRUE(client) << client.error().message();
    if (!client) return client.error();
    // There are two layers: the outer one is empty if the run gave no result, the inner one holds
    // the client's reply or error. The generic timed_out used for the outer one is a different
    // code from HttpClientError::timed_out, so a hang cannot pass for the client's own limit.
    auto reply = io_.run(client->send(request));
    if (!reply) return make_error_code(boost::system::errc::timed_out);  // the test failed already
    return std::move(*reply);
  }

  Reply get(const HttpClientOptions& options, const std::string& address, Headers headers = {}) {
    // The parsed result is a view into address, which stays alive because the send is waited for
    // before this returns.
    const auto url = boost::urls::parse_uri(address);
    EXPECT_TRUE(url) << address;
    return send(options, HttpClientRequest{"GET", *url, std::move(headers)});
  }

  test::IoThreads io_;
};

TEST_F(HttpClientTest, SendsTheRequestAsGivenAndReadsTheReply) {
  ScriptedHttpServer server([](const ScriptedRequest&) {
    return ScriptedAnswer::reply(201, {{"X-Reply", "yes"}}, R"({"done":true})");
  });
  // The url object owns its characters. A view would dangle here, since the joined string is a
  // temporary that dies with this statement.
  const boost::urls::url url(boost::urls::parse_uri(server.base_url() + "/api/thing?a=1&b=two").value());
  const std::string body = R"({"name":"value"})";
  const auto reply =
      send(total_limit(5s),
           HttpClientRequest{"POST", url, {{"content-type", "application/json"}, {"x-extra", "a b"}}, body});

  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 201u);
  // The server wrote "X-Reply", so the lookup must ignore case.
  EXPECT_EQ(reply->header("x-reply"), "yes");
  EXPECT_EQ(reply->body, R"({"done":true})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/thing?a=1&b=two");
  // The port belongs in the host header because it is not the default one.
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The client adds this itself from the 16 characters of the body; a caller who passes the header
  // is refused, as a later test shows.
  EXPECT_EQ(requests[0].header("content-length"), "16");
  EXPECT_EQ(requests[0].header("x-extra"), "a b");
  EXPECT_EQ(requests[0].body, body);
}

TEST_F(HttpClientTest, RangeRequestAndBodylessGet) {
  ScriptedHttpServer server([](const ScriptedRequest&) { return ScriptedAnswer::reply(206, {}, "rest"); });
  const boost::urls::url url(boost::urls::parse_uri(server.base_url()).value());
  HttpClientRequest request{"GET", url};
  request.range_start = 41'943'040;
  const auto reply = send(total_limit(5s), request);

  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 206u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The address has no path at all, yet the request line needs one.
  EXPECT_EQ(requests[0].target, "/");
  // Only a start is given, so the range is open-ended: from that byte to the end.
  EXPECT_EQ(requests[0].header("range"), "bytes=41943040-");
  // A GET without a body must not announce a length.
  EXPECT_FALSE(requests[0].header("content-length"));
}

TEST_F(HttpClientTest, RedirectIsAReplyUnlessTheClientFollowsThem) {
  ScriptedHttpServer server([](const ScriptedRequest& request) {
    if (request.path() == "/elsewhere") return ok_text("followed");
    return ScriptedAnswer::reply(302, {{"location", "/elsewhere"}}, "");
  });
  const auto reply = get(total_limit(5s), server.base_url() + "/picture");

  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 302u);
  EXPECT_EQ(reply->header("location"), "/elsewhere");
  // A single request shows that /elsewhere was not fetched behind the caller's back.
  EXPECT_EQ(server.requests().size(), 1u);
}

HttpClientOptions following(std::chrono::milliseconds limit) {
  HttpClientOptions options = total_limit(limit);
  options.follow_redirects = true;
  return options;
}

// /hop/<n> redirects n times before it arrives; the other paths redirect as their names say.
ScriptedAnswer redirecting(const ScriptedRequest& request) {
  const std::string path = request.path();
  const auto redirect = [](unsigned status, std::string location) {
    return ScriptedAnswer::reply(status, {{"location", std::move(location)}}, "moved");
  };
  if (path.starts_with("/hop/")) {
    // Skips the five characters of "/hop/"; the number left is how many redirects are still to
    // come.
    const int left = std::stoi(path.substr(5));
    // Echoes the method and body, so a test can see whether a POST arrived as a POST with its data
    // or had become a bare GET.
    if (left == 0) return ok_text(request.method + " " + request.body);
    // Odd counts answer 302 and even ones 301, so a chain mixes both. /hop/10 answers 301 to
    // /hop/9?from=10, and the query lets a test check that it is carried along.
    return redirect(left % 2 ? 302 : 301,
                    "/hop/" + std::to_string(left - 1) + "?from=" + std::to_string(left));
  }
  if (path == "/loop") return redirect(301, "/loop");
  if (path == "/see-other") return redirect(303, "/hop/0");
  if (path == "/temporary") return redirect(307, "hop/0");  // relative to the directory
  // The bracket is never closed, so this cannot be parsed as an address.
  if (path == "/not-an-address") return redirect(302, "http://[::1");
  if (path == "/ftp") return redirect(302, "ftp://127.0.0.1/file");
  if (path == "/no-location") return ScriptedAnswer::reply(302, {}, "stay");
  return ScriptedAnswer::reply(404, {}, "");
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTenTimes) {
  ScriptedHttpServer server(redirecting);
  struct Case {
    std::string method, path, body;
    boost::system::error_code error;  // none: a reply with this status and body
    unsigned status;
    std::string reply;
    std::size_t requests;
  };
  // Ten redirects make eleven requests. /hop/10 arrives on the eleventh, while /hop/11 gets its
  // eleventh redirect there and fails without a twelfth request. A POST becomes a GET without a
  // body after 302 or 303, but 307 keeps the method and data. A bad or non-HTTP target fails after
  // one request, and a 302 without a location is handed over as an ordinary reply.
  const std::vector<Case> cases = {
      {"GET", "/hop/10", "", {}, 200, "GET ", 11},
      {"GET", "/hop/11", "", HttpClientError::too_many_redirects, 0, "", 11},
      {"GET", "/loop", "", HttpClientError::too_many_redirects, 0, "", 11},
      {"POST", "/see-other", "data", {}, 200, "GET ", 2},
      {"POST", "/hop/1", "data", {}, 200, "GET ", 2},
      {"POST", "/temporary", "data", {}, 200, "POST data", 2},
      {"GET", "/not-an-address", "", HttpClientError::invalid_redirect, 0, "", 1},
      {"GET", "/ftp", "", HttpClientError::invalid_redirect, 0, "", 1},
      {"GET", "/no-location", "", {}, 302, "stay", 1},
  };
  std::size_t before = 0;
  for (const auto& c : cases) {
    const boost::urls::url url(boost::urls::parse_uri(server.base_url() + c.path).value());
    const auto reply = send(following(5s), HttpClientRequest{c.method, url, {}, c.body});
    const auto requests = server.requests();
    // One server takes all the cases and its list keeps growing, so each case counts only what was
    // added since the one before.
    EXPECT_EQ(requests.size() - before, c.requests) << c.path;
    before = requests.size();
    if (c.error) {
      ASSERT_FALSE(reply) << c.path;
      EXPECT_EQ(reply.error(), c.error) << c.path << ": " << reply.error().message();
      continue;
    }
    ASSERT_TRUE(reply) << c.path << ": " << reply.error().message();
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body, c.reply) << c.path;
  }
  const auto requests = server.requests();
  // Index 1 and index 10 are still those of the first case, the second and last requests of its
  // chain.
  EXPECT_EQ(requests[1].target, "/hop/9?from=10");
  EXPECT_EQ(requests[10].target, "/hop/0?from=1");
}

TEST_F(HttpClientTest, FollowedRedirectsShareOneTimeLimit) {
  // Each hop alone is well within the limit; five of them are not.
  ScriptedHttpServer server([](const ScriptedRequest& request) {
    auto answer = redirecting(request);
    // Holds back the start of each answer by real time. The third answer would be complete at
    // about 1200 ms, past the 1000 ms limit, although no single hop takes half of it.
    answer.steps.front().delay = 400ms;
    return answer;
  });
  const auto reply = get(following(1000ms), server.base_url() + "/hop/5");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), HttpClientError::timed_out) << reply.error().message();
  // The full chain is six requests, so fewer show that the limit cut it short.
  EXPECT_LT(server.requests().size(), 6u);
}

TEST_F(HttpClientTest, TheCallersHeadersStayWithTheirOrigin) {
  // Made first because the other server's handler asks for its address, and so also destroyed
  // last.
  ScriptedHttpServer other([](const ScriptedRequest&) { return ok_text("other"); });
  ScriptedHttpServer server([&](const ScriptedRequest& request) {
    if (request.path() == "/first") return ScriptedAnswer::reply(302, {{"location", "/second"}}, "");
    return ScriptedAnswer::reply(302, {{"location", other.base_url() + "/third"}}, "");
  });
  const auto reply = get(following(5s), server.base_url() + "/first", {{"x-token", "t"}});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, "other");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // /second is on the same host and port, so the header goes along.
  EXPECT_EQ(requests[1].header("x-token"), "t");
  ASSERT_EQ(other.requests().size(), 1u);
  // The two servers differ only in their port, which is enough to make another origin: the token
  // must not reach it.
  EXPECT_FALSE(other.requests()[0].header("x-token"));
}

TEST_F(HttpClientTest, TotalLimitCoversTheWaitAndTheBody) {
  // A 30 s limit: the head comes after 20 s of it, then the body stalls; or the head never comes.
  test::TakenClock clock;
  ScriptedAnswer late_head_then_stall;
  // Six bytes are declared and two are sent, so the client goes on waiting for the body. The hook
  // holds the head back until the client waits for it, then moves the clock by 20 s.
  late_head_then_stall.steps = {{0ms, "HTTP/1.1 200 OK\r\ncontent-length: 6\r\n\r\nab", [&] {
                                   ASSERT_TRUE(clock.armed(30s, 2));  // connecting, then the head
                                   clock.advance(20s);
                                 }}};
  // Without this the connection would end and the client would see a broken reply instead of a
  // stall.
  late_head_then_stall.hold_open = true;
  ScriptedAnswer no_head;
  no_head.hold_open = true;
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    // After 20 of the 30 s are used, the wait for the body must be armed with the remaining 10 s.
    // A fresh 30 s there would mean that the limit starts again for the body.
    ProgramClock::duration last_wait;  // the wait the limit ends
    std::size_t nth;
  };
  const std::vector<Case> cases = {{"late head, stalled body", late_head_then_stall, 10s, 1},
                                   {"no head", no_head, 30s, 2}};
  for (const auto& c : cases) {
    take_program_clock_for_tests();  // counts the waits afresh
    ScriptedHttpServer server([&](const ScriptedRequest&) { return c.answer; });
    // The request blocks its thread until the clock moves, so it runs on another one while this
    // thread moves the clock.
    auto reply = std::async(std::launch::async, [&] { return get(total_limit(30s), server.base_url()); });
    ASSERT_TRUE(clock.run_out(c.last_wait, c.nth)) << c.name;
    // Checked before get(), which would otherwise wait without an end if the limit did not fire.
    ASSERT_EQ(reply.wait_for(test::hang_limit), std::future_status::ready) << c.name;
    const auto outcome = reply.get();

    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), HttpClientError::timed_out) << c.name << ": " << outcome.error().message();
    EXPECT_EQ(outcome.error().message(), "the request timed out");
  }
}

TEST_F(HttpClientTest, ConnectLimitDoesNotBoundTheReply) {
  test::TakenClock clock;
  ScriptedHttpServer server([&](const ScriptedRequest&) {
    // Moves the clock 55 s past the connect limit while the client waits for its reply. A connect
    // timer left running would end the request here.
    clock.advance(60s);  // the request is here: the connection was made long ago
    return ScriptedAnswer::reply(200, {}, "late");
  });
  HttpClientOptions options;
  options.connect_timeout = 5s;
  const auto reply = get(options, server.base_url());

  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, "late");
  // Shows that the connect limit was really in use, so the reply did not pass merely because no
  // timer existed.
  EXPECT_TRUE(clock.armed(5s));
}

TEST_F(HttpClientTest, BodyCeilingIsAnErrorNeverACut) {
  const std::string full(1000, 'x');
  const std::string over(1001, 'x');
  auto chunked = [](const std::string& body) {
    // Cut at 600 so that neither chunk exceeds the limit by itself. The 1001-byte body goes out as
    // chunks of 600 and 401 bytes, written as 258 and 191 in hex, so the ceiling must be counted
    // over their sum.
    const std::string half = body.substr(0, 600), rest = body.substr(600);
    auto hex = [](std::size_t n) {
      char text[16];
      std::snprintf(text, sizeof text, "%zx", n);
      return std::string(text);
    };
    return ScriptedAnswer::raw("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n" + hex(half.size()) +
                               "\r\n" + half + "\r\n" + hex(rest.size()) + "\r\n" + rest + "\r\n0\r\n\r\n");
  };
  // Two bytes arrive and then nothing more. The refusal must come from the declared length, since
  // waiting for the body would end in timed_out instead.
  ScriptedAnswer declared_only = ScriptedAnswer::raw("HTTP/1.1 200 OK\r\ncontent-length: 1048577\r\n\r\nxx");
  declared_only.hold_open = true;
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::optional<std::size_t> body_size;  // nothing: body_too_large
  };
  const std::vector<Case> cases = {
      {"exactly the limit", ok_text(full), 1000},
      {"one byte over", ok_text(over), std::nullopt},
      {"chunked at the limit", chunked(full), 1000},
      {"chunked over", chunked(over), std::nullopt},
      {"declared over, nothing read", declared_only, std::nullopt},
  };
  HttpClientOptions options = total_limit(5s);
  // Set to the size of the smaller body, so the cases lie on the limit and one byte above it.
  options.body_limit = 1000;
  for (const auto& c : cases) {
    ScriptedHttpServer server([&](const ScriptedRequest&) { return c.answer; });
    const auto reply = get(options, server.base_url());
    if (c.body_size) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().message();
      EXPECT_EQ(reply->body.size(), *c.body_size) << c.name;
    } else {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), HttpClientError::body_too_large) << c.name << ": " << reply.error().message();
    }
  }
}

TEST_F(HttpClientTest, StreamedReadsHaveALimitPerPiece) {
  // Five pieces, each 10 s after the client began to wait for it: 50 s in all against a 15 s
  // limit per piece, never a piece too late.
  test::TakenClock clock;
  ScriptedAnswer steady;
  steady.steps.push_back({0ms, "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n"});
  // Each hook waits for the read with its own number before moving the clock, so the pieces cannot
  // run ahead of the client.
  std::size_t piece_number = 0;
  for (const char* piece : {"01", "23", "45", "67", "89"})
    steady.steps.push_back({0ms, piece, [&clock, nth = ++piece_number] {
                              ASSERT_TRUE(clock.armed(15s, nth));
                              clock.advance(10s);
                            }});
  // Four bytes while the client waits for its first piece, then nothing.
  ScriptedAnswer stalls;
  // The hook makes sure that the first read is already waiting when the four bytes come, so the
  // stall falls in the second read.
  stalls.steps = {{0ms, "HTTP/1.1 206 Partial Content\r\ncontent-length: 10\r\n\r\n"},
                  {0ms, "0123", [&clock] { ASSERT_TRUE(clock.armed(15s, 1)); }}};
  stalls.hold_open = true;

  HttpClientOptions options;
  // Differs from the 15 s of the reads, so the counted 15 s waits belong to the pieces alone. No
  // total limit is set.
  options.connect_timeout = 5s;
  auto client = HttpClient::create(options).value();
  // The address is taken by value so that it lives in the coroutine's frame, where the parsed view
  // keeps pointing into it. The lambda and the client are only referred to, and both must outlive
  // the run.
  auto download = [&client](std::string address,
                            std::string& received) -> net::awaitable<boost::system::error_code> {
    const auto url = boost::urls::parse_uri(address).value();
    const HttpClientRequest request{"GET", url};
    auto reply = co_await client.open(request);
    if (!reply) co_return reply.error();
    std::array<char, 4> piece;
    for (;;) {
      // Passes the whole 15 s again for every piece instead of what the last one left over.
      auto got = co_await reply->read_piece(piece, 15s);
      if (!got) co_return got.error();
      // Zero bytes mean the end of the body, not an empty piece.
      if (*got == 0) co_return boost::system::error_code();
      received.append(piece.data(), *got);
    }
  };

  ScriptedHttpServer steady_server([&](const ScriptedRequest&) { return steady; });
  std::string received;
  const auto started = ProgramClock::now();
  auto outcome = io_.run(download(steady_server.base_url(), received));
  // The outer value tells whether the run finished; the inner error code is false on success.
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome) << outcome->message();
  EXPECT_EQ(received, "0123456789");
  // The program clock is the taken one, so the 50 s are the five steps of 10 s and not real
  // waiting.
  EXPECT_GE(ProgramClock::now() - started, 50s);

  take_program_clock_for_tests();  // counts the waits afresh
  ScriptedHttpServer stalling_server([&](const ScriptedRequest&) { return stalls; });
  received.clear();
  auto stalled =
      std::async(std::launch::async, [&] { return io_.run(download(stalling_server.base_url(), received)); });
  // The first 15 s wait ended with "0123"; the second is the one left to run out.
  ASSERT_TRUE(clock.run_out(15s, 2));
  outcome = stalled.get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, HttpClientError::timed_out) << outcome->message();
  // What came before the stall stays with the caller, even though the download ends in an error.
  EXPECT_EQ(received, "0123");
}

TEST_F(HttpClientTest, StreamedReadsFillLargePieces) {
  // A download writes each piece to disk on the blocking pool: a large body must come in large
  // pieces, not in the few hundred bytes the head's buffer leaves room for.
  constexpr std::size_t body_size = 1'048'576;
  std::string body(body_size, '\0');
  // The multiplier is odd, so the pattern runs through all 256 byte values before it repeats. A
  // lost, doubled or shifted stretch then shows in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 & 0xFF);
  ScriptedHttpServer server([&](const ScriptedRequest&) {
    return ScriptedAnswer::reply(200, {{"content-type", "application/octet-stream"}}, body);
  });
  auto client = HttpClient::create(HttpClientOptions{}).value();
  auto download = [&client](std::string address, std::string& received) -> net::awaitable<std::size_t> {
    const auto url = boost::urls::parse_uri(address).value();
    const HttpClientRequest request{"GET", url};
    auto reply = co_await client.open(request);
    if (!reply) co_return 0;
    std::vector<char> piece(65'536);
    std::size_t pieces = 0;
    for (;;) {
      auto got = co_await reply->read_piece(piece, 5s);
      // An error ends the count just as the end of the body does; the comparison below then finds
      // the missing bytes.
      if (!got || *got == 0) co_return pieces;
      ++pieces;
      received.append(piece.data(), *got);
    }
  };

  std::string received;
  const auto pieces = io_.run(download(server.base_url(), received));
  ASSERT_TRUE(pieces);
  // Compared inside EXPECT_TRUE so that a failure does not print two bodies of a megabyte each.
  EXPECT_TRUE(received == body) << "received " << received.size() << " bytes";
  // 2,048 pieces of 512 bytes before; loopback hands over tens of KiB a read.
  EXPECT_LT(*pieces, body_size / 4096) << *pieces << " pieces";
}

TEST_F(HttpClientTest, HeadersThatCouldSmuggleAnotherAreRefusedBeforeConnecting) {
  ScriptedHttpServer server([](const ScriptedRequest&) { return ok_text(); });
  // Three kinds of header: values with control characters, names that are empty or hold a space or
  // colon, and headers that the client writes itself. A line break in a value would start a new
  // header line, and a second length or encoding could make the server read the body's end
  // elsewhere. The string with a zero byte needs its explicit length, or it would stop after the
  // "a".
  const std::vector<Header> refused = {
      {"x-note", "a\r\nx-injected: 1"},
      {"x-note", "a\nb"},
      {"x-note", std::string("a\0b", 3)},
      {"x-note", "bell\x07"},
      {"x-note", "del\x7f"},
      {"x note", "v"},
      {"x-note:", "v"},
      {"", "v"},
      {"content-length", "0"},
      {"Transfer-Encoding", "chunked"},
      {"host", "elsewhere"},
  };
  for (const auto& header : refused) {
    const auto reply = get(total_limit(5s), server.base_url(), {header});
    ASSERT_FALSE(reply) << header.name;
    EXPECT_EQ(reply.error(), HttpClientError::invalid_header) << header.name;
  }
  // Not even a connection was opened, so the headers are checked before any network work.
  EXPECT_EQ(server.connections(), 0u);

  // A tab is the one control character allowed in a value.
  const auto tab = get(total_limit(5s), server.base_url(), {{"x-note", "tab\there"}});
  EXPECT_TRUE(tab) << tab.error().message();
}

TEST_F(HttpClientTest, AddressesOtherThanHttpAreRefused) {
  // All of these parse as addresses, which get() checks, so the refusal is the client's own. They
  // have a scheme other than HTTP, no host, or a port above 65535.
  for (const char* address : {"ftp://127.0.0.1/file", "ws://127.0.0.1/relay", "file:///etc/passwd",
                              "http:///nohost", "http://127.0.0.1:99999/"}) {
    const auto reply = get(total_limit(5s), address);
    ASSERT_FALSE(reply) << address;
    EXPECT_EQ(reply.error(), HttpClientError::invalid_url) << address;
  }
}

TEST_F(HttpClientTest, NoServerIsATransportError) {
  const auto reply = get(total_limit(5s), "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/");
  ASSERT_FALSE(reply);
  // The system's own error comes through unchanged instead of a general HttpClientError.
  EXPECT_EQ(reply.error(), net::error::connection_refused) << reply.error().message();
}

// Adds a certificate authority made for the test to the trusted roots, so servers can present
// certificates that the client accepts or must refuse.
class HttpsClientTest : public HttpClientTest {
 protected:
  HttpsClientTest() {
    // trusted_ already exists here although it is declared further down, since members are built
    // before the constructor's body runs. The roots are set outside the fixture and must be in
    // place before a test makes its client.
    const auto trusted = set_extra_root_certificates(trusted_.certificate_pem());
    EXPECT_TRUE(trusted) << trusted.error().message();
  }

  static bool is_verify_failure(const boost::system::error_code& error) {
    // OpenSSL packs the library and the reason into one number, so the reason has to be taken out
    // before comparing. The category is checked first because the same number means something else
    // in another one.
    return error.category() == net::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
  }

  test::TestCertificateAuthority trusted_{"Vantorelle Test Root"};
};

TEST_F(HttpsClientTest, TrustedRootAndMatchingNameOrAddress) {
  // The certificate names both a host and an IP address, and each turn of the loop relies on a
  // different one of them.
  ScriptedHttpServer server([](const ScriptedRequest&) { return ok_text("secret"); },
                            trusted_.issue({"localhost", "127.0.0.1"}));
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const auto reply = get(total_limit(5s), "https://" + host + ":" + std::to_string(server.port()) + "/x");
    ASSERT_TRUE(reply) << host << ": " << reply.error().message();
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->body, "secret");
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpsClientTest, CertificateOfAnUnknownAuthorityIsRefused) {
  test::TestCertificateAuthority stranger("Somebody Else's Root");
  ScriptedHttpServer server([](const ScriptedRequest&) { return ok_text(); }, stranger.issue({"127.0.0.1"}));
  const auto reply = get(total_limit(5s), server.base_url() + "/");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(is_verify_failure(reply.error())) << reply.error().message();
  // The handshake failed, so no request, with whatever headers it carried, was sent to the
  // stranger.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClientTest, CertificateForAnotherHostIsRefused) {
  ScriptedHttpServer server([](const ScriptedRequest&) { return ok_text(); },
                            trusted_.issue({"relay.example", "127.0.0.2"}));
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const auto reply = get(total_limit(5s), "https://" + host + ":" + std::to_string(server.port()) + "/");
    ASSERT_FALSE(reply) << host;
    EXPECT_TRUE(is_verify_failure(reply.error())) << host << ": " << reply.error().message();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClientTest, RedirectsFromHttpsToHttpAreNotFollowed) {
  ScriptedHttpServer plain([](const ScriptedRequest&) { return ok_text("plain"); });
  ScriptedHttpServer secure(
      [&](const ScriptedRequest& request) {
        // /stay is sent on to /secure on the same server and /up to the plain server, so the two
        // requests differ only in whether the redirect keeps TLS.
        if (request.path() == "/secure") return ok_text("secure");
        const std::string to =
            request.path() == "/up" ? "http://127.0.0.1:" + std::to_string(plain.port()) : "";
        return ScriptedAnswer::reply(302, {{"location", request.path() == "/up" ? to + "/x" : "/secure"}},
                                     "");
      },
      trusted_.issue({"127.0.0.1"}));
  const auto kept = get(following(5s), secure.base_url() + "/stay");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->body, "secure");
  const auto downgraded = get(following(5s), secure.base_url() + "/up");
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.error(), HttpClientError::insecure_redirect) << downgraded.error().message();
  // The refusal comes before the plain server is asked, not after its reply.
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpsClientTest, PlainHttpServerIsNotTakenForTls) {
  ScriptedHttpServer server([](const ScriptedRequest&) { return ok_text(); });
  const auto reply = get(total_limit(5s), "https://127.0.0.1:" + std::to_string(server.port()) + "/");
  // Only the failure is checked, because the handshake's exact error depends on how the server
  // answers bytes that are not HTTP.
  EXPECT_FALSE(reply);
  EXPECT_TRUE(server.requests().empty());
}

TEST(TlsTrust, ExtraRootsMustBeCertificatesAndABadTextKeepsTheOldSet) {
  test::TestCertificateAuthority authority("Kept Root");
  ASSERT_TRUE(set_extra_root_certificates(authority.certificate_pem()));
  // Kept so that the comparison at the end can tell the same context object from a rebuilt one.
  const auto before = client_tls_context().value();

  EXPECT_EQ(set_extra_root_certificates("").error(), TlsTrustError::no_certificate);
  EXPECT_EQ(set_extra_root_certificates("just some text\n").error(), TlsTrustError::no_certificate);
  // The PEM frame is complete but its content is no certificate, which is told apart from text
  // that has no frame at all.
  EXPECT_EQ(set_extra_root_certificates(
                "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n")
                .error(),
            TlsTrustError::unreadable_certificate);
  EXPECT_EQ(client_tls_context().value(), before);  // the context in use is untouched
}

TEST(TlsTrust, BuiltInRootSetIsEmbeddedAndTheSystemStoreIsNotUsed) {
  const auto context = client_tls_context();
  ASSERT_TRUE(context) << context.error().message();
  SSL_CTX* native = (*context)->native_handle();
  // The ca-certificates bundle holds well over a hundred roots.
  EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(native))), 100);
  // The lowest version the client agrees to, whatever the library's own default may be.
  EXPECT_EQ(SSL_CTX_get_min_proto_version(native), TLS1_2_VERSION);
  // On the client side this mode ends the handshake when the server's certificate does not verify.
  EXPECT_EQ(SSL_CTX_get_verify_mode(native), SSL_VERIFY_PEER);
}

}  // namespace
}  // namespace vt
