#pragma once
// A blocking stream whose reads and writes are made again when a signal interrupts them.
//
// On a socket with SO_RCVTIMEO or SO_SNDTIMEO a blocked call fails with EINTR whenever a signal
// is delivered to the calling thread, even one whose action is to be ignored. The host's child
// processes exit while its threads go on: a SIGCHLD is discarded at once unless its parent thread
// blocks it, and glibc blocks every signal in a thread while that thread is in posix_spawn or
// pthread_create. Such a SIGCHLD is queued to the process instead and wakes whichever thread does
// not block it, a test's blocked read included. EINTR means nothing was moved, so the same call
// is simply made again.
#include <boost/asio/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <utility>

namespace vt::test {

template <typename NextLayer>
class RetryingStream {
 public:
  using next_layer_type = NextLayer;
  using executor_type = typename NextLayer::executor_type;

  explicit RetryingStream(NextLayer next) : next_(std::move(next)) {}

  executor_type get_executor() { return next_.get_executor(); }
  NextLayer& next_layer() { return next_; }

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    return again_while_interrupted([&] { return next_.read_some(buffers, ec); }, ec);
  }
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t moved = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return moved;
  }

  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    return again_while_interrupted([&] { return next_.write_some(buffers, ec); }, ec);
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t moved = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return moved;
  }

 private:
  template <typename Call>
  static std::size_t again_while_interrupted(Call call, boost::system::error_code& ec) {
    for (;;) {
      const std::size_t moved = call();
      if (ec != boost::asio::error::interrupted) return moved;
    }
  }

  NextLayer next_;
};

// A WebSocket stream over this one closes as it would over the stream below.
template <typename NextLayer>
void teardown(boost::beast::role_type role, RetryingStream<NextLayer>& stream,
              boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

}  // namespace vt::test
