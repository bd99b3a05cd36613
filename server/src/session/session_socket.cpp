#include "session/session_socket.hpp"

#include "http/api_error.hpp"
#include "http/http_server.hpp"
#include "lib/base/random.hpp"
#include "lib/base/scoped_count.hpp"
#include "lib/base/text.hpp"
#include "lib/bus/channel_end.hpp"
#include "lib/bus/notifier.hpp"
#include "lib/runtime/background_task.hpp"
#include "relay/relay_state.hpp"
#include "session/page_layer.hpp"
#include "session/page_messages.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>

namespace vt {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t max_page_message = 65'536;

using PageSocket = websocket::stream<PageLayer>;

// A comma-separated header holding `token`, compared without regard to ASCII case.
bool header_has_token(const Request& request, std::string_view name, std::string_view token) {
  for (const auto& header : request.headers) {
    if (header.name != name) continue;
    const std::string value = lower_ascii(header.value);
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      auto piece = rest.substr(0, comma);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
      if (piece == token) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool is_websocket_upgrade(const Request& request) {
  return request.method == "GET" && header_has_token(request, "connection", "upgrade") &&
         header_has_token(request, "upgrade", "websocket") &&
         request.header("sec-websocket-version") == "13" && request.header("sec-websocket-key").has_value();
}

struct Frame {
  bool ended = false;
  bool text = false;
  std::string data;
};
using FrameChannel = net::experimental::channel<void(boost::system::error_code, Frame)>;

std::atomic<std::size_t> reader_count{0};
std::atomic<std::size_t> waiting_reader_count{0};

// Hands each frame over through a channel of one place, then rings the session's wake-up,
// which the bus rings too: the session waits on that one channel for both sources.
net::awaitable<void> read_frames(std::shared_ptr<PageSocket> ws, std::shared_ptr<FrameChannel> out,
                                 std::shared_ptr<Notifier::Channel> wake) {
  const ScopedCount running(reader_count);
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws->async_read(buffer, use_tuple);
    Frame frame{static_cast<bool>(ec), !ec && ws->got_text(),
                ec ? std::string() : beast::buffers_to_string(buffer.data())};
    // The place is taken while the session writes: this send waits until the session takes the
    // frame, or until it ends and its closer cancels the wait.
    std::optional<ScopedCount> waiting;
    if (out->ready()) waiting.emplace(waiting_reader_count);
    auto [send_ec] = co_await out->async_send(boost::system::error_code{}, std::move(frame), use_tuple);
    waiting.reset();
    if (send_ec) co_return;
    ring(*wake);
    if (ec) co_return;
  }
}

// Writes our own message (a bus message is written from its shared text instead).
net::awaitable<bool> write_text(PageSocket& ws, const std::string& text) {
  ws.text(true);
  auto [ec, n] = co_await ws.async_write(net::buffer(text), use_tuple);
  co_return !ec;
}

net::awaitable<bool> write_message(PageSocket& ws, const json& message) {
  const std::string text = dump_json(message);
  co_return co_await write_text(ws, text);
}

net::awaitable<void> run_session(AppState state, std::shared_ptr<PageSocket> ws) {
  auto bus = state.relay->ui_events->subscribe();
  // gcc12-coroutine: braced lists named first
  const json status = {{"link", serialize_link_state(state.relay->link_state())}, {"type", "relay-status"}};
  if (!co_await write_message(*ws, status)) co_return;
  const json welcome = {{"type", "welcome"}};
  if (state.relay->online() && !co_await write_message(*ws, welcome)) co_return;

  auto executor = co_await net::this_coro::executor;
  auto frames = std::make_shared<FrameChannel>(executor, 1);
  auto armed = co_await bus.arm();
  struct Closer {
    std::shared_ptr<PageSocket> ws;
    std::shared_ptr<FrameChannel> frames;
    ~Closer() {
      end_channel(*frames);
      beast::error_code ignored;
      ws->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
      ws->next_layer().close(ignored);
    }
  } closer{ws, frames};
  // Beside the loop, so that a read is never cancelled halfway through a frame; it ends when the
  // closer ends the channel and the socket, whichever of the two it waits on.
  start_task(executor, "session reader", read_frames(ws, frames, armed->channel()));

  for (;;) {
    // Whichever source is ready, starting at a random one; one wait when neither is.
    std::optional<Bus::Delivered> published;
    std::optional<Frame> frame;
    unsigned char start = 0;
    fill_random(std::span(&start, 1));
    for (int i = 0; i < 2 && !published && !frame; ++i) {
      if ((start + i) % 2 == 0)
        published = bus.try_receive_message();
      else
        frames->try_receive([&](boost::system::error_code, Frame f) { frame = std::move(f); });
    }
    if (!published && !frame) {
      if (!co_await armed->wait()) co_return;
      continue;
    }
    if (published) {
      if (std::holds_alternative<Bus::Closed>(*published)) co_return;
      // The message's one text, made once for every session that writes it.
      if (const auto* message = std::get_if<Bus::Shared>(&*published)) {
        const auto text = Bus::text_of(*message);
        if (!co_await write_text(*ws, *text)) co_return;
      }
      continue;  // a lag only means the oldest messages are gone
    }
    if (frame->ended || !frame->text) co_return;
    if (auto answer = handle_page_message(state, frame->data))
      if (!co_await write_message(*ws, *answer)) co_return;
  }
}

}  // namespace

std::size_t session_readers_running_for_tests() {
  return reader_count.load();
}

std::size_t session_readers_waiting_for_room_for_tests() {
  return waiting_reader_count.load();
}

net::awaitable<Response> session_upgrade(const AppState& state, Request& request) {
  if (!is_websocket_upgrade(request)) throw api_plain_text(400, "This address takes a WebSocket connection.");
  if (!state.relay->signed_in_email()) throw api_unauthorized("Not signed in.");
  Response response = empty_response(101);
  response.upgrade = [state](Handoff handoff) -> net::awaitable<void> {
    auto ws = std::make_shared<PageSocket>(std::move(handoff.socket));
    ws->read_message_max(max_page_message);
    // One message, one frame, however long.
    ws->auto_fragment(false);
    // The page sends text frames only: a ping or a pong ends the session. Beast answers a ping
    // itself after this call, so the socket is closed first and the pong never goes out.
    ws->control_callback([socket = &ws->next_layer()](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) return;
      beast::error_code ignored;
      socket->close(ignored);
    });
    ws->set_option(
        websocket::stream_base::decorator([headers = handoff.headers](websocket::response_type& answer) {
          for (const auto& h : headers) answer.set(h.name, h.value);
        }));
    auto [ec] = co_await ws->async_accept(handoff.raw->message, use_tuple);
    if (ec) co_return;
    ws->next_layer().handshake_written();
    co_await run_session(state, ws);
  };
  co_return response;
}

}  // namespace vt
