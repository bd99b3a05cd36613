#pragma once
#include "fakes/fake_http.hpp"
#include "support/test_relay_key.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vt::test {

// Every code the fake account API "e-mails" (confirmation, password reset, deletion).
inline constexpr std::string_view fake_email_code = "123456";

// The relay's account API over plain HTTP: /identity (a signed reply over the nonce), /login
// (a signed session for a known, confirmed account), /logout, registration with e-mail
// confirmation, password reset and account deletion, against accounts held in memory.
class FakeAccountApi : public FakeHttpService {
 public:
  explicit FakeAccountApi(const TestSigningKey& key) : key_(key) {}

  static bool serves(std::string_view path);

  // An account that can sign in at once (confirmed unless `confirmed` is false).
  void add_account(std::string email, std::string password, bool confirmed = true);
  // Sessions that /login issues last this long.
  void set_session_length(std::chrono::milliseconds length);
  // The next /login, whatever its credentials, is answered 200 with `payload` signed over its
  // clientNonce (oldest queued first, used once); a string `token` in it becomes a session.
  void queue_login_session(json payload);

  // The account a session token belongs to; nothing for an unknown or signed-out token.
  std::optional<std::string> account_of(std::string_view token) const;
  // True when /logout ended this token (the relay then refuses it).
  bool token_ended(std::string_view token) const;

 protected:
  FakeReply answer(const FakeRequest& request) REQUIRES(mutex_) override;

 private:
  struct Account {
    std::string password;
    bool confirmed = false;
    bool deletion_requested = false;
    std::optional<std::int64_t> delete_after;
  };

  FakeReply identity(const FakeRequest& request) REQUIRES(mutex_);
  FakeReply login(const json& body) REQUIRES(mutex_);
  FakeReply signed_in_call(const FakeRequest& request, const json& body) REQUIRES(mutex_);
  FakeReply register_account(const json& body) REQUIRES(mutex_);
  Account* find(const json& body) REQUIRES(mutex_);

  const TestSigningKey& key_;
  std::map<std::string, Account> accounts_ GUARDED_BY(mutex_);  // by lower-cased e-mail
  std::map<std::string, std::string, std::less<>> sessions_
      GUARDED_BY(mutex_);                                        // token -> lower-cased e-mail
  std::set<std::string, std::less<>> ended_ GUARDED_BY(mutex_);  // tokens ended by /logout
  std::chrono::milliseconds session_length_ GUARDED_BY(mutex_){std::chrono::hours(24 * 7)};
  std::deque<json> login_sessions_ GUARDED_BY(mutex_);
};

}  // namespace vt::test
