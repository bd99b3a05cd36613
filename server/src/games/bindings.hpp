#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"
#include "relay/pending_request.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace vt {

inline constexpr std::size_t max_bindings_per_save = 300;

// The relay's answer to get-bindings for `game`, or a control-error of get-bindings.
ReplyMatcher matches_bindings_reply(std::string game);
// A control-ok of set-bindings for `game`, or a control-error of set-bindings.
ReplyMatcher matches_set_bindings_reply(std::string game);

// The page and the relay name two trigger types differently ("comment"/"chat", "like"/"likes").
// Each element's `trigger` is taken out and put back (null when it had none; a null element
// becomes {"trigger": null}); elements that are neither objects nor null pass untouched.
json bindings_for_page(json bindings);
// The other way; a "like" trigger also gets `every` 1 unless it holds an integer of at least 1.
json bindings_for_relay(json bindings);

// GET /api/games/{id}/bindings: {"bindings": [...], "customized": true, "game": id}; relay
// failures are 503.
boost::asio::awaitable<Response> get_bindings(const AppState& state, Request& request);
// PUT /api/games/{id}/bindings with {"bindings": [...]}: {"ok": true, "saved": count}; relay
// failures are 400.
boost::asio::awaitable<Response> put_bindings(const AppState& state, Request& request);

}  // namespace vt
