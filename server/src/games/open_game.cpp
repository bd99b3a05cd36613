/*
 * Finds or loads the package of a game and keeps it in the shared state behind state.game.
 * open_game looks there under a read view, reads the file through run_blocking on a miss, then
 * takes a write view to register the result. running_package never loads: it serves only a game
 * that was already opened and made the running one.
 */
#include "games/open_game.hpp"

#include "app/game_id.hpp"
#include "app/server_config.hpp"
#include "games/active_game.hpp"
#include "http/api_error.hpp"
#include "lib/log/log.hpp"
#include "lib/runtime/blocking.hpp"
#include "machine/small_file.hpp"

#include <exception>
#include <limits>
#include <optional>
#include <variant>

namespace vt {
namespace {

// Keeps a file that gave no bytes (404) apart from a package that failed to open (503).
struct NotInstalled {};
using Opened = std::variant<GamePackageHandle, PackageError, NotInstalled>;

// A package is kept whole in memory, so the file is read whole; its size is not capped here.
Opened read_and_open(const std::filesystem::path& file) {
  auto bytes = read_small_file(file, std::numeric_limits<std::size_t>::max());
  if (!bytes) return NotInstalled{};
  auto package = open_package(std::move(*bytes));
  if (!package) return package.error();
  return *package;
}

}  // namespace

boost::asio::awaitable<GamePackageHandle> open_game(const AppState& state, std::string_view id) {
  if (!is_package_game_id(id)) throw api_bad_request("Invalid game id.");
  {
    // The view lives only in this block, so it is gone before the co_await below.
    const auto view = state.game->read();
    if (const auto found = view.game.packages.find(id); found != view.game.packages.end())
      co_return found->second;
  }

  const auto file = package_path(state.config->content_dir, id);
  auto work = [file] { return read_and_open(file); };
  std::optional<Opened> opened;
  try {
    opened = co_await run_blocking(std::move(work));
  } catch (const std::exception&) {
    // Out of memory for a large package, or the pool could not run the work.
  }
  if (!opened) throw api_unavailable("Could not open the game.");
  if (std::holds_alternative<NotInstalled>(*opened)) throw api_not_found("This game is not installed.");
  if (const auto* failure = std::get_if<PackageError>(&*opened)) {
    log::warn(log::catalog, "package open failed", {{"error", failure->text()}});
    throw api_unavailable("Could not open the game.");
  }
  auto package = std::get<GamePackageHandle>(std::move(*opened));

  auto view = state.game->write();
  const auto running = view.game.running;
  // With "a" running and "b" open, opening "c" drops "b" and keeps "a". With nothing running, the
  // empty optional differs from every key, so all entries go.
  std::erase_if(view.game.packages, [&](const auto& entry) { return entry.first != running; });
  view.game.packages.insert_or_assign(std::string(id), package);
  co_return package;
}

GamePackageHandle running_package(const AppState& state, std::string_view id) {
  const auto view = state.game->read();
  // An empty `running` never equals an id, so having no running game is refused here too.
  if (view.game.running != id) throw api_forbidden("Start this game from the Games page.");
  const auto found = view.game.packages.find(id);
  if (found == view.game.packages.end()) throw api_forbidden("Start this game from the Games page.");
  return found->second;
}

}  // namespace vt
