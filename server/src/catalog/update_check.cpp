/*
 * Answers with the running version beside a version and an address taken from one chosen text. The
 * admin service's reply is that text; the content folder's file is read when no reply came.
 * Whichever was chosen then passes the same parse and the same checks. The two versions are not
 * compared here, so that is left to the caller.
 */
#include "catalog/update_check.hpp"

#include "app/server_config.hpp"
#include "catalog/admin_fetch.hpp"
#include "http/api_error.hpp"
#include "lib/json/json_member.hpp"
#include "lib/runtime/blocking.hpp"
#include "machine/small_file.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace vt {

namespace {

constexpr std::size_t remote_update_limit = 4096;
// update.json is a two-member object; anything far larger is not one.
constexpr std::size_t update_file_limit = 1024 * 1024;

}  // namespace

// Cuts one group off the front per round: "1.0.0" counts 1, 2, 3 and stops when no dot is left. An
// empty group fails at once, which refuses "", "1..0" and "1.0."; "1.2" gets to the end with 2
// groups and fails there.
bool is_update_version(std::string_view text) {
  int groups = 0;
  for (;;) {
    const auto dot = text.find('.');
    const auto group = text.substr(0, dot);
    if (group.empty() ||
        !std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return groups == 3;
}

boost::asio::awaitable<Response> check_update(const AppState& state, Request&) {
  const auto client = make_admin_client(remote_update_limit);
  if (!client) throw api_bad_request("Invalid update client.");

  const boost::urls::url version_url = state.config->version_url;
  auto reply = co_await fetch_from_admin(*client, version_url);
  std::optional<std::string> text;
  if (reply) {
    text = std::move(reply->body);
  } else {
    const auto file = state.config->content_dir / "update.json";
    auto read = [file] { return read_small_file(file, update_file_limit); };
    text = co_await run_blocking(std::move(read));
  }
  if (!text) throw api_not_found("Not found.");

  // A remote answer that is not JSON is an error too: the file does not stand in for it.
  const auto record = parse_json(*text);
  if (!record) throw api_bad_request("Invalid data.");
  const std::string version = string_member_or_empty(*record, "version");
  const std::string url = string_member_or_empty(*record, "url");
  // An empty version or url fails here too, so both members must be present as strings.
  if (!is_update_version(version) || !url.starts_with("https://"))
    throw api_bad_request("Invalid update configuration.");

  const json answer{{"current", VANTORELLE_VERSION}, {"url", url}, {"version", version}};
  co_return json_response(answer);
}

}  // namespace vt
