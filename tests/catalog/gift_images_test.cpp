// Gift pictures: the sniffer and the CDN address rule as tables, then both picture routes from
// outside, the CDN played by a TLS server of a test CA under the name "localhost" (the host's
// CDN domain in these tests, since names under the build's domain do not resolve here).
#include "catalog/gift_images.hpp"
#include "lib/http/tls_context.hpp"
#include "relay/relay_state.hpp"
#include "support/running_host.hpp"
#include "support/scripted_http_server.hpp"
#include "support/taken_clock.hpp"
#include "support/test_certificates.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>

namespace vt::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF"s;
const std::string webp = "RIFF\x1a\0\0\0WEBPVP8L"s;
const std::string gif = "GIF89a\x01\0\x01\0"s;

TEST(GiftImageSniff, LeadingBytesNameTheType) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {png, "image/png"},
      {"\x89PNG\r\n\x1a\n"s, "image/png"},
      {"\x89PNG\r\n\x1a"s, std::nullopt},  // the signature cut short
      {"\x89png\r\n\x1a\n"s, std::nullopt},
      {jpeg, "image/jpeg"},
      {"\xFF\xD8\xFF"s, "image/jpeg"},
      {"\xFF\xD8"s, std::nullopt},
      {webp, "image/webp"},
      {"RIFF\0\0\0\0WEBP"s, "image/webp"},  // twelve bytes are enough
      {"RIFF\0\0\0\0WEB"s, std::nullopt},
      {"RIFF\0\0\0\0WAVEfmt "s, std::nullopt},
      {"GIF87a"s, "image/gif"},
      {gif, "image/gif"},
      {"GIF88a"s, std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(sniff_gift_image(bytes), type) << bytes;
}

TEST(GiftCdnAddress, OnlyHttpsOnTheDomainOrUnderIt) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://cdn.test/gift/rose.webp", true},
      {"https://p16-webcast.cdn.test/gift/rose.webp", true},
      {"https://a.b.cdn.test/x", true},
      {"HTTPS://P16.CDN.Test/x", true},
      {"https://user:secret@p16.cdn.test:8443/x.png?size=100#top", true},
      {"  https://p16.cdn.test/x\t", true},  // trimmed as a browser does
      {"https://evilcdn.test/x", false},     // the domain with a prefix but no dot
      {"https://cdn.test.evil.example/x", false},
      {"https://cdn.testx/x", false},
      {"http://p16.cdn.test/x", false},
      {"wss://p16.cdn.test/x", false},
      {"//p16.cdn.test/x", false},
      {"https://evil.example\\@p16.cdn.test/x", false},  // '\' ends the host
      {"https://evil.example%2F.cdn.test/x", false},     // a decoded '/' is no host
      {"https://127.0.0.1/x", false},
      {"https://[::1]/x", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& [address, ok] : cases) EXPECT_EQ(is_gift_cdn_url(address, "cdn.test"), ok) << address;

  const std::string head = "https://p16.cdn.test/";
  EXPECT_TRUE(is_gift_cdn_url(head + std::string(2048 - head.size(), 'a'), "cdn.test"));
  EXPECT_FALSE(is_gift_cdn_url(head + std::string(2049 - head.size(), 'a'), "cdn.test"));
  // The domain setting is taken in any case; an empty one lets nothing through.
  EXPECT_TRUE(is_gift_cdn_url("https://p16.cdn.test/x", "CDN.test"));
  EXPECT_FALSE(is_gift_cdn_url("https://p16.cdn.test/x", ""));
}

// Percent-encodes everything but the unreserved characters, as a page's encodeURIComponent does.
std::string query_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

class GiftPictureRoutes : public ::testing::Test {
 protected:
  GiftPictureRoutes() : host_(config()) {
    std::filesystem::create_directories(content_.path() / "gift-images");
    host_.state().relay->set_link_state(LinkState::online());
  }

  ServerConfig config() const {
    auto c = test_config(content_.path());
    c.gift_cdn_domain = "localhost";
    return c;
  }

  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(content_.path() / "gift-images" / name, std::ios::binary) << bytes;
  }

  HttpReply get(const std::string& target, std::chrono::milliseconds timeout = 5s) const {
    return http_exchange(host_.port(), request_text("GET", target, {host_.host_line(), host_.cookie_line()}),
                         timeout)
        .value_or(HttpReply{});
  }

  HttpReply proxy(const std::string& address, std::chrono::milliseconds timeout = 5s) const {
    return get("/api/gifts/image?url=" + query_encode(address), timeout);
  }

  TempFolder content_;
  RunningHost host_;
};

TEST_F(GiftPictureRoutes, ContentPicturesAreServedOnlyWhenTheirBytesMatchTheirName) {
  put("5655.webp", webp + "rose");
  put("7.webp", png + "really a png");  // passed over for 7.png
  put("7.png", png + "seven");
  put("8.webp", png + "really a png");  // and no 8.png
  put("9.png", jpeg);
  put("10.png", png + std::string(1'048'576 - png.size(), 'x'));  // exactly the limit
  put("11.webp", webp + std::string(1'048'577 - webp.size(), 'x'));
  put("11.png", png + "eleven");
  put("12.png", png + std::string(1'048'577 - png.size(), 'x'));
  put("13.webp", "RIFF");

  struct Case {
    std::string id;
    unsigned status;
    std::string type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"5655", 200, "image/webp", webp + "rose"},
      {"+5655", 200, "image/webp", webp + "rose"},  // read as a signed number, then named by it
      {"005655", 200, "image/webp", webp + "rose"},
      {"7", 200, "image/png", png + "seven"},
      {"10", 200, "image/png", png + std::string(1'048'576 - png.size(), 'x')},
      {"11", 200, "image/png", png + "eleven"},
      {"8", 400, "application/json", R"({"error":"Gift image unavailable."})"},
      {"9", 400, "application/json", R"({"error":"Gift image unavailable."})"},
      {"12", 400, "application/json", R"({"error":"Gift image unavailable."})"},
      {"13", 400, "application/json", R"({"error":"Gift image unavailable."})"},
      {"404", 400, "application/json", R"({"error":"Gift image unavailable."})"},
      {"0", 400, "application/json", R"({"error":"Invalid gift ID."})"},
      {"-5655", 400, "application/json", R"({"error":"Invalid gift ID."})"},
      {"-9223372036854775808", 400, "application/json", R"({"error":"Invalid gift ID."})"},
  };
  for (const auto& c : cases) {
    const auto got = get("/api/gifts/" + c.id + "/image");
    EXPECT_EQ(got.status, c.status) << c.id;
    EXPECT_EQ(got.header("content-type"), c.type) << c.id;
    EXPECT_TRUE(got.body == c.body) << c.id << ": " << got.body.substr(0, 60);
    EXPECT_EQ(got.header("cache-control"), c.status == 200 ? "private, max-age=86400" : "private, no-store")
        << c.id;
  }
}

TEST_F(GiftPictureRoutes, IdsThatAreNoSigned64BitNumberAreThePathReadersRefusal) {
  for (const std::string id : {"abc", "5.5", "1e3", "9223372036854775808", "99999999999999999999", "+-5",
                               "--5", "+", "-", "%2B%2B5", "5%20"}) {
    const auto got = get("/api/gifts/" + id + "/image");
    EXPECT_EQ(got.status, 400u) << id;
    EXPECT_EQ(got.header("content-type"), "text/plain; charset=utf-8") << id;
  }
}

TEST_F(GiftPictureRoutes, OfflineTheGateAnswersFirst) {
  put("5655.webp", webp);
  host_.state().relay->set_link_state(LinkState::offline("Vantorelle is unreachable. Retrying…"));
  for (const std::string target : {"/api/gifts/5655/image", "/api/gifts/image?url=x", "/api/gifts"}) {
    const auto got = get(target);
    EXPECT_EQ(got.status, 503u) << target;
    EXPECT_EQ(
        got.body,
        R"({"error":"Vantorelle is unavailable. Check your internet connection and try again.","offline":true})")
        << target;
  }
}

class GiftCdnRoutes : public GiftPictureRoutes {
 protected:
  GiftCdnRoutes() { EXPECT_TRUE(set_extra_root_certificates(authority_.certificate_pem())); }
  ~GiftCdnRoutes() override { clear_extra_root_certificates_for_tests(); }

  std::string address(const std::string& path) const {
    return "https://localhost:" + std::to_string(cdn_.port()) + path;
  }

  static ScriptedAnswer chunked(std::size_t size) {
    std::string text = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\nconnection: close\r\n\r\n";
    std::string body = png + std::string(size - png.size(), 'x');
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      const auto piece = body.substr(at, 65536);
      char length[16];
      std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
      text += length + piece + "\r\n";
    }
    return ScriptedAnswer::raw(text + "0\r\n\r\n");
  }

  static ScriptedAnswer answer(const ScriptedRequest& request) {
    const std::string path = request.path();
    // The CDN's own content type means nothing: every picture claims to be a web page.
    const Headers html{{"content-type", "text/html"}};
    if (path == "/png") return ScriptedAnswer::reply(200, html, png + "body");
    if (path == "/jpeg") return ScriptedAnswer::reply(200, html, jpeg);
    if (path == "/webp") return ScriptedAnswer::reply(203, html, webp);
    if (path == "/gif") return ScriptedAnswer::reply(200, html, gif);
    if (path == "/largest")
      return ScriptedAnswer::reply(200, {}, png + std::string(1'048'576 - png.size(), 'x'));
    if (path == "/declared-too-large")
      return ScriptedAnswer::reply(200, {}, png + std::string(1'048'577 - png.size(), 'x'));
    if (path == "/chunked-largest") return chunked(1'048'576);
    if (path == "/chunked-too-large") return chunked(1'048'577);
    if (path == "/empty") return ScriptedAnswer::reply(200, {}, "");
    if (path == "/svg") return ScriptedAnswer::reply(200, {{"content-type", "image/png"}}, "<svg/>");
    if (path == "/moved") return ScriptedAnswer::reply(302, {{"location", "/png"}}, "");
    if (path == "/missing") return ScriptedAnswer::reply(404, {}, png);
    if (path == "/cut")  // the connection ends before the declared body is complete
      return ScriptedAnswer::raw("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n" + png);
    return ScriptedAnswer::reply(500, {}, "");
  }

  TestCertificateAuthority authority_;
  ScriptedHttpServer cdn_{answer, authority_.issue({"localhost"})};
};

TEST_F(GiftCdnRoutes, PicturesAreTypedByTheirBytesAndBounded) {
  struct Case {
    std::string path;
    unsigned status;
    std::string type;
    std::string body;  // the whole answer, or a prefix of it for the large ones
  };
  const std::vector<Case> cases = {
      {"/png?size=100&b=2", 200, "image/png", png + "body"},
      {"/jpeg", 200, "image/jpeg", jpeg},
      {"/webp", 200, "image/webp", webp},
      {"/gif", 200, "image/gif", gif},
      {"/largest", 200, "image/png", png},
      {"/chunked-largest", 200, "image/png", png},
      {"/declared-too-large", 400, "application/json", R"({"error":"Gift image unavailable."})"},
      {"/chunked-too-large", 400, "application/json", R"({"error":"Gift image too large."})"},
      {"/empty", 400, "application/json", R"({"error":"Gift image too large."})"},
      {"/svg", 400, "application/json", R"({"error":"Unsupported gift image."})"},
      {"/moved", 400, "application/json", R"({"error":"Gift image unavailable."})"},
      {"/missing", 400, "application/json", R"({"error":"Gift image unavailable."})"},
      {"/cut", 400, "application/json", R"({"error":"Gift image unavailable."})"},
      {"/error", 400, "application/json", R"({"error":"Gift image unavailable."})"},
  };
  for (const auto& c : cases) {
    const auto got = proxy(address(c.path));
    EXPECT_EQ(got.status, c.status) << c.path;
    EXPECT_EQ(got.header("content-type"), c.type) << c.path;
    EXPECT_TRUE(got.body.starts_with(c.body)) << c.path << ": " << got.body.substr(0, 60);
    if (c.status == 200) {
      EXPECT_EQ(got.header("cache-control"), "private, max-age=86400") << c.path;
      if (c.path.find("largest") != std::string::npos)
        EXPECT_EQ(got.body.size(), 1'048'576u) << c.path;
      else
        EXPECT_EQ(got.body, c.body) << c.path;
    }
  }
  // One request each, the redirect's target never asked for; path and query sent as given.
  const auto requests = cdn_.requests();
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/png?size=100&b=2");
  EXPECT_EQ(requests[0].header("host"), "localhost:" + std::to_string(cdn_.port()));
  for (const auto& request : requests) EXPECT_NE(request.target, "/png") << "a redirect was followed";
}

TEST_F(GiftCdnRoutes, AddressesOffTheCdnAreRefusedBeforeAnyConnection) {
  const std::string port = std::to_string(cdn_.port());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/gifts/image", R"({"error":"Missing gift image URL."})"},
      {"/api/gifts/image?size=1", R"({"error":"Missing gift image URL."})"},
      {"/api/gifts/image?url=", R"({"error":"Invalid TikTok image URL."})"},
      {"/api/gifts/image?url", R"({"error":"Invalid TikTok image URL."})"},
      {"/api/gifts/image?url=%zz", R"({"error":"Invalid TikTok image URL."})"},
      {"/api/gifts/image?url=" + query_encode("http://localhost:" + port + "/png"),
       R"({"error":"Invalid TikTok image URL."})"},
      {"/api/gifts/image?url=" + query_encode("https://127.0.0.1:" + port + "/png"),
       R"({"error":"Invalid TikTok image URL."})"},
      {"/api/gifts/image?url=" + query_encode("https://notlocalhost:" + port + "/png"),
       R"({"error":"Invalid TikTok image URL."})"},
  };
  for (const auto& [target, error] : cases) {
    const auto got = get(target);
    EXPECT_EQ(got.status, 400u) << target;
    EXPECT_EQ(got.body, error) << target;
    EXPECT_EQ(got.header("cache-control"), "private, no-store") << target;
  }
  EXPECT_EQ(cdn_.connections(), 0u);
}

TEST_F(GiftCdnRoutes, ACdnWithAnUntrustedCertificateIsUnavailable) {
  TestCertificateAuthority stranger("Someone Else");
  ScriptedHttpServer impostor([](const ScriptedRequest&) { return ScriptedAnswer::reply(200, {}, png); },
                              stranger.issue({"localhost"}));
  const auto got = proxy("https://localhost:" + std::to_string(impostor.port()) + "/png");
  EXPECT_EQ(got.status, 400u);
  EXPECT_EQ(got.body, R"({"error":"Gift image unavailable."})");
  EXPECT_TRUE(impostor.requests().empty());
}

// A CDN that sends its head and then trickles is cut off by the 8-second total limit: a byte
// every second of the program's clock, each while the client waits for it, then the limit.
TEST_F(GiftCdnRoutes, OneFetchTakesAtMostEightSeconds) {
  TakenClock clock;
  ScriptedAnswer trickle;
  trickle.steps.push_back({0ms, "HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\n" + png});
  for (int i = 1; i <= 7; ++i)
    trickle.steps.push_back({0ms, "x", [&clock, i] {
                               ASSERT_TRUE(clock.armed(std::chrono::seconds(9 - i)));  // what is left of 8 s
                               clock.advance(1s);
                             }});
  trickle.hold_open = true;
  ScriptedHttpServer slow([&](const ScriptedRequest&) { return trickle; }, authority_.issue({"localhost"}));
  auto got = std::async(std::launch::async, [&] {
    return proxy("https://localhost:" + std::to_string(slow.port()) + "/slow", 15s);
  });
  ASSERT_TRUE(clock.run_out(1s));
  const auto answer = got.get();
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, R"({"error":"Gift image unavailable."})");
}

}  // namespace
}  // namespace vt::test
