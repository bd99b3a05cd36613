// Serves a launched game package for bench/package-serving: the fake services and the local host
// signed in to the fake relay, in this process, with a game "bench" whose package holds
// `big.bin` (1 MiB) and `small.bin` (10 KiB). The same files are written to a plain folder for
// the web server the host is compared with.
//
//   package-host DOCROOT
//
// Prints one JSON line {"port":P,"cookie":"<vt_local value>"} once the game runs, then serves
// until standard input closes. Exits non-zero when it cannot set up.
#include "bench/signed_in_host.hpp"
#include "fakes/fake_services.hpp"
#include "http/local_access.hpp"
#include "http/remote_address.hpp"
#include "lib/runtime/runtime.hpp"
#include "package/package_writer.hpp"
#include "relay/relay_state.hpp"
#include "relay/stored_session.hpp"
#include "start/start.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vt::bench::http_round_trip;

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& text) {
  throw std::runtime_error(text);
}

// Bytes that do not compress or repeat, so neither side gains from the content.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out.flush()) fail("cannot write " + path.string());
}

int run(const std::filesystem::path& docroot) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vt-package-host-XXXXXX").string();
  if (!mkdtemp(pattern.data())) fail("cannot create a temporary folder");
  const std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "appdata");
  std::filesystem::create_directories(root / "content" / "games");
  setenv("LOCALAPPDATA", (root / "appdata").c_str(), 1);

  const std::vector<vt::PackageSource> files{
      {"index.html", "text/html; charset=utf-8", "<p>bench</p>"},
      {"big.bin", "application/octet-stream", noise(1 << 20, 1)},
      {"small.bin", "application/octet-stream", noise(10 * 1024, 2)},
  };
  auto package = vt::write_package(files);
  if (!package) fail("cannot write the package");
  write_file(root / "content" / "games" / "bench.vtp", *package);
  std::filesystem::create_directories(docroot);
  for (const auto& file : files) write_file(docroot / file.path, file.bytes);

  vt::test::FakeServices fakes;
  vt::Runtime runtime(vt::worker_threads_from_environment());
  auto started = vt::bench::start_signed_in_host(runtime, fakes, root / "content");
  const auto port = started.state.local->port;
  vt::bench::connect_link(*started.state.relay, fakes);

  const std::string& cookie = started.state.local->session_token;
  const auto launched = http_round_trip(
      port, "POST /api/games/bench/launch HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nCookie: vt_local=" + cookie + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  if (!launched.starts_with("HTTP/1.1 200")) fail("the launch was refused: " + launched);

  std::cout << "{\"port\":" << port << ",\"cookie\":\"" << cookie << "\"}" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  std::error_code removed;
  std::filesystem::remove_all(root, removed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: package-host DOCROOT\n");
    return 2;
  }
  try {
    return run(argv[1]);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "package-host: %s\n", failure.what());
    return 1;
  }
}
