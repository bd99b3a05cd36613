// The studio's entry: logging, the content folder, the built-in endpoints, the runtime and
// the local host; then the window, whose event loop the process never leaves.
#include "http/remote_address.hpp"
#include "identity/relay_key.hpp"
#include "lib/log/log_setup.hpp"
#include "lib/runtime/runtime.hpp"
#include "start/content_folder.hpp"
#include "start/process_signals.hpp"
#include "start/start.hpp"
#include "start_failure.hpp"
#include "window.hpp"

int main() {
  vt::prepare_process_signals();
  vt::setup_logging();

  auto content = vt::content_folder_beside_executable();
  if (!content) vt::fail_start(content.error().text);

  const auto admin = vt::built_in_url(VANTORELLE_ADMIN_URL);
  vt::ServerConfig config{*content,
                          vt::built_in_url(VANTORELLE_RELAY_URL),
                          vt::admin_url(admin, "/api/catalog-public"),
                          vt::admin_url(admin, "/api/version"),
                          vt::built_in_url(VANTORELLE_GAME_SERVER_URL),
                          vt::relay_public_key()};

  vt::Runtime runtime(vt::worker_threads_from_environment());
  auto started = vt::start(runtime, std::move(config));
  if (!started) vt::fail_start(started.error().text);

  const auto failure = vt::run_studio_window(started->base_url, started->launch_url);
  vt::fail_start(failure.text);
}
