#pragma once
#include "app/app_state.hpp"
#include "arena/arena_failure.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <memory>

namespace vt {

// Starts the arena set-up for a launch that has just marked the set-up busy and alive, in the
// set-up generation it read then; does not wait for it. Sign-out stops it through the ArenaState's
// setup_task_; it clears setup_alive_ as the very last thing it does.
void start_arena_setup(const AppState& state, std::uint64_t generation);

// The set-up task's body: arena_setup, then its outcome in the Setup, unless a sign-out came
// since the set-up of `generation` began (sign-out has already emptied the Setup).
boost::asio::awaitable<void> run_arena_setup(AppState state, std::uint64_t generation);

// Brings the arena game from nothing to running in the emulator: ticket, emulator, adb, a
// booted device, the right client installed, the game started. Fails with the user's message.
boost::asio::awaitable<boost::system::result<void, ArenaFailure>> arena_setup(const AppState& state,
                                                                              std::uint64_t generation);

}  // namespace vt
