#pragma once
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace vt {

// A warm context keeps looking for its next handler for a short window before it sleeps in the
// kernel again; this is that window (why 200 µs: bench/README.md, "Why two contexts stay warm").
inline constexpr std::chrono::microseconds warm_window{200};

// Runs `context` until it is stopped, as run() does, except that while work comes close together
// (its last sleep ended within `window`) it looks for the next handler for `window`, yielding its
// processor between looks, before it sleeps again. Sparse work runs as run() would.
void run_warm(boost::asio::io_context& context, std::chrono::microseconds window = warm_window);

}  // namespace vt
