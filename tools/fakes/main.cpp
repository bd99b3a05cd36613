// The local fake services: the relay (WebSocket at /relay), its account API, the admin web
// service and the arena game server on one loopback port, signing with the test key. Prints one
// JSON line with the addresses and the relay key once it serves, then serves until standard
// input closes or SIGTERM/SIGINT.
#include "fakes/fake_services.hpp"
#include "lib/json/json_read.hpp"
#include "start/process_signals.hpp"

#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

constexpr const char* usage = "usage: vantorelle-fakes [--port P] [--key-seed HEX] [--demo]";

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  vt::exit_process(1);
}

std::uint16_t read_port(std::string_view text) {
  unsigned value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value > 65535)
    fail("--port takes a port number from 0 to 65535");
  return static_cast<std::uint16_t>(value);
}

bool is_seed(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

vt::test::FakeServicesOptions read_options(int argc, char** argv) {
  vt::test::FakeServicesOptions options;
  options.port = 47800;  // where the dev build's endpoints point
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--demo") {
      options.demo = true;
    } else if ((name == "--port" || name == "--key-seed") && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (name == "--port") {
        options.port = read_port(value);
      } else {
        if (!is_seed(value)) fail("--key-seed takes 64 hexadecimal digits");
        options.key_seed_hex = std::string(value);
      }
    } else {
      fail("unknown or incomplete option " + std::string(name) + "\n" + usage);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  vt::prepare_process_signals();
  const auto options = read_options(argc, argv);

  std::unique_ptr<vt::test::FakeServices> services;
  try {
    services = std::make_unique<vt::test::FakeServices>(options);
  } catch (const std::exception& failure) {
    fail("cannot serve on 127.0.0.1:" + std::to_string(options.port) + ": " + failure.what());
  }

  const std::string base = services->base_url();
  const vt::json line = {{"admin", base},
                         {"gameServer", base},
                         {"port", services->port()},
                         {"relay", services->relay_url()},
                         {"relayKey", services->key().public_key_pem()}};
  std::fputs((vt::dump_json(line) + "\n").c_str(), stdout);
  std::fflush(stdout);

  vt::stop_when_stdin_closes();
  vt::wait_for_stop_signal();
  vt::exit_process(0);
}
