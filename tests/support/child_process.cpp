/*
 * Starts a program with pipes on its standard streams and collects what it writes. read_line and
 * wait poll both output pipes into the same two buffers, so whatever read_line took in beyond its
 * line is still there for wait to return. A child that wait has not reaped is killed and reaped by
 * the destructor.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace vt::test {
namespace {

using Clock = std::chrono::steady_clock;

// At end of file or on an error the buffer is left as it was, and callers take an unchanged size
// as the end. The read can block, so call it only after poll has reported the descriptor.
void read_available(int fd, std::string& into) {
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n > 0) into.append(chunk, static_cast<std::size_t>(n));
}

// Never negative, because poll takes a negative time-out as waiting for ever.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the original pipe ends from surviving exec. Otherwise the child would hold the
  // write end of its own standard input and never see it close. The copies made by dup2 do not
  // carry the flag.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> environment;
  // Inherited variables named in env are left out here and added below only if they have a value,
  // so an empty optional removes the variable.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (value) environment.push_back(name + "=" + *value);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before polling: if "a\nb\n" came in one read, the second call returns
    // "b" without touching the pipe.
    if (const auto end = out_buffer_.find('\n'); end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      return line;
    }
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, remaining_ms(deadline)) <= 0) return std::nullopt;
    // Standard error is drained as well, or a child that logs a lot could block on a full pipe
    // before printing its line.
    if (fds[1].revents & POLLIN) read_available(err_, err_buffer_);
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const auto before = out_buffer_.size();
      read_available(out_, out_buffer_);
      if (out_buffer_.size() == before) return std::nullopt;  // end of file
    }
  }
}

void Child::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Child::signal(int number) {
  ::kill(pid_, number);
}

std::optional<Finished> Child::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    // poll ignores a descriptor of -1, so a stream that has ended no longer wakes the loop.
    pollfd fds[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
    if (::poll(fds, 2, remaining_ms(deadline)) <= 0) return std::nullopt;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      auto& buffer = i == 0 ? out_buffer_ : err_buffer_;
      const auto before = buffer.size();
      read_available(i == 0 ? out_ : err_, buffer);
      if (buffer.size() == before) (i == 0 ? out_open : err_open) = false;
    }
  }
  int status = 0;
  // Closed outputs do not prove that the process has ended, so its exit is polled for within the
  // same deadline.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) return std::nullopt;
    ::usleep(2000);
  }
  reaped_ = true;
  return Finished{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out_buffer_, err_buffer_};
}

Finished run(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
             std::chrono::milliseconds timeout) {
  Child child(program, args, env);
  child.close_stdin();
  // On a time-out the result has exit code -1 and no output, and the child is killed as it goes
  // out of scope.
  if (auto finished = child.wait(timeout)) return *finished;
  return Finished{};
}

}  // namespace vt::test
