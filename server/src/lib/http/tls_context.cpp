/*
 * Holds the process's one client TLS context and the root certificates behind it.
 * client_tls_context builds it on first use from the built-in roots plus the extra PEM text, then
 * hands out the same shared pointer. Setting or clearing the extra roots changes the text and
 * drops the context under one mutex, so the next call builds a fresh one. set_tls_peer works on a
 * single connection, touches none of that shared state and has to run before that connection's
 * handshake.
 */
#include "lib/http/tls_context.hpp"

#include "embedded/root_certificates.hpp"
#include "lib/base/lock_marks.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include <climits>
#include <string>
#include <vector>

namespace vt {

namespace net = boost::asio;

namespace {

// The built-in roots: the ca-certificates bundle (and VANTORELLE_EXTRA_ROOT_CA in test builds),
// embedded by the build as the file set `root_certificates`.
std::vector<std::string_view> builtin_root_pems() {
  std::vector<std::string_view> pems;
  for (const auto& file : embedded::root_certificates()) pems.push_back(file.bytes);
  return pems;
}

class TlsTrustCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "vantorelle.tls_trust"; }
  std::string message(int value) const override {
    switch (static_cast<TlsTrustError>(value)) {
      case TlsTrustError::no_certificate:
        return "the text holds no PEM certificate";
      case TlsTrustError::unreadable_certificate:
        return "a PEM certificate could not be read";
      case TlsTrustError::context_failed:
        return "the TLS client could not be set up";
    }
    return "unknown TLS trust error";
  }
};

// Adds every certificate of `pem` to `store`; gives how many there were.
boost::system::result<int> add_certificates(X509_STORE* store, std::string_view pem) {
  if (pem.size() > static_cast<std::size_t>(INT_MAX))
    return make_error_code(TlsTrustError::unreadable_certificate);
  // OpenSSL's error queue belongs to the thread and may hold leftovers; an old entry could be
  // taken below for the reason the loop ended.
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return make_error_code(TlsTrustError::context_failed);
  int count = 0;
  // Kept apart from the error queue because the loop's final read adds a newer error, which hides
  // one from a failed add.
  bool stored = true;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // A certificate already in the store is not an error in OpenSSL 3.
    if (X509_STORE_add_cert(store, certificate) != 1) stored = false;
    // The store takes its own reference, so this one is released whether or not the add worked.
    X509_free(certificate);
    ++count;
  }
  BIO_free(bio);
  // The loop ends with "no start line" at the end of the text; any other error is a broken block.
  const unsigned long last = ERR_peek_last_error();
  const bool clean_end =
      last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  ERR_clear_error();
  if (!clean_end || !stored) return make_error_code(TlsTrustError::unreadable_certificate);
  // A text without certificates also gets here, with 0; the caller decides whether that is an
  // error.
  return count;
}

struct Trust {
  Mutex mutex;
  std::string extra_pem GUARDED_BY(mutex);
  std::shared_ptr<net::ssl::context> context GUARDED_BY(mutex);  // built on first use
};

Trust& trust() {
  static Trust instance;
  return instance;
}

boost::system::result<std::shared_ptr<net::ssl::context>> build_context(std::string_view extra_pem) {
  std::shared_ptr<net::ssl::context> context;
  try {
    context = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
  } catch (const boost::system::system_error&) {
    return make_error_code(TlsTrustError::context_failed);
  }
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1)
    return make_error_code(TlsTrustError::context_failed);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  // Owned by the context, so it is not freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  for (const std::string_view pem : builtin_root_pems()) {
    // `!added` tests for an error, not for a count of 0.
    if (auto added = add_certificates(store, pem); !added) return added.error();
  }
  if (!extra_pem.empty()) {
    if (auto added = add_certificates(store, extra_pem); !added) return added.error();
  }
  return context;
}

}  // namespace

const boost::system::error_category& tls_trust_category() noexcept {
  static const TlsTrustCategory category;
  return category;
}

boost::system::result<void> set_extra_root_certificates(std::string_view pem) {
  // Checked on a scratch store first, so that a bad file leaves the trusted set as it was.
  X509_STORE* scratch = X509_STORE_new();
  if (scratch == nullptr) return make_error_code(TlsTrustError::context_failed);
  const auto checked = add_certificates(scratch, pem);
  X509_STORE_free(scratch);
  if (!checked) return checked.error();
  if (*checked == 0) return make_error_code(TlsTrustError::no_certificate);

  Trust& state = trust();
  LockGuard lock(state.mutex);
  state.extra_pem.assign(pem);
  // Drops only this reference: whoever holds the old context keeps it alive.
  state.context.reset();
  return {};
}

void clear_extra_root_certificates_for_tests() {
  Trust& state = trust();
  LockGuard lock(state.mutex);
  state.extra_pem.clear();
  state.context.reset();
}

boost::system::result<std::shared_ptr<net::ssl::context>> client_tls_context() {
  Trust& state = trust();
  LockGuard lock(state.mutex);
  // Building under the lock makes simultaneous first callers share one context. A failed build
  // stores nothing, so the next call tries again.
  if (!state.context) {
    auto built = build_context(state.extra_pem);
    if (!built) return built.error();
    state.context = std::move(*built);
  }
  return state.context;
}

boost::system::result<void> set_tls_peer(SSL* ssl, std::string_view host) {
  // The C calls need a terminated string, and an embedded NUL would make them check a shortened
  // name.
  const std::string name(host);
  if (name.empty() || name.find('\0') != std::string::npos)
    return make_error_code(TlsTrustError::context_failed);
  boost::system::error_code not_address;
  net::ip::make_address(name, not_address);
  if (!not_address) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1)
      return make_error_code(TlsTrustError::context_failed);
    return {};
  }
  // Refuses a pattern such as f*.example.com; *.example.com still matches one label.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // SNI lets the server pick its certificate; SSL_set1_host makes verification demand this name.
  // Without the second, a valid chain for another host would pass.
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 || SSL_set1_host(ssl, name.c_str()) != 1)
    return make_error_code(TlsTrustError::context_failed);
  return {};
}

}  // namespace vt
