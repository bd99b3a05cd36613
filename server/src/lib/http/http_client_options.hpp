#pragma once
#include <chrono>
#include <cstddef>
#include <optional>

namespace vt {

// How an outgoing HTTP client behaves.
struct HttpClientOptions {
  std::optional<std::chrono::milliseconds> total_timeout;    // whole request, reply body included
  std::optional<std::chrono::milliseconds> connect_timeout;  // connection and TLS set-up only
  // Up to 10 redirects (301, 302, 303, 307, 308 with a location), never from https to http; one
  // more is an error, so a loop is one. Off: a 3xx is the reply.
  bool follow_redirects = false;
  // Largest whole body a reply may have (declared or received); more is an error, never a
  // truncation. Streamed reads piece by piece are not bounded by it.
  std::size_t body_limit = 8 * 1024 * 1024;
};

}  // namespace vt
