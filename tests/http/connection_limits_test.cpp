// What idle local connections can take from the studio's page: connections that have not shown
// the access cookie are capped (the oldest closed first), one that sends nothing has a short
// limit, and the host raises its descriptor limit, so that a flood of them leaves the page
// answered.
#include "fakes/fake_services.hpp"
#include "support/host_process.hpp"
#include "support/signed_in_host.hpp"
#include "support/taken_clock.hpp"
#include "support/temp_data_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// A raw connection to the host, read and written with blocking calls whose time-outs only end a
// hung test.
class Connection {
 public:
  explicit Connection(std::uint16_t port, std::chrono::seconds cap = hang_limit)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval limit{static_cast<time_t>(cap.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }

  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Sends a keep-alive request and reads its answer: its status code, a line end and its body,
  // or nothing when none came.
  std::optional<std::string> exchange(const std::string& request) {
    if (!send(request)) return std::nullopt;
    std::string received;
    char chunk[4096];
    for (;;) {
      const auto head_end = received.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = received.substr(0, head_end + 2);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto length_at = head.find("\r\ncontent-length: ");
        if (!head.starts_with("http/1.1 ") || length_at == std::string::npos) return std::nullopt;
        const std::size_t length = std::stoul(head.substr(length_at + 18));
        if (received.size() >= head_end + 4 + length)
          return received.substr(9, 3) + "\n" + received.substr(head_end + 4, length);
      }
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Whether the host closed the connection without writing anything.
  bool closed_by_host() {
    char byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string keep_alive_request(const std::string& target, const std::string& host_line,
                               const std::string& cookie_line) {
  return "GET " + target + " HTTP/1.1\r\n" + host_line + "\r\n" + cookie_line + "\r\n\r\n";
}

// `count` connections that send `start` (perhaps nothing) and then wait. Their cap of 20 s ends
// a wait well before the host's own limit of 60 s for a request head could end it.
std::vector<std::unique_ptr<Connection>> open_idle(std::uint16_t port, int count,
                                                   const std::string& start = "") {
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < count; ++i) {
    idle.push_back(std::make_unique<Connection>(port, 20s));
    EXPECT_TRUE(idle.back()->connected()) << i;
    if (!start.empty()) {
      EXPECT_TRUE(idle.back()->send(start)) << i;
    }
  }
  return idle;
}

constexpr std::string_view health_answer = "200\n{\"ok\":true,\"service\":\"vantorelle-host\"}";

TEST(ConnectionLimits, PastThirtyTwoConnectionsWithoutTheCookieTheOldestAreClosedAndThePageIsAnswered) {
  TakenClock clock;  // never moved: only the cap closes anything here
  RunningHost host;
  hold_session(*host.state().relay);
  const std::string health = keep_alive_request("/health", host.host_line(), host.cookie_line());

  // Each has begun a request (so the limit for connections that send nothing is not theirs).
  auto idle = open_idle(host.port(), 100, "GET /heal");
  for (int i = 0; i < 68; ++i) ASSERT_TRUE(idle[static_cast<std::size_t>(i)]->closed_by_host()) << i;

  EXPECT_EQ(host.get("/health").value_or(HttpReply{}).status, 200u);
  EXPECT_EQ(host.get("/api/account").value_or(HttpReply{}).status, 200u);
  // The newest were kept: a new connection, the page's included, is never the first to go.
  EXPECT_EQ(idle.back()->exchange(health.substr(9)), health_answer);
  // A connection that showed the cookie no longer counts: 40 more leave it open.
  Connection page(host.port());
  ASSERT_EQ(page.exchange(health), health_answer);
  auto more = open_idle(host.port(), 40, "GET /heal");
  ASSERT_TRUE(more.front()->closed_by_host());
  EXPECT_EQ(page.exchange(health), health_answer);
}

TEST(ConnectionLimits, AConnectionThatSendsNothingIsClosedAfterFiveSecondsOthersKeepTheirMinute) {
  TakenClock clock;
  RunningHost host;
  const std::string health = keep_alive_request("/health", host.host_line(), host.cookie_line());
  Connection silent(host.port());
  Connection talking(host.port());
  ASSERT_TRUE(talking.send(health.substr(0, 9)));

  ASSERT_TRUE(clock.run_out(5s, 2));  // both connections' limits for sending something
  EXPECT_TRUE(silent.closed_by_host());
  // One that had begun its request has the whole head limit, and keeps its connection alive.
  ASSERT_EQ(talking.exchange(health.substr(9)), health_answer);
  clock.advance(50s);
  ASSERT_EQ(talking.exchange(health), health_answer);
  clock.advance(61s);
  EXPECT_TRUE(talking.closed_by_host());
}

// The host in a process of its own that starts with a soft limit of 64 descriptors and may have
// 512: without the raise it could not keep the page's 200 connections, and without the cap a
// flood of 600 idle ones would take every descriptor it has.
TEST(ConnectionLimits, AHostStartedWithFewDescriptorsKeepsAnsweringThePageThroughAFlood) {
  const std::filesystem::path prlimit = "/usr/bin/prlimit";
  if (!std::filesystem::exists(prlimit)) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  TempDataDir data;
  FakeServices fakes;
  TempFolder content;
  HostProcess host(fakes, content.path(), {{"VANTORELLE_WORKER_THREADS", "2"}}, hang_limit,
                   {prlimit.string(), "--nofile=64:512"});
  ASSERT_TRUE(host.started());
  const std::string health = keep_alive_request("/health", "Host: 127.0.0.1:" + std::to_string(host.port()),
                                                "Cookie: " + host.cookie());

  // Answers come at once; the shorter cap ends the wait well before any time limit of the host.
  std::vector<std::unique_ptr<Connection>> page;
  for (int i = 0; i < 200; ++i) {
    page.push_back(std::make_unique<Connection>(host.port(), 20s));
    ASSERT_EQ(page.back()->exchange(health), health_answer) << "page connection " << i;
  }
  auto idle = open_idle(host.port(), 600);
  Connection late(host.port(), 20s);
  EXPECT_EQ(late.exchange(health), health_answer);
  const auto account = host.send("GET", "/api/account", "", 20s);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->status, 401u);  // past the cookie check, at the handler
  EXPECT_EQ(account->body, R"({"error":"Not signed in."})");
  EXPECT_EQ(page.front()->exchange(health), health_answer);
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace vt::test
