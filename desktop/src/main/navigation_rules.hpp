#pragma once
// What the web view may do beyond showing the studio page: where it may navigate, which
// new-window requests open the browser, and which downloads reach the save dialog. Pure
// decisions, kept in this header so that the unit tests, which do not link the window, check
// exactly the code the program runs.
#include "http/remote_address.hpp"
#include "lib/base/text.hpp"
#include "lib/base/utf8.hpp"
#include "platform/open_link.hpp"
#include "platform/save_dialog.hpp"

#include <boost/url/url.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// A tuple origin: scheme, host and port, the port filled in from the scheme when the URL has none.
struct Origin {
  std::string scheme;
  std::string host;
  std::uint32_t port = 0;
  bool operator==(const Origin&) const = default;
};

// The origin of a parsed URL; nothing for an opaque origin (data:, about:, file:, unknown
// schemes, a blob: address whose inner URL is not http or https).
inline std::optional<Origin> origin_of(const boost::urls::url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme == "blob") {
    // A blob: address belongs to the origin of the document that made it, written inside it.
    auto inner = parse_web_url(url.encoded_path());
    if (!inner || (inner->scheme() != "http" && inner->scheme() != "https")) return std::nullopt;
    return origin_of(*inner);
  }
  std::uint32_t default_port = 0;
  if (scheme == "http" || scheme == "ws")
    default_port = 80;
  else if (scheme == "https" || scheme == "wss")
    default_port = 443;
  else if (scheme == "ftp")
    default_port = 21;
  else
    return std::nullopt;
  if (!url.has_authority() || url.encoded_host().empty()) return std::nullopt;

  std::uint32_t port = default_port;
  if (url.has_port() && !url.port().empty()) {
    port = 0;
    for (char c : url.port()) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;  // not a URL at all
    }
  }
  return Origin{std::string(scheme), std::string(url.encoded_host()), port};
}

// on_navigation: "about:blank" and addresses of the app's own origin go on; everything else,
// and anything that does not parse, is cancelled.
inline bool allows_navigation(const Origin& app_origin, std::string_view url) {
  if (url == "about:blank") return true;
  // The fragment never changes the origin, and the URL parser takes absolute URLs without one.
  const auto parsed = parse_web_url(url.substr(0, url.find('#')));
  if (!parsed) return false;
  const auto origin = origin_of(*parsed);
  return origin && *origin == app_origin;
}

// on_new_window never opens a window; only an address that begins with exactly "https://" goes
// to the default browser (plain http, other schemes and capitalised schemes open nothing).
inline bool opens_in_browser(std::string_view url) {
  return url.starts_with("https://");
}

// The studio's exports are blob: downloads; every other download is cancelled.
inline bool is_studio_download(std::string_view url) {
  return url.starts_with("blob:");
}

// The dialog's defaults follow the suggested name's extension: "gif" in any ASCII case gives the
// GIF name, anything else (another extension, none, bytes that are not those three letters) the PNG one.
inline SaveDefaults save_defaults_for(std::string_view suggested_name) {
  const auto is_gif = [&] {
    const std::string extension =
        std::filesystem::path(std::string(suggested_name)).filename().extension().string();
    if (extension.size() != 4) return false;  // the dot and three characters
    return equals_ignoring_ascii_case(std::string_view(extension).substr(1), "gif");
  };
  if (is_gif()) return {"vantorelle-overlay.gif", "gif"};
  return {"vantorelle-overlay.png", "png"};
}

// on_download: where the file goes, or nothing to cancel the download. The dialog is shown only
// for a studio export; a choice that is not valid UTF-8 cancels too.
inline std::optional<std::string> download_destination(std::string_view url, std::string_view suggested_name,
                                                       SaveDialog& dialog) {
  if (!is_studio_download(url)) return std::nullopt;
  auto chosen = dialog.ask(save_defaults_for(suggested_name));
  if (!chosen || chosen->empty() || !is_valid_utf8(*chosen)) return std::nullopt;
  return chosen;
}

// on_new_window: opens the address in the browser when it may leave the program. A failure to
// open leaves the view as it is and is not reported.
inline void open_new_window_request(std::string_view url, LinkOpener& opener) {
  if (opens_in_browser(url)) (void)opener.open(std::string(url));
}

}  // namespace vt
