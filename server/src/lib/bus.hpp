#pragma once
#include "lib/json_read.hpp"
#include "lib/notifier.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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

  class Receiver;
  Receiver subscribe();
  void publish(json value);
  std::size_t receiver_count() const;

  struct Lagged {
    std::uint64_t missed;
  };
  struct Closed {};
  using Received = std::variant<std::shared_ptr<const json>, Lagged, Closed>;

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept;
    Receiver& operator=(Receiver&&) noexcept;
    ~Receiver();

    // Waits for the next value; cancellable through the awaiting coroutine's slot.
    boost::asio::awaitable<Received> receive();
    // The next value without waiting, if one is there.
    std::optional<Received> try_receive();
    // A standing registration: its wait ends whenever a value is published after arming.
    boost::asio::awaitable<std::unique_ptr<Notifier::Armed>> arm();

   private:
    friend class Bus;
    Receiver(std::shared_ptr<Bus> bus, std::uint64_t next);

    std::shared_ptr<Bus> bus_;
    std::uint64_t next_ = 0;
  };

 private:
  explicit Bus(std::size_t capacity) : capacity_(capacity) {}
  std::optional<Received> take(std::uint64_t& next);
  void unsubscribe();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<const json>> values_;  // guarded by mutex_
  std::uint64_t first_sequence_ = 0;                // guarded by mutex_: sequence of values_.front()
  std::size_t receivers_ = 0;                       // guarded by mutex_
  Notifier published_;
};

}  // namespace vt
