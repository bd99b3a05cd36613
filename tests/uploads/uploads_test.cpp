// Sounds and icons: the signature sniffer and the id forms as tables, then the four routes from
// outside on a temporary data folder.
#include "relay/relay_state.hpp"
#include "support/running_host.hpp"
#include "support/signed_in_host.hpp"
#include "uploads/upload_id.hpp"
#include "uploads/upload_kind.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

namespace vt::test {
namespace {

using namespace std::string_literals;

// The s suffix takes the length from the literal, so the zero bytes inside stay. Made from a plain
// char pointer, this string would end after "RIFF\x24", five bytes.
const std::string wav =
    "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0"s;
const std::string webp = "RIFF\x1A\0\0\0WEBPVP8L\x0D\0\0\0\x2F\0\0\0\x10\x07\x10\x11\x11\x88\x88\xFE\x07\0"s;
const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s;
const std::string jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s;
const std::string mp3_frame = "\xFF\xFB\x90\x64\0\0"s;

TEST(UploadSignature, FirstFittingSignatureDecides) {
  struct Case {
    std::string bytes;
    std::optional<std::string> format;
  };
  // The short rows sit next to an edge. For a bare MP3 frame the second byte needs its top three
  // bits set: 0xE0 is 1110 0000 and fits, 0xDF is 1101 1111 and does not. For RIFF the name at
  // offset 8 decides between wav, webp and nothing.
  const std::vector<Case> cases = {
      {wav, "wav"},
      {"RIFF\0\0\0\0WAVE"s, "wav"},
      {"RIFF\0\0\0\0WAV"s, std::nullopt},  // 11 bytes: too short for the payload name
      {webp, "webp"},
      {"RIFF\0\0\0\0AVI "s, std::nullopt},
      {"RIFF\0\0\0\0OggS"s, std::nullopt},  // "OggS" only counts at the start
      {"OggS\0\x02"s, "ogg"},
      {"ID3\x04\0"s, "mp3"},
      {"ID3"s, "mp3"},
      {mp3_frame, "mp3"},
      {"\xFF\xE0\0"s, "mp3"},
      {"\xFF\xE0"s, std::nullopt},  // a frame sync needs more than two bytes
      {"\xFF\xDF\0"s, std::nullopt},
      {png, "png"},
      {"\x89PNG\r\n\x1A"s, std::nullopt},
      {jpeg, "jpg"},  // FF D8: below the frame sync, so not an MP3
      {"\xFF\xD8\xFF"s, "jpg"},
      {"GIF89a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto format = sniff_upload_format(c.bytes);
    // Both sides are made optional strings so that they compare by content and a miss equals
    // nullopt. PrintToString escapes the unprintable bytes of a failing row.
    EXPECT_EQ(format ? std::optional<std::string>(*format) : std::nullopt, c.format)
        << testing::PrintToString(c.bytes);
  }
}

TEST(UploadId, EveryAcceptedSpellingGivesTheHyphenatedLowerCaseForm) {
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (const std::string text :
       {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950E"}) {
    EXPECT_EQ(canonical_upload_id(text), canonical) << text;
  }
  // Length and digits alone are not enough: "0f8fad5bd-9cb-…" has 36 characters too, but its first
  // hyphen comes one place late. The form without hyphens is taken bare, yet refused inside braces
  // or after "urn:uuid:", and that prefix counts in lower case only.
  for (const std::string text :
       {"abc", "", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
        "0f8fad5bd-9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g",
        "{0f8fad5b-d9cb-469f-a165-70867728950e", "{0f8fad5bd9cb469fa16570867728950e}",
        "urn:uuid:0f8fad5bd9cb469fa16570867728950e", "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",
        " 0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e.wav",
        "../../../../etc/passwd/0f8fad5b-d9cb-469f"}) {
    EXPECT_EQ(canonical_upload_id(text), std::nullopt) << text;
  }
}

TEST(UploadId, NewIdsAreRandomVersionFour) {
  // The third group must start with 4, the version, and the fourth with 8, 9, a or b, whose top
  // two bits are 10, the variant. regex_match has to fit the whole id, so extra text at either end
  // fails as well.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = new_upload_id();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 64 entries after 64 draws mean that no id came twice.
  EXPECT_EQ(seen.size(), 64u);
}

// Starts each test from the state in which uploads are accepted: a session that runs for another
// hour (3,600,000 ms) and a link that is online. Tests of the refusals then change just one of the
// two, through sign_in or set_link_state. googletest builds a new fixture, and so a new host, for
// every test, which is why the file counts below can be exact.
class UploadRoutes : public ::testing::Test {
 protected:
  UploadRoutes() {
    sign_in(unix_time_ms() + 3'600'000);
    host_.state().relay->set_link_state(LinkState::online());
  }

  void sign_in(std::int64_t expires_at) const {
    hold_session(*host_.state().relay, "token", expires_at, false);
  }

  // A request that brings no reply becomes a default HttpReply, so the checks in the test report
  // it instead of a read from an empty optional.
  HttpReply post(const std::string& target, const std::string& body) const {
    return host_.send("POST", target, {"Content-Type: application/octet-stream"}, body).value_or(HttpReply{});
  }
  HttpReply get(const std::string& target) const { return host_.get(target).value_or(HttpReply{}); }

  // The id of a successful upload, after checking the reply's form.
  std::string upload(const std::string& target, const std::string& body, const std::string& format) const {
    const auto reply = post(target, body);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    const auto parsed = parse_json(reply.body).value_or(json());
    const std::string id = parsed.value("id", "");
    // The body is compared as text with the parsed id put back in, so another key order, added
    // spaces or an extra member fail too. The checks here are EXPECTs because googletest's ASSERT
    // macros return without a value and cannot be used in a function that gives one back.
    EXPECT_EQ(reply.body, R"({"format":")" + format + R"(","id":")" + id + R"("})");
    EXPECT_EQ(id.size(), 36u);
    return id;
  }

  // LOCALAPPDATA must be set when this is called: getenv gives null otherwise, and a path cannot
  // be made from that.
  std::filesystem::path data() const {
    return std::filesystem::path(std::getenv("LOCALAPPDATA")) / "Vantorelle";
  }

  // With the error code given, a folder that does not exist yields an empty list instead of an
  // exception, so "empty" covers both "never made" and "made but unused". The order of the names
  // is unspecified; compare whole lists only when they hold at most one.
  std::vector<std::string> files_in(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data() / folder, ec))
      names.push_back(entry.path().filename().string());
    return names;
  }

  RunningHost host_;
};

TEST_F(UploadRoutes, ASoundIsStoredUnderItsIdAndServedInEverySpelling) {
  const std::string id = upload("/api/sounds", wav, "wav");
  EXPECT_EQ(files_in("sounds"), std::vector<std::string>{id + ".wav"});
  EXPECT_EQ(read_bytes(data() / "sounds" / (id + ".wav")), wav);
  struct stat info {};
  ASSERT_EQ(::stat((data() / "sounds").c_str(), &info), 0);
  // The mask strips the file type bits from st_mode; what remains must be access for the owner and
  // nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string bare = id;
  std::erase(bare, '-');
  // The file on disk has one name, the lower-case id with hyphens, so these spellings reach it
  // only if the route brings the id to that form first. The last one has its braces
  // percent-encoded, which must be undone before the id is read.
  for (const std::string& spelling :
       {id, upper, "{" + id + "}", "urn:uuid:" + id, bare, "%7B" + id + "%7D"}) {
    const auto reply = get("/api/sounds/" + spelling);
    EXPECT_EQ(reply.status, 200u) << spelling;
    EXPECT_EQ(reply.header("content-type"), "audio/wav") << spelling;
    EXPECT_EQ(reply.body, wav) << spelling;
  }
  // Another kind's folder does not hold it.
  const auto elsewhere = get("/api/icons/" + id);
  EXPECT_EQ(elsewhere.status, 404u);
  EXPECT_EQ(elsewhere.body, R"({"error":"Not found."})");
}

TEST_F(UploadRoutes, EachFormatIsServedWithItsType) {
  struct Case {
    std::string route;
    std::string bytes;
    std::string format;
    std::string content_type;
  };
  const std::vector<Case> cases = {
      {"sounds", "ID3\x04\0\0\0\0\0\0"s, "mp3", "audio/mpeg"},
      {"sounds", mp3_frame, "mp3", "audio/mpeg"},
      {"sounds", "OggS\0\x02\0\0"s, "ogg", "audio/ogg"},
      {"icons", png, "png", "image/png"},
      {"icons", jpeg, "jpg", "image/jpeg"},
      {"icons", webp, "webp", "image/webp"},
  };
  for (const auto& c : cases) {
    const std::string id = upload("/api/" + c.route, c.bytes, c.format);
    // The route and the folder differ for icons: /api/icons stores in "overlay-icons".
    const std::string folder = c.route == "sounds" ? "sounds" : "overlay-icons";
    EXPECT_EQ(read_bytes(data() / folder / (id + "." + c.format)), c.bytes) << c.format;
    const auto reply = get("/api/" + c.route + "/" + id);
    EXPECT_EQ(reply.status, 200u) << c.format;
    EXPECT_EQ(reply.header("content-type"), c.content_type) << c.format;
    EXPECT_EQ(reply.body, c.bytes) << c.format;
  }
}

TEST_F(UploadRoutes, RefusedUploadsWriteNothing) {
  const std::string unsupported = R"({"error":"That file type is not supported."})";
  const std::string sound_size = R"({"error":"Sound must be under 2 MB."})";
  const std::string icon_size = R"({"error":"Icon must be under 1 MB."})";
  std::string big_png = png;
  // One byte over 1,048,576 (1024 × 1024). The PNG signature stays in front, so the size is the
  // only reason left to refuse it.
  big_png.resize(1'048'577, 'p');
  struct Case {
    std::string route;
    std::string body;
    std::string error;
  };
  // A format that one route takes is still refused on the other. An empty body has no signature
  // either, yet it must get the size text, so the size is judged before the type.
  const std::vector<Case> cases = {
      {"sounds", webp, unsupported},     {"sounds", png, unsupported},
      {"sounds", jpeg, unsupported},     {"icons", wav, unsupported},
      {"icons", mp3_frame, unsupported}, {"icons", "GIF89a\x01\0"s, unsupported},
      {"sounds", "hello", unsupported},  {"sounds", "", sound_size},
      {"icons", "", icon_size},          {"icons", big_png, icon_size},
  };
  for (const auto& c : cases) {
    const auto reply = post("/api/" + c.route, c.body);
    EXPECT_EQ(reply.status, 400u) << c.route << " " << c.error;
    EXPECT_EQ(reply.body, c.error) << c.route;
  }
  EXPECT_TRUE(files_in("sounds").empty());
  EXPECT_TRUE(files_in("overlay-icons").empty());
}

TEST_F(UploadRoutes, SizeLimits) {
  std::string most = "ID3"s;
  // Exactly 2 × 1024 × 1024 bytes still pass, although the error text says "under 2 MB".
  most.resize(2'097'152, '\0');
  const std::string id = upload("/api/sounds", most, "mp3");
  EXPECT_EQ(std::filesystem::file_size(data() / "sounds" / (id + ".mp3")), 2'097'152u);
  EXPECT_EQ(get("/api/sounds/" + id).body.size(), 2'097'152u);

  // One byte more is answered with 413 in plain text, unlike an icon that is too big, which gets
  // 400 and a JSON error.
  const auto over = post("/api/sounds", most + "x");
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");

  std::string icon = png;
  icon.resize(1'048'576, 'p');
  upload("/api/icons", icon, "png");
  // Still one sound: the refused upload left no file behind.
  EXPECT_EQ(files_in("sounds").size(), 1u);
  EXPECT_EQ(files_in("overlay-icons").size(), 1u);
}

TEST_F(UploadRoutes, IdsThatAreNotUuidsOrNotStored) {
  for (const char* route : {"/api/sounds/", "/api/icons/"}) {
    const auto bad = get(std::string(route) + "abc");
    EXPECT_EQ(bad.status, 400u) << route;
    EXPECT_EQ(bad.body, R"({"error":"Invalid ID."})");
    // This id is well formed but was never stored, so it gets past the form check and ends in 404
    // instead of 400.
    const auto missing = get(std::string(route) + "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(missing.status, 404u) << route;
    EXPECT_EQ(missing.body, R"({"error":"Not found."})");
  }
}

TEST_F(UploadRoutes, UploadingNeedsAValidSessionWhileServingDoesNot) {
  const std::string id = upload("/api/icons", png, "png");
  // Puts the end of the session one millisecond into the past. The bodies posted below are valid
  // for their routes, so the 401 can come only from the session.
  sign_in(unix_time_ms() - 1);
  for (const char* route : {"/api/sounds", "/api/icons"}) {
    // The comparison goes through std::string because two char pointers would be compared by
    // address, not by text.
    const auto reply = post(route, route == std::string("/api/sounds") ? wav : png);
    EXPECT_EQ(reply.status, 401u) << route;
    EXPECT_EQ(reply.body, R"({"error":"Not signed in."})");
  }
  EXPECT_EQ(get("/api/icons/" + id).body, png);
  EXPECT_EQ(files_in("overlay-icons").size(), 1u);
}

TEST_F(UploadRoutes, OfflineTheGateAnswersFirst) {
  const std::string id = upload("/api/sounds", wav, "wav");
  host_.state().relay->set_link_state(LinkState::offline("Vantorelle is unreachable. Retrying…"));
  // Online these four would differ: a stored sound, a size error, a served sound and an invalid
  // id. The same 503 for all of them shows that the link is checked before the body or the id is
  // looked at.
  const std::vector<HttpReply> replies = {post("/api/sounds", wav), post("/api/icons", ""),
                                          get("/api/sounds/" + id), get("/api/icons/abc")};
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.status, 503u);
    EXPECT_EQ(
        reply.body,
        R"({"error":"Vantorelle is unavailable. Check your internet connection and try again.","offline":true})");
  }
  EXPECT_EQ(files_in("sounds").size(), 1u);
}

TEST_F(UploadRoutes, AFolderThatCannotBeMadeIsNotFoundAndGivesNoId) {
  std::filesystem::create_directories(data());
  // A plain file takes the name the folder needs. The data folder has to exist first, since
  // ofstream makes no parents, and the temporary stream closes at the end of the statement, so the
  // text is on disk before the request.
  std::ofstream(data() / "sounds") << "not a folder";
  const auto reply = post("/api/sounds", wav);
  EXPECT_EQ(reply.status, 404u);
  EXPECT_EQ(reply.body, R"({"error":"Not found."})");
  EXPECT_EQ(read_bytes(data() / "sounds"), "not a folder");
}

// A link in place of an upload folder, or a folder of another user, is never written or read
// through, and the page is told why.
TEST_F(UploadRoutes, LinkedOrForeignFoldersAreRefused) {
  namespace fs = std::filesystem;
  const std::string sounds_text =
      R"({"error":"Vantorelle's \"sounds\" folder is a link or belongs to another user, so the file was not stored there."})";
  const std::string icons_text =
      R"({"error":"Vantorelle's \"overlay-icons\" folder is a link or belongs to another user, so the file was not stored there."})";
  struct Case {
    std::string name;
    std::string folder;
    std::string route;
    std::string body;
    std::function<void(const fs::path& folder, const fs::path& outside)> plant;
    std::string answer;
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"sounds linked to a folder outside", "sounds", "/api/sounds", wav,
       [](const fs::path& folder, const fs::path& outside) { fs::create_directory_symlink(outside, folder); },
       sounds_text},
      {"sounds linked to a folder that is not there", "sounds", "/api/sounds", wav,
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_directory_symlink(outside / "missing", folder);
       },
       sounds_text},
      {"icons linked to a folder outside", "overlay-icons", "/api/icons", png,
       [](const fs::path& folder, const fs::path& outside) { fs::create_directory_symlink(outside, folder); },
       icons_text},
      {"sounds owned by another user", "sounds", "/api/sounds", wav,
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         // ASSERT_EQ leaves only this lambda, not the test; the loop below goes on after a failed
         // chown.
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       },
       sounds_text, true},
  };
  // A well-formed version 4 id, so that the GET below passes the form check and would find these
  // files if the link were followed.
  const std::string planted = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      RecordProperty("not_run", c.name + ": only root can give a folder to another user");
      continue;
    }
    TempFolder outside;
    const auto folder = data() / c.folder;
    fs::create_directories(data());
    // The name must be free before plant runs, as making a link or an owned folder there would
    // fail or change nothing otherwise. On a link, remove_all deletes the link itself and leaves
    // its target alone.
    fs::remove_all(folder);
    c.plant(folder, outside.path());
    write_file(outside.path() / (planted + ".wav"), wav);
    write_file(outside.path() / (planted + ".png"), png);

    const auto reply = post(c.route, c.body);
    EXPECT_EQ(reply.status, 403u) << c.name;
    EXPECT_EQ(reply.body, c.answer) << c.name;
    // Nothing is served through it either.
    const auto served = get(c.route + "/" + planted);
    EXPECT_EQ(served.status, 404u) << c.name;
    EXPECT_EQ(served.body, R"({"error":"Not found."})") << c.name;

    std::set<std::string> outside_names;
    for (const auto& entry : fs::directory_iterator(outside.path()))
      outside_names.insert(entry.path().filename().string());
    // Comparing the full set catches a file written through the link as well as a "missing" folder
    // made at the end of the dangling one.
    EXPECT_EQ(outside_names, (std::set<std::string>{planted + ".wav", planted + ".png"})) << c.name;
    // Listing a linked folder would follow the link and show the planted files, so emptiness is
    // checked only for a real folder.
    if (!fs::is_symlink(folder)) {
      EXPECT_TRUE(files_in(c.folder).empty()) << c.name;
    }
    fs::remove_all(folder);
  }
}

}  // namespace
}  // namespace vt::test
