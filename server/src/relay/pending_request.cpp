#include "relay/pending_request.hpp"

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
    if (!message.is_object()) return false;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return false;
    if (*type == "control-error") {
      const auto of = message.find("of");
      return of != message.end() && of->is_string() && *of == request_type;
    }
    if (*type != reply_type) return false;
    if (!game) return true;
    const auto reply_game = message.find("game");
    return reply_game != message.end() && reply_game->is_string() && *reply_game == *game;
  };
}

bool ReplySlot::deliver(json reply) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_ || dropped_ || reply_) return false;
    reply_ = std::move(reply);
  }
  changed_.notify_all();
  return true;
}

void ReplySlot::drop() {
  {
    std::lock_guard lock(mutex_);
    dropped_ = true;
  }
  changed_.notify_all();
}

bool ReplySlot::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

net::awaitable<ReplySlot::Outcome> ReplySlot::wait(std::chrono::steady_clock::duration limit) {
  auto armed = co_await changed_.arm();
  const auto answered = [this] {
    std::lock_guard lock(mutex_);
    return reply_.has_value() || dropped_;
  };
  if (!answered()) {
    // The time limit rings the same wake-up as a reply: one wait, nothing to cancel halfway.
    ProgramTimer timer(co_await net::this_coro::executor, limit);
    timer.async_wait([wake = armed->channel()](boost::system::error_code ec) {
      if (!ec) ring(*wake);
    });
    co_await armed->wait();
    timer.cancel();
  }
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  if (reply_) co_return Outcome{Ending::reply, std::move(*reply_)};
  if (dropped_) co_return Outcome{Ending::closed, nullptr};
  co_return Outcome{Ending::timed_out, nullptr};
}

}  // namespace vt
