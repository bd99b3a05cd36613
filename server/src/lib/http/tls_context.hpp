#pragma once
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <memory>
#include <string_view>
#include <type_traits>

namespace vt {

// Outgoing TLS trusts the built-in root set (embedded at build time from the ca-certificates
// bundle, plus VANTORELLE_EXTRA_ROOT_CA in test builds) and the roots given at start-up;
// the machine's certificate store is never read.
enum class TlsTrustError {
  no_certificate = 1,  // a PEM text without any certificate
  unreadable_certificate,
  context_failed,  // OpenSSL could not set up a client context
};

const boost::system::error_category& tls_trust_category() noexcept;

inline boost::system::error_code make_error_code(TlsTrustError error) noexcept {
  return {static_cast<int>(error), tls_trust_category()};
}

// Trusts the certificates of `pem` (one or more PEM blocks) besides the built-in set, replacing
// roots set earlier by this call; for the headless host's --extra-root-ca and for tests. Call
// it at start-up: connections made afterwards use the new set, open ones keep theirs.
boost::system::result<void> set_extra_root_certificates(std::string_view pem);
// For tests only: back to the built-in set alone (tests that set roots put things back with this).
void clear_extra_root_certificates_for_tests();

// The client context every outgoing https and wss connection is made with: TLS 1.2 or 1.3,
// peer verification against the roots above. Built once and shared (a context is safe to use
// from many threads); fails only when the build's own roots do not load.
boost::system::result<std::shared_ptr<boost::asio::ssl::context>> client_tls_context();

// Prepares one connection's TLS object for the server `host` (a DNS name, or an IP address,
// IPv6 without brackets): sends the name as SNI (names only) and makes the handshake fail
// unless the certificate is for that name or address.
boost::system::result<void> set_tls_peer(SSL* ssl, std::string_view host);

}  // namespace vt

template <>
struct boost::system::is_error_code_enum<vt::TlsTrustError> : std::true_type {};
