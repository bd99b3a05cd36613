#pragma once
#include "lib/http/http_types.hpp"

#include <cstddef>
#include <string>

namespace vt {

// The status line and header block of an answer whose body of `body_size` bytes follows it,
// written into `out` (cleared first, its room kept for the next answer). The server alone sets
// content-length and connection; a header whose name or value could split the head (CR, LF, NUL,
// or a name that is empty or holds a colon or space) is left out. `more`, when given, is written
// after `headers`.
void write_answer_head(std::string& out, unsigned status, const Headers& headers, unsigned version,
                       bool keep_alive, std::size_t body_size, const HeaderSet* more = nullptr);

// A set of headers with its lines written under the same rules, for answers to share.
HeaderSet make_header_set(Headers headers);

}  // namespace vt
