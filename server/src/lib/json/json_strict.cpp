/*
 * Turns JSON text straight into records, each with one value per member in the shape's order,
 * without building a tree of the whole document. As nlohmann reports events, next_target decides
 * from the top frame where a starting value belongs. A scalar is then checked and delivered; a
 * container pushes a frame, and closing it stores a finished record or delivers a captured value
 * to its parent. A record may be an object, matched by name, or an array, matched by position. The
 * first refusal returns false, which ends the parse, and its message becomes the JsonReadError.
 */
#include "lib/json/json_strict.hpp"

#include "lib/base/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace vt {

// boost::system::result calls this when value() is asked of a result that holds a JsonReadError,
// so the message survives as an exception.
void throw_exception_from_error(const JsonReadError& error, const boost::source_location&) {
  throw std::runtime_error(error.message);
}

namespace {

// The largest size_t, which cannot be a real member index.
constexpr std::size_t no_member = static_cast<std::size_t>(-1);

std::string_view kind_text(JsonKind kind) {
  switch (kind) {
    case JsonKind::string:
      return "a string";
    case JsonKind::u64:
      return "u64";
    case JsonKind::i64:
      return "i64";
    case JsonKind::number:
      return "a number";
    case JsonKind::boolean:
      return "a boolean";
    case JsonKind::any:
      return "any value";
  }
  return "a value";
}

// A short, printable rendering of a string value for messages (they end up in log lines).
std::string shown_string(const std::string& text) {
  constexpr std::size_t limit = 40;
  // The limit counts bytes, so the cut may split a multi-byte character; dump_json replaces the
  // broken tail instead of throwing. The dots come after the closing quote.
  if (text.size() <= limit) return dump_json(json(text));
  return dump_json(json(text.substr(0, limit))) + "...";
}

// A member name for messages: as it is when short and plain, else in its escaped, cut form.
std::string shown_name(const std::string& name) {
  const bool plain = name.size() <= 40 &&
                     std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  return "`" + (plain ? name : shown_string(name)) + "`";
}

// Walks nlohmann's parse events and fills records as it goes; the first refusal stops the
// parse. Every container opens one frame, so the frame stack is the nesting.
class RecordSax final : public nlohmann::json_sax<json> {
 public:
  RecordSax(const JsonRecordShape& shape, bool array_of_records)
      : shape_(shape), array_of_records_(array_of_records) {}

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool value) override { return scalar(json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(json(value)); }
  bool number_float(number_float_t value, const string_t& raw) override {
    // Saved before the value is judged: describe quotes the number as written, which the double
    // may no longer show exactly.
    float_text_ = raw;
    return scalar(json(value));
  }
  bool string(string_t& value) override { return scalar(json(std::move(value))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& top = frames_.back();
    switch (top.kind) {
      case FrameKind::record_object: {
        // Selects where the next value goes. With members `id` and `name`, the key "name" sets
        // pending to 1; an unknown key leaves no_member, and its value is skipped.
        top.pending = no_member;
        for (std::size_t i = 0; i < shape_.members.size(); ++i) {
          if (shape_.members[i].name == name) {
            top.pending = i;
            break;
          }
        }
        if (top.pending != no_member) {
          if (top.seen[top.pending]) return fail("duplicate field " + shown_name(name));
          top.seen[top.pending] = true;
        } else if (!top.unknown_keys.insert(name).second) {
          return fail("duplicate field " + shown_name(name));
        }
        return true;
      }
      case FrameKind::capture:
        // Checked before the value arrives, because deliver assigns by key and would silently
        // overwrite the earlier one.
        if (top.value.contains(name)) return fail("duplicate field " + shown_name(name));
        top.key = std::move(name);
        return true;
      // Names inside a skipped value are not compared, so duplicates there pass unnoticed.
      case FrameKind::skip:
        return true;
      case FrameKind::outer_array:
      case FrameKind::record_array:
        break;
    }
    return fail("unexpected member name");
  }

  // Reached when nlohmann itself cannot accept the text. A refusal by one of the handlers just
  // stops the parser, so its message in error_ is not overwritten here.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix; the rest says where and why.
    std::string_view text = ex.what();
    if (auto end = text.find("] "); !text.empty() && text.front() == '[' && end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
    error_ = std::string(text);
    // nlohmann quotes the offending bytes, which may be the very bytes that are not UTF-8.
    if (!is_valid_utf8(error_)) {
      // Replaces valid non-ASCII characters too, one `?` per byte; what remains is ASCII and
      // therefore valid UTF-8.
      for (char& c : error_) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
      }
    }
    return false;
  }

  std::vector<JsonRecord> take_records() { return std::move(records_); }
  const std::string& error() const { return error_; }

 private:
  enum class FrameKind { outer_array, record_object, record_array, capture, skip };
  // Where a starting value goes, while FrameKind says what an open container is. The same `[`
  // becomes a record_array frame in the record slot, a capture frame in the member slot and a skip
  // frame in the skip slot.
  enum class Slot { outer, record, member, capture, skip };

  // One struct serves the different kinds, and fields a kind does not use keep their defaults.
  // `kind` has no default: open sets it before the frame is pushed.
  struct Frame {
    FrameKind kind;
    JsonRecord values;                             // record frames: one value per member
    std::vector<bool> seen;                        // record_object: members already given
    std::unordered_set<std::string> unknown_keys;  // record_object: names outside the shape
    std::size_t pending = no_member;               // record_object: member whose value comes next
    std::size_t position = 0;                      // record_array: values read so far
    json value;                                    // capture: the value being built
    std::string key;                               // capture of an object: the member being read
    // Kept until the container closes, since close needs it to deliver the value. Captures nested
    // in another capture leave it at no_member; their parent goes by key or appends instead.
    std::size_t slot = no_member;                  // capture directly inside a record: its member
  };

  struct Target {
    Slot slot;
    std::size_t member = no_member;
  };

  // How a refused value is named in a message; built only when a value is refused.
  std::string describe(const json& value) const {
    switch (value.type()) {
      case json::value_t::null:
        return "null";
      case json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
      case json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
      case json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
      case json::value_t::number_float:
        // nlohmann falls back to a double for integers that do not fit 64 bits; name those
        // for what they are rather than as fractions.
        return (float_text_.find_first_of(".eE") == std::string::npos ? "out-of-range integer `"
                                                                      : "floating point `") +
               float_text_ + "`";
      case json::value_t::string:
        return "string " + shown_string(value.get_ref<const std::string&>());
      case json::value_t::object:
        return "map";
      case json::value_t::array:
        return "sequence";
      case json::value_t::binary:
      case json::value_t::discarded:
        break;
    }
    return "a value";
  }

  bool fail(std::string message) {
    // The bottom frame tells whether an array of records is being read, even after close has
    // popped the record at fault. Finished records are counted, so the index is zero-based: a
    // fault in the third record is reported "at element 2".
    if (!frames_.empty() && frames_.front().kind == FrameKind::outer_array) {
      message += " at element " + std::to_string(records_.size());
    }
    error_ = std::move(message);
    return false;
  }

  bool refuse_type(const std::string& found, std::string_view expected) {
    return fail("invalid type: " + found + ", expected " + std::string(expected));
  }

  // What the value that starts now will fill. Advances a record array's position.
  std::optional<Target> next_target() {
    if (frames_.empty()) {
      if (done_) return std::nullopt;  // the strict parser refuses a second top-level value itself
      return Target{array_of_records_ ? Slot::outer : Slot::record};
    }
    Frame& top = frames_.back();
    switch (top.kind) {
      case FrameKind::outer_array:
        return Target{Slot::record};
      case FrameKind::record_object:
        if (top.pending == no_member) return Target{Slot::skip};
        return Target{Slot::member, top.pending};
      case FrameKind::record_array:
        // Refused as soon as the surplus value starts: with two members, the third value fails
        // before its own type is looked at.
        if (top.position >= shape_.members.size()) {
          fail("invalid length: more than " + std::to_string(shape_.members.size()) + " elements, expected " +
               std::string(shape_.expecting) + " with " + std::to_string(shape_.members.size()) +
               " elements");
          return std::nullopt;
        }
        // Gives the current index and then advances, so next_target must run exactly once per
        // value; a second call would shift the later values by one member.
        return Target{Slot::member, top.position++};
      case FrameKind::capture:
        return Target{Slot::capture};
      case FrameKind::skip:
        return Target{Slot::skip};
    }
    return std::nullopt;
  }

  // May rewrite `value`, so that accepted u64 members are stored as unsigned and i64 members as
  // signed, however nlohmann tagged them.
  bool member_accepts(const JsonMember& member, json& value) {
    // An optional member takes null whatever its kind, and an omitted one is null as well, so the
    // record does not tell the two apart. A required member takes null only when its kind is
    // `any`.
    if (value.is_null()) {
      if (!member.required) return true;
      if (member.kind == JsonKind::any) return true;
      return refuse_type(describe(value), kind_text(member.kind));
    }
    switch (member.kind) {
      case JsonKind::string:
        if (value.is_string()) return true;
        break;
      case JsonKind::u64:
        if (value.is_number_unsigned()) return true;
        // "-0" arrives as a signed zero; it is the integer zero.
        if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
          value = json(std::uint64_t{0});
          return true;
        }
        // A negative integer has the right type but the wrong range, hence "invalid value": -5
        // gives "invalid value: integer `-5`, expected u64". A fraction such as 1.5 falls through
        // to "invalid type".
        if (value.is_number_integer()) return fail("invalid value: " + describe(value) + ", expected u64");
        break;
      case JsonKind::i64:
        if (value.is_number_unsigned()) {
          // Compared as unsigned, because converting first would turn a number above the signed
          // maximum into a negative one.
          if (value.get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail("invalid value: " + describe(value) + ", expected i64");
          }
          value = json(value.get<std::int64_t>());
          return true;
        }
        // Only negative integers and "-0" are left here; is_number_integer is also true for
        // unsigned values, so that case has to come first.
        if (value.is_number_integer()) return true;
        break;
      case JsonKind::number:
        if (value.is_number()) return true;
        break;
      case JsonKind::boolean:
        if (value.is_boolean()) return true;
        break;
      case JsonKind::any:
        return true;
    }
    return refuse_type(describe(value), kind_text(member.kind));
  }

  // A finished value (a scalar, or a captured container) handed to the frame it belongs to.
  void deliver(json value, std::size_t member) {
    if (frames_.empty()) return;
    Frame& top = frames_.back();
    switch (top.kind) {
      case FrameKind::record_object:
        top.values[member] = std::move(value);
        top.pending = no_member;
        break;
      case FrameKind::record_array:
        top.values[member] = std::move(value);
        break;
      case FrameKind::capture:
        // The type set when the capture was opened decides: an object stores under the key saved
        // by key(), an array appends in reading order.
        if (top.value.is_object()) {
          top.value[std::move(top.key)] = std::move(value);
          top.key.clear();
        } else {
          top.value.push_back(std::move(value));
        }
        break;
      // Nothing to store: close puts finished records in records_ itself, and skipped values are
      // dropped.
      case FrameKind::outer_array:
      case FrameKind::skip:
        break;
    }
  }

  bool scalar(json value) {
    auto target = next_target();
    if (!target) return false;
    switch (target->slot) {
      case Slot::outer:
        return refuse_type(describe(value), "a sequence");
      case Slot::record:
        return refuse_type(describe(value), shape_.expecting);
      case Slot::member:
        if (!member_accepts(shape_.members[target->member], value)) return false;
        deliver(std::move(value), target->member);
        return true;
      case Slot::capture:
        deliver(std::move(value), no_member);
        return true;
      case Slot::skip:
        if (!frames_.empty() && frames_.back().kind == FrameKind::record_object)
          frames_.back().pending = no_member;
        return true;
    }
    return false;
  }

  bool open(bool object) {
    auto target = next_target();
    if (!target) return false;
    // This reader does no bracket scan beforehand, so the frame stack keeps the limit. Skipped
    // containers count too: with 64 frames open, the next container is refused.
    if (frames_.size() >= static_cast<std::size_t>(max_json_depth)) {
      return fail("nesting deeper than " + std::to_string(max_json_depth) + " levels");
    }
    const std::string found = object ? "map" : "sequence";
    Frame frame;
    switch (target->slot) {
      case Slot::outer:
        if (object) return refuse_type(found, "a sequence");
        frame.kind = FrameKind::outer_array;
        break;
      case Slot::record:
        frame.kind = object ? FrameKind::record_object : FrameKind::record_array;
        // Filled with nulls up front, so each member index is valid and an optional member that
        // never comes reads as null.
        frame.values.assign(shape_.members.size(), json(nullptr));
        if (object) frame.seen.assign(shape_.members.size(), false);
        break;
      case Slot::member:
        // Only `any` members take a container; the other kinds are refused at the opening bracket,
        // before its contents are read.
        if (shape_.members[target->member].kind != JsonKind::any) {
          return refuse_type(found, kind_text(shape_.members[target->member].kind));
        }
        frame.kind = FrameKind::capture;
        frame.value = object ? json::object() : json::array();
        frame.slot = target->member;
        break;
      case Slot::capture:
        frame.kind = FrameKind::capture;
        frame.value = object ? json::object() : json::array();
        break;
      case Slot::skip:
        // Skipped containers get frames as well, so that each closing bracket pops its own frame
        // and the members after it are matched again.
        frame.kind = FrameKind::skip;
        break;
    }
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    // Popped before anything is delivered, so that deliver finds the parent on top of the stack.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    switch (frame.kind) {
      case FrameKind::outer_array:
        break;
      case FrameKind::record_object:
        // key() marks a member as seen, so this catches required names that never appeared; a null
        // given for one was already judged by member_accepts.
        for (std::size_t i = 0; i < shape_.members.size(); ++i) {
          if (shape_.members[i].required && !frame.seen[i]) {
            return fail("missing field `" + std::string(shape_.members[i].name) + "`");
          }
        }
        records_.push_back(std::move(frame.values));
        break;
      case FrameKind::record_array:
        // The array form has no names to show what was left out, so each position must be given,
        // optional members included (null will do). Two values for a shape of three members give
        // "invalid length 2".
        if (frame.position < shape_.members.size()) {
          return fail("invalid length " + std::to_string(frame.position) + ", expected " +
                      std::string(shape_.expecting) + " with " + std::to_string(shape_.members.size()) +
                      " elements");
        }
        records_.push_back(std::move(frame.values));
        break;
      case FrameKind::capture:
        deliver(std::move(frame.value), frame.slot);
        break;
      case FrameKind::skip:
        if (!frames_.empty() && frames_.back().kind == FrameKind::record_object)
          frames_.back().pending = no_member;
        break;
    }
    if (frames_.empty()) done_ = true;
    return true;
  }

  // Held by reference: the shape must outlive the parse.
  const JsonRecordShape& shape_;
  const bool array_of_records_;
  std::vector<Frame> frames_;
  std::vector<JsonRecord> records_;
  std::string error_;
  std::string float_text_;  // the last fraction's text as written, for messages
  bool done_ = false;
};

boost::system::result<std::vector<JsonRecord>, JsonReadError> read_records(std::string_view text,
                                                                           const JsonRecordShape& shape,
                                                                           bool array_of_records) {
  // nlohmann skips a leading byte-order mark on its own; JSON texts exchanged between
  // programs must not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return JsonReadError{"a byte-order mark is not allowed"};
  RecordSax sax(shape, array_of_records);
  const bool ok = json::sax_parse(text.data(), text.data() + text.size(), &sax, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  // The fallback covers a stop that left no message, so the caller does not get an empty error.
  if (!ok) return JsonReadError{sax.error().empty() ? std::string("unreadable JSON") : sax.error()};
  return sax.take_records();
}

}  // namespace

boost::system::result<JsonRecord, JsonReadError> read_json_record(std::string_view text,
                                                                  const JsonRecordShape& shape) {
  auto records = read_records(text, shape, false);
  if (!records) return records.error();
  // Keeps front() from being called on an empty vector.
  if (records->size() != 1) return JsonReadError{"expected one record"};
  return std::move(records->front());
}

boost::system::result<std::vector<JsonRecord>, JsonReadError> read_json_record_array(
    std::string_view text, const JsonRecordShape& shape) {
  // An empty array gives an empty vector, not an error. Each element picks its own form, so
  // objects and arrays may be mixed.
  return read_records(text, shape, true);
}

}  // namespace vt
