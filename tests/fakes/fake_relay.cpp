/*
 * Plays the relay's side of a WebSocket session. serve records and judges the handshake, accepts
 * it, queues the welcome, then reads messages until the connection fails, answering each through
 * respond. Everything outgoing passes through the connection's queue to one writer coroutine,
 * whether it comes from serve, the demo stream or a test's send. Tests script and inspect the
 * relay from other threads: mutex_ guards the shared state and records, changed_ wakes their
 * waits, and push posts frames to the I/O thread, where connections are touched.
 */
#include "fakes/fake_relay.hpp"

#include "fakes/demo_stream.hpp"
#include "fakes/fake_account_api.hpp"
#include "fakes/fake_game_server.hpp"
#include "fakes/spawn_reported.hpp"
#include "identity/base64.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <ctime>
#include <random>

namespace vt::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Operations return their error code instead of throwing, so a cancelled timer or a closed
// connection is handled as an ordinary branch.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t max_message = 16'777'216;

// A missing member and one that is not a string both give an empty text, so a malformed message
// matches no type instead of throwing.
std::string text_member(const json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

json control_error(std::string_view of, std::string_view error) {
  return {{"error", error}, {"of", of}, {"type", "control-error"}};
}

}  // namespace

// Closing and dropping are queued like messages, so frames queued before them are written first.
struct RelayFrame {
  enum class Kind { text, binary, ping, close, drop };
  Kind kind;
  std::string data;
};

// One accepted client. Everything here is touched on the I/O thread only.
struct RelayConnection {
  // Members are initialised in declaration order: ws takes the socket first, and both timers then
  // get their executor from it. Declaring a timer ahead of ws would break this.
  explicit RelayConnection(tcp::socket socket)
      : ws(std::move(socket)), wake(ws.get_executor()), demo_timer(ws.get_executor()) {}

  // Cancelling wake ends the writer's sleep. If the writer is busy sending, the cancel does
  // nothing, and it finds the frame when it next checks the queue. Frames that come after end are
  // discarded.
  void enqueue(RelayFrame frame) {
    if (closed) return;
    queue.push_back(std::move(frame));
    wake.cancel();
  }

  // closed is set before the timers are cancelled, so the writer and the demo stream see it when
  // they wake and return, releasing their hold on the connection.
  void end() {
    closed = true;
    wake.cancel();
    demo_timer.cancel();
  }

  websocket::stream<beast::tcp_stream> ws;
  net::steady_timer wake;  // the writer sleeps on it while the queue is empty
  net::steady_timer demo_timer;
  std::deque<RelayFrame> queue;
  bool closed = false;
};

namespace {

// The one writer of a connection: frames go out in queue order.
net::awaitable<void> write_frames(std::shared_ptr<RelayConnection> connection) {
  auto& ws = connection->ws;
  for (;;) {
    // A cancelled wait says only that something changed, so the conditions are checked again. The
    // expiry at max means that the sleep ends by cancellation alone.
    while (connection->queue.empty() && !connection->closed) {
      connection->wake.expires_at(net::steady_timer::time_point::max());
      co_await connection->wake.async_wait(use_tuple);
    }
    // Once the connection has ended, frames still in the queue are dropped unsent.
    if (connection->closed) co_return;
    // The frame is moved into a local that lives through the write, since net::buffer only points
    // at its data.
    RelayFrame frame = std::move(connection->queue.front());
    connection->queue.pop_front();
    boost::system::error_code ec;
    switch (frame.kind) {
      case RelayFrame::Kind::text:
      case RelayFrame::Kind::binary: {
        // The text or binary mode stays set on the stream, so it is chosen again for each message.
        ws.text(frame.kind == RelayFrame::Kind::text);
        std::tie(ec, std::ignore) = co_await ws.async_write(net::buffer(frame.data), use_tuple);
        break;
      }
      case RelayFrame::Kind::ping:
        std::tie(ec) = co_await ws.async_ping({}, use_tuple);
        break;
      case RelayFrame::Kind::close:
        co_await ws.async_close(websocket::close_code::normal, use_tuple);
        co_return;  // the reader sees the client's answer and ends the connection
      case RelayFrame::Kind::drop:
        // A made-up error leads into the shutdown below, which ends the TCP connection without a
        // WebSocket close frame.
        ec = net::error::connection_aborted;
        break;
    }
    if (ec) {
      beast::error_code ignored;
      // Closing the socket makes the pending read in serve fail, and serve then does the cleanup
      // for this connection.
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws).socket().close(ignored);
      co_return;
    }
  }
}

}  // namespace

// Both pointers may be null: without accounts the check for signed-out sessions is skipped, and
// without a game server ticket requests are answered with an error.
FakeRelay::FakeRelay(const TestSigningKey& key, FakeAccountApi* accounts, FakeGameServer* game_server)
    : key_(key), accounts_(accounts), game_server_(game_server), gifts_(demo_gifts()) {}

FakeRelay::~FakeRelay() = default;

void FakeRelay::refuse_next(FakeReply refusal) {
  LockGuard lock(mutex_);
  refusals_.push_back(std::move(refusal));
}

// The reason travels twice, as the JSON error and as base64 in a header, where arbitrary text
// could not stand as it is: "no" becomes "bm8=".
FakeReply FakeRelay::refusal(unsigned status, std::string_view reason) {
  FakeReply reply = FakeReply::error_reply(status, reason);
  const auto* bytes = reinterpret_cast<const unsigned char*>(reason.data());
  reply.headers.push_back({"x-refusal-reason", encode_base64({bytes, reason.size()})});
  return reply;
}

void FakeRelay::set_auto_welcome(bool on) {
  LockGuard lock(mutex_);
  auto_welcome_ = on;
}

void FakeRelay::set_welcome_extras(json members) {
  LockGuard lock(mutex_);
  welcome_extras_ = std::move(members);
}

void FakeRelay::set_auto_replies(bool on) {
  LockGuard lock(mutex_);
  auto_replies_ = on;
}

// A queued nullopt makes respond stay silent for that one message, even with automatic replies on.
void FakeRelay::queue_reply(std::string type, std::optional<json> reply) {
  LockGuard lock(mutex_);
  queued_replies_[std::move(type)].push_back(std::move(reply));
}

void FakeRelay::set_bindings(const std::string& game, json bindings) {
  LockGuard lock(mutex_);
  bindings_[game] = std::move(bindings);
}

void FakeRelay::set_gifts(json gifts) {
  LockGuard lock(mutex_);
  gifts_ = std::move(gifts);
}

// serve looks at the interval once, after accepting, so the demo runs only on connections accepted
// after this call. A stream already running reads a new interval before its next pause.
void FakeRelay::start_demo(std::chrono::milliseconds interval) {
  LockGuard lock(mutex_);
  demo_interval_ = interval;
  source_connected_ = true;
  source_ = "tiktok";
  room_ = "vantorelle.demo";
  source_detail_ = "Demo stream: viewers send gifts, likes and comments.";
}

json FakeRelay::welcome_for(std::string_view nonce, std::string_view machine_id) const {
  // The identity is signed over the client's own nonce, so each handshake needs its own welcome.
  json welcome = {{"identity", key_.signed_reply({{"machineId", machine_id}}, nonce, unix_time_ms())},
                  {"type", "welcome"}};
  LockGuard lock(mutex_);
  // Extras replace the status member rather than join it, and may overwrite identity and type too.
  // Extras that are not an object, such as null, leave a welcome with identity and type alone.
  if (!welcome_extras_) {
    welcome["status"] = source_status();
  } else if (welcome_extras_->is_object()) {
    for (const auto& [name, value] : welcome_extras_->items()) welcome[name] = value;
  }
  return welcome;
}

// Takes no lock itself, so callers must hold mutex_. Empty texts are sent as null.
json FakeRelay::source_status() const {
  return {{"connected", source_connected_},
          {"detail", source_detail_.empty() ? json(nullptr) : json(source_detail_)},
          {"source", source_.empty() ? json(nullptr) : json(source_)}};
}

bool FakeRelay::send(const json& message) {
  return push({RelayFrame::Kind::text, dump_json(message)});
}

bool FakeRelay::send_text(std::string text) {
  return push({RelayFrame::Kind::text, std::move(text)});
}

bool FakeRelay::send_binary(std::string bytes) {
  return push({RelayFrame::Kind::binary, std::move(bytes)});
}

bool FakeRelay::send_ping() {
  return push({RelayFrame::Kind::ping, {}});
}

bool FakeRelay::close_connection() {
  return push({RelayFrame::Kind::close, {}});
}

bool FakeRelay::drop_connection() {
  return push({RelayFrame::Kind::drop, {}});
}

// True means that an open connection was found and the frame handed to its I/O thread, not that
// the client received it.
bool FakeRelay::push(RelayFrame frame) {
  std::shared_ptr<RelayConnection> newest;
  {
    LockGuard lock(mutex_);
    // Searched from the back for the latest connection; entries whose connection is already gone
    // lock to null and are passed over.
    for (auto it = open_.rbegin(); it != open_.rend() && !newest; ++it) newest = it->lock();
  }
  if (!newest) return false;
  // The queue belongs to the I/O thread, so the frame is posted there. The captured pointer keeps
  // the connection alive until the handler has run.
  net::post(newest->ws.get_executor(),
            [newest, frame = std::move(frame)]() mutable { newest->enqueue(std::move(frame)); });
  return true;
}

std::vector<FakeRequest> FakeRelay::handshakes() const {
  LockGuard lock(mutex_);
  return handshakes_;
}

std::optional<FakeRequest> FakeRelay::wait_for_handshake(Wait timeout, std::size_t nth) const {
  UniqueLock lock(mutex_);
  // The nth >= 1 test protects the index below: an nth of 0 times out instead of reading before
  // the first handshake.
  if (!changed_.wait_for(lock.for_wait(), timeout,
                         [&]() REQUIRES(mutex_) { return nth >= 1 && handshakes_.size() >= nth; }))
    return std::nullopt;
  return handshakes_[nth - 1];
}

std::string FakeRelay::last_nonce() const {
  LockGuard lock(mutex_);
  if (handshakes_.empty()) return {};
  return handshakes_.back().header("x-client-nonce").value_or("");
}

bool FakeRelay::wait_for_client(Wait timeout) const {
  UniqueLock lock(mutex_);
  return changed_.wait_for(lock.for_wait(), timeout, [&]() REQUIRES(mutex_) { return !open_.empty(); });
}

bool FakeRelay::wait_for_disconnect(Wait timeout) const {
  UniqueLock lock(mutex_);
  return changed_.wait_for(lock.for_wait(), timeout, [&]() REQUIRES(mutex_) { return open_.empty(); });
}

std::vector<json> FakeRelay::messages() const {
  LockGuard lock(mutex_);
  return messages_;
}

std::optional<json> FakeRelay::wait_for_message(std::string_view type, Wait timeout, std::size_t nth) const {
  UniqueLock lock(mutex_);
  std::optional<json> found;
  changed_.wait_for(lock.for_wait(), timeout, [&]() REQUIRES(mutex_) {
    std::size_t seen = 0;
    for (const auto& message : messages_) {
      // Text that was not JSON is recorded as null, so it is skipped here and does not count
      // towards nth.
      if (message.is_object() && text_member(message, "type") == type && ++seen == nth) {
        found = message;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::string FakeRelay::selected_game() const {
  LockGuard lock(mutex_);
  return selected_game_;
}

std::optional<FakeReply> FakeRelay::judge_handshake(const FakeRequest& request) {
  {
    LockGuard lock(mutex_);
    // A scripted refusal comes first and is used up whatever the request holds, so it also turns
    // away a valid handshake.
    if (!refusals_.empty()) {
      FakeReply refusal = std::move(refusals_.front());
      refusals_.pop_front();
      return refusal;
    }
  }
  const std::string authorization = request.header("authorization").value_or("");
  constexpr std::string_view scheme = "Session ";
  // The scheme alone, with no token after it, is refused as well.
  if (!authorization.starts_with(scheme) || authorization.size() == scheme.size())
    return refusal(401, "Sign in to use Vantorelle.");
  // mutex_ was released at the end of the block above, so it is not held while calling into
  // another fake.
  if (accounts_ && accounts_->token_ended(std::string_view(authorization).substr(scheme.size())))
    return refusal(401, "This session was signed out.");
  if (request.header("x-machine-id").value_or("").empty() ||
      request.header("x-client-nonce").value_or("").empty())
    return refusal(400, "The handshake needs x-machine-id and x-client-nonce.");
  return std::nullopt;
}

net::awaitable<void> FakeRelay::serve(tcp::socket socket, FakeRequest request) {
  {
    LockGuard lock(mutex_);
    // Recorded before it is judged, so refused handshakes also count for wait_for_handshake and
    // last_nonce.
    handshakes_.push_back(request);
  }
  changed_.notify_all();

  if (auto refused = judge_handshake(request)) {
    if (refused->delay.count() > 0) {
      net::steady_timer delay(socket.get_executor(), refused->delay);
      co_await delay.async_wait(use_tuple);
    }
    http::response<http::string_body> answer{static_cast<http::status>(refused->status), 11};
    for (const auto& header : refused->headers) answer.insert(header.name, header.value);
    answer.set(http::field::connection, "close");
    answer.body() = refused->body;
    // Sets content-length from the body, so it must come after the body is assigned.
    answer.prepare_payload();
    co_await http::async_write(socket, answer, use_tuple);
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    co_return;
  }

  // The handshake has already been read from the socket, so it is rebuilt for Beast to accept.
  // insert keeps repeated headers, where set would replace the earlier one.
  http::request<http::empty_body> upgrade{http::verb::get, request.target, 11};
  for (const auto& header : request.headers) upgrade.insert(header.name, header.value);
  auto connection = std::make_shared<RelayConnection>(std::move(socket));
  auto& ws = connection->ws;
  // A longer message from the client fails the read and so ends the connection.
  ws.read_message_max(max_message);
  // Each message goes out as a single frame instead of being split.
  ws.auto_fragment(false);
  auto [accept_ec] = co_await ws.async_accept(upgrade, use_tuple);
  if (accept_ec) co_return;

  bool welcome = false;
  std::optional<std::chrono::milliseconds> demo;
  {
    // The settings are copied out so that no lock is held across a co_await.
    LockGuard lock(mutex_);
    welcome = auto_welcome_;
    demo = demo_interval_;
  }
  if (welcome) {
    const json message = welcome_for(request.header("x-client-nonce").value_or(""),
                                     request.header("x-machine-id").value_or(""));
    // Queued before the connection is listed in open_ and before the writer starts, so the welcome
    // is the first frame even when a test sends something at once.
    connection->enqueue({RelayFrame::Kind::text, dump_json(message)});
  }
  {
    LockGuard lock(mutex_);
    open_.push_back(connection);
  }
  // From here wait_for_client succeeds and push can find the connection. Frames arriving before
  // the writer runs wait in the queue.
  changed_.notify_all();

  auto executor = ws.get_executor();
  spawn_reported(executor, write_frames(connection), "relay writer");
  if (demo) spawn_reported(executor, run_demo(connection), "demo stream");

  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) break;
    // Binary messages are neither recorded nor answered.
    if (!ws.got_text()) continue;
    // Text that is not JSON becomes null: it is kept in messages_, and respond gives no answer to
    // it.
    json message = parse_json(beast::buffers_to_string(buffer.data())).value_or(nullptr);
    {
      LockGuard lock(mutex_);
      messages_.push_back(message);
    }
    changed_.notify_all();
    for (const auto& reply : respond(message))
      connection->enqueue({RelayFrame::Kind::text, dump_json(reply)});
  }

  // Stops the writer and the demo stream, which otherwise would sleep on and keep the connection
  // alive.
  connection->end();
  {
    LockGuard lock(mutex_);
    std::erase_if(open_, [&](const std::weak_ptr<RelayConnection>& held) {
      auto alive = held.lock();
      // Entries that have expired are removed along with this one, because wait_for_disconnect
      // waits for an empty list.
      return !alive || alive == connection;
    });
  }
  changed_.notify_all();
}

net::awaitable<void> FakeRelay::run_demo(std::shared_ptr<RelayConnection> connection) {
  std::random_device seed;
  DemoStream stream(seed());
  std::mt19937 jitter(seed());
  bool announced = false;
  for (;;) {
    std::chrono::milliseconds interval;
    {
      LockGuard lock(mutex_);
      interval = demo_interval_.value_or(std::chrono::seconds(3));
    }
    // "Now and then": somewhere between half and one and a half of the interval.
    auto spread = std::uniform_int_distribution<long long>(interval.count() / 2, interval.count() * 3 / 2);
    // An interval of 3000 ms gives a pause of 1500 to 4500 ms, drawn anew each round.
    connection->demo_timer.expires_after(std::chrono::milliseconds(spread(jitter)));
    co_await connection->demo_timer.async_wait(use_tuple);
    // The wait ends by expiry or by end() cancelling it, and closed tells the two apart.
    if (connection->closed) co_return;

    json bindings;
    std::string game;
    json status;
    {
      LockGuard lock(mutex_);
      // While the source is stopped the stream keeps pausing without sending, and goes on once a
      // source is connected again.
      if (!source_connected_) continue;
      game = selected_game_;
      // With nothing stored for the game, bindings stays null when it is passed to the stream.
      if (auto found = bindings_.find(game); found != bindings_.end()) bindings = found->second;
      status = source_status();
    }
    // The welcome's source status reaches only the pages already listening when the link came
    // up; a page that opened its session after it would show the source offline while the
    // events flow. The stream says it is live again with its first event.
    if (!announced) {
      announced = true;
      status["type"] = "source-status";
      connection->enqueue({RelayFrame::Kind::text, dump_json(status)});
    }
    for (const auto& message : stream.next(bindings, game, std::chrono::steady_clock::now()))
      connection->enqueue({RelayFrame::Kind::text, dump_json(message)});
  }
}

// Works in three steps: apply the change the message asks for, then use a scripted reply for its
// type if one is queued, then fall back to the automatic replies. An empty result means that
// nothing is sent.
std::vector<json> FakeRelay::respond(const json& message) {
  if (!message.is_object()) return {};
  const std::string type = text_member(message, "type");
  const std::string game = text_member(message, "game");
  // A UniqueLock, because the ticket branch has to release it before the function returns.
  UniqueLock lock(mutex_);

  // What a request changes at the relay happens whether or not it is answered.
  if (type == "connect") {
    const std::string username = text_member(message, "username");
    source_connected_ = true;
    source_ = "tiktok";
    room_ = username;
    source_detail_ = "Following @" + username + " on TikTok LIVE.";
  } else if (type == "use-mock") {
    source_connected_ = true;
    source_ = "mock";
    room_ = "test-room";
    source_detail_ = "Test mode is on: viewers are simulated.";
  } else if (type == "disconnect") {
    source_connected_ = false;
    source_.clear();
    room_.clear();
    source_detail_ = "The live source is stopped.";
  } else if (type == "select-game") {
    selected_game_ = game;
  }
  const auto bindings = message.find("bindings");
  // Worked out once for two uses: it decides here whether the rules are stored, and below whether
  // the reply is control-ok or an error.
  const bool bindings_ok = !game.empty() && bindings != message.end() && bindings->is_array();
  if (type == "set-bindings" && bindings_ok) bindings_[game] = *bindings;

  if (auto queued = queued_replies_.find(type); queued != queued_replies_.end() && !queued->second.empty()) {
    std::optional<json> reply = std::move(queued->second.front());
    queued->second.pop_front();
    // The entry is already used up at this point, so the silence covers this message only.
    if (!reply) return {};
    return {std::move(*reply)};
  }
  if (!auto_replies_) return {};

  if (type == "ping") return {{{"type", "pong"}}};
  if (type == "connect" || type == "use-mock" || type == "disconnect") {
    json status = source_status();
    status["type"] = "source-status";
    return {status};
  }
  if (type == "get-gifts") {
    // Without a connected source the list is empty, whatever set_gifts stored.
    if (!source_connected_) return {{{"gifts", json::array()}, {"source", "none"}, {"type", "gifts"}}};
    return {{{"capturedAt", utc_now_text()},
             {"gifts", gifts_},
             {"room", room_},
             {"source", "room"},
             {"type", "gifts"}}};
  }
  if (type == "get-bindings") {
    const auto stored = bindings_.find(game);
    return {{{"bindings", stored == bindings_.end() ? json::array() : stored->second},
             {"game", game},
             {"type", "bindings"}}};
  }
  if (type == "set-bindings") {
    if (!bindings_ok) return {control_error("set-bindings", "Bindings need a game and an array of rules.")};
    return {{{"count", bindings->size()}, {"game", game}, {"of", "set-bindings"}, {"type", "control-ok"}}};
  }
  if (type == "get-game-ticket") {
    // grant_ticket takes the game server's own mutex, so this one is released first and the two
    // are not held together.
    lock.unlock();
    if (game != "qorva-stars" || !game_server_)
      return {control_error("get-game-ticket", "No game ticket for this game.")};
    const GrantedTicket granted = game_server_->grant_ticket();
    return {{{"expiresAt", granted.expires_at},
             {"game", game},
             {"ticket", granted.ticket},
             {"type", "game-ticket"}}};
  }
  // Other types get no answer, though serve has already recorded the message.
  return {};
}

}  // namespace vt::test
