#include "lib/process/child_reaper.hpp"

#include "lib/base/lock_marks.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace vt {
namespace {

using namespace std::chrono_literals;

struct UnreapedChild {
  pid_t pid;
  int pidfd;  // -1 when there is none
};

// Whether the child has exited and is collected now. One that cannot be waited for at all is
// not ours to collect any more, so it counts as collected too.
bool collected(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;
  }
}

class Reaper {
 public:
  void add(UnreapedChild child) {
    LockGuard lock(mutex_);
    children_.push_back(child);
    if (!started_) {
      if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      try {
        std::thread([this] { run(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        // The next child tries again; until then this one stays a zombie.
        return;
      }
    }
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }

 private:
  void run() {
    std::vector<pollfd> watched;
    bool woken_by_child = false;
    for (;;) {
      bool without_handle = false;
      bool any_collected = false;
      watched.assign(1, pollfd{wake_, POLLIN, 0});
      {
        LockGuard lock(mutex_);
        std::erase_if(children_, [&](const UnreapedChild& child) {
          if (!collected(child.pid)) return false;
          if (child.pidfd >= 0) ::close(child.pidfd);
          any_collected = true;
          return true;
        });
        for (const auto& child : children_) {
          if (child.pidfd >= 0)
            watched.push_back(pollfd{child.pidfd, POLLIN, 0});
          else
            without_handle = true;
        }
      }
      // A pidfd has been seen readable while its process still ran: a short pause keeps such
      // a wake-up from spinning.
      if (woken_by_child && !any_collected) std::this_thread::sleep_for(10ms);
      // A child without a handle (or all of them, without a wake-up) is looked at now and then;
      // the others wake us as they exit.
      const int timeout = without_handle || wake_ < 0 ? 50 : -1;
      const int ready = ::poll(watched.data(), watched.size(), timeout);
      woken_by_child = false;
      if (ready <= 0) continue;
      if (watched[0].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
      }
      for (std::size_t i = 1; i < watched.size(); ++i)
        woken_by_child = woken_by_child || watched[i].revents != 0;
    }
  }

  Mutex mutex_;
  std::vector<UnreapedChild> children_ GUARDED_BY(mutex_);
  bool started_ GUARDED_BY(mutex_) = false;
  int wake_ = -1;  // set under mutex_ before the thread starts, then only read
};

// Never destroyed: its thread may still wait when the process ends.
Reaper& reaper() {
  static Reaper* const instance = new Reaper();
  return *instance;
}

}  // namespace

void reap_when_exited(pid_t pid, int pidfd) {
  reaper().add(UnreapedChild{pid, pidfd});
}

}  // namespace vt
