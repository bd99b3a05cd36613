// The local guard and the access cookie over header values the HTTP parser would not let
// through (control characters, any bytes): each input line is "name:value" with the name in
// lower case, as the server keeps it.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "http/layers.hpp"
#include "lib/http/http_types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint16_t port = 47123;
  constexpr std::string_view token = "fuzz-session-token";
  std::string_view input = vt::fuzz::as_text(data, size);

  vt::Request request;
  request.peer = boost::asio::ip::make_address_v4("127.0.0.1");
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
  }

  const bool guard = vt::local_guard_passes(request, port);
  if (guard) {
    vt::fuzz::check(request.header("host") == "127.0.0.1:47123", "the guard passes only our own Host");
    vt::fuzz::check(request.header_count("host") == 1, "the guard passes only one Host");
  }
  const bool cookie = vt::has_app_cookie(request, token);
  if (cookie)
    vt::fuzz::check(request.header_count("cookie") > 0, "the cookie passes only with a Cookie header");
  // From another machine nothing passes.
  request.peer = boost::asio::ip::make_address_v4("192.168.1.2");
  vt::fuzz::check(!vt::local_guard_passes(request, port), "the guard refuses a remote peer");
  return 0;
}
