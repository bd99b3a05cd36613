#pragma once
#include <chrono>
#include <optional>

namespace vt {

// How an outgoing HTTP client behaves; every client of the program refuses redirects.
struct HttpClientOptions {
  std::optional<std::chrono::milliseconds> total_timeout;    // whole request, reply body included
  std::optional<std::chrono::milliseconds> connect_timeout;  // connection and TLS set-up only
  bool follow_redirects = false;
};

}  // namespace vt
