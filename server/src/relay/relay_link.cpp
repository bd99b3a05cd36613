#include "relay/relay_link.hpp"

#include "relay/backoff.hpp"
#include "relay/relay_socket.hpp"

#include "identity/base64.hpp"
#include "identity/signed_reply.hpp"
#include "lib/base/random.hpp"
#include "lib/base/scoped_count.hpp"
#include "lib/base/utf8.hpp"
#include "lib/bus/channel_end.hpp"
#include "lib/http/tls_context.hpp"
#include "lib/json/json_member.hpp"
#include "lib/log/log.hpp"
#include "lib/runtime/background_task.hpp"
#include "lib/runtime/program_clock.hpp"
#include "machine/machine_id.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <variant>

namespace vt {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr auto welcome_timeout = 15s;
constexpr auto keep_alive_period = 20s;
// A relay that takes the connection and then says nothing must not keep the link connecting
// for ever: the connection and both handshakes are bounded, and running out is unreachable.
constexpr auto connect_limit = 30s;
constexpr std::string_view unreachable_text = "Vantorelle is unreachable. Retrying…";

struct Outcome {
  enum class Kind { signed_out, refused, offline };
  Kind kind;
  std::string reason;
  std::optional<std::chrono::seconds> wait;
  std::string unreachable_error;  // logged, unless the task was stopped meanwhile
};

Outcome offline(std::string reason, std::optional<std::chrono::seconds> wait = std::nullopt) {
  return {Outcome::Kind::offline, std::move(reason), wait};
}

// A task that RelayState::stop has moved on from ends here quietly.
struct Cancelled {};

using Step = std::variant<Outcome, Cancelled>;

std::optional<std::string> refusal_reason(const RelaySocket::Answer& answer) {
  // Empty or blank text says nothing: it is no reason, so the next source or the status speaks.
  const auto says_something = [](const std::string& text) { return !trim_unicode_space(text).empty(); };
  if (const auto header = answer.find("x-refusal-reason"); header != answer.end()) {
    const std::string_view value = header->value();
    const bool visible =
        std::all_of(value.begin(), value.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
    if (visible) {
      if (auto bytes = decode_base64(value)) {
        std::string text(bytes->begin(), bytes->end());
        if (is_valid_utf8(text) && says_something(text)) return first_chars(text, 300);
      }
    }
  }
  if (auto body = parse_json(answer.body())) {
    if (const std::string* error = find_string_member(*body, "error"); error && says_something(*error))
      return first_chars(*error, 300);
  }
  return std::nullopt;
}

Outcome refusal_outcome(const RelaySocket::Answer& answer) {
  const auto reason = refusal_reason(answer);
  const unsigned status = answer.result_int();
  switch (status) {
    case 401:
      return {Outcome::Kind::signed_out, reason.value_or("Your session ended. Sign in again."), std::nullopt};
    case 403:
      return {Outcome::Kind::refused, reason.value_or("Vantorelle refused this connection."), std::nullopt};
    case 429:
      return offline(reason.value_or("Too many connection attempts. Waiting…"), 30s);
    default:
      return offline(reason.value_or("Vantorelle refused the connection (" + std::to_string(status) + ")."));
  }
}

json member_or_null(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? json(nullptr) : *found;
}

// Everything a live connection waits for arrives on one channel, in arrival order: frames
// from the reader, keep-alive ticks, queued texts, the welcome time-out. One wait on one
// channel is simple to cancel and starves no source.
struct LinkEvent {
  enum class Kind { text, other_frame, ended, tick, outgoing, outgoing_closed, welcome_timeout };
  Kind kind;
  std::string data;
};
using LinkEvents = net::experimental::channel<void(boost::system::error_code, LinkEvent)>;

std::atomic<std::size_t> helper_count{0};
std::atomic<std::size_t> waiting_helper_count{0};

// A helper's hand-over of one event: at once while the channel has room; else (the loop writes to
// a relay that does not read) a wait until the loop takes an event, or until the connection's
// closer ends the channel. False once the channel is closed.
net::awaitable<bool> hand_over(LinkEvents& out, LinkEvent event) {
  // A failed try_send leaves the event as it was.
  if (out.try_send(boost::system::error_code{}, std::move(event))) co_return true;
  if (!out.is_open()) co_return false;
  const ScopedCount waiting(waiting_helper_count);
  // NOLINTNEXTLINE(bugprone-use-after-move): a failed try_send leaves the event as it was
  auto [ec] = co_await out.async_send(boost::system::error_code{}, std::move(event), use_tuple);
  co_return !ec;
}

// Dispatch of one text message: pending requests first, then the fan-out by type. A viewer action
// is parsed once and the same message goes on both buses, relay_actions first.
void dispatch(RelayState& relay, std::string_view text) {
  auto message = parse_json(text);
  if (!message) return;  // not JSON: dropped
  if (relay.serve_pending(*message)) return;
  const std::string* type = find_string_member(*message, "type");
  if (type == nullptr) return;
  const std::string& name = *type;
  if (name == "action") {
    auto shared = Bus::message(std::move(*message));
    relay.relay_actions->publish_message(shared);
    relay.ui_events->publish_message(std::move(shared));
  } else if (name == "maintenance" || name == "update-info") {
    const char* member = name == "maintenance" ? "maintenance" : "update";
    relay.set_availability_member(member, *message);
    relay.ui_events->publish(std::move(*message));
  } else if (name == "live-event" || name == "source-status" || name == "control-ok" ||
             name == "control-error" || name == "catalog-changed" || name == "gifts-updated") {
    relay.ui_events->publish(std::move(*message));
  }
}

// The relay sends many small frames; a sender that holds a small frame back until the previous
// one is acknowledged (Nagle) must not wait for our delayed acknowledgement (up to 40 ms). Linux
// acknowledges such a frame as soon as we have read it, except after we sent something of our
// own: then it delays its acknowledgements, hoping to carry them on our next data. So quick
// acknowledgements are asked for again at the first read after each of our sends.
void ack_promptly(tcp::socket& socket) {
#if defined(TCP_QUICKACK)
  const int on = 1;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  (void)socket;
#endif
}

// Once the link is online the reader dispatches what it reads itself, with no hop through the
// connection's channel; until then (and while texts it queued there are not yet taken, so that
// arrival order holds) texts go through the channel. Touched on the connection's strand only.
struct Inbox {
  std::shared_ptr<RelayState> relay;
  std::uint64_t generation;
  bool online = false;
  bool ended = false;           // the connection is being closed: nothing more is dispatched
  bool sent_since_read = true;  // we sent something (or the connection is new): see ack_promptly
  std::size_t queued_texts = 0;
};

// Where and how to open the connection, worked out before any I/O.
struct Handshake {
  std::string host;  // as the URL gives it; IPv6 without brackets
  std::string port;
  std::string host_header;
  std::string target;
  RelaySocket::Headers headers;
};

class Attempt {
 public:
  Attempt(std::shared_ptr<RelayState> relay, std::uint64_t generation)
      : relay_(std::move(relay)), generation_(generation) {}

  // One connection: connect and handshake, the signed welcome, then the online loop.
  net::awaitable<Step> run(std::string_view token) {
    const std::string nonce = new_nonce();
    const auto& url = relay_->relay_url;
    co_await settle_machine_id();
    Handshake handshake;
    const std::string authorization = "Session " + std::string(token);
    const std::array<std::pair<const char*, std::string_view>, 4> wanted = {
        {{"authorization", authorization},
         {"x-machine-id", machine_id()},
         {"x-client-nonce", nonce},
         {"x-app-version", VANTORELLE_VERSION}}};
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      auto value = to_header_value(wanted[i].second);
      if (!value) co_return offline(value.error().text);
      handshake.headers.emplace_back(wanted[i].first, std::move(*value));
    }
    const bool tls = url.scheme() == "wss";
    if (!tls && url.scheme() != "ws") co_return offline("The relay address is not a WebSocket address.");
    handshake.host = std::string(url.host_address());
    handshake.port = url.has_port() ? std::string(url.port()) : (tls ? "443" : "80");
    handshake.host_header = std::string(url.encoded_host_and_port());
    handshake.target = std::string(url.encoded_resource());
    if (handshake.target.empty()) handshake.target = "/";

    auto executor = co_await net::this_coro::executor;
    tcp::resolver resolver(executor);
    tcp::resolver::results_type endpoints;
    {
      interrupt_on_stop(co_await net::this_coro::cancellation_state, [&resolver] { resolver.cancel(); });
      auto [resolve_ec, found] =
          co_await resolver.async_resolve(handshake.host, handshake.port, past_cancellation());
      if (resolve_ec) co_return unreachable(resolve_ec);
      endpoints = std::move(found);
    }
    if (!tls) co_return co_await connect(make_plain_relay_socket(executor), endpoints, handshake, nonce);
    auto context = client_tls_context();
    if (!context) co_return unreachable(context.error());
    co_return co_await connect(make_tls_relay_socket(executor, **context), endpoints, handshake, nonce);
  }

 private:
  net::awaitable<Step> connect(std::shared_ptr<RelaySocket> ws, const tcp::resolver::results_type& endpoints,
                               const Handshake& handshake, const std::string& nonce) {
    auto executor = co_await net::this_coro::executor;
    auto events = std::make_shared<LinkEvents>(executor, 64);
    events_ = events;
    inbox_ = std::make_shared<Inbox>(Inbox{relay_, generation_});

    const auto connect_ec = co_await ws->connect(endpoints, connect_limit, handshake.host);
    if (connect_ec) co_return unreachable(connect_ec);
    RelaySocket::Answer answer;
    const auto handshake_ec =
        co_await ws->handshake(answer, handshake.host_header, handshake.target, handshake.headers);
    if (handshake_ec == websocket::error::upgrade_declined) co_return refusal_outcome(answer);
    if (handshake_ec) co_return unreachable(handshake_ec);

    struct Closer {
      std::shared_ptr<RelaySocket> ws;
      std::shared_ptr<LinkEvents> events;
      std::shared_ptr<Inbox> inbox;
      std::vector<std::shared_ptr<ProgramTimer>>& timers;
      std::shared_ptr<OutgoingQueue>& queue;
      ~Closer() {
        inbox->ended = true;
        for (auto& timer : timers) timer->cancel();
        end_channel(*events);       // ends every helper's wait to hand an event over
        if (queue) queue->close();  // ends the pump's wait for a text
        ws->close();
      }
    } closer{ws, events, inbox_, timers_, queue_};
    // Control frames are answered by the WebSocket layer; the welcome wait still has to see them.
    ws->on_control([events, inbox = inbox_](RelaySocket::Control kind) {
      if (kind == RelaySocket::Control::ping) inbox->sent_since_read = true;  // answered with a pong
      if (kind != RelaySocket::Control::close)
        events->try_send(boost::system::error_code{}, LinkEvent{LinkEvent::Kind::other_frame, {}});
    });
    // The helpers end with the connection, which the closer ends however this task ends: the
    // reader when the socket closes, the timers when they are cancelled, the pump when the queue
    // closes, and any of them that waits to hand an event over when the channel ends. The reader
    // runs beside the loop so that a read is never cancelled halfway through a frame.
    start_task(executor, "relay reader", read_messages(ws, events, inbox_));
    start_task(executor, "relay welcome timer",
               after(timer(executor), welcome_timeout, events, LinkEvent::Kind::welcome_timeout, false));
    co_return co_await greet_and_serve(*ws, *events, nonce);
  }

  static Outcome unreachable(const boost::system::error_code& ec) {
    Outcome outcome = offline(std::string(unreachable_text));
    outcome.unreachable_error = ec.message();
    return outcome;
  }

  static net::awaitable<void> read_messages(std::shared_ptr<RelaySocket> ws, std::shared_ptr<LinkEvents> out,
                                            std::shared_ptr<Inbox> inbox) {
    const ScopedCount running(helper_count);
    constexpr std::size_t kept_room = 1024 * 1024;  // a larger buffer, left by a huge message, is let go
    beast::flat_buffer buffer;
    for (;;) {
      buffer.consume(buffer.size());
      if (buffer.capacity() > kept_room) buffer.shrink_to_fit();
      const auto [ec, text] = co_await ws->read(buffer);
      if (inbox->ended) co_return;
      if (std::exchange(inbox->sent_since_read, false)) ack_promptly(ws->tcp());
      if (!ec && inbox->online && inbox->queued_texts == 0) {
        if (!inbox->relay->is_current_link_task(inbox->generation)) co_return;
        const auto bytes = buffer.cdata();
        if (text)
          dispatch(*inbox->relay, std::string_view(static_cast<const char*>(bytes.data()), bytes.size()));
        continue;  // a binary message is ignored while online
      }
      LinkEvent event{text ? LinkEvent::Kind::text
                      : ec ? LinkEvent::Kind::ended
                           : LinkEvent::Kind::other_frame,
                      {}};
      if (text) {
        event.data = beast::buffers_to_string(buffer.cdata());
        ++inbox->queued_texts;
      }
      const bool handed = co_await hand_over(*out, std::move(event));
      if (ec || !handed) co_return;
    }
  }

  // Sends `kind` after `period`, once or (repeating) every period.
  std::shared_ptr<ProgramTimer> timer(const net::any_io_executor& executor) {
    return timers_.emplace_back(std::make_shared<ProgramTimer>(executor));
  }

  static net::awaitable<void> after(std::shared_ptr<ProgramTimer> timer,
                                    std::chrono::steady_clock::duration period,
                                    std::shared_ptr<LinkEvents> out, LinkEvent::Kind kind, bool repeating) {
    const ScopedCount running(helper_count);
    timer->expires_after(period);
    do {  // NOLINT(bugprone-infinite-loop): once, or until the wait or the hand-over ends it
      auto [ec] = co_await timer->async_wait(use_tuple);
      if (ec) co_return;
      // gcc12-coroutine: named event
      LinkEvent event{kind, {}};
      if (!co_await hand_over(*out, std::move(event))) co_return;
      timer->expires_at(timer->expiry() + period);
    } while (repeating);
  }

  static net::awaitable<void> pump(std::shared_ptr<OutgoingQueue> queue, std::shared_ptr<LinkEvents> out) {
    const ScopedCount running(helper_count);
    for (;;) {
      auto text = co_await queue->pop();
      const bool more = text.has_value();
      LinkEvent event{more ? LinkEvent::Kind::outgoing : LinkEvent::Kind::outgoing_closed,
                      std::move(text).value_or("")};
      if (!co_await hand_over(*out, std::move(event)) || !more) co_return;
    }
  }

  net::awaitable<Step> greet_and_serve(RelaySocket& ws, LinkEvents& events, const std::string& nonce) {
    const std::string no_greeting = "Vantorelle did not greet the app. Retrying…";
    auto [ec, first] = co_await events.async_receive(use_tuple);
    if (ec || first.kind != LinkEvent::Kind::text) co_return offline(no_greeting);
    --inbox_->queued_texts;

    const json welcome = parse_json(first.data).value_or(nullptr);
    if (!welcome.is_object() || welcome.value("type", json()) != "welcome")
      co_return offline("Unexpected first message from Vantorelle.");
    auto payload =
        verify_signed_reply(member_or_null(welcome, "identity"), nonce, relay_->relay_key, unix_time_ms());
    if (!payload) co_return Outcome{Outcome::Kind::refused, payload.error().message(), std::nullopt};
    const json machine = member_or_null(*payload, "machineId");
    if (!machine.is_string() || machine.get<std::string>() != machine_id())
      co_return Outcome{Outcome::Kind::refused, "Vantorelle's reply was for a different PC.", std::nullopt};

    if (!go_online(welcome)) co_return Cancelled{};
    auto executor = co_await net::this_coro::executor;
    start_task(executor, "relay queue", pump(queue_, events_));
    start_task(executor, "relay keep-alive",
               after(timer(executor), keep_alive_period, events_, LinkEvent::Kind::tick, true));
    Step ended = co_await serve_online(ws, events);
    end_online_connection();
    co_return ended;
  }

  // Go online: the outgoing queue, the link state, availability and the welcome for the page;
  // false when this task has been stopped meanwhile.
  bool go_online(const json& welcome) {
    queue_ = std::make_shared<OutgoingQueue>();
    if (!relay_->set_outgoing_for(generation_, queue_)) return false;
    if (!relay_->set_link_state_for(generation_, LinkState::online())) return false;
    inbox_->online = true;
    relay_->set_availability({{"maintenance", member_or_null(welcome, "maintenance")},
                              {"update", member_or_null(welcome, "update")}});
    const json status = member_or_null(welcome, "status");
    relay_->ui_events->publish({{"maintenance", member_or_null(welcome, "maintenance")},
                                {"status", status},
                                {"type", "welcome"},
                                {"update", member_or_null(welcome, "update")}});
    if (status.is_object()) {
      json copy = status;
      copy["type"] = "source-status";
      relay_->ui_events->publish(std::move(copy));
    }
    return true;
  }

  void end_online_connection() {
    relay_->clear_outgoing_if(queue_);
    queue_->close();
    if (relay_->is_current_link_task(generation_)) relay_->drop_pending();
  }

  // The online loop: keep-alive ticks, queued texts and incoming messages, in arrival order.
  net::awaitable<Step> serve_online(RelaySocket& ws, LinkEvents& events) {
    const Outcome lost = offline("Lost the connection to Vantorelle. Reconnecting…", 2s);
    for (;;) {
      auto [ec, event] = co_await events.async_receive(use_tuple);
      if (ec) co_return lost;
      switch (event.kind) {
        case LinkEvent::Kind::tick:
          event.data = R"({"type":"ping"})";
          [[fallthrough]];
        case LinkEvent::Kind::outgoing: {
          const auto write_ec = co_await ws.write_text(event.data);
          inbox_->sent_since_read = true;
          if (write_ec) co_return lost;
          break;
        }
        case LinkEvent::Kind::text:
          --inbox_->queued_texts;
          dispatch(*relay_, event.data);
          break;
        case LinkEvent::Kind::ended:
          co_return lost;
        case LinkEvent::Kind::other_frame:
        case LinkEvent::Kind::outgoing_closed:
        case LinkEvent::Kind::welcome_timeout:
          break;
      }
    }
  }

  std::shared_ptr<RelayState> relay_;
  std::uint64_t generation_;
  std::shared_ptr<OutgoingQueue> queue_;
  std::shared_ptr<LinkEvents> events_;
  std::shared_ptr<Inbox> inbox_;
  std::vector<std::shared_ptr<ProgramTimer>> timers_;
};

}  // namespace

std::size_t relay_link_helpers_running_for_tests() {
  return helper_count.load();
}

std::size_t relay_link_helpers_waiting_for_room_for_tests() {
  return waiting_helper_count.load();
}

boost::system::result<std::string, RelayFailure> to_header_value(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return boost::system::result<std::string, RelayFailure>(boost::system::in_place_error,
                                                              RelayFailure{"invalid header"});
  return boost::system::result<std::string, RelayFailure>(boost::system::in_place_value, std::string(text));
}

net::awaitable<void> run_relay_link(std::shared_ptr<RelayState> relay, std::uint64_t generation) {
  auto executor = co_await net::this_coro::executor;
  std::chrono::seconds backoff = 1s;
  for (;;) {
    // Without a valid session the task ends.
    std::optional<Secret> token = relay->valid_session_token(unix_time_ms());
    if (!relay->is_current_link_task(generation)) co_return;
    if (!token) {
      relay->forget_session();
      relay->run_signed_out_hook();
      relay->set_link_state_for(generation, LinkState::signed_out());
      co_return;
    }
    if (!relay->set_link_state_for(generation, LinkState::connecting("Connecting to Vantorelle…"))) co_return;

    Attempt attempt(relay, generation);
    Step step = co_await attempt.run(token->view());
    token.reset();  // wiped
    if (std::holds_alternative<Cancelled>(step) || !relay->is_current_link_task(generation)) co_return;
    auto& outcome = std::get<Outcome>(step);
    if (!outcome.unreachable_error.empty())
      log::warn(log::relay, unreachable_text, {{"error", outcome.unreachable_error}});

    switch (outcome.kind) {
      case Outcome::Kind::signed_out:
        relay->forget_session();
        relay->run_signed_out_hook();
        relay->set_link_state_for(generation, LinkState::signed_out());
        relay->ui_events->publish({{"reason", outcome.reason}, {"type", "signed-out"}});
        co_return;
      case Outcome::Kind::refused:
        relay->run_signed_out_hook();
        if (!relay->set_link_state_for(generation, LinkState::refused(outcome.reason))) co_return;
        backoff = 60s;
        break;
      case Outcome::Kind::offline:
        if (!relay->set_link_state_for(generation, LinkState::offline(outcome.reason))) co_return;
        if (outcome.wait) backoff = *outcome.wait;
        break;
    }
    ProgramTimer wait(executor, backoff);
    co_await wait.async_wait(net::use_awaitable);  // a stop ends the task here
    backoff = next_backoff(backoff);
  }
}

}  // namespace vt
