/*
 * Records each request, wakes waiting tests and picks the reply: a queued one for the path if
 * there is one, else the derived fake's answer. Everything is kept under one mutex, which handle
 * holds while answer runs, so an answer must not call the public methods that lock it again. The
 * server later calls note_answer, which puts the outgoing answer on the same timeline.
 */
#include "fakes/fake_http.hpp"

#include <algorithm>

namespace vt::test {

namespace {

// Names are compared exactly, so callers pass them in the stored case. With duplicates the first
// one wins.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& header : headers)
    if (header.name == name) return header.value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string> FakeRequest::query_value(std::string_view name) const {
  // A temporary Request lends its query parser, so the fakes read a query just as Request does.
  Request parsed;
  parsed.query = query;
  return parsed.query_value(name);
}

std::optional<json> FakeRequest::json_body() const {
  return parse_json(body);
}

FakeReply FakeReply::json_reply(const json& value, unsigned status) {
  return FakeReply{status, {{"content-type", "application/json"}}, dump_json(value)};
}

FakeReply FakeReply::error_reply(unsigned status, std::string_view text) {
  return json_reply({{"error", text}}, status);
}

FakeReply FakeReply::bytes(std::string content_type, std::string body, unsigned status) {
  return FakeReply{status, {{"content-type", std::move(content_type)}}, std::move(body)};
}

std::optional<std::string> FakeReply::header(std::string_view name) const {
  return find_header(headers, name);
}

FakeReply FakeHttpService::handle(const FakeRequest& request) {
  LockGuard lock(mutex_);
  requests_.push_back(request);
  timeline_.emplace_back(request.path, "request");
  // Waiters need mutex_ to go on, so they resume only after the reply is chosen and any state
  // changed by answer is in place.
  changed_.notify_all();
  // A used-up queue stays in the map, so finding the path is not enough.
  if (auto queued = queued_.find(request.path); queued != queued_.end() && !queued->second.empty()) {
    FakeReply reply = std::move(queued->second.front());
    queued->second.pop_front();
    return reply;
  }
  return answer(request);
}

void FakeHttpService::queue_reply(std::string path, FakeReply reply) {
  LockGuard lock(mutex_);
  queued_[std::move(path)].push_back(std::move(reply));
}

std::vector<std::string> FakeHttpService::timeline(std::string_view path) const {
  LockGuard lock(mutex_);
  std::vector<std::string> events;
  for (const auto& [on, event] : timeline_)
    if (on == path) events.push_back(event);
  return events;
}

void FakeHttpService::note_answer(std::string_view path) {
  LockGuard lock(mutex_);
  timeline_.emplace_back(std::string(path), "answer");
  changed_.notify_all();
}

std::vector<FakeRequest> FakeHttpService::requests() const {
  LockGuard lock(mutex_);
  return requests_;
}

std::vector<FakeRequest> FakeHttpService::requests(std::string_view path) const {
  LockGuard lock(mutex_);
  std::vector<FakeRequest> found;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(found),
               [&](const FakeRequest& request) { return request.path == path; });
  return found;
}

std::optional<FakeRequest> FakeHttpService::wait_for_request(std::string_view path, Wait timeout,
                                                             std::size_t nth) const {
  UniqueLock lock(mutex_);
  std::optional<FakeRequest> found;
  changed_.wait_for(lock.for_wait(), timeout, [&]() REQUIRES(mutex_) {
    std::size_t seen = 0;
    for (const auto& request : requests_) {
      // seen grows only on a matching path: for /a, /b, /a and nth 2 the third record is found. An
      // nth of 0 matches nothing and waits out the timeout.
      if (request.path == path && ++seen == nth) {
        // Copied while the lock is held, because a later request may reallocate requests_.
        found = request;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace vt::test
