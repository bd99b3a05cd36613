/*
 * Checks how the machine id comes about and when it is reused. compute_machine_id first tries the
 * protected machine-id.dat; if that gives no well-formed id, it joins a fixed tag, the machine
 * guid, a user part and the install id with '|', and keeps the first 32 hexadecimal digits of the
 * SHA-256. The tests arrange those two files in a temporary data folder, call it with chosen facts
 * and read the files back, so the stored id has to be cleared whenever a derivation is wanted.
 * Threads then stand in for concurrent callers and for copies of the program, and the last tests
 * cover the guid lookup and the hex helper.
 */
#include "machine/machine_id.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>

#include "machine/protected_file.hpp"
#include "platform/fake_protected_store.hpp"
#include "platform/protected_store.hpp"
#include "support/temp_data_dir.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_file;

// Has to equal the entropy compute_machine_id seals with: otherwise stored_id() would find
// nothing, and the ids the tests plant would be ignored instead of used.
constexpr std::string_view machine_entropy = "vantorelle-machine-id-v1";
// The expected digests below are fixed values worked out over this guid, so changing it means
// working out every one that includes it again.
constexpr std::string_view guid = "4c4c4544003957108052b4c04f384d32";

// An empty text passes too, so a caller checks the length as well.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The URL form of the alphabet, without '+', '/' or '=' padding. Empty text passes here too, which
// is why the length is checked beside it.
bool is_base64url(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The first 32 hexadecimal digits of SHA-256 of `text`, worked out apart from the code under test.
std::string expected_id(std::string_view text) {
  // The digest is 32 bytes, so its hex form takes 64 digits and a closing null, 65 characters in
  // all; the id keeps the first 32 digits, which are the first 16 bytes.
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
  return std::string(hex, 32);
}

// The fields are the guid, the uid, USERNAME and USER, in that order. With the uid "1000" present,
// neither name reaches the hashed text.
MachineFacts usual_facts() {
  return {std::string(guid), "1000", "alice", "bob"};
}

// Each test gets a data folder of its own. The store override is process-wide, so it is cleared on
// both sides of a test: a fake set by one must not serve the next.
class MachineIdTest : public ::testing::Test {
 protected:
  void SetUp() override { set_protected_store_for_tests(nullptr); }
  void TearDown() override { set_protected_store_for_tests(nullptr); }

  fs::path data() const { return dir_.data(); }
  // Reads through load_protected, so a match shows both that the file was written and that it
  // opens under machine_entropy. A missing file and one that does not open both give nullopt.
  std::optional<std::string> stored_id() const {
    const std::optional<Secret> plain = load_protected("machine-id.dat", machine_entropy);
    if (!plain) return std::nullopt;
    return std::string(plain->view());
  }

  test::TempDataDir dir_;
};

TEST_F(MachineIdTest, DerivesFromEachFactOrItsFallback) {
  struct Case {
    const char* name;
    MachineFacts facts;
    std::string install_id;
    std::string id;
  };
  // The outer spaces and the line end are trimmed before hashing, while the capitals, '-' and '_'
  // stay: the hashed part is "Install-Id_AbC".
  const std::string install = "  Install-Id_AbC \n";
  const Case cases[] = {
      // "vantorelle-v1|4c4c…4d32|1000|Install-Id_AbC"
      {"all facts", usual_facts(), install, "f22553180f71469fa04b4ab921c3772f"},
      // "vantorelle-v1|no-machine-guid|1000|Install-Id_AbC"
      {"no machine guid",
       {std::nullopt, "1000", "alice", "bob"},
       install,
       "5f7dc72c26207a5c1ae591d3415452a7"},
      // "vantorelle-v1|4c4c…4d32|alice|Install-Id_AbC"
      {"no uid: USERNAME",
       {std::string(guid), std::nullopt, "alice", "bob"},
       install,
       "e9f60bbb29022a6216c1c0594dfc701e"},
      // "vantorelle-v1|4c4c…4d32|bob|Install-Id_AbC"
      {"no uid, no USERNAME: USER",
       {std::string(guid), std::nullopt, std::nullopt, "bob"},
       install,
       "d2edcf0c606619bafd3d80981032ea67"},
      {"no uid, USERNAME not UTF-8: USER",
       {std::string(guid), std::nullopt, "\xff\xfe", "bob"},
       install,
       "d2edcf0c606619bafd3d80981032ea67"},
      // "vantorelle-v1|4c4c…4d32||Install-Id_AbC"
      {"no uid, no names: empty",
       {std::string(guid), std::nullopt, std::nullopt, std::nullopt},
       install,
       "95459e2bbcc9150c1c801f57aacbf059"},
      {"no uid, names not UTF-8: empty",
       {std::string(guid), std::nullopt, "\xc0", "\x80"},
       install,
       "95459e2bbcc9150c1c801f57aacbf059"},
      // "vantorelle-v1|no-machine-guid||Install-Id_AbC"
      {"no facts at all", {}, install, "f7a148cbea0290f476e9cdbd89bb6cb3"},
      // "vantorelle-v1|4c4c…4d32|1000|abc": no-break, em and ideographic spaces are trimmed too
      {"install id with Unicode spaces", usual_facts(), "\u00a0\u2003abc\u3000\r\n",
       "dae9f4121e7b5ef5a334284db7c56a72"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the id stored by the case before would be well formed and returned as it is,
    // and the new facts would never be looked at.
    fs::remove_all(data());
    write_file(data() / "install-id", c.install_id);
    EXPECT_EQ(compute_machine_id(c.facts), c.id);
    EXPECT_EQ(stored_id(), c.id);
    // Trimming affects only the hashed text: the file keeps its spaces and line end.
    EXPECT_EQ(read_bytes(data() / "install-id"), c.install_id);
  }
}

TEST_F(MachineIdTest, EveryFallbackAtOnceWhenTheDataFolderCannotBeCreated) {
  // A regular file stands where the parent of the data folder should be, so no folder can be made
  // below it and no install id can be kept. The fixed word "no-fallback-file" then takes its place
  // in the text.
  write_file(dir_.root() / "a-file", "x");
  ::setenv("LOCALAPPDATA", (dir_.root() / "a-file").c_str(), 1);
  // SHA-256 of "vantorelle-v1|no-machine-guid||no-fallback-file"
  EXPECT_EQ(compute_machine_id({}), "881e8d743922156f54caf19b729ddbae");
}

TEST_F(MachineIdTest, MissingBlankOrUnreadableInstallIdIsReplacedByANewOne) {
  // No file, an empty one, one with only white space (a no-break space included) and one that is
  // not UTF-8.
  const std::optional<std::string> contents[] = {std::nullopt, "", " \t\r\n\u00a0", "\xff\xfe"};
  for (const std::optional<std::string>& content : contents) {
    SCOPED_TRACE(content.value_or("(no file)"));
    fs::remove_all(data());
    if (content) write_file(data() / "install-id", *content);
    const std::string id = compute_machine_id(usual_facts());
    const std::string install = read_bytes(data() / "install-id");
    // 22 characters is what 16 bytes take in base64url without padding: 128 bits at 6 a character,
    // rounded up.
    EXPECT_EQ(install.size(), 22u);
    EXPECT_TRUE(is_base64url(install)) << install;
    // Worked out from what is on disk, so this fails if the id was derived from a value other than
    // the one written, which the next derivation could not repeat.
    EXPECT_EQ(id, expected_id("vantorelle-v1|4c4c4544003957108052b4c04f384d32|1000|" + install));
  }
}

TEST_F(MachineIdTest, WellFormedStoredIdIsUsedAsItIsAndNotRewritten) {
  // Upper-case digits count as well formed although a derived id has only lower-case ones, and
  // they come back without being folded.
  ASSERT_TRUE(save_protected("machine-id.dat", machine_entropy, "0123456789ABCDEF0123456789abcdef"));
  const std::string blob = read_bytes(data() / "machine-id.dat");
  EXPECT_EQ(compute_machine_id(usual_facts()), "0123456789ABCDEF0123456789abcdef");
  // Every protect draws a fresh nonce, so a rewrite would change the bytes.
  EXPECT_EQ(read_bytes(data() / "machine-id.dat"), blob);
  // A usable stored id ends the work early: the install id is neither read nor created.
  EXPECT_FALSE(fs::exists(data() / "install-id"));
}

TEST_F(MachineIdTest, MalformedStoredIdIsDerivedAgainAndOverwritten) {
  // Each text seals and opens without trouble, so it is the check of the content that turns it
  // down: exactly 32 hexadecimal digits, with nothing trimmed first. The one with a leading space
  // has the right length but a wrong character.
  const std::string stored[] = {
      "0123456789abcdef0123456789abcdef0",   // 33 characters
      "0123456789abcdef0123456789abcdef\n",  // a line end
      "0123456789abcdef0123456789abcdeg",    // not hexadecimal
      "0123456789abcdef0123456789abcde",     // 31 characters
      " 123456789abcdef0123456789abcdef",   "",
  };
  for (const std::string& text : stored) {
    SCOPED_TRACE(text);
    fs::remove_all(data());
    // A fixed install id makes the new derivation predictable: the same digest as the "all facts"
    // case above.
    write_file(data() / "install-id", "Install-Id_AbC");
    ASSERT_TRUE(save_protected("machine-id.dat", machine_entropy, text));
    EXPECT_EQ(compute_machine_id(usual_facts()), "f22553180f71469fa04b4ab921c3772f");
    EXPECT_EQ(stored_id(), "f22553180f71469fa04b4ab921c3772f");
  }
}

TEST_F(MachineIdTest, StoredIdThatDoesNotUnprotectIsReplaced) {
  write_file(data() / "install-id", "Install-Id_AbC");
  // Protected for another user (another key), then under another entropy.
  SodiumProtectedStore other({.key_place = StoreKeyPlace::file, .key_file = dir_.root() / "other-user.key"});
  write_file(data() / "machine-id.dat",
             other.protect("0123456789abcdef0123456789abcdef", machine_entropy).value());
  // The id inside the foreign blob is well formed, so getting the derived one instead shows that
  // the blob did not open.
  EXPECT_EQ(compute_machine_id(usual_facts()), "f22553180f71469fa04b4ab921c3772f");
  EXPECT_EQ(stored_id(), "f22553180f71469fa04b4ab921c3772f");

  // This overwrites the good file left by the call above, now with the right key but the wrong
  // entropy.
  ASSERT_TRUE(
      save_protected("machine-id.dat", "another-entropy-text-here", "0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(compute_machine_id(usual_facts()), "f22553180f71469fa04b4ab921c3772f");
}

TEST_F(MachineIdTest, IdStaysTheSameUntilTheInstallIdChanges) {
  const std::string first = compute_machine_id(usual_facts());
  EXPECT_EQ(first.size(), 32u);
  EXPECT_TRUE(is_lower_hex(first)) << first;
  const std::string install = read_bytes(data() / "install-id");

  // This call is answered from the stored id; the one after the removal has to derive again, and
  // agrees because the install id is still there.
  EXPECT_EQ(compute_machine_id(usual_facts()), first);
  fs::remove(data() / "machine-id.dat");
  EXPECT_EQ(compute_machine_id(usual_facts()), first);
  EXPECT_EQ(read_bytes(data() / "install-id"), install);

  // The stored id has to go as well: while it is there, a changed install id goes unnoticed.
  fs::remove(data() / "machine-id.dat");
  write_file(data() / "install-id", "another-install");
  const std::string changed = compute_machine_id(usual_facts());
  EXPECT_NE(changed, first);
  EXPECT_EQ(stored_id(), changed);
}

TEST_F(MachineIdTest, ConcurrentCallersShareOneDerivationAndOneWrite) {
  auto fake = std::make_shared<FakeProtectedStore>();
  set_protected_store_for_tests(fake);
  // The cell runs the function it is given for the first caller and hands that result to the
  // others, including those that arrive while it is still running.
  MachineIdCell cell;
  std::atomic<int> derivations{0};
  constexpr int count = 8;
  std::latch start(count);
  // Sized before the threads start, so that each writes its own element and no lock is needed.
  std::vector<std::string> ids(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      ids[i] = cell.get([&] {
        derivations.fetch_add(1);
        return compute_machine_id(usual_facts());
      });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(derivations.load(), 1);
  // One protect call means one write of machine-id.dat.
  EXPECT_EQ(fake->protect_calls(), 1);
  for (const std::string& id : ids) EXPECT_EQ(id, ids.front());
  EXPECT_EQ(ids.front().size(), 32u);

  // Later changes on disk do not reach the settled cell.
  fs::remove_all(data());
  // With the folder gone, a fresh derivation would give another id, and the function passed here
  // would give "recomputed"; the cell returns neither.
  EXPECT_EQ(cell.get([] { return std::string("recomputed"); }), ids.front());
}

// Copies of the program starting at once for the first time (here threads, each deriving on its
// own as a process does) each make an install id: all settle on the one that was put in place.
TEST_F(MachineIdTest, CopiesDerivingAtOnceSettleOnOneInstallId) {
  set_protected_store_for_tests(std::make_shared<FakeProtectedStore>());
  constexpr int copies = 6;
  // A race shows only under some interleavings, so the start is repeated, each time from an empty
  // folder where no install id exists yet.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(data());
    std::latch start(copies);
    std::vector<std::string> ids(copies);
    std::vector<std::thread> threads;
    for (int i = 0; i < copies; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        ids[i] = compute_machine_id(usual_facts());
      });
    }
    for (auto& thread : threads) thread.join();
    const std::string install = read_bytes(data() / "install-id");
    const std::string expected =
        expected_id("vantorelle-v1|4c4c4544003957108052b4c04f384d32|1000|" + install);
    // A thread whose own install id was not the one put in place must have derived from the one
    // that was, or its id would differ from the file's.
    for (const std::string& id : ids) EXPECT_EQ(id, expected);
    // The next start, without the stored id, derives the same again.
    fs::remove(data() / "machine-id.dat");
    EXPECT_EQ(compute_machine_id(usual_facts()), expected);
  }
}

// The facts are not chosen here, so no fixed value can be expected. Equal addresses show that
// later calls return the same string object, not an equal copy.
TEST_F(MachineIdTest, ProcessIdIsSettledByTheFirstCall) {
  const std::string& first = machine_id();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(&machine_id(), &first);
  EXPECT_EQ(machine_id(), first);
}

TEST(MachineGuidTest, FirstUsableFileWins) {
  test::TempFolder folder;
  const fs::path first = folder.path() / "first";
  const fs::path second = folder.path() / "second";
  const std::array<fs::path, 2> files = {first, second};
  struct Case {
    std::optional<std::string> first, second;
    std::optional<std::string> expected;
  };
  // A file that is missing, empty, blank or not UTF-8 passes the turn to the next one. The line
  // end is trimmed, so "abc123\n" gives "abc123"; with no usable file the result is nullopt.
  const Case cases[] = {
      {"abc123\n", "def456\n", "abc123"}, {std::nullopt, "def456\n", "def456"},
      {"", "def456\n", "def456"},         {" \n", "def456", "def456"},
      {"\xff\xfe", "def456", "def456"},   {std::nullopt, std::nullopt, std::nullopt},
      {"", "\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // Removing a file that is not there is no error, so cases that leave one out need no special
    // handling.
    fs::remove(first);
    fs::remove(second);
    if (c.first) write_file(first, *c.first);
    if (c.second) write_file(second, *c.second);
    EXPECT_EQ(read_machine_guid(files), c.expected)
        << c.first.value_or("(none)") << " / " << c.second.value_or("(none)");
  }
}

// Without the padding 0x0f would give "f", and bytes written one after another could no longer be
// told apart.
TEST(MachineHexTest, TwoLowerCaseDigitsZeroPadded) {
  EXPECT_EQ(hex_byte(0x00), "00");
  EXPECT_EQ(hex_byte(0x0f), "0f");
  EXPECT_EQ(hex_byte(0xa0), "a0");
  EXPECT_EQ(hex_byte(0xff), "ff");
}

}  // namespace
}  // namespace vt
