#pragma once
#include "lib/json/json_read.hpp"

#include <boost/system/result.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Typed records read straight from untrusted JSON text. Unlike parse_json, this reader refuses
// what a typed record must not contain: a byte-order mark, a member that occurs twice, a number
// of the wrong kind (a fraction, an exponent form or a negative value where an unsigned integer
// is expected, or one that does not fit 64 bits), a missing required member. Members the shape
// does not name are skipped unread. Nesting is capped at max_json_depth.

namespace vt {

enum class JsonKind {
  string,   // a JSON string
  u64,      // an integer from 0 to 2^64 - 1, written without fraction or exponent
  i64,      // an integer from -2^63 to 2^63 - 1, written without fraction or exponent
  number,   // any JSON number, kept as nlohmann gave it
  boolean,  // true or false
  any,      // any JSON value; objects inside it also refuse repeated members
};

struct JsonMember {
  std::string_view name;
  JsonKind kind;
  // An optional member may be absent or null; both read as null.
  bool required = true;
};

// A record may be written as an object or as an array of its values in member order (every
// member's position present; an optional one may hold null).
struct JsonRecordShape {
  std::string_view expecting;  // how messages name the record, e.g. "struct Entry"
  std::span<const JsonMember> members;
};

// One record's values, by the position of its member in the shape; an absent optional member
// is null. A u64 member holds an unsigned number, an i64 member a signed one.
using JsonRecord = std::vector<json>;

// Where member `name` sits in a record of `members`, so that a record is read by name:
// `record[member_position(login_fields, "password")]`. A name the shape lacks does not compile.
consteval std::size_t member_position(std::span<const JsonMember> members, std::string_view name) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].name == name) return i;
  }
  throw "the record's shape has no member of this name";
}

struct JsonReadError {
  std::string message;
};

[[noreturn]] void throw_exception_from_error(const JsonReadError& error, const boost::source_location& loc);

// The whole text must be one record (white space around it allowed).
boost::system::result<JsonRecord, JsonReadError> read_json_record(std::string_view text,
                                                                  const JsonRecordShape& shape);

// The whole text must be one array whose every element is a record.
boost::system::result<std::vector<JsonRecord>, JsonReadError> read_json_record_array(
    std::string_view text, const JsonRecordShape& shape);

}  // namespace vt
