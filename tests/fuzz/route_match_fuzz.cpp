// The route match on raw paths, against the program's own route table: whatever the path, a
// match is one of the table's routes with parameters that are pieces of the path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.hpp"
#include "lib/base/utf8.hpp"
#include "lib/http/http_types.hpp"
#include "start/routes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<const vt::Site> site = vt::build_router(vt::AppState{});
  const std::string_view path = vt::fuzz::as_text(data, size);

  const auto match = site->router.match(path);
  if (!match) return 0;
  vt::fuzz::check(match->route != nullptr && !match->route->methods.empty(), "a match is a route");
  for (const auto& [name, raw] : match->raw_params) {
    // A rest parameter is the rest of the path as it stands, which may be one empty segment.
    const bool rest = match->route->pattern.find("{*" + std::string(name) + "}") != std::string::npos;
    vt::fuzz::check(rest || !raw.empty(), "a segment parameter takes at least one character");
    vt::fuzz::check(raw.data() >= path.data() && raw.data() + raw.size() <= path.data() + path.size(),
                    "a parameter is a piece of the path");
    vt::fuzz::check(match->route->pattern.find(name) != std::string::npos,
                    "a parameter is named by its pattern");
    for (const bool plus_is_space : {false, true}) {
      if (const auto decoded = vt::percent_decode(raw, plus_is_space)) {
        vt::fuzz::check(decoded->size() <= raw.size(), "decoding never lengthens");
        (void)vt::is_valid_utf8(*decoded);
      }
    }
  }
  return 0;
}
