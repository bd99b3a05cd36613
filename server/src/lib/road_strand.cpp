/*
 * Keeps one strand per execution context in an Asio service, made on first request and copied out
 * afterwards. Sharing stores the owner's strand in the other context's service, so handlers from
 * both run on the owner's context.
 */
#include "lib/road_strand.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

#include <mutex>
#include <optional>

namespace vt {

namespace net = boost::asio;

namespace {

// Holds the context's road strand; made by the first caller.
class RoadService : public net::execution_context::service {
 public:
  using key_type = RoadService;
  static inline net::execution_context::id id;

  explicit RoadService(net::execution_context& context) : net::execution_context::service(context) {}

  net::any_io_executor strand(const net::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    // Only the first call's executor matters; later ones are ignored.
    if (!strand_) strand_ = net::make_strand(executor);
    return *strand_;
  }

  void use(net::any_io_executor strand) {
    std::lock_guard lock(mutex_);
    // Earlier callers keep the strand they were given, so share before the other context first
    // asks for one.
    strand_ = std::move(strand);
  }

 private:
  void shutdown() override {
    std::lock_guard lock(mutex_);
    // Asio shuts down all services before destroying any, so the strand is released while its own
    // service still exists.
    strand_.reset();
  }

  std::mutex mutex_;
  std::optional<net::any_io_executor> strand_;  // guarded by mutex_
};

}  // namespace

net::any_io_executor road_strand(const net::any_io_executor& executor) {
  auto& context = net::query(executor, net::execution::context);
  return net::use_service<RoadService>(context).strand(executor);
}

void share_road_strand(net::io_context& owner, net::io_context& other) {
  net::use_service<RoadService>(other).use(road_strand(owner.get_executor()));
}

}  // namespace vt
