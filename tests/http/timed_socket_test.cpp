// A connection's lazy time limit: a read still pending when the limit passes fails, however the
// limit was moved before; a lifted or handed-over socket stays open.
#include "http/timed_socket.hpp"
#include "lib/runtime/program_clock.hpp"
#include "support/taken_clock.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vt {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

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

// The pair's context on a thread of its own, so that the test can move the program's clock while
// the socket is served; everything that touches our socket runs on that thread.
class Served {
 public:
  explicit Served(net::io_context& io)
      : io_(io), work_(net::make_work_guard(io)), thread_([&io] { io.run(); }) {}
  ~Served() {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // Runs `act` on the context's thread and waits for it.
  void run(std::function<void()> act) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    net::post(io_, [act = std::move(act), done] {
      act();
      done->set_value();
    });
    ASSERT_EQ(finished.wait_for(test::hang_limit), std::future_status::ready);
  }

  // Moves the clock to `at` after `start` (never back), then waits until every program timer
  // due by then has run, with what it set off: a probe due then runs after them, and what it
  // posts after what they posted.
  void run_to(test::TakenClock& clock, ProgramClock::time_point start, ProgramClock::duration at) {
    clock.advance(start + at - ProgramClock::now());
    auto settled = std::make_shared<std::promise<void>>();
    auto finished = settled->get_future();
    auto probe = std::make_shared<ProgramTimer>(io_.get_executor());
    run([this, probe, settled] {
      probe->expires_at(ProgramClock::now());
      probe->async_wait([this, probe, settled](const boost::system::error_code&) {
        net::post(io_, [settled] { settled->set_value(); });
      });
    });
    ASSERT_EQ(finished.wait_for(test::hang_limit), std::future_status::ready);
  }

 private:
  net::io_context& io_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::thread thread_;
};

struct Step {
  ProgramClock::duration at;
  std::function<void(TimedSocket&)> act;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::optional<ProgramClock::duration> ends_at;  // none: still waiting at the end
};

TEST(TimedSocket, APendingReadEndsWhenTheCurrentLimitPasses) {
  const auto after = [](ProgramClock::duration limit) {
    return [limit](TimedSocket& socket) { socket.expires_after(limit); };
  };
  const auto never = [](TimedSocket& socket) { socket.expires_never(); };
  // In minutes, so that the real time a busy machine takes between two steps changes nothing.
  const std::vector<Case> cases{
      {"a limit", {{0min, after(10min)}}, 10min},
      {"moved later while waiting", {{0min, after(10min)}, {5min, after(30min)}}, 35min},
      {"moved earlier while waiting", {{0min, after(10h)}, {2min, after(6min)}}, 8min},
      {"lifted", {{0min, after(6min)}, {2min, never}}, std::nullopt},
      {"lifted, then set again", {{0min, after(6min)}, {2min, never}, {15min, after(6min)}}, 21min},
  };
  test::TakenClock clock;
  for (const auto& c : cases) {
    Pair pair;
    Served served(pair.io);
    std::array<char, 16> sink{};
    std::optional<ProgramClock::duration> ended;  // written on the context's thread before run_to returns
    boost::system::error_code read_ec;
    const auto start = ProgramClock::now();
    served.run([&] {
      pair.ours->socket().async_read_some(net::buffer(sink),
                                          [&](const boost::system::error_code& ec, std::size_t) {
                                            read_ec = ec;
                                            ended = ProgramClock::now() - start;
                                          });
    });
    for (const auto& step : c.steps) {
      served.run_to(clock, start, step.at);
      served.run([&] { step.act(*pair.ours); });
    }
    bool open = false;
    if (c.ends_at) {
      served.run_to(clock, start, *c.ends_at - 1min);
      EXPECT_FALSE(ended) << c.name << ": ended a minute early";
      // A minute past: the steps came a little after their times, and so does the end.
      served.run_to(clock, start, *c.ends_at + 1min);
      ASSERT_TRUE(ended) << c.name << ": the read was still waiting a minute late";
      EXPECT_GE(*ended, *c.ends_at) << c.name;
      EXPECT_EQ(read_ec, net::error::operation_aborted) << c.name;
      served.run([&] { open = pair.ours->socket().is_open(); });
      EXPECT_FALSE(open) << c.name;
    } else {
      served.run_to(clock, start, c.steps.back().at + 10h);
      EXPECT_FALSE(ended) << c.name << ": ended after "
                          << std::chrono::duration_cast<std::chrono::seconds>(*ended).count() << " s";
      served.run([&] { open = pair.ours->socket().is_open(); });
      EXPECT_TRUE(open) << c.name;
    }
  }
}

TEST(TimedSocket, AReleasedSocketOutlivesItsLimitAndItsOwner) {
  test::TakenClock clock;
  Pair pair;
  Served served(pair.io);
  const auto start = ProgramClock::now();
  tcp::socket handed(pair.io);
  served.run([&] {
    pair.ours->expires_after(1min);
    handed = pair.ours->release();
    pair.ours.reset();
  });
  // Past the limit, with whatever the timer left queued run.
  served.run_to(clock, start, 2min);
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
