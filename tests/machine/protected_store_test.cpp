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

void write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ProtectedStoreTest : public ::testing::Test {
 protected:
  test::TempFolder folder_;
  fs::path key_folder_ = folder_.path() / "data";
  fs::path key_file_ = key_folder_ / "protect.key";
  SodiumProtectedStore store_{key_file_};
};

TEST_F(ProtectedStoreTest, RoundTripsUnderTheSameEntropy) {
  const std::string binary("a\0b\xff\n", 5);
  for (const std::string& plain : {std::string(), std::string("hello"), binary, std::string(100000, 'x')}) {
    auto blob = store_.protect(plain, "entropy-one");
    ASSERT_TRUE(blob) << blob.error().message();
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
  EXPECT_FALSE(store_.unprotect(blob, "entropy-on"));
  EXPECT_FALSE(store_.unprotect(blob, ""));
  EXPECT_FALSE(store_.unprotect("", "entropy-one"));
  EXPECT_FALSE(store_.unprotect("not a protected blob at all, only text", "entropy-one"));
  for (std::size_t length = 0; length < blob.size(); ++length) {
    EXPECT_FALSE(store_.unprotect(blob.substr(0, length), "entropy-one")) << "truncated to " << length;
  }
  EXPECT_FALSE(store_.unprotect(blob + "x", "entropy-one"));
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::string altered = blob;
    altered[i] = static_cast<char>(altered[i] ^ 0x01);
    EXPECT_FALSE(store_.unprotect(altered, "entropy-one")) << "byte " << i << " altered";
  }

  // A blob from another user's key (another key file) is foreign.
  SodiumProtectedStore other(folder_.path() / "other" / "protect.key");
  auto foreign = other.protect("the plain text", "entropy-one");
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(store_.unprotect(*foreign, "entropy-one"));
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
  EXPECT_EQ(names_in(key_folder_), std::vector<std::string>{"protect.key"});

  // A new store on the same key file (a later process) reads what the first one wrote.
  SodiumProtectedStore later(key_file_);
  const std::optional<Secret> back = later.unprotect(*second, "e");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), "two");
}

TEST_F(ProtectedStoreTest, UnprotectWithoutKeyFindsNothingAndCreatesNoKey) {
  SodiumProtectedStore other(folder_.path() / "other" / "protect.key");
  auto blob = other.protect("x", "e");
  ASSERT_TRUE(blob);
  EXPECT_FALSE(store_.unprotect(*blob, "e"));
  EXPECT_FALSE(fs::exists(key_file_));
}

TEST_F(ProtectedStoreTest, DamagedKeyFileIsReportedAndNeverReplaced) {
  fs::create_directories(key_folder_);
  write_bytes(key_file_, "short");
  auto blob = store_.protect("x", "e");
  EXPECT_FALSE(blob);
  EXPECT_EQ(read_bytes(key_file_), "short");
  EXPECT_FALSE(store_.unprotect(std::string(64, 'V'), "e"));
}

TEST_F(ProtectedStoreTest, RacingStoresAgreeOnOneKey) {
  constexpr int count = 8;
  std::vector<std::string> blobs(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      SodiumProtectedStore racer(key_file_);
      auto blob = racer.protect("plain " + std::to_string(i), "e");
      if (blob) blobs[i] = *blob;
    });
  }
  for (auto& thread : threads) thread.join();

  SodiumProtectedStore reader(key_file_);
  for (int i = 0; i < count; ++i) {
    const std::optional<Secret> back = reader.unprotect(blobs[i], "e");
    ASSERT_TRUE(back) << "blob " << i;
    EXPECT_EQ(back->view(), "plain " + std::to_string(i));
  }
  EXPECT_EQ(names_in(key_folder_), std::vector<std::string>{"protect.key"});
}

TEST(ProtectedStoreProcess, InstalledStoreIsUsedUntilTheDefaultIsPutBack) {
  auto fake = std::make_shared<FakeProtectedStore>();
  set_protected_store_for_tests(fake);
  EXPECT_EQ(protected_store().get(), fake.get());
  set_protected_store_for_tests(nullptr);
  EXPECT_NE(dynamic_cast<SodiumProtectedStore*>(protected_store().get()), nullptr);
}

}  // namespace
}  // namespace vt
