#pragma once
#include "lib/http/http_types.hpp"
#include "support/test_certificates.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test {

// One request as the scripted server read it.
struct ScriptedRequest {
  std::string method;
  std::string target;
  Headers headers;  // names in lower case, in order
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  std::string path() const;  // the target before any '?'
};

// What the server writes back: each step after its delay, then it closes the connection (or,
// with hold_open, keeps it until the client goes away or the server stops).
struct ScriptedAnswer {
  struct Step {
    std::chrono::milliseconds delay{0};
    std::string bytes;
    // Runs on the server's thread before the bytes go out and may block it (a test moving the
    // program's clock while the client waits).
    std::function<void()> before;
  };
  std::vector<Step> steps;
  bool hold_open = false;

  // A whole HTTP/1.1 reply with content-length.
  static ScriptedAnswer reply(unsigned status, const Headers& headers, std::string_view body);
  static ScriptedAnswer json(unsigned status, std::string_view body);
  // The bytes exactly as given.
  static ScriptedAnswer raw(std::string bytes);
};

using Script = std::function<ScriptedAnswer(const ScriptedRequest&)>;

// A tiny HTTP/1.1 server on 127.0.0.1 (system-chosen port), optionally over TLS, answering each
// connection's one request from a script on its own thread. Records what it received.
class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(Script script, std::optional<TestServerCertificate> tls = std::nullopt);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://...".
  std::string base_url() const;
  std::vector<ScriptedRequest> requests() const;
  std::size_t connections() const;  // accepted so far, TLS refusals included

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A loopback port on which nothing listens (bound, then closed).
std::uint16_t closed_port();

}  // namespace vt::test
