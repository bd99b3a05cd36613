/*
 * Checks the protected store against real files in temporary folders: sealing and opening text,
 * making and repairing the 32-byte key, and falling back from the keyring to a file. The fixture
 * tests start with no key file, so the first protect call in each one makes the key, while
 * unprotect only reads it. Blobs and keys are then altered on disk or in memory to see what still
 * opens. The later tests build the store with default settings, so the environment must be set up
 * before it, and the last one swaps the store shared by the whole process.
 */
#include "platform/protected_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/fake_protected_store.hpp"
#include "support/temp_data_dir.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;

// Replaces the whole file. The stream is a temporary, so it is flushed and closed when the
// statement ends and the next line of a test already sees the bytes. The parent folder must exist.
void write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type: a regular file
  // with st_mode 0100600 gives 0600. After a failed stat the zeroed struct gives 0.
  return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted to compare equal to a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// A store on its own key file, bound to a machine and a user given here.
SodiumProtectedStore file_store(const fs::path& key_file, std::string machine = "machine-a",
                                std::string user = "1000") {
  return SodiumProtectedStore(
      {.key_place = StoreKeyPlace::file, .key_file = key_file, .machine_id = machine, .user_id = user});
}

class ProtectedStoreTest : public ::testing::Test {
 protected:
  // Declaration order matters: each member below is initialised from the one before it, and the
  // folder, declared first, is destroyed last.
  test::TempFolder folder_;
  fs::path key_folder_ = folder_.path() / "config";
  fs::path key_file_ = key_folder_ / "protect.key";
  SodiumProtectedStore store_ = file_store(key_file_);
};

TEST_F(ProtectedStoreTest, RoundTripsUnderTheSameEntropy) {
  // The explicit length keeps the bytes after the embedded NUL; without it the string would end
  // after "a".
  const std::string binary("a\0b\xff\n", 5);
  for (const std::string& plain : {std::string(), std::string("hello"), binary, std::string(100000, 'x')}) {
    auto blob = store_.protect(plain, "entropy-one");
    ASSERT_TRUE(blob) << blob.error().message();
    // An empty string is found at position 0 of any blob, so the check that the plain text is not
    // visible makes sense only for non-empty text.
    if (!plain.empty()) {
      EXPECT_EQ(blob->find(plain), std::string::npos);
    }
    const std::optional<Secret> back = store_.unprotect(*blob, "entropy-one");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->view(), plain);
  }
}

TEST_F(ProtectedStoreTest, RefusesEveryBlobThatIsNotExactlyOurs) {
  auto made = store_.protect("the plain text", "entropy-one");
  ASSERT_TRUE(made);
  const std::string blob = *made;
  ASSERT_TRUE(store_.unprotect(blob, "entropy-one"));

  EXPECT_FALSE(store_.unprotect(blob, "entropy-two"));
  // A prefix of the right entropy must fail just like a different one.
  EXPECT_FALSE(store_.unprotect(blob, "entropy-on"));
  EXPECT_FALSE(store_.unprotect(blob, ""));
  EXPECT_FALSE(store_.unprotect("", "entropy-one"));
  EXPECT_FALSE(store_.unprotect("not a protected blob at all, only text", "entropy-one"));
  // Covers each proper prefix, from no bytes to one byte short of the whole blob.
  for (std::size_t length = 0; length < blob.size(); ++length) {
    EXPECT_FALSE(store_.unprotect(blob.substr(0, length), "entropy-one")) << "truncated to " << length;
  }
  EXPECT_FALSE(store_.unprotect(blob + "x", "entropy-one"));
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::string altered = blob;
    // Flipping the lowest bit always changes the byte, so a success here would mean that the store
    // ignores something at this position, header included.
    altered[i] = static_cast<char>(altered[i] ^ 0x01);
    EXPECT_FALSE(store_.unprotect(altered, "entropy-one")) << "byte " << i << " altered";
  }

  // A blob from another user's key (another key file) is foreign.
  SodiumProtectedStore other = file_store(folder_.path() / "other" / "protect.key");
  auto foreign = other.protect("the plain text", "entropy-one");
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(store_.unprotect(*foreign, "entropy-one"));
  // Its own store opens the blob, so the refusal above comes from the key and not from a malformed
  // blob.
  EXPECT_TRUE(other.unprotect(*foreign, "entropy-one"));
}

TEST_F(ProtectedStoreTest, KeyFileIsPrivateCreatedOnceAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(store_.protect("one", "e"));
  ASSERT_TRUE(fs::exists(key_file_));
  EXPECT_EQ(mode_of(key_file_), 0600u);
  EXPECT_EQ(mode_of(key_folder_), 0700u);
  const std::string key = read_bytes(key_file_);
  EXPECT_EQ(key.size(), 32u);

  auto second = store_.protect("two", "e");
  ASSERT_TRUE(second);
  EXPECT_EQ(read_bytes(key_file_), key);
  // Beside the key only its lock file, which the making of a key takes.
  EXPECT_EQ(names_in(key_folder_), (std::vector<std::string>{"protect.key", "protect.key.lock"}));

  // A new store on the same key file (a later process) reads what the first one wrote.
  SodiumProtectedStore later = file_store(key_file_);
  const std::optional<Secret> back = later.unprotect(*second, "e");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), "two");
}

TEST_F(ProtectedStoreTest, UnprotectWithoutKeyFindsNothingAndCreatesNoKey) {
  SodiumProtectedStore other = file_store(folder_.path() / "other" / "protect.key");
  auto blob = other.protect("x", "e");
  ASSERT_TRUE(blob);
  EXPECT_FALSE(store_.unprotect(*blob, "e"));
  // A key made while opening could not fit the blob anyway, so a failed unprotect must leave the
  // disk as it was.
  EXPECT_FALSE(fs::exists(key_file_));
}

TEST_F(ProtectedStoreTest, DamagedKeyFileIsSetAsideAndANewKeyMade) {
  fs::create_directories(key_folder_);
  // Five bytes instead of 32 make the key file damaged.
  write_bytes(key_file_, "short");
  // Opening never makes a key, so it leaves the damaged one where it is.
  EXPECT_FALSE(store_.unprotect(std::string(64, 'V'), "e"));
  EXPECT_EQ(read_bytes(key_file_), "short");

  auto blob = store_.protect("x", "e");
  ASSERT_TRUE(blob) << blob.error().message();
  EXPECT_EQ(read_bytes(key_folder_ / "protect.key.damaged"), "short");
  const std::string key = read_bytes(key_file_);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(store_.unprotect(*blob, "e")->view(), "x");

  // Damaged again: the newer damaged file replaces the older one; the good key stays.
  auto again = store_.protect("y", "e");
  ASSERT_TRUE(again);
  EXPECT_EQ(read_bytes(key_file_), key);
  // An empty file counts as damaged too. The aside copy still holds the 5 bytes of "short", which
  // cannot be a key, so it may be overwritten.
  write_bytes(key_file_, "");
  ASSERT_TRUE(store_.protect("z", "e"));
  EXPECT_EQ(read_bytes(key_folder_ / "protect.key.damaged"), "");
  EXPECT_EQ(names_in(key_folder_),
            (std::vector<std::string>{"protect.key", "protect.key.damaged", "protect.key.lock"}));

  // An aside file that could be a key (32 bytes) is kept: the next damaged file goes beside it.
  const std::string maybe_a_key(32, 'k');
  write_bytes(key_folder_ / "protect.key.damaged", maybe_a_key);
  write_bytes(key_file_, "cut");
  ASSERT_TRUE(store_.protect("w", "e"));
  EXPECT_EQ(read_bytes(key_folder_ / "protect.key.damaged"), maybe_a_key);
  EXPECT_EQ(read_bytes(key_folder_ / "protect.key.damaged.2"), "cut");
}

TEST_F(ProtectedStoreTest, RacingStoresAgreeOnOneKey) {
  constexpr int count = 8;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed,
  // and the joins come before the reads. An element left empty by a failed protect fails to open
  // below.
  std::vector<std::string> blobs(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own store object, so the racers can agree on a key only through the
      // file.
      SodiumProtectedStore racer = file_store(key_file_);
      auto blob = racer.protect("plain " + std::to_string(i), "e");
      if (blob) blobs[i] = *blob;
    });
  }
  for (auto& thread : threads) thread.join();

  SodiumProtectedStore reader = file_store(key_file_);
  for (int i = 0; i < count; ++i) {
    const std::optional<Secret> back = reader.unprotect(blobs[i], "e");
    ASSERT_TRUE(back) << "blob " << i;
    EXPECT_EQ(back->view(), "plain " + std::to_string(i));
  }
  // Beside the key only its lock file, which the making of a key takes.
  EXPECT_EQ(names_in(key_folder_), (std::vector<std::string>{"protect.key", "protect.key.lock"}));
}

TEST_F(ProtectedStoreTest, BlobsAreBoundToTheMachineAndTheUser) {
  auto blob = store_.protect("bound", "e");
  ASSERT_TRUE(blob);
  // The byte at index 4 tells the blob formats apart: 2 for the current one, 1 for the legacy one
  // tested below.
  EXPECT_EQ((*blob)[4], '\x02');
  // The very same key file, on another machine or for another user, opens nothing.
  EXPECT_FALSE(file_store(key_file_, "machine-b", "1000").unprotect(*blob, "e"));
  EXPECT_FALSE(file_store(key_file_, "machine-a", "1001").unprotect(*blob, "e"));
  // Joined without a boundary, "machine-a10" + "00" and "machine-a" + "1000" both give
  // "machine-a1000", so this fails only if the two ids are kept apart in the binding.
  EXPECT_FALSE(file_store(key_file_, "machine-a10", "00").unprotect(*blob, "e"));
  const std::optional<Secret> back = file_store(key_file_, "machine-a", "1000").unprotect(*blob, "e");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), "bound");

  // A blob with the header of earlier versions is never opened as a current one.
  std::string old = *blob;
  old[4] = '\x01';
  EXPECT_TRUE(is_legacy_blob(old));
  EXPECT_FALSE(store_.unprotect(old, "e"));
  EXPECT_FALSE(is_legacy_blob(*blob));
}

TEST(ProtectedStoreKeyFile, LivesInTheUsersConfigurationFolder) {
  test::TempFolder folder;
  const std::string root = folder.path().string();
  struct Case {
    // nullopt stands for an unset variable and "" for one set to nothing; both cases must lead to
    // the folder under HOME.
    std::optional<std::string> config_home, home;
    std::string expected;
  };
  const Case cases[] = {
      {root + "/xdg", root + "/home", root + "/xdg/Vantorelle/protect.key"},
      {std::nullopt, root + "/home", root + "/home/.config/Vantorelle/protect.key"},
      {std::string(""), root + "/home", root + "/home/.config/Vantorelle/protect.key"},
      // A relative XDG_CONFIG_HOME is to be ignored.
      {std::string("relative/xdg"), root + "/home", root + "/home/.config/Vantorelle/protect.key"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv config("XDG_CONFIG_HOME", c.config_home);
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(default_key_file(), fs::path(c.expected)) << c.config_home.value_or("(unset)");
  }
}

TEST(ProtectedStoreKeyFile, WithoutASessionBusTheKeyIsAPrivateFile) {
  test::TempDataDir dir;  // unsets the session bus
  SodiumProtectedStore store;
  auto blob = store.protect("plain", "e");
  ASSERT_TRUE(blob) << blob.error().message();
  EXPECT_EQ(mode_of(dir.key_file()), 0600u);
  EXPECT_EQ(read_bytes(dir.key_file()).size(), 32u);
  EXPECT_TRUE(store.unprotect(*blob, "e"));
  // Sealing must touch only the key's folder, not create the data folder.
  EXPECT_FALSE(fs::exists(dir.data()));
}

TEST(ProtectedStoreKeyFile, ABusWithoutASecretServiceFallsBackToTheFile) {
  test::TempDataDir dir;
  // Set after the data folder object, which unsets the bus. The address names a socket that does
  // not exist, so connecting fails.
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.root() / "no-bus-here").string());
  SodiumProtectedStore store;
  auto blob = store.protect("plain", "e");
  ASSERT_TRUE(blob) << blob.error().message();
  EXPECT_TRUE(fs::exists(dir.key_file()));
  EXPECT_TRUE(store.unprotect(*blob, "e"));
  // Asked for the keyring only, it reports that none answers.
  SodiumProtectedStore keyring_only({.key_place = StoreKeyPlace::keyring});
  // A store told to use the keyring must not fall back, even though a usable key file exists by
  // now.
  EXPECT_FALSE(keyring_only.protect("plain", "e"));
  EXPECT_FALSE(keyring_only.unprotect(*blob, "e"));
}

TEST(ProtectedStoreProcess, InstalledStoreIsUsedUntilTheDefaultIsPutBack) {
  auto fake = std::make_shared<FakeProtectedStore>();
  set_protected_store_for_tests(fake);
  EXPECT_EQ(protected_store().get(), fake.get());
  // The installed store is process-wide, so it must be removed before other tests run; null brings
  // the default back.
  set_protected_store_for_tests(nullptr);
  EXPECT_NE(dynamic_cast<SodiumProtectedStore*>(protected_store().get()), nullptr);
}

}  // namespace
}  // namespace vt
