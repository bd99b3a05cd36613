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
  std::lock_guard lock(session_mutex_);
  return session_;
}

std::optional<StoredSession> RelayState::exchange_session(std::optional<StoredSession> session) {
  std::lock_guard lock(session_mutex_);
  return std::exchange(session_, std::move(session));
}

bool RelayState::holds_other_account(std::string_view email) const {
  std::lock_guard lock(session_mutex_);
  return session_ && session_->email != email;
}

std::optional<Secret> RelayState::valid_session_token(std::int64_t now_ms) const {
  std::lock_guard lock(session_mutex_);
  if (!session_ || !session_is_valid(*session_, now_ms)) return std::nullopt;
  return session_->token;
}

void RelayState::set_availability(json availability) {
  std::lock_guard lock(availability_mutex_);
  availability_ = std::move(availability);
}

void RelayState::set_availability_member(const char* member, json value) {
  std::lock_guard lock(availability_mutex_);
  availability_[member] = std::move(value);
}

bool RelayState::set_outgoing_for(std::uint64_t generation, std::shared_ptr<OutgoingQueue> queue) {
  std::lock_guard lock(outgoing_mutex_);
  if (!is_current_link_task(*this, generation)) return false;
  outgoing_ = std::move(queue);
  return true;
}

void RelayState::clear_outgoing_if(const std::shared_ptr<OutgoingQueue>& queue) {
  std::lock_guard lock(outgoing_mutex_);
  if (outgoing_ == queue) outgoing_.reset();
}

void RelayState::set_outgoing_for_tests(std::shared_ptr<OutgoingQueue> queue) {
  std::lock_guard lock(outgoing_mutex_);
  outgoing_ = std::move(queue);
}

bool RelayState::has_link_task() const {
  std::lock_guard lock(task_mutex_);
  return task_.has_value();
}

std::size_t RelayState::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

void set_link_state(RelayState& relay, LinkState state) {
  json message = relay_status_message(state);
  {
    std::lock_guard lock(relay.link_mutex_);
    relay.link_ = std::move(state);
  }
  relay.ui_events->publish(std::move(message));
}

bool set_link_state_for(RelayState& relay, std::uint64_t generation, LinkState state) {
  json message = relay_status_message(state);
  {
    std::lock_guard lock(relay.link_mutex_);
    if (relay.link_generation_ != generation) return false;
    relay.link_ = std::move(state);
  }
  relay.ui_events->publish(std::move(message));
  return true;
}

bool is_current_link_task(const RelayState& relay, std::uint64_t generation) {
  std::lock_guard lock(relay.link_mutex_);
  return relay.link_generation_ == generation;
}

LinkState current_link_state(const RelayState& relay) {
  std::lock_guard lock(relay.link_mutex_);
  return relay.link_;
}

bool relay_online(const RelayState& relay) {
  std::lock_guard lock(relay.link_mutex_);
  return relay.link_.kind == LinkState::Kind::online;
}

std::optional<std::string> signed_in_email(const RelayState& relay) {
  std::lock_guard lock(relay.session_mutex_);
  if (!relay.session_ || !session_is_valid(*relay.session_, unix_time_ms())) return std::nullopt;
  return relay.session_->email;
}

void forget_session(RelayState& relay) {
  std::optional<StoredSession> dropped;
  {
    std::lock_guard lock(relay.session_mutex_);
    dropped = std::exchange(relay.session_, std::nullopt);
  }
  dropped.reset();  // wipes the token outside the lock
  delete_stored_session();
}

json current_availability(const RelayState& relay) {
  std::lock_guard lock(relay.availability_mutex_);
  return relay.availability_;
}

void install_signed_out_hook(RelayState& relay, std::function<void()> hook) {
  std::lock_guard lock(relay.hook_mutex_);
  relay.on_signed_out_ = std::move(hook);
}

void run_signed_out_hook(RelayState& relay) {
  std::lock_guard lock(relay.hook_mutex_);
  if (relay.on_signed_out_) relay.on_signed_out_();
}

boost::system::result<void, RelayFailure> send_to_relay(RelayState& relay, const json& message) {
  const RelayFailure not_connected{"Vantorelle is not connected yet."};
  std::lock_guard lock(relay.outgoing_mutex_);
  if (!relay.outgoing_ || !relay_online(relay)) return not_connected;
  if (!relay.outgoing_->push(dump_json(message))) return not_connected;
  return {};
}

net::awaitable<boost::system::result<json, RelayFailure>> relay_request(
    RelayState& relay, json message, ReplyMatcher matcher, std::chrono::steady_clock::duration limit) {
  using Result = boost::system::result<json, RelayFailure>;
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(relay.pending_mutex_);
    relay.pending_.push_back({std::move(matcher), slot});
  }
  // The entry goes with the wait, so a reply that comes too late cannot be swallowed by it
  // and starve the next request of the same kind.
  struct Withdraw {
    RelayState& relay;
    const std::shared_ptr<ReplySlot>& slot;
    ~Withdraw() {
      std::lock_guard lock(relay.pending_mutex_);
      relay.pending_.remove_if([&](const PendingRequest& p) { return p.reply == slot; });
    }
  } withdraw{relay, slot};

  if (auto sent = send_to_relay(relay, message); !sent)
    co_return Result(boost::system::in_place_error, sent.error());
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
  if (reply.is_object() && reply.value("type", json()) == "control-error") {
    const std::string* error = find_string_member(reply, "error");
    co_return Result(boost::system::in_place_error,
                     RelayFailure{error != nullptr ? *error : "Vantorelle refused the request."});
  }
  co_return Result(boost::system::in_place_value, std::move(outcome.reply));
}

bool serve_pending(RelayState& relay, const json& message) {
  std::lock_guard lock(relay.pending_mutex_);
  for (auto it = relay.pending_.begin(); it != relay.pending_.end(); ++it) {
    if (it->reply->abandoned()) continue;  // its requester is gone; it takes nothing
    if (!it->matcher(message)) continue;
    auto slot = std::move(it->reply);
    relay.pending_.erase(it);
    slot->deliver(message);
    return true;
  }
  return false;
}

void drop_pending(RelayState& relay) {
  std::list<PendingRequest> dropped;
  {
    std::lock_guard lock(relay.pending_mutex_);
    dropped.swap(relay.pending_);
  }
  for (auto& request : dropped) request.reply->drop();
}

void stop_relay(RelayState& relay) {
  std::optional<LinkTaskHandle> task;
  {
    // With its task goes its generation, at once, so that a restart never stores a task whose
    // generation is over. A stopped task may still be between two steps: the new generation makes
    // its writes void.
    std::lock_guard lock(relay.task_mutex_);
    task = std::exchange(relay.task_, std::nullopt);
    std::lock_guard link_lock(relay.link_mutex_);
    ++relay.link_generation_;
  }
  if (task) abort_task(*task);
  std::shared_ptr<OutgoingQueue> queue;
  {
    std::lock_guard lock(relay.outgoing_mutex_);
    queue = std::exchange(relay.outgoing_, nullptr);
  }
  if (queue) queue->close();
  drop_pending(relay);
}

void restart_relay(RelayState& relay) {
  stop_relay(relay);
  if (!signed_in_email(relay)) return;
  auto self = relay.shared_from_this();
  std::optional<LinkTaskHandle> replaced;
  {
    // The new task takes a generation of its own and is stored under the same lock: of two
    // restarts at once, the later one's task is kept and runs, the earlier one's is stopped and
    // its generation is over. (Nobody restarts from the road strand, so the task only begins
    // there, after the lock.)
    std::lock_guard lock(relay.task_mutex_);
    LinkTaskHandle handle;
    {
      std::lock_guard link_lock(relay.link_mutex_);
      handle.generation = ++relay.link_generation_;
    }
    handle.task =
        start_task(road_strand(relay.executor), "relay link", run_relay_link(self, handle.generation));
    replaced = std::exchange(relay.task_, std::move(handle));
  }
  if (replaced) abort_task(*replaced);
}

}  // namespace vt
