#include "lib/runtime/runtime.hpp"

#include "lib/log/log.hpp"
#include "lib/runtime/road_strand.hpp"
#include "lib/runtime/warm_run.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vt {

Runtime::Runtime(unsigned worker_threads) {
  const unsigned count = std::max(1u, worker_threads);
  contexts_.reserve(count);
  work_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    contexts_.push_back(std::make_unique<WorkerContext>());
    work_.push_back(boost::asio::make_work_guard(*contexts_.back()));
  }
  // One live road for the whole runtime, on the first context, and one player events feed, on the
  // last (the same one when there is a single worker), whichever context asks for them.
  for (unsigned i = 1; i < count; ++i) share_road_strand(*contexts_.front(), *contexts_[i]);
  for (unsigned i = 0; i + 1 < count; ++i) share_feed_strand(*contexts_.back(), *contexts_[i]);
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& context = *contexts_[i];
    // The road's and the feed's contexts stay warm between actions (see warm_run).
    const bool warm = i == 0 || i + 1 == count;
    threads_.emplace_back([&context, warm] {
      // A handler that throws is a defect: logged, and the worker goes on with the next one.
      for (;;) {
        try {
          if (warm)
            run_warm(context);
          else
            context.run();
          return;
        } catch (const std::exception& defect) {
          log::error(log::server, "worker caught a failure", {{"error", defect.what()}});
        } catch (...) {
          log::error(log::server, "worker caught a failure");
        }
      }
    });
  }
}

boost::asio::any_io_executor Runtime::next_connection_executor() {
  const auto turn = next_.fetch_add(1, std::memory_order_relaxed);
  return contexts_[turn % contexts_.size()]->get_executor();
}

Runtime::~Runtime() {
  for (auto& guard : work_) guard.reset();
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads_) thread.join();
  // A job still on the pool would otherwise queue its caller's resumption into a dead context.
  drain_blocking_pool();
  for (auto& context : contexts_) context->drop_pending_work();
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
