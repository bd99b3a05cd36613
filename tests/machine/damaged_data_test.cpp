// The headless host on a damaged data folder: stored files that are named pipes, folders, cut or
// empty, and temporary files of writes that a kill stopped half-way.
#include "fakes/fake_services.hpp"
#include "machine/entropy.hpp"
#include "machine/interrupted_writes.hpp"
#include "machine/protected_file.hpp"
#include "platform/protected_store.hpp"
#include "relay/stored_session.hpp"
#include "support/host_process.hpp"
#include "support/log_capture.hpp"
#include "support/temp_data_dir.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view email = "streamer@example.test";
constexpr std::string_view password = "correct horse battery";

enum class Damage { pipe, socket, folder, half, empty };
enum class Stored { session, machine_id, key };

std::string_view name_of(Damage damage) {
  switch (damage) {
    case Damage::pipe:
      return "named pipe";
    case Damage::socket:
      return "socket";
    case Damage::folder:
      return "folder";
    case Damage::half:
      return "half";
    case Damage::empty:
      return "empty";
  }
  return "?";
}

std::string_view name_of(Stored stored) {
  switch (stored) {
    case Stored::session:
      return "relay-session.dat";
    case Stored::machine_id:
      return "machine-id.dat";
    case Stored::key:
      return "protect.key";
  }
  return "?";
}

// Replaces `file` with its damaged form; `half` keeps the first half of what it held.
void damage(const fs::path& file, Damage how) {
  const std::string whole = read_bytes(file);
  fs::remove_all(file);
  fs::create_directories(file.parent_path());
  switch (how) {
    case Damage::pipe:
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      return;
    case Damage::socket: {
      // The socket's name stays once the socket itself is closed.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(file.string().size(), sizeof address.sun_path);
      file.string().copy(address.sun_path, sizeof address.sun_path - 1);
      const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      ::close(fd);
      ASSERT_EQ(bound, 0);
      return;
    }
    case Damage::folder:
      fs::create_directory(file);
      write_file(file / "inside", "a folder that is not empty");
      return;
    case Damage::half:
      ASSERT_GE(whole.size(), 2u);
      write_file(file, whole.substr(0, whole.size() / 2));
      return;
    case Damage::empty:
      write_file(file, "");
      return;
  }
}

fs::file_type type_of(const fs::path& file) {
  std::error_code ec;
  return fs::symlink_status(file, ec).type();
}

std::size_t log_lines_with(const TempDataDir& data, std::string_view text) {
  std::ifstream log(data.data() / "logs" / "vantorelle.log");
  std::size_t count = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

TEST(DamagedDataFolder, StartComesUpAndARememberedSignInHoldsAgain) {
  struct Case {
    Stored stored;
    Damage damage;
    bool restored;  // whether a remembered sign-in after the damage is restored at the next start
  };
  const std::vector<Case> cases = {
      {Stored::session, Damage::pipe, true},
      // A folder the user put in the file's place is not removed, so nothing can be remembered.
      {Stored::session, Damage::folder, false},
      {Stored::session, Damage::half, true},
      {Stored::session, Damage::empty, true},
      {Stored::machine_id, Damage::pipe, true},
      {Stored::machine_id, Damage::folder, true},
      {Stored::machine_id, Damage::half, true},
      {Stored::machine_id, Damage::empty, true},
      {Stored::key, Damage::pipe, true},
      {Stored::key, Damage::folder, true},
      {Stored::key, Damage::half, true},
      {Stored::key, Damage::empty, true},
  };
  FakeServices fakes;
  fakes.accounts().add_account(std::string(email), std::string(password));
  TempFolder content;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.stored)) + " " + std::string(name_of(c.damage)));
    TempDataDir data;
    const EnvChanges env{{"LOCALAPPDATA", data.root().string()}};
    // The real files first, from a remembered sign-in, so that `half` cuts what a run wrote.
    const StoredSession earlier{std::string(email), Secret(std::string_view("old-token")),
                                unix_time_ms() + 3'600'000, true};
    ASSERT_TRUE(
        save_protected("relay-session.dat", SESSION_ENTROPY, serialize_stored_session(earlier).view()));
    ASSERT_TRUE(save_protected("machine-id.dat", MACHINE_ID_ENTROPY, "0123456789abcdef0123456789abcdef"));
    const fs::path file = c.stored == Stored::key ? data.key_file() : data.data() / name_of(c.stored);
    damage(file, c.damage);
    if (testing::Test::HasFatalFailure()) return;

    {
      HostProcess host(fakes, content.path(), env);
      ASSERT_TRUE(host.started());
      const auto reply = host.sign_in(email, password);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200u) << reply->body;
      EXPECT_EQ(host.stop(), 0);
    }
    if (c.stored == Stored::key) {
      // The damaged key is kept aside as it was; a new one took its place.
      fs::path aside = data.key_file();
      aside += ".damaged";
      const fs::file_type kept_as = c.damage == Damage::pipe     ? fs::file_type::fifo
                                    : c.damage == Damage::folder ? fs::file_type::directory
                                                                 : fs::file_type::regular;
      EXPECT_EQ(type_of(aside), kept_as);
      ASSERT_EQ(type_of(data.key_file()), fs::file_type::regular);
      EXPECT_EQ(fs::file_size(data.key_file()), 32u);
      EXPECT_EQ(log_lines_with(data, "key file was damaged"), 1u);
    }

    HostProcess again(fakes, content.path(), env);
    ASSERT_TRUE(again.started());
    EXPECT_EQ(again.signed_in(), c.restored);
    EXPECT_EQ(again.stop(), 0);
  }
}

// A lock file holds nothing: whatever is in its place is replaced (a folder kept aside, as it
// may hold someone's files), once, and the steps that need the lock go on.
TEST(DamagedDataFolder, LockFilesThatAreNoFilesAreMadeAgain) {
  for (const Damage how : {Damage::pipe, Damage::socket, Damage::folder}) {
    SCOPED_TRACE(name_of(how));
    TempDataDir data;
    const fs::path key_lock = data.key_file().string() + ".lock";
    const fs::path running_lock = data.data() / "running.lock";
    for (const fs::path& lock : {key_lock, running_lock}) damage(lock, how);
    if (testing::Test::HasFatalFailure()) return;
    const fs::path left_by_kill = data.data() / "relay-session.dat.tmp-Ab12Cd";
    write_file_long_ago(left_by_kill, "half a write");
    LogCapture log;

    // The key is made, under the key lock.
    EXPECT_TRUE(SodiumProtectedStore({.key_place = StoreKeyPlace::file}).protect("plain", "entropy"));
    EXPECT_EQ(fs::file_size(data.key_file()), 32u);
    // The clean-up runs, under the data folder's lock, and the hold is taken.
    const auto hold = hold_data_folder_and_remove_interrupted_writes();
    EXPECT_TRUE(hold->held());
    EXPECT_FALSE(fs::exists(left_by_kill));

    for (const fs::path& lock : {key_lock, running_lock}) {
      SCOPED_TRACE(lock.filename().string());
      EXPECT_EQ(type_of(lock), fs::file_type::regular);
      const fs::path aside = lock.string() + ".damaged";
      if (how == Damage::folder) {
        EXPECT_EQ(read_bytes(aside / "inside"), "a folder that is not empty");
      } else {
        EXPECT_EQ(type_of(aside), fs::file_type::not_found);
      }
    }
    std::size_t replaced = 0;
    for (const std::string& line : log.lines())
      replaced += line.find("lock file was not a file") != std::string::npos ? 1 : 0;
    EXPECT_EQ(replaced, 2u);
  }
}

TEST(DamagedDataFolder, TemporaryFilesOfKilledWritesGoAtStart) {
  TempDataDir data;
  const fs::path key_folder = data.key_file().parent_path();
  const std::vector<fs::path> left_by_kills = {
      data.data() / "relay-session.dat.tmp-Ab12Cd", data.data() / "machine-id.dat.tmp-ZZ99zz",
      data.data() / "install-id.tmp-000000",        data.data() / "sounds" / "k3v9.mp3.tmp-q1w2e3",
      key_folder / "protect.key.tmp-a1B2c3",
  };
  const std::vector<fs::path> not_ours = {
      data.data() / "relay-session.dat.tmp-short",  // not the six characters of a temporary name
      data.data() / "notes.txt",
      data.data() / "WebView2" / "cache.tmp-abcdef",  // the web view's own folder
      data.data() / "sounds" / "deep" / "k3v9.mp3.tmp-q1w2e3",
  };
  // Written a moment ago: writes under way in a copy that may hold no lock.
  const std::vector<fs::path> under_way = {
      data.data() / "sounds" / "n4w1.mp3.tmp-Zz09aB",
      key_folder / "protect.key.tmp-Yy88xX",
  };
  for (const auto& file : left_by_kills) write_file_long_ago(file, "half a write");
  for (const auto& file : not_ours) write_file_long_ago(file, "kept");
  for (const auto& file : under_way) write_file(file, "half a write");
  fs::create_directory(data.data() / "folder.tmp-abcdef");  // only files go

  FakeServices fakes;
  TempFolder content;
  HostProcess host(fakes, content.path(), {{"LOCALAPPDATA", data.root().string()}});
  ASSERT_TRUE(host.started());
  for (const auto& file : left_by_kills) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : not_ours) EXPECT_TRUE(fs::exists(file)) << file;
  for (const auto& file : under_way) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::is_directory(data.data() / "folder.tmp-abcdef"));
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace vt::test
