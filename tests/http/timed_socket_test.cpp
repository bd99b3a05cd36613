// A connection's lazy time limit: a read still pending when the limit passes fails, however the
// limit was moved before; a lifted or handed-over socket stays open.
#include "http/timed_socket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vt {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected pair on loopback: the far end never writes, so a read on ours waits until the
// limit ends it.
struct Pair {
  net::io_context io;
  tcp::socket far{io};
  std::optional<TimedSocket> ours;

  Pair() {
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    far = acceptor.accept();
    ours.emplace(std::move(client));
  }
};

struct Step {
  std::chrono::milliseconds at;
  std::function<void(TimedSocket&)> act;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::optional<std::chrono::milliseconds> ends_after;  // none: still waiting at the end
  std::chrono::milliseconds ends_before;
};

TEST(TimedSocket, APendingReadEndsWhenTheCurrentLimitPasses) {
  const auto after = [](std::chrono::milliseconds limit) {
    return [limit](TimedSocket& socket) { socket.expires_after(limit); };
  };
  const auto never = [](TimedSocket& socket) { socket.expires_never(); };
  const std::vector<Case> cases{
      {"a limit", {{0ms, after(80ms)}}, 80ms, 600ms},
      {"moved later while waiting", {{0ms, after(80ms)}, {40ms, after(300ms)}}, 340ms, 900ms},
      {"moved earlier while waiting", {{0ms, after(10s)}, {20ms, after(60ms)}}, 80ms, 600ms},
      {"lifted", {{0ms, after(60ms)}, {20ms, never}}, std::nullopt, 400ms},
      {"lifted, then set again", {{0ms, after(60ms)}, {20ms, never}, {150ms, after(60ms)}}, 210ms, 800ms},
  };
  for (const auto& c : cases) {
    Pair pair;
    std::array<char, 16> sink{};
    std::optional<Clock::duration> ended;
    boost::system::error_code read_ec;
    const auto start = Clock::now();
    pair.ours->socket().async_read_some(net::buffer(sink),
                                        [&](const boost::system::error_code& ec, std::size_t) {
                                          read_ec = ec;
                                          ended = Clock::now() - start;
                                        });
    std::vector<std::unique_ptr<net::steady_timer>> timers;
    for (const auto& step : c.steps) {
      auto timer = std::make_unique<net::steady_timer>(pair.io, step.at);
      timer->async_wait([&pair, act = step.act](const boost::system::error_code&) { act(*pair.ours); });
      timers.push_back(std::move(timer));
    }
    pair.io.run_for(c.ends_before);
    if (c.ends_after) {
      ASSERT_TRUE(ended) << c.name << ": the read was still waiting";
      EXPECT_GE(*ended, *c.ends_after) << c.name;
      EXPECT_EQ(read_ec, net::error::operation_aborted) << c.name;
      EXPECT_FALSE(pair.ours->socket().is_open()) << c.name;
    } else {
      EXPECT_FALSE(ended) << c.name << ": ended after " << std::chrono::duration<double>(*ended).count()
                          << " s";
      EXPECT_TRUE(pair.ours->socket().is_open()) << c.name;
    }
  }
}

TEST(TimedSocket, AReleasedSocketOutlivesItsLimitAndItsOwner) {
  Pair pair;
  pair.ours->expires_after(30ms);
  tcp::socket handed = pair.ours->release();
  pair.ours.reset();
  // Past the limit, with whatever the timer left queued run.
  std::this_thread::sleep_for(80ms);
  pair.io.poll();
  ASSERT_TRUE(handed.is_open());
  net::write(pair.far, net::buffer(std::string("ok")));
  std::array<char, 2> got{};
  net::read(handed, net::buffer(got));
  EXPECT_EQ(std::string(got.data(), got.size()), "ok");
}

TEST(TimedSocket, DroppedWithALimitSetClosesAtOnce) {
  Pair pair;
  pair.ours->expires_after(10s);
  pair.ours.reset();
  // The far end sees the close now, not when the limit would have passed.
  std::array<char, 1> got{};
  std::optional<boost::system::error_code> read_ec;
  pair.far.async_read_some(net::buffer(got),
                           [&](const boost::system::error_code& ec, std::size_t) { read_ec = ec; });
  pair.io.run_for(2s);
  ASSERT_TRUE(read_ec) << "the far end saw no close";
  EXPECT_EQ(*read_ec, net::error::eof);
}

}  // namespace
}  // namespace vt
