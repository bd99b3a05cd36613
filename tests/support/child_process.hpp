#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

struct Finished {
  int exit_code = -1;  // -1: killed after the time limit
  std::string out;
  std::string err;
};

// Environment changes for a child: a value sets the variable, nothing removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child with pipes on its three standard streams; killed when the object goes away.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // One line of standard output, without its end; nothing on end of file or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void close_stdin();
  void signal(int number);
  // Waits for the end; nothing when it does not end in time. Collects what is left of both outputs.
  [[nodiscard]] std::optional<Finished> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  bool reaped_ = false;
};

// Runs to the end with standard input closed at once.
Finished run(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env = {},
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vt::test
