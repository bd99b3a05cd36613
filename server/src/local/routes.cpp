/*
 * Builds the table that maps each HTTP method and path to a handler bound to the application
 * state, together with the gates that go with that route. The state and the router live in one
 * Site, which is filled here and handed out as a shared pointer to const, so callers get a
 * finished table that they cannot add to. Adding an endpoint means choosing its gate set as well
 * as its handler.
 */
#include "local/routes.hpp"

#include "catalog/game_files.hpp"
#include "catalog/game_launch.hpp"
#include "local/bindings.hpp"
#include "local/bootstrap.hpp"
#include "local/page_assets.hpp"
#include "local/player_events.hpp"
#include "local/tumblo_controls.hpp"
#include "session/session_socket.hpp"
#include "uploads/uploads.hpp"

namespace vt {

std::shared_ptr<const Site> build_router(const AppState& state) {
  auto site = std::make_shared<Site>(Site{state, {}});
  // A reference into the Site itself: a copy would take the routes and leave the returned Site
  // empty.
  Router& router = site->router;
  constexpr Gates no_cookie{.cookie = false, .online = false};
  constexpr Gates cookie{.cookie = true, .online = false};
  constexpr Gates online{.cookie = true, .online = true};

  // Stop carries the cookie gate alone, while launch below carries the online one too, so ending a
  // game does not hang on the online flag.
  router.add("POST", "/api/games/stop", cookie, bind_handler(state, stop_game));
  router.add("GET", "/api/session", cookie, bind_handler(state, session_upgrade));
  router.add("POST", "/api/sounds", online, bind_handler(state, upload_sound));
  router.add("GET", "/api/sounds/{id}", online, bind_handler(state, get_sound));
  router.add("POST", "/api/icons", online, bind_handler(state, upload_icon));
  router.add("GET", "/api/icons/{id}", online, bind_handler(state, get_icon));
  router.add("GET", "/api/games/{id}/art/{*path}", online, bind_handler(state, serve_game_art));
  router.add("POST", "/api/games/{id}/launch", online, bind_handler(state, launch_game));
  router.add("POST", "/api/games/{id}/refresh", online, bind_handler(state, refresh_game));
  router.add("GET", "/api/games/{id}/bindings", online, bind_handler(state, get_bindings));
  router.add("PUT", "/api/games/{id}/bindings", online, bind_handler(state, put_bindings));
  router.add("POST", "/api/games/tumblo/reset", online, bind_handler(state, tumblo_reset));
  router.add("POST", "/api/games/tumblo/actions/{action}", online, bind_handler(state, tumblo_action));
  // Bound once and added under both spellings, so that the play address gives the same index with
  // or without its final slash.
  const Handler play_index_route = bind_handler(state, serve_play_index);
  router.add("GET", "/api/play/{game}", online, play_index_route);
  router.add("GET", "/api/play/{game}/", online, play_index_route);
  router.add("GET", "/api/play/{game}/{*path}", online, bind_handler(state, serve_play_file));
  // Page files are listed one by one with exact paths. No pattern here covers the top level, so a
  // new script needs its own line.
  router.add("GET", "/", cookie, bind_handler(state, serve_index));
  router.add("GET", "/logo.png", cookie, bind_handler(state, serve_logo));
  router.add("GET", "/app.css", cookie, bind_handler(state, serve_app_css));
  router.add("GET", "/app.js", cookie, bind_handler(state, serve_app_js));
  router.add("GET", "/creative.js", cookie, bind_handler(state, serve_creative_js));
  router.add("GET", "/overlay-editor.js", cookie, bind_handler(state, serve_overlay_editor_js));
  router.add("GET", "/gif-encoder.js", cookie, bind_handler(state, serve_gif_encoder_js));
  router.add("GET", "/player/events", cookie, bind_handler(state, player_events));

  router.add("GET", "/auth/bootstrap", no_cookie, bind_handler(state, auth_bootstrap));
  router.add("GET", "/health", no_cookie, bind_handler(state, health));
  return site;
}

}  // namespace vt
