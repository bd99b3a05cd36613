#pragma once
#include "identity/relay_key.hpp"

#include <boost/url/url.hpp>

#include <filesystem>
#include <string>

namespace vt {

// The local host's fixed inputs, filled by the program entry (or the headless host).
struct ServerConfig {
  std::filesystem::path content_dir;
  boost::urls::url relay_url;
  boost::urls::url catalog_url;
  boost::urls::url version_url;
  boost::urls::url game_server_url;
  RelayPublicKey relay_key;  // the relay's signing key: the build's, or a test key for the headless host
  // The image CDN's domain: gift pictures are fetched only from https addresses on it or under it.
  std::string gift_cdn_domain = VANTORELLE_CDN_DOMAIN;
};

}  // namespace vt
