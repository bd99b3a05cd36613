/*
 * Turns a link state into the JSON told to the page, with link_state_tag supplying its "state"
 * member.
 */
#include "relay/link_state.hpp"

namespace vt {

std::string_view link_state_tag(LinkState::Kind kind) {
  switch (kind) {
    case LinkState::Kind::signed_out:
      return "signed-out";
    case LinkState::Kind::connecting:
      return "connecting";
    case LinkState::Kind::online:
      return "online";
    case LinkState::Kind::refused:
      return "refused";
    case LinkState::Kind::offline:
      return "offline";
  }
  // Reached only by a value outside the enumeration, since the switch covers each kind.
  return "offline";
}

json serialize_link_state(const LinkState& state) {
  json out = json::object();
  out["state"] = link_state_tag(state.kind);
  switch (state.kind) {
    case LinkState::Kind::connecting:
    case LinkState::Kind::refused:
    case LinkState::Kind::offline:
      // Written even when empty, so these three kinds always carry the member.
      out["detail"] = state.detail;
      break;
    case LinkState::Kind::signed_out:
    case LinkState::Kind::online:
      break;
  }
  return out;
}

}  // namespace vt
