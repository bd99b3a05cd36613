#pragma once
#include "local/app_state.hpp"

namespace vt {

// Starts the arena set-up for a launch that has just marked the set-up busy; does not wait for it.
void start_arena_setup(const AppState& state);

}  // namespace vt
