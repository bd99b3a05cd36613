#include "local/player_events.hpp"

#include "lib/api_error.hpp"
#include "lib/spawn.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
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
  const auto view = expect_game_read(lock);
  return view.game.running;
}

bool is_action_of(const json& action, std::string_view game) {
  if (!action.is_object()) return false;
  const auto found = action.find("game");
  return found != action.end() && found->is_string() && found->get_ref<const std::string&>() == game;
}

net::awaitable<void> forward_game_actions(const std::string& game, EventQueue& queue, Bus::Receiver& events) {
  for (;;) {
    auto received = co_await events.receive();
    if (std::holds_alternative<Bus::Closed>(received)) co_return;
    const auto* action = std::get_if<std::shared_ptr<const json>>(&received);
    if (!action || !is_action_of(**action, game)) continue;  // fell behind, or another game's
    if (!co_await queue.send("data: " + dump_json(**action) + "\n\n")) co_return;
  }
}

net::awaitable<void> watch_game(const std::string& game, GameLock& lock, const EventQueue& queue,
                                std::chrono::steady_clock::duration period) {
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    if (running_game(lock) != game) co_return;
    // A reloaded player frame leaves its old stream behind; it ends here rather than at its next action.
    if (!queue.receiver_open()) co_return;
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
  }
}

net::awaitable<void> write_events(tcp::socket& socket, EventQueue& queue,
                                  std::chrono::steady_clock::duration keep_alive) {
  net::steady_timer limit(socket.get_executor());
  for (;;) {
    auto next = co_await queue.receive(keep_alive);
    if (std::holds_alternative<EventQueue::Ended>(next)) co_return;
    const auto* event = std::get_if<std::string>(&next);
    const std::string_view bytes = event ? std::string_view(*event) : keep_alive_event;
    limit.expires_after(write_limit);
    const auto written =
        co_await (net::async_write(socket, net::buffer(bytes), use_tuple) || limit.async_wait(use_tuple));
    if (written.index() != 0 || std::get<0>(std::get<0>(written))) co_return;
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

net::awaitable<void> write_player_events(Handoff handoff, std::shared_ptr<EventQueue> queue,
                                         std::chrono::steady_clock::duration keep_alive) {
  tcp::socket& socket = handoff.socket;
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);  // each event goes out as soon as it is written
  co_await (write_events(socket, *queue, keep_alive) || watch_peer(socket));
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
                                          std::chrono::steady_clock::duration game_check) {
  const SenderEnd end{queue};
  co_await queue->send(std::string(ready_event));
  co_await (forward_game_actions(game, *queue, game_events) ||
            watch_game(game, *game_lock, *queue, game_check));
  queue->close_sender();
}

net::awaitable<Response> player_events_with(const AppState& state, PlayerEventsOptions options) {
  const auto game = running_game(*state.game);
  if (!game) throw api_forbidden("No game is running.");
  const auto executor = co_await net::this_coro::executor;
  auto queue = std::make_shared<EventQueue>(executor, options.queue_capacity);
  spawn_logged(
      executor,
      stream_player_events(*game, queue, state.game_events->subscribe(), state.game, options.game_check),
      "player events");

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
  const PlayerEventsOptions defaults;  // named: g++ 12 mishandles temporaries inside co_await
  co_return co_await player_events_with(state, defaults);
}

}  // namespace vt
