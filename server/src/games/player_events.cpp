#include "games/player_events.hpp"

#include "games/active_game.hpp"
#include "http/api_error.hpp"
#include "lib/bus/bus.hpp"
#include "lib/json/json_member.hpp"
#include "lib/runtime/background_task.hpp"
#include "lib/runtime/program_clock.hpp"
#include "lib/runtime/road_strand.hpp"
#include "lib/runtime/strand_hop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <optional>
#include <variant>

namespace vt {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace net::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::string_view ready_event = "retry: 1000\n: ready\n\n";
constexpr std::string_view keep_alive_event = ":\n\n";
// A client that takes no bytes for this long is treated as gone.
constexpr std::chrono::seconds write_limit{60};

std::optional<std::string> running_game(GameLock& lock) {
  const auto view = lock.read();
  return view.game.running;
}

bool is_action_of(const json& action, std::string_view game) {
  return string_member_is(action, "game", game);
}

net::awaitable<void> forward_game_actions(const std::string& game, EventQueue& queue, Bus::Receiver& events) {
  for (;;) {
    auto received = co_await events.receive_message();
    if (std::holds_alternative<Bus::Closed>(received)) co_return;
    const auto* message = std::get_if<Bus::Shared>(&received);
    if (!message || !is_action_of((*message)->value(), game)) continue;  // fell behind, or another game's
    // The action's text is made once and shared by every stream of the game.
    StreamEvent event{Bus::text_of(*message), {}};
    if (!co_await queue.send(std::move(event))) co_return;
  }
}

net::awaitable<void> watch_game(const std::string& game, GameLock& lock, const EventQueue& queue,
                                ProgramClock::duration period) {
  ProgramTimer timer(co_await net::this_coro::executor);
  for (;;) {
    if (running_game(lock) != game) co_return;
    // A reloaded player frame leaves its old stream behind; it ends here rather than at its next action.
    if (!queue.receiver_open()) co_return;
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
  }
}

// When the writer last wrote, and since when a write is under way; touched on the stream's
// strand only.
struct WriterClock {
  ProgramClock::time_point last_write = ProgramClock::now();
  std::optional<ProgramClock::time_point> writing_since;
};

// Writes what is queued in one write each time, so that a burst of actions costs one system call.
net::awaitable<void> write_events(tcp::socket& socket, EventQueue& queue, WriterClock& clock) {
  constexpr std::size_t kept_room = 256 * 1024;  // a larger buffer, left by a huge action, is let go
  std::vector<StreamEvent> batch;
  std::string bytes;
  for (;;) {
    if (!co_await queue.take(batch)) co_return;
    bytes.clear();
    std::size_t size = 0;
    for (const auto& event : batch) size += event.size();
    bytes.reserve(size);
    for (const auto& event : batch) event.append_to(bytes);
    clock.writing_since = ProgramClock::now();
    // What the socket takes at once is written here; only the rest waits for the socket, so an
    // event that fits costs no completion to be run later (on another thread).
    boost::system::error_code ec;
    std::size_t sent = 0;
    while (sent < bytes.size() && !ec)
      sent += socket.write_some(net::buffer(bytes.data() + sent, bytes.size() - sent), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
    if (!ec && sent < bytes.size()) {
      auto [rest_ec, n] =
          co_await net::async_write(socket, net::buffer(bytes.data() + sent, bytes.size() - sent), use_tuple);
      ec = rest_ec;
    }
    clock.writing_since.reset();
    clock.last_write = ProgramClock::now();
    queue.release(batch.size());
    batch.clear();
    if (ec) co_return;
    if (bytes.capacity() > kept_room) std::string().swap(bytes);
  }
}

// One timer for the stream's two clocks: the keep-alive after a quiet interval, and the end of a
// client that has not taken the bytes of a write within write_limit. It sleeps in between; a busy
// stream costs it nothing per event.
net::awaitable<void> watch_clock(EventQueue& queue, const WriterClock& clock,
                                 ProgramClock::duration keep_alive) {
  ProgramTimer timer(co_await net::this_coro::executor);
  auto not_before = ProgramClock::time_point::min();
  for (;;) {
    // While a write is under way it looks again every keep-alive interval at most, so that the
    // first keep-alive after the write's end is never late.
    const auto due = clock.writing_since
                         ? std::min(*clock.writing_since + write_limit, ProgramClock::now() + keep_alive)
                         : clock.last_write + keep_alive;
    timer.expires_at(std::max(due, not_before));
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
    const auto now = ProgramClock::now();
    if (clock.writing_since) {
      if (now - *clock.writing_since >= write_limit) co_return;  // ends the stream
      continue;
    }
    if (now - clock.last_write < keep_alive) continue;
    StreamEvent keep{nullptr, keep_alive_event};
    queue.offer_when_idle(std::move(keep));  // refused only when events are on their way anyway
    not_before = now + keep_alive;
  }
}

// The client never sends anything on an event stream, so the read ends only when it leaves.
net::awaitable<void> watch_peer(tcp::socket& socket) {
  std::array<char, 1024> sink;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(net::buffer(sink), use_tuple);
    if (ec) co_return;
  }
}

net::awaitable<void> write_on_feed(tcp::socket& socket, std::shared_ptr<EventQueue> queue,
                                   ProgramClock::duration keep_alive) {
  WriterClock clock;
  co_await (write_events(socket, *queue, clock) || watch_peer(socket) ||
            watch_clock(*queue, clock, keep_alive));
}

// `socket` served from the feed's own context, so that its readiness wakes the feed's thread and
// no other (a connection may have been served on another context).
tcp::socket onto_feed(tcp::socket socket, const net::any_io_executor& feed) {
  auto& feed_context = net::query(feed, net::execution::context);
  if (&socket.get_executor().context() == &feed_context) return socket;
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (ec) return socket;  // gone already: the writer sees that where it is
  const auto descriptor = socket.release(ec);
  if (ec) return socket;  // still open where it was: served from there
  return tcp::socket(feed, local.protocol(), descriptor);
}

net::awaitable<void> write_player_events(Handoff handoff, std::shared_ptr<EventQueue> queue,
                                         ProgramClock::duration keep_alive) {
  // The writer runs on the feed's strand with its stream task (see road_strand).
  const auto feed = feed_strand(co_await net::this_coro::executor);
  tcp::socket socket = onto_feed(std::move(handoff.socket), feed);
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);  // each event goes out as soon as it is written
  socket.non_blocking(true, ignored);               // for the writer's direct writes
  co_await run_on(feed, write_on_feed(socket, queue, keep_alive));
  queue->close_receiver();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Records the end of the sending side however the stream task ends (the normal end also wakes
// the writer; this covers a task torn down without finishing).
struct SenderEnd {
  std::shared_ptr<EventQueue> queue;
  ~SenderEnd() { queue->close_sender(/*wake=*/false); }
};

}  // namespace

net::awaitable<void> stream_player_events(std::string game, std::shared_ptr<EventQueue> queue,
                                          Bus::Receiver game_events, std::shared_ptr<GameLock> game_lock,
                                          ProgramClock::duration game_check) {
  const SenderEnd end{queue};
  StreamEvent ready{nullptr, ready_event};
  co_await queue->send(std::move(ready));
  co_await (forward_game_actions(game, *queue, game_events) ||
            watch_game(game, *game_lock, *queue, game_check));
  queue->close_sender();
}

net::awaitable<Response> player_events_with(const AppState& state, PlayerEventsOptions options) {
  const auto game = running_game(*state.game);
  if (!game) throw api_forbidden("No game is running.");
  const auto feed = feed_strand(co_await net::this_coro::executor);
  auto queue = std::make_shared<EventQueue>(feed, options.queue_capacity);
  start_task(
      feed, "player events",
      stream_player_events(*game, queue, state.game_events->subscribe(), state.game, options.game_check));

  // The receiving end closes when the answer is dropped, whether or not its stream ever ran; the
  // stream task sees that at its next game check.
  std::shared_ptr<EventQueue> reader(queue.get(),
                                     [queue](EventQueue*) { queue->close_receiver(/*wake=*/false); });
  Response response;
  response.headers.push_back({"content-type", "text/event-stream"});
  response.stream = [reader, keep_alive = options.keep_alive](Handoff handoff) {
    return write_player_events(std::move(handoff), reader, keep_alive);
  };
  co_return response;
}

net::awaitable<Response> player_events(const AppState& state, Request&) {
  const PlayerEventsOptions defaults;  // gcc12-coroutine: named options
  co_return co_await player_events_with(state, defaults);
}

}  // namespace vt
