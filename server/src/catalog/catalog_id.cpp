/*
 * Checks an id byte by byte against ASCII ranges, so the locale plays no part and non-ASCII text
 * fails.
 */
#include "catalog/catalog_id.hpp"

#include <algorithm>

namespace vt {

bool is_catalog_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '_';
  });
}

}  // namespace vt
