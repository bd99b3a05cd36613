// The fake services with a busy stream on demand, for bench/live-page: the demo account signs in
// as usual, and the fake relay sends `live-event` messages (gifts, likes and comments from 997
// viewers) and `action` messages for the sample game on a fixed schedule, at the rates it is
// told on standard input. Prints one JSON line with the addresses and the relay key once it
// serves, then takes one command a line:
//
//   rate EVENTS ACTIONS [LIMIT]   a new schedule: EVENTS viewer events and ACTIONS game actions a
//                                 second (0 0 stops); with LIMIT, it stops after LIMIT messages
//                                 and prints {"done":...}
//   count                         prints {"events":...,"actions":...,"unsent":...}: all sent so far
//
// A message that falls behind its time is sent at once; the ones after it keep their own times.
// Ends when standard input closes.
#include "fakes/demo_stream.hpp"
#include "fakes/fake_services.hpp"
#include "lib/base/lock_marks.hpp"
#include "lib/json/json_read.hpp"
#include "start/process_signals.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int viewer_count = 997;

constexpr std::array<const char*, 8> names = {"Mira", "Tobi", "Luna", "Kaito",
                                              "Sam",  "Ines", "Oleg", "Priya"};
constexpr std::array<const char*, 6> comments = {"hello!", "jump!",       "more robots please",
                                                 "gg",     "this is fun", "what a run"};
constexpr std::array<const char*, 3> moves = {"jump", "right", "left"};

// The messages of the stream, the same for every run.
class Stream {
 public:
  vt::json viewer() {
    const int number = std::uniform_int_distribution<int>(1, viewer_count)(random_);
    const std::string name = names[static_cast<std::size_t>(number) % names.size()];
    return {{"nickname", name + " " + std::to_string(number)},
            {"uniqueId", "viewer." + std::to_string(number)}};
  }

  vt::json event() {
    const int kind = std::uniform_int_distribution<int>(0, 9)(random_);
    vt::json event;
    if (kind < 4) {
      const vt::json& gift =
          gifts_[std::uniform_int_distribution<std::size_t>(0, gifts_.size() - 1)(random_)];
      event = {{"diamondCount", gift["coins"]},
               {"giftId", gift["id"]},
               {"giftName", gift["name"]},
               {"kind", "gift"},
               {"repeatCount", std::uniform_int_distribution<int>(1, 3)(random_)}};
    } else if (kind < 7) {
      event = {{"kind", "likes"}, {"likeCount", std::uniform_int_distribution<int>(5, 24)(random_)}};
    } else {
      event = {
          {"comment", comments[std::uniform_int_distribution<std::size_t>(0, comments.size() - 1)(random_)]},
          {"kind", "chat"}};
    }
    event["user"] = viewer();
    return {{"event", std::move(event)}, {"type", "live-event"}};
  }

  // The block hops and is pushed either way in turn, so that it keeps moving.
  vt::json action() {
    const char* move = moves[actions_++ % moves.size()];
    vt::json action = {{"type", move}};
    if (std::string_view(move) == "jump")
      action.update({{"count", 1}, {"height", 150}});
    else
      action["duration"] = 400;
    return {{"action", std::move(action)},
            {"origin", {{"kind", "gift"}, {"user", viewer()}}},
            {"type", "action"}};
  }

 private:
  const vt::json gifts_ = vt::test::demo_gifts();  // the fake relay's own gifts
  std::mt19937 random_{41};
  std::size_t actions_ = 0;
};

struct Schedule {
  double events = 0, actions = 0;  // a second
  unsigned long long limit = 0;    // messages; 0: no limit
  Clock::time_point start;
  unsigned long long generation = 0;
};

class Sender {
 public:
  explicit Sender(vt::test::FakeRelay& relay) : relay_(relay), thread_([this] { run(); }) {}
  ~Sender() {
    {
      vt::LockGuard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  void set(double events, double actions, unsigned long long limit) {
    {
      vt::LockGuard lock(mutex_);
      schedule_ = {events, actions, limit, Clock::now(), schedule_.generation + 1};
    }
    changed_.notify_all();
  }

  vt::json count() const {
    return {{"actions", actions_.load()}, {"events", events_.load()}, {"unsent", unsent_.load()}};
  }

 private:
  static Clock::time_point due(Clock::time_point start, double rate, unsigned long long nth) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(nth / rate));
  }

  void run() {
    vt::UniqueLock lock(mutex_);
    Schedule current;
    unsigned long long events = 0, actions = 0;
    while (!ending_) {
      if (schedule_.generation != current.generation) {
        current = schedule_;
        events = actions = 0;
      }
      const bool send_events = current.events > 0, send_actions = current.actions > 0;
      if ((!send_events && !send_actions) || (current.limit && events + actions >= current.limit)) {
        changed_.wait(lock.for_wait());
        continue;
      }
      const auto next_event =
          send_events ? due(current.start, current.events, events) : Clock::time_point::max();
      const auto next_action =
          send_actions ? due(current.start, current.actions, actions) : Clock::time_point::max();
      const bool event_first = next_event <= next_action;
      if (changed_.wait_until(
              lock.for_wait(), event_first ? next_event : next_action,
              [&]() REQUIRES(mutex_) { return ending_ || schedule_.generation != current.generation; }))
        continue;
      lock.unlock();
      const bool sent = relay_.send(event_first ? stream_.event() : stream_.action());
      lock.lock();
      (event_first ? events : actions) += 1;
      if (!sent)
        ++unsent_;
      else
        ++(event_first ? events_ : actions_);
      if (current.limit && events + actions == current.limit) {
        std::printf("%s\n", vt::dump_json({{"done", count()}}).c_str());
        std::fflush(stdout);
      }
    }
  }

  vt::test::FakeRelay& relay_;
  Stream stream_;  // used by the sender's thread only
  std::atomic<unsigned long long> events_{0}, actions_{0}, unsent_{0};
  vt::Mutex mutex_;
  std::condition_variable changed_;
  Schedule schedule_ GUARDED_BY(mutex_);
  bool ending_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace

int main() {
  vt::prepare_process_signals();
  vt::test::FakeServicesOptions options;
  options.demo = true;
  // The built-in demo would add events of its own: its first comes after a day.
  options.demo_interval = std::chrono::hours(24);
  vt::test::FakeServices fakes(options);

  std::printf("%s\n", vt::dump_json({{"admin", fakes.base_url()},
                                     {"gameServer", fakes.base_url()},
                                     {"relay", fakes.relay_url()},
                                     {"relayKey", fakes.key().public_key_pem()}})
                          .c_str());
  std::fflush(stdout);

  Sender sender(fakes.relay());
  bool announced = false;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "rate") {
      double events = 0, actions = 0;
      unsigned long long limit = 0;
      words >> events >> actions;
      if (!words || events < 0 || actions < 0) {
        std::fprintf(stderr, "live-feed: rate takes EVENTS ACTIONS [LIMIT]\n");
        continue;
      }
      words >> limit;
      // The page shows the source live from this status on, as it would on a real stream.
      if (!announced && (events > 0 || actions > 0)) {
        announced = fakes.relay().send({{"connected", true},
                                        {"detail", "Benchmark stream"},
                                        {"source", "tiktok"},
                                        {"type", "source-status"}});
      }
      sender.set(events, actions, limit);
    } else if (command == "count") {
      std::printf("%s\n", vt::dump_json(sender.count()).c_str());
      std::fflush(stdout);
    } else if (!command.empty()) {
      std::fprintf(stderr, "live-feed: unknown command %s\n", command.c_str());
    }
  }
  return 0;
}
