#pragma once
#include "lib/json/json_read.hpp"

#include <string>

namespace vt {

// The one text form of a JSON value that the relay signs: object members sorted by the bytes of
// their keys, no white space, minimal string escapes and a fixed number form (integers in plain
// decimal; doubles in the shortest form that reads back, plain with a ".0" or a fraction for
// magnitudes in [1e-5, 1e16), else as 1.5e-7 / 1e+16). Non-finite doubles, which JSON cannot
// carry, are written as null.
std::string canonical_json(const json& value);

}  // namespace vt
