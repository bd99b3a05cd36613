#include "lib/bus/bus.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <thread>

namespace vt {
namespace {

namespace net = boost::asio;

int value_of(const Bus::Received& received) {
  return std::get<std::shared_ptr<const json>>(received)->get<int>();
}

TEST(Bus, EveryReceiverSeesWhatCameAfterItSubscribed) {
  auto bus = Bus::create(8);
  bus->publish(0);  // nobody hears this one
  auto a = bus->subscribe();
  bus->publish(1);
  auto b = bus->subscribe();
  bus->publish(2);
  EXPECT_EQ(bus->receiver_count(), 2u);
  EXPECT_EQ(value_of(*a.try_receive()), 1);
  EXPECT_EQ(value_of(*a.try_receive()), 2);
  EXPECT_FALSE(a.try_receive());
  EXPECT_EQ(value_of(*b.try_receive()), 2);
  { auto gone = std::move(b); }
  EXPECT_EQ(bus->receiver_count(), 1u);
}

TEST(Bus, SlowReceiverIsToldHowManyItMissed) {
  auto bus = Bus::create(512);
  auto slow = bus->subscribe();
  for (int i = 0; i < 515; ++i) bus->publish(i);
  const auto first = slow.try_receive();
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<Bus::Lagged>(*first));
  EXPECT_EQ(std::get<Bus::Lagged>(*first).missed, 3u);
  EXPECT_EQ(value_of(*slow.try_receive()), 3);  // the oldest still held
}

TEST(Bus, WaitingReceiverWakesAcrossThreads) {
  auto bus = Bus::create();
  auto receiver = bus->subscribe();
  net::io_context io;
  auto future = net::co_spawn(
      io,
      [&]() -> net::awaitable<int> {
        int sum = 0;
        for (int i = 0; i < 100; ++i) sum += value_of(co_await receiver.receive());
        co_return sum;
      },
      net::use_future);
  std::thread runner([&] { io.run(); });
  std::thread publisher([&] {
    for (int i = 0; i < 100; ++i) bus->publish(i);
  });
  publisher.join();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), 4950);
  runner.join();
}

TEST(Bus, OneMessageOnTwoBusesIsOneValueWithOneText) {
  auto first = Bus::create();
  auto second = Bus::create();
  auto a = first->subscribe();
  auto b = second->subscribe();
  const auto message = Bus::message(json{{"type", "action"}, {"text", "Zoë\n"}, {"n", 1}});
  first->publish_message(message);
  second->publish_message(message);
  const auto got_a = std::get<Bus::Shared>(*a.try_receive_message());
  const auto got_b = std::get<Bus::Shared>(*b.try_receive_message());
  EXPECT_EQ(got_a.get(), got_b.get());
  EXPECT_EQ(got_a->text(), R"({"n":1,"text":"Zoë\n","type":"action"})");
  EXPECT_EQ(&got_a->text(), &got_b->text());  // made once
  // The plain view is the same value.
  b = second->subscribe();
  second->publish_message(message);
  EXPECT_EQ(std::get<std::shared_ptr<const json>>(*b.try_receive()).get(), &message->value());
}

// A wait's wake-up belongs to the waiter's context: when the context goes with the waiting task,
// nothing of it may stay with the bus for a later publish to ring.
TEST(Bus, AWaitThatEndsWithItsContextLeavesNothingBehind) {
  auto bus = Bus::create();
  auto receiver = bus->subscribe();
  {
    net::io_context io;
    net::co_spawn(
        io, [&]() -> net::awaitable<void> { co_await receiver.receive(); }, net::detached);
    io.poll();  // waiting now
  }
  bus->publish(1);
  EXPECT_EQ(value_of(*receiver.try_receive()), 1);
}

// A task torn down with its context may still publish from a destructor, as the link's end
// does: the waits that the ending context dropped are not reached, and what was published stays.
// The context may have been stopped first (as the runtime ends its own) or not (a test's, or one
// that ran out of work), and the tasks may run on a strand of it.
TEST(Bus, APublishFromATaskTornDownWithItsContextReachesNoDroppedWait) {
  struct PublishesAtItsEnd {
    std::shared_ptr<Bus> bus;
    ~PublishesAtItsEnd() { bus->publish(2); }
  };
  for (const bool stopped_first : {true, false}) {
    for (const bool on_strand : {false, true}) {
      SCOPED_TRACE(std::string(stopped_first ? "stopped first" : "not stopped") +
                   (on_strand ? ", strand" : ""));
      auto bus = Bus::create();
      auto waiting = bus->subscribe();
      auto other = Bus::create();
      auto torn_down = other->subscribe();
      {
        net::io_context io;
        const net::any_io_executor executor =
            on_strand ? net::any_io_executor(net::make_strand(io)) : net::any_io_executor(io.get_executor());
        net::co_spawn(
            executor, [&]() -> net::awaitable<void> { co_await waiting.receive(); }, net::detached);
        io.poll();
        // The second wait's channel is the newer one, so the end drops its wait first.
        net::co_spawn(
            executor,
            [&]() -> net::awaitable<void> {
              PublishesAtItsEnd at_end{bus};
              co_await torn_down.receive();
            },
            net::detached);
        io.poll();
        if (stopped_first) io.stop();
      }
      EXPECT_EQ(value_of(*waiting.try_receive()), 2);
    }
  }
}

}  // namespace
}  // namespace vt
