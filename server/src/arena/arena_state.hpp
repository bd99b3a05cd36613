#pragma once
#include "lib/base/lock_marks.hpp"
#include "lib/http/http_client_options.hpp"
#include "lib/json/json_read.hpp"
#include "lib/runtime/background_task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

struct GameTicket {
  std::string value;            // 1 to 1,024 bytes, safe in a header
  std::int64_t expires_at = 0;  // milliseconds since the Unix epoch
};

// The emulator's adb program and the device on which the last set-up started the game.
struct ArenaDevice {
  std::string adb;
  std::string serial;
};

// The arena set-up status shown to the page.
struct Setup {
  bool busy = false;
  std::string step;
  std::optional<float> progress;
  std::optional<std::string> error;
  bool ready = false;
};

// {"busy", "error", "progress", "ready", "step"}; a progress that is not finite is null.
json serialize_setup(const Setup& setup);

// The arena game's shared record. Its three locks are held only for a copy or an assignment,
// never across a wait and never two at once (the game lock, when needed, is taken first), except
// that remember_device takes the device lock inside the set-up lock (marked on the locks); each
// is taken only inside the functions below.
class ArenaState {
 public:
  ArenaState(boost::asio::any_io_executor executor, boost::urls::url game_server,
             HttpClientOptions api_client, HttpClientOptions download_client)
      : executor(std::move(executor)),
        game_server(std::move(game_server)),
        api_client(api_client),
        download_client(download_client) {}

  const boost::asio::any_io_executor executor;  // where its background tasks run
  const boost::urls::url game_server;
  const HttpClientOptions api_client;
  const HttpClientOptions download_client;

  // The cached game ticket.
  std::optional<GameTicket> ticket() const;
  void set_ticket(GameTicket ticket);
  void forget_ticket();

  // A copy of the set-up status.
  Setup setup() const;
  // Sets the step text and progress of the running set-up; busy, error and ready stay as they are.
  void set_setup_step(std::string step, std::optional<float> progress = std::nullopt);
  // A launch claims the set-up: nothing while one is busy or its task has not ended yet (a task
  // that sign-out stopped may still be ending); else the status shows `first_step`, the task
  // counts as alive, and the claim is the generation the task runs for.
  std::optional<std::uint64_t> claim_setup(std::string first_step);
  // The set-up of `generation` has an outcome: not busy any more, then ready, or stopped with
  // `error`; a sign-out that came since has emptied the status, which stays so.
  void end_setup(std::uint64_t generation, std::string step, std::optional<std::string> error);
  // Keeps the handle of the task started for `generation`, unless it has ended already; stops
  // it at once when a sign-out came before the handle was kept (and so could not stop it).
  void keep_setup_task(std::uint64_t generation, const TaskHandle& task);
  // The very last step of the set-up task of `generation`: from here on a launch may start a new
  // set-up. A task that `failed` (died of a defect) must not leave the page waiting for ever.
  void setup_task_ended(std::uint64_t generation, bool failed);
  // Whether a set-up task is between its launch and its end.
  bool setup_task_alive() const;
  // For tests only: replaces the status, for tests that start from a given one.
  void set_setup_for_tests(Setup setup);
  // For tests only: makes a set-up task count as alive or ended without one (the launch's guard).
  void set_setup_alive_for_tests(bool alive);

  // The device of the last set-up that started the game.
  std::optional<ArenaDevice> device() const;
  // For tests only: replaces it, for tests that start from a given one.
  void set_device_for_tests(ArenaDevice device);
  // The set-up of `generation` stores its device, unless a sign-out came since it began: the
  // check and the store are one step under the set-up lock, so a sign-out either comes first
  // and nothing is stored, or comes after and forgets (and stops) the stored device.
  bool remember_device(std::uint64_t generation, ArenaDevice device);

  // Forgets the ticket, the set-up status and the device, one lock at a time, asks a running
  // set-up task to stop (its child processes die with it), then starts stop_game_on_device for a
  // remembered device in the background; it waits for neither.
  void reset();

 private:
  mutable Mutex ticket_mutex_;
  std::optional<GameTicket> ticket_ GUARDED_BY(ticket_mutex_);
  mutable Mutex setup_mutex_ ACQUIRED_BEFORE(device_mutex_);
  Setup setup_ GUARDED_BY(setup_mutex_);
  // From a launch that starts a set-up task until that task has ended, whatever sign-out did
  // to setup_ meanwhile: no second task ever works on the same files and device.
  bool setup_alive_ GUARDED_BY(setup_mutex_) = false;
  // Stops the running set-up task (sign-out); empty while no task runs.
  TaskHandle setup_task_ GUARDED_BY(setup_mutex_);
  // Bumped by every sign-out: a set-up task of an older generation changes nothing.
  std::uint64_t setup_generation_ GUARDED_BY(setup_mutex_) = 0;
  mutable Mutex device_mutex_;
  std::optional<ArenaDevice> device_ GUARDED_BY(device_mutex_);
};

// Stops the arena game on the device; its outcome is of no interest to anyone.
boost::asio::awaitable<void> stop_game_on_device(ArenaDevice device);

}  // namespace vt
