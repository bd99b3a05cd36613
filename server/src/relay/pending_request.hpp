#pragma once
#include "lib/base/lock_marks.hpp"
#include "lib/bus/notifier.hpp"
#include "lib/json/json_read.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vt {

// Recognises the relay's reply to one request: the expected reply type (for the same game
// where there is one), or a control-error whose `of` names the request.
using ReplyMatcher = std::function<bool(const json& message)>;

ReplyMatcher reply_matcher(std::string reply_type, std::string request_type,
                           std::optional<std::string> game = std::nullopt);

// The one-shot channel between the link task and one waiting requester.
class ReplySlot {
 public:
  // Delivers the reply; false when the requester has stopped waiting or a reply was given.
  bool deliver(json reply);
  // Ends the wait without a reply ("closed").
  void drop();
  bool abandoned() const;

  enum class Ending { reply, closed, timed_out };
  struct Outcome {
    Ending ending;
    json reply;
  };
  boost::asio::awaitable<Outcome> wait(std::chrono::steady_clock::duration limit);

 private:
  mutable Mutex mutex_;
  std::optional<json> reply_ GUARDED_BY(mutex_);
  bool dropped_ GUARDED_BY(mutex_) = false;
  bool abandoned_ GUARDED_BY(mutex_) = false;  // the requester's wait is over
  Notifier changed_;
};

struct PendingRequest {
  ReplyMatcher matcher;
  std::shared_ptr<ReplySlot> reply;
};

}  // namespace vt
