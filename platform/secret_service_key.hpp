#pragma once
#include <boost/system/result.hpp>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/base/secret.hpp"

namespace vt {

// Whether the user's session has a message bus on which a Secret Service may be offered (the
// session bus address is set). Without one the keyring is never asked.
bool session_bus_offered();

// How long one keyring call may take in all before it is given up.
inline constexpr std::chrono::seconds keyring_deadline{3};

// Whether a keyring look-up may answer with what this process read before.
enum class KeyringLookUp {
  kept,   // what was read or stored before, else the service is asked
  again,  // the service is asked anew, and its answer replaces what was kept
};

// The texts of the protected store's key items in the user's keyring (Secret Service items
// labelled for the program, attribute use=protected-store-key) that are unlocked, in the order
// that every copy of the program settles by: the oldest first, by the item's created time, then
// by its object path (a shorter one first, so that the numbered items of one collection go in
// the order they were made). Copies that stored a key each at once all take the first one that
// holds a key. Empty when there is no item; an error when the keyring is unavailable: no Secret
// Service answered within keyring_deadline, or every item or its collection is locked (no
// unlock prompt is ever asked for). Once unavailable, it stays so for the rest of the process
// (for that session bus), answering at once. Blocks the caller at most about keyring_deadline:
// never on an I/O thread.
boost::system::result<std::vector<Secret>> look_up_keyring_keys(KeyringLookUp how = KeyringLookUp::kept);

// Stores `key_text` as a new item in the default collection, beside any earlier ones: never
// replacing one, since a copy may have sealed under it. The caller reads back which item the
// copies settle on. An error as above, and when there is no unlocked default collection.
boost::system::result<void> store_keyring_key(std::string_view key_text);

}  // namespace vt
