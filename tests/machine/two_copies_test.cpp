// Two copies of the headless host on one data folder, one key folder or one keyring, as a double
// start makes them: neither removes, replaces or sets aside what the other one writes or relies on.
#include "fakes/fake_services.hpp"
#include "lib/base/file_lock.hpp"
#include "lib/base/lock_marks.hpp"
#include "lib/json/json_read.hpp"
#include "machine/interrupted_writes.hpp"
#include "platform/protected_store.hpp"
#include "support/host_process.hpp"
#include "support/running_host.hpp"
#include "support/signed_in_host.hpp"
#include "support/taken_clock.hpp"
#include "support/temp_data_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr std::string_view email = "streamer@example.test";
constexpr std::string_view password = "correct horse battery";

// An MP3 of 1.5 MiB whose bytes differ from one `seed` to the next.
std::string sound(unsigned seed) {
  std::string bytes = "\xFF\xFB\x90\x64\0\0"s;
  bytes.resize(1'572'864);
  for (std::size_t i = 6; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7919) >> 3);
  return bytes;
}

struct Stored {
  unsigned status = 0;
  std::string id;
  unsigned seed = 0;
};

// Another copy starts on the same folders and stops, again and again, while a test's own copy
// goes on writing.
void start_copies_again(const FakeServices& fakes, const fs::path& content, const EnvChanges& env) {
  for (int start = 0; start < 8; ++start) {
    HostProcess again(fakes, content, env);
    EXPECT_TRUE(again.started()) << start;
    EXPECT_EQ(again.stop(), 0) << start;
  }
}

Stored upload(HostProcess& host, unsigned seed) {
  const auto reply = host.send("POST", "/api/sounds", sound(seed));
  if (!reply) return {};
  const auto parsed = parse_json(reply->body).value_or(json());
  return {reply->status, parsed.is_object() ? parsed.value("id", "") : "", seed};
}

TEST(TwoCopies, AStartingCopyRemovesNothingThatTheRunningCopyWrites) {
  TempDataDir data;
  FakeServices fakes;
  fakes.accounts().add_account(std::string(email), std::string(password));
  TempFolder content;
  const EnvChanges env{{"LOCALAPPDATA", data.root().string()}};

  HostProcess running(fakes, content.path(), env);
  ASSERT_TRUE(running.started());
  // Writes under way in the running copy, as another copy sees them.
  const std::vector<fs::path> under_way = {data.data() / "relay-session.dat.tmp-Ab12Cd",
                                           data.data() / "sounds" / "k3v9.mp3.tmp-q1w2e3"};
  for (const auto& file : under_way) write_file(file, "half a write");
  // Left by a kill long ago: only a copy alone on the folder removes it.
  const fs::path left_long_ago = data.data() / "sounds" / "old1.mp3.tmp-Zx81Qw";
  write_file_long_ago(left_long_ago, "a write that a kill cut short");
  const auto signed_in = running.sign_in(email, password);
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200u) << signed_in->body;
  // Uploads need the relay link online, which follows the sign-in.
  Stored first;
  ASSERT_TRUE(wait_until([&] { return (first = upload(running, 0)).status == 200; }));

  // One copy stores sounds while the other starts again and again.
  std::atomic<bool> starting{true};
  Mutex stored_mutex;
  std::vector<Stored> stored{first};  // guarded by stored_mutex (a local takes no mark)
  std::thread uploads([&] {
    for (unsigned seed = 1; starting; ++seed) {
      const Stored one = upload(running, seed);
      LockGuard lock(stored_mutex);
      stored.push_back(one);
    }
  });
  start_copies_again(fakes, content.path(), env);
  starting = false;
  uploads.join();

  ASSERT_GT(stored.size(), 1u);
  for (const auto& one : stored) {
    ASSERT_EQ(one.status, 200u) << "upload " << one.seed;
    const auto served = running.send("GET", "/api/sounds/" + one.id);
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->body == sound(one.seed)) << "upload " << one.seed;
  }
  for (const auto& file : under_way) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(left_long_ago));
  EXPECT_EQ(running.stop(), 0);

  // Alone on the folder, a start removes what a killed run left long ago.
  for (const auto& file : under_way) write_file_long_ago(file, "half a write");
  HostProcess alone(fakes, content.path(), env);
  ASSERT_TRUE(alone.started());
  for (const auto& file : under_way) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_FALSE(fs::exists(left_long_ago));
  EXPECT_EQ(alone.stop(), 0);
}

// A copy stopped while it holds the data folder's lock exclusively (stopped in its start's
// clean-up) makes a starting copy go on without its hold. That copy takes the hold once the
// stopped one is gone, so that the copies started after it leave its files alone: every upload
// is stored, and what a kill left long ago stays until a copy starts alone.
TEST(TwoCopies, ACopyStartedBesideAStoppedHolderKeepsEveryUpload) {
  TempDataDir data;
  FakeServices fakes;
  TempFolder content;
  const EnvChanges env{{"LOCALAPPDATA", data.root().string()}};
  const fs::path left_long_ago = data.data() / "sounds" / "old1.mp3.tmp-Zx81Qw";
  write_file_long_ago(left_long_ago, "a write that a kill cut short");

  std::optional<RunningHost> host;
  {
    auto stopped_copy = FileLock::open(data.data() / running_lock_file_name);
    ASSERT_TRUE(stopped_copy);
    ASSERT_TRUE(stopped_copy->try_exclusive());
    TakenClock clock;
    auto starting = std::async(std::launch::async, [&] {
      host.emplace(test_config(content.path()), RunningHost::DataDir::current);
    });
    ASSERT_TRUE(clock.run_out(10s));
    ASSERT_EQ(starting.wait_for(20s), std::future_status::ready) << "it waits for ever";
    starting.get();
    EXPECT_FALSE(host->started().data_folder_hold->held());
  }  // the stopped copy is killed
  ASSERT_TRUE(wait_until([&] { return host->started().data_folder_hold->held(); }));

  hold_session(*host->state().relay, "token", std::nullopt, false);
  host->state().relay->set_link_state(LinkState::online());
  std::atomic<bool> starting{true};
  Mutex stored_mutex;
  std::vector<Stored> stored;  // guarded by stored_mutex (a local takes no mark)
  std::thread uploads([&] {
    for (unsigned seed = 0; starting || seed < 2; ++seed) {
      const auto reply =
          host->send("POST", "/api/sounds", {"Content-Type: application/octet-stream"}, sound(seed));
      const auto parsed = parse_json(reply ? reply->body : "").value_or(json());
      LockGuard lock(stored_mutex);
      stored.push_back({reply ? reply->status : 0, parsed.is_object() ? parsed.value("id", "") : "", seed});
    }
  });
  start_copies_again(fakes, content.path(), env);
  starting = false;
  uploads.join();

  for (const auto& one : stored) {
    ASSERT_EQ(one.status, 200u) << "upload " << one.seed;
    const auto served = host->get("/api/sounds/" + one.id);
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->body == sound(one.seed)) << "upload " << one.seed;
  }
  EXPECT_TRUE(fs::exists(left_long_ago));
  host.reset();
  HostProcess alone(fakes, content.path(), env);
  ASSERT_TRUE(alone.started());
  EXPECT_FALSE(fs::exists(left_long_ago));
  EXPECT_EQ(alone.stop(), 0);
}

void expect_signed_in(std::future<std::optional<HttpReply>>& reply) {
  const auto got = reply.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200u) << got->body;
}

enum class KeyFolders { one, two };

// Two copies on two data folders with one key folder, or two (and, with `bus`, one keyring), the
// first with a gate that holds it at a step of making its key (the host's test seam).
struct TwoKeyCopies {
  explicit TwoKeyCopies(const std::optional<std::string>& bus = std::nullopt,
                        KeyFolders folders = KeyFolders::one) {
    fakes.accounts().add_account(std::string(email), std::string(password));
    first_env = {{"LOCALAPPDATA", first_data.root().string()}};
    second_env = {{"LOCALAPPDATA", second_root.path().string()}};
    if (folders == KeyFolders::two) {
      second_env["HOME"] = second_root.path().string();
      second_env["XDG_CONFIG_HOME"] = (second_root.path() / "config").string();
    }
    if (bus) first_env["DBUS_SESSION_BUS_ADDRESS"] = second_env["DBUS_SESSION_BUS_ADDRESS"] = *bus;
    held_env = first_env;
    held_env["VANTORELLE_KEY_STEP_GATE_FOR_TESTS"] = gate.path().string();
    second_env["VANTORELLE_KEY_STEP_GATE_FOR_TESTS"] = open_gate_of_second.path().string();
    write_file(open_gate_of_second.path() / "go", "");
  }

  bool reached(std::string_view step) const {
    return wait_until([&] { return fs::exists(gate.path() / (std::string(step) + ".reached")); });
  }
  // The second copy never waits at its gate; it only says which steps it came to.
  bool second_came_to(std::string_view step) const {
    return fs::exists(open_gate_of_second.path() / (std::string(step) + ".reached"));
  }
  void open_gate() const { write_file(gate.path() / "go", ""); }

  // Both sign in with "remember me": the first is held at `step` while the second signs in, then
  // let go.
  void sign_in_with_the_first_held_at(std::string_view step) {
    HostProcess first(fakes, content.path(), held_env);
    HostProcess second(fakes, content.path(), second_env);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    auto first_reply = std::async(std::launch::async, [&] { return first.sign_in(email, password); });
    ASSERT_TRUE(reached(step));
    auto second_reply = std::async(std::launch::async, [&] { return second.sign_in(email, password); });
    expect_signed_in(second_reply);
    open_gate();
    expect_signed_in(first_reply);
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
  }

  // Each copy, started again, opens its remembered sign-in.
  void expect_both_signed_in_again() {
    for (const EnvChanges* env : {&first_env, &second_env}) {
      HostProcess again(fakes, content.path(), *env);
      ASSERT_TRUE(again.started());
      EXPECT_TRUE(again.signed_in()) << env->at("LOCALAPPDATA").value();
      EXPECT_EQ(again.stop(), 0);
    }
  }

  TempDataDir first_data;  // HOME and XDG_CONFIG_HOME too: the key folder of both copies, or the first's
  TempFolder second_root;
  TempFolder gate;
  TempFolder open_gate_of_second;
  FakeServices fakes;
  TempFolder content;
  EnvChanges first_env;
  EnvChanges second_env;
  EnvChanges held_env;  // the first copy's, held at the gate
};

// Both find the key file damaged. The first is held between that finding and its repair while
// the second repairs the file and seals its sign-in under the new key: the first must use that
// key, not set it aside for one of its own.
TEST(TwoCopies, BothFindingOneDamagedKeyFileKeepTheirSignIns) {
  TwoKeyCopies copies;
  write_file(copies.first_data.key_file(), "cut");
  copies.sign_in_with_the_first_held_at("key_file_damaged");
  if (testing::Test::HasFatalFailure()) return;
  copies.expect_both_signed_in_again();
  // Only the damaged file went aside, once; the key that both use is in place.
  fs::path aside = copies.first_data.key_file();
  aside += ".damaged";
  EXPECT_EQ(read_bytes(aside), "cut");
  EXPECT_FALSE(fs::exists(aside.string() + ".2"));
  EXPECT_EQ(fs::file_size(copies.first_data.key_file()), 32u);
}

// A copy stopped while it holds one of the locks (SIGSTOP, a debugger) never lets go of it. The
// step of another copy that needs that lock gives up after its limit instead of waiting for ever,
// and works once the lock is free. The test holds the lock as the stopped copy would.
TEST(TwoCopies, AStepGivesUpALockThatAStoppedCopyHolds) {
  struct Case {
    const char* lock;
    std::function<fs::path(const TempDataDir&)> lock_file;
    ProgramClock::duration limit;
    std::function<bool()> step;                         // whether it got what it needed
    std::function<bool(const TempDataDir&)> untouched;  // nothing that the lock guards was done
  };
  const Case cases[] = {
      {"the key lock: making the first key",
       [](const TempDataDir& data) { return key_lock_file_for(data.key_file()); }, 30s,
       [] {
         return bool(SodiumProtectedStore({.key_place = StoreKeyPlace::file}).protect("plain", "entropy"));
       },
       [](const TempDataDir& data) { return !fs::exists(data.key_file()); }},
      {"the data folder's lock: the start's hold",
       [](const TempDataDir& data) { return data.data() / running_lock_file_name; }, 10s,
       [] { return hold_data_folder_and_remove_interrupted_writes()->held(); },
       [](const TempDataDir& data) { return fs::exists(data.data() / "relay-session.dat.tmp-Ab12Cd"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    TempDataDir data;
    const fs::path lock_file = c.lock_file(data);
    fs::create_directories(lock_file.parent_path());
    fs::create_directories(data.data());
    write_file_long_ago(data.data() / "relay-session.dat.tmp-Ab12Cd", "left by a kill");
    {
      std::future<bool> outcome;  // before the lock: a step still waiting ends once it is let go
      auto stopped_copy = FileLock::open(lock_file);
      ASSERT_TRUE(stopped_copy);
      ASSERT_TRUE(stopped_copy->try_exclusive());
      TakenClock clock;
      outcome = std::async(std::launch::async, c.step);
      ASSERT_TRUE(clock.armed(c.limit));
      EXPECT_EQ(outcome.wait_for(0ms), std::future_status::timeout) << "it did not wait for the lock";
      clock.advance(c.limit);
      ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready) << "it waits for ever";
      EXPECT_FALSE(outcome.get());
    }
    EXPECT_TRUE(c.untouched(data)) << "done without the lock";
    EXPECT_TRUE(c.step()) << "the freed lock";
  }
}

// Two first-time copies on one keyring, signing in with "remember me" at once. These run only
// through their own keyring test (tests/support/with_keyring: a fresh private D-Bus session with
// an unlocked gnome-keyring-daemon, so that no key is there yet). The first is held after it
// found no key and before it stores one; the second must then wait for it and use its key.
// Where nothing makes it wait, it stores a key of its own that the first one's store replaces,
// and its remembered sign-in no longer opens.
TEST(KeyringCopies, TwoFirstSignInsAtOnceKeepTheirSignIns) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(address && *address) << "run through tests/support/with_keyring";
  TwoKeyCopies copies{std::string(address)};  // which hides the bus from this process
  {
    HostProcess first(copies.fakes, copies.content.path(), copies.held_env);
    HostProcess second(copies.fakes, copies.content.path(), copies.second_env);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    auto first_reply = std::async(std::launch::async, [&] { return first.sign_in(email, password); });
    ASSERT_TRUE(copies.reached("keyring_item_missing"));
    auto second_reply = std::async(std::launch::async, [&] { return second.sign_in(email, password); });
    ASSERT_TRUE(wait_until([&] {
      return second_reply.wait_for(0ms) == std::future_status::ready ||
             copies.second_came_to("key_lock_busy");
    }));
    copies.open_gate();
    expect_signed_in(first_reply);
    expect_signed_in(second_reply);
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
  }
  copies.expect_both_signed_in_again();
  EXPECT_FALSE(fs::exists(copies.first_data.key_file()));  // the keyring served both
}

// Two first-time copies with two configuration folders (so two key locks) on one keyring, as a
// sandboxed install beside a native one: the first is held after it found no key and before it
// stores one, while the second stores its key and seals its sign-in. The first's key must not
// replace the second's, and both settle on one.
TEST(KeyringCopies, TwoConfigurationFoldersOnOneKeyringKeepTheirSignIns) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(address && *address) << "run through tests/support/with_keyring";
  TwoKeyCopies copies{std::string(address), KeyFolders::two};
  copies.sign_in_with_the_first_held_at("keyring_item_missing");
  if (testing::Test::HasFatalFailure()) return;
  copies.expect_both_signed_in_again();
  // The keyring served both.
  EXPECT_FALSE(fs::exists(copies.first_data.key_file()));
  EXPECT_FALSE(fs::exists(copies.second_root.path() / "config" / "Vantorelle" / "protect.key"));
}

// A configuration folder that cannot be made (XDG_CONFIG_HOME below a regular file) has no room
// for the key lock: the keyring's first key is stored without it, and the sign-in is remembered.
TEST(KeyringCopies, AKeyringKeyNeedsNoConfigurationFolder) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(address && *address) << "run through tests/support/with_keyring";
  TempDataDir data;
  write_file(data.root() / "a-file", "not a folder");
  FakeServices fakes;
  fakes.accounts().add_account(std::string(email), std::string(password));
  TempFolder content;
  const EnvChanges env{{"LOCALAPPDATA", data.root().string()},
                       {"XDG_CONFIG_HOME", (data.root() / "a-file" / "config").string()},
                       {"DBUS_SESSION_BUS_ADDRESS", address}};
  {
    HostProcess host(fakes, content.path(), env);
    ASSERT_TRUE(host.started());
    const auto reply = host.sign_in(email, password);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u) << reply->body;
    EXPECT_EQ(host.stop(), 0);
  }
  HostProcess again(fakes, content.path(), env);
  ASSERT_TRUE(again.started());
  EXPECT_TRUE(again.signed_in());
  EXPECT_EQ(again.stop(), 0);
}

}  // namespace
}  // namespace vt::test
