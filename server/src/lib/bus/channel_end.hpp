#pragma once
#include <boost/asio/experimental/basic_channel.hpp>

namespace vt {

// Ends a channel so that every wait on it ends, senders waiting for room included. Asio's close()
// completes only the receivers that wait: a sender waiting for room would wait for ever, and its
// coroutine would keep the channel (and itself) alive. cancel() completes every wait with
// operation_aborted; it comes first because once the channel is closed, Asio takes the sends still
// waiting in it for receives, when it cancels them. For the single-threaded channel only: on its
// own executor nothing can start a send between the two calls.
template <typename Executor, typename Traits, typename... Signatures>
void end_channel(boost::asio::experimental::basic_channel<Executor, Traits, Signatures...>& channel) {
  channel.cancel();
  channel.close();
}

}  // namespace vt
