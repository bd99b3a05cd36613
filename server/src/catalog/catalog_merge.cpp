/*
 * Builds the catalogue's game list in two steps. The first lays a remote list's accepted members
 * over copies of the local games; the second strips the internal members and computes "playable".
 * The second must be told whether the first replaced the list, because a game's status counts only
 * in a merged list.
 */
#include "catalog/catalog_merge.hpp"

#include "app/game_id.hpp"
#include "catalog/catalog_id.hpp"
#include "lib/json/json_member.hpp"

#include <array>
#include <string_view>

namespace vt {

namespace {

constexpr std::size_t max_remote_games = 500;
constexpr std::size_t max_remote_text = 1000;  // bytes
constexpr std::array<const char*, 7> remote_members{"title", "tagline", "description", "kind",
                                                    "genre", "status",  "accent"};
constexpr std::array<const char*, 3> internal_members{"webRoot", "cover", "mapping"};

bool is_ready(const json& game) {
  return string_member_is(game, "status", "ready");
}

bool is_playable(const json& game, bool merged, const PackageExists& package_exists) {
  const std::string id = string_member_or_empty(game, "id");
  // The arena game needs no package, so it is playable at once unless a merged list leaves it
  // without the status "ready".
  if (id == arena_game_id) return merged ? is_ready(game) : true;
  if (!string_member_is(game, "kind", "web")) return false;
  if (merged && !is_ready(game)) return false;
  // The id's form is tested first, so the package look-up runs only for ids that can name a
  // package.
  return is_package_game_id(id) && package_exists(id);
}

}  // namespace

std::optional<json> merge_remote_games(const LocalGames& local, const json& remote) {
  if (!remote.is_object()) return std::nullopt;
  const auto remote_games = remote.find("games");
  if (remote_games == remote.end() || !remote_games->is_array() || remote_games->size() > max_remote_games)
    return std::nullopt;

  json merged = json::array();
  for (const auto& element : *remote_games) {
    if (!element.is_object()) continue;
    const std::string* id_member = find_string_member(element, "id");
    if (id_member == nullptr) continue;
    const std::string& id = *id_member;
    if (!is_catalog_id(id)) continue;

    const auto local_game = local.find(id);
    // Starting from a copy of the local game means that a remote member that is missing, not a
    // string or over 1000 bytes leaves the local value standing.
    json game = local_game != local.end() ? local_game->second : json{{"id", id}};
    for (const char* name : remote_members) {
      const std::string* value = find_string_member(element, name);
      if (value != nullptr && value->size() <= max_remote_text) game[name] = *value;
    }
    merged.push_back(std::move(game));
  }
  if (merged.empty()) return std::nullopt;
  return std::optional<json>(std::move(merged));
}

void finish_catalog_games(json& games, bool merged, const PackageExists& package_exists) {
  if (!games.is_array()) return;
  for (auto& game : games) {
    if (!game.is_object()) continue;
    for (const char* name : internal_members) game.erase(name);
    game["playable"] = is_playable(game, merged, package_exists);
  }
}

}  // namespace vt
