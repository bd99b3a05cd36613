#include "lib/log/log.hpp"

#include "lib/base/data_dir.hpp"
#include "lib/base/lock_marks.hpp"
#include "lib/base/posix_file.hpp"
#include "lib/log/log_sinks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
// The compiled library holds the sink's functions for the standard mutex only; ours locks a Mutex.
#include <spdlog/sinks/base_sink-inl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace vt::log {
namespace {

constexpr std::uintmax_t rotation_threshold = 5'242'880;

std::string_view level_text(Level level) {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return " INFO";
    case Level::warn:
      return " WARN";
    case Level::error:
      return "ERROR";
  }
  return "?????";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace:
      return "\x1b[35m";
    case Level::debug:
      return "\x1b[34m";
    case Level::info:
      return "\x1b[32m";
    case Level::warn:
      return "\x1b[33m";
    case Level::error:
      return "\x1b[31m";
  }
  return "";
}

// Control characters are escaped so that one event always stays one line.
void append_escaped(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  for (unsigned char c : value)
    if (c <= 0x20 || c == '"' || c == '\\' || c == '=' || c == 0x7f) return true;
  return false;
}

void append_field_value(std::string& out, std::string_view value) {
  if (!needs_quotes(value)) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    append_escaped(out, std::string_view(&c, 1));
  }
  out += '"';
}

// A sink that writes each preformatted line with one write() on its descriptor, under the
// sink's lock, so lines of different threads (and of other processes appending) never mix.
class DescriptorSink final : public spdlog::sinks::base_sink<Mutex> {
 public:
  explicit DescriptorSink(int fd, bool starts_cut = false)
      : fd_(fd),
        writer_([fd](std::string_view bytes) { return ::write(fd, bytes.data(), bytes.size()); },
                starts_cut) {}

 protected:
  // spdlog holds the sink's lock around it.
  void sink_it_(const spdlog::details::log_msg& msg) REQUIRES(mutex_) override {
    writer_.write_line(std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override { ::fsync(fd_); }

 private:
  int fd_;
  LineWriter writer_ GUARDED_BY(mutex_);
};

struct Logger {
  Filter filter = Filter::fallback();
  std::shared_ptr<DescriptorSink> console;
  std::shared_ptr<DescriptorSink> file;
  bool colour = false;
};

std::atomic<Logger*> installed{nullptr};

// Whether the file's last byte is anything but a line end; an empty or unreadable file is not.
bool ends_inside_line(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

}  // namespace

void LineWriter::write_line(std::string_view line) {
  std::string joined;
  if (cut_) {
    joined.reserve(line.size() + 1);
    joined += '\n';
    joined += line;
    line = joined;
  }
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = write_(rest);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The output now ends with the last byte taken; nothing taken leaves it where it was.
    cut_ = rest[static_cast<std::size_t>(n) - 1] != '\n';
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool colour) {
  const auto micros =
      std::chrono::time_point_cast<std::chrono::microseconds>(when).time_since_epoch().count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  std::string line =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros % 1'000'000);
  if (colour) line = "\x1b[2m" + line.substr(0, line.size() - 1) + "\x1b[0m ";
  if (colour) line += level_colour(level);
  line += level_text(level);
  if (colour)
    line += "\x1b[0m \x1b[2m";
  else
    line += ' ';
  append_escaped(line, target);
  line += ':';
  if (colour) line += "\x1b[0m";
  line += ' ';
  append_escaped(line, message);
  for (const auto& field : fields) {
    line += ' ';
    append_escaped(line, field.name);
    line += '=';
    append_field_value(line, field.value);
  }
  return line;
}

int open_log_file(const std::filesystem::path& file) {
  const auto folder_path = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  if (vt::create_private_folder(folder_path)) return -1;
  // Nothing here follows a link: one put in the data folder would have the log written, or
  // moved, wherever it points. A linked log folder leaves the run with the console.
  const FileDescriptor folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return -1;
  const std::string name = file.filename().string();
  const std::string old = name + ".old";
  struct stat info {};
  // A link in the log's place is moved aside like a large log, and a new log begins.
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISLNK(info.st_mode) ||
       (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > rotation_threshold)))
    ::renameat(folder.get(), name.c_str(), folder.get(), old.c_str());  // a failed rotation keeps appending
  // Without waiting: a named pipe in the log's place would hold the start until a reader came.
  const int fd = ::openat(folder.get(), name.c_str(),
                          O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void install(Filter filter, int file_descriptor, bool console_colour, int console_descriptor) {
  auto* logger = new Logger{std::move(filter), std::make_shared<DescriptorSink>(console_descriptor),
                            file_descriptor >= 0 ? std::make_shared<DescriptorSink>(
                                                       file_descriptor, ends_inside_line(file_descriptor))
                                                 : nullptr,
                            console_colour};
  // The logger lives until the process ends: events may come from any thread at any time.
  installed.store(logger, std::memory_order_release);
}

bool console_colour_from_environment() {
  const char* no_colour = std::getenv("NO_COLOR");
  return !(no_colour && *no_colour);
}

void flush() {
  if (Logger* logger = installed.load(std::memory_order_acquire); logger && logger->file)
    logger->file->flush();
}

bool enabled(Level level, std::string_view target) {
  const Logger* logger = installed.load(std::memory_order_acquire);
  return logger && logger->filter.passes(level, target);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  Logger* logger = installed.load(std::memory_order_acquire);
  if (!logger || !logger->filter.passes(level, target)) return;
  const auto now = std::chrono::system_clock::now();
  const auto emit = [&](DescriptorSink& sink, bool colour) {
    std::string line = format_line(now, level, target, message, fields, colour);
    line += '\n';
    sink.log(spdlog::details::log_msg(spdlog::string_view_t(target.data(), target.size()),
                                      spdlog::level::info, spdlog::string_view_t(line.data(), line.size())));
  };
  emit(*logger->console, logger->colour);
  if (logger->file) emit(*logger->file, false);
}

}  // namespace vt::log
