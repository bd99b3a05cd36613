/*
 * Matches incoming messages to a request and hands the reply to its waiter. ReplySlot's flags,
 * guarded by one mutex, settle races between deliver, drop and the time limit.
 */
#include "relay/pending_request.hpp"

#include "lib/json/json_member.hpp"
#include "lib/runtime/program_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vt {

namespace net = boost::asio;

ReplyMatcher reply_matcher(std::string reply_type, std::string request_type,
                           std::optional<std::string> game) {
  return [reply_type = std::move(reply_type), request_type = std::move(request_type),
          game = std::move(game)](const json& message) {
    const std::string* type = find_string_member(message, "type");
    if (type == nullptr) return false;
    // An error names the request in "of" and is accepted without comparing the game.
    if (*type == "control-error") return string_member_is(message, "of", request_type);
    if (*type != reply_type) return false;
    return !game || string_member_is(message, "game", *game);
  };
}

bool ReplySlot::deliver(json reply) {
  {
    LockGuard lock(mutex_);
    // Only the first reply is taken; false tells the caller that nobody will receive this one.
    if (abandoned_ || dropped_ || reply_) return false;
    reply_ = std::move(reply);
  }
  changed_.notify_all();
  return true;
}

void ReplySlot::drop() {
  {
    LockGuard lock(mutex_);
    dropped_ = true;
  }
  changed_.notify_all();
}

bool ReplySlot::abandoned() const {
  LockGuard lock(mutex_);
  return abandoned_;
}

net::awaitable<ReplySlot::Outcome> ReplySlot::wait(std::chrono::steady_clock::duration limit) {
  // Armed before the check, so a reply arriving in between still wakes the wait.
  auto armed = co_await changed_.arm();
  const auto answered = [this] {
    LockGuard lock(mutex_);
    return reply_.has_value() || dropped_;
  };
  if (!answered()) {
    // The time limit rings the same wake-up as a reply: one wait, nothing to cancel halfway.
    ProgramTimer timer(co_await net::this_coro::executor, limit);
    // Captures the channel and not the slot; a cancelled timer reports an error and does not ring.
    timer.async_wait([wake = armed->channel()](boost::system::error_code ec) {
      if (!ec) ring(*wake);
    });
    co_await armed->wait();
    timer.cancel();
  }
  LockGuard lock(mutex_);
  // Set under the same lock that picks the ending, so later replies are refused. A reply that came
  // just before the limit or a drop still wins.
  abandoned_ = true;
  if (reply_) co_return Outcome{Ending::reply, std::move(*reply_)};
  if (dropped_) co_return Outcome{Ending::closed, nullptr};
  co_return Outcome{Ending::timed_out, nullptr};
}

}  // namespace vt
