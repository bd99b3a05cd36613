#pragma once
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vt {

// The process-wide pool for work that blocks a thread (file system calls, hashing), created
// with a few threads on first use and never shut down.
boost::asio::thread_pool& blocking_pool();

// Waits until no run_blocking job is queued or running and every caller has been handed its
// result. The owner of an executor calls it before destroying the executor's context, so that
// no job completes into a context that is gone. Jobs must therefore never wait for the runtime.
void drain_blocking_pool();

namespace blocking_detail {

// Counts one job from its submission until its caller's resumption has been queued.
class JobCount {
 public:
  JobCount();
  JobCount(JobCount&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  JobCount(const JobCount&) = delete;
  JobCount& operator=(const JobCount&) = delete;
  JobCount& operator=(JobCount&&) = delete;
  ~JobCount();

 private:
  bool counted_ = true;
};

template <class Fn>
struct Initiate {
  using Result = std::invoke_result_t<Fn>;

  template <class Handler>
  void operator()(Handler handler, Fn fn) const {
    namespace net = boost::asio;
    // The caller's context must not run out of work while its caller waits on the pool.
    auto home = net::prefer(net::get_associated_executor(handler), net::execution::outstanding_work.tracked);
    net::post(blocking_pool(), [handler = std::move(handler), fn = std::move(fn), home = std::move(home),
                                count = JobCount()]() mutable {
      // Locals end in the reverse order of their making: the job stops being counted only once
      // nothing of it is left that could touch the caller's context, which may go at once then.
      const JobCount counted = std::move(count);
      auto caller = std::move(home);
      auto job = std::move(fn);
      std::exception_ptr failure;
      if constexpr (std::is_void_v<Result>) {
        try {
          job();
        } catch (...) {
          failure = std::current_exception();
        }
        net::post(caller, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
      } else {
        std::optional<Result> value;
        try {
          value.emplace(job());
        } catch (...) {
          failure = std::current_exception();
        }
        net::post(caller, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
          std::move(handler)(failure, std::move(value));
        });
      }
    });
  }
};

}  // namespace blocking_detail

// Runs `fn` on the blocking pool and resumes the caller on its own executor with fn's result
// (an exception from fn, a defect, is rethrown in the caller). The wait is not cancellable:
// blocking work runs to its end, so a job may capture the caller's locals by reference.
// gcc12-coroutine: a job that captures objects with destructors is a named local passed with
// std::move.
template <class Fn>
boost::asio::awaitable<std::invoke_result_t<Fn>> run_blocking(Fn fn) {
  namespace net = boost::asio;
  using Result = std::invoke_result_t<Fn>;
  static_assert(!std::is_reference_v<Result>, "a blocking job gives a value, not a reference");
  if constexpr (std::is_void_v<Result>) {
    co_await net::async_initiate<const net::use_awaitable_t<>&, void(std::exception_ptr)>(
        blocking_detail::Initiate<Fn>{}, net::use_awaitable, std::move(fn));
  } else {
    auto value = co_await net::async_initiate<const net::use_awaitable_t<>&,
                                              void(std::exception_ptr, std::optional<Result>)>(
        blocking_detail::Initiate<Fn>{}, net::use_awaitable, std::move(fn));
    co_return std::move(*value);
  }
}

}  // namespace vt
