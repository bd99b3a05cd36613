/*
 * Answers a cover request from the first source that has the picture: the cache, the admin service
 * when its address is https, then the content folder. Only the admin service's pictures enter the
 * cache, so local ones are read again on each request. The cache is unlocked during the fetch, so
 * two requests for the same uncached cover may both fetch it, and the later insert replaces the
 * earlier.
 */
#include "catalog/cover_route.hpp"

#include "app/server_config.hpp"
#include "catalog/admin_fetch.hpp"
#include "catalog/catalog_id.hpp"
#include "catalog/cover_cache.hpp"
#include "http/api_error.hpp"
#include "lib/runtime/blocking.hpp"
#include "machine/small_file.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace vt {

namespace {

constexpr std::size_t remote_cover_limit = 4'194'304;
// Pictures shipped in the content folder; anything far larger is not one and is not read.
constexpr std::size_t local_cover_limit = 16 * 1024 * 1024;

constexpr std::array<std::string_view, 4> accepted_types{"image/webp", "image/png", "image/jpeg",
                                                         "image/gif"};

struct LocalCover {
  std::string_view extension;
  std::string_view content_type;
};
constexpr std::array<LocalCover, 3> local_covers{{
    {".webp", "image/webp"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
}};

// Bytes outside the kept set become "%" and two hex digits, the high half first: ":" is 0x3A, so
// "a:b" becomes "a%3Ab".
std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // A plain char may be negative, which std::isalnum does not accept; as an unsigned byte it
    // also keeps both hex indexes within 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0f];
    }
  }
  return out;
}

Response picture(std::string_view content_type, std::string bytes) {
  Response response;
  response.headers.push_back({"content-type", std::string(content_type)});
  response.body = std::move(bytes);
  return response;
}

// The admin service's picture when its answer is acceptable; nothing otherwise, silently.
boost::asio::awaitable<std::optional<CachedCover>> fetch_remote_cover(const boost::urls::url& url) {
  const auto client = make_admin_client(remote_cover_limit);
  if (!client) co_return std::nullopt;
  auto reply = co_await fetch_from_admin(*client, url);
  if (!reply) co_return std::nullopt;
  const auto type = reply->header("content-type");
  if (!type || std::find(accepted_types.begin(), accepted_types.end(), *type) == accepted_types.end())
    co_return std::nullopt;
  // The bytes sit behind a shared pointer, so copying a cover into or out of the cache does not
  // copy the picture. Its age counts from the end of the fetch.
  CachedCover cover{std::string(*type), std::make_shared<const std::string>(std::move(reply->body)),
                    ProgramClock::now()};
  co_return cover;
}

// Blocking: the first of covers/<id>.webp, .png and .jpg whose metadata can be read, read whole.
std::optional<Response> read_local_cover(const std::filesystem::path& content_dir, const std::string& id) {
  const auto folder = content_dir / "covers";
  for (std::size_t i = 0; i < local_covers.size(); ++i) {
    const auto file = folder / (id + std::string(local_covers[i].extension));
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    const bool last = i + 1 == local_covers.size();
    // The last candidate is not skipped even when its status fails; the read below then decides
    // the outcome.
    if (!last && (ec || !std::filesystem::exists(status))) continue;
    auto bytes = read_small_file(file, local_cover_limit);
    // A file that is present but cannot be read ends the search, and later extensions are not
    // tried.
    if (!bytes) return std::nullopt;
    return picture(local_covers[i].content_type, std::move(*bytes));
  }
  return std::nullopt;
}

}  // namespace

boost::urls::url admin_cover_url(const boost::urls::url& catalog_url, std::string_view id) {
  boost::urls::url url = catalog_url;
  // Scheme, host and port carry over from the catalogue address; its own path and query are
  // replaced.
  url.set_encoded_path("/api/catalog-public/cover");
  const std::string query = "id=" + form_encode(id);
  // The value is already encoded; the plain setter would encode its "%" once more as "%25".
  url.set_encoded_query(query);
  return url;
}

boost::asio::awaitable<Response> get_cover(const AppState& state, Request& request) {
  const std::string id = request.params.at("id");
  // This must come before any other use of the id: it lets no slash through, and read_local_cover
  // builds a file name from the id.
  if (!is_catalog_id(id)) throw api_bad_request("Invalid game id.");
  // The page passes a version number; it only tells cache entries apart and is not sent on.
  const std::string key = id + ":" + request.query_value("v").value_or("");

  std::optional<CachedCover> cached;
  {
    auto locked = lock_cover_cache();
    cached = locked.cache.fresh(key, ProgramClock::now());
  }
  if (cached) co_return picture(cached->content_type, *cached->bytes);

  const boost::urls::url catalog_url = state.config->catalog_url;
  if (is_https(catalog_url)) {
    const boost::urls::url url = admin_cover_url(catalog_url, id);
    auto fetched = co_await fetch_remote_cover(url);
    if (fetched) {
      {
        auto locked = lock_cover_cache();
        // Inserts a copy, because the answer below still needs the cover.
        locked.cache.insert(key, *fetched);
      }
      co_return picture(fetched->content_type, *fetched->bytes);
    }
  }

  const std::filesystem::path content_dir = state.config->content_dir;
  auto read = [content_dir, id] { return read_local_cover(content_dir, id); };
  auto local = co_await run_blocking(std::move(read));
  if (!local) throw api_not_found("Not found.");
  co_return std::move(*local);
}

}  // namespace vt
