// The player events feed: its wire bytes over a real connection, its ends, and its bounded queue.
#include "games/player_events.hpp"
#include "games/event_queue.hpp"
#include "http/http_server.hpp"
#include "relay/relay_state.hpp"
#include "start/routes.hpp"
#include "support/running_host.hpp"
#include "support/taken_clock.hpp"
#include "support/wait_until.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <thread>

namespace vt::test {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// An event-stream client: sends the request, then reads what arrives, every wait bounded.
class StreamClient {
 public:
  StreamClient(std::uint16_t port, const std::vector<std::string>& lines) : socket_(io_) {
    socket_.connect({net::ip::address_v4::loopback(), port});
    timeval limit{0, 50'000};  // short reads, so that a caller's deadline is kept
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    net::write(socket_, net::buffer(request_text("GET", "/player/events", lines)));
  }

  // Reads until `text` has arrived (true) or the deadline or the end of the stream (false).
  bool wait_for(std::string_view text, std::chrono::milliseconds deadline = hang_limit) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (received_.find(text) == std::string::npos) {
      if (ended_ || std::chrono::steady_clock::now() > until) return false;
      read_some();
    }
    return true;
  }

  // Reads until the server closes (true) or the deadline (false).
  bool wait_for_end(std::chrono::milliseconds deadline = hang_limit) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!ended_) {
      if (std::chrono::steady_clock::now() > until) return false;
      read_some();
    }
    return true;
  }

  // What came after the head, and the head itself.
  std::string body() const {
    const auto end = received_.find("\r\n\r\n");
    return end == std::string::npos ? std::string{} : received_.substr(end + 4);
  }
  std::string head() const { return received_.substr(0, received_.find("\r\n\r\n")); }
  void close() { socket_.close(); }

 private:
  void read_some() {
    char chunk[4096];
    const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
    if (n > 0)
      received_.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      ended_ = true;
  }

  net::io_context io_;
  net::ip::tcp::socket socket_;
  std::string received_;
  bool ended_ = false;
};

void set_running(const AppState& state, std::optional<std::string> game) {
  state.game->write().game.running = std::move(game);
}

TEST(PlayerEvents, NoRunningGameIsForbidden) {
  RunningHost host;
  const auto reply = host.get("/player/events");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403u);
  EXPECT_EQ(reply->body, R"({"error":"No game is running."})");
}

TEST(PlayerEvents, ReadyThenOnlyTheStreamsGameActions) {
  RunningHost host;  // the link stays offline: the feed has no online gate
  set_running(host.state(), "tumblo");
  StreamClient client(host.port(), {host.host_line(), host.cookie_line()});
  ASSERT_TRUE(client.wait_for(": ready\n\n"));
  EXPECT_EQ(client.body(), "retry: 1000\n: ready\n\n");
  EXPECT_NE(client.head().find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(client.head().find("content-type: text/event-stream"), std::string::npos);
  EXPECT_NE(client.head().find("cache-control: private, no-store"), std::string::npos);

  // The stream subscribed before it answered, so what is published now reaches it.
  auto& bus = *host.state().game_events;
  bus.publish(json{{"game", "other"}, {"type", "skip-me"}});
  bus.publish(json{{"type", "no-game"}});
  bus.publish(json{{"game", 5}, {"type", "bad-game"}});
  bus.publish(json{{"game", "tumblo"}, {"type", "jump"}, {"text", "two\nlines"}, {"username", "ann"}});
  ASSERT_TRUE(client.wait_for("\"jump\""));
  ASSERT_TRUE(client.wait_for("\n\n"));
  EXPECT_EQ(client.body(),
            "retry: 1000\n: ready\n\n"
            R"(data: {"game":"tumblo","text":"two\nlines","type":"jump","username":"ann"})"
            "\n\n");
}

// Lengths no other wait of the host has, so that the waits the tests run out are the feed's.
constexpr auto feed_keep_alive = 47s;
constexpr auto feed_game_check = 23s;

// Runs `io` on this thread until `done` holds (the cap only ends a hang).
bool run_until(net::io_context& io, const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + hang_limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    io.restart();
    io.run_for(5ms);
  }
  return true;
}

// A site serving only the feed, on its own listener, with the program's clock in the test's hands.
class ShortFeed : public ::testing::Test {
 protected:
  ShortFeed() {
    net::ip::tcp::acceptor listener(runtime_.io(), {net::ip::address_v4::loopback(), 0});
    AppState state = host_.state();
    // The guard compares Host with the state's port, so the feed's site gets its own.
    auto local = std::make_shared<LocalAccess>();
    local->port = listener.local_endpoint().port();
    local->session_token = host_.state().local->session_token;
    state.local = local;
    auto site = std::make_shared<Site>(site_without_routes(state));
    const PlayerEventsOptions options{
        .keep_alive = feed_keep_alive, .game_check = feed_game_check, .queue_capacity = 64};
    site->router.add("GET", "/player/events", Gates{},
                     [state, options](Request&) { return player_events_with(state, options); });
    port_ = local->port;
    net::co_spawn(runtime_.executor(), run_server(std::move(listener), site), net::detached);
  }

  StreamClient open() {
    return StreamClient(port_, {"Host: 127.0.0.1:" + std::to_string(port_), host_.cookie_line()});
  }
  std::size_t receivers() const { return host_.state().game_events->receiver_count(); }

  TakenClock clock_;
  RunningHost host_;
  Runtime runtime_{2};
  std::uint16_t port_ = 0;
};

TEST_F(ShortFeed, KeepAliveAfterQuiet) {
  set_running(host_.state(), "tumblo");
  auto client = open();
  ASSERT_TRUE(client.wait_for(": ready\n\n"));
  // The keep-alive's wait may begin again once, when the ready event was written after it began.
  ASSERT_TRUE(
      clock_.run_out_until(feed_keep_alive, [&] { return client.wait_for(": ready\n\n:\n\n", 5ms); }));
  EXPECT_EQ(client.body().substr(0, 24), "retry: 1000\n: ready\n\n:\n\n");
}

TEST_F(ShortFeed, EndsWhenTheGameStopsOrChanges) {
  set_running(host_.state(), "tumblo");
  const auto before = receivers();
  auto stopped = open();
  auto changed = open();
  ASSERT_TRUE(stopped.wait_for(": ready\n\n"));
  ASSERT_TRUE(changed.wait_for(": ready\n\n"));
  EXPECT_EQ(receivers(), before + 2);

  set_running(host_.state(), "other");
  EXPECT_TRUE(clock_.run_out_until(feed_game_check, [&] { return changed.wait_for_end(5ms); }));
  set_running(host_.state(), std::nullopt);
  EXPECT_TRUE(clock_.run_out_until(feed_game_check, [&] { return stopped.wait_for_end(5ms); }));
  EXPECT_TRUE(wait_until([&] { return receivers() == before; }));
}

TEST_F(ShortFeed, AStreamWhoseClientLeftEndsAtTheNextCheck) {
  set_running(host_.state(), "tumblo");
  const auto before = receivers();
  {
    auto client = open();
    ASSERT_TRUE(client.wait_for(": ready\n\n"));
    EXPECT_EQ(receivers(), before + 1);
    client.close();
  }
  // No action arrives for the game, yet the task ends at its next check and lets go of its receiver.
  EXPECT_TRUE(clock_.run_out_until(feed_game_check, [&] { return receivers() == before; }));
}

// The wire bytes of taken events, as the writer sends them.
std::string wire(const std::vector<StreamEvent>& batch) {
  std::string out;
  for (const auto& event : batch) event.append_to(out);
  return out;
}

StreamEvent fixed(std::string_view text) {
  return StreamEvent{nullptr, text};
}

// The stream task alone, on an io_context of the test's own.
TEST(StreamPlayerEvents, HoldsAtMost64EventsForASlowReaderAndStillEndsOnTheGameCheck) {
  TakenClock clock;
  net::io_context io;
  auto bus = Bus::create();
  auto game = std::make_shared<GameLock>();
  game->write().game.running = "tumblo";
  auto queue = std::make_shared<EventQueue>(io.get_executor(), 64);
  net::co_spawn(io, stream_player_events("tumblo", queue, bus->subscribe(), game, feed_game_check),
                net::detached);
  io.poll();
  for (int i = 0; i < 100; ++i) bus->publish(json{{"game", "tumblo"}, {"i", i}});
  io.poll();
  EXPECT_EQ(queue->size(), 64u);  // the ready event and 63 actions; the task waits for room
  EXPECT_EQ(bus->receiver_count(), 1u);

  game->write().game.running.reset();
  ASSERT_TRUE(clock.run_out(feed_game_check));
  run_until(io, [&] { return bus->receiver_count() == 0; });
  EXPECT_EQ(bus->receiver_count(), 0u);
  // The events queued before the end are still handed out, in order, then the end.
  std::optional<std::string> drained;
  bool ended = false;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        std::vector<StreamEvent> batch;
        if (!co_await queue->take(batch)) co_return;
        EXPECT_EQ(batch.size(), 64u);
        drained = wire(batch);
        queue->release(batch.size());
        ended = !co_await queue->take(batch);
      },
      net::detached);
  io.restart();
  io.run_for(1s);
  ASSERT_TRUE(drained);
  EXPECT_TRUE(
      drained->starts_with("retry: 1000\n: ready\n\n"
                           R"(data: {"game":"tumblo","i":0})"
                           "\n\n"
                           R"(data: {"game":"tumblo","i":1})"
                           "\n\n"));
  EXPECT_TRUE(drained->ends_with(R"(data: {"game":"tumblo","i":62})"
                                 "\n\n"));
  EXPECT_TRUE(ended);
}

// Every stream of a game writes the same bytes, from one text made for all of them.
TEST(StreamPlayerEvents, StreamsOfOneGameShareTheActionsText) {
  TakenClock clock;
  net::io_context io;
  auto bus = Bus::create();
  auto game = std::make_shared<GameLock>();
  game->write().game.running = "tumblo";
  std::vector<std::shared_ptr<EventQueue>> queues;
  for (int i = 0; i < 2; ++i) {
    queues.push_back(std::make_shared<EventQueue>(io.get_executor(), 64));
    net::co_spawn(io, stream_player_events("tumblo", queues.back(), bus->subscribe(), game, feed_game_check),
                  net::detached);
  }
  io.poll();
  bus->publish(json{{"game", "tumblo"}, {"type", "jump"}, {"username", "Zoë"}});
  io.poll();
  std::vector<std::vector<StreamEvent>> taken(2);
  for (int i = 0; i < 2; ++i)
    net::co_spawn(
        io, [&, i]() -> net::awaitable<void> { co_await queues[i]->take(taken[i]); }, net::detached);
  io.poll();
  ASSERT_EQ(taken[0].size(), 2u);
  ASSERT_EQ(taken[1].size(), 2u);
  EXPECT_EQ(wire(taken[0]),
            "retry: 1000\n: ready\n\n"
            R"(data: {"game":"tumblo","type":"jump","username":"Zoë"})"
            "\n\n");
  EXPECT_EQ(wire(taken[1]), wire(taken[0]));
  ASSERT_TRUE(taken[0][1].data);
  EXPECT_EQ(taken[0][1].data.get(), taken[1][1].data.get());
  game->write().game.running.reset();
  for (auto& queue : queues) queue->close_receiver();
  // Both streams end at their next game check.
  ASSERT_TRUE(clock.run_out(feed_game_check, 2));
  EXPECT_TRUE(run_until(io, [&] { return bus->receiver_count() == 0; }));
}

TEST(EventQueue, TakenEventsHoldTheirPlacesUntilReleasedAndSendingStopsWhenTheReaderLeaves) {
  net::io_context io;
  EventQueue queue(io.get_executor(), 2);
  std::vector<bool> sent;
  std::vector<std::string> names{"e0", "e1", "e2", "e3", "after"};
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        for (const auto& name : names) sent.push_back(co_await queue.send(fixed(name)));
      },
      net::detached);
  io.poll();
  EXPECT_EQ(sent, (std::vector<bool>{true, true}));  // the third waits for room

  std::vector<StreamEvent> batch;
  std::optional<bool> took;
  net::co_spawn(
      io, [&]() -> net::awaitable<void> { took = co_await queue.take(batch); }, net::detached);
  io.poll();
  ASSERT_EQ(took, true);
  EXPECT_EQ(wire(batch), "e0e1");
  // Being written still counts: the third is not let in before the writer is done.
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(queue.size(), 2u);
  queue.release(batch.size());
  io.poll();
  EXPECT_EQ(sent, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(queue.size(), 2u);  // e2 and e3 queued, and `after` waits for room

  queue.close_receiver();
  io.poll();
  EXPECT_EQ(sent, (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(EventQueue, KeepAliveIsOfferedOnlyToAnIdleQueueAndTheEndComesAfterTheQueuedEvents) {
  net::io_context io;
  EventQueue queue(io.get_executor(), 4);
  EXPECT_TRUE(queue.offer_when_idle(fixed(":\n\n")));
  EXPECT_FALSE(queue.offer_when_idle(fixed(":\n\n")));  // one is queued already

  std::vector<StreamEvent> batch;
  std::vector<std::string> seen;
  bool ended = false;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        while (co_await queue.take(batch)) {
          seen.push_back(wire(batch));
          EXPECT_FALSE(queue.offer_when_idle(fixed(":\n\n")));  // still being written
          queue.release(batch.size());
        }
        ended = true;
      },
      net::detached);
  io.poll();
  EXPECT_EQ(seen, (std::vector<std::string>{":\n\n"}));

  net::co_spawn(
      io, [&]() -> net::awaitable<void> { co_await queue.send(fixed("last")); }, net::detached);
  io.poll();
  queue.close_sender();
  io.poll();
  EXPECT_EQ(seen, (std::vector<std::string>{":\n\n", "last"}));
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace vt::test
