#pragma once
#include "support/test_certificates.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace vt::test {

// Takes TLS connections on a loopback port with a certificate from `authority` for
// "localhost" and 127.0.0.1, and passes the plain bytes to 127.0.0.1:`upstream`, so that a
// plain fake can be reached over https and wss.
class TlsProxy {
 public:
  TlsProxy(const TestCertificateAuthority& authority, std::uint16_t upstream);
  ~TlsProxy();
  TlsProxy(const TlsProxy&) = delete;
  TlsProxy& operator=(const TlsProxy&) = delete;

  std::uint16_t port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vt::test
