#pragma once
#include "catalog/catalog_file.hpp"
#include "lib/json/json_read.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vt {

// The new "games" list when the admin service's metadata `remote` is usable: its games in its
// order (at most 500; ids that pass is_catalog_id), each the local game of that id (or just the
// id) with the remote's display texts, kind and status laid over it. Nothing when the remote
// list is missing, too long or yields no game: the local list then stays.
std::optional<json> merge_remote_games(const LocalGames& local, const json& remote);

// Whether the package of a web game (an id that passed is_package_game_id) is installed.
using PackageExists = std::function<bool(const std::string& id)>;

// Removes the members internal to the content folder from every game object of `games` and sets
// its "playable". Elements that are not objects are left as they are.
void finish_catalog_games(json& games, bool merged, const PackageExists& package_exists);

}  // namespace vt
