#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"
#include "relay/pending_request.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace vt {

// The gifts viewers can send in the streamer's live room, as the relay knows them.

inline constexpr std::size_t max_relay_gifts = 3'000;  // later ones are never looked at
inline constexpr std::size_t max_gift_room_chars = 32;

// The relay's "gifts" reply, or a control-error of get-gifts.
ReplyMatcher matches_gifts_reply();

// One relay gift as the page gets it ({"coins", "id", "image", "name"}), or nothing when it is
// malformed. `index` is the content folder's picture index, when there is one; its picture wins
// over the relay's, which is taken only when it is an address on `cdn_domain`.
std::optional<json> normalize_gift(const json& gift, const std::optional<json>& index,
                                   std::string_view cdn_domain);

// The page's answer for the relay's reply: the room's cleaned list, or no gifts without a room.
json gift_list_answer(const json& reply, const std::optional<json>& index, std::string_view cdn_domain);

// GET /api/gifts: asks the relay; its failures are 503 with the relay round's texts.
boost::asio::awaitable<Response> get_gifts(const AppState& state, Request& request);

}  // namespace vt
