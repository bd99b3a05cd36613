/*
 * Holds what the relay link and the rest of the server share: session, link state, availability,
 * outgoing queue, waiting requests and the current link task. A request registers a reply slot,
 * sends through the outgoing queue and waits, until serve_pending() delivers a match,
 * drop_pending() ends it or its time runs out. Link tasks are told apart by generation: stop() and
 * restart() raise the number, and set_outgoing_for() and set_link_state_for() refuse a caller with
 * an old one.
 */
#include "relay/relay_state.hpp"

#include "lib/json/json_member.hpp"
#include "lib/runtime/road_strand.hpp"
#include "relay/relay_link.hpp"

#include <boost/asio/strand.hpp>

namespace vt {

namespace net = boost::asio;

namespace {

json relay_status_message(const LinkState& state) {
  return {{"link", serialize_link_state(state)}, {"type", "relay-status"}};
}

void abort_task(const LinkTaskHandle& task) {
  task.task.stop();
}

}  // namespace

std::optional<StoredSession> RelayState::session() const {
  LockGuard lock(session_mutex_);
  return session_;
}

std::optional<StoredSession> RelayState::exchange_session(std::optional<StoredSession> session) {
  LockGuard lock(session_mutex_);
  return std::exchange(session_, std::move(session));
}

// False when no session is held, as well as when the held one is for `email`; an expired session
// still counts.
bool RelayState::holds_other_account(std::string_view email) const {
  LockGuard lock(session_mutex_);
  return session_ && session_->email != email;
}

std::optional<Secret> RelayState::valid_session_token(std::int64_t now_ms) const {
  LockGuard lock(session_mutex_);
  if (!session_ || !session_is_valid(*session_, now_ms)) return std::nullopt;
  return session_->token;
}

void RelayState::set_availability(json availability) {
  LockGuard lock(availability_mutex_);
  availability_ = std::move(availability);
}

// Adds the member or replaces it. The json operator[] throws on a value that is neither an object
// nor null, so set_availability() must not store an array or a scalar before this runs.
void RelayState::set_availability_member(const char* member, json value) {
  LockGuard lock(availability_mutex_);
  availability_[member] = std::move(value);
}

bool RelayState::set_outgoing_for(std::uint64_t generation, std::shared_ptr<OutgoingQueue> queue) {
  LockGuard lock(outgoing_mutex_);
  // Checked with outgoing_mutex_ held, while stop() raises the generation before it takes that
  // mutex. So either the check fails here, or the queue is already in place when stop() comes to
  // collect it.
  if (!is_current_link_task(generation)) return false;
  outgoing_ = std::move(queue);
  return true;
}

void RelayState::clear_outgoing_if(const std::shared_ptr<OutgoingQueue>& queue) {
  LockGuard lock(outgoing_mutex_);
  // Compared by identity, so a link that ends late cannot remove the queue its successor has put
  // in place.
  if (outgoing_ == queue) outgoing_.reset();
}

void RelayState::set_outgoing_for_tests(std::shared_ptr<OutgoingQueue> queue) {
  LockGuard lock(outgoing_mutex_);
  outgoing_ = std::move(queue);
}

bool RelayState::has_link_task() const {
  LockGuard lock(task_mutex_);
  return task_.has_value();
}

std::size_t RelayState::pending_count() const {
  LockGuard lock(pending_mutex_);
  return pending_.size();
}

void RelayState::set_link_state(LinkState state) {
  // Built before the state is moved into link_, and published only after link_mutex_ is released.
  json message = relay_status_message(state);
  {
    LockGuard lock(link_mutex_);
    link_ = std::move(state);
  }
  ui_events->publish(std::move(message));
}

bool RelayState::set_link_state_for(std::uint64_t generation, LinkState state) {
  json message = relay_status_message(state);
  {
    LockGuard lock(link_mutex_);
    // Check and store share one lock, so the generation cannot change between them; a refused
    // state is not published either.
    if (link_generation_ != generation) return false;
    link_ = std::move(state);
  }
  ui_events->publish(std::move(message));
  return true;
}

bool RelayState::is_current_link_task(std::uint64_t generation) const {
  LockGuard lock(link_mutex_);
  return link_generation_ == generation;
}

LinkState RelayState::link_state() const {
  LockGuard lock(link_mutex_);
  return link_;
}

bool RelayState::online() const {
  LockGuard lock(link_mutex_);
  return link_.kind == LinkState::Kind::online;
}

std::optional<std::string> RelayState::signed_in_email() const {
  LockGuard lock(session_mutex_);
  if (!session_ || !session_is_valid(*session_, unix_time_ms())) return std::nullopt;
  return session_->email;
}

void RelayState::forget_session() {
  std::optional<StoredSession> dropped;
  {
    LockGuard lock(session_mutex_);
    dropped = std::exchange(session_, std::nullopt);
  }
  dropped.reset();  // wipes the token outside the lock
  delete_stored_session();
}

json RelayState::availability() const {
  LockGuard lock(availability_mutex_);
  return availability_;
}

void RelayState::install_signed_out_hook(std::function<void()> hook) {
  LockGuard lock(hook_mutex_);
  on_signed_out_ = std::move(hook);
}

void RelayState::run_signed_out_hook() {
  // Held for the whole call: install_signed_out_hook() waits for a running hook to end, and the
  // hook must not itself install or run one.
  LockGuard lock(hook_mutex_);
  if (on_signed_out_) on_signed_out_();
}

boost::system::result<void, RelayFailure> RelayState::send(const json& message) {
  const RelayFailure not_connected{"Vantorelle is not connected yet."};
  LockGuard lock(outgoing_mutex_);
  // Both are needed: stop() takes the queue away without touching link_, so online() alone may
  // still be true. Success means the message was queued, not that the relay has it.
  if (!outgoing_ || !online()) return not_connected;
  if (!outgoing_->push(dump_json(message))) return not_connected;
  return {};
}

net::awaitable<boost::system::result<json, RelayFailure>> RelayState::request(
    json message, ReplyMatcher matcher, std::chrono::steady_clock::duration limit) {
  using Result = boost::system::result<json, RelayFailure>;
  auto slot = std::make_shared<ReplySlot>();
  {
    LockGuard lock(pending_mutex_);
    // Registered before sending, since the reply may arrive before this coroutine goes on.
    pending_.push_back({std::move(matcher), slot});
  }
  // The entry goes with the wait, so a reply that comes too late cannot be swallowed by it
  // and starve the next request of the same kind.
  struct Withdraw {
    RelayState& relay;
    const std::shared_ptr<ReplySlot>& slot;
    ~Withdraw() { relay.withdraw(slot); }
  } withdraw{*this, slot};

  // A failed send returns at once, and `withdraw` removes the entry on this path too.
  if (auto sent = send(message); !sent) co_return Result(boost::system::in_place_error, sent.error());
  auto outcome = co_await slot->wait(limit);
  switch (outcome.ending) {
    case ReplySlot::Ending::timed_out:
      co_return Result(boost::system::in_place_error, RelayFailure{"Vantorelle did not answer in time."});
    case ReplySlot::Ending::closed:
      co_return Result(boost::system::in_place_error, RelayFailure{"The connection to Vantorelle was lost."});
    case ReplySlot::Ending::reply:
      break;
  }
  const json& reply = outcome.reply;
  // value() throws on anything but an object, hence the check before it. A missing or non-string
  // type compares unequal and counts as an ordinary reply.
  if (reply.is_object() && reply.value("type", json()) == "control-error") {
    const std::string* error = find_string_member(reply, "error");
    co_return Result(boost::system::in_place_error,
                     RelayFailure{error != nullptr ? *error : "Vantorelle refused the request."});
  }
  co_return Result(boost::system::in_place_value, std::move(outcome.reply));
}

void RelayState::withdraw(const std::shared_ptr<ReplySlot>& slot) {
  LockGuard lock(pending_mutex_);
  pending_.remove_if([&](const PendingRequest& p) { return p.reply == slot; });
}

bool RelayState::serve_pending(const json& message) {
  LockGuard lock(pending_mutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->reply->abandoned()) continue;  // its requester is gone; it takes nothing
    // The matcher runs under pending_mutex_, so it must not call back into what takes that mutex,
    // such as request() or pending_count().
    if (!it->matcher(message)) continue;
    // Taken out first because erase() destroys the entry. One message serves one request: of two
    // waiting with the same matcher, the second needs a message of its own.
    auto slot = std::move(it->reply);
    pending_.erase(it);
    slot->deliver(message);
    return true;
  }
  return false;
}

void RelayState::drop_pending() {
  std::list<PendingRequest> dropped;
  {
    LockGuard lock(pending_mutex_);
    dropped.swap(pending_);
  }
  for (auto& request : dropped) request.reply->drop();
}

void RelayState::stop() {
  std::optional<LinkTaskHandle> task;
  {
    // With its task goes its generation, at once, so that a restart never stores a task whose
    // generation is over. A stopped task may still be between two steps: the new generation makes
    // its writes void.
    LockGuard lock(task_mutex_);
    task = std::exchange(task_, std::nullopt);
    next_link_generation();
  }
  if (task) abort_task(*task);
  // The queue goes before the pending requests. A request that got its message into this queue was
  // registered earlier and is dropped below; one that registers after the drop no longer finds
  // this queue, so it does not wait on a dead link.
  std::shared_ptr<OutgoingQueue> queue;
  {
    LockGuard lock(outgoing_mutex_);
    queue = std::exchange(outgoing_, nullptr);
  }
  if (queue) queue->close();
  drop_pending();
}

std::uint64_t RelayState::next_link_generation() {
  LockGuard link_lock(link_mutex_);
  return ++link_generation_;
}

void RelayState::restart() {
  // Comes before the session check, so without a valid session the old link is still ended.
  stop();
  if (!signed_in_email()) return;
  auto self = shared_from_this();
  std::optional<LinkTaskHandle> replaced;
  {
    // The new task takes a generation of its own and is stored under the same lock: of two
    // restarts at once, the later one's task is kept and runs, the earlier one's is stopped and
    // its generation is over. (Nobody restarts from the road strand, so the task only begins
    // there, after the lock.)
    LockGuard lock(task_mutex_);
    LinkTaskHandle handle;
    // Say the generation is 4 and two restarts overlap: their stops raise it to 6, the first
    // stores task 7, the second takes 8 and gets task 7 back in `replaced` to abort. Task 7's
    // guarded writes already fail by then.
    handle.generation = next_link_generation();
    handle.task = start_task(road_strand(executor), "relay link", run_relay_link(self, handle.generation));
    replaced = std::exchange(task_, std::move(handle));
  }
  if (replaced) abort_task(*replaced);
}

}  // namespace vt
