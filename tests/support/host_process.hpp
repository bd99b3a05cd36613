#pragma once
// The headless host as a child process, as a user runs it: its own start, its own keyring calls
// and its own data folder files, reached over loopback with the launch address's cookie.
#include "support/child_process.hpp"
#include "support/raw_http.hpp"
#include "support/wait_until.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test {

class FakeServices;

class HostProcess {
 public:
  // Starts vantorelle-host on `content` with the fakes as its relay, admin service and game
  // server, in the test's environment changed by `env`, and waits up to `start_limit` for its
  // address line, which must be the first line of its standard output (its log goes to standard
  // error): anything before it counts as a failed start. `launcher`, when given, is a program
  // (an absolute path) and its arguments that the host is started through, as in
  // {"/usr/bin/prlimit", "--nofile=64:512"}.
  HostProcess(const FakeServices& fakes, const std::filesystem::path& content, const EnvChanges& env = {},
              std::chrono::milliseconds start_limit = hang_limit,
              const std::vector<std::string>& launcher = {});

  // Whether it printed its address line and handed out the access cookie.
  bool started() const { return !cookie_.empty(); }
  std::uint16_t port() const { return port_; }
  // The access cookie as a request's Cookie value ("vt_local=...").
  const std::string& cookie() const { return cookie_; }

  // A request with the Host line and the access cookie; nothing without an answer in `limit`.
  std::optional<HttpReply> send(const std::string& method, const std::string& target,
                                const std::string& json_body = "",
                                std::chrono::milliseconds limit = hang_limit);

  // POST /api/auth/login for the account, asking to be remembered.
  std::optional<HttpReply> sign_in(std::string_view email, std::string_view password,
                                   std::chrono::milliseconds limit = hang_limit);

  // Whether the host holds a signed-in account (GET /api/account answers 200).
  bool signed_in();

  // Closes its standard input and waits for its end; the exit code, or -1 when it did not end.
  int stop();
  // The same, with what it wrote after its address line on standard output and all it wrote on
  // standard error; nothing when it did not end.
  std::optional<Finished> stop_and_collect();

 private:
  Child child_;
  std::uint16_t port_ = 0;
  std::string cookie_;
};

}  // namespace vt::test
