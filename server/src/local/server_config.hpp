#pragma once
#include "identity/relay_key.hpp"

#include <boost/url/url.hpp>

#include <filesystem>

namespace vt {

// The local host's fixed inputs, filled by the program entry (or the headless host).
struct ServerConfig {
  std::filesystem::path content_dir;
  boost::urls::url relay_url;
  boost::urls::url catalog_url;
  boost::urls::url version_url;
  boost::urls::url game_server_url;
  RelayPublicKey relay_key;  // the relay's signing key: the build's, or a test key for the headless host
};

}  // namespace vt
