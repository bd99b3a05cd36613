// Times a server program from its spawn to the first line on its standard output, several
// times over: `start-timer RUNS PROGRAM [ARGS...]`. Prints `median_ms min_ms max_ms` on one
// line. Each child is stopped by closing its standard input; its standard error goes to
// /dev/null. A child that prints no line within 5 s ends the measurement with exit code 1.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int line_wait_ms = 5000;
constexpr int exit_wait_ms = 5000;

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Reads until a newline arrives, the pipe closes, or the time runs out.
bool wait_for_line(int fd, double deadline) {
  char chunk[4096];
  for (;;) {
    const int left = static_cast<int>(deadline - now_ms());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    if (std::find(chunk, chunk + n, '\n') != chunk + n) return true;
  }
}

// Waits a bounded time for the child, then kills it.
int reap(pid_t pid) {
  int status = 0;
  const double deadline = now_ms() + exit_wait_ms;
  while (now_ms() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

std::optional<double> time_one_start(char** argv) {
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  const double started = now_ms();
  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawn_error != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    close(in[1]);
    close(out[0]);
    return std::nullopt;
  }
  const bool got_line = wait_for_line(out[0], started + line_wait_ms);
  const double elapsed = now_ms() - started;
  close(in[1]);  // the server's signal to stop
  const int status = reap(pid);
  close(out[0]);
  if (!got_line) {
    std::fprintf(stderr, "%s printed no line (wait status %d)\n", argv[0], status);
    return std::nullopt;
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: start-timer RUNS PROGRAM [ARGS...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto elapsed = time_one_start(argv + 2);
    if (!elapsed) return 1;
    times.push_back(*elapsed);
  }
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  std::printf("%.2f %.2f %.2f\n", median, times.front(), times.back());
  return 0;
}
