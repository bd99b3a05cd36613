#pragma once
#include "lib/base/lock_marks.hpp"
#include "lib/bus/notifier.hpp"
#include "lib/json/json_read.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vt {

// A broadcast bus of JSON values. Publishing never waits; every receiver sees each value
// published after it subscribed, in order; a receiver more than `capacity` values behind
// loses the oldest and is told how many it missed.
class Bus : public std::enable_shared_from_this<Bus> {
 public:
  static constexpr std::size_t default_capacity = 512;

  static std::shared_ptr<Bus> create(std::size_t capacity = default_capacity);

  // One published value, shared by every receiver (of every bus it was published on), with its
  // compact JSON text made once, by the first receiver that writes it out.
  class Message {
   public:
    explicit Message(json value) : value_(std::move(value)) {}
    const json& value() const { return value_; }
    // dump_json of the value.
    const std::string& text() const;

   private:
    json value_;
    // Not std::call_once: glibc's wakes futex waiters with a system call on every first call,
    // one per action on the live road.
    mutable std::atomic<bool> text_made_{false};
    mutable Mutex text_mutex_;
    // Written once, under text_mutex_, before text_made_ is set; read without the lock after that,
    // so it carries no GUARDED_BY.
    mutable std::string text_;
  };
  using Shared = std::shared_ptr<const Message>;
  static Shared message(json value) { return std::make_shared<const Message>(std::move(value)); }
  // The message's text, kept alive by the message itself.
  static std::shared_ptr<const std::string> text_of(const Shared& message);

  class Receiver;
  Receiver subscribe();
  void publish(json value);
  void publish_message(Shared message);
  std::size_t receiver_count() const;

  struct Lagged {
    std::uint64_t missed;
  };
  struct Closed {};
  using Received = std::variant<std::shared_ptr<const json>, Lagged, Closed>;
  using Delivered = std::variant<Shared, Lagged, Closed>;

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept;
    Receiver& operator=(Receiver&&) noexcept;
    ~Receiver();

    // Waits for the next value; cancellable through the awaiting coroutine's slot.
    boost::asio::awaitable<Received> receive();
    // The same, as the shared message (for receivers that write its text).
    boost::asio::awaitable<Delivered> receive_message();
    // The next value without waiting, if one is there.
    std::optional<Received> try_receive();
    std::optional<Delivered> try_receive_message();
    // A standing registration: its wait ends whenever a value is published after arming.
    boost::asio::awaitable<std::unique_ptr<Notifier::Armed>> arm();

   private:
    friend class Bus;
    Receiver(std::shared_ptr<Bus> bus, std::uint64_t next);

    std::shared_ptr<Bus> bus_;
    std::uint64_t next_ = 0;
  };

 private:
  using Wake = Notifier::Channel;
  class Waiting;

  explicit Bus(std::size_t capacity) : capacity_(capacity) {}
  std::optional<Delivered> take(std::uint64_t& next);
  void unsubscribe();
  // Registers `wake` for the next publish, unless something is there for `next` already.
  bool wait_for(std::uint64_t next, const std::shared_ptr<Wake>& wake);
  void forget(const std::shared_ptr<Wake>& wake);

  const std::size_t capacity_;
  mutable Mutex mutex_;
  std::deque<Shared> values_ GUARDED_BY(mutex_);
  std::uint64_t first_sequence_ GUARDED_BY(mutex_) = 0;  // sequence of values_.front()
  std::size_t receivers_ GUARDED_BY(mutex_) = 0;
  // Wake-ups of the receivers waiting now, each rung once by the next publish. A wake-up lives on
  // its waiter's executor and only for that wait, so the waiter's context cleans it up when it
  // goes, and none outlives it here.
  std::vector<std::shared_ptr<Wake>> waiting_ GUARDED_BY(mutex_);
  Notifier published_;
};

}  // namespace vt
