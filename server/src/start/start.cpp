/*
 * Brings the server up in one pass: binds a loopback port, restores the stored session, builds the
 * shared state, starts the background tasks and returns the addresses with the state. The order
 * matters, because the launch URL needs the bound port and the tasks need the buses and state made
 * before them. Every StartFailure is returned before the first start_task call, so a refused start
 * leaves no task of this function running.
 */
#include "start/start.hpp"

#include "arena/arena_actions.hpp"
#include "arena/arena_state.hpp"
#include "games/active_game.hpp"
#include "games/game_actions.hpp"
#include "http/http_server.hpp"
#include "http/local_access.hpp"
#include "http/remote_address.hpp"
#include "lib/base/random.hpp"
#include "lib/bus/bus.hpp"
#include "lib/runtime/background_task.hpp"
#include "machine/interrupted_writes.hpp"
#include "relay/relay_state.hpp"
#include "relay/stored_session.hpp"
#include "start/descriptor_limit.hpp"
#include "start/routes.hpp"

#include <stdexcept>

namespace vt {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Account replies are small; a larger body is not taken in.
constexpr auto relay_client_options =
    HttpClientOptions{std::chrono::seconds(15), std::nullopt, false, 1024 * 1024};
constexpr auto arena_api_options = HttpClientOptions{std::chrono::seconds(15), std::nullopt, false};
// Only the connection is bounded here, since a large download may well take longer than 15
// seconds; the waits for the reply and for each piece are bounded by ApkDownloadLimits.
constexpr auto arena_download_options = HttpClientOptions{std::nullopt, std::chrono::seconds(15), false};

boost::system::result<tcp::acceptor, StartFailure> bind_loopback(Runtime& runtime) {
  tcp::acceptor listener(runtime.io());
  boost::system::error_code ec;
  // Port 0 lets the system choose a free port, so start has to read the real one back from the
  // listener.
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
  listener.open(endpoint.protocol(), ec);
  // Each step runs only when the ones before it succeeded, so ec keeps the first error.
  if (!ec) listener.bind(endpoint, ec);
  if (!ec) listener.listen(128, ec);
  if (ec) return StartFailure{ec.message()};
  return listener;
}

}  // namespace

// Boost calls this when value() is asked of a result that holds a StartFailure; the text becomes
// the exception's message.
void throw_exception_from_error(const StartFailure& failure, const boost::source_location&) {
  throw std::runtime_error(failure.text);
}

boost::system::result<StartedServer, StartFailure> start(Runtime& runtime, ServerConfig config) {
  raise_descriptor_limit();
  auto listener = bind_loopback(runtime);
  if (!listener) return listener.error();
  boost::system::error_code ec;
  const auto bound = listener->local_endpoint(ec);
  if (ec) return StartFailure{ec.message()};
  const std::uint16_t port = bound.port();
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port);

  if (!is_allowed_remote(config.relay_url))
    return StartFailure{"The relay address must use wss:// (plain ws:// is only allowed on this PC)."};

  auto ui_events = Bus::create();
  auto relay_actions = Bus::create();
  // Before anything there is read: what a killed run left half-written goes first.
  auto data_folder_hold = hold_data_folder_and_remove_interrupted_writes();
  auto session = restore_stored_session();
  // Decided here because session is moved into RelayState below.
  const LinkState first_link =
      session ? LinkState::connecting("Connecting to Vantorelle…") : LinkState::signed_out();
  auto relay = std::make_shared<RelayState>(runtime.executor(), config.relay_url, config.relay_key,
                                            relay_client_options, ui_events, relay_actions,
                                            std::move(session), first_link);
  auto game_events = Bus::create();

  auto local = std::make_shared<LocalAccess>();
  // The same key goes into LocalAccess and the launch URL, so the two must stay equal; the session
  // token is a separate random value that is not put in the URL.
  const std::string launch_key = random_token();
  local->set_launch_secret(launch_key);
  local->session_token = random_token();
  local->port = port;
  const std::string launch_url = base_url + "/auth/bootstrap?k=" + launch_key;

  if (!is_allowed_remote(config.game_server_url))
    return StartFailure{
        "The game server address must use https:// (plain http:// is only allowed on this PC)."};

  auto arena = std::make_shared<ArenaState>(runtime.executor(), config.game_server_url, arena_api_options,
                                            arena_download_options);
  // config is moved from here, so every direct read of it has to stand above this line.
  auto shared_config = std::make_shared<const ServerConfig>(std::move(config));
  auto game = std::make_shared<GameLock>();
  const AppState state{shared_config, relay, local, game, game_events, arena};

  data_folder_hold->keep_trying(runtime.executor());
  // Installed before the relay restarts, so a sign-out during the first connection already finds
  // it. The hook shares ownership of game and arena.
  relay->install_signed_out_hook([game, arena] { reset_after_sign_out(*game, *arena); });
  // The forwarders and the listener run as long as the runtime, which drops them when it goes.
  // Subscribed here, before the task runs, so no viewer action published after start is missed.
  start_task(runtime.executor(), "viewer actions",
             forward_viewer_actions(relay_actions->subscribe(), game, game_events));
  // Subscribed before the spawn as well: game_events always has this receiver from here on.
  start_task(runtime.executor(), "arena actions",
             forward_arena_actions(game_events->subscribe(), relay, arena));

  // Comes after both forwarders have subscribed, so actions that arrive over the new link have a
  // receiver.
  relay->restart();

  auto site = build_router(state);
  // Holds the runtime by reference, so the runtime must outlive the server task.
  ConnectionPlace place = [&runtime] { return runtime.next_connection_executor(); };
  // Connections made since listen wait in the backlog until this task takes them, and by then the
  // route table is complete.
  start_task(runtime.executor(), "local host",
             run_server(std::move(*listener), std::move(site), std::move(place)));
  return StartedServer{base_url, launch_url, state, std::move(data_folder_hold)};
}

void reset_after_sign_out(GameLock& game, ArenaState& arena) {
  // The write view lives until the function returns, so the arena is reset while it is still held.
  auto view = game.write();
  view.game.packages.clear();
  view.game.running.reset();
  arena.reset();
}

}  // namespace vt
