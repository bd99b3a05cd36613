/*
 * Covers the logging path from choosing events to storing them: the filter and its environment
 * variable, the layout of a line, the writer that recovers after a cut write, and the opening and
 * rotation of the log file. The writer is driven by a scripted output instead of a real full disk.
 * The file tests work in temporary folders and judge by sizes and names on disk, and the filter
 * test puts the environment back when it is done.
 */
#include "lib/log/log_filter.hpp"
#include "lib/log/log_sinks.hpp"
#include "support/temp_data_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vt::log {
namespace {

using test::TempFolder;

TEST(LogFilter, DirectivesTable) {
  struct Case {
    std::string filter;
    Level level;
    std::string target;
    bool passes;
  };
  // A bare level applies to all targets, and a target also covers those below it. The longer
  // target wins: with info and relay=off, an error from relay is dropped while info from catalog
  // passes. A target without a level lets everything through down to trace; empty text lets
  // nothing through. Spaces and letter case do not matter.
  const std::vector<Case> cases = {
      {"vantorelle_server=info", Level::info, "vantorelle_server", true},
      {"vantorelle_server=info", Level::warn, "vantorelle_server::relay", true},
      {"vantorelle_server=info", Level::debug, "vantorelle_server", false},
      {"vantorelle_server=info", Level::error, "hyper::client", false},
      {"vantorelle_server=debug", Level::debug, "vantorelle_server::stars", true},
      {"vantorelle_server=debug", Level::trace, "vantorelle_server", false},
      {"warn", Level::warn, "anything", true},
      {"warn", Level::info, "anything", false},
      {"info,vantorelle_server::relay=off", Level::error, "vantorelle_server::relay", false},
      {"info,vantorelle_server::relay=off", Level::info, "vantorelle_server::catalog", true},
      {"vantorelle_server=warn,vantorelle_server::relay=trace", Level::trace, "vantorelle_server::relay",
       true},
      {"vantorelle_server=warn,vantorelle_server::relay=trace", Level::info, "vantorelle_server::stars",
       false},
      {"vantorelle_server", Level::trace, "vantorelle_server", true},
      {" vantorelle_server = DEBUG ", Level::debug, "vantorelle_server", true},
      {"", Level::error, "vantorelle_server", false},
  };
  for (const auto& c : cases) {
    const auto filter = Filter::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->passes(c.level, c.target), c.passes) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, UnparsableTextFallsBackToTheDefault) {
  for (const char* text : {"vantorelle_server=loud", "=info", "a b=info", "vantorelle_server=info=debug"})
    EXPECT_FALSE(Filter::parse(text)) << text;

  const char* old = std::getenv("SPDLOG_LEVEL");
  // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const char* value : {"nonsense=loud", "vantorelle_server=\xff\xfe"}) {
    ::setenv("SPDLOG_LEVEL", value, 1);
    // Either unusable value gives the default: info and above for vantorelle_server, nothing for
    // other targets.
    const auto filter = filter_from_environment();
    EXPECT_TRUE(filter.passes(Level::info, "vantorelle_server::relay")) << value;
    EXPECT_FALSE(filter.passes(Level::debug, "vantorelle_server")) << value;
    EXPECT_FALSE(filter.passes(Level::error, "other")) << value;
  }
  ::setenv("SPDLOG_LEVEL", "", 1);
  // A variable that is set but empty is not a fallback case: it counts as a filter that passes
  // nothing, not even errors.
  EXPECT_FALSE(filter_from_environment().passes(Level::error, "vantorelle_server"));
  // An unset variable must be unset again, since an empty one would silence the log for later
  // tests in this process.
  if (saved)
    ::setenv("SPDLOG_LEVEL", saved->c_str(), 1);
  else
    ::unsetenv("SPDLOG_LEVEL");
}

TEST(LogLine, Format) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::microseconds(1'765'800'000'123'456));
  // Levels are padded to five characters, so INFO gets an extra space. A value with a space is
  // quoted, while 401 and /a below stay bare.
  EXPECT_EQ(format_line(when, Level::info, "vantorelle_server", "local host stopped",
                        {{"error", "broken pipe"}}, false),
            "2025-12-15T12:00:00.123456Z  INFO vantorelle_server: local host stopped error=\"broken pipe\"");
  EXPECT_EQ(format_line(when, Level::error, "vantorelle_server::relay", "x",
                        {{"status", "401"}, {"path", "/a"}}, false),
            "2025-12-15T12:00:00.123456Z ERROR vantorelle_server::relay: x status=401 path=/a");
  // The line break in the message is escaped, so one event stays on one line.
  EXPECT_EQ(format_line(when, Level::warn, "t", "two\nlines", {{"detail", "a\"b"}}, false),
            "2025-12-15T12:00:00.123456Z  WARN t: two\\nlines detail=\"a\\\"b\"");
  // With the last argument true, the colour codes enclose the padded level, including its leading
  // space.
  const auto coloured = format_line(when, Level::warn, "t", "m", {}, true);
  EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m"), std::string::npos) << coloured;
}

// An output that takes, at each write, at most the next count of bytes of `takes` (-1: fails
// as a full disk does), and everything once the counts are used up.
class CuttingOutput {
 public:
  explicit CuttingOutput(std::vector<ssize_t> takes) : takes_(std::move(takes)) {}
  // The returned function refers to this object, which must therefore outlive the LineWriter using
  // it.
  LineWriter::Write writer() {
    return [this](std::string_view bytes) -> ssize_t {
      const ssize_t take = next_ < takes_.size() ? takes_[next_++] : static_cast<ssize_t>(bytes.size());
      // Nothing is recorded on a failure, and errno is set as a real write would set it.
      if (take < 0) {
        errno = ENOSPC;
        return -1;
      }
      const auto taken = std::min(static_cast<std::size_t>(take), bytes.size());
      written_.append(bytes.substr(0, taken));
      // May be less than was offered; the writer then has to offer the rest again, using up the
      // next count.
      return static_cast<ssize_t>(taken);
    };
  }
  const std::string& written() const { return written_; }

 private:
  std::vector<ssize_t> takes_;
  std::size_t next_ = 0;
  std::string written_;
};

TEST(LogLine, EventAfterACutWriteStartsOnItsOwnLine) {
  struct Case {
    std::vector<ssize_t> takes;
    std::vector<std::string> lines;
    std::string written;
  };
  // Traced for {3, -1, 1, -1}: "fir" is taken and the rest of the first line fails, the line end
  // before the second event is taken, its text fails, and the third event goes straight on because
  // the output is already at a line start.
  const std::vector<Case> cases = {
      {{}, {"one\n", "two\n"}, "one\ntwo\n"},
      // Short writes that go on are one line still.
      {{2, 3}, {"first line\n", "second\n"}, "first line\nsecond\n"},
      // The disk fills inside the first line, then has room again.
      {{3, -1}, {"first line\n", "second\n"}, "fir\nsecond\n"},
      // Still full for the second event: it is lost, the third starts its own line.
      {{3, -1, -1}, {"first line\n", "second\n", "third\n"}, "fir\nthird\n"},
      // Only the line end taken before the disk filled again: no empty line follows.
      {{3, -1, 1, -1}, {"first line\n", "second\n", "third\n"}, "fir\nthird\n"},
      // A line that is dropped whole leaves the output at a line start.
      {{-1}, {"lost\n", "kept\n"}, "kept\n"},
      // Cut right after its last character, before the line end.
      {{10, -1}, {"first line\n", "second\n"}, "first line\nsecond\n"},
  };
  for (const auto& c : cases) {
    // Declared before the writer so that it is destroyed after it.
    CuttingOutput output(c.takes);
    LineWriter writer(output.writer());
    for (const auto& line : c.lines) writer.write_line(line);
    EXPECT_EQ(output.written(), c.written) << ::testing::PrintToString(c.takes);
  }
}

std::uintmax_t size_of(const std::filesystem::path& p) {
  return std::filesystem::file_size(p);
}

void write_bytes(const std::filesystem::path& p, std::size_t n) {
  // The temporary stream truncates the file and closes at the end of the statement, so the size is
  // on disk when the next line reads it.
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

TEST(LogFile, RotatesOnlyAboveFiveMebibytes) {
  TempFolder folder;
  const auto file = folder.path() / "logs" / "vantorelle.log";
  const auto old = folder.path() / "logs" / "vantorelle.log.old";

  int fd = open_log_file(file);  // creates the folder and the file
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(file));

  // Exactly 5 * 1024 * 1024 bytes: at the limit the file stays, and one byte more moves it aside.
  write_bytes(file, 5'242'880);
  fd = open_log_file(file);
  ::close(fd);
  EXPECT_EQ(size_of(file), 5'242'880u);
  EXPECT_FALSE(std::filesystem::exists(old));

  write_bytes(file, 5'242'881);
  write_bytes(old, 3);  // an older copy is replaced
  fd = open_log_file(file);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "line\n", 5), 5);
  ::close(fd);
  // The large log has replaced the 3-byte copy, and the new file holds just the line written
  // through the descriptor.
  EXPECT_EQ(size_of(old), 5'242'881u);
  EXPECT_EQ(size_of(file), 5u);
}

TEST(LogFile, UnopenableFileGivesNoDescriptor) {
  TempFolder folder;
  const auto file = folder.path() / "vantorelle.log";
  std::filesystem::create_directory(file);  // a folder where the file should be
  EXPECT_LT(open_log_file(file), 0);

  // A named pipe with no reader would hold the opening for ever; it is refused at once.
  const auto pipe = folder.path() / "pipe.log";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_LT(open_log_file(pipe), 0);
}

// Links planted in the log folder: the log is never written, grown or rotated through one.
TEST(LogFile, LinksAreNeverFollowed) {
  namespace fs = std::filesystem;
  // Each case plants one link before the log is opened; outside stands for a place the log must
  // not touch.
  struct Case {
    std::string name;
    std::function<void(const fs::path& logs, const fs::path& outside)> plant;
    bool file_output;  // whether the run still gets a log file (a new one in the log folder)
  };
  const std::vector<Case> cases = {
      {"the log file is a link to a file outside",
       [](const fs::path& logs, const fs::path& outside) {
         fs::create_directories(logs);
         fs::create_symlink(outside / "victim", logs / "vantorelle.log");
       },
       true},
      {"the log file is a link to a file outside past the rotation size",
       [](const fs::path& logs, const fs::path& outside) {
         fs::create_directories(logs);
         // The target of the link is above the limit, so a size check that followed the link would
         // start a rotation.
         write_bytes(outside / "victim", 5'242'881);
         fs::create_symlink(outside / "victim", logs / "vantorelle.log");
       },
       true},
      {"a large log whose moved-aside copy is a link to a file outside",
       [](const fs::path& logs, const fs::path& outside) {
         fs::create_directories(logs);
         write_bytes(logs / "vantorelle.log", 5'242'881);
         fs::create_symlink(outside / "victim", logs / "vantorelle.log.old");
       },
       true},
      {"the log file is a link to a file that is not there yet",
       [](const fs::path& logs, const fs::path& outside) {
         fs::create_directories(logs);
         // An open that creates files through links would make "new" outside; the name check below
         // would show it.
         fs::create_symlink(outside / "new", logs / "vantorelle.log");
       },
       true},
      {"the log folder is a link to a folder outside",
       [](const fs::path& logs, const fs::path& outside) {
         // Only the parent is made, because logs itself has to be the link.
         fs::create_directories(logs.parent_path());
         fs::create_symlink(outside, logs);
       },
       false},
  };
  for (const auto& c : cases) {
    TempFolder data;
    TempFolder outside;
    write_bytes(outside.path() / "victim", 3);
    const auto logs = data.path() / "logs";
    c.plant(logs, outside.path());
    // Read after planting, as one case enlarges the victim.
    const auto victim_size = size_of(outside.path() / "victim");

    const int fd = open_log_file(logs / "vantorelle.log");
    // No descriptor is a valid result here: a linked log folder is refused altogether, and the run
    // goes without a log file.
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "line\n", 5), 5) << c.name;
      ::close(fd);
    }
    EXPECT_EQ(fd >= 0, c.file_output) << c.name;
    // Nothing outside was written, moved or made.
    EXPECT_EQ(size_of(outside.path() / "victim"), victim_size) << c.name;
    std::vector<std::string> outside_names;
    for (const auto& entry : fs::directory_iterator(outside.path()))
      outside_names.push_back(entry.path().filename().string());
    // Comparing the whole listing catches a file created or renamed outside, which the size check
    // alone would miss.
    EXPECT_EQ(outside_names, std::vector<std::string>{"victim"}) << c.name;
    if (c.file_output) {
      // symlink_status looks at the entry itself, so a link left in place would fail here even if
      // it led to a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(logs / "vantorelle.log"))) << c.name;
      // Five bytes is the test line alone, so the log started as a new file in every case that
      // gives one.
      EXPECT_EQ(size_of(logs / "vantorelle.log"), 5u) << c.name;
    }
  }
}

}  // namespace
}  // namespace vt::log
