#pragma once
#include "lib/http/http_types.hpp"

#include <boost/container/small_vector.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Which layers stand in front of a route besides the security headers and the local guard.
struct Gates {
  bool cookie = true;   // access cookie and body limit
  bool online = false;  // the relay link must be online
};

// Paths are matched exactly and case-sensitively on the raw path: "{name}" takes one segment
// (not an empty one), "{*name}" the rest of the path as it stands, empty segments included. A
// fixed segment wins over a named one at the same place; when the rest does not fit under it,
// the named route is tried.
class Router {
 public:
  struct Route {
    std::string pattern;
    Gates gates;
    std::map<std::string, Handler, std::less<>> methods;
  };

  // Views into the matched path and into the router's own parameter names, so matching
  // allocates nothing; the values are not yet percent-decoded.
  struct Match {
    const Route* route = nullptr;
    boost::container::small_vector<std::pair<std::string_view, std::string_view>, 4> raw_params;
  };
  using Segments = boost::container::small_vector<std::string_view, 12>;

  void add(std::string_view method, std::string_view pattern, Gates gates, Handler handler);
  std::optional<Match> match(std::string_view path) const;

 private:
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> fixed;
    std::unique_ptr<Node> named;
    std::string named_param;
    std::unique_ptr<Route> catch_all;
    std::string catch_all_param;
    std::unique_ptr<Route> route;
  };

  bool match_from(const Node& node, const Segments& segments, std::size_t index, Match& out) const;

  Node root_;
};

}  // namespace vt
