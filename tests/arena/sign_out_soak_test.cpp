// Many sign-ins and sign-outs while every kind of background task runs: the link, an arena
// set-up with its child processes, a player events stream and a session socket. Afterwards the
// host still serves and holds nothing that the rounds left behind.
#include "arena/fake_emulator.hpp"
#include "arena/signed_in_arena.hpp"
#include "lib/process/child_reaper.hpp"
#include "support/retrying_stream.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vt::test {
namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The reaper keeps its thread and descriptor for the life of the process once a killed child
// outlived its kill, and which round first has one is chance: a child of our own that it
// collects starts it before anything is counted.
void start_child_reaper() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ASSERT_GT(pid, 0);
  reap_when_exited(pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Processes whose parent is this one, zombies included: a child nobody reaped is left behind too.
std::vector<int> child_processes() {
  std::vector<int> children;
  const std::string me = std::to_string(::getpid());
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process reaped meanwhile fails the read (ESRCH): through getline that is an empty line,
    // where a stream buffer iterator would throw.
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) continue;
    std::istringstream rest(text.substr(end_of_name + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == me) children.push_back(std::stoi(name));
  }
  return children;
}

using Connection = RetryingStream<net::ip::tcp::socket>;

// A connection of our own with a receive limit, so that a host that never answers fails the
// test. The rounds' killed children exit meanwhile, and their SIGCHLD can interrupt its reads.
Connection connect_to(net::io_context& io, std::uint16_t port) {
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::address_v4::loopback(), port});
  timeval limit{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return Connection(std::move(socket));
}

class SignOutSoak : public SignedInArena {
 protected:
  // The player events stream's head, or what ended it.
  std::string open_player_events(Connection& socket) {
    const std::string request =
        "GET /player/events HTTP/1.1\r\n" + host_.host_line() + "\r\n" + host_.cookie_line() + "\r\n\r\n";
    net::write(socket, net::buffer(request));
    std::string head;
    boost::system::error_code ec;
    net::read_until(socket, net::dynamic_buffer(head), "\r\n\r\n", ec);
    return ec ? "(ended: " + ec.message() + ")" : head.substr(0, head.find("\r\n"));
  }

  FakeEmulator emulator_;
};

TEST_F(SignOutSoak, TwoHundredRoundsLeaveNothingBehind) {
  // A player that runs with a booted device whose queries take a while: each round's set-up is
  // somewhere between its first step and a hanging query when sign-out comes.
  json scenario = emulator_.installed();
  scenario["player_running"] = true;
  scenario["devices"] =
      json::array({{{"serial", "emulator-5554"}, {"state", "device"}, {"booted", "1"}, {"release", "11"}}});
  scenario["hang"] =
      json::array({{{"program", "HD-Adb.exe"}, {"args", {"-s", "emulator-5554", "shell"}}, {"seconds", 30}}});
  emulator_.write_conf("bst.enable_adb_access=\"1\"\nbst.instance.Rvc64.status.adb_port=\"5565\"\n");
  emulator_.write_scenario(scenario);

  start_child_reaper();
  // Children that an earlier test in this process left running on purpose are not the rounds'.
  const std::vector<int> children_before = child_processes();
  auto new_children = [&] {
    std::vector<int> added;
    for (int pid : child_processes())
      if (std::find(children_before.begin(), children_before.end(), pid) == children_before.end())
        added.push_back(pid);
    return added;
  };
  net::io_context io;
  std::optional<std::size_t> descriptors_before;
  for (int round = 0; round <= 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Sign-out ends the session at the relay: each round signs in anew.
    ASSERT_TRUE(sign_in("token-" + std::to_string(round)));
    // A launch while the last round's set-up is still ending starts none: that is fine here.
    const auto launched = host_.send("POST", "/api/games/qorva-stars/launch", {});
    ASSERT_TRUE(launched);
    ASSERT_EQ(launched->status, 200u);

    auto events = connect_to(io, host_.port());
    EXPECT_EQ(open_player_events(events), "HTTP/1.1 200 OK");

    websocket::stream<Connection> session(connect_to(io, host_.port()));
    const std::string token = state().local->session_token;
    session.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& request) { request.set("cookie", "vt_local=" + token); }));
    session.handshake("127.0.0.1:" + std::to_string(host_.port()), "/api/session");
    boost::beast::flat_buffer first;
    session.read(first);  // the link state

    const auto signed_out = host_.send("POST", "/api/auth/logout", {});
    ASSERT_TRUE(signed_out);
    ASSERT_EQ(signed_out->status, 200u);
    // The first round opens what lasts for the life of the host (its pools, its log); the count
    // starts after it.
    if (round == 0) {
      events.next_layer().close();
      session.next_layer().next_layer().close();
      descriptors_before = open_descriptors();
    }
  }

  // Everything the rounds started ends on its own: set-ups stop, streams see the game gone,
  // session sockets see their client gone.
  EXPECT_TRUE(wait_until(
      [&] {
        return !state().arena->setup_task_alive() && new_children().empty() &&
               open_descriptors() <= *descriptors_before;
      },
      hang_limit, 50ms))
      << "what the rounds started has not all ended";
  EXPECT_EQ(new_children(), std::vector<int>{});
  EXPECT_LE(open_descriptors(), *descriptors_before);
  const auto health = host_.get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
}

}  // namespace
}  // namespace vt::test
