#pragma once
#include "lib/log/log.hpp"
#include "lib/log/log_filter.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vt::log {

// One event as one line, without its end: time stamp, level, target, message, fields.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool colour);

// Writes whole lines to one output with as few writes as it takes. An output that fails is
// dropped, never fatal; but after a line was cut short (a full disk), the next line starts with
// a line end of its own, so that the cut event is never joined to the next one. Not thread-safe:
// the sink that owns it writes under its lock.
class LineWriter {
 public:
  // Like write(2): the count of bytes taken, or -1 with errno set.
  using Write = std::function<ssize_t(std::string_view bytes)>;

  // `starts_cut`: the output already ends inside a line (a file that a full disk cut short).
  explicit LineWriter(Write write, bool starts_cut = false) : write_(std::move(write)), cut_(starts_cut) {}

  // `line` ends with its line feed.
  void write_line(std::string_view line);

 private:
  Write write_;
  bool cut_ = false;  // the output ends inside a line
};

// Moves a log file over 5,242,880 bytes aside to <name>.old (replacing an older one), then
// opens it for appending (readable too, so that install can see how it ends). Links are never
// followed: a link in the file's place is moved aside to <name>.old as well, and a linked folder
// counts as one that cannot be had. -1 when the folder or the file cannot be had: the run logs to
// the console only. Failures here are never reported: logging must not stop the start.
int open_log_file(const std::filesystem::path& file);

// Installs the process-wide logger: the filter, the console (`console_descriptor`) and, when
// file_descriptor >= 0, the log file written with one write per line. A file that does not end
// with a line end (an earlier run cut short) gets one before the first event.
void install(Filter filter, int file_descriptor, bool console_colour, int console_descriptor = 1);

// Colours unless NO_COLOR is set to a non-empty value.
bool console_colour_from_environment();

// Blocks until every line so far is on its way to the outputs (the writes are unbuffered).
void flush();

}  // namespace vt::log
