#pragma once
#include <chrono>
#include <cstddef>
#include <optional>

namespace vt {

// How an outgoing HTTP client behaves; every client of the program refuses redirects.
struct HttpClientOptions {
  std::optional<std::chrono::milliseconds> total_timeout;    // whole request, reply body included
  std::optional<std::chrono::milliseconds> connect_timeout;  // connection and TLS set-up only
  bool follow_redirects = false;  // must stay false: a client asked to follow them is not built
  // Largest whole body a reply may have (declared or received); more is an error, never a
  // truncation. Streamed reads piece by piece are not bounded by it.
  std::size_t body_limit = 8 * 1024 * 1024;
};

}  // namespace vt
