#pragma once
#include "fakes/fake_http.hpp"

#include <map>
#include <string>
#include <string_view>

namespace vt::test {

// The admin web service: the public catalogue metadata (/api/catalog-public), cover pictures
// (/api/catalog-public/cover?id=) and the newest program version (/api/version).
class FakeAdmin : public FakeHttpService {
 public:
  FakeAdmin();

  static bool serves(std::string_view path);

  // The object served at /api/catalog-public; {"games": []} at first (which changes nothing).
  void set_catalog(json catalog);
  // The picture served for `id`; ids without one are answered 404.
  void set_cover(std::string id, std::string content_type, std::string bytes);
  // The object served at /api/version.
  void set_version(json version);

 protected:
  FakeReply answer(const FakeRequest& request) REQUIRES(mutex_) override;

 private:
  struct Cover {
    std::string content_type;
    std::string bytes;
  };
  json catalog_ GUARDED_BY(mutex_);
  json version_ GUARDED_BY(mutex_);
  std::map<std::string, Cover, std::less<>> covers_ GUARDED_BY(mutex_);
};

}  // namespace vt::test
