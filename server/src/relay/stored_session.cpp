#include "relay/stored_session.hpp"

#include <unicode/utf8.h>

#include <chrono>
#include <limits>
#include <set>

#include "lib/base/data_dir.hpp"
#include "lib/json/json_read.hpp"
#include "machine/entropy.hpp"
#include "machine/protected_file.hpp"

namespace vt {
namespace {

constexpr std::int64_t validity_margin_ms = 60'000;

enum class Member { none, email, token, expires_at, remember, other };

Member member_named(std::string_view name) {
  if (name == "email") return Member::email;
  if (name == "token") return Member::token;
  if (name == "expiresAt") return Member::expires_at;
  if (name == "remember") return Member::remember;
  return Member::other;
}

// Reads the one top-level object member by member. Values of other members, however nested,
// are skipped; the first refusal stops the parse.
class SessionSax final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return skipped_scalar(); }
  bool boolean(bool value) override {
    if (!at_member(Member::remember)) return skipped_scalar();
    session_.remember = value;
    return done_with_member();
  }
  bool number_integer(number_integer_t value) override {
    if (!at_member(Member::expires_at)) return skipped_scalar();
    session_.expiresAt = value;
    has_expires_at_ = true;
    return done_with_member();
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (!at_member(Member::expires_at)) return skipped_scalar();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    session_.expiresAt = static_cast<std::int64_t>(value);
    has_expires_at_ = true;
    return done_with_member();
  }
  bool number_float(number_float_t, const string_t&) override { return skipped_scalar(); }
  bool string(string_t& value) override {
    if (at_member(Member::email)) {
      session_.email = std::move(value);
      has_email_ = true;
      return done_with_member();
    }
    if (at_member(Member::token)) {
      // Takes over the parser's buffer, so the token's bytes are wiped with the record.
      session_.token = Secret(std::move(value));
      has_token_ = true;
      return done_with_member();
    }
    return skipped_scalar();
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      if (finished_) return false;
      depth_ = 1;
      return true;
    }
    return open_skipped();
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    return open_skipped();
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    // Any member named twice makes the file unreadable, not only the four we read.
    if (!seen_.insert(name).second) return false;
    pending_ = member_named(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<StoredSession> take() {
    if (!finished_ || !has_email_ || !has_token_ || !has_expires_at_) return std::nullopt;
    return std::move(session_);
  }

 private:
  bool at_member(Member member) const { return depth_ == 1 && pending_ == member; }

  bool done_with_member() {
    pending_ = Member::none;
    return true;
  }

  // A value of a member we do not read, or inside one; the four we read take no other type.
  bool skipped_scalar() {
    if (depth_ == 0) return false;
    if (depth_ > 1) return true;
    if (pending_ != Member::other) return false;
    return done_with_member();
  }

  bool open_skipped() {
    if (depth_ == 1 && pending_ != Member::other) return false;
    if (depth_ >= max_json_depth) return false;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) pending_ = Member::none;
    if (depth_ == 0) finished_ = true;
    return true;
  }

  int depth_ = 0;
  bool finished_ = false;
  Member pending_ = Member::none;
  std::set<std::string> seen_;
  StoredSession session_;
  bool has_email_ = false;
  bool has_token_ = false;
  bool has_expires_at_ = false;
};

// Escapes as the compact JSON writer does (named escapes for the common control characters,
// \u00xx for the rest, UTF-8 kept as it is); an invalid UTF-8 sequence becomes U+FFFD. `out`
// must have room for the worst case so that it never moves the bytes it already holds.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0x0f]);
        } else {
          out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

bool session_is_valid(std::size_t token_length, std::int64_t expires_at, std::int64_t now_ms) {
  if (token_length == 0) return false;
  // Near the end of the range no expiry can lie beyond the margin.
  if (now_ms > std::numeric_limits<std::int64_t>::max() - validity_margin_ms) return false;
  return expires_at > now_ms + validity_margin_ms;
}

bool session_is_valid(const StoredSession& session, std::int64_t now_ms) {
  return session_is_valid(session.token.size(), session.expiresAt, now_ms);
}

std::int64_t unix_time_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Secret serialize_stored_session(const StoredSession& session) {
  std::string out;
  // Six bytes per input byte is the longest escape; reserving it keeps the token in one buffer.
  out.reserve(6 * (session.email.size() + session.token.size()) + 96);
  out.append("{\"email\":");
  append_json_string(out, session.email);
  out.append(",\"token\":");
  append_json_string(out, session.token.view());
  out.append(",\"expiresAt\":");
  out.append(std::to_string(session.expiresAt));
  out.append(",\"remember\":");
  out.append(session.remember ? "true" : "false");
  out.push_back('}');
  return Secret(std::move(out));
}

std::optional<StoredSession> parse_stored_session(std::string_view text) {
  // nlohmann skips a byte-order mark by itself; our files never carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  SessionSax sax;
  if (!json::sax_parse(text.data(), text.data() + text.size(), &sax, json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return std::nullopt;
  }
  return sax.take();
}

std::optional<StoredSession> restore_stored_session() {
  const std::optional<Secret> plain = load_protected(stored_session_file_name, SESSION_ENTROPY);
  if (!plain) return std::nullopt;
  std::optional<StoredSession> session = parse_stored_session(plain->view());
  if (!session || !session_is_valid(*session, unix_time_ms())) return std::nullopt;
  return session;
}

void delete_stored_session() {
  std::error_code ignored;
  std::filesystem::remove(data_dir() / stored_session_file_name, ignored);
}

}  // namespace vt
