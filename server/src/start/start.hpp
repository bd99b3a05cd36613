#pragma once
#include "app/app_state.hpp"
#include "app/server_config.hpp"
#include "lib/runtime/runtime.hpp"
#include "machine/interrupted_writes.hpp"

#include <boost/system/result.hpp>

#include <memory>
#include <string>

namespace vt {

struct StartedServer {
  std::string base_url;    // http://127.0.0.1:<port>
  std::string launch_url;  // <base_url>/auth/bootstrap?k=<launch key>
  AppState state;          // the shared records, for the program's own later steps and tests
  // This copy's shared hold on the data folder, kept while it runs: no other copy's start
  // removes temporary files there meanwhile. One that its start did not get is tried again
  // until it is held (a task that goes with the hold).
  std::shared_ptr<DataFolderHold> data_folder_hold;
};

struct StartFailure {
  std::string text;
};
[[noreturn]] void throw_exception_from_error(const StartFailure& failure, const boost::source_location&);

// Binds the loopback listener, builds the shared state, spawns the background tasks and the
// server. Every fallible step comes before the first spawn, so a failure leaves nothing
// running and frees the port.
boost::system::result<StartedServer, StartFailure> start(Runtime& runtime, ServerConfig config);

// The signed-out hook's body: no running game, no opened packages, the arena state reset.
void reset_after_sign_out(GameLock& game, ArenaState& arena);

}  // namespace vt
