/*
 * Passes finished events from one sending task to one writer, with a fixed number of places
 * between them. The sender appends under the lock; the writer swaps the whole vector out, writes
 * it, then gives the places back with release. An end that finds nothing to do sets its waiting
 * flag under the lock, lets the lock go and waits on its signal. The other end clears that flag
 * when it changes the state and rings after unlocking.
 */
#include "games/event_queue.hpp"

#include "lib/bus/notifier.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vt {

namespace net = boost::asio;

namespace {
// Failed waits come back as an error code and do not throw, so wait_on can return it and its
// callers can simply test it.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Both ends usually run on one strand: the end that is woken runs next on the waking thread, as
// a continuation, instead of a second thread being woken to find the strand busy.
net::awaitable<boost::system::error_code> wait_on(
    const std::shared_ptr<net::experimental::concurrent_channel<void(boost::system::error_code)>>& signal) {
  const auto executor = co_await net::this_coro::executor;
  const auto next = net::prefer(executor, net::execution::relationship.continuation);
  auto [ec] = co_await signal->async_receive(net::bind_executor(next, use_tuple));
  co_return ec;
}

constexpr std::string_view data_head = "data: ";
constexpr std::string_view data_tail = "\n\n";
}  // namespace

// Must agree with append_to byte for byte: a data text of "{}" counts 6 + 2 + 2 = 10.
std::size_t StreamEvent::size() const {
  return data ? data_head.size() + data->size() + data_tail.size() : text.size();
}

void StreamEvent::append_to(std::string& out) const {
  if (!data) {
    out.append(text);
    return;
  }
  out.append(data_head);
  out.append(*data);
  out.append(data_tail);
}

// Each signal has room for one wake-up, so a ring that falls between an end setting its flag and
// starting its wait is kept, not lost.
EventQueue::EventQueue(const net::any_io_executor& executor, std::size_t capacity)
    : capacity_(capacity),
      readable_(std::make_shared<Signal>(executor, 1)),
      writable_(std::make_shared<Signal>(executor, 1)) {
  events_.reserve(capacity);
}

net::awaitable<bool> EventQueue::send(StreamEvent event) {
  for (;;) {
    bool queued = false;
    bool wake_receiver = false;
    {
      LockGuard lock(mutex_);
      if (!receiver_open_) co_return false;
      // Taken events still count: with a capacity of 4, 1 queued and 3 being written, the queue is
      // full.
      if (events_.size() + taken_ < capacity_) {
        // NOLINTNEXTLINE(bugprone-use-after-move): moved only on the way out of the loop
        events_.push_back(std::move(event));
        queued = true;
        wake_receiver = std::exchange(receiver_waits_, false);
      } else {
        // Set under the same lock that found the queue full, so a release cannot slip in between
        // and miss the waiting sender.
        sender_waits_ = true;
      }
    }
    if (queued) {
      if (wake_receiver) ring(*readable_);
      co_return true;
    }
    if (co_await wait_on(writable_)) co_return false;  // cancelled: the sender is going away
  }
}

bool EventQueue::offer_when_idle(StreamEvent event) {
  {
    LockGuard lock(mutex_);
    if (!receiver_open_ || !events_.empty() || taken_ > 0) return false;
    events_.push_back(std::move(event));
    if (!std::exchange(receiver_waits_, false)) return true;
  }
  ring(*readable_);
  return true;
}

net::awaitable<bool> EventQueue::take(std::vector<StreamEvent>& batch) {
  batch.clear();
  for (;;) {
    {
      LockGuard lock(mutex_);
      // Queued events are looked for before the sender's state; the other way round, the last ones
      // would be lost when the sender closes.
      if (!events_.empty()) {
        std::swap(batch, events_);  // both keep their room: no allocation once warmed up
        taken_ += batch.size();
        co_return true;
      }
      if (!sender_open_) co_return false;
      receiver_waits_ = true;
    }
    if (co_await wait_on(readable_)) co_return false;  // cancelled: the writer is going away
  }
}

void EventQueue::release(std::size_t count) {
  bool wake_sender = false;
  {
    LockGuard lock(mutex_);
    // The cap matters after close_receiver has set the count to 0: a late release of 3 then
    // subtracts 0, where a plain subtraction would wrap around.
    taken_ -= std::min(count, taken_);
    wake_sender = std::exchange(sender_waits_, false);
  }
  if (wake_sender) ring(*writable_);
}

void EventQueue::close_sender(bool wake) {
  {
    LockGuard lock(mutex_);
    sender_open_ = false;
  }
  // Rings without asking the flag; an end that was not waiting finds the signal at its next wait
  // and looks at the state once more.
  if (wake) ring(*readable_);
}

void EventQueue::close_receiver(bool wake) {
  {
    LockGuard lock(mutex_);
    receiver_open_ = false;
    events_.clear();
    taken_ = 0;
  }
  if (wake) ring(*writable_);
}

bool EventQueue::receiver_open() const {
  LockGuard lock(mutex_);
  return receiver_open_;
}

std::size_t EventQueue::size() const {
  LockGuard lock(mutex_);
  return events_.size() + taken_;
}

}  // namespace vt
