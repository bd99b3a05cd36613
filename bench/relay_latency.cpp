// Times relay `action` frames from the fake relay to the host's ui_events bus, and watches the
// process's resident memory while millions of them pass. Everything runs in this process, on
// loopback: the fake services, the local host (signed in to the fake relay) and one receiver on
// ui_events with a thread of its own.
//
//   relay-latency [--frames N] [--rate PER_SECOND] [--memory-frames N]
//
// Phase 1 sends N frames (default 100,000) on a fixed schedule at the given rate (default
// 20,000/s), each stamped with the steady clock just before it is handed to the fake; the
// receiver takes the difference on arrival. Phase 2 sends --memory-frames (default 1,000,000)
// twice, as fast as the receiver keeps up with at most `window` frames in flight, so that the
// bus (512 values a receiver) never drops any; VmRSS is read before and after each round.
// Prints the figures; exits non-zero only when it cannot measure.
#include "bench/signed_in_host.hpp"
#include "fakes/fake_services.hpp"
#include "http/remote_address.hpp"
#include "lib/bus/bus.hpp"
#include "lib/runtime/runtime.hpp"
#include "relay/relay_state.hpp"
#include "relay/stored_session.hpp"
#include "start/start.hpp"

#include <sys/prctl.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vt::bench::rss_kib;

namespace net = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Frames in flight in the memory rounds: well under the bus's 512 a receiver.
constexpr std::uint64_t window = 256;
constexpr std::uint64_t warm_up_frames = 2'000;
constexpr auto drain_limit = 20s;  // for the last frames of a phase to arrive

struct Options {
  std::uint64_t frames = 100'000;
  std::uint64_t rate = 20'000;
  std::uint64_t memory_frames = 1'000'000;
};

// Ends the measurement; thrown so that the host and the fakes still stop in order.
[[noreturn]] void fail(const std::string& text) {
  throw std::runtime_error(text);
}

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc) fail("missing value after " + name);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(argv[i + 1], &end, 10);
    if (*end != '\0' || value == 0) fail(name + " needs a positive whole number");
    if (name == "--frames") {
      options.frames = value;
    } else if (name == "--rate") {
      options.rate = value;
    } else if (name == "--memory-frames") {
      options.memory_frames = value;
    } else {
      fail("unknown option " + name +
           "\nusage: relay-latency [--frames N] [--rate PER_SECOND] [--memory-frames N]");
    }
  }
  return options;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What the receiver saw; written by its thread, read by the main thread.
struct Received {
  explicit Received(std::size_t timed) : latency_ns(timed, -1) {}
  std::atomic<std::int64_t> last_seq{-1};  // frames arrive in order, so this says how far they came
  std::atomic<std::uint64_t> lagged{0};    // values the bus dropped before the receiver took them
  std::vector<std::int64_t> latency_ns;    // by sequence number, for the timed frames
};

// Takes every value from ui_events until the "bench-end" marker; frames carry `seq` and `sentNs`.
net::awaitable<void> receive_all(vt::Bus::Receiver events, Received& out) {
  for (;;) {
    auto got = co_await events.receive();
    if (std::holds_alternative<vt::Bus::Closed>(got)) break;
    if (const auto* lag = std::get_if<vt::Bus::Lagged>(&got)) {
      out.lagged += lag->missed;
      continue;
    }
    const auto arrived = now_ns();
    const vt::json& message = *std::get<std::shared_ptr<const vt::json>>(got);
    const std::string type = message.value("type", "");
    if (type == "bench-end") break;
    if (type != "action") continue;
    const auto seq = message.value("seq", std::int64_t{-1});
    if (seq < 0) continue;
    if (static_cast<std::size_t>(seq) < out.latency_ns.size())
      out.latency_ns[seq] = arrived - message.value("sentNs", std::int64_t{0});
    out.last_seq.store(seq, std::memory_order_release);
  }
}

// The receiver's own thread; the end marker it stops at is published on the way out.
class ReceiverThread {
 public:
  ReceiverThread(std::shared_ptr<vt::Bus> bus, Received& out) : bus_(std::move(bus)) {
    net::co_spawn(io_, receive_all(bus_->subscribe(), out), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ReceiverThread() {
    bus_->publish({{"type", "bench-end"}});
    thread_.join();
  }
  ReceiverThread(const ReceiverThread&) = delete;
  ReceiverThread& operator=(const ReceiverThread&) = delete;

 private:
  std::shared_ptr<vt::Bus> bus_;
  net::io_context io_;
  std::thread thread_;
};

vt::json action_frame(std::int64_t seq) {
  return {{"action", {{"count", 1}, {"type", "spawn"}}},
          {"origin", {{"kind", "gift"}, {"user", "bench.viewer"}}},
          {"seq", seq},
          {"type", "action"},
          {"sentNs", now_ns()}};
}

// Waits, bounded, until the frame numbered `seq` has arrived (or been dropped by the bus after it).
bool wait_for_seq(const Received& received, std::int64_t seq) {
  const auto end = Clock::now() + drain_limit;
  while (received.last_seq.load(std::memory_order_acquire) < seq) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void send_or_fail(vt::test::FakeRelay& relay, const vt::json& frame) {
  if (!relay.send(frame)) fail("the fake relay has no client connected");
}

// Frames `first`..`first + count - 1` at `rate` a second on a fixed schedule: a late frame
// goes out at once and the schedule stays, so a stall shows in the figures. Returns seconds.
double send_steady(vt::test::FakeRelay& relay, std::int64_t first, std::uint64_t count, std::uint64_t rate) {
  const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + period * i);
    const vt::json frame = action_frame(first + static_cast<std::int64_t>(i));
    send_or_fail(relay, frame);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Frames `first`..`first + count - 1` as fast as the receiver takes them, never more than
// `window` ahead of it. Returns seconds.
double send_windowed(vt::test::FakeRelay& relay, const Received& received, std::int64_t first,
                     std::uint64_t count) {
  const auto start = Clock::now();
  const std::int64_t end = first + static_cast<std::int64_t>(count);
  for (std::int64_t seq = first; seq < end; ++seq) {
    while (seq - received.last_seq.load(std::memory_order_acquire) > static_cast<std::int64_t>(window))
      std::this_thread::sleep_for(20us);
    const vt::json frame = action_frame(seq);
    send_or_fail(relay, frame);
  }
  if (!wait_for_seq(received, end - 1)) fail("frames of the memory round did not arrive");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(const std::vector<std::int64_t>& sorted, double p) {
  const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
  return static_cast<double>(sorted[std::min(index, sorted.size() - 1)]) / 1e6;
}

// A temporary folder holding LOCALAPPDATA and an empty content folder, removed at the end.
struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-relay-latency-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("cannot create a temporary folder");
    root = pattern;
    std::filesystem::create_directories(root / "appdata");
    std::filesystem::create_directories(root / "content");
    setenv("LOCALAPPDATA", (root / "appdata").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
};

int run(const Options& options) {
  Scratch scratch;
  // Sleeps of the paced sender end on time, not up to 50 µs late.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  vt::test::FakeServices fakes;
  vt::Runtime runtime(vt::worker_threads_from_environment());
  auto started = vt::bench::start_signed_in_host(runtime, fakes, scratch.root / "content");
  auto relay = started.state.relay;
  vt::bench::connect_link(*relay, fakes);

  Received received(warm_up_frames + options.frames);
  std::optional<ReceiverThread> receiver;
  receiver.emplace(relay->ui_events, received);

  // Phase 1: latency at a steady rate, after a short warm-up at the same rate.
  send_steady(fakes.relay(), 0, warm_up_frames, options.rate);
  const double seconds =
      send_steady(fakes.relay(), static_cast<std::int64_t>(warm_up_frames), options.frames, options.rate);
  const auto timed_total = static_cast<std::int64_t>(warm_up_frames + options.frames);
  if (!wait_for_seq(received, timed_total - 1)) fail("frames of the latency phase did not arrive");
  std::vector<std::int64_t> latencies(received.latency_ns.begin() + warm_up_frames,
                                      received.latency_ns.end());
  const auto missing = std::count(latencies.begin(), latencies.end(), std::int64_t{-1});
  std::erase(latencies, std::int64_t{-1});
  if (latencies.empty()) fail("no timed frame arrived");
  std::sort(latencies.begin(), latencies.end());
  const std::uint64_t lagged_timed = received.lagged.load();

  // Phase 2: resident memory around two rounds of frames.
  std::this_thread::sleep_for(200ms);
  const long rss_before = rss_kib();
  const double round1 = send_windowed(fakes.relay(), received, timed_total, options.memory_frames);
  std::this_thread::sleep_for(200ms);
  const long rss_round1 = rss_kib();
  const double round2 =
      send_windowed(fakes.relay(), received, timed_total + static_cast<std::int64_t>(options.memory_frames),
                    options.memory_frames);
  std::this_thread::sleep_for(200ms);
  const long rss_round2 = rss_kib();
  const std::uint64_t lagged = received.lagged.load();

  receiver.reset();
  relay->stop();

  const double mib = 1024.0;
  const auto millions = static_cast<double>(options.memory_frames) / 1e6;
  std::printf(
      "relay action to page bus  p50 %6.3f ms  p99 %6.3f ms  (p99.9 %.3f, max %.3f; %llu frames at %.0f/s)\n",
      percentile(latencies, 50), percentile(latencies, 99), percentile(latencies, 99.9),
      static_cast<double>(latencies.back()) / 1e6, static_cast<unsigned long long>(options.frames),
      static_cast<double>(options.frames) / seconds);
  if (missing > 0 || lagged_timed > 0)
    std::printf("  (%lld timed frames missing, %llu values dropped by the bus)\n",
                static_cast<long long>(missing), static_cast<unsigned long long>(lagged_timed));
  // Page-sized noise aside, a second round that adds memory is growth.
  const long growth = rss_round2 - rss_round1;
  std::printf(
      "resident memory, relay   %5.1f MiB before, %.1f after %gM frames, %.1f after %gM more"
      "   growth %+ld KiB: %s\n",
      rss_before / mib, rss_round1 / mib, millions, rss_round2 / mib, millions, growth,
      growth <= 256 ? "flat" : "GREW");
  std::printf("  (%.0f and %.0f frames/s, %llu values dropped by the bus)\n",
              static_cast<double>(options.memory_frames) / round1,
              static_cast<double>(options.memory_frames) / round2,
              static_cast<unsigned long long>(lagged - lagged_timed));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(read_options(argc, argv));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "relay-latency: %s\n", failure.what());
    return 1;
  }
}
