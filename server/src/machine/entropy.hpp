#pragma once
#include <string_view>

namespace vt {

// Entropy texts of the protected files. They must never change between versions: a file
// protected under another value no longer unprotects and counts as missing.
inline constexpr std::string_view SESSION_ENTROPY = "vantorelle-relay-session-entropy";  // relay-session.dat
inline constexpr std::string_view MACHINE_ID_ENTROPY = "vantorelle-machine-id-v1";       // machine-id.dat

static_assert(SESSION_ENTROPY.size() == 32);
static_assert(MACHINE_ID_ENTROPY.size() == 24);

// The remembered sign-in's file in the data folder (protected under SESSION_ENTROPY). Named here,
// beside its entropy, because the protected store's move from the earlier layout lists it too.
inline constexpr std::string_view stored_session_file_name = "relay-session.dat";

}  // namespace vt
