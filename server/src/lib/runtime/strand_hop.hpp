#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace vt {

namespace detail {

// What the caller's side and the other strand's side of a hop share.
struct Hop {
  boost::asio::cancellation_signal signal;  // emitted on the other strand only
  bool done = false;                        // the same
};

template <typename T>
boost::asio::awaitable<T> marked_done(boost::asio::awaitable<T> inner, std::shared_ptr<Hop> hop) {
  struct Done {
    Hop& hop;
    ~Done() { hop.done = true; }
  } done{*hop};
  co_return co_await std::move(inner);
}

}  // namespace detail

// Awaits `inner` on `strand` while the caller runs elsewhere, passing the caller's cancellation on
// to it. A plain co_spawn onto another strand hands the caller's stop over by a raw pointer to a
// signal that is freed once the hop returns, so a stop that crosses an ending hop writes freed
// memory; here the signal is shared, and it is emitted on the other strand only while `inner`
// still runs there.
template <typename T>
boost::asio::awaitable<T> run_on(boost::asio::any_io_executor strand, boost::asio::awaitable<T> inner) {
  namespace net = boost::asio;
  auto hop = std::make_shared<detail::Hop>();
  auto state = co_await net::this_coro::cancellation_state;
  if (state.slot().is_connected()) {
    // Cleared by the awaitable machinery once the hop below completes.
    state.slot().assign([hop, strand](net::cancellation_type_t type) {
      net::post(strand, [hop, type] {
        if (!hop->done) hop->signal.emit(type);
      });
    });
  }
  co_return co_await net::co_spawn(strand, detail::marked_done(std::move(inner), hop),
                                   net::bind_cancellation_slot(hop->signal.slot(), net::use_awaitable));
}

}  // namespace vt
