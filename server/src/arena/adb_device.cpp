/*
 * Answers questions about the device from what adb and the device's shell print: which one is
 * ready, whether its Android is new enough, and which hash the installed package has. The line
 * parsers take text from the front of a view that they shorten, and the coroutines feed them the
 * output of adb runs. The search lists the devices and asks the ready ones in turn; the hash takes
 * two queries, first the package's path and then the digest of that file. The search reads a
 * failed run as empty output, while the hash lookup passes the failure on.
 */
#include "arena/adb_device.hpp"
#include "lib/process/command_args.hpp"

#include "arena/bluestacks_conf.hpp"
#include "lib/base/utf8.hpp"
#include "lib/process/text_lines.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace vt {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// Compares the part before the first dot as a number, since as text "10" would sort before "9".
// "8.1.0" gives 8 and fails, "12" passes, and a release that is a letter fails the digit test. The
// plus sign is dropped by hand because from_chars does not accept one.
bool release_at_least_9(std::string_view release) {
  std::string_view major = release.substr(0, release.find('.'));
  if (major.starts_with('+')) major.remove_prefix(1);
  if (major.empty() || !std::all_of(major.begin(), major.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(major.data(), major.data() + major.size(), number);
  // A run of digits too long for 64 bits sets the error and so counts as unsupported.
  return error == std::errc() && end == major.data() + major.size() && number >= 9;
}

// Spaces, quotes, "$", ";" and bytes above 127 are outside the set, while a path such as
// /data/app/~~ab==/base.apk passes.
bool is_plain_path_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("/._~=+,@:-").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> next_trimmed_line(std::string_view& rest) {
  const auto line = next_line(rest);
  if (!line) return std::nullopt;
  // A blank line gives an empty view, which is not the same as the end of the text;
  // booted_with_supported_release depends on this to keep its two lines apart.
  return trim_unicode_space(*line);
}

std::optional<std::string> next_ready_device(std::string_view& rest) {
  while (const auto line = next_line(rest)) {
    const auto tab = line->find('\t');
    if (tab == std::string_view::npos) continue;
    // The state must match in full, so "offline" and "unauthorized" are passed over;
    // "emulator-5554\tdevice" yields "emulator-5554".
    if (trim_unicode_space(line->substr(tab + 1)) != "device") continue;
    return std::string(trim_unicode_space(line->substr(0, tab)));
  }
  return std::nullopt;
}

std::vector<std::string> ready_devices(std::string_view devices_output) {
  std::vector<std::string> serials;
  std::string_view rest = devices_output;
  next_line(rest);  // the header
  while (auto serial = next_ready_device(rest)) serials.push_back(std::move(*serial));
  return serials;
}

bool booted_with_supported_release(std::string_view getprop_output) {
  std::string_view rest = getprop_output;
  const auto completed = next_trimmed_line(rest);
  // An unset property prints a blank line, so the release stays on the second line. Empty output
  // gives no line at all, which is unequal to "1" as well.
  if (completed != "1") return false;
  const auto release = next_trimmed_line(rest);
  return release && release_at_least_9(*release);
}

net::awaitable<std::optional<std::string>> find_booted_device(std::filesystem::path adb) {
  const auto listing = co_await run_adb(adb, command_args("devices"), 30s);
  for (const auto& serial : ready_devices(listing ? std::string_view(*listing) : std::string_view())) {
    // One shell call reads both properties, in the order the parser expects. A silent device holds
    // up the search for 10 seconds before the next is asked.
    const auto props = co_await run_adb_for(
        adb, serial, command_args("shell", "getprop sys.boot_completed; getprop ro.build.version.release"),
        10s);
    if (booted_with_supported_release(props ? std::string_view(*props) : std::string_view()))
      co_return serial;
  }
  co_return std::nullopt;
}

// The paths are held by reference across the waits, so the caller must keep them alive until this
// has finished.
net::awaitable<void> connect_adb_ports(const BlueStacksPaths& paths) {
  const auto instances = co_await read_instance_ports(paths.conf);
  for (const auto& instance : instances) {
    co_await run_adb(paths.adb, command_args("connect", "127.0.0.1:" + std::to_string(instance.adb_port)),
                     10s);
  }
}

std::optional<std::string> package_path_from_output(std::string_view output) {
  std::string_view rest = output;
  while (const auto line = next_trimmed_line(rest)) {
    // 8 is the length of "package:", so "package:/data/app/x/base.apk" gives
    // "/data/app/x/base.apk".
    if (line->starts_with("package:")) return std::string(line->substr(8));
  }
  return std::nullopt;
}

bool is_plain_device_path(std::string_view path) {
  return path.starts_with('/') && std::all_of(path.begin(), path.end(), is_plain_path_char);
}

std::string sha256_from_output(std::string_view output) {
  std::string_view rest = trim_unicode_space(output);
  const auto end = std::find_if(rest.begin(), rest.end(), [](unsigned char c) { return std::isspace(c); });
  std::string word(rest.begin(), end);
  // An error line fails here: the first word of "sha256sum: ..." has 10 characters. Only the
  // length is tested, not whether the characters are hexadecimal digits.
  if (word.size() != 64) return "";
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return word;
}

net::awaitable<boost::system::result<std::optional<std::string>, ArenaFailure>> installed_apk_sha(
    std::filesystem::path adb, std::string serial) {
  const auto listing =
      co_await adb_query(adb, serial, command_args("shell", "pm", "path", std::string(arena_package)));
  if (!listing) co_return listing.error();
  const auto path = package_path_from_output(*listing);
  if (!path) co_return std::optional<std::string>();
  // The path becomes part of a shell command line on the device: anything unusual in it is
  // never sent.
  if (!is_plain_device_path(*path)) co_return std::optional<std::string>("");
  const auto digest = co_await adb_query(adb, serial, command_args("shell", "sha256sum", *path));
  if (!digest) co_return digest.error();
  co_return std::optional<std::string>(sha256_from_output(*digest));
}

}  // namespace vt
