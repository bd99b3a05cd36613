#pragma once
#include "identity/relay_key.hpp"
#include "lib/base/lock_marks.hpp"
#include "lib/bus/bus.hpp"
#include "lib/http/http_client_options.hpp"
#include "lib/json/json_read.hpp"
#include "lib/runtime/background_task.hpp"
#include "relay/link_state.hpp"
#include "relay/outgoing_queue.hpp"
#include "relay/pending_request.hpp"
#include "relay/stored_session.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/result.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace vt {

inline constexpr std::chrono::seconds relay_reply_timeout{10};

// A failed relay request round or send; the text is shown to the user as it is.
struct RelayFailure {
  std::string text;
};

// The running link task: its generation and what stops it.
struct LinkTaskHandle {
  std::uint64_t generation = 0;
  TaskHandle task;
};

// The relay link's shared record, one per process. Locks are taken alone, except
// outgoing_mutex_ before link_mutex_ (sending, going online), task_mutex_ before link_mutex_ (a
// link task and its generation change together), and hook_mutex_ around the hook's own locks
// (these orders are marked on the locks); each is taken only inside its member functions, and
// none is held across a wait.
class RelayState : public std::enable_shared_from_this<RelayState> {
 public:
  RelayState(boost::asio::any_io_executor executor, boost::urls::url relay_url, RelayPublicKey relay_key,
             HttpClientOptions http, std::shared_ptr<Bus> ui_events, std::shared_ptr<Bus> relay_actions,
             std::optional<StoredSession> session, LinkState first_link)
      : executor(std::move(executor)),
        relay_url(std::move(relay_url)),
        relay_key(relay_key),
        http(http),
        ui_events(std::move(ui_events)),
        relay_actions(std::move(relay_actions)),
        session_(std::move(session)),
        link_(std::move(first_link)) {}

  const boost::asio::any_io_executor executor;  // where the link task runs
  const boost::urls::url relay_url;
  const RelayPublicKey relay_key;  // checks the relay's signed replies
  const HttpClientOptions http;
  const std::shared_ptr<Bus> ui_events;
  const std::shared_ptr<Bus> relay_actions;

  // The session record.
  std::optional<StoredSession> session() const;
  // Puts `session` in place and hands back the one it replaces, to be wiped outside the lock.
  std::optional<StoredSession> exchange_session(std::optional<StoredSession> session);
  // Whether a session is held for an account other than `email`.
  bool holds_other_account(std::string_view email) const;
  // The token of the session while it is valid at `now_ms` (milliseconds since the Unix epoch).
  std::optional<Secret> valid_session_token(std::int64_t now_ms) const;

  // What the relay last said of maintenance and updates.
  void set_availability(json availability);
  void set_availability_member(const char* member, json value);

  // The link task of `generation` going online: its queue becomes the outgoing one, unless the
  // task has been stopped meanwhile (then false).
  bool set_outgoing_for(std::uint64_t generation, std::shared_ptr<OutgoingQueue> queue);
  // Drops the outgoing queue when it is still `queue`.
  void clear_outgoing_if(const std::shared_ptr<OutgoingQueue>& queue);
  // For tests only: replaces the outgoing queue whatever the link task does (a link driven by hand).
  void set_outgoing_for_tests(std::shared_ptr<OutgoingQueue> queue);

  // Whether a link task is kept (started and not stopped).
  bool has_link_task() const;
  // How many requests wait for a reply.
  std::size_t pending_count() const;

  // Stores the state and publishes {"link": ..., "type": "relay-status"} on ui_events, repeats too.
  void set_link_state(LinkState state);
  // The same for the link task of `generation`; a task that was stopped changes nothing.
  bool set_link_state_for(std::uint64_t generation, LinkState state);
  bool is_current_link_task(std::uint64_t generation) const EXCLUDES(link_mutex_);
  LinkState link_state() const;
  bool online() const EXCLUDES(link_mutex_);

  // The signed-in e-mail while the session is valid.
  std::optional<std::string> signed_in_email() const;
  // Drops the session record (wiping its token) and deletes the remembered file.
  void forget_session();

  json availability() const;

  void install_signed_out_hook(std::function<void()> hook);
  // Runs the hook, if any, while holding its slot's lock.
  void run_signed_out_hook();

  // Queues one message for the live connection.
  boost::system::result<void, RelayFailure> send(const json& message);

  // A whole request round: register, send, wait; the failures are the user's texts.
  boost::asio::awaitable<boost::system::result<json, RelayFailure>> request(
      json message, ReplyMatcher matcher, std::chrono::steady_clock::duration limit = relay_reply_timeout);

  // The link task's part: hands a message to the oldest waiting request that matches it.
  // True when one took it.
  bool serve_pending(const json& message);
  // Every waiting request ends with "The connection to Vantorelle was lost.".
  void drop_pending();

  // Stops any link task and starts a new one when a valid session is held.
  void restart() EXCLUDES(task_mutex_);
  // Stops the link task and drops the outgoing queue and every pending request.
  void stop() EXCLUDES(task_mutex_, outgoing_mutex_, pending_mutex_);

 private:
  // A request's entry goes (from a destructor, which clang's analysis does not look inside).
  void withdraw(const std::shared_ptr<ReplySlot>& slot) EXCLUDES(pending_mutex_);
  // Ends the current generation of link tasks and hands back the next one.
  std::uint64_t next_link_generation() REQUIRES(task_mutex_) EXCLUDES(link_mutex_);

  mutable Mutex session_mutex_;
  std::optional<StoredSession> session_ GUARDED_BY(session_mutex_);

  mutable Mutex link_mutex_;
  LinkState link_ GUARDED_BY(link_mutex_);
  // Changed only under task_mutex_ too, by next_link_generation(): bumped by stop() and for each
  // new link task.
  std::uint64_t link_generation_ GUARDED_BY(link_mutex_) = 0;

  mutable Mutex outgoing_mutex_ ACQUIRED_BEFORE(link_mutex_);
  std::shared_ptr<OutgoingQueue> outgoing_ GUARDED_BY(outgoing_mutex_);

  mutable Mutex pending_mutex_;
  std::list<PendingRequest> pending_ GUARDED_BY(pending_mutex_);  // oldest first

  mutable Mutex task_mutex_ ACQUIRED_BEFORE(link_mutex_);
  std::optional<LinkTaskHandle> task_ GUARDED_BY(task_mutex_);  // when set, of the current generation

  // The hook takes the locks of what it resets (the game lock, the arena's) inside this one.
  Mutex hook_mutex_;
  std::function<void()> on_signed_out_ GUARDED_BY(hook_mutex_);

  mutable Mutex availability_mutex_;
  json availability_ GUARDED_BY(availability_mutex_) = json::object();
};

}  // namespace vt
