#pragma once
// The states are included whole: tests read every part of the running host's state.
#include "app/server_config.hpp"
#include "arena/arena_state.hpp"
#include "games/active_game.hpp"
#include "http/local_access.hpp"
#include "lib/bus/bus.hpp"
#include "lib/runtime/runtime.hpp"
#include "relay/relay_state.hpp"
#include "start/start.hpp"
#include "support/raw_http.hpp"
#include "support/temp_data_dir.hpp"

#include <string>
#include <vector>

namespace vt::test {

// Loopback endpoints that pass the transport rule and lead nowhere.
ServerConfig test_config(const std::filesystem::path& content_dir);

// The local host started in this process on a temporary data folder.
class RunningHost {
 public:
  enum class DataDir { fresh, current };  // current: the test's own LOCALAPPDATA
  RunningHost();
  explicit RunningHost(ServerConfig config, DataDir data_dir = DataDir::fresh);

  std::uint16_t port() const { return state().local->port; }
  const AppState& state() const { return started_.state; }
  const StartedServer& started() const { return started_; }

  std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(port()); }
  std::string cookie_line() const { return "Cookie: vt_local=" + state().local->session_token; }

  // A request with our Host and the access cookie plus `extra` header lines.
  std::optional<HttpReply> get(const std::string& target, const std::vector<std::string>& extra = {}) const;
  std::optional<HttpReply> send(const std::string& method, const std::string& target,
                                const std::vector<std::string>& extra, const std::string& body = "") const;

 private:
  std::optional<TempDataDir> data_;
  TempFolder content_;
  Runtime runtime_{2};
  StartedServer started_;
};

}  // namespace vt::test
