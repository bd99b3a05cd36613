// Times the live road: a viewer `action` frame from the fake relay to the `data:` line at SSE
// clients of the running game, and the same hop through a minimal forwarder (a WebSocket read
// written straight to SSE sockets) as the floor. Everything runs in this process, on loopback:
// the fake services, the local host signed in to the fake relay with the sample game launched
// over HTTP, and four SSE clients on /player/events, each on a thread of its own.
//
//   live-road [--seconds S] [--memory-actions N]
//
// Each action carries `t` (the steady clock just before it is handed to the fake relay) and
// `seq`; a client takes the difference on the `data:` line and counts gaps in `seq` as skipped.
// Latency is taken at 1,000/s and 10,000/s for S seconds (default 2) each; the highest rate is
// the highest the sender reached on a rung of a rising ladder that all four clients took whole,
// up to the first rung that was not; resident memory is read before, halfway through and after
// N actions (default 1,000,000) sent as fast as the slowest client takes them. Prints the
// figures (and each rung on stderr); exits non-zero only when it cannot measure.
#include "bench/signed_in_host.hpp"
#include "fakes/fake_services.hpp"
#include "http/local_access.hpp"
#include "http/remote_address.hpp"
#include "lib/runtime/runtime.hpp"
#include "package/package_writer.hpp"
#include "relay/relay_state.hpp"
#include "relay/stored_session.hpp"
#include "start/start.hpp"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vt::bench::http_round_trip;
using vt::bench::rss_kib;

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int client_count = 4;
// Actions in flight in the memory round: well under the feed's 64 queued events a client.
constexpr std::int64_t window = 32;
constexpr auto drain_limit = 3s;  // for the last actions of a phase to arrive

struct Options {
  double seconds = 2.0;
  std::uint64_t memory_actions = 1'000'000;
};

// Where the run is, on stderr, so that a stall or a crash can be placed.
void progress(const char* step) {
  static const auto began = Clock::now();
  std::fprintf(stderr, "live-road: %5.1f s %s\n", std::chrono::duration<double>(Clock::now() - began).count(),
               step);
}

[[noreturn]] void fail(const std::string& text) {
  throw std::runtime_error(text);
}

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc) fail("missing value after " + name);
    char* end = nullptr;
    const double value = std::strtod(argv[i + 1], &end);
    if (*end != '\0' || value <= 0) fail(name + " needs a positive number");
    if (name == "--seconds")
      options.seconds = value;
    else if (name == "--memory-actions")
      options.memory_actions = static_cast<std::uint64_t>(value);
    else
      fail("unknown option " + name + "\nusage: live-road [--seconds S] [--memory-actions N]");
  }
  return options;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The whole number after `"name":` in `text`, or -1.
std::int64_t number_after(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) return -1;
  std::int64_t value = -1;
  const char* from = text.data() + at + key.size();
  std::from_chars(from, text.data() + text.size(), value);
  return value;
}

// One SSE client: reads the stream on its own thread, timing every `data:` line by its `t`.
class SseClient {
 public:
  // `latency_slots`: actions with a smaller `seq` keep their latency (by seq).
  SseClient(std::uint16_t port, const std::string& request, std::size_t latency_slots)
      : socket_(io_), latency_ns_(latency_slots, -1) {
    socket_.connect({net::ip::address_v4::loopback(), port});
    timeval limit{0, 100'000};  // short reads, so that stop() is seen
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    net::write(socket_, net::buffer(request));
    thread_ = std::thread([this] { read_all(); });
  }
  ~SseClient() {
    stop_ = true;
    thread_.join();
  }
  SseClient(const SseClient&) = delete;
  SseClient& operator=(const SseClient&) = delete;

  bool ready() const { return ready_.load(std::memory_order_acquire); }
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  std::int64_t last_seq() const { return last_seq_.load(std::memory_order_acquire); }
  std::uint64_t skipped() const { return skipped_.load(std::memory_order_acquire); }
  // Read after the phase has drained (its writes happened before last_seq's release).
  std::int64_t latency_of(std::int64_t seq) const { return latency_ns_[static_cast<std::size_t>(seq)]; }
  std::size_t slots() const { return latency_ns_.size(); }

 private:
  void read_all() {
    std::string buffer;
    std::size_t scanned = 0;
    bool in_body = false;
    char chunk[65536];
    while (!stop_) {
      const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
      if (n < 0) continue;
      const auto arrived = now_ns();
      buffer.append(chunk, static_cast<std::size_t>(n));
      if (!in_body) {
        const auto head_end = buffer.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        if (!buffer.starts_with("HTTP/1.1 200")) break;
        buffer.erase(0, head_end + 4);
        in_body = true;
        ready_.store(true, std::memory_order_release);
      }
      std::size_t from = 0;
      for (auto end = buffer.find("\n\n", scanned); end != std::string::npos;
           end = buffer.find("\n\n", from)) {
        take_event(std::string_view(buffer).substr(from, end - from), arrived);
        from = end + 2;
      }
      buffer.erase(0, from);
      scanned = buffer.empty() ? 0 : buffer.size() - 1;
    }
    ended_.store(true, std::memory_order_release);
  }

  void take_event(std::string_view event, std::int64_t arrived) {
    if (!event.starts_with("data: ")) return;  // retry, comments and keep-alives
    const auto seq = number_after(event, "\"seq\":");
    const auto sent = number_after(event, "\"t\":");
    if (seq < 0 || sent < 0) return;
    const auto last = last_seq_.load(std::memory_order_relaxed);
    if (seq > last + 1)
      skipped_.fetch_add(static_cast<std::uint64_t>(seq - last - 1), std::memory_order_relaxed);
    if (static_cast<std::size_t>(seq) < latency_ns_.size())
      latency_ns_[static_cast<std::size_t>(seq)] = arrived - sent;
    last_seq_.store(seq, std::memory_order_release);
  }

  net::io_context io_;
  tcp::socket socket_;
  std::vector<std::int64_t> latency_ns_;
  std::atomic<std::int64_t> last_seq_{-1};
  std::atomic<std::uint64_t> skipped_{0};
  std::atomic<bool> ready_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using Clients = std::vector<std::unique_ptr<SseClient>>;

std::int64_t slowest(const Clients& clients) {
  std::int64_t least = INT64_MAX;
  for (const auto& client : clients) least = std::min(least, client->last_seq());
  return least;
}

std::uint64_t skipped(const Clients& clients) {
  std::uint64_t sum = 0;
  for (const auto& client : clients) sum += client->skipped();
  return sum;
}

bool drained(const Clients& clients, std::int64_t seq) {
  const auto end = Clock::now() + drain_limit;
  while (slowest(clients) < seq) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void wait_ready(const Clients& clients) {
  const auto end = Clock::now() + 5s;
  for (const auto& client : clients)
    while (!client->ready()) {
      if (client->ended() || Clock::now() > end) fail("an SSE client did not get its stream");
      std::this_thread::sleep_for(1ms);
    }
}

// What sends one action: the fake relay, whichever client it is connected to.
void send_action(vt::test::FakeRelay& relay, std::int64_t seq) {
  const vt::json frame = {{"action", {{"seq", seq}, {"t", now_ns()}, {"type", "spawn"}}},
                          {"origin", {{"kind", "gift"}, {"user", "bench.viewer"}}},
                          {"type", "action"}};
  if (!relay.send(frame)) fail("the fake relay has no client connected");
}

// Actions `first`..`first + count - 1` at `rate` a second on a fixed schedule (a late one goes
// out at once and the schedule stays, so a stall shows). Returns the rate achieved.
double send_steady(vt::test::FakeRelay& relay, std::int64_t first, std::uint64_t count, double rate) {
  const auto period = std::chrono::duration<double>(1.0 / rate);
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(i)));
    send_action(relay, first + static_cast<std::int64_t>(i));
  }
  return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(const std::vector<std::int64_t>& sorted, double p) {
  const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
  return static_cast<double>(sorted[std::min(index, sorted.size() - 1)]) / 1e6;
}

// The ladder's outcome: the highest rate reached on a whole rung (and that rung), and the first
// rung that was not whole (0 when every rung was).
struct Ladder {
  double achieved = 0, rung = 0, failed_rung = 0;
};

struct Latency {
  double rate = 0, achieved = 0, p50 = 0, p99 = 0, max = 0;
  std::uint64_t skipped = 0;
};

// A next sequence number shared by the phases of one road.
struct Road {
  vt::test::FakeRelay& relay;
  const Clients& clients;
  // Called before each phase: for the host, a new connection of the link (see run()).
  std::function<void()> fresh_link;
  std::int64_t next = 0;

  Latency latency(double rate, double seconds) {
    fresh_link();
    const auto warm = static_cast<std::uint64_t>(rate * 0.3);
    send_steady(relay, next, warm, rate);
    next += static_cast<std::int64_t>(warm);
    const auto first = next;
    const auto count = static_cast<std::uint64_t>(rate * seconds);
    const auto skipped_before = skipped(clients);
    Latency out{rate, send_steady(relay, first, count, rate)};
    next += static_cast<std::int64_t>(count);
    if (!drained(clients, next - 1)) fail("actions of the latency phase did not arrive");
    out.skipped = skipped(clients) - skipped_before;
    std::vector<std::int64_t> all;
    for (const auto& client : clients)
      for (auto seq = first; seq < next && static_cast<std::size_t>(seq) < client->slots(); ++seq)
        if (client->latency_of(seq) >= 0) all.push_back(client->latency_of(seq));
    if (all.empty()) fail("no timed action arrived");
    std::sort(all.begin(), all.end());
    out.p50 = percentile(all, 50);
    out.p99 = percentile(all, 99);
    out.max = static_cast<double>(all.back()) / 1e6;
    return out;
  }

  // Rates rising from 2,000/s for `seconds` each, up to the first rung that some client did not
  // take whole. The figure is the highest rate the sender really reached on a whole rung: on a
  // loaded machine the paced sender falls short now and then, which must not end the ladder.
  Ladder highest_clean_rate(double seconds) {
    Ladder out;
    for (double rate : {2'000.0, 5'000.0, 10'000.0, 20'000.0, 30'000.0, 50'000.0, 70'000.0, 100'000.0,
                        150'000.0, 200'000.0}) {
      fresh_link();
      const auto count = static_cast<std::uint64_t>(rate * seconds);
      const auto skipped_before = skipped(clients);
      const double achieved = send_steady(relay, next, count, rate);
      next += static_cast<std::int64_t>(count);
      const bool arrived = drained(clients, next - 1);
      const auto lost = skipped(clients) - skipped_before;
      std::fprintf(stderr, "live-road: rung %.0f/s sent at %.0f/s: %s, %llu skipped\n", rate, achieved,
                   arrived ? "all arrived" : "not all arrived in time",
                   static_cast<unsigned long long>(lost));
      if (!arrived || lost > 0) {
        out.failed_rung = rate;
        break;
      }
      if (achieved > out.achieved) {
        out.achieved = achieved;
        out.rung = rate;
      }
    }
    quiet();
    next += 1;  // a gap the next phase's first action closes
    return out;
  }

  // Waits (bounded) until no client has taken an action for 300 ms: a rung that was too fast
  // leaves a backlog that must not count in the next phase.
  void quiet() {
    const auto end = Clock::now() + 20s;
    auto seen = slowest(clients);
    auto since = Clock::now();
    while (Clock::now() - since < 300ms && Clock::now() < end) {
      std::this_thread::sleep_for(10ms);
      if (const auto now = slowest(clients); now != seen) {
        seen = now;
        since = Clock::now();
      }
    }
  }

  // `count` actions as fast as the slowest client takes them, at most `window` ahead of it.
  double windowed(std::uint64_t count) {
    fresh_link();
    const auto start = Clock::now();
    const auto before = next - 1;  // what an earlier phase lost must not hold this one up
    const auto end = next + static_cast<std::int64_t>(count);
    for (; next < end; ++next) {
      // Short sleeps, not a spin: a spinning sender takes a processor from the road it measures.
      while (next - std::max(slowest(clients), before) > window) std::this_thread::sleep_for(20us);
      send_action(relay, next);
    }
    if (!drained(clients, end - 1)) fail("actions of the memory round did not arrive");
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
  }
};

// A temporary folder holding LOCALAPPDATA and the content folder with the sample game.
struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-live-road-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("cannot create a temporary folder");
    root = pattern;
    std::filesystem::create_directories(root / "appdata");
    std::filesystem::create_directories(root / "content" / "games");
    setenv("LOCALAPPDATA", (root / "appdata").c_str(), 1);
    const std::vector<vt::PackageSource> files{
        {"index.html", "text/html; charset=utf-8", "<p>tumblo</p>"},
        {"js/app.js", "text/javascript; charset=utf-8", "run('tumblo')"},
    };
    auto package = vt::write_package(files);
    if (!package) fail("cannot write the sample package");
    std::ofstream(root / "content" / "games" / "tumblo.vtp", std::ios::binary) << *package;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
};

// The floor: reads the relay's WebSocket frames and writes each, as it is, as one SSE event to
// every client that connected to its listener. No parsing, no queue, no bus.
class Forwarder {
 public:
  explicit Forwarder(std::uint16_t relay_port)
      : acceptor_(io_, {net::ip::address_v4::loopback(), 0}), ws_(io_) {
    ws_.next_layer().connect({net::ip::address_v4::loopback(), relay_port});
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::authorization, "Session bench-token");
      request.set("x-machine-id", "bench-forwarder");
      request.set("x-client-nonce", "bench-forwarder-nonce");
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(relay_port), "/relay");
  }
  ~Forwarder() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Accepts `count` SSE clients (their requests are not read further than they need) and starts.
  void accept(int count) {
    for (int i = 0; i < count; ++i) {
      tcp::socket socket = acceptor_.accept();
      socket.set_option(tcp::no_delay(true));
      std::string head;
      net::read_until(socket, net::dynamic_buffer(head), "\r\n\r\n");
      const std::string_view answer =
          "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-store\r\n\r\n";
      net::write(socket, net::buffer(answer));
      sockets_.push_back(std::move(socket));
    }
    thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    beast::flat_buffer frame;
    std::string event;
    for (;;) {
      beast::error_code failed;
      ws_.read(frame, failed);
      if (failed) break;
      event.assign("data: ");
      event.append(static_cast<const char*>(frame.data().data()), frame.size());
      event.append("\n\n");
      frame.consume(frame.size());
      for (auto& socket : sockets_) net::write(socket, net::buffer(event), failed);
    }
    for (auto& socket : sockets_) socket.close();
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  websocket::stream<tcp::socket> ws_;
  std::vector<tcp::socket> sockets_;
  std::thread thread_;
};

// The highest clean rate, and what ended the ladder.
std::string clean_rate(const Ladder& ladder) {
  char text[128];
  if (ladder.failed_rung > 0)
    std::snprintf(text, sizeof text, "%.0f/s (rung %.0f/s; %.0f/s was not taken whole)", ladder.achieved,
                  ladder.rung, ladder.failed_rung);
  else
    std::snprintf(text, sizeof text, "%.0f/s (rung %.0f/s; every rung whole: the sender's limit)",
                  ladder.achieved, ladder.rung);
  return text;
}

// A rung at or above the target counts when the paced sender came within 2 % of it.
bool clean_rate_met(const Ladder& ladder, double target) {
  return ladder.achieved >= target || (ladder.rung >= target && ladder.achieved >= 0.98 * ladder.rung);
}

void print_latency(const char* road, const Latency& l) {
  std::printf("%s %6.0f/s  p50 %6.3f ms  p99 %6.3f ms  (max %.3f; sent at %.0f/s, %llu skipped)\n", road,
              l.rate, l.p50, l.p99, l.max, l.achieved, static_cast<unsigned long long>(l.skipped));
}

int run(const Options& options) {
  progress("starting");
  Scratch scratch;
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // paced sleeps end on time

  vt::test::FakeServices fakes;
  vt::Runtime runtime(vt::worker_threads_from_environment());
  auto started = vt::bench::start_signed_in_host(runtime, fakes, scratch.root / "content");
  auto relay = started.state.relay;
  const auto port = started.state.local->port;
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string cookie_line = "Cookie: vt_local=" + started.state.local->session_token + "\r\n";

  // Every phase runs on a new connection of the link, so that the phases do not depend on each
  // other (a backlog or a lost connection of one cannot spill into the next).
  auto fresh_link = [&] { vt::bench::connect_link(*relay, fakes); };
  fresh_link();

  const auto launched =
      http_round_trip(port, "POST /api/games/tumblo/launch HTTP/1.1\r\n" + host_line + cookie_line +
                                "Content-Length: 0\r\nConnection: close\r\n\r\n");
  if (!launched.starts_with("HTTP/1.1 200")) fail("the launch was refused: " + launched);

  // Latency slots for the two timed phases with their warm-ups, with room to spare.
  const auto slots = static_cast<std::size_t>(11'000 * (options.seconds + 0.5)) + 1;
  const std::string events_request = "GET /player/events HTTP/1.1\r\n" + host_line + cookie_line + "\r\n";

  Latency host_1k, host_10k;
  Ladder host_best;
  long rss_start = 0, rss_half = 0, rss_end = 0;
  double memory_rate = 0;
  {
    Clients clients;
    for (int i = 0; i < client_count; ++i)
      clients.push_back(std::make_unique<SseClient>(port, events_request, slots));
    wait_ready(clients);
    Road road{fakes.relay(), clients, fresh_link};
    progress("host latency");
    host_1k = road.latency(1'000, options.seconds);
    host_10k = road.latency(10'000, options.seconds);
    progress("host highest rate");
    host_best = road.highest_clean_rate(0.5);

    std::this_thread::sleep_for(200ms);
    progress("host memory");
    rss_start = rss_kib();
    const auto half = options.memory_actions / 2;
    // Rounds of at most 50,000 actions, each on a fresh connection (see fresh_link).
    double seconds_sent = 0;
    auto send_rounds = [&](std::uint64_t count) {
      for (std::uint64_t sent = 0; sent < count; sent += 50'000) {
        const auto round = std::min<std::uint64_t>(50'000, count - sent);
        seconds_sent += static_cast<double>(round) / road.windowed(round);
      }
    };
    send_rounds(half);
    std::this_thread::sleep_for(200ms);
    rss_half = rss_kib();
    send_rounds(options.memory_actions - half);
    memory_rate = static_cast<double>(options.memory_actions) / seconds_sent;
    std::this_thread::sleep_for(200ms);
    rss_end = rss_kib();
  }
  progress("stopping the link");
  relay->stop();

  // The floor, fed by the same fake relay (the forwarder is now its newest connection).
  Latency floor_1k, floor_10k;
  Ladder floor_best;
  {
    Forwarder forwarder(fakes.port());
    std::this_thread::sleep_for(100ms);  // the welcome goes to the forwarder, which passes it on
    Clients clients;
    std::thread accepting([&] { forwarder.accept(client_count); });
    for (int i = 0; i < client_count; ++i)
      clients.push_back(std::make_unique<SseClient>(forwarder.port(), "GET / HTTP/1.1\r\n\r\n", slots));
    accepting.join();
    wait_ready(clients);
    Road road{fakes.relay(), clients, [] {}};
    progress("floor latency");
    floor_1k = road.latency(1'000, options.seconds);
    floor_10k = road.latency(10'000, options.seconds);
    floor_best = road.highest_clean_rate(0.5);
    fakes.relay().close_connection();
  }

  progress("done");
  const double mib = 1024.0;
  std::printf("live road, 4 SSE clients of the running game\n");
  print_latency("  relay action to data:", host_1k);
  print_latency("  relay action to data:", host_10k);
  std::printf("  p99 at 10,000/s target < 1 ms: %s\n", host_10k.p99 < 1.0 ? "met" : "MISSED");
  std::printf("  highest rate with nothing skipped  %s   target >= 50,000/s: %s\n",
              clean_rate(host_best).c_str(), clean_rate_met(host_best, 50'000) ? "met" : "MISSED");
  const long growth = rss_end - rss_half;
  std::printf(
      "  resident memory  %.1f MiB before, %.1f after %.1fM actions, %.1f after %.1fM   growth %+ld KiB: "
      "%s\n",
      rss_start / mib, rss_half / mib, static_cast<double>(options.memory_actions / 2) / 1e6, rss_end / mib,
      static_cast<double>(options.memory_actions) / 1e6, growth, growth <= 256 ? "flat" : "GREW");
  std::printf("  (memory rounds at %.0f actions/s)\n", memory_rate);
  std::printf("floor: minimal WebSocket-to-SSE forwarder, 4 clients\n");
  print_latency("  relay action to data:", floor_1k);
  print_latency("  relay action to data:", floor_10k);
  std::printf("  highest rate with nothing skipped  %s\n", clean_rate(floor_best).c_str());
  std::printf("host / floor at 1,000/s   p50 %.2fx  p99 %.2fx\n", host_1k.p50 / floor_1k.p50,
              host_1k.p99 / floor_1k.p99);
  const double ratio_p99 = host_10k.p99 / floor_10k.p99;
  const double ratio_p50 = host_10k.p50 / floor_10k.p50;
  std::printf("host / floor at 10,000/s  p50 %.2fx  p99 %.2fx   target within 2x: %s\n", ratio_p50, ratio_p99,
              ratio_p50 <= 2.0 && ratio_p99 <= 2.0 ? "met" : "MISSED");
  if (floor_best.achieved > 0)
    std::printf("host / floor highest rate  %.3f%s\n", host_best.achieved / floor_best.achieved,
                floor_best.failed_rung > 0 ? "" : " (the floor's figure is the sender's limit)");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(read_options(argc, argv));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "live-road: %s\n", failure.what());
    return 1;
  }
}
