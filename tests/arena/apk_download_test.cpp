// The arena client download through the real HTTP client against the fake game server: reuse of
// a verified file, the resumable download and its progress, the hash check and every failure.
#include "arena/apk_download.hpp"

#include "arena/signed_in_arena.hpp"
#include "lib/base/data_dir.hpp"
#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/taken_clock.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <thread>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t mib = 1'048'576;
constexpr std::string_view save_text =
    "failure The game could not be saved on this PC. Check that there is free disk space, then press Play "
    "again.";

// Bytes that differ at every offset of a period that is no power of two, so that a shifted or
// repeated range never passes for the right one.
std::string package_bytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977 + seed * 7) & 0xFF);
  return bytes;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void make_pipe(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

bool logged(const std::vector<std::string>& lines, std::string_view fragment) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
}

// The process's resident memory: its high-water mark and its current size, in KiB.
struct ResidentMemory {
  long peak = 0;
  long now = 0;
};

// With `reset`, the high-water mark first goes back to the current size, where the system allows.
std::optional<ResidentMemory> resident_memory(bool reset = false) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  ResidentMemory memory;
  int found = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) memory.peak = std::stol(line.substr(6)), ++found;
    if (line.starts_with("VmRSS:")) memory.now = std::stol(line.substr(6)), ++found;
  }
  if (found != 2) return std::nullopt;
  return memory;
}

struct Step {
  std::string text;
  std::optional<float> progress;
  bool operator==(const Step&) const = default;
};

class ApkDownload : public SignedInArena {
 protected:
  void SetUp() override { ASSERT_TRUE(sign_in()); }

  ArenaState& arena() const { return *state().arena; }
  FakeGameServer& server() { return fakes_.game_server(); }
  fs::path stars() const { return data_dir() / "stars"; }
  fs::path apk_file() const { return stars() / ("qorva-stars-" + sha_.substr(0, 16) + ".apk"); }
  fs::path part_file() const { return stars() / ("qorva-stars-" + sha_.substr(0, 16) + ".part"); }
  std::uintmax_t part_length() const {
    std::error_code ec;
    const auto length = fs::file_size(part_file(), ec);
    return ec ? 0 : length;
  }
  std::string apk_name() const { return "file qorva-stars-" + sha_.substr(0, 16) + ".apk"; }

  // The fake serves `bytes` as the package; the test expects its hash and size.
  void serve(std::string bytes) {
    package_ = bytes;
    sha_ = sha256_hex(bytes);
    server().set_apk(std::move(bytes));
  }

  // Runs the download ("file <name>" or "failure <text>"), noting each step the set-up shows.
  std::string download(std::optional<std::uint64_t> size = std::nullopt) {
    auto task = [](ArenaState& arena, RelayState& relay, std::string sha,
                   std::uint64_t size) -> boost::asio::awaitable<std::string> {
      const auto got = co_await download_apk(arena, relay, sha, size);
      co_return got ? "file " + got->filename().string() : "failure " + got.error().text;
    };
    steps_.clear();
    arena().set_setup_step("");
    auto done =
        // On a strand, as the set-up task runs it.
        boost::asio::co_spawn(boost::asio::make_strand(io_.io()),
                              task(arena(), relay(), sha_, size.value_or(package_.size())),
                              boost::asio::use_future);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      const bool ended = done.wait_for(1ms) == std::future_status::ready;
      note_step();
      if (ended) return done.get();
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the download did not end";
        done.wait();
        return "(too late)";
      }
    }
  }

  void note_step() {
    const vt::Setup setup = arena().setup();
    const Step step{setup.step, setup.progress};
    if (step.progress && (steps_.empty() || !(steps_.back() == step))) steps_.push_back(step);
  }

  std::vector<std::string> step_texts() const {
    std::vector<std::string> texts;
    for (const auto& step : steps_)
      if (texts.empty() || texts.back() != step.text) texts.push_back(step.text);
    return texts;
  }

  std::vector<FakeRequest> downloads() { return server().requests("/v1/apk"); }

  IoThreads io_;
  std::string package_;
  std::string sha_;
  std::vector<Step> steps_;
};

TEST_F(ApkDownload, ReusesAVerifiedPackageWithoutAnyRequest) {
  serve(package_bytes(200'000));
  write_file(apk_file(), package_);
  write_file(stars() / "qorva-stars-00000000deadbeef.apk", "older");
  write_file(stars() / "notes.txt", "mine");

  EXPECT_EQ(download(), apk_name());
  EXPECT_TRUE(downloads().empty());
  EXPECT_EQ(ticket_requests(), 0u);
  EXPECT_EQ(names_in(stars()), (std::set<std::string>{apk_file().filename().string(),
                                                      "qorva-stars-00000000deadbeef.apk", "notes.txt"}));

  // A package that no longer matches is downloaded again and replaced.
  write_file(apk_file(), package_bytes(200'000, 2));
  EXPECT_EQ(download(), apk_name());
  EXPECT_EQ(downloads().size(), 1u);
  EXPECT_EQ(read_file(apk_file()), package_);
}

TEST_F(ApkDownload, DownloadsFromScratchShowingTheProgressAfterEachPiece) {
  serve(package_bytes(3 * mib + 1000));
  ApkDelivery paced;
  paced.piece_bytes = 256 * 1024;
  paced.piece_delay = 15ms;
  server().set_apk_delivery(paced);

  EXPECT_EQ(download(), apk_name());
  EXPECT_EQ(read_file(apk_file()), package_);
  EXPECT_FALSE(fs::exists(part_file()));

  const auto sent = downloads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("range"), std::nullopt);
  EXPECT_TRUE(sent[0].header("authorization").value_or("").starts_with("Ticket gt-"));

  EXPECT_EQ(step_texts(), (std::vector<std::string>{
                              "Downloading the game… 0 / 3 MB",
                              "Downloading the game… 1 / 3 MB",
                              "Downloading the game… 2 / 3 MB",
                              "Downloading the game… 3 / 3 MB",
                          }));
  ASSERT_FALSE(steps_.empty());
  EXPECT_EQ(steps_.back().progress, 1.0f);
  for (std::size_t i = 1; i < steps_.size(); ++i) EXPECT_GT(*steps_[i].progress, *steps_[i - 1].progress);
  EXPECT_GT(steps_.size(), 8u);  // one per piece, not one per megabyte
}

TEST_F(ApkDownload, ResumesFromThePartFileOrStartsOverWhenTheRangeIsIgnored) {
  const std::size_t size = 3 * mib + 1000;
  const std::size_t held = 2 * mib + 5;
  const struct {
    const char* name;
    bool ignore_range;
    std::string part;        // the `.part` file before the download
    const char* first_step;  // the first progress the set-up shows
    float progress_above;
  } cases[] = {
      {"206 continues the file", false, package_bytes(size).substr(0, held), "Downloading the game… 2 / 3 MB",
       static_cast<float>(held) / static_cast<float>(size)},
      // Wrong bytes in front: the download only matches when the file was emptied first.
      {"200 empties it", true, package_bytes(held, 9), "Downloading the game… 0 / 3 MB", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(package_bytes(size));
    write_file(part_file(), c.part);
    ApkDelivery delivery;
    delivery.ignore_range = c.ignore_range;
    delivery.piece_bytes = 64 * 1024;
    delivery.piece_delay = 10ms;
    server().set_apk_delivery(delivery);
    const std::size_t before = downloads().size();

    EXPECT_EQ(download(), apk_name());
    EXPECT_EQ(read_file(apk_file()), package_);
    EXPECT_FALSE(fs::exists(part_file()));
    const auto sent = downloads();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().header("range"), "bytes=2097157-");
    ASSERT_FALSE(steps_.empty());
    EXPECT_EQ(steps_.front().text, c.first_step);
    EXPECT_GT(*steps_.front().progress, c.progress_above);
    fs::remove(apk_file());
  }
}

TEST_F(ApkDownload, ClearsOlderDownloadsButKeepsThisOnesPartFile) {
  serve(package_bytes(200'000));
  write_file(part_file(), package_.substr(0, 50'000));
  for (const char* older : {"qorva-stars-0123456789abcdef.apk", "qorva-stars-0123456789abcdef.part",
                            "qorva-stars-", "qorva-stars-notes.txt"})
    write_file(stars() / older, "old");
  for (const char* other : {"readme.txt", "vantorelle-qorva-stars.apk", "QORVA-STARS-upper.apk"})
    write_file(stars() / other, "other");

  EXPECT_EQ(download(), apk_name());
  EXPECT_EQ(read_file(apk_file()), package_);
  ASSERT_EQ(downloads().size(), 1u);
  EXPECT_EQ(downloads()[0].header("range"), "bytes=50000-");
  EXPECT_EQ(names_in(stars()),
            (std::set<std::string>{apk_file().filename().string(), "readme.txt", "vantorelle-qorva-stars.apk",
                                   "QORVA-STARS-upper.apk"}));
}

// A `.part` file as long as the package, or longer, is judged as it stands: a range from its end
// is one that the server cannot serve.
TEST_F(ApkDownload, JudgesAPartFileThatHoldsTheWholePackage) {
  const std::string package = package_bytes(300'000);
  const std::string wrong = package_bytes(300'000, 5);
  const struct {
    const char* name;
    std::string part;
    std::size_t requests;
  } cases[] = {
      {"exactly the package", package, 0},
      {"the package and more", package + "trailing bytes", 0},
      {"wrong bytes", wrong, 1},
      {"wrong and longer", wrong + "trailing bytes", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(package);
    write_file(part_file(), c.part);
    const std::size_t before = downloads().size();

    EXPECT_EQ(download(), apk_name());
    EXPECT_EQ(read_file(apk_file()), package);
    EXPECT_FALSE(fs::exists(part_file()));
    const auto sent = downloads();
    ASSERT_EQ(sent.size(), before + c.requests);
    if (c.requests > 0) {
      EXPECT_EQ(sent.back().header("range"), std::nullopt);  // from the first byte
    }
    fs::remove(apk_file());
  }
}

TEST_F(ApkDownload, AStallOrACutLeavesThePartFileForTheNextPlay) {
  TakenClock clock;
  const struct {
    const char* name;
    ApkDelivery first;
    const char* text;
    const char* detail;
  } cases[] = {
      {"stall", ApkDelivery{.stall_after = 300'000},
       "failure The game download stalled. Press Play to resume it.",
       R"(The game download stalled. Press Play to resume it. detail="no data for 60 s")"},
      {"cut", ApkDelivery{.cut_after = 300'000},
       "failure The game download was interrupted. Press Play to resume it.",
       R"(The game download was interrupted. Press Play to resume it. detail=")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(package_bytes(mib + 7));
    server().queue_apk_delivery(c.first);
    const std::size_t before = downloads().size();
    LogCapture log;

    auto first = std::async(std::launch::async, [&] { return download(); });
    // Once the bytes before the stall are in the file, nothing more is on its way: the wait for
    // the next piece is the one that runs out.
    ASSERT_TRUE(wait_until([&] { return part_length() == 300'000; }));
    ASSERT_TRUE(clock.run_out_until(60s, [&] { return first.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(first.get(), c.text);
    EXPECT_TRUE(logged(log.lines(), c.detail));
    EXPECT_EQ(read_file(part_file()), package_.substr(0, 300'000));

    EXPECT_EQ(download(), apk_name());
    EXPECT_EQ(read_file(apk_file()), package_);
    const auto sent = downloads();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent.back().header("range"), "bytes=300000-");
    fs::remove(apk_file());
  }
}

TEST_F(ApkDownload, MoreBytesThanAnnouncedTwiceIsADamagedDownload) {
  serve(package_bytes(600'000));
  LogCapture log;

  // The server announced 400,000 bytes and sends 600,000.
  EXPECT_EQ(download(400'000), "failure The game download was damaged. Press Play to try again.");
  const auto sent = downloads();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) EXPECT_EQ(request.header("range"), std::nullopt);
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_FALSE(fs::exists(apk_file()));
  // Receiving stopped once past the announced size: no progress beyond it was shown.
  ASSERT_FALSE(steps_.empty());
  for (const auto& step : steps_) EXPECT_LE(*step.progress, 1.0f);
  EXPECT_FALSE(logged(log.lines(), "damaged"));
}

TEST_F(ApkDownload, RefusalsTable) {
  const std::string package = package_bytes(200'000);
  const struct {
    const char* name;
    std::string part;                // the `.part` file before the download
    std::uint64_t size;              // as announced
    std::optional<FakeReply> reply;  // instead of the package
    ApkDelivery delivery;
    const char* text;
    const char* detail;
    bool part_kept;
  } cases[] = {
      {"404",
       package.substr(0, 1000),
       package.size(),
       FakeReply::error_reply(404, "Not found."),
       {},
       "failure The game download failed. Press Play to try again.",
       R"(The game download failed. Press Play to try again. detail="download status 404")",
       true},
      // The server's package is shorter than announced, so the `.part` cannot be continued.
      {"416",
       package,
       package.size() + 10,
       std::nullopt,
       {},
       "failure The game download failed. Press Play to try again.",
       R"(The game download failed. Press Play to try again. detail="download status 416")",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(package);
    write_file(part_file(), c.part);
    if (c.reply) server().queue_reply("/v1/apk", *c.reply);
    server().set_apk_delivery(c.delivery);
    LogCapture log;

    EXPECT_EQ(download(c.size), c.text);
    EXPECT_TRUE(logged(log.lines(), c.detail));
    EXPECT_EQ(fs::exists(part_file()), c.part_kept);
    if (c.part_kept) {
      EXPECT_EQ(read_file(part_file()), c.part);
    }
    EXPECT_FALSE(fs::exists(apk_file()));
    fs::remove(part_file());
  }
}

TEST_F(ApkDownload, FilesThatCannotBeWrittenGiveTheSaveMessage) {
  serve(package_bytes(200'000));
  const struct {
    const char* name;
    std::function<void()> block;
  } cases[] = {
      {"stars is a file", [&] { write_file(stars(), "not a folder"); }},
      {"the part file is a folder", [&] { fs::create_directories(part_file()); }},
      // Opened for writing, a pipe without a reader would wait for one for ever.
      {"the part file is a named pipe", [&] { make_pipe(part_file()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.block();
    LogCapture log;
    EXPECT_EQ(download(), save_text);
    EXPECT_TRUE(logged(log.lines(), std::string(save_text.substr(8)) + " detail=\""));
    fs::remove_all(stars());
  }
}

// Read for its hash, a pipe in the package's place would hold the set-up until a writer came.
TEST_F(ApkDownload, ANamedPipeInThePackagesPlaceIsDownloadedOver) {
  serve(package_bytes(200'000));
  make_pipe(apk_file());
  EXPECT_EQ(download(), apk_name());
  EXPECT_EQ(downloads().size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(apk_file())));
  EXPECT_EQ(read_file(apk_file()), package_);
}

TEST_F(ApkDownload, StreamsALargeBodyToDiskWithoutHoldingIt) {
  // A small download first, so that threads, buffers and the pool exist before the measure.
  serve(package_bytes(mib));
  ASSERT_EQ(download(), apk_name());

  const std::size_t size = 24 * mib;
  serve(package_bytes(size));
  package_.clear();
  package_.shrink_to_fit();
  const auto before = resident_memory(true);
  ASSERT_TRUE(before);
  EXPECT_EQ(download(size), apk_name());
  const auto after = resident_memory();
  ASSERT_TRUE(after);
  EXPECT_EQ(fs::file_size(apk_file()), size);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep freed memory and shadow memory resident: the peak tells nothing here";
#endif
  if (before->peak > before->now + 1024) GTEST_SKIP() << "the memory high-water mark cannot be reset here";
  // Well below the body's 24 MiB (and past the client's 8 MiB limit for whole bodies).
  EXPECT_LT(after->peak - before->peak, 6 * 1024)
      << "peak resident memory grew by " << (after->peak - before->peak) << " KiB";
}

TEST(FileSha256, HashesWholeFilesAndNothingElse) {
  TempFolder folder;
  write_file(folder.path() / "empty", "");
  write_file(folder.path() / "abc", "abc");
  write_file(folder.path() / "million", std::string(1'000'000, 'a'));  // many 8,192-byte pieces
  fs::create_directories(folder.path() / "folder");
  make_pipe(folder.path() / "pipe");
  const struct {
    const char* name;
    std::optional<std::string> sha256;
  } cases[] = {
      {"empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"million", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"missing", std::nullopt},
      {"folder", std::nullopt},
      {"pipe", std::nullopt},
  };
  IoThreads io;
  for (const auto& c : cases)
    EXPECT_EQ(io.run(file_sha256(folder.path() / c.name)),
              std::optional<std::optional<std::string>>(c.sha256))
        << c.name;
}

}  // namespace
}  // namespace vt::test
