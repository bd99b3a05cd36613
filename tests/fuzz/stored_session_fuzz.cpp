// The remembered sign-in's plain text, as read back from its protected file: any session that
// reads writes out to a text that reads back to the same session.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "lib/base/utf8.hpp"
#include "relay/stored_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<vt::StoredSession> session = vt::parse_stored_session(vt::fuzz::as_text(data, size));
  if (!session) return 0;
  const vt::Secret written = vt::serialize_stored_session(*session);
  const std::optional<vt::StoredSession> again = vt::parse_stored_session(written.view());
  vt::fuzz::check(again.has_value(), "a written session reads back");
  vt::fuzz::check(again->expiresAt == session->expiresAt && again->remember == session->remember,
                  "expiry and remember survive");
  if (vt::is_valid_utf8(session->email) && vt::is_valid_utf8(session->token.view())) {
    vt::fuzz::check(again->email == session->email && again->token.view() == session->token.view(),
                    "e-mail and token survive");
  }
  return 0;
}
