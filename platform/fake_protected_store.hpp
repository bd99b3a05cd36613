#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "platform/protected_store.hpp"

namespace vt {

// A store for tests: no key, no encryption, but a blob opens only under the entropy it was made
// with, protect() can be made to fail, and its calls are counted (safe from several threads).
class FakeProtectedStore final : public ProtectedStore {
 public:
  boost::system::result<std::string> protect(std::string_view plain, std::string_view entropy) override {
    protect_calls_.fetch_add(1);
    if (fail_protect_.load()) return make_error_code(boost::system::errc::io_error);
    std::string blob = prefix(entropy);
    blob.append(plain);
    return blob;
  }

  std::optional<Secret> unprotect(std::string_view blob, std::string_view entropy) override {
    const std::string expected = prefix(entropy);
    if (!blob.starts_with(expected)) return std::nullopt;
    return Secret(blob.substr(expected.size()));
  }

  void set_fail_protect(bool fail) { fail_protect_.store(fail); }
  int protect_calls() const { return protect_calls_.load(); }

 private:
  static std::string prefix(std::string_view entropy) {
    return "fake-protected:" + std::to_string(entropy.size()) + ":" + std::string(entropy) + ":";
  }

  std::atomic<bool> fail_protect_{false};
  std::atomic<int> protect_calls_{0};
};

}  // namespace vt
