#pragma once
#include "lib/json/json_read.hpp"

#include <string>

namespace vt {

// How the live link to the relay stands, as the page is told.
struct LinkState {
  enum class Kind { signed_out, connecting, online, refused, offline };
  Kind kind = Kind::signed_out;
  std::string detail;  // only for connecting, refused and offline

  static LinkState signed_out() { return {Kind::signed_out, {}}; }
  static LinkState connecting(std::string detail) { return {Kind::connecting, std::move(detail)}; }
  static LinkState online() { return {Kind::online, {}}; }
  static LinkState refused(std::string detail) { return {Kind::refused, std::move(detail)}; }
  static LinkState offline(std::string detail) { return {Kind::offline, std::move(detail)}; }

  bool operator==(const LinkState&) const = default;
};

std::string_view link_state_tag(LinkState::Kind kind);
json serialize_link_state(const LinkState& state);

}  // namespace vt
