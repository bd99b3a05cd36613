#include "http/timed_socket.hpp"

#include <boost/asio/post.hpp>

namespace vt {

struct TimedSocket::Watch : std::enable_shared_from_this<Watch> {
  explicit Watch(boost::asio::ip::tcp::socket& watched) : timer(watched.get_executor()), socket(&watched) {}

  void wait_until(Clock::time_point when) {
    waiting = true;
    timer.expires_at(when);
    // Setting the time aborts an earlier wait; only the latest one goes on.
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec != boost::asio::error::operation_aborted) self->wake();
    });
  }

  void wake() {
    waiting = false;
    if (!socket || deadline == Clock::time_point::max()) return;
    if (Clock::now() < deadline) {
      wait_until(deadline);
      return;
    }
    close();
  }

  // Closing fails the pending read or write at once, and every later one.
  void close() {
    if (!socket) return;
    boost::system::error_code ignored;
    socket->close(ignored);
  }

  void stop() {
    socket = nullptr;
    deadline = Clock::time_point::max();
    timer.cancel();
  }

  ProgramTimer timer;
  boost::asio::ip::tcp::socket* socket;  // null once its owner let go of it
  Clock::time_point deadline = Clock::time_point::max();
  bool waiting = false;
};

TimedSocket::TimedSocket(boost::asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), watch_(std::make_shared<Watch>(socket_)) {}

TimedSocket::~TimedSocket() {
  watch_->stop();
}

void TimedSocket::expires_after(Clock::duration limit) {
  Watch& watch = *watch_;
  watch.deadline = Clock::now() + limit;
  // A waiting timer that would wake too late is set earlier; one that wakes early waits again.
  if (!watch.waiting || watch.deadline < watch.timer.expiry()) watch.wait_until(watch.deadline);
}

void TimedSocket::expires_never() {
  watch_->deadline = Clock::time_point::max();
}

boost::asio::ip::tcp::socket TimedSocket::release() {
  watch_->stop();
  return std::move(socket_);
}

std::function<void()> TimedSocket::closer() {
  return [watch = std::weak_ptr<Watch>(watch_), executor = socket_.get_executor()] {
    // The watch is only touched on the socket's executor, where its owner lets go of it too.
    boost::asio::post(executor, [watch] {
      if (const auto held = watch.lock()) held->close();
    });
  };
}

}  // namespace vt
