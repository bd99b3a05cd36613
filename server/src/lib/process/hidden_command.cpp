#include "lib/process/hidden_command.hpp"

#include "lib/base/utf8.hpp"
#include "lib/log/log.hpp"
#include "lib/process/child_reaper.hpp"
#include "lib/runtime/background_task.hpp"
#include "lib/runtime/program_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

extern char** environ;

namespace vt {
namespace {

namespace net = boost::asio;
using boost::system::error_code;

// More than any of the emulator's commands prints; a child that prints without end is read
// no further and meets its time limit.
constexpr std::size_t max_output_bytes = 16 * 1024 * 1024;

constexpr int inherited_stream = -2;

error_code last_error() {
  return error_code(errno, boost::system::system_category());
}

class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// posix_spawn rather than fork: nothing of ours runs in the child of this multi-threaded
// process, and the new group, the empty input and the closed descriptors are set atomically.
// out_fd and err_fd of -1 send that stream to /dev/null, inherited_stream leaves it ours (also
// when ours is closed).
boost::system::result<pid_t> spawn_child(const HiddenCommand& command, int out_fd, int err_fd) {
  const std::string program = command.program().string();
  if (program.empty()) return error_code(ENOENT, boost::system::system_category());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : command.arguments()) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int rc = posix_spawn_file_actions_init(&actions))
    return error_code(rc, boost::system::system_category());
  if (int rc = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return error_code(rc, boost::system::system_category());
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  } else if (out_fd != inherited_stream) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  } else if (err_fd != inherited_stream) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return error_code(rc, boost::system::system_category());
  return pid;
}

// Kills the child itself (it may have moved out of its group) and the group it leads. Until we
// have reaped the child, its pid names it and that group and nothing else.
void kill_child_and_group(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::kill(-pid, SIGKILL);
}

// Whether the child has exited and is collected now, without waiting.
bool collect_exited(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // nothing of ours to collect
  }
}

// The child leads its own group. Whenever we stop waiting without having seen the child exit,
// also when the waiting task is destroyed, the child and its group are killed; the child is then
// collected at once if it is gone already, else by the reaper, so that no thread waits for it
// (a killed child can take its time to exit, stuck in the kernel). Owns the child's pidfd.
class ChildGroup {
 public:
  explicit ChildGroup(pid_t pid) : pid_(pid), group_(pid) {}
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;
  ~ChildGroup() { kill(); }

  // Opens the handle that tells when the child exits.
  boost::system::result<int> open_pidfd() {
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (pidfd_.get() < 0) return last_error();
    return pidfd_.get();
  }

  void reaped() { pid_ = -1; }

  void kill() {
    if (pid_ > 0) {
      kill_child_and_group(pid_);
      if (!collect_exited(pid_)) {
        log::info(log::stars, "killed child has not exited yet, reaping it once it has",
                  {{"detail", "pid " + std::to_string(pid_)}});
        reap_when_exited(pid_, pidfd_.release());
      }
    } else if (group_ > 0) {
      ::kill(-group_, SIGKILL);
    }
    group_ = -1;
    pid_ = -1;
    pidfd_.reset();
  }

  // Nothing left to kill: the child exited and everything it started went with it.
  void done() { group_ = -1; }

 private:
  pid_t pid_;
  pid_t group_;
  OwnedFd pidfd_;
};

// Tells the parallel group when to stop: once both streams ended and the child exited (which
// cancels the timer), or when the timer fires (which cancels the rest).
// A wait on the child cannot be relied on to end when cancelled, so a stream read that was
// cancelled (by the caller's stop, or by the time limit through the group) kills the child and
// its group: the child then exits and its wait ends as every other. A child reaped already is
// not killed again: its pid may belong to another process by now.
struct UntilExitOrLimit {
  std::size_t* finished;
  bool* late;
  const bool* reaped;
  pid_t group;

  net::cancellation_type_t operator()(const error_code& timer_error) const {
    // A timer that fires just as the command has ended is too late to matter.
    if (timer_error || *finished == 3) return net::cancellation_type::none;
    *late = true;
    return net::cancellation_type::terminal;
  }
  net::cancellation_type_t operator()(const error_code& error, std::size_t) const {
    if (error == net::error::operation_aborted) {
      if (*reaped)
        ::kill(-group, SIGKILL);
      else
        kill_child_and_group(group);
    }
    return ++*finished == 3 ? net::cancellation_type::terminal : net::cancellation_type::none;
  }
  // The exit wait.
  net::cancellation_type_t operator()(const std::exception_ptr&, const error_code&) const {
    return ++*finished == 3 ? net::cancellation_type::terminal : net::cancellation_type::none;
  }
};

// Waits until the child has exited and collects it, never blocking a thread. The pidfd has been
// seen readable while its process still ran, so readiness alone is not taken for an exit: the
// exit is checked without waiting, and after an early wake-up a short pause keeps the check
// from spinning. `reaped` is set as the child is collected. The pidfd stays its owner's.
net::awaitable<error_code> wait_for_exit(pid_t pid, int pidfd, bool& reaped) {
  const auto executor = co_await net::this_coro::executor;
  net::posix::stream_descriptor exited(executor, pidfd);
  struct Borrowed {
    net::posix::stream_descriptor& descriptor;
    ~Borrowed() {
      if (descriptor.is_open()) descriptor.release();
    }
  } borrowed{exited};
  bool woken = false;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) co_return last_error();
    if (info.si_pid == pid) {
      reaped = true;
      co_return error_code();
    }
    if (woken) {
      net::steady_timer pause(executor, std::chrono::milliseconds(10));
      auto [paused] = co_await pause.async_wait(net::as_tuple(net::use_awaitable));
      if (paused) co_return paused;
    }
    auto [ready] =
        co_await exited.async_wait(net::posix::descriptor_base::wait_read, net::as_tuple(net::use_awaitable));
    if (ready) co_return ready;
    woken = true;
  }
}

net::awaitable<boost::system::result<CommandOutput>> run_on_strand(
    HiddenCommand command, std::chrono::steady_clock::duration limit) {
  auto executor = co_await net::this_coro::executor;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) co_return last_error();
  OwnedFd out_read(out_pipe[0]);
  OwnedFd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) co_return last_error();
  OwnedFd err_read(err_pipe[0]);
  OwnedFd err_write(err_pipe[1]);

  const auto pid = spawn_child(command, out_write.get(), err_write.get());
  // Our copies of the write ends go, so that the streams end when the child's copies close.
  out_write.reset();
  err_write.reset();
  if (!pid) co_return pid.error();
  ChildGroup group(*pid);

  const auto pidfd = group.open_pidfd();
  if (!pidfd) co_return pidfd.error();
  net::readable_pipe out_stream(executor, out_read.release());
  net::readable_pipe err_stream(executor, err_read.release());
  ProgramTimer deadline(executor, limit);

  CommandOutput output;
  std::size_t finished = 0;
  bool late = false;
  bool reaped = false;
  auto [order, out_error, out_bytes, err_error, err_bytes, wait_failure, wait_error, timer_error] =
      co_await net::experimental::make_parallel_group(
          net::async_read(out_stream, net::dynamic_buffer(output.out, max_output_bytes), net::deferred),
          net::async_read(err_stream, net::dynamic_buffer(output.err, max_output_bytes), net::deferred),
          net::co_spawn(executor, wait_for_exit(*pid, *pidfd, reaped), net::deferred),
          deadline.async_wait(net::deferred))
          .async_wait(UntilExitOrLimit{&finished, &late, &reaped, *pid}, net::deferred);
  (void)order, (void)out_bytes, (void)err_bytes, (void)timer_error;
  // A wait that ended by a stop before it began reports it as an exception.
  if (wait_failure && !wait_error) wait_error = net::error::operation_aborted;

  if (reaped) group.reaped();
  const bool stopped =
      (co_await net::this_coro::cancellation_state).cancelled() != net::cancellation_type::none;
  if (stopped) co_return net::error::operation_aborted;
  if (late) co_return net::error::timed_out;
  if (wait_error) co_return wait_error;
  for (const auto& stream_error : {out_error, err_error}) {
    if (stream_error && stream_error != net::error::eof) co_return stream_error;
  }
  group.done();
  co_return output;
}

// Holds the pidfd in its frame, so that it is closed also when the task never runs.
net::awaitable<void> reap(pid_t pid, OwnedFd pidfd) {
  bool reaped = false;
  co_await wait_for_exit(pid, pidfd.get(), reaped);
}

}  // namespace

net::awaitable<boost::system::result<CommandOutput>> run_hidden(HiddenCommand command,
                                                                std::chrono::steady_clock::duration limit) {
  // The caller runs on a strand, so the streams, the child, the timer and a stop emitted on
  // that strand all meet there. (A hop to a strand of its own would let a stop race the wait:
  // co_spawn passes a cancellation on from the caller's thread.)
  co_return co_await run_on_strand(std::move(command), limit);
}

boost::system::result<void> start_hidden_detached(const HiddenCommand& command,
                                                  const net::any_io_executor& executor) {
  const auto pid = spawn_child(command, -1, -1);
  if (!pid) return pid.error();
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  // Without a handle it stays a zombie once it exits; it is never killed.
  if (pidfd < 0) return {};
  // Nobody stops the reaper: it ends when the child has exited.
  start_task(executor, "child reaper", reap(*pid, OwnedFd(pidfd)));
  return {};
}

boost::system::result<void> start_hidden_unwatched(const HiddenCommand& command) {
  const auto pid = spawn_child(command, inherited_stream, inherited_stream);
  if (!pid) return pid.error();
  // Without a handle the reaper looks at it now and then instead of being woken.
  reap_when_exited(*pid, static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  return {};
}

std::string printed_text(const CommandOutput& output) {
  return lossy_utf8(output.out) + lossy_utf8(output.err);
}

}  // namespace vt
