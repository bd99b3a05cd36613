/*
 * Keeps routes in a tree with one level per path segment. add walks the pattern, creating nodes as
 * needed, and stores the handler under its method; match splits a path the same way and descends,
 * trying fixed, then named, then catch-all children and backing out of dead ends. It yields the
 * route with its methods, leaving the choice of method to the caller. A Match points into both the
 * tree and the path text, so both must outlive it.
 */
#include "http/router.hpp"

#include <stdexcept>

namespace vt {
namespace {

// An empty result means the leading slash is missing. A trailing slash gives a final empty
// segment, so "/a" and "/a/" are different routes.
Router::Segments split_path(std::string_view path) {
  Router::Segments segments;
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Needs at least one character between the braces; "{}" is an ordinary fixed segment.
bool is_param(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void Router::add(std::string_view method, std::string_view pattern, Gates gates, Handler handler) {
  const auto segments = split_path(pattern);
  if (segments.empty()) throw std::logic_error("route pattern must start with /");
  Node* node = &root_;
  std::unique_ptr<Route>* slot = nullptr;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto segment = segments[i];
    if (is_param(segment) && segment[1] == '*') {
      if (i + 1 != segments.size()) throw std::logic_error("a catch-all must end the pattern");
      // Cuts "{*" and "}": "{*rest}" has seven characters and leaves the four of "rest".
      node->catch_all_param = std::string(segment.substr(2, segment.size() - 3));
      slot = &node->catch_all;
      break;
    }
    if (is_param(segment)) {
      const auto name = segment.substr(1, segment.size() - 2);
      // A node has a single named child, so patterns sharing that place must agree on the name.
      if (!node->named)
        node->named = std::make_unique<Node>();
      else if (node->named_param != name)
        throw std::logic_error("conflicting parameter names");
      node->named_param = std::string(name);
      node = node->named.get();
    } else {
      auto& child = node->fixed[std::string(segment)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
    if (i + 1 == segments.size()) slot = &node->route;
  }
  if (!*slot) *slot = std::make_unique<Route>(Route{std::string(pattern), gates, {}});
  // Gates belong to the path, not the method, because match returns the route before a method is
  // picked.
  if ((*slot)->gates.cookie != gates.cookie || (*slot)->gates.online != gates.online)
    throw std::logic_error("one path, one set of gates");
  if (!(*slot)->methods.emplace(std::string(method), std::move(handler)).second)
    throw std::logic_error("route added twice");
}

std::optional<Router::Match> Router::match(std::string_view path) const {
  const auto segments = split_path(path);
  if (segments.empty()) return std::nullopt;
  // Made in place: a Match is not cheap to move.
  std::optional<Match> match(std::in_place);
  if (!match_from(root_, segments, 0, *match)) return std::nullopt;
  return match;
}

bool Router::match_from(const Node& node, const Segments& segments, std::size_t index, Match& out) const {
  if (index == segments.size()) {
    if (!node.route) return false;
    out.route = node.route.get();
    return true;
  }
  const auto segment = segments[index];
  if (auto fixed = node.fixed.find(segment); fixed != node.fixed.end()) {
    if (match_from(*fixed->second, segments, index + 1, out)) return true;
  }
  if (node.named && !segment.empty()) {
    if (match_from(*node.named, segments, index + 1, out)) {
      // Added only once the rest has matched, so a failed branch leaves nothing behind. Parameters
      // therefore come innermost first: "/{a}/{b}" lists b before a.
      out.raw_params.emplace_back(node.named_param, segment);
      return true;
    }
  }
  if (node.catch_all) {
    // The rest of the path as it stands, empty pieces and all: what they mean is the handler's.
    const auto& last = segments.back();
    // The segments are views into one buffer, so the pointer difference spans the slashes too.
    const std::string_view rest(segment.data(),
                                static_cast<std::size_t>(last.data() + last.size() - segment.data()));
    out.route = node.catch_all.get();
    out.raw_params.emplace_back(node.catch_all_param, rest);
    return true;
  }
  return false;
}

}  // namespace vt
