/*
 * Starts the real host inside the test process and sends it requests over loopback. The
 * constructor prepares the folders and the config before start(), and the request methods then
 * take the port and session token from the running state.
 */
#include "support/running_host.hpp"

#include "http/remote_address.hpp"

#include <stdexcept>

namespace vt::test {

ServerConfig test_config(const std::filesystem::path& content_dir) {
  return ServerConfig{content_dir,
                      *parse_web_url("ws://127.0.0.1:9/relay"),
                      *parse_web_url("http://127.0.0.1:9/api/catalog-public"),
                      *parse_web_url("http://127.0.0.1:9/api/version"),
                      *parse_web_url("http://127.0.0.1:9"),
                      relay_public_key()};
}

RunningHost::RunningHost() : RunningHost(ServerConfig{}) {}

RunningHost::RunningHost(ServerConfig config, DataDir data_dir) {
  if (data_dir == DataDir::fresh) data_.emplace();
  // An empty content_dir replaces the whole config, so other fields set by the caller are dropped
  // with it.
  if (config.content_dir.empty()) config = test_config(content_.path());
  auto started = start(runtime_, std::move(config));
  // A host that can't start throws, so a constructed RunningHost has a started server.
  if (!started) throw std::runtime_error("start failed: " + started.error().text);
  started_ = std::move(*started);
}

std::optional<HttpReply> RunningHost::get(const std::string& target,
                                          const std::vector<std::string>& extra) const {
  return send("GET", target, extra);
}

std::optional<HttpReply> RunningHost::send(const std::string& method, const std::string& target,
                                           const std::vector<std::string>& extra,
                                           const std::string& body) const {
  // Extra lines are added after these two and don't replace them: an extra Host line makes a
  // request with two.
  std::vector<std::string> lines{host_line(), cookie_line()};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return http_exchange(port(), request_text(method, target, lines, body));
}

}  // namespace vt::test
