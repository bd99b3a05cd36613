/*
 * Builds the table that leads a method and path to a handler, each route with the gates it asks
 * for. build_router starts from site_without_routes, which supplies local access and the online
 * test, and then fills the router. Handlers that need the state are wrapped by bind_handler, which
 * keeps its own copy of the AppState handles, so the finished site keeps the shared objects alive.
 */
#include "start/routes.hpp"

#include "app/game_id.hpp"
#include "arena/arena_routes.hpp"
#include "auth/account_routes.hpp"
#include "auth/deletion_routes.hpp"
#include "auth/registration_routes.hpp"
#include "catalog/catalog_route.hpp"
#include "catalog/cover_route.hpp"
#include "catalog/gift_images.hpp"
#include "catalog/gifts.hpp"
#include "catalog/update_check.hpp"
#include "games/bindings.hpp"
#include "games/game_files.hpp"
#include "games/game_launch.hpp"
#include "games/player_events.hpp"
#include "games/tumblo_controls.hpp"
#include "http/bootstrap.hpp"
#include "http/page_assets.hpp"
#include "relay/relay_state.hpp"
#include "session/session_socket.hpp"
#include "uploads/uploads.hpp"

namespace vt {

Site site_without_routes(const AppState& state) {
  // The callable holds the relay and asks it anew each time, so a site built while the link is
  // down still follows later changes.
  return Site{state.local, [relay = state.relay] { return relay->online(); }, {}};
}

std::shared_ptr<const Site> build_router(const AppState& state) {
  // Filled through this pointer but returned as a pointer to const, so the caller gets a table it
  // cannot add to.
  auto site = std::make_shared<Site>(site_without_routes(state));
  Router& router = site->router;
  // The three gate sets used below: neither condition, the cookie alone, or the cookie and an
  // online relay.
  constexpr Gates no_cookie{.cookie = false, .online = false};
  constexpr Gates cookie{.cookie = true, .online = false};
  constexpr Gates online{.cookie = true, .online = true};

  // Without a stored session the link starts out signed out, so asking for an online relay here
  // would keep the page from signing in.
  router.add("POST", "/api/auth/login", cookie, bind_handler(state, login));
  router.add("POST", "/api/auth/logout", cookie, bind_handler(state, logout));
  router.add("POST", "/api/auth/register", cookie, bind_handler(state, register_account));
  router.add("POST", "/api/auth/verify-email", cookie, bind_handler(state, verify_email));
  router.add("POST", "/api/auth/resend-code", cookie, bind_handler(state, resend_code));
  router.add("POST", "/api/auth/forgot-password", cookie, bind_handler(state, forgot_password));
  router.add("POST", "/api/auth/reset-password", cookie, bind_handler(state, reset_password));
  router.add("GET", "/api/account/deletion", cookie, bind_handler(state, deletion_status));
  router.add("POST", "/api/account/deletion/request", cookie, bind_handler(state, request_deletion));
  router.add("POST", "/api/account/deletion/confirm", cookie, bind_handler(state, confirm_deletion));
  router.add("POST", "/api/account/deletion/cancel", cookie, bind_handler(state, cancel_deletion));
  router.add("GET", "/api/account", cookie, bind_handler(state, get_account));
  // A retry is wanted when the link is down, which is just when the online gate would refuse it.
  router.add("POST", "/api/relay/retry", cookie, bind_handler(state, retry_relay));
  router.add("GET", "/api/update", cookie, bind_handler(state, check_update));
  router.add("POST", "/api/games/stop", cookie, bind_handler(state, stop_game));
  // Opens without an online relay too: the session first sends the link state, and sends its
  // welcome only when the relay is online.
  router.add("GET", "/api/session", cookie, bind_handler(state, session_upgrade));
  router.add("GET", "/api/gifts", online, bind_handler(state, get_gifts));
  router.add("GET", "/api/gifts/{id}/image", online, bind_handler(state, serve_gift_image));
  // Does not clash with the {id} route above, which has one path segment more.
  router.add("GET", "/api/gifts/image", online, bind_handler(state, proxy_gift_image));
  router.add("POST", "/api/sounds", online, bind_handler(state, upload_sound));
  router.add("GET", "/api/sounds/{id}", online, bind_handler(state, get_sound));
  router.add("POST", "/api/icons", online, bind_handler(state, upload_icon));
  router.add("GET", "/api/icons/{id}", online, bind_handler(state, get_icon));
  router.add("GET", "/api/catalog", online, bind_handler(state, get_catalog));
  router.add("GET", "/api/games/{id}/cover", online, bind_handler(state, get_cover));
  router.add("GET", "/api/games/{id}/art/{*path}", online, bind_handler(state, serve_game_art));
  router.add("POST", "/api/games/{id}/launch", online, bind_handler(state, launch_game));
  // The id is written into the path as literal text, so the status and settings routes answer for
  // this one game only.
  const std::string arena_routes = "/api/games/" + std::string(arena_game_id);
  router.add("GET", arena_routes + "/status", online,
             [state](Request& request) { return arena_status(state, request, arena_is_running); });
  router.add("POST", arena_routes + "/settings", online, bind_handler(state, update_arena_settings));
  router.add("POST", "/api/games/{id}/refresh", online, bind_handler(state, refresh_game));
  router.add("GET", "/api/games/{id}/bindings", online, bind_handler(state, get_bindings));
  router.add("PUT", "/api/games/{id}/bindings", online, bind_handler(state, put_bindings));
  router.add("POST", "/api/games/tumblo/reset", online, bind_handler(state, tumblo_reset));
  router.add("POST", "/api/games/tumblo/actions/{action}", online, bind_handler(state, tumblo_action));
  // One handler serves the play address with and without its closing slash; deeper paths go to
  // serve_play_file.
  const Handler play_index_route = bind_handler(state, serve_play_index);
  router.add("GET", "/api/play/{game}", online, play_index_route);
  router.add("GET", "/api/play/{game}/", online, play_index_route);
  router.add("GET", "/api/play/{game}/{*path}", online, bind_handler(state, serve_play_file));
  // The asset handlers take the request alone, so they are passed without bind_handler; the cookie
  // is still asked for.
  router.add("GET", "/", cookie, serve_index);
  router.add("GET", "/logo.png", cookie, serve_logo);
  router.add("GET", "/app.css", cookie, serve_app_css);
  router.add("GET", "/app.js", cookie, serve_app_js);
  router.add("GET", "/creative.js", cookie, serve_creative_js);
  router.add("GET", "/overlay-editor.js", cookie, serve_overlay_editor_js);
  router.add("GET", "/gif-encoder.js", cookie, serve_gif_encoder_js);
  router.add("GET", "/player/events", cookie, bind_handler(state, player_events));

  // The launch URL made by start points here with its key in the query, so this route must answer
  // a browser that has no cookie yet. Only the LocalAccess handle is captured, not the whole
  // state.
  router.add("GET", "/auth/bootstrap", no_cookie,
             [local = state.local](Request& request) { return auth_bootstrap(*local, request); });
  router.add("GET", "/health", no_cookie, health);
  return site;
}

}  // namespace vt
