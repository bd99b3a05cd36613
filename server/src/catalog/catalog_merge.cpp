#include "catalog/catalog_merge.hpp"

#include "catalog/game_id.hpp"

#include <array>
#include <string_view>

namespace vt {

namespace {

constexpr std::size_t max_remote_games = 500;
constexpr std::size_t max_remote_text = 1000;  // bytes
constexpr std::array<const char*, 7> remote_members{"title", "tagline", "description", "kind",
                                                    "genre", "status",  "accent"};
constexpr std::array<const char*, 3> internal_members{"webRoot", "cover", "mapping"};
constexpr std::string_view arena_game_id = "qorva-stars";

bool is_string_member(const json& object, const char* name, std::string_view value) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

bool is_ready(const json& game) {
  return is_string_member(game, "status", "ready");
}

bool is_playable(const json& game, bool merged, const PackageExists& package_exists) {
  const auto id_member = game.find("id");
  const std::string id =
      id_member != game.end() && id_member->is_string() ? id_member->get<std::string>() : std::string();
  if (id == arena_game_id) return merged ? is_ready(game) : true;
  if (!is_string_member(game, "kind", "web")) return false;
  if (merged && !is_ready(game)) return false;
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
    const auto id_member = element.find("id");
    if (id_member == element.end() || !id_member->is_string()) continue;
    const auto& id = id_member->get_ref<const std::string&>();
    if (!is_catalog_id(id)) continue;

    const auto local_game = local.find(id);
    json game = local_game != local.end() ? local_game->second : json{{"id", id}};
    for (const char* name : remote_members) {
      const auto value = element.find(name);
      if (value != element.end() && value->is_string() &&
          value->get_ref<const std::string&>().size() <= max_remote_text)
        game[name] = *value;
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
