#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <type_traits>
#include <utility>

namespace vt {

// Threads on which game files are read and packages opened, so that no worker thread waits on
// the disk or parses a large index. It lives for the process.
boost::asio::thread_pool& game_file_pool();

// Runs `work` on that pool and resumes the caller on its own executor with the result; an
// exception thrown by `work` is rethrown in the caller. The result must be default-constructible.
template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work>> run_on_file_pool(Work work) {
  using Result = std::invoke_result_t<Work>;
  auto initiate = [](auto handler, Work work) {
    // A fresh executor object of the pool task's own (it also keeps the caller's context from
    // running out of work): the pool thread never shares a reference count with the caller's.
    boost::asio::any_io_executor back = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                            boost::asio::execution::outstanding_work.tracked);
    boost::asio::post(game_file_pool(), [handler = std::move(handler), work = std::move(work),
                                         back = std::move(back)]() mutable {
      std::exception_ptr failure;
      Result result{};
      try {
        result = work();
      } catch (...) {
        failure = std::current_exception();
      }
      boost::asio::post(back, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
        std::move(handler)(failure, std::move(result));
      });
    });
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(std::exception_ptr, Result)>(
      initiate, boost::asio::use_awaitable, std::move(work));
}

}  // namespace vt
