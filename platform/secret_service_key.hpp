#pragma once
#include <boost/system/result.hpp>

#include <chrono>
#include <optional>
#include <string_view>

#include "lib/base/secret.hpp"

namespace vt {

// Whether the user's session has a message bus on which a Secret Service may be offered (the
// session bus address is set). Without one the keyring is never asked.
bool session_bus_offered();

// How long one keyring call may take in all before it is given up.
inline constexpr std::chrono::seconds keyring_deadline{3};

// The protected store's key text from the user's keyring (the Secret Service item labelled for
// the program, attribute use=protected-store-key): nothing when there is no such item, an error
// when the keyring is unavailable: no Secret Service answered within keyring_deadline, or the
// item or its collection is locked (no unlock prompt is ever asked for). Once unavailable, it
// stays so for the rest of the process (for that session bus), answering at once; a key read or
// stored is kept for the process too, so that only the first call asks the service.
// Blocks the caller at most about keyring_deadline: never on an I/O thread.
boost::system::result<std::optional<Secret>> look_up_keyring_key();

// Stores `key_text` as that item in the default collection, replacing an earlier one; an error
// as above, and when there is no unlocked default collection to store it in.
boost::system::result<void> store_keyring_key(std::string_view key_text);

}  // namespace vt
