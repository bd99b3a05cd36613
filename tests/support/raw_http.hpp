#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

// Sends `request` bytes as they are (so tests can send what no client library would) to
// 127.0.0.1:port and reads one answer; nothing when the connection fails or times out.
std::optional<HttpReply> http_exchange(std::uint16_t port, const std::string& request,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A request text: "METHOD target HTTP/1.1", the given header lines, then the body.
std::string request_text(const std::string& method, const std::string& target,
                         const std::vector<std::string>& header_lines, const std::string& body = "");

}  // namespace vt::test
