#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <string>

namespace vt {

class RelayState;

// Asks the relay's account API for `/identity?nonce=<nonce>` and checks that the reply, whatever
// its status, is a signed reply for that nonce made with the relay state's key. Callers draw a
// fresh nonce and send a password only after this succeeds. The error's message() is the
// user's text: IdentityError::unreachable (logged as a warning) when no reply came, else the
// signed reply's own refusal.
boost::asio::awaitable<boost::system::result<void>> prove_relay_identity(RelayState& state,
                                                                         std::string nonce);

}  // namespace vt
