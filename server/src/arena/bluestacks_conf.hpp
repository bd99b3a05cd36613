#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// One emulator instance of bluestacks.conf.
struct EmulatorInstance {
  std::string name;          // 1 or more of A-Z, a-z, 0-9 and "_"
  std::uint16_t adb_port{};  // where its adb endpoint listens on 127.0.0.1; never 0

  bool operator==(const EmulatorInstance&) const = default;
};

// The configuration text with adb switched on, or nothing when it already is. Lines keep their
// order; the adb line is rewritten or added last; the text's line break ("\r\n" when it holds
// one anywhere, else "\n") joins the lines and ends the text.
std::optional<std::string> enable_adb_in_conf(std::string_view text);

// `bst.enable_adb_access="1"` for a line that, past its leading blanks, sets
// bst.enable_adb_access; any other line as it is.
std::string rewrite_adb_line(std::string_view line);

// The instances of a configuration text with a valid name and adb port, highest Android
// version first (instances of equal rank in the file's order).
std::vector<EmulatorInstance> instances_from_conf(std::string_view text);

// instances_from_conf of the file; a file that cannot be read counts as empty.
boost::asio::awaitable<std::vector<EmulatorInstance>> read_instance_ports(std::filesystem::path conf);

// 13, 11, 9 or 7 for an instance name beginning with Tiramisu, Rvc, Pie or Nougat; else 0.
int android_rank(std::string_view instance_name);

// Whether `first` has a strictly higher rank than `second`.
bool instance_sorts_before(const EmulatorInstance& first, const EmulatorInstance& second);

// The configuration file as text; it must be valid UTF-8. Runs on the blocking pool.
boost::asio::awaitable<boost::system::result<std::string>> read_conf_text(std::filesystem::path conf);

// Replaces the configuration file with `text` so that it is never seen half written: a
// temporary file beside it, flushed to disk, renamed over it. Runs on the blocking pool.
boost::asio::awaitable<boost::system::result<void>> write_conf_text(std::filesystem::path conf,
                                                                    std::string text);

}  // namespace vt
