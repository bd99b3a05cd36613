#include "relay/relay_state.hpp"

namespace vt {

void set_link_state(RelayState& relay, LinkState state) {
  json message = {{"link", serialize_link_state(state)}, {"type", "relay-status"}};
  {
    std::lock_guard lock(relay.link_mutex_);
    relay.link_ = std::move(state);
  }
  relay.ui_events->publish(std::move(message));
}

LinkState current_link_state(const RelayState& relay) {
  std::lock_guard lock(relay.link_mutex_);
  return relay.link_;
}

bool relay_online(const RelayState& relay) {
  std::lock_guard lock(relay.link_mutex_);
  return relay.link_.kind == LinkState::Kind::online;
}

void install_signed_out_hook(RelayState& relay, std::function<void()> hook) {
  std::lock_guard lock(relay.hook_mutex_);
  relay.on_signed_out_ = std::move(hook);
}

void run_signed_out_hook(RelayState& relay) {
  std::lock_guard lock(relay.hook_mutex_);
  if (relay.on_signed_out_) relay.on_signed_out_();
}

}  // namespace vt
