#pragma once
#include "lib/log.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <string>

namespace vt {

// Spawns a task whose escaping exception (a defect) is logged instead of ending a worker thread.
template <typename Executor, typename Awaitable>
void spawn_logged(const Executor& executor, Awaitable task, std::string_view what) {
  boost::asio::co_spawn(executor, std::move(task), [name = std::string(what)](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& defect) {
      log::error(log::server, "task failed", {{"detail", name}, {"error", defect.what()}});
    } catch (...) {
      log::error(log::server, "task failed", {{"detail", name}});
    }
  });
}

}  // namespace vt
