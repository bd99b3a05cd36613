#pragma once
#include "lib/base/lock_marks.hpp"
#include "lib/http/http_types.hpp"
#include "lib/json/json_read.hpp"
#include "support/wait_until.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test {

// One request as a fake received it (also the relay's WebSocket handshake).
struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;  // without '?'
  Headers headers;    // names in lower case, in order
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  // The query's value of `name`, percent-decoded ('+' as space).
  std::optional<std::string> query_value(std::string_view name) const;
  // The body as JSON; nothing when it is not JSON.
  std::optional<json> json_body() const;
};

// A reply body sent from shared bytes without a copy, piece by piece, that may stop early. The
// announced content-length is always the whole rest of the bytes from `offset`.
struct StreamedBody {
  std::shared_ptr<const std::string> bytes;
  std::size_t offset = 0;                    // the first byte sent
  std::size_t piece_bytes = 65'536;          // written at a time
  std::chrono::milliseconds piece_delay{0};  // waited before each piece
  // After this many body bytes nothing more is sent; the connection stays open until the peer
  // closes it.
  std::optional<std::size_t> stall_after;
  std::optional<std::size_t> cut_after;  // after this many body bytes the connection is closed
};

// One answer of a fake.
struct FakeReply {
  unsigned status = 200;
  Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};    // waited before the answer is written
  bool hang_up = false;                  // after the delay, the connection is closed without an answer
  std::optional<StreamedBody> streamed;  // when set, the body comes from here and `body` is unused

  static FakeReply json_reply(const json& value, unsigned status = 200);
  // {"error": text} with that status.
  static FakeReply error_reply(unsigned status, std::string_view text);
  static FakeReply bytes(std::string content_type, std::string body, unsigned status = 200);

  std::optional<std::string> header(std::string_view name) const;
};

// A bounded wait for one of the fakes' records; every wait says whether it was met in time.
using Wait = std::chrono::milliseconds;

// The common part of the HTTP fakes: answers a queued reply for the path when there is one
// (oldest first, used once), else the fake's own answer; records every request.
class FakeHttpService {
 public:
  virtual ~FakeHttpService() = default;

  // Called by the server on its I/O thread.
  FakeReply handle(const FakeRequest& request);

  // The next request to `path` gets `reply` instead of the fake's own answer.
  void queue_reply(std::string path, FakeReply reply);

  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests(std::string_view path) const;
  // Waits until the nth request (from 1) to `path` has arrived; gives it, or nothing in time.
  [[nodiscard]] std::optional<FakeRequest> wait_for_request(std::string_view path, Wait timeout = hang_limit,
                                                            std::size_t nth = 1) const;

  // What happened on `path`, in order: "request" as one arrived, "answer" as an answer (or the
  // hang-up that stands for it) began to go out after its delay.
  std::vector<std::string> timeline(std::string_view path) const;
  // Called by the server just before it writes the answer to a request for `path`.
  void note_answer(std::string_view path);

 protected:
  // The fake's own answer.
  virtual FakeReply answer(const FakeRequest& request) REQUIRES(mutex_) = 0;

  // Guards the records, the queued replies and each fake's own state.
  mutable Mutex mutex_;
  mutable std::condition_variable changed_;

 private:
  std::vector<FakeRequest> requests_ GUARDED_BY(mutex_);
  std::vector<std::pair<std::string, std::string>> timeline_ GUARDED_BY(mutex_);  // path, event
  std::map<std::string, std::deque<FakeReply>, std::less<>> queued_ GUARDED_BY(mutex_);
};

}  // namespace vt::test
