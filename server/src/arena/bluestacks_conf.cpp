/*
 * Turns the emulator's key=value text into a list of instances, and makes a copy of that text with
 * adb switched on. The text functions work on strings alone; the two helpers that wait on the disk
 * run inside jobs given to run_blocking, which the coroutines await. enable_adb_in_conf returns a
 * whole text that can go straight to write_conf_text, or nothing when no write is needed. A failed
 * read reaches the caller of read_conf_text as an error, but read_instance_ports turns it into an
 * empty list.
 */
#include "arena/bluestacks_conf.hpp"

#include "lib/base/posix_file.hpp"
#include "lib/base/utf8.hpp"
#include "lib/process/text_lines.hpp"
#include "lib/runtime/blocking.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace vt {
namespace {

namespace net = boost::asio;

constexpr std::string_view adb_key = "bst.enable_adb_access=";
constexpr std::string_view adb_on = "bst.enable_adb_access=\"1\"";

bool is_instance_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// One leading plus sign is accepted: "+5555" gives 5555, while "-1", "++1" and "5555x" give
// nothing.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint16_t port = 0;
  // A number above 65535 comes back as an error rather than wrapped round, so "65536" gives
  // nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
  return port;
}

// For bst.instance.Pie64.status.adb_port="5555" the prefix is cut off, the marker is found at
// offset 5, the name is Pie64 and the value without its quotes gives port 5555.
std::optional<EmulatorInstance> instance_from_line(std::string_view line) {
  constexpr std::string_view prefix = "bst.instance.";
  constexpr std::string_view marker = ".status.adb_port=";
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, at);
  // A dot fails this check, so a key with further parts before the marker is not taken for an
  // instance.
  if (!is_instance_name(name)) return std::nullopt;
  std::string_view value = trim_unicode_space(line.substr(at + marker.size()));
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  const auto port = port_number(value);
  if (!port) return std::nullopt;
  return EmulatorInstance{std::string(name), *port};
}

// Opened without waiting: a named pipe in the file's place fails this read at once instead of
// holding a blocking-pool thread and the set-up.
boost::system::result<std::string> read_text_blocking(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return fd.error();
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd->get(), chunk, sizeof chunk);
    // A signal interrupted the read before it delivered anything, so trying again loses no text.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_system_error();
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return boost::system::error_code(EILSEQ, boost::system::system_category());
  return text;
}

boost::system::result<void> replace_file_blocking(const std::filesystem::path& path, std::string_view text) {
  // The emulator's own access rights on its file stay as they were.
  struct stat original {};
  // The mask keeps the permission bits and drops the file type, which st_mode also holds. A path
  // that cannot be examined gets 0644.
  const mode_t mode = ::stat(path.c_str(), &original) == 0 ? original.st_mode & 07777 : 0644;
  return write_file_atomically(path, text, mode);
}

}  // namespace

std::string rewrite_adb_line(std::string_view line) {
  if (trim_unicode_space_start(line).starts_with(adb_key)) return std::string(adb_on);
  return std::string(line);
}

std::optional<std::string> enable_adb_in_conf(std::string_view text) {
  std::vector<std::string> lines;
  bool rewritten = false;
  std::string_view rest = text;
  while (const auto line = next_line(rest)) {
    // One line that is already exactly on, blanks aside, settles the matter and the lines gathered
    // so far are dropped. A 1 without quotes does not count as on and is rewritten below.
    if (trim_unicode_space(*line) == adb_on) return std::nullopt;
    // Stays true once a line has matched, so the setting is appended only when no line held it.
    // Repeated adb lines are each rewritten.
    rewritten = rewritten || trim_unicode_space_start(*line).starts_with(adb_key);
    lines.push_back(rewrite_adb_line(*line));
  }
  if (!rewritten) lines.emplace_back(adb_on);
  const std::string_view line_break = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += line_break;
  }
  return out;
}

int android_rank(std::string_view instance_name) {
  constexpr std::pair<std::string_view, int> ranks[] = {
      {"Tiramisu", 13}, {"Rvc", 11}, {"Pie", 9}, {"Nougat", 7}};
  for (const auto& [prefix, rank] : ranks) {
    if (instance_name.starts_with(prefix)) return rank;
  }
  return 0;
}

bool instance_sorts_before(const EmulatorInstance& first, const EmulatorInstance& second) {
  return android_rank(first.name) > android_rank(second.name);
}

std::vector<EmulatorInstance> instances_from_conf(std::string_view text) {
  std::vector<EmulatorInstance> instances;
  std::string_view rest = text;
  while (const auto line = next_line(rest)) {
    if (auto instance = instance_from_line(*line)) instances.push_back(std::move(*instance));
  }
  // Nougat32, Pie64, Pie64_1 becomes Pie64, Pie64_1, Nougat32; a plain sort would be free to swap
  // the two equal Pie entries.
  std::stable_sort(instances.begin(), instances.end(), instance_sorts_before);
  return instances;
}

net::awaitable<boost::system::result<std::string>> read_conf_text(std::filesystem::path conf) {
  auto job = [conf = std::move(conf)] { return read_text_blocking(conf); };
  co_return co_await run_blocking(std::move(job));
}

net::awaitable<boost::system::result<void>> write_conf_text(std::filesystem::path conf, std::string text) {
  auto job = [conf = std::move(conf), text = std::move(text)] { return replace_file_blocking(conf, text); };
  co_return co_await run_blocking(std::move(job));
}

net::awaitable<std::vector<EmulatorInstance>> read_instance_ports(std::filesystem::path conf) {
  const auto text = co_await read_conf_text(std::move(conf));
  // The view stays valid because text outlives the call, and the instances hold their own copies
  // of the names.
  co_return instances_from_conf(text ? std::string_view(*text) : std::string_view());
}

}  // namespace vt
