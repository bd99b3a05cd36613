#include "catalog/gift_images.hpp"

#include "app/server_config.hpp"
#include "http/api_error.hpp"
#include "http/remote_address.hpp"
#include "lib/base/text.hpp"
#include "lib/http/http_client.hpp"
#include "lib/json/json_member.hpp"
#include "lib/runtime/blocking.hpp"
#include "machine/small_file.hpp"

#include <boost/url/host_type.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string>

namespace vt {
namespace {

using namespace std::string_view_literals;

// Far above any real index (a few dozen bytes a gift); a larger file is taken as no index.
constexpr std::size_t max_index_bytes = 4 * 1024 * 1024;
constexpr std::chrono::seconds cdn_total_timeout{8};

std::filesystem::path gift_images_folder(const std::filesystem::path& content_dir) {
  return content_dir / "gift-images";
}

// A browser refuses hosts with forbidden code points ("/", "%", "@" ...) that our URL reader lets
// through once decoded; a CDN host is a plain DNS name, so nothing else is taken.
bool is_dns_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

std::optional<boost::urls::url> gift_cdn_url(std::string_view address, std::string_view cdn_domain) {
  if (address.size() > max_gift_image_url_bytes || cdn_domain.empty()) return std::nullopt;
  // The fragment is never sent, and the URL reader takes none: the first '#' always starts it.
  auto url = parse_web_url(address.substr(0, address.find('#')));
  if (!url || url->scheme() != "https" || url->host_type() != boost::urls::host_type::name)
    return std::nullopt;
  const std::string host = url->host_address();  // decoded and lower-cased by the reader
  const std::string domain = lower_ascii(cdn_domain);
  if (!is_dns_name(host)) return std::nullopt;
  if (host == domain) return std::move(*url);
  if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
    return std::move(*url);
  return std::nullopt;
}

// --- content-folder pictures

struct ContentImage {
  std::string bytes;
  std::string_view content_type;  // empty: none was found
};

struct ContentImageKind {
  std::string_view extension;
  std::string_view content_type;
};

constexpr std::array<ContentImageKind, 2> content_image_kinds{
    {{".webp", "image/webp"}, {".png", "image/png"}}};

// The first candidate that can be read, is small enough and is really of its own type.
ContentImage find_content_image(const std::filesystem::path& folder, std::int64_t id) {
  const std::string stem = std::to_string(id);
  for (const auto& kind : content_image_kinds) {
    auto bytes = read_small_file(folder / (stem + std::string(kind.extension)), max_gift_image_bytes);
    if (bytes && sniff_gift_image(*bytes) == kind.content_type) return {std::move(*bytes), kind.content_type};
  }
  return {};
}

// The path's id as a signed 64-bit integer (an optional sign, then digits); else the server's
// own plain-text refusal of an unreadable path.
std::int64_t gift_id_parameter(const Request& request) {
  std::string_view digits = request.params.at("id");
  const bool plus = digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  std::int64_t id = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, id);
  // from_chars knows no '+', and after one only digits may follow.
  const bool signed_well = !digits.empty() && (!plus || (digits.front() >= '0' && digits.front() <= '9'));
  if (!signed_well || error != std::errc() || stop != end)
    throw api_plain_text(400, "Failed to read the path: `id` must be a whole number that fits 64 bits.");
  if (id <= 0) throw api_bad_request("Invalid gift ID.");
  return id;
}

[[noreturn]] void refuse_gift_image(std::string_view text) {
  throw api_bad_request(std::string(text));
}

Response picture_response(std::string bytes, std::string_view content_type) {
  Response response;
  response.headers.push_back({"content-type", std::string(content_type)});
  response.body = std::move(bytes);
  return response;
}

// --- CDN pictures

// The decoded `url` query value; nothing when the query has none. A value whose escapes do not
// decode is no address at all.
std::optional<std::string> url_parameter(const Request& request) {
  std::string_view rest = request.query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), true) != "url"sv) continue;
    if (eq == std::string_view::npos) return std::string{};
    auto value = percent_decode(pair.substr(eq + 1), true);
    if (!value) refuse_gift_image("Invalid TikTok image URL.");
    return value;
  }
  return std::nullopt;
}

boost::urls::url requested_cdn_url(const AppState& state, const Request& request) {
  const auto address = url_parameter(request);
  if (!address) refuse_gift_image("Missing gift image URL.");
  auto url = gift_cdn_url(*address, state.config->gift_cdn_domain);
  if (!url) refuse_gift_image("Invalid TikTok image URL.");
  return std::move(*url);
}

HttpClient gift_image_client() {
  HttpClientOptions options;
  options.total_timeout = cdn_total_timeout;
  options.follow_redirects = false;
  options.body_limit = max_gift_image_bytes;
  auto client = HttpClient::create(options);
  if (!client) refuse_gift_image("Image client unavailable.");
  return std::move(*client);
}

// A redirect is a refusal like any other status outside 2xx: it is never followed.
void check_cdn_head(const boost::system::result<HttpReplyStream>& opened) {
  if (!opened || opened->status() < 200 || opened->status() > 299)
    refuse_gift_image("Gift image unavailable.");
  if (const auto declared = opened->content_length(); declared && *declared > max_gift_image_bytes)
    refuse_gift_image("Gift image unavailable.");
}

// The CDN's own content type is not trusted: the bytes say what the picture is.
Response cdn_picture(boost::system::result<std::string> body) {
  if (!body) {
    if (body.error() == HttpClientError::body_too_large) refuse_gift_image("Gift image too large.");
    refuse_gift_image("Gift image unavailable.");
  }
  if (body->empty() || body->size() > max_gift_image_bytes) refuse_gift_image("Gift image too large.");
  const auto type = sniff_gift_image(*body);
  if (!type) refuse_gift_image("Unsupported gift image.");
  return picture_response(std::move(*body), *type);
}

}  // namespace

bool is_gift_cdn_url(std::string_view address, std::string_view cdn_domain) {
  return gift_cdn_url(address, cdn_domain).has_value();
}

std::optional<std::string_view> sniff_gift_image(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1A\n"sv)) return "image/png"sv;
  if (bytes.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg"sv;
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF"sv && bytes.substr(8, 4) == "WEBP"sv)
    return "image/webp"sv;
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "image/gif"sv;
  return std::nullopt;
}

std::optional<json> load_gift_image_index(const std::filesystem::path& content_dir) {
  const auto text = read_small_file(gift_images_folder(content_dir) / "index.json", max_index_bytes);
  if (!text) return std::nullopt;
  return parse_json(*text);
}

bool has_content_gift_image(const std::optional<json>& index, std::int64_t id) {
  if (!index || !index->is_object()) return false;
  return find_string_member(*index, std::to_string(id)) != nullptr;
}

boost::asio::awaitable<Response> serve_gift_image(const AppState& state, Request& request) {
  const std::int64_t id = gift_id_parameter(request);
  auto work = [folder = gift_images_folder(state.config->content_dir), id] {
    return find_content_image(folder, id);
  };
  auto found = co_await run_blocking(std::move(work));
  if (found.content_type.empty()) refuse_gift_image("Gift image unavailable.");
  co_return picture_response(std::move(found.bytes), found.content_type);
}

boost::asio::awaitable<Response> proxy_gift_image(const AppState& state, Request& request) {
  HttpClientRequest fetch;
  fetch.url = requested_cdn_url(state, request);
  const HttpClient client = gift_image_client();
  auto opened = co_await client.open(fetch);
  check_cdn_head(opened);
  auto body = co_await opened->read_body();
  co_return cdn_picture(std::move(body));
}

}  // namespace vt
