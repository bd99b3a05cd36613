#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/secret.hpp"
#include "machine/entropy.hpp"

namespace vt {

// The signed-in account as the relay gave it at sign-in. Releasing a record wipes its token.
struct StoredSession {
  std::string email;
  Secret token;                // sent as the link's authorization and in signed-in account calls
  std::int64_t expiresAt = 0;  // milliseconds since the Unix epoch
  bool remember = false;       // the user asked to stay signed in across restarts
};

// Valid while the token is not empty and more than one minute remains before `expires_at`.
bool session_is_valid(std::size_t token_length, std::int64_t expires_at, std::int64_t now_ms);
bool session_is_valid(const StoredSession& session, std::int64_t now_ms);

// The current time in milliseconds since the Unix epoch.
std::int64_t unix_time_ms();

// Compact JSON with the members in the order email, token, expiresAt, remember. Holds the token,
// hence a Secret.
Secret serialize_stored_session(const StoredSession& session);

// One JSON object with string `email` and `token`, integer `expiresAt` (signed 64-bit) and
// optional boolean `remember` (false when absent), in any order; other members are ignored.
// Nothing for anything else: a missing or repeated member, another type, trailing bytes.
std::optional<StoredSession> parse_stored_session(std::string_view text);

// The remembered session found at start: nothing when the file is missing, does not unprotect,
// does not read or has expired. Leaves the file as it is and logs nothing.
std::optional<StoredSession> restore_stored_session();

// Removes the remembered session's file; every failure is ignored.
void delete_stored_session();

}  // namespace vt
