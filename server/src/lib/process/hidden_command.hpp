#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vt {

// A program and its arguments, one item each (nothing is ever parsed by a shell). It runs
// without a window of its own, with an empty standard input and as the leader of a process
// group of its own, so that everything it starts can be killed with it. A program named
// without a folder is looked up through PATH.
class HiddenCommand {
 public:
  explicit HiddenCommand(std::filesystem::path program) : program_(std::move(program)) {}

  HiddenCommand& arg(std::string value) {
    arguments_.push_back(std::move(value));
    return *this;
  }
  HiddenCommand& args(const std::vector<std::string>& values) {
    arguments_.insert(arguments_.end(), values.begin(), values.end());
    return *this;
  }

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
};

inline HiddenCommand hidden_command(std::filesystem::path program) {
  return HiddenCommand(std::move(program));
}

// What a command printed, as raw bytes.
struct CommandOutput {
  std::string out;
  std::string err;
};

// Runs the command to its end and collects what it prints. When `limit` passes first the child
// and its whole process group are killed and the error is boost::asio::error::timed_out; when
// the caller stops waiting (its task is cancelled or destroyed) they are killed too and the error
// is operation_aborted. A killed child is reaped without any thread waiting for it. Any other
// error says why the program could not be started or read. The caller must run on a strand.
boost::asio::awaitable<boost::system::result<CommandOutput>> run_hidden(
    HiddenCommand command, std::chrono::steady_clock::duration limit);

// Starts the command and lets it run on its own: nothing of ours ever kills it, and when it
// exits it is reaped on `executor`. Its output goes nowhere.
boost::system::result<void> start_hidden_detached(const HiddenCommand& command,
                                                  const boost::asio::any_io_executor& executor);

// The same for a caller with no executor of ours (the window's main thread): the command's
// standard output and error are ours, and the reaper's thread collects it once it exits.
boost::system::result<void> start_hidden_unwatched(const HiddenCommand& command);

// Standard output followed directly by standard error, as UTF-8 with every invalid sequence
// replaced by U+FFFD.
std::string printed_text(const CommandOutput& output);

}  // namespace vt
