#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>

namespace vt {

// The account routes used before a sign-in. Each checks its body, sends it to the relay's
// account API and answers 200, or ApiError 400 with the check's sentence or the relay's text.

// POST /api/auth/register: RegisterRequest {email, password, acceptTerms, ageConfirmed,
// marketing}; {email, needsVerification: true, ok: true}. The relay proves its identity first.
boost::asio::awaitable<Response> register_account(const AppState& state, Request& request);
// POST /api/auth/verify-email: CodeRequest {email, code}; {ok: true}.
boost::asio::awaitable<Response> verify_email(const AppState& state, Request& request);
// POST /api/auth/resend-code: CodeRequest {email}; {message, ok: true}.
boost::asio::awaitable<Response> resend_code(const AppState& state, Request& request);
// POST /api/auth/forgot-password: CodeRequest {email}; {message, ok: true}.
boost::asio::awaitable<Response> forgot_password(const AppState& state, Request& request);
// POST /api/auth/reset-password: CodeRequest {email, code, password}; {ok: true}. The relay
// proves its identity first.
boost::asio::awaitable<Response> reset_password(const AppState& state, Request& request);

}  // namespace vt
