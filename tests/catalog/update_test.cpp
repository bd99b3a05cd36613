// The update check through the running host: the admin service's version endpoint first, the
// content folder's update.json when it does not answer, and the record's checks.
#include "catalog/update_check.hpp"
#include "fakes/fake_services.hpp"
#include "http/remote_address.hpp"
#include "relay/relay_state.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/running_host.hpp"
#include "support/scripted_http_server.hpp"
#include "support/taken_clock.hpp"
#include "support/test_certificates.hpp"
#include "support/tls_proxy.hpp"

#include <gtest/gtest.h>

#include <future>

#include <fstream>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Pins down where GET /api/update takes its record from and which records it accepts. The fixture
// runs a host against the fake admin service, or against a port without a listener when only
// update.json should count. Replies and files have to be in place before check(), which sends one
// request and waits for its answer. An admin service that is unreachable, refuses, is too slow or
// sends too much gives way to the file, but an answer that arrives and is not JSON does not. The
// last test starts the real host program to check its trust in certificates.
TEST(UpdateVersion, ThreeGroupsOfDigits) {
  // Leading zeros are allowed, but signs, spaces and empty groups are not. The last entry has an
  // Arabic-Indic two in the middle, so only ASCII digits pass.
  const std::vector<std::pair<std::string, bool>> cases{
      {"1.0.0", true},   {"2.10.3", true},   {"01.002.0003", true}, {"0.0.0", true},
      {"1.2", false},    {"1.2.3.4", false}, {"1.2.x", false},      {"1..2", false},
      {"1.2.", false},   {".1.2", false},    {"", false},           {"+1.2.3", false},
      {"1.2.-3", false}, {" 1.2.3", false},  {"1.2.3 ", false},     {"1.٢.3", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_update_version(text), valid) << text;
}

// host_ is optional because a test may replace it with one that has another version address. It is
// declared last, so it is destroyed before the services and the folder it uses.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() { start_host(services_.base_url() + "/api/version"); }

  void start_host(const std::string& version_url) {
    // The old host is gone before the new one starts on the same content folder.
    host_.reset();
    ServerConfig config = test_config(content_.path());
    config.version_url = parse_web_url(version_url).value();
    host_.emplace(std::move(config));
  }
  void start_host_without_admin() {
    start_host("http://127.0.0.1:" + std::to_string(closed_port()) + "/api/version");
  }

  // value() throws if no reply came, which fails the test at this point.
  HttpReply check() const { return host_->get("/api/update").value(); }
  void write_update_file(std::string_view text) const { write_file(content_.path() / "update.json", text); }

  FakeServices services_;
  TempFolder content_;
  std::optional<RunningHost> host_;
};

TEST_F(UpdateCheck, TheAdminServiceAnswersFirstAndWorksWhileTheLinkIsDown) {
  // Both sources hold a valid record with different versions, so the body shows which one was
  // used.
  write_update_file(R"({"version":"1.1.0","url":"https://file.test/get"})");
  services_.admin().set_version(
      json::parse(R"({"version":"2.10.3","url":"https://admin.test/get","extra":1})"));
  // The check goes to the admin service by HTTP and must not depend on the relay link.
  host_->state().relay->set_link_state(LinkState::offline("Reconnecting…"));
  const auto answer = check();
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, R"({"current":"1.0.0","url":"https://admin.test/get","version":"2.10.3"})");
  EXPECT_EQ(answer.header("cache-control"), "private, no-store");
  const auto request = services_.admin().wait_for_request("/api/version");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
}

TEST_F(UpdateCheck, UpdateFileStandsInForAnAdminServiceThatDoesNotAnswer) {
  // Has to exist before the first check, since the end of the test expects that falling back to
  // the file logs nothing.
  LogCapture log;
  write_update_file(R"({"version":"1.2.0","url":"https://file.test/get"})");
  const std::string file_answer = R"({"current":"1.0.0","url":"https://file.test/get","version":"1.2.0"})";
  // Valid records, padded to a given size, so that only the size decides.
  const auto padded = [](std::size_t size) {
    std::string text = R"({"version":"9.9.9","url":"https://admin.test/get","pad":")";
    // The 2 stands for the closing quote and brace. The text before the padding has 57 bytes, so
    // padded(100) adds 41 letters. A size below 59 would wrap around, as the subtraction is
    // unsigned.
    text += std::string(size - text.size() - 2, 'p') + "\"}";
    return text;
  };
  struct Case {
    std::string name;
    FakeReply reply;
    std::string body;
  };
  // The limit is 4096 bytes inclusive. The refusal carries a valid record, so its 503 status alone
  // sends the host to the file.
  const std::vector<Case> cases{
      {"a 4,097-byte answer", FakeReply::bytes("application/json", padded(4097)), file_answer},
      {"a 4,096-byte answer", FakeReply::bytes("application/json", padded(4096)),
       R"({"current":"1.0.0","url":"https://admin.test/get","version":"9.9.9"})"},
      {"a refusal", FakeReply::bytes("application/json", padded(100), 503), file_answer},
      {"a redirect to nowhere",
       FakeReply{
           301, {{"location", "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/version"}}, ""},
       file_answer},
  };
  for (const auto& c : cases) {
    services_.admin().queue_reply("/api/version", c.reply);
    const auto answer = check();
    EXPECT_EQ(answer.status, 200u) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
  }

  start_host_without_admin();
  EXPECT_EQ(check().body, file_answer);
  // The admin service is still out of reach here, so no source is left and the answer is 404.
  std::filesystem::remove(content_.path() / "update.json");
  const auto missing = check();
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, R"({"error":"Not found."})");
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(UpdateCheck, RedirectsAreFollowedUpToTenTimes) {
  write_update_file(R"({"version":"1.2.0","url":"https://file.test/get"})");
  // This is the answer once the queued redirects are used up.
  services_.admin().set_version(json::parse(R"({"version":"2.0.0","url":"https://admin.test/get"})"));
  struct Case {
    int redirects;
    std::string body;
  };
  const std::vector<Case> cases{
      {1, R"({"current":"1.0.0","url":"https://admin.test/get","version":"2.0.0"})"},
      {10, R"({"current":"1.0.0","url":"https://admin.test/get","version":"2.0.0"})"},
      {11, R"({"current":"1.0.0","url":"https://file.test/get","version":"1.2.0"})"},
  };
  for (const auto& c : cases) {
    // Each redirect points back at the same address, whose next answer is the following one.
    for (int i = 0; i < c.redirects; ++i)
      services_.admin().queue_reply("/api/version",
                                    FakeReply{i % 2 ? 302u : 301u, {{"location", "/api/version"}}, ""});
    // The fake's record of requests grows from case to case, so only the difference counts. One
    // redirect makes 2 requests and ten make 11. Eleven also make 11, because the host stops at
    // the last one; all the queued redirects are then used and none is left over.
    const std::size_t before = services_.admin().requests("/api/version").size();
    const auto answer = check();
    EXPECT_EQ(answer.status, 200u) << c.redirects;
    EXPECT_EQ(answer.body, c.body) << c.redirects;
    // The eleventh redirect is not followed.
    EXPECT_EQ(services_.admin().requests("/api/version").size() - before,
              static_cast<std::size_t>(std::min(c.redirects + 1, 11)))
        << c.redirects;
  }
}

TEST_F(UpdateCheck, ARemoteAnswerThatIsNotJsonIsNotReplacedByTheFile) {
  write_update_file(R"({"version":"1.2.0","url":"https://file.test/get"})");
  // The service did answer, so its text is judged as the record and fails, although the file holds
  // a valid one.
  services_.admin().queue_reply("/api/version", FakeReply::bytes("text/plain", "1.2.3"));
  const auto answer = check();
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, R"({"error":"Invalid data."})");
}

TEST_F(UpdateCheck, RecordChecks) {
  start_host_without_admin();
  const std::string invalid = R"({"error":"Invalid update configuration."})";
  struct Case {
    std::string file;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases{
      {R"({"version":"01.002.0003","url":"https://file.test/get"})", 200,
       R"({"current":"1.0.0","url":"https://file.test/get","version":"01.002.0003"})"},
      {R"({"version":"1.2","url":"https://file.test/get"})", 400, invalid},
      {R"({"version":"1.2.3.4","url":"https://file.test/get"})", 400, invalid},
      {R"({"version":"1.2.x","url":"https://file.test/get"})", 400, invalid},
      {R"({"version":"1..2","url":"https://file.test/get"})", 400, invalid},
      {R"({"version":1,"url":"https://file.test/get"})", 400, invalid},
      {R"({"url":"https://file.test/get"})", 400, invalid},
      {R"({"version":"1.2.3","url":"HTTPS://file.test/get"})", 400, invalid},
      {R"({"version":"1.2.3","url":"http://file.test/get"})", 400, invalid},
      {R"({"version":"1.2.3"})", 400, invalid},
      {R"(["1.2.3","https://file.test/get"])", 400, invalid},
      {R"("1.2.3")", 400, invalid},
      {R"({"version":"1.2.3",)", 400, R"({"error":"Invalid data."})"},
  };
  for (const auto& c : cases) {
    // The host keeps running while the file changes, so each check has to read it anew.
    write_update_file(c.file);
    const auto answer = check();
    EXPECT_EQ(answer.status, c.status) << c.file;
    EXPECT_EQ(answer.body, c.body) << c.file;
  }
}

TEST_F(UpdateCheck, ASlowAdminServiceIsGivenUpAfterFourSeconds) {
  write_update_file(R"({"version":"1.2.0","url":"https://file.test/get"})");
  FakeReply slow =
      FakeReply::json_reply(json::parse(R"({"version":"9.9.9","url":"https://admin.test/get"})"));
  slow.delay = 1h;  // never, as far as this test goes
  services_.admin().queue_reply("/api/version", slow);
  // Taken over before the request is sent, so that its four-second limit runs on this clock.
  TakenClock clock;
  // The request needs its own thread, because this one has to move the clock while the host is
  // waiting.
  auto answered = std::async(std::launch::async, [&] {
    return http_exchange(host_->port(),
                         request_text("GET", "/api/update", {host_->host_line(), host_->cookie_line()}), 15s);
  });
  ASSERT_TRUE(clock.run_out(4s));
  const auto answer = answered.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, R"({"current":"1.0.0","url":"https://file.test/get","version":"1.2.0"})");
}

// The headless host's update answer, through its launch address and the access cookie it sets.
std::optional<std::string> headless_update(Child& host) {
  // The program prints one line of JSON with its addresses when it is up; ten seconds is the limit
  // for that.
  const auto line = host.read_line(10s);
  if (!line) return std::nullopt;
  const auto addresses = parse_json(*line);
  if (!addresses) return std::nullopt;
  const auto base = parse_web_url(addresses->value("base", "")).value();
  const auto launch = parse_web_url(addresses->value("launch", "")).value();
  const auto port = static_cast<std::uint16_t>(base.port_number());
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(port);
  // The launch address is opened first because its reply sets the cookie that the update request
  // sends.
  const auto bootstrap =
      http_exchange(port, request_text("GET", std::string(launch.encoded_resource()), {host_line}));
  if (!bootstrap || !bootstrap->header("set-cookie")) return std::nullopt;
  // Keeps only name=value, without attributes such as Path. If there is no semicolon, find gives
  // npos and substr takes the whole header.
  const std::string cookie =
      bootstrap->header("set-cookie")->substr(0, bootstrap->header("set-cookie")->find(';'));
  const auto answer =
      http_exchange(port, request_text("GET", "/api/update", {host_line, "Cookie: " + cookie}));
  if (!answer) return std::nullopt;
  return answer->body;
}

TEST(HeadlessHostRoots, ExtraRootCaLetsTheHostTrustATestAdminService) {
  TempDataDir data;
  TempFolder content;
  write_file(content.path() / "update.json", R"({"version":"1.2.0","url":"https://file.test/get"})");
  // Made for this test, so a host knows this authority only if it is told about it.
  TestCertificateAuthority authority;
  write_file(content.path() / "root.pem", authority.certificate_pem());
  write_file(content.path() / "not-a-root.pem", "just some text\n");
  FakeServices services;
  // Speaks TLS with a certificate from this authority and passes the requests on to the plain HTTP
  // port of the fakes.
  TlsProxy proxy(authority, services.port());
  services.admin().set_version(json::parse(R"({"version":"3.0.0","url":"https://admin.test/get"})"));
  // Points the child's data folder at a temporary one, away from the user's own.
  const EnvChanges env{{"LOCALAPPDATA", data.root().string()}};
  const std::vector<std::string> args{"--content", content.path().string(), "--admin",
                                      "https://127.0.0.1:" + std::to_string(proxy.port())};

  // Without the extra root the proxy's certificate cannot be verified, which counts as a service
  // that does not answer, so the file's 1.2.0 is given.
  Child untrusting(VANTORELLE_HOST_BINARY, args, env);
  EXPECT_EQ(headless_update(untrusting),
            R"({"current":"1.0.0","url":"https://file.test/get","version":"1.2.0"})");

  auto trusting_args = args;
  trusting_args.insert(trusting_args.end(), {"--extra-root-ca", (content.path() / "root.pem").string()});
  Child trusting(VANTORELLE_HOST_BINARY, trusting_args, env);
  EXPECT_EQ(headless_update(trusting),
            R"({"current":"1.0.0","url":"https://admin.test/get","version":"3.0.0"})");

  // A root that is missing or holds no certificate stops the program instead of being ignored.
  // Standard output stays empty, so whoever waits for the address line does not get one from a
  // failed start.
  for (const std::string file : {"missing.pem", "not-a-root.pem"}) {
    auto failing_args = args;
    failing_args.insert(failing_args.end(), {"--extra-root-ca", (content.path() / file).string()});
    const auto finished = run(VANTORELLE_HOST_BINARY, failing_args, env);
    EXPECT_EQ(finished.exit_code, 1) << file;
    EXPECT_TRUE(finished.err.starts_with("Error: --extra-root-ca ")) << file << ": " << finished.err;
    EXPECT_TRUE(finished.out.empty()) << file;
  }
}

}  // namespace
}  // namespace vt::test
