/*
 * Asks the relay for the gift list and turns its reply into the answer. Only a reply whose source
 * is "room" counts: it leads to the blocking read of the picture index, and its gifts are then
 * checked and rebuilt one by one. Other replies give an empty list with the source "none". A gift
 * with a bad id or name is dropped, while bad coins or a bad picture only fall back to 0 or null.
 */
#include "catalog/gifts.hpp"

#include "app/server_config.hpp"
#include "catalog/gift_images.hpp"
#include "http/api_error.hpp"
#include "lib/base/utf8.hpp"
#include "lib/json/json_member.hpp"
#include "lib/runtime/blocking.hpp"
#include "relay/relay_state.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace vt {
namespace {

constexpr std::size_t max_gift_name_bytes = 100;
constexpr std::int64_t max_gift_coins = 1'000'000;

// A JSON integer as a signed 64-bit value; fractions, exponent forms, texts and larger numbers
// are none.
std::optional<std::int64_t> as_int64(const json* value) {
  if (value == nullptr) return std::nullopt;
  // The unsigned case must come first, because is_number_integer is true for unsigned values too.
  // Without the range test, 9223372036854775808 would turn negative in the cast.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// Both callers make sure that the reply is an object before they ask this.
bool is_room_reply(const json& reply) {
  const json* source = find_member(reply, "source");
  return source != nullptr && source->is_string() && source->get_ref<const std::string&>() == "room";
}

json string_or_null(const json* value) {
  return value != nullptr && value->is_string() ? *value : json(nullptr);
}

// gcc12-coroutine: JSON literal built outside the coroutine
json gifts_request() {
  return json{{"type", "get-gifts"}};
}

}  // namespace

ReplyMatcher matches_gifts_reply() {
  return reply_matcher("gifts", "get-gifts");
}

std::optional<json> normalize_gift(const json& gift, const std::optional<json>& index,
                                   std::string_view cdn_domain) {
  if (!gift.is_object()) return std::nullopt;
  const auto id = as_int64(find_member(gift, "id"));
  if (!id || *id <= 0) return std::nullopt;
  const json* name = find_member(gift, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  const auto& name_text = name->get_ref<const std::string&>();
  // The limit counts bytes, not characters: 34 characters of three bytes each make 102, and the
  // gift is dropped.
  if (name_text.empty() || name_text.size() > max_gift_name_bytes) return std::nullopt;

  const auto coins = as_int64(find_member(gift, "coins"));
  json image = nullptr;
  // A content-folder picture wins over the address in the reply. The index alone decides this; the
  // picture file itself is not looked at here.
  if (has_content_gift_image(index, *id)) {
    image = "/api/gifts/" + std::to_string(*id) + "/image";
  } else if (const json* cdn = find_member(gift, "image");
             cdn != nullptr && cdn->is_string() &&
             is_gift_cdn_url(cdn->get_ref<const std::string&>(), cdn_domain)) {
    image = *cdn;
  }
  // 1,000,000 coins are kept, while 1,000,001, -1, 2.5 or a missing member give 0 and the gift
  // stays listed.
  return json{{"coins", coins && *coins >= 0 && *coins <= max_gift_coins ? *coins : 0},
              {"id", *id},
              {"image", std::move(image)},
              {"name", name_text}};
}

json gift_list_answer(const json& reply, const std::optional<json>& index, std::string_view cdn_domain) {
  if (!reply.is_object() || !is_room_reply(reply)) return json{{"gifts", json::array()}, {"source", "none"}};
  json gifts = json::array();
  if (const json* list = find_member(reply, "gifts"); list != nullptr && list->is_array()) {
    // The cap counts the entries looked at, not the gifts kept, so dropped entries use it up too
    // and the work stays bounded.
    const std::size_t looked_at = std::min(list->size(), max_relay_gifts);
    for (std::size_t i = 0; i < looked_at; ++i)
      if (auto gift = normalize_gift((*list)[i], index, cdn_domain)) gifts.push_back(std::move(*gift));
  }
  const json* room = find_member(reply, "room");
  // The relay's text is valid UTF-8 (the JSON reader checked it), so the cut falls between
  // characters.
  json room_text = room != nullptr && room->is_string()
                       ? json(first_chars(room->get_ref<const std::string&>(), max_gift_room_chars))
                       : json(nullptr);
  return json{{"capturedAt", string_or_null(find_member(reply, "capturedAt"))},
              {"gifts", std::move(gifts)},
              {"room", std::move(room_text)},
              {"source", "room"}};
}

boost::asio::awaitable<Response> get_gifts(const AppState& state, Request&) {
  json request = gifts_request();
  ReplyMatcher matcher = matches_gifts_reply();
  auto reply = co_await state.relay->request(std::move(request), std::move(matcher));
  if (!reply) throw api_unavailable(reply.error().text);

  // The index is read again for every list, and only for a room's list.
  std::optional<json> index;
  if (reply->is_object() && is_room_reply(*reply)) {
    auto work = [content = state.config->content_dir] { return load_gift_image_index(content); };
    index = co_await run_blocking(std::move(work));
  }
  // For a reply that is not a room's the index is still unset, and gift_list_answer returns before
  // it would use it.
  co_return json_response(gift_list_answer(*reply, index, state.config->gift_cdn_domain));
}

}  // namespace vt
