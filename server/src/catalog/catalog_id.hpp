#pragma once
#include <string_view>

namespace vt {

// Ids of the remote catalogue metadata and of covers: 1 to 64 characters of A-Z, a-z, 0-9, "-",
// ".", ":" and "_".
bool is_catalog_id(std::string_view id);

}  // namespace vt
