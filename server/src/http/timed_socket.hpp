#pragma once
#include "lib/runtime/program_clock.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace vt {

// A connection's socket with a time limit kept lazily. Moving the limit is a clock read and a
// store; one timer waits behind it and, when it wakes, closes the socket if the connection ran
// past its current limit, or else waits again until that limit. So a request costs no timer
// operations, where a timer armed and cancelled around every read and write costs several.
// Used from the socket's own thread only, but for `closer`. The limits read the program clock.
class TimedSocket {
 public:
  using Clock = ProgramClock;

  explicit TimedSocket(boost::asio::ip::tcp::socket socket);
  ~TimedSocket();
  TimedSocket(const TimedSocket&) = delete;
  TimedSocket& operator=(const TimedSocket&) = delete;

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // Pending and later operations fail once `limit` has passed from now.
  void expires_after(Clock::duration limit);
  void expires_never();
  // The socket for someone else to own, with no limit left on it.
  boost::asio::ip::tcp::socket release();

  // Closes the socket from any thread: the close is handed to the socket's executor, and does
  // nothing once this object has let go of the socket or is gone.
  std::function<void()> closer();

 private:
  struct Watch;

  boost::asio::ip::tcp::socket socket_;
  // Shared with the timer's pending wait, which may end after this object.
  std::shared_ptr<Watch> watch_;
};

}  // namespace vt
