#pragma once
#include <string>
#include <vector>

namespace vt::test {

// A server's certificate chain and private key, both PEM.
struct TestServerCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A throw-away certificate authority made with OpenSSL in the test (P-256 keys, valid from an
// hour ago for a day). Failures of OpenSSL are defects of the test: they throw.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& common_name = "Vantorelle Test Root");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  std::string certificate_pem() const;

  // A TLS server certificate for `names` (DNS names, or IP addresses as text), signed here.
  TestServerCertificate issue(const std::vector<std::string>& names) const;

 private:
  struct Parts;
  Parts* parts_;
};

}  // namespace vt::test
