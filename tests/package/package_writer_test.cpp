/*
 * Checks the writing half of packages against real folders and against the reader.
 * content_type_for maps a path to a type, collect_package_folder turns a folder into a sorted list
 * of sources, and write_package turns sources into bytes, which one test passes on to open_package
 * and find_package_file to get the same files back. TempFolder gives the folder tests a directory
 * of their own that is removed with the object.
 */
#include "package/package_writer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vt {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the Xs, so it needs a buffer it can change, and path_ is
    // set only once the directory exists.
    std::string pattern = (fs::temp_directory_path() / "vt-package-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // With an error code, remove_all reports a failed removal instead of throwing, which in a
    // destructor would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void write(const fs::path& relative, std::string_view bytes) const {
    fs::create_directories((path_ / relative).parent_path());
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the caller collects the folder.
    std::ofstream(path_ / relative, std::ios::binary) << bytes;
  }

 private:
  fs::path path_;
};

TEST(PackageWriter, ContentTypesByExtension) {
  // Only what follows the last dot of the last path part counts, in either letter case and as a
  // whole: dir.png/file has no extension, and jsx is not taken for js.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"page.HTM", "text/html; charset=utf-8"},
      {"js/game.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"data/level.json", "application/json"},
      {"readme.txt", "text/plain; charset=utf-8"},
      {"icon.svg", "image/svg+xml"},
      {"images/hero.PNG", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"images/sheet.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},
      {"engine.wasm", "application/wasm"},
      {"sfx/hit.mp3", "audio/mpeg"},
      {"music.ogg", "audio/ogg"},
      {"blip.wav", "audio/wav"},
      {"intro.mp4", "video/mp4"},
      {"intro.webm", "video/webm"},
      {"font.woff", "font/woff"},
      {"font.woff2", "font/woff2"},
      {"font.ttf", "font/ttf"},
      {"font.otf", "font/otf"},
      {"map.xml", "application/xml"},
      {"LICENSE", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
      {"notes.html~", "application/octet-stream"},
      {"game.jsx", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(PackageWriter, WrittenPackageOpensAndServesEveryFile) {
  const std::vector<PackageSource> sources = {
      {"index.html", "text/html; charset=utf-8", "<p>hi</p>"},
      {"img/empty.png", "image/png", ""},
      {"js/game.js", "text/javascript; charset=utf-8", std::string("a\0b", 3)},
  };
  auto bytes = write_package(sources);
  ASSERT_TRUE(bytes) << bytes.error().text();
  // The length is given because the text holds zero bytes: the magic, then version 1 with its low
  // byte first.
  EXPECT_EQ(bytes->substr(0, 8), std::string("VTPK\x01\x00\x00\x00", 8));

  auto package = open_package(*bytes);
  ASSERT_TRUE(package) << package.error().text();
  ASSERT_EQ((*package)->index().size(), 3u);
  for (const auto& source : sources) {
    const auto file = find_package_file(**package, source.path);
    ASSERT_TRUE(file) << source.path;
    EXPECT_EQ(*file->bytes, source.bytes) << source.path;
    EXPECT_EQ(file->content_type, source.content_type) << source.path;
  }
}

TEST(PackageWriter, RefusesNamesThatAreNotUtf8) {
  // The byte FF occurs nowhere in UTF-8, so this name cannot go into the JSON index as it stands.
  const std::vector<PackageSource> sources = {{"bad\xFF.js", "text/javascript", "x"}};
  auto bytes = write_package(sources);
  ASSERT_FALSE(bytes);
}

TEST(PackageWriter, CollectsAFolderSortedWithTypes) {
  TempFolder folder;
  folder.write("index.html", "<!doctype html>");
  folder.write("js/game.js", "go()");
  folder.write("art/b.webp", "W");
  folder.write("art/a.png", "P");
  // A folder without files adds nothing to the list.
  fs::create_directories(folder.path() / "empty");

  auto files = collect_package_folder(folder.path());
  ASSERT_TRUE(files) << files.error().text();
  std::vector<std::string> paths;
  for (const auto& file : *files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"art/a.png", "art/b.webp", "index.html", "js/game.js"}));
  EXPECT_EQ((*files)[0].content_type, "image/png");
  EXPECT_EQ((*files)[0].bytes, "P");
  EXPECT_EQ((*files)[3].content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ((*files)[3].bytes, "go()");
}

TEST(PackageWriter, FolderRefusals) {
  TempFolder no_index;
  no_index.write("game.js", "x");
  auto files = collect_package_folder(no_index.path());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message, "the folder has no index.html");

  // On POSIX systems a backslash is an ordinary character in a file name. The reader would turn
  // a\b.js into a/b.js, so the name is refused; index.html is there so that its absence cannot be
  // the reason.
  TempFolder backslash;
  backslash.write("index.html", "x");
  backslash.write("a\\b.js", "x");
  files = collect_package_folder(backslash.path());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message, "file name cannot go into a package");

  files = collect_package_folder(no_index.path() / "missing");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message, "not a folder");
}

}  // namespace
}  // namespace vt
