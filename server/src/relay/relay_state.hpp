#pragma once
#include "lib/bus.hpp"
#include "lib/http_client_options.hpp"
#include "lib/json_read.hpp"
#include "relay/link_state.hpp"

#include <boost/url/url.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace vt {

// The relay link's shared record, one per process.
struct RelayState {
  RelayState(boost::urls::url relay_url, HttpClientOptions http, std::shared_ptr<Bus> ui_events,
             std::shared_ptr<Bus> relay_actions, LinkState first_link)
      : relay_url(std::move(relay_url)),
        http(http),
        ui_events(std::move(ui_events)),
        relay_actions(std::move(relay_actions)),
        link_(std::move(first_link)) {}

  const boost::urls::url relay_url;
  const HttpClientOptions http;
  const std::shared_ptr<Bus> ui_events;
  const std::shared_ptr<Bus> relay_actions;

  mutable std::mutex link_mutex_;
  LinkState link_;  // guarded by link_mutex_; written only through set_link_state

  std::mutex hook_mutex_;
  std::function<void()> on_signed_out_;  // guarded by hook_mutex_

  mutable std::mutex availability_mutex_;
  json availability_ = json::object();  // guarded by availability_mutex_
};

// Stores the state and publishes {"link": ..., "type": "relay-status"} on ui_events, repeats too.
void set_link_state(RelayState& relay, LinkState state);
LinkState current_link_state(const RelayState& relay);
bool relay_online(const RelayState& relay);

void install_signed_out_hook(RelayState& relay, std::function<void()> hook);
// Runs the hook, if any, while holding its slot's lock.
void run_signed_out_hook(RelayState& relay);

}  // namespace vt
