// The runtime's contexts: connections dealt out in turn, one road and one feed for all, and an orderly end
// while tasks on one context still hold sockets of another.
#include "lib/runtime/runtime.hpp"

#include "lib/runtime/road_strand.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace vt {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

net::execution_context* context_of(const net::any_io_executor& executor) {
  return &net::query(executor, net::execution::context);
}

TEST(Runtime, ConnectionsAreDealtOutOverEveryContextInTurn) {
  Runtime runtime(3);
  std::vector<net::execution_context*> turns;
  for (int i = 0; i < 6; ++i) turns.push_back(context_of(runtime.next_connection_executor()));
  EXPECT_EQ(std::set(turns.begin(), turns.end()).size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(turns[i], turns[i + 3]) << i;
  EXPECT_EQ(turns[0], &runtime.io());  // the first context serves connections too

  // Each context runs its work on a thread of its own.
  std::set<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    auto ran_on = net::post(runtime.next_connection_executor(),
                            net::use_future([] { return std::this_thread::get_id(); }));
    threads.insert(ran_on.get());
  }
  EXPECT_EQ(threads.size(), 3u);
}

TEST(Runtime, EveryContextHandsOutTheFirstContextsRoad) {
  Runtime runtime(3);
  const auto road = road_strand(runtime.executor());
  for (int i = 0; i < 3; ++i) {
    const auto other = road_strand(runtime.next_connection_executor());
    EXPECT_TRUE(other == road) << i;
    EXPECT_EQ(context_of(other), &runtime.io());
  }
}

TEST(Runtime, EveryContextHandsOutOneFeedBesideTheRoad) {
  for (const unsigned workers : {1u, 3u}) {
    Runtime runtime(workers);
    const auto feed = feed_strand(runtime.executor());
    std::set<net::execution_context*> feed_contexts;
    for (unsigned i = 0; i < workers; ++i) {
      const auto other = feed_strand(runtime.next_connection_executor());
      EXPECT_TRUE(other == feed) << workers << " workers, context " << i;
      feed_contexts.insert(context_of(other));
    }
    EXPECT_EQ(feed_contexts.size(), 1u);
    EXPECT_FALSE(feed == road_strand(runtime.executor())) << workers;
    // With more than one worker the feed's writes run on a thread of their own.
    EXPECT_EQ(context_of(feed) == &runtime.io(), workers == 1) << workers;
  }
}

// A task on the second context waits on a socket of the first, and another on the first holds a
// strand of the second, when the runtime goes: every context drops its tasks before any is
// destroyed, so neither frame touches a context that is gone (the sanitizers check the rest).
TEST(Runtime, EndsWhileTasksHoldSocketsAndStrandsOfOtherContexts) {
  std::atomic<int> waiting{0};
  std::weak_ptr<tcp::socket> client_left, served_left;
  {
    Runtime runtime(2);
    auto first = runtime.next_connection_executor();
    auto second = runtime.next_connection_executor();
    tcp::acceptor listener(first, {net::ip::address_v4::loopback(), 0});
    auto client = std::make_shared<tcp::socket>(first);
    client->connect(listener.local_endpoint());
    auto served = std::make_shared<tcp::socket>(listener.accept());
    client_left = client;
    served_left = served;

    net::co_spawn(
        second,
        [client, &waiting]() -> net::awaitable<void> {
          std::array<char, 16> bytes;
          ++waiting;
          co_await client->async_read_some(net::buffer(bytes), net::as_tuple(net::use_awaitable));
        },
        net::detached);
    net::co_spawn(
        first,
        [served, strand = net::make_strand(second), &waiting]() -> net::awaitable<void> {
          std::array<char, 16> bytes;
          ++waiting;
          co_await served->async_read_some(net::buffer(bytes), net::as_tuple(net::use_awaitable));
        },
        net::detached);
    ASSERT_TRUE(test::wait_until([&] { return waiting == 2; }));
    client.reset();
    served.reset();
    ASSERT_FALSE(client_left.expired());  // held by the waiting tasks alone
  }
  // The tasks were dropped with the runtime, and with them the sockets they held.
  EXPECT_TRUE(client_left.expired());
  EXPECT_TRUE(served_left.expired());
}

}  // namespace
}  // namespace vt
