/*
 * Keeps one strand per execution context and kind in an Asio service, so callers holding different
 * executors of a context get the same strand. Sharing copies the owner's strand into the other
 * context's service, and later requests there return it. Share before the other context is first
 * asked: a strand already handed out stays with its holder.
 */
#include "lib/runtime/road_strand.hpp"

#include "lib/base/lock_marks.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

#include <optional>

namespace vt {

namespace net = boost::asio;

namespace {

// Holds a context's strand of one kind; made by the first caller.
template <class Kind>
class StrandService : public net::execution_context::service {
 public:
  using key_type = StrandService;
  static inline net::execution_context::id id;

  explicit StrandService(net::execution_context& context) : net::execution_context::service(context) {}

  net::any_io_executor strand(const net::any_io_executor& executor) {
    LockGuard lock(mutex_);
    // Only the first call's executor matters; later calls get the stored strand whatever executor
    // they pass.
    if (!strand_) strand_ = net::make_strand(executor);
    return *strand_;
  }

  void use(net::any_io_executor strand) {
    LockGuard lock(mutex_);
    strand_ = std::move(strand);
  }

 private:
  void shutdown() override {
    LockGuard lock(mutex_);
    // The strand may run on another context, so it is let go at shutdown, not held until this
    // service is destroyed.
    strand_.reset();
  }

  Mutex mutex_;
  std::optional<net::any_io_executor> strand_ GUARDED_BY(mutex_);
};

// Empty tags: each gives StrandService its own type and `id`, hence a separate service in the same
// context.
struct RoadKind {};
struct FeedKind {};
using RoadService = StrandService<RoadKind>;
using FeedService = StrandService<FeedKind>;

template <class Service>
net::any_io_executor strand_of(const net::any_io_executor& executor) {
  auto& context = net::query(executor, net::execution::context);
  return net::use_service<Service>(context).strand(executor);
}

template <class Service>
void share_strand(net::io_context& owner, net::io_context& other) {
  net::use_service<Service>(other).use(strand_of<Service>(owner.get_executor()));
}

}  // namespace

net::any_io_executor road_strand(const net::any_io_executor& executor) {
  return strand_of<RoadService>(executor);
}

void share_road_strand(net::io_context& owner, net::io_context& other) {
  share_strand<RoadService>(owner, other);
}

net::any_io_executor feed_strand(const net::any_io_executor& executor) {
  return strand_of<FeedService>(executor);
}

void share_feed_strand(net::io_context& owner, net::io_context& other) {
  share_strand<FeedService>(owner, other);
}

}  // namespace vt
