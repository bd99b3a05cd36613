#include "stars/arena_setup.hpp"

#include <mutex>

namespace vt {

// Setting the arena game up on this PC is not available in this build: the set-up ends at once
// with a sentence the page shows, and the next launch may try again.
void start_arena_setup(const AppState& state) {
  std::lock_guard lock(state.arena->setup_mutex_);
  Setup& setup = state.arena->setup_;
  setup.busy = false;
  setup.ready = false;
  setup.progress.reset();
  setup.error = "The arena game cannot be set up on this PC yet.";
}

}  // namespace vt
