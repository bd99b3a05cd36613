/*
 * Checks saving and loading of protected files: what is sealed under an entropy string opens only
 * under the same one, a save replaces the file whole or leaves the earlier one, and a load that
 * cannot succeed gives nothing. The later tests plant files of the old layout, whose key lies in
 * the data folder itself, and follow load_protected as it opens them, seals them again under the
 * current key and retires the old key. The tests share the process-wide store override and the
 * environment that names the folders, so the fixture sets up both afresh.
 */
#include "machine/protected_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>

#include "lib/base/file_lock.hpp"
#include "machine/entropy.hpp"
#include "machine/machine_id.hpp"
#include "platform/fake_protected_store.hpp"
#include "platform/protected_store.hpp"
#include "relay/stored_session.hpp"
#include "support/old_layout.hpp"
#include "support/taken_clock.hpp"
#include "support/temp_data_dir.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;

// Puts raw bytes in place without sealing them, for files that load_protected has to turn down.
void write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the test is marked failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Directory order is unspecified, hence the sort. Comparing the whole list also reveals a
// temporary file left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The store override outlives a test, so it is cleared before and after each one; a fake that
// refuses to protect would otherwise break the tests that follow.
class ProtectedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { set_protected_store_for_tests(nullptr); }
  void TearDown() override { set_protected_store_for_tests(nullptr); }

  test::TempDataDir dir_;
};

TEST_F(ProtectedFileTest, SavedFileIsPrivateProtectedAndLoadsBack) {
  auto saved = save_protected("secret.dat", "entropy-a", "plain bytes");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(mode_of(dir_.data()), 0700u);
  EXPECT_EQ(mode_of(dir_.data() / "secret.dat"), 0600u);
  // The text must not appear in the file as it was given, which a store that only wrapped it would
  // fail.
  EXPECT_EQ(read_bytes(dir_.data() / "secret.dat").find("plain bytes"), std::string::npos);
  // The key stays with the user's configuration, out of the data folder.
  EXPECT_EQ(names_in(dir_.data()), std::vector<std::string>{"secret.dat"});
  EXPECT_EQ(mode_of(dir_.key_file()), 0600u);

  const std::optional<Secret> back = load_protected("secret.dat", "entropy-a");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), "plain bytes");
}

TEST_F(ProtectedFileTest, SaveReplacesTheEarlierFile) {
  ASSERT_TRUE(save_protected("secret.dat", "e", "first"));
  ASSERT_TRUE(save_protected("secret.dat", "e", "second"));
  EXPECT_EQ(load_protected("secret.dat", "e")->view(), "second");
  // The second save leaves one file, with neither a temporary nor a backup copy beside it.
  EXPECT_EQ(names_in(dir_.data()), std::vector<std::string>{"secret.dat"});
}

TEST_F(ProtectedFileTest, LoadGivesNothingForAnythingButOurBlobUnderItsEntropy) {
  ASSERT_TRUE(save_protected("secret.dat", "entropy-a", "plain"));
  EXPECT_FALSE(load_protected("missing.dat", "entropy-a"));
  EXPECT_FALSE(load_protected("secret.dat", "entropy-b"));
  write_bytes(dir_.data() / "garbage.dat", "garbage");
  EXPECT_FALSE(load_protected("garbage.dat", "entropy-a"));
  write_bytes(dir_.data() / "empty.dat", "");
  EXPECT_FALSE(load_protected("empty.dat", "entropy-a"));
  // A folder under the file's name has to count as nothing to load, like a missing file, and not
  // end in an exception.
  fs::create_directory(dir_.data() / "folder.dat");
  EXPECT_FALSE(load_protected("folder.dat", "entropy-a"));
  // 1,048,577 bytes, one more than 1 MiB.
  write_bytes(dir_.data() / "huge.dat", std::string((1 << 20) + 1, 'x'));
  EXPECT_FALSE(load_protected("huge.dat", "entropy-a"));
}

TEST_F(ProtectedFileTest, FailedProtectLeavesTheEarlierFileAsItWas) {
  auto fake = std::make_shared<FakeProtectedStore>();
  set_protected_store_for_tests(fake);
  ASSERT_TRUE(save_protected("secret.dat", "e", "first"));
  const std::string before = read_bytes(dir_.data() / "secret.dat");

  // The first save had to succeed so that there is something to lose. Sealing fails from here on,
  // and the file must keep its exact bytes.
  fake->set_fail_protect(true);
  EXPECT_FALSE(save_protected("secret.dat", "e", "second"));
  EXPECT_EQ(read_bytes(dir_.data() / "secret.dat"), before);
  EXPECT_EQ(names_in(dir_.data()), std::vector<std::string>{"secret.dat"});
}

TEST_F(ProtectedFileTest, FailedWriteRemovesItsTemporaryFile) {
  // A non-empty folder in the file's place makes the final rename fail.
  fs::create_directories(dir_.data() / "secret.dat" / "inside");
  auto saved = save_protected("secret.dat", "e", "plain");
  EXPECT_FALSE(saved);
  // Only the folder that blocked the rename is left, so the temporary file was cleaned up on the
  // failure path.
  EXPECT_EQ(names_in(dir_.data()), std::vector<std::string>{"secret.dat"});
  EXPECT_TRUE(fs::is_directory(dir_.data() / "secret.dat" / "inside"));
}

// The data folder would have to lie below a regular file. Saving reports the failure and loading
// finds nothing; neither throws.
TEST_F(ProtectedFileTest, SaveFailsWhenTheDataFolderCannotBeCreated) {
  write_bytes(dir_.root() / "a-file", "x");
  ::setenv("LOCALAPPDATA", (dir_.root() / "a-file").c_str(), 1);
  EXPECT_FALSE(save_protected("secret.dat", "e", "plain"));
  EXPECT_FALSE(load_protected("secret.dat", "e"));
}

TEST_F(ProtectedFileTest, FilesOfTheOldLayoutMoveToTheNewOneAndTheOldKeyGoesWithTheLast) {
  const test::OldLayout old(dir_.data());
  old.write_key();
  old.write_file("relay-session.dat", SESSION_ENTROPY, "session text");
  old.write_file("machine-id.dat", MACHINE_ID_ENTROPY, "0123456789abcdef0123456789abcdef");
  // The key does not wait for this file: it is removed below while other.dat still depends on it.
  old.write_file("other.dat", "e", "not one of ours");

  // The first file opens with the old key and is sealed again; the other still needs the key.
  EXPECT_EQ(load_protected("relay-session.dat", SESSION_ENTROPY)->view(), "session text");
  // The byte at offset 4 is 2 in a file sealed the current way, so it shows that the load also
  // rewrote the file.
  EXPECT_EQ(read_bytes(dir_.data() / "relay-session.dat")[4], '\x02');
  EXPECT_TRUE(fs::exists(old.key_file()));

  // This was the last file that held the old key back, so the key goes in the same load.
  EXPECT_EQ(load_protected("machine-id.dat", MACHINE_ID_ENTROPY)->view(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(read_bytes(dir_.data() / "machine-id.dat")[4], '\x02');
  EXPECT_FALSE(fs::exists(old.key_file()));

  // Both open the new way from now on; a stray old blob no longer opens.
  EXPECT_EQ(load_protected("relay-session.dat", SESSION_ENTROPY)->view(), "session text");
  EXPECT_EQ(load_protected("machine-id.dat", MACHINE_ID_ENTROPY)->view(), "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(load_protected("other.dat", "e"));
}

TEST_F(ProtectedFileTest, OldFileThatOpensWithNeitherKeyIsUnreadableAndLeftAsItIs) {
  const test::OldLayout old(dir_.data());
  // A second old layout with a key of its own, which is not written into the data folder, so its
  // file is foreign there.
  const test::OldLayout another(dir_.root() / "elsewhere");
  old.write_key();
  another.write_file("relay-session.dat", SESSION_ENTROPY, "foreign");
  fs::copy_file(another.folder() / "relay-session.dat", dir_.data() / "relay-session.dat");
  // This one has the right key but another entropy, so it does not open either.
  old.write_file("machine-id.dat", "another-entropy", "0123456789abcdef0123456789abcdef");
  const std::string before = read_bytes(dir_.data() / "relay-session.dat");

  EXPECT_FALSE(load_protected("relay-session.dat", SESSION_ENTROPY));
  EXPECT_FALSE(load_protected("machine-id.dat", MACHINE_ID_ENTROPY));
  // A file that cannot be opened is not deleted or rewritten, even though the old key is retired.
  EXPECT_EQ(read_bytes(dir_.data() / "relay-session.dat"), before);
  // Nothing opens with the old key, so nothing needs it.
  EXPECT_FALSE(fs::exists(old.key_file()));
}

TEST_F(ProtectedFileTest, OldFileStaysWithItsKeyWhenSealingAgainFails) {
  const test::OldLayout old(dir_.data());
  old.write_key();
  old.write_file("relay-session.dat", SESSION_ENTROPY, "session text");
  const std::string before = read_bytes(dir_.data() / "relay-session.dat");
  auto fake = std::make_shared<FakeProtectedStore>();
  // The old file can still be opened, but sealing it again fails. The caller gets the text all the
  // same, and file and key stay as they were so that a later load can try again.
  fake->set_fail_protect(true);
  set_protected_store_for_tests(fake);

  EXPECT_EQ(load_protected("relay-session.dat", SESSION_ENTROPY)->view(), "session text");
  EXPECT_EQ(read_bytes(dir_.data() / "relay-session.dat"), before);
  EXPECT_TRUE(fs::exists(old.key_file()));
}

// The stored sign-in is read at start-up, before the window: beside a copy stopped while it
// holds the key lock, an old file opens at once with the old key and moves on a later load.
TEST_F(ProtectedFileTest, OldFileOpensWithoutWaitingForTheKeyLockAndMovesOnceTheLockIsFree) {
  const test::OldLayout old(dir_.data());
  old.write_key();
  old.write_file("relay-session.dat", SESSION_ENTROPY, "session text");
  const std::string before = read_bytes(dir_.data() / "relay-session.dat");
  // Nothing has been saved yet, so the folder for the key and its lock may not exist.
  fs::create_directories(dir_.key_file().parent_path());
  auto lock = FileLock::open(key_lock_file_for(dir_.key_file()));
  ASSERT_TRUE(lock);
  // Held in an optional so that reset() can let go of the lock in the middle of the test.
  std::optional<FileLock> stopped_copy(std::move(*lock));
  ASSERT_TRUE(stopped_copy->try_exclusive());
  // With the clock in the test's hands, a load that waits for the lock does not run into its
  // deadline unless the test advances the time.
  test::TakenClock clock;

  // Loading on another thread lets the test notice a wait instead of being stuck in it. The 20
  // seconds are only an upper bound: a load that does not wait ends the wait_for early.
  auto opened =
      std::async(std::launch::async, [] { return load_protected("relay-session.dat", SESSION_ENTROPY); });
  const bool at_once = opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!at_once) clock.advance(std::chrono::hours(1));  // ends the wait, so that the test ends
  ASSERT_TRUE(at_once) << "it waited for the key lock";
  EXPECT_EQ(opened.get()->view(), "session text");
  // Without the lock the file is only read: it is not sealed again, so its key has to stay too.
  EXPECT_EQ(read_bytes(dir_.data() / "relay-session.dat"), before);
  EXPECT_TRUE(fs::exists(old.key_file()));

  // Destroying the lock frees it, as if the stopped copy had ended; the next load can then move
  // the file.
  stopped_copy.reset();
  EXPECT_EQ(load_protected("relay-session.dat", SESSION_ENTROPY)->view(), "session text");
  EXPECT_EQ(read_bytes(dir_.data() / "relay-session.dat")[4], '\x02');
}

TEST_F(ProtectedFileTest, DataFolderInsideTheConfigurationFolderKeepsTheCurrentKey) {
  // LOCALAPPDATA and XDG_CONFIG_HOME the same folder: the current key is named as the old one was.
  test::ScopedEnv config("XDG_CONFIG_HOME", dir_.root().string());
  ASSERT_TRUE(save_protected("relay-session.dat", SESSION_ENTROPY, "session text"));
  ASSERT_TRUE(fs::exists(dir_.data() / "protect.key"));
  // An old file that opens with no key makes the store look for old keys to retire.
  const test::OldLayout stray(dir_.data());
  // No old key is written for this file, so the only protect.key in the folder is the current one.
  stray.write_file("machine-id.dat", MACHINE_ID_ENTROPY, "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(load_protected("machine-id.dat", MACHINE_ID_ENTROPY));
  // Retiring old keys must spare the key in use even under the old name and place: if it were
  // removed, the session saved above could no longer be opened.
  EXPECT_TRUE(fs::exists(dir_.data() / "protect.key"));
  EXPECT_EQ(load_protected("relay-session.dat", SESSION_ENTROPY)->view(), "session text");
}

}  // namespace
}  // namespace vt
