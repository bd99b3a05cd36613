/*
 * Starts the host program against the fake services and talks to it over loopback HTTP. The
 * constructor reads the address line, visits the launch address once and keeps the cookie it gets,
 * which every later send attaches. Stopping means closing the child's standard input and
 * collecting its exit code and output.
 */
#include "support/host_process.hpp"

#include "fakes/fake_services.hpp"
#include "lib/json/json_read.hpp"

namespace vt::test {
namespace {

// The admin service and the game server share one base address; the relay has its own.
std::vector<std::string> host_arguments(const FakeServices& fakes, const std::filesystem::path& content) {
  return {"--content", content.string(), "--relay",       fakes.relay_url(),
          "--admin",   fakes.base_url(), "--game-server", fakes.base_url()};
}

// The launch address's key and port, from the host's address line.
bool read_address_line(const std::string& line, std::uint16_t& port, std::string& key) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next check.
  const json parsed = json::parse(line, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("launch") || !parsed["launch"].is_string()) return false;
  const std::string launch = parsed["launch"].get<std::string>();
  constexpr std::string_view prefix = "http://127.0.0.1:";
  const auto path = launch.find("/auth/bootstrap?k=");
  if (!launch.starts_with(prefix) || path == std::string::npos) return false;
  port = static_cast<std::uint16_t>(std::stoi(launch.substr(prefix.size(), path - prefix.size())));
  key = launch.substr(path + std::string_view("/auth/bootstrap?k=").size());
  return true;
}

// The program to start and its arguments: the host's own, or the launcher's and then the host's.
std::pair<std::string, std::vector<std::string>> host_command(const FakeServices& fakes,
                                                              const std::filesystem::path& content,
                                                              const std::vector<std::string>& launcher) {
  auto arguments = host_arguments(fakes, content);
  if (launcher.empty()) return {VANTORELLE_HOST_BINARY, std::move(arguments)};
  // With the launcher {"/usr/bin/prlimit", "--nofile=64:512"}, prlimit is the program, and its
  // arguments are "--nofile=64:512", the host binary and then the host's own arguments.
  std::vector<std::string> through(launcher.begin() + 1, launcher.end());
  through.emplace_back(VANTORELLE_HOST_BINARY);
  through.insert(through.end(), arguments.begin(), arguments.end());
  return {launcher.front(), std::move(through)};
}

}  // namespace

// Nothing is thrown when the address line or the cookie does not come: each early return leaves
// cookie_ empty, and started() then gives false. Tests must check that before sending anything.
HostProcess::HostProcess(const FakeServices& fakes, const std::filesystem::path& content,
                         const EnvChanges& env, std::chrono::milliseconds start_limit,
                         const std::vector<std::string>& launcher)
    : child_(host_command(fakes, content, launcher).first, host_command(fakes, content, launcher).second,
             env) {
  std::string key;
  const auto line = child_.read_line(start_limit);
  if (!line || !read_address_line(*line, port_, key)) return;
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(port_);
  const auto visit =
      http_exchange(port_, request_text("GET", "/auth/bootstrap?k=" + key, {host_line}), hang_limit);
  if (!visit || visit->status != 303) return;
  const std::string set_cookie = visit->header("set-cookie").value_or("");
  if (!set_cookie.starts_with("vt_local=")) return;
  // Only the name and value go back in a request, so attributes are cut off: "vt_local=abc;
  // Path=/" becomes "vt_local=abc".
  cookie_ = set_cookie.substr(0, set_cookie.find(';'));
}

std::optional<HttpReply> HostProcess::send(const std::string& method, const std::string& target,
                                           const std::string& json_body, std::chrono::milliseconds limit) {
  std::vector<std::string> lines{"Host: 127.0.0.1:" + std::to_string(port_), "Cookie: " + cookie_};
  if (!json_body.empty()) lines.emplace_back("Content-Type: application/json");
  return http_exchange(port_, request_text(method, target, lines, json_body), limit);
}

std::optional<HttpReply> HostProcess::sign_in(std::string_view email, std::string_view password,
                                              std::chrono::milliseconds limit) {
  const json body = {{"email", email}, {"password", password}, {"remember_me", true}};
  return send("POST", "/api/auth/login", dump_json(body), limit);
}

// No answer in time counts as not signed in, just like any status other than 200.
bool HostProcess::signed_in() {
  const auto reply = send("GET", "/api/account");
  return reply && reply->status == 200;
}

int HostProcess::stop() {
  const auto finished = stop_and_collect();
  return finished ? finished->exit_code : -1;
}

// The address line is missing from the collected output because read_line already took it out of
// the buffer.
std::optional<Finished> HostProcess::stop_and_collect() {
  child_.close_stdin();
  return child_.wait(hang_limit);
}

}  // namespace vt::test
