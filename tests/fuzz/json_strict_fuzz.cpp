// The JSON readers of untrusted text: the plain one with its depth limit, the no-copy check, and
// the typed record reader (objects and arrays of records, every member kind).
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "lib/json/json_read.hpp"
#include "lib/json/json_strict.hpp"

namespace {

constexpr std::array<vt::JsonMember, 6> members{{
    {"name", vt::JsonKind::string},
    {"count", vt::JsonKind::u64, false},
    {"delta", vt::JsonKind::i64, false},
    {"on", vt::JsonKind::boolean, false},
    {"ratio", vt::JsonKind::number, false},
    {"extra", vt::JsonKind::any, false},
}};
const vt::JsonRecordShape shape{"struct Sample", members};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vt::fuzz::as_text(data, size);

  const std::optional<vt::json> value = vt::parse_json(text);
  vt::fuzz::check(value.has_value() == vt::is_json_text(text), "parse_json and is_json_text agree");
  if (value) {
    // What was read writes out and reads back to the same value.
    const std::optional<vt::json> again = vt::parse_json(vt::dump_json(*value));
    vt::fuzz::check(again && *again == *value, "dump_json reads back to the same value");
  }

  if (auto record = vt::read_json_record(text, shape)) {
    vt::fuzz::check(record->size() == members.size(), "a record has a value for every member");
    vt::fuzz::check((*record)[0].is_string(), "the required string member is a string");
    vt::fuzz::check((*record)[1].is_null() || (*record)[1].is_number_unsigned(), "u64 member");
    vt::fuzz::check((*record)[2].is_null() || (*record)[2].is_number_integer(), "i64 member");
    vt::fuzz::check((*record)[3].is_null() || (*record)[3].is_boolean(), "boolean member");
    vt::fuzz::check((*record)[4].is_null() || (*record)[4].is_number(), "number member");
  }
  if (auto records = vt::read_json_record_array(text, shape)) {
    for (const vt::JsonRecord& record : *records)
      vt::fuzz::check(record.size() == members.size() && record[0].is_string(), "array record");
  }
  return 0;
}
