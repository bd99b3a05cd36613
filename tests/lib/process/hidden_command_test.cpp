// Child processes: their output, their time limit, and that nothing of theirs outlives our wait.
#include "lib/process/hidden_command.hpp"

#include "support/io_threads.hpp"
#include "support/process_alive.hpp"
#include "support/taken_clock.hpp"
#include "support/temp_data_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

namespace vt::test {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using Outcome = boost::system::result<CommandOutput>;

HiddenCommand shell(const std::string& script) {
  return hidden_command("/bin/sh").arg("-c").arg(script);
}

// The pids a script wrote (itself and a child of its own), read once both are there.
std::vector<int> pids_in(const std::filesystem::path& file) {
  std::vector<int> pids;
  const bool both = wait_until([&] {
    std::ifstream in(file);
    pids.clear();
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids.size() == 2;
  });
  return both ? pids : std::vector<int>{};
}

// A script that starts a child of its own, writes both pids and waits for ever.
std::string hanging_script(const std::filesystem::path& pid_file) {
  return "sleep 300 & echo $$ $! > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() + ".tmp' '" +
         pid_file.string() + "'; echo started; wait";
}

// A child that moves itself into our own process group, out of reach of a kill of its group,
// writes its pid and sleeps far past any limit.
HiddenCommand group_leaver(const std::filesystem::path& pid_file) {
  return hidden_command("/usr/bin/python3")
      .arg("-S")
      .arg("-c")
      .arg(
          "import os, sys, time\n"
          "os.setpgid(0, os.getpgid(os.getppid()))\n"
          "with open(sys.argv[1] + '.tmp', 'w') as f: f.write(str(os.getpid()))\n"
          "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
          "time.sleep(90)\n")
      .arg(pid_file.string());
}

int pid_in(const std::filesystem::path& file) {
  int pid = 0;
  EXPECT_TRUE(wait_until([&] { return static_cast<bool>(std::ifstream(file) >> pid); }))
      << "no process id in " << file;
  return pid;
}

// How many process handles (pidfds) this process holds open.
std::size_t open_pidfds() {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable).string() == "anon_inode:[pidfd]") ++count;
  }
  return count;
}

TEST(HiddenCommand, CollectsBothStreamsWithAnEmptyInput) {
  IoThreads io;
  const auto outcome = io.run(run_hidden(
      shell("printf 'one\\n'; printf 'two\\n' >&2; read line && echo got \"$line\"; echo \"$1|$2\"; exit 3")
          .arg("sh")
          .arg("a b")
          .arg("'c;d'"),
      10s));
  ASSERT_TRUE(outcome && *outcome) << (outcome && !*outcome ? outcome->error().message() : "");
  // Stdin is empty, the arguments arrive one item each, the exit status does not matter.
  EXPECT_EQ((*outcome)->out, "one\na b|'c;d'\n");
  EXPECT_EQ((*outcome)->err, "two\n");
}

TEST(HiddenCommand, FindsProgramsThroughPathAndReportsThoseThatCannotStart) {
  IoThreads io;
  const auto by_name = io.run(run_hidden(hidden_command("echo").arg("found"), 10s));
  ASSERT_TRUE(by_name && *by_name);
  EXPECT_EQ((*by_name)->out, "found\n");

  TempFolder folder;
  const auto not_executable = folder.path() / "plain.exe";
  std::ofstream(not_executable) << "#!/bin/sh\necho never\n";
  for (const auto& program : {std::filesystem::path("no-such-program.exe"), folder.path() / "missing.exe",
                              not_executable, std::filesystem::path()}) {
    const auto outcome = io.run(run_hidden(hidden_command(program), 10s));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome) << program;
  }
}

TEST(HiddenCommand, TheWholeGroupIsKilledAtTheLimit) {
  IoThreads io;
  TempFolder folder;
  const auto pid_file = folder.path() / "pids";
  TakenClock clock;
  auto ended = std::async(std::launch::async,
                          [&] { return io.run(run_hidden(shell(hanging_script(pid_file)), 30s)); });
  // The limit runs out once the script has started its own child, so that both are there.
  ASSERT_EQ(pids_in(pid_file).size(), 2u);
  ASSERT_TRUE(clock.run_out(30s));
  const auto outcome = ended.get();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), net::error::timed_out);
  const auto pids = pids_in(pid_file);
  ASSERT_EQ(pids.size(), 2u);
  // The child is reaped at once; its own child, killed with the group, goes to init.
  EXPECT_TRUE(process_ends(pids[0]));
  EXPECT_TRUE(process_ends(pids[1]));
}

TEST(HiddenCommand, StoppingTheWaitKillsTheGroup) {
  IoThreads io;
  TempFolder folder;
  const auto pid_file = folder.path() / "pids";
  net::cancellation_signal stop;
  const auto strand = net::make_strand(io.io());
  auto future = net::co_spawn(strand, run_hidden(shell(hanging_script(pid_file)), 300s),
                              net::bind_cancellation_slot(stop.slot(), net::use_future));
  const auto pids = pids_in(pid_file);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(process_alive(pids[0]));
  // Emitted where the task waits, like every stop of ours.
  net::post(strand, [&] { stop.emit(net::cancellation_type::terminal); });
  ASSERT_EQ(future.wait_for(hang_limit), std::future_status::ready);
  const auto outcome = future.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), net::error::operation_aborted);
  EXPECT_TRUE(process_ends(pids[0]));
  EXPECT_TRUE(process_ends(pids[1]));
}

// A child that left its group is killed itself, at the limit and when the wait stops, and reaped
// without holding up the one thread that waited for it: nothing of it is left, no zombie and no
// handle, although it would have slept on for a minute and a half.
TEST(HiddenCommand, AChildThatLeftItsGroupIsKilledAndReapedWithoutBlocking) {
  for (const bool at_limit : {true, false}) {
    SCOPED_TRACE(at_limit ? "at the limit" : "on a stop");
    IoThreads io(1);
    TempFolder folder;
    const auto pid_file = folder.path() / "pid";
    const std::size_t handles_before = open_pidfds();
    TakenClock clock;
    net::cancellation_signal stop;
    const auto strand = net::make_strand(io.io());
    auto future = net::co_spawn(strand, run_hidden(group_leaver(pid_file), 30s),
                                net::bind_cancellation_slot(stop.slot(), net::use_future));
    const int pid = pid_in(pid_file);
    ASSERT_GT(pid, 0);
    ASSERT_NE(::getpgid(pid), pid) << "the child did not leave its group";
    if (at_limit) {
      clock.advance(30s);
    } else {
      net::post(strand, [&] { stop.emit(net::cancellation_type::terminal); });
    }
    ASSERT_EQ(future.wait_for(hang_limit), std::future_status::ready);
    const auto outcome = future.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), at_limit ? net::error::timed_out : net::error::operation_aborted);
    std::promise<void> answered;
    net::post(io.io(), [&] { answered.set_value(); });
    EXPECT_EQ(answered.get_future().wait_for(hang_limit), std::future_status::ready);
    EXPECT_TRUE(process_reaped(pid));
    EXPECT_TRUE(wait_until([&] { return open_pidfds() == handles_before; }));
  }
}

TEST(HiddenCommand, ADetachedStartOutlivesEverything) {
  TempFolder folder;
  const auto pid_file = folder.path() / "pids";
  {
    IoThreads io;
    ASSERT_TRUE(start_hidden_detached(shell(hanging_script(pid_file)), io.io().get_executor()));
    ASSERT_EQ(pids_in(pid_file).size(), 2u);
  }
  const auto pids = pids_in(pid_file);
  EXPECT_TRUE(process_alive(pids[0]));
  EXPECT_TRUE(process_alive(pids[1]));
  ::kill(-pids[0], SIGKILL);
  net::io_context io;
  EXPECT_FALSE(start_hidden_detached(hidden_command("no-such-program.exe"), io.get_executor()));
}

TEST(HiddenCommand, AnUnwatchedStartIsReapedOnceItExits) {
  TempFolder folder;
  const auto pid_file = folder.path() / "pid";
  const auto go_file = folder.path() / "go";
  // It waits for our word, so that it is seen running before it ends.
  ASSERT_TRUE(start_hidden_unwatched(shell("echo $$ > '" + pid_file.string() + "'; while [ ! -e '" +
                                           go_file.string() + "' ]; do sleep 0.01; done")));
  ASSERT_TRUE(wait_until(
      [&] { return std::filesystem::exists(pid_file) && std::filesystem::file_size(pid_file) > 0; }));
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_alive(pid));
  std::ofstream{go_file};
  EXPECT_TRUE(process_reaped(pid));  // no zombie is left behind
  EXPECT_FALSE(start_hidden_unwatched(hidden_command("no-such-program.exe")));
}

TEST(HiddenCommand, PrintedTextIsOutputThenErrorAsLossyUtf8) {
  EXPECT_EQ(printed_text(CommandOutput{"out \xff\n", "err \xe2\x82\n"}),
            "out \xef\xbf\xbd\nerr \xef\xbf\xbd\n");
}

}  // namespace
}  // namespace vt::test
