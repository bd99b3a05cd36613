#include "lib/runtime.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vt {

Runtime::Runtime(unsigned worker_threads) : io_(static_cast<int>(worker_threads)), work_(io_.get_executor()) {
  threads_.reserve(worker_threads);
  for (unsigned i = 0; i < worker_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  // A job still on the pool would otherwise queue its caller's resumption into a dead context.
  drain_blocking_pool();
}

unsigned worker_threads_from_environment() {
  if (const char* value = std::getenv("VANTORELLE_WORKER_THREADS"); value && *value) {
    unsigned count = 0;
    const auto end = value + std::strlen(value);
    const auto [ptr, ec] = std::from_chars(value, end, count);
    // Anything but a positive whole number falls back to the processor count.
    if (ec == std::errc{} && ptr == end && count > 0 && count <= 1024) return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vt
