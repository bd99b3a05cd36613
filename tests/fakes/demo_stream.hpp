#pragma once
#include "lib/json/json_read.hpp"

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <string_view>

namespace vt::test {

// The gifts a room of the fake relay offers: `gifts` elements of its get-gifts reply.
json demo_gifts();

// A made-up live room: each call to next() is one viewer event (a gift, likes or a comment) as
// the relay reports it, followed by the `action` messages it fires. Actions follow the
// streamer's bindings for the selected game (relay trigger names: gift by name, likes every N,
// chat containing a text); a gift that no binding takes fires a plain action for the game.
class DemoStream {
 public:
  explicit DemoStream(unsigned seed);

  // `bindings` is the selected game's binding records (an array, or null when none).
  std::vector<json> next(const json& bindings, std::string_view game,
                         std::chrono::steady_clock::time_point now);

 private:
  json fired_actions(const json& event, const json& bindings, std::chrono::steady_clock::time_point now);

  std::mt19937 random_;
  std::map<std::string, long long> likes_toward_;  // by binding id: likes not yet spent
  std::map<std::string, std::chrono::steady_clock::time_point> last_fired_;  // by binding id
};

}  // namespace vt::test
