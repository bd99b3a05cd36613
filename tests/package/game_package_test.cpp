/*
 * Feeds hand-built package bytes to open_package, normalize_entry_name and find_package_file and
 * checks what comes back: the exact error, or the bytes and content type served. raw_package lays
 * out a 12-byte header, a JSON index and a blob, and open_ok opens input that should be good. The
 * opened package maps each normalised name to an entry with its range in the blob. The tests go
 * from refused input through random damage to path rules, caching, threads and lifetime, and each
 * builds its own input.
 */
#include "package/game_package.hpp"
#include "lib/base/utf8.hpp"
#include "lib/json/json_read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vt {
namespace {

using namespace std::string_literals;

// Spells the number byte by byte, low byte first, so the header comes out the same on a host of
// either byte order: 10 becomes 0A 00 00 00.
std::string u32_le(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

// A package file written by hand, so that every field can be wrong on its own.
std::string raw_package(std::string_view index, std::string_view blob = "", std::uint32_t version = 1,
                        std::string_view magic = "VTPK") {
  // The length field is taken from the index itself and so agrees with it. Cases that need a false
  // length, such as 10 for five bytes of index, put the header together from u32_le instead.
  return std::string(magic) + u32_le(version) + u32_le(static_cast<std::uint32_t>(index.size())) +
         std::string(index) + std::string(blob);
}

// Records a failure and returns null when the package does not open, because the ASSERT macros
// need a function that returns void. A caller must therefore test the handle with ASSERT_TRUE
// before using it.
GamePackageHandle open_ok(std::string bytes) {
  auto opened = open_package(std::move(bytes));
  if (!opened) {
    ADD_FAILURE() << "did not open: " << opened.error().text();
    return nullptr;
  }
  return *opened;
}

struct Refusal {
  const char* label;
  std::string bytes;
  std::string message;
  bool has_cause = false;
};

// A package is refused as a whole: one bad entry is enough even when the entry before it is good,
// as the last row shows. That row also fixes that the message quotes the path as stored, with its
// backslashes, and not the normalised name.
TEST(GamePackageOpen, RefusesBrokenPackages) {
  // The rows follow the layout of the file: magic, version, index length, index text, entry
  // ranges. Eleven bytes are one short of the header. In 32 bits, 12 + 0xFFFFFFFF would wrap to 11
  // and look like a short index. In 64 bits, offset 2^64-1 plus length 1 wraps to 0, which would
  // pass a plain end check against a blob of 3 bytes.
  const std::vector<Refusal> cases = {
      {"empty file", "", "not a Vantorelle game package"},
      {"11 bytes with the magic", "VTPK\x01\0\0\0\0\0\0"s, "not a Vantorelle game package"},
      {"wrong magic", raw_package("[]", "", 1, "VTPX"), "not a Vantorelle game package"},
      {"magic in lower case", raw_package("[]", "", 1, "vtpk"), "not a Vantorelle game package"},
      {"version 2", raw_package("[]", "", 2), "package version 2 is not supported by this app"},
      {"version 0", raw_package("[]", "", 0), "package version 0 is not supported by this app"},
      {"largest version", raw_package("[]", "", 0xFFFFFFFF),
       "package version 4294967295 is not supported by this app"},
      {"index longer than the file", "VTPK"s + u32_le(1) + u32_le(10) + "[]   ",
       "package index is truncated"},
      {"index length near 2^32", "VTPK"s + u32_le(1) + u32_le(0xFFFFFFFF) + "[]",
       "package index is truncated"},
      {"empty index", "VTPK"s + u32_le(1) + u32_le(0), "package index is unreadable", true},
      {"byte-order mark", raw_package("\xEF\xBB\xBF[]"), "package index is unreadable", true},
      {"top level object", raw_package(R"({"p":"a","o":0,"n":0,"s":0,"t":""})"),
       "package index is unreadable", true},
      {"text after the array", raw_package("[] []"), "package index is unreadable", true},
      {"element not an entry", raw_package("[1]"), "package index is unreadable", true},
      {"repeated member", raw_package(R"([{"p":"a","o":0,"n":0,"o":0,"s":0,"t":""}])"),
       "package index is unreadable", true},
      {"repeated unknown member", raw_package(R"([{"p":"a","o":0,"n":0,"s":0,"t":"","x":1,"x":1}])"),
       "package index is unreadable", true},
      {"missing member", raw_package(R"([{"p":"a","o":0,"n":0,"s":0}])"), "package index is unreadable",
       true},
      {"fraction", raw_package(R"([{"p":"a","o":0.0,"n":0,"s":0,"t":""}])"), "package index is unreadable",
       true},
      {"exponent form", raw_package(R"([{"p":"a","o":0,"n":1e0,"s":0,"t":""}])"),
       "package index is unreadable", true},
      {"negative", raw_package(R"([{"p":"a","o":0,"n":0,"s":-1,"t":""}])"), "package index is unreadable",
       true},
      {"2^64", raw_package(R"([{"p":"a","o":18446744073709551616,"n":0,"s":0,"t":""}])"),
       "package index is unreadable", true},
      {"number as text", raw_package(R"([{"p":"a","o":"0","n":0,"s":0,"t":""}])"),
       "package index is unreadable", true},
      {"null number", raw_package(R"([{"p":"a","o":null,"n":0,"s":0,"t":""}])"),
       "package index is unreadable", true},
      {"path as number", raw_package(R"([{"p":1,"o":0,"n":0,"s":0,"t":""}])"), "package index is unreadable",
       true},
      {"array form too short", raw_package(R"([["a",0,0,0]])"), "package index is unreadable", true},
      {"array form too long", raw_package(R"([["a",0,0,0,"",1]])"), "package index is unreadable", true},
      {"bad UTF-8 in a path", raw_package("[{\"p\":\"\xC3\x28\",\"o\":0,\"n\":0,\"s\":0,\"t\":\"\"}]"),
       "package index is unreadable", true},
      {"lone surrogate", raw_package(R"([{"p":"\ud800","o":0,"n":0,"s":0,"t":""}])"),
       "package index is unreadable", true},
      {"deep nesting in an ignored member",
       raw_package(R"([{"p":"a","o":0,"n":0,"s":0,"t":"","x":)" + std::string(200, '[') +
                   std::string(200, ']') + "}]"),
       "package index is unreadable", true},
      {"truncated JSON", raw_package(R"([{"p":"a","o":0)"), "package index is unreadable", true},
      {"range one past the blob", raw_package(R"([{"p":"a.js","o":3,"n":1,"s":1,"t":""}])", "abc"),
       "package entry a.js points outside the package"},
      {"offset past the blob", raw_package(R"([{"p":"a.js","o":4,"n":0,"s":0,"t":""}])", "abc"),
       "package entry a.js points outside the package"},
      {"offset that wraps",
       raw_package(R"([{"p":"a.js","o":18446744073709551615,"n":1,"s":1,"t":""}])", "abc"),
       "package entry a.js points outside the package"},
      {"length that wraps",
       raw_package(R"([{"p":"a.js","o":1,"n":18446744073709551615,"s":1,"t":""}])", "abc"),
       "package entry a.js points outside the package"},
      {"path named as written",
       raw_package(R"([{"p":"ok","o":0,"n":1,"s":1,"t":""},{"p":"\\img\\x.png","o":0,"n":9,"s":9,"t":""}])",
                   "abc"),
       "package entry \\img\\x.png points outside the package"},
  };
  for (const auto& c : cases) {
    auto opened = open_package(c.bytes);
    if (opened) {
      ADD_FAILURE() << c.label << ": opened";
      continue;
    }
    EXPECT_EQ(opened.error().message, c.message) << c.label;
    EXPECT_EQ(!opened.error().cause.empty(), c.has_cause) << c.label << ": " << opened.error().cause;
  }
}

TEST(GamePackageOpen, ReaderCauseNamesTheFault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"p":"a","o":0,"n":0,"o":0,"s":0,"t":""}])", "duplicate field `o`"},
      {R"([{"p":"a","o":0,"n":0,"s":0}])", "missing field `t`"},
      {R"([{"p":"a","o":1.5,"n":0,"s":0,"t":""}])", "expected u64"},
      {R"([{"p":"a","o":0,"n":0,"s":0,"t":""},7])", "expected struct Entry"},
      {"\xEF\xBB\xBF[]", "byte-order mark"},
      {"[{\"p\":\"\xC3\x28\",\"o\":0,\"n\":0,\"s\":0,\"t\":\"\"}]", "UTF-8"},
  };
  for (const auto& [index, needle] : cases) {
    auto opened = open_package(raw_package(index));
    ASSERT_FALSE(opened) << index;
    EXPECT_NE(opened.error().cause.find(needle), std::string::npos) << opened.error().cause;
    EXPECT_EQ(opened.error().text(), "package index is unreadable: " + opened.error().cause);
    // The cause goes into a log line.
    EXPECT_TRUE(is_valid_utf8(opened.error().cause)) << opened.error().cause;
  }
}

// No byte of a package file may crash the reader: flip bytes of a good package at random (fixed
// seed) and check that every outcome is one of the known errors or a package whose every
// entry can be served.
TEST(GamePackageOpen, MutatedPackagesFailCleanly) {
  // One entry is an object and one an array, so damage reaches both forms; the array holds p, o,
  // n, s, t in that order. Both ranges end exactly at the blob's fifth byte, so an offset or
  // length raised by one is already out of range.
  const json index = json::array({{{"p", "index.html"}, {"o", 0}, {"n", 5}, {"s", 5}, {"t", "text/html"}},
                                  json::array({"\\js\\a.js", 2, 3, 3, "text/javascript"})});
  const std::string good = raw_package(index.dump(), "hello");
  const std::vector<std::string> known = {"not a Vantorelle game package", "package index is truncated",
                                          "package index is unreadable"};
  std::mt19937 random(20240601);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    // One to four writes. A write may hit the same place twice or put back the byte that was
    // there, so a round can still see an undamaged package, and that has to be accepted.
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
    if (random() % 8 == 0) bytes.resize(random() % bytes.size());
    auto opened = open_package(bytes);
    if (!opened) {
      const auto& message = opened.error().message;
      const bool expected =
          std::find(known.begin(), known.end(), message) != known.end() ||
          message.starts_with("package version ") ||
          (message.starts_with("package entry ") && message.ends_with(" points outside the package"));
      EXPECT_TRUE(expected) << message;
      continue;
    }
    for (const auto& [name, entry] : (*opened)->index()) {
      // These names do not lead back to their own entry: an empty look-up means index.html, a
      // trailing slash adds index.html, and a backslash is refused. Comparing sizes for them could
      // compare two different entries.
      if (name.empty() || name.back() == '/' || name.find('\\') != std::string::npos) continue;
      // A name with a "." or ".." piece is not reachable.
      if (const auto file = find_package_file(**opened, name)) {
        EXPECT_EQ(file->bytes->size(), entry.n);
      }
    }
  }
}

TEST(GamePackageOpen, EmptyIndexOpensWithNoFiles) {
  auto package = open_ok(raw_package("[]"));
  ASSERT_TRUE(package);
  EXPECT_TRUE(package->index().empty());
  // 12 header bytes plus the 2 bytes of the index, so the blob begins at 14, the end of this file.
  EXPECT_EQ(package->blob_base(), 14u);
  for (const char* path : {"", "index.html", "a"}) {
    const auto file = find_package_file(*package, path);
    ASSERT_FALSE(file) << "served " << path;
    EXPECT_EQ(file.error(), PackagePathError::not_found) << path;
  }
}

TEST(GamePackageOpen, ReadsEntriesInBothFormsAndLaterDuplicatesWin) {
  // White space around the array, an entry in array form, members in any order, an unknown
  // member holding nested values, overlapping ranges, an empty file right at the blob's end.
  const std::string index =
      " \n[{\"t\":\"text/"
      "javascript\",\"n\":3,\"s\":99,\"o\":0,\"p\":\"a.js\",\"extra\":{\"k\":[1,{\"z\":null}]}},"
      "[\"b.txt\",1,4,4,\"text/plain\"],"
      "{\"p\":\"/a.js\",\"o\":2,\"n\":3,\"s\":3,\"t\":\"application/x-second\"},"
      "{\"p\":\"\\\\img\\\\hero.png\",\"o\":0,\"n\":5,\"s\":5,\"t\":\"image/png\"},"
      "{\"p\":\"end\",\"o\":5,\"n\":0,\"s\":0,\"t\":\"text/plain\"}]\t ";
  auto package = open_ok(raw_package(index, "ABCDE"));
  ASSERT_TRUE(package);
  // Five entries but four names: a.js and /a.js become the same name, and the later one replaces
  // the earlier.
  ASSERT_EQ(package->index().size(), 4u);

  // The entry with o 2 and n 3 gives CDE; the first a.js would have given ABC. That first entry
  // has s 99 beside n 3, which did not keep the package from opening.
  const PackageFile a = find_package_file(*package, "a.js").value();
  EXPECT_EQ(*a.bytes, "CDE");
  EXPECT_EQ(a.content_type, "application/x-second");
  // The key is the normalised name, while p in the entry keeps the path as it was written.
  EXPECT_EQ(package->index().at("a.js").p, "/a.js");

  const PackageFile b = find_package_file(*package, "b.txt").value();
  EXPECT_EQ(*b.bytes, "BCDE");
  EXPECT_EQ(package->index().at("b.txt").s, 4u);

  EXPECT_EQ(*find_package_file(*package, "img/hero.png")->bytes, "ABCDE");
  EXPECT_EQ(*find_package_file(*package, "end")->bytes, "");
}

TEST(NormalizeEntryName, BackslashesAndLeadingSlashesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\images\\a.png", "images/a.png"},
      {"/images/a.png", "images/a.png"},
      {"images/a.png", "images/a.png"},
      {"//\\/x", "x"},
      {"a//b/", "a//b/"},
      {"./A/../B", "./A/../B"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_entry_name(in), out) << in;
}

// Entries whose bodies name them, so a look-up shows which one it reached.
GamePackageHandle path_package() {
  // img/../a.png and ./a.png are real entries, so when those paths are refused it is because of
  // their form and not because nothing is stored under them.
  const std::vector<std::string> names = {
      "index.html",   "docs",    "docs/index.html", "img/a.png", "img//b.png",
      "img/../a.png", "./a.png", "a.png",           "...",       "%2e%2e/index.html",
  };
  json index = json::array();
  std::string blob;
  for (const auto& name : names) {
    // The offset is the blob size before this name is added: index.html takes bytes 0 to 9, so
    // docs gets o 10 and n 4.
    index.push_back(
        {{"p", name}, {"o", blob.size()}, {"n", name.size()}, {"s", name.size()}, {"t", "text/plain"}});
    blob += name;
  }
  return open_ok(raw_package(index.dump(), blob));
}

TEST(ReadPackageFile, PathRules) {
  auto package = path_package();
  ASSERT_TRUE(package);
  constexpr auto invalid = PackagePathError::invalid_path;
  constexpr auto missing = PackagePathError::not_found;
  struct Case {
    std::string path;
    std::optional<PackagePathError> refused;
    std::string served;  // the entry reached, when not refused
  };
  // Leading slashes are dropped, and an empty path or one that ends in a slash gets index.html
  // added, so docs and docs/ reach two different entries. A . or .. piece or a backslash makes the
  // path invalid even where the result would stay inside the package. C:/index.html has neither
  // and is just an unknown name. The s suffix keeps the zero byte, which must not be cut off to
  // match index.html.
  const std::vector<Case> cases = {
      {"", std::nullopt, "index.html"},
      {"/", std::nullopt, "index.html"},
      {"index.html", std::nullopt, "index.html"},
      {"//index.html", std::nullopt, "index.html"},
      {"docs", std::nullopt, "docs"},
      {"docs/", std::nullopt, "docs/index.html"},
      {"img/a.png", std::nullopt, "img/a.png"},
      {"img//b.png", std::nullopt, "img//b.png"},
      {"...", std::nullopt, "..."},
      // Paths arrive decoded: what is still percent-encoded is a plain name.
      {"%2e%2e/index.html", std::nullopt, "%2e%2e/index.html"},
      {"img/b.png", missing, ""},
      {"INDEX.HTML", missing, ""},
      {"index.html\0"s, missing, ""},
      {"C:/index.html", missing, ""},
      {"docs/x/", missing, ""},
      {"img/../a.png", invalid, ""},
      {"./a.png", invalid, ""},
      {"..", invalid, ""},
      {".", invalid, ""},
      {"../index.html", invalid, ""},
      {"/../index.html", invalid, ""},
      {"docs/..", invalid, ""},
      {"docs/../", invalid, ""},
      {"docs/./index.html", invalid, ""},
      {"a//../b", invalid, ""},
      {"img\\a.png", invalid, ""},
      {"\\index.html", invalid, ""},
      {"..\\index.html", invalid, ""},
      {"C:\\index.html", invalid, ""},
      {"index.html\\", invalid, ""},
  };
  for (const auto& c : cases) {
    const auto file = find_package_file(*package, c.path);
    if (file) {
      EXPECT_FALSE(c.refused) << c.path;
      EXPECT_EQ(*file->bytes, c.served) << c.path;
    } else {
      // An error compared with an empty optional is unequal, so a path that should have been
      // served fails here too.
      EXPECT_EQ(file.error(), c.refused) << c.path;
    }
  }
}

TEST(ReadPackageFile, SecondReadComesFromTheCache) {
  const json index = json::array({{{"p", "index.html"}, {"o", 1}, {"n", 3}, {"s", 3}, {"t", "text/html"}}});
  auto package = open_ok(raw_package(index.dump(), "xyz!"));
  ASSERT_TRUE(package);
  const PackageFile first = find_package_file(*package, "index.html").value();
  const PackageFile second = find_package_file(*package, "/").value();
  EXPECT_EQ(*first.bytes, "yz!");
  // Equal addresses and not just equal text: the second read, under another spelling of the path,
  // must return the buffer made by the first.
  EXPECT_EQ(first.bytes.get(), second.bytes.get());
}

TEST(ReadPackageFile, ConcurrentReadersServeTheSameBytes) {
  json index = json::array();
  std::string blob;
  // Each file has its own letter and length, so bytes from a wrong file or a half-filled buffer
  // are noticed. s is 0 although the bodies are 1000 to 1007 bytes long, and a read still has to
  // give n bytes.
  for (int i = 0; i < 8; ++i) {
    const std::string body(1000 + i, static_cast<char>('a' + i));
    index.push_back(
        {{"p", "f" + std::to_string(i)}, {"o", blob.size()}, {"n", body.size()}, {"s", 0}, {"t", ""}});
    blob += body;
  }
  auto package = open_ok(raw_package(index.dump(), blob));
  ASSERT_TRUE(package);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const int i = (round + t) % 8;
        const PackageFile file = find_package_file(*package, "f" + std::to_string(i)).value();
        // Each thread counts in its own element, so no lock is needed, and the totals are read
        // only after the joins.
        if (*file.bytes != std::string(1000 + i, static_cast<char>('a' + i))) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0);
}

TEST(ReadPackageFile, HandleOutlivesTheOpenPackage) {
  const json index = json::array({{{"p", "a"}, {"o", 0}, {"n", 4}, {"s", 4}, {"t", ""}}});
  auto package = open_ok(raw_package(index.dump(), "keep"));
  ASSERT_TRUE(package);
  // Only bytes is kept of the PackageFile. It must hold the data by itself, since the next line
  // drops the test's handle to the package.
  auto bytes = find_package_file(*package, "a").value().bytes;
  package.reset();
  EXPECT_EQ(*bytes, "keep");
}

}  // namespace
}  // namespace vt
