/*
 * Installs the package in the running emulator by one of two routes and returns what the installer
 * printed. The first route copies the file into a folder that the PC and the device share and runs
 * the device's own pm on it; the second is a plain adb install. A folder missing on either side, a
 * failed copy or an unexpected pm answer leads to the second route, while an adb failure ends the
 * attempt. A successful outcome only means that adb ran: the caller has to read the text to learn
 * whether the package was accepted.
 */
#include "arena/apk_install.hpp"

#include "arena/adb_device.hpp"
#include "lib/base/utf8.hpp"
#include "lib/log/log.hpp"
#include "lib/process/command_args.hpp"
#include "lib/process/hidden_command.hpp"
#include "lib/runtime/blocking.hpp"

#include <boost/asio/post.hpp>

namespace vt {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// The device's name for the folder that the PC reaches as paths.shared_folder; a copy written
// through one is installed through the other.
constexpr std::string_view device_shared_folder = "/mnt/windows/BstSharedFolder";
constexpr std::string_view shared_copy_name = "vantorelle-qorva-stars.apk";

ArenaFailure closed() {
  return ArenaFailure{"BlueStacks was closed. Press Play to start it again."};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A missing file is no error and a failed removal is ignored, so removing twice does no harm. The
// job also runs on the pool with no one to catch an exception.
void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The client's copy in the shared folder, removed however the install through it ends: awaited
// on the way, as every file operation is, or, when the step ends otherwise (a stop throws out of
// its waits, or the task is torn down with its context), handed to the blocking pool from here.
class SharedCopy {
 public:
  explicit SharedCopy(std::filesystem::path path) : path_(std::move(path)) {}
  // A second owner would delete the file while the first still needs it.
  SharedCopy(const SharedCopy&) = delete;
  SharedCopy& operator=(const SharedCopy&) = delete;
  ~SharedCopy() {
    if (removed_) return;
    try {
      // The job takes the path with it because this object is gone by the time it runs. Posting
      // does not wait, so the destructor never blocks its thread on the disk.
      net::post(blocking_pool(), [path = std::move(path_)] { remove_file(path); });
    } catch (...) {
      // Out of memory: the copy stays, as after a failed removal.
    }
  }

  const std::filesystem::path& path() const { return path_; }

  net::awaitable<void> remove() {
    // Works on a copy of the path: if the wait throws, the destructor still needs path_ to try
    // again.
    auto removal = [path = path_] { remove_file(path); };
    co_await run_blocking(std::move(removal));
    // Reached only when the wait ended normally.
    removed_ = true;
  }

 private:
  std::filesystem::path path_;
  bool removed_ = false;
};

net::awaitable<AdbOutcome> install_with_adb(const BlueStacksPaths& paths, const std::string& serial,
                                            const std::filesystem::path& apk, ArenaState& arena) {
  arena.set_setup_step(
      "Installing the game in BlueStacks… this can take several minutes. Keep BlueStacks open.");
  // -r replaces an installed package and keeps its data, -d allows an older version over a newer
  // one. The limit is 20 minutes, against 5 for pm on the shared copy.
  co_return co_await run_adb_watched(paths.adb, paths.player, serial,
                                     command_args("install", "-r", "-d", lossy_utf8(apk.string())), 1200s);
}

}  // namespace

net::awaitable<AdbOutcome> install_apk(const BlueStacksPaths& paths, std::string serial,
                                       std::filesystem::path apk, ArenaState& arena) {
  // Asked first so that a closed emulator gets its own message instead of whatever the listing
  // would make of it.
  const bool online = co_await device_online(paths.adb, serial);
  if (!online) co_return AdbOutcome(boost::system::in_place_error, closed());
  // A missing folder still counts as a successful run here, since exit statuses are not looked at.
  // The complaint of ls is part of the returned text and is searched for below.
  const auto listing = co_await adb_on_device(paths.adb, serial,
                                              command_args("shell", "ls", std::string(device_shared_folder)));
  if (!listing) co_return listing.error();

  auto shared_folder_exists = [folder = paths.shared_folder] {
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
  };
  const bool shared_on_pc = co_await run_blocking(std::move(shared_folder_exists));
  if (!shared_on_pc || contains(*listing, "No such file")) {
    auto installed = co_await install_with_adb(paths, serial, apk, arena);
    co_return installed;
  }

  // Whatever a copy under way has written goes too.
  SharedCopy shared(paths.shared_folder / shared_copy_name);
  // The job owns both paths. Overwriting lets it replace a copy left by an earlier install, which
  // would otherwise make the copying fail.
  auto copy_in = [apk, copy = shared.path()] {
    std::error_code error;
    return std::filesystem::copy_file(apk, copy, std::filesystem::copy_options::overwrite_existing, error) &&
           !error;
  };
  const bool copied = co_await run_blocking(std::move(copy_in));
  if (!copied) {
    // Done before the fallback and not left to the destructor, so that a partial copy does not
    // take up disk space during the long install.
    co_await shared.remove();
    auto installed = co_await install_with_adb(paths, serial, apk, arena);
    co_return installed;
  }

  auto installed = co_await run_adb_watched(
      paths.adb, paths.player, serial,
      command_args("shell", "pm", "install", "-r", "-d",
                   std::string(device_shared_folder) + "/" + std::string(shared_copy_name)),
      300s);
  // Comes before the outcome is examined, so every return below leaves the folder without the
  // copy.
  co_await shared.remove();
  if (!installed) co_return installed;
  // An incompatible update is refused because the signatures differ, and adb install would meet
  // the same refusal, so the text goes back as it is. Other refusals, such as one for lack of
  // storage, get a second try.
  if (contains(*installed, "Success") || contains(*installed, "INSTALL_FAILED_UPDATE_INCOMPATIBLE"))
    co_return installed;
  log::warn(log::stars, "shared-folder install failed, using adb install",
            {{"output", trim_unicode_space(*installed)}});
  co_return co_await install_with_adb(paths, serial, apk, arena);
}

net::awaitable<boost::system::result<std::optional<std::string>, ArenaFailure>> installed_game_sha(
    std::filesystem::path adb, std::string serial) {
  co_return co_await installed_apk_sha(std::move(adb), std::move(serial));
}

}  // namespace vt
