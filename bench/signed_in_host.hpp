#pragma once
// What the benchmarks that run the host in their own process share: the fake services and the
// local host signed in to the fake relay, an HTTP exchange, and the process's resident memory.
// Each throws std::runtime_error when it cannot set up.
#include "fakes/fake_services.hpp"
#include "http/remote_address.hpp"
#include "lib/runtime/runtime.hpp"
#include "relay/relay_state.hpp"
#include "relay/stored_session.hpp"
#include "start/start.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace vt::bench {

// The host on `runtime`, linked to `fakes`' relay, with a valid session in place (the link is
// not started: connect_link does that).
inline StartedServer start_signed_in_host(Runtime& runtime, test::FakeServices& fakes,
                                          const std::filesystem::path& content) {
  auto relay_url = parse_web_url(fakes.relay_url());
  if (!relay_url) throw std::runtime_error("the fake relay's address does not parse");
  const auto unused = *parse_web_url("http://127.0.0.1:9");
  ServerConfig config{content, *relay_url, unused, unused, unused, fakes.key().public_key()};
  auto started = start(runtime, std::move(config));
  if (!started) throw std::runtime_error("the host did not start: " + started.error().text);
  auto& relay = *started->state.relay;
  relay.exchange_session(StoredSession{"bench@vantorelle.test", Secret(std::string_view("bench-token")),
                                       unix_time_ms() + 3'600'000, false});
  return std::move(*started);
}

// A new connection of the link, waited for until it is online.
inline void connect_link(RelayState& relay, test::FakeServices& fakes) {
  using namespace std::chrono_literals;
  const auto handshakes = fakes.relay().handshakes().size();
  relay.restart();
  if (!fakes.relay().wait_for_handshake(10s, handshakes + 1))
    throw std::runtime_error("the link did not connect");
  const auto online_by = std::chrono::steady_clock::now() + 10s;
  while (!relay.online()) {
    if (std::chrono::steady_clock::now() > online_by)
      throw std::runtime_error("the link did not come online");
    std::this_thread::sleep_for(2ms);
  }
}

// One HTTP exchange over a fresh connection; the status line and everything after it.
inline std::string http_round_trip(std::uint16_t port, const std::string& request) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::address_v4::loopback(), port});
  net::write(socket, net::buffer(request));
  std::string answer;
  boost::system::error_code ended;
  net::read(socket, net::dynamic_buffer(answer), ended);
  return answer;
}

// VmRSS of this process in KiB, -1 when it cannot be read.
inline long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace vt::bench
