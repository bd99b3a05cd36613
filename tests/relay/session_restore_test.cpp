// A remembered sign-in written through the protected store is found again at start.
#include "machine/entropy.hpp"
#include "machine/machine_id.hpp"
#include "machine/protected_file.hpp"
#include "platform/protected_store.hpp"
#include "relay/stored_session.hpp"
#include "support/child_process.hpp"
#include "support/old_layout.hpp"
#include "support/running_host.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <thread>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Each caller creates its TempDataDir first, so the session is written into that test's folder. A
// failed ASSERT_TRUE returns from this helper only; the calling test goes on and fails later, at
// its own checks.
void remember(std::int64_t expires_at) {
  StoredSession session{"streamer@example.test", Secret(std::string_view("token-123")), expires_at, true};
  ASSERT_TRUE(
      save_protected(stored_session_file_name, SESSION_ENTROPY, serialize_stored_session(session).view()));
}

TEST(SessionRestore, RememberedSessionStartsTheLink) {
  TempDataDir data;
  // One hour ahead, in milliseconds, which is far outside the last minute in which a session
  // already counts as expired.
  remember(unix_time_ms() + 3'600'000);
  TempFolder content;
  RunningHost host(test_config(content.path()), RunningHost::DataDir::current);
  EXPECT_EQ(host.state().relay->signed_in_email(), "streamer@example.test");
  // The relay of the test config does not answer, so the link moves on from connecting.
  const auto state = host.state().relay->link_state();
  // The link task runs beside the test, so either state may be seen here. The state is read once
  // into a local, so both comparisons look at the same moment.
  EXPECT_TRUE(state.kind == LinkState::Kind::connecting || state.kind == LinkState::Kind::offline)
      << link_state_tag(state.kind);
  EXPECT_TRUE(host.state().relay->has_link_task());
}

TEST(SessionRestore, ExpiringOrGarbageSessionMeansSignedOutAndTheFileStays) {
  for (int variant = 0; variant < 2; ++variant) {
    TempDataDir data;
    if (variant == 0) {
      // 59,000 ms are still left, but a session needs more than 60,000. Time spent starting the
      // host only shrinks the rest, so the case cannot turn valid.
      remember(unix_time_ms() + 59'000);
    } else {
      // This variant bypasses save_protected, and ofstream creates no directories, so the folder
      // has to be made first.
      std::filesystem::create_directories(data.data());
      std::ofstream(data.data() / "relay-session.dat") << "garbage";
    }
    TempFolder content;
    RunningHost host(test_config(content.path()), RunningHost::DataDir::current);
    EXPECT_EQ(host.state().relay->link_state(), LinkState::signed_out()) << variant;
    EXPECT_FALSE(host.state().relay->signed_in_email()) << variant;
    EXPECT_TRUE(std::filesystem::exists(data.data() / "relay-session.dat")) << variant;
  }
}

TEST(SessionRestore, OldLayoutDataFolderKeepsItsSignIn) {
  TempDataDir data;
  const OldLayout old(data.data());
  old.write_key();
  const StoredSession session{"streamer@example.test", Secret(std::string_view("token-123")),
                              unix_time_ms() + 3'600'000, true};
  old.write_file("relay-session.dat", SESSION_ENTROPY, serialize_stored_session(session).view());
  TempFolder content;
  RunningHost host(test_config(content.path()), RunningHost::DataDir::current);
  EXPECT_EQ(host.state().relay->signed_in_email(), "streamer@example.test");
  // Starting the host is the only step between the old files and these checks, so the start itself
  // must leave the value 2 at index 4 and remove the old key file.
  EXPECT_EQ(read_bytes(data.data() / "relay-session.dat")[4], '\x02');
  EXPECT_FALSE(std::filesystem::exists(old.key_file()));
}

// Another user of the machine (another home, another uid) given a copy of the data folder.
TEST(SessionRestore, CopiedDataFolderRestoresNothingForAnotherUser) {
  TempDataDir original;
  remember(unix_time_ms() + 3'600'000);
  const std::string first_id = compute_machine_id(current_machine_facts());
  // The control: the original folder does restore here, so the refusals below come from the
  // changed user and not from a bad file.
  ASSERT_TRUE(restore_stored_session());

  for (const bool other_uid : {false, true}) {
    SCOPED_TRACE(other_uid ? "another home and uid" : "another home");
    TempDataDir other;
    // The whole folder is copied, so nothing is refused merely because a file was left behind.
    std::filesystem::copy(original.data(), other.data(), std::filesystem::copy_options::recursive);
    MachineFacts facts = current_machine_facts();
    if (other_uid) {
      facts.user_sid = "4242";
      // The override outlives this block, so it is cleared at the end of the pass; otherwise later
      // tests would run under the other user's binding.
      set_protected_store_for_tests(
          std::make_shared<SodiumProtectedStore>(ProtectedStoreBinding{.user_id = "4242"}));
    }
    {
      // The inner scope ends the host before the store override is cleared.
      TempFolder content;
      RunningHost host(test_config(content.path()), RunningHost::DataDir::current);
      EXPECT_EQ(host.state().relay->link_state(), LinkState::signed_out());
      EXPECT_FALSE(host.state().relay->signed_in_email());
    }
    // The stored id does not open either; another uid derives another id.
    const std::string id = compute_machine_id(facts);
    if (other_uid) {
      EXPECT_NE(id, first_id);
    }
    set_protected_store_for_tests(nullptr);
  }
}

TEST(SessionRestore, MachineIdFileIsStableAcrossRestarts) {
  TempDataDir data;
  remember(unix_time_ms() + 3'600'000);
  TempFolder content;
  const auto id_file = data.data() / "machine-id.dat";
  std::string first;
  for (int run = 0; run < 2; ++run) {
    Child host(VANTORELLE_HOST_BINARY,
               {"--content", content.path().string(), "--relay", "ws://127.0.0.1:9/relay"},
               {{"LOCALAPPDATA", data.root().string()}});
    ASSERT_TRUE(host.read_line(10s));
    // The link task settles the machine id at its first attempt.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(id_file); })) << run;
    // The file must exist before stdin is closed, or the host could end before writing it. Waiting
    // for the exit keeps the two runs from overlapping on one folder.
    host.close_stdin();
    ASSERT_TRUE(host.wait(10s));
    if (run == 0)
      first = read_bytes(id_file);
    else
      EXPECT_EQ(read_bytes(id_file), first);
  }
  // Two empty reads would also compare equal, so the content is checked too.
  EXPECT_FALSE(first.empty());
}

}  // namespace
}  // namespace vt::test
