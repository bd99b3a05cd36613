#include "machine/protected_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/fake_protected_store.hpp"
#include "platform/protected_store.hpp"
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
  EXPECT_EQ(read_bytes(dir_.data() / "secret.dat").find("plain bytes"), std::string::npos);
  EXPECT_EQ(names_in(dir_.data()), (std::vector<std::string>{"protect.key", "secret.dat"}));

  const std::optional<Secret> back = load_protected("secret.dat", "entropy-a");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), "plain bytes");
}

TEST_F(ProtectedFileTest, SaveReplacesTheEarlierFile) {
  ASSERT_TRUE(save_protected("secret.dat", "e", "first"));
  ASSERT_TRUE(save_protected("secret.dat", "e", "second"));
  EXPECT_EQ(load_protected("secret.dat", "e")->view(), "second");
  EXPECT_EQ(names_in(dir_.data()), (std::vector<std::string>{"protect.key", "secret.dat"}));
}

TEST_F(ProtectedFileTest, LoadGivesNothingForAnythingButOurBlobUnderItsEntropy) {
  ASSERT_TRUE(save_protected("secret.dat", "entropy-a", "plain"));
  EXPECT_FALSE(load_protected("missing.dat", "entropy-a"));
  EXPECT_FALSE(load_protected("secret.dat", "entropy-b"));
  write_bytes(dir_.data() / "garbage.dat", "garbage");
  EXPECT_FALSE(load_protected("garbage.dat", "entropy-a"));
  write_bytes(dir_.data() / "empty.dat", "");
  EXPECT_FALSE(load_protected("empty.dat", "entropy-a"));
  fs::create_directory(dir_.data() / "folder.dat");
  EXPECT_FALSE(load_protected("folder.dat", "entropy-a"));
  write_bytes(dir_.data() / "huge.dat", std::string((1 << 20) + 1, 'x'));
  EXPECT_FALSE(load_protected("huge.dat", "entropy-a"));
}

TEST_F(ProtectedFileTest, FailedProtectLeavesTheEarlierFileAsItWas) {
  auto fake = std::make_shared<FakeProtectedStore>();
  set_protected_store_for_tests(fake);
  ASSERT_TRUE(save_protected("secret.dat", "e", "first"));
  const std::string before = read_bytes(dir_.data() / "secret.dat");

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
  EXPECT_EQ(names_in(dir_.data()), (std::vector<std::string>{"protect.key", "secret.dat"}));
  EXPECT_TRUE(fs::is_directory(dir_.data() / "secret.dat" / "inside"));
}

TEST_F(ProtectedFileTest, SaveFailsWhenTheDataFolderCannotBeCreated) {
  write_bytes(dir_.root() / "a-file", "x");
  ::setenv("LOCALAPPDATA", (dir_.root() / "a-file").c_str(), 1);
  EXPECT_FALSE(save_protected("secret.dat", "e", "plain"));
  EXPECT_FALSE(load_protected("secret.dat", "e"));
}

}  // namespace
}  // namespace vt
