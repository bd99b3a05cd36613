#pragma once
#include <boost/system/result.hpp>

#include <optional>
#include <string_view>

#include "lib/base/secret.hpp"

namespace vt {

// Whether the user's session has a message bus on which a Secret Service may be offered (the
// session bus address is set). Without one the keyring is never asked.
bool session_bus_offered();

// The protected store's key text from the user's keyring (the Secret Service item labelled for
// the program, attribute use=protected-store-key): nothing when there is no such item, an error
// when no Secret Service answers. Blocking D-Bus calls: never on an I/O thread.
boost::system::result<std::optional<Secret>> look_up_keyring_key();

// Stores `key_text` as that item in the default collection, replacing an earlier one.
boost::system::result<void> store_keyring_key(std::string_view key_text);

}  // namespace vt
