// The local host without a window, for tests and the demo: prints one JSON line with its
// addresses once it serves, then serves until standard input closes or SIGTERM/SIGINT.
#include "http/remote_address.hpp"
#include "identity/relay_key.hpp"
#include "lib/http/tls_context.hpp"
#include "lib/json/json_read.hpp"
#include "lib/log/log_setup.hpp"
#include "lib/runtime/runtime.hpp"
#include "machine/small_file.hpp"
#include "platform/protected_store.hpp"
#include "start/process_signals.hpp"
#include "start/start.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  vt::exit_process(1);
}

constexpr const char* usage =
    "usage: vantorelle-host --content DIR [--relay URL] [--admin URL] [--game-server URL] [--relay-key "
    "PEM-FILE]"
    " [--extra-root-ca PEM-FILE] [--cdn-domain NAME]";

std::map<std::string, std::string> read_options(int argc, char** argv) {
  static const std::set<std::string> known{"--content",   "--relay",         "--admin",     "--game-server",
                                           "--relay-key", "--extra-root-ca", "--cdn-domain"};
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (!known.contains(name) || i + 1 >= argc)
      fail(std::string("unknown or incomplete option ") + name + "\n" + usage);
    options[name] = argv[i + 1];
  }
  if (!options.contains("--content")) fail(usage);
  return options;
}

boost::urls::url option_url(const std::map<std::string, std::string>& options, const std::string& name,
                            const char* built_in) {
  const auto found = options.find(name);
  if (found == options.end()) return vt::built_in_url(built_in);
  auto url = vt::parse_web_url(found->second);
  if (!url) fail(name + " is not a URL: " + found->second);
  return *url;
}

// The key file holds the same PEM form as the built-in key.
vt::RelayPublicKey relay_key(const std::map<std::string, std::string>& options) {
  const auto found = options.find("--relay-key");
  if (found == options.end()) return vt::relay_public_key();
  std::ifstream file(found->second);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto key = vt::parse_relay_key_pem(pem);
  if (!file || !key) fail("--relay-key does not hold an Ed25519 public key: " + found->second);
  return *key;
}

// Roots trusted besides the built-in set, so that tests can serve https with their own authority.
void trust_extra_roots(const std::map<std::string, std::string>& options) {
  const auto found = options.find("--extra-root-ca");
  if (found == options.end()) return;
  const auto pem = vt::read_small_file(found->second, 1024 * 1024);
  if (!pem) fail("--extra-root-ca cannot be read: " + found->second);
  const auto trusted = vt::set_extra_root_certificates(*pem);
  if (!trusted) fail("--extra-root-ca does not hold certificates: " + trusted.error().message());
}

// For tests only: with VANTORELLE_KEY_STEP_GATE_FOR_TESTS naming a folder, each step of making
// a key (platform/protected_store.hpp) creates <folder>/<step>.reached and waits until
// <folder>/go exists, so that a test can hold this copy there while another copy goes on.
void hold_key_steps_for_tests() {
  const char* gate = std::getenv("VANTORELLE_KEY_STEP_GATE_FOR_TESTS");
  if (!gate || !*gate) return;
  const std::filesystem::path folder = gate;
  vt::set_key_step_pause_for_tests([folder](vt::KeyStep step) {
    const char* name = "";
    switch (step) {
      case vt::KeyStep::keyring_item_missing:
        name = "keyring_item_missing";
        break;
      case vt::KeyStep::key_file_damaged:
        name = "key_file_damaged";
        break;
      case vt::KeyStep::key_lock_busy:
        name = "key_lock_busy";
        break;
    }
    std::ofstream(folder / (std::string(name) + ".reached")).put('\n');
    // The cap only ends a test that never opens the gate.
    for (int waited_ms = 0; waited_ms < 120'000 && !std::filesystem::exists(folder / "go"); waited_ms += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
}

}  // namespace

int main(int argc, char** argv) {
  vt::prepare_process_signals();
  const auto options = read_options(argc, argv);
  vt::setup_logging(vt::ConsoleStream::standard_error);
  hold_key_steps_for_tests();

  std::error_code ec;
  const std::filesystem::path content = options.at("--content");
  if (!std::filesystem::is_directory(content, ec))
    fail("Vantorelle's content folder is missing. Reinstall Vantorelle.");

  trust_extra_roots(options);
  const auto admin = option_url(options, "--admin", VANTORELLE_ADMIN_URL);
  vt::ServerConfig config{content,
                          option_url(options, "--relay", VANTORELLE_RELAY_URL),
                          vt::admin_url(admin, "/api/catalog-public"),
                          vt::admin_url(admin, "/api/version"),
                          option_url(options, "--game-server", VANTORELLE_GAME_SERVER_URL),
                          relay_key(options)};

  vt::Runtime runtime(vt::worker_threads_from_environment());
  if (const auto cdn = options.find("--cdn-domain"); cdn != options.end())
    config.gift_cdn_domain = cdn->second;
  auto started = vt::start(runtime, std::move(config));
  if (!started) fail(started.error().text);

  const std::string line =
      vt::dump_json({{"base", started->base_url}, {"launch", started->launch_url}}) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);

  vt::stop_when_stdin_closes();
  vt::wait_for_stop_signal();
  vt::exit_process(0);
}
