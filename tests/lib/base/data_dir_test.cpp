// Making the data folder's private folders.
#include "lib/base/data_dir.hpp"
#include "support/temp_data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace vt {
namespace {

TEST(PrivateFolder, MakesMissingParentsPrivateAndTakesAnExistingFolder) {
  test::TempDataDir data;
  const auto folder = data.root() / "a" / "b" / "c";
  // The result is an error code, so false means success.
  ASSERT_FALSE(create_private_folder(folder));
  for (const auto& made : {data.root() / "a", data.root() / "a" / "b", folder}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    // The mask drops the file-type bits. What remains must be access for the owner alone, on the
    // parents as well as the last folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  EXPECT_FALSE(create_private_folder(folder));  // already there
}

TEST(PrivateFolder, AFileInTheWayIsAnError) {
  test::TempDataDir data;
  const auto blocked = data.root() / "blocked";
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // next call.
  std::ofstream(blocked) << "not a folder";
  EXPECT_EQ(create_private_folder(blocked), std::errc::not_a_directory);
  EXPECT_TRUE(create_private_folder(blocked / "inside"));  // nor can anything go below it
}

}  // namespace
}  // namespace vt
