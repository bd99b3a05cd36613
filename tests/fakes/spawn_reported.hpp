#pragma once
#include <boost/asio/co_spawn.hpp>

#include <cstdio>
#include <exception>
#include <string>

namespace vt::test {

// Spawns a task of the fakes; an escaping exception (a defect of the fakes) is printed on
// standard error, where a test run shows it, instead of vanishing.
template <typename Executor, typename Awaitable>
void spawn_reported(const Executor& executor, Awaitable task, const char* what) {
  boost::asio::co_spawn(executor, std::move(task), [what](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& defect) {
      std::fprintf(stderr, "fake services: %s failed: %s\n", what, defect.what());
    } catch (...) {
      std::fprintf(stderr, "fake services: %s failed\n", what);
    }
  });
}

}  // namespace vt::test
