/*
 * Builds X.509 certificates in memory with OpenSSL: a self-signed root for each authority object,
 * and server certificates signed with that root's key. Both kinds come from make_certificate(),
 * where a null issuer selects the root's form. The authority owns its key and certificate until it
 * is destroyed, while issue() returns PEM text that does not depend on it.
 */
#include "support/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include <stdexcept>

namespace vt::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* new_key() {
  // The caller owns the key and releases it with EVP_PKEY_free.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation failed");
  return key;
}

void add_extension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value) {
  // `value` is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
  // as critical.
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
  check(extension != nullptr, "bad extension");
  // The certificate stores a copy, so the extension made here still has to be freed; -1 appends it
  // after those already present.
  check(X509_add_ext(certificate, extension, -1) == 1, "extension not added");
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, issued by `issuer` (itself when null).
X509* make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                       const std::vector<std::string>& names) {
  X509* certificate = X509_new();
  check(certificate != nullptr, "X509_new failed");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "no random serial");
  // Clearing the top bit keeps the serial below 2^63, so its DER form needs no extra leading zero
  // byte: a first byte of 0xFF becomes 0x7F.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
  BN_free(number);
  // Both offsets are seconds from now, so the certificate is valid from one hour back to 24 hours
  // ahead.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  // Points into the certificate, so the entry below changes it in place and the name must not be
  // freed.
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // The name is copied, so a root's subject must be complete before it is used as its own issuer.
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : subject);

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Gives the extensions below the certificates they are computed from: the key identifiers need
  // the subject's public key, set above, and the issuer's extensions.
  X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
  const bool authority = issuer == nullptr;
  add_extension(certificate, &context, NID_basic_constraints,
                authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(certificate, &context, NID_key_usage,
                authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add_extension(certificate, &context, NID_subject_key_identifier, "hash");
  if (!authority) {
    // Takes the issuer's subject key identifier, which is why the root gets one as well; "always"
    // makes a missing one an error.
    add_extension(certificate, &context, NID_authority_key_identifier, "keyid:always");
    add_extension(certificate, &context, NID_ext_key_usage, "serverAuth");
    std::string alt_names;
    for (const auto& name : names) {
      boost::system::error_code not_address;
      boost::asio::ip::make_address(name, not_address);
      if (!alt_names.empty()) alt_names += ',';
      alt_names += (not_address ? "DNS:" : "IP:") + name;
    }
    if (!alt_names.empty()) add_extension(certificate, &context, NID_subject_alt_name, alt_names);
  }
  // Signing comes last because the signature covers the fields and extensions set above. A root
  // has no issuer key and signs with its own; the result is the signature's size, 0 on failure.
  check(X509_sign(certificate, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing failed");
  return certificate;
}

std::string pem_of(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text must be copied before BIO_free.
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher and no passphrase the key is written unencrypted, so a server can load it
  // without a password callback.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

}  // namespace

struct TestCertificateAuthority::Parts {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name) : parts_(new Parts) {
  parts_->key = new_key();
  parts_->certificate = make_certificate(parts_->key, common_name, nullptr, nullptr, {});
}

TestCertificateAuthority::~TestCertificateAuthority() {
  X509_free(parts_->certificate);
  EVP_PKEY_free(parts_->key);
  delete parts_;
}

std::string TestCertificateAuthority::certificate_pem() const {
  return pem_of(parts_->certificate);
}

TestServerCertificate TestCertificateAuthority::issue(const std::vector<std::string>& names) const {
  EVP_PKEY* key = new_key();
  X509* certificate = make_certificate(key, names.empty() ? "server" : names.front(), parts_->certificate,
                                       parts_->key, names);
  // Holds the server certificate alone, without the root, so a client has to be given
  // certificate_pem() to verify it.
  TestServerCertificate issued{pem_of(certificate), pem_of(key)};
  X509_free(certificate);
  EVP_PKEY_free(key);
  return issued;
}

}  // namespace vt::test
