#pragma once
#include "app/app_state.hpp"
#include "http/layers.hpp"

#include <memory>

namespace vt {

// The complete route table for the state; built once by start.
std::shared_ptr<const Site> build_router(const AppState& state);

// The layers' part of the state with no route yet: what build_router fills, and what tests fill
// with routes of their own.
Site site_without_routes(const AppState& state);

// Wraps a handler of the (state, request) form for the router.
template <typename Fn>
Handler bind_handler(const AppState& state, Fn fn) {
  return [state, fn](Request& request) { return fn(state, request); };
}

}  // namespace vt
