/*
 * Answers GET requests for the catalogue, a cover picture and the program version with values that
 * tests replace through the setters. The setters take mutex_, and answer runs while
 * FakeHttpService::handle already holds it, so a reply copies one whole value.
 */
#include "fakes/fake_admin.hpp"

namespace vt::test {

FakeAdmin::FakeAdmin()
    : catalog_({{"games", json::array()}}),
      version_({{"url", "https://vantorelle.test/download"}, {"version", "1.0.0"}}) {}

bool FakeAdmin::serves(std::string_view path) {
  return path == "/api/catalog-public" || path == "/api/catalog-public/cover" || path == "/api/version";
}

void FakeAdmin::set_catalog(json catalog) {
  LockGuard lock(mutex_);
  catalog_ = std::move(catalog);
}

void FakeAdmin::set_cover(std::string id, std::string content_type, std::string bytes) {
  LockGuard lock(mutex_);
  covers_[std::move(id)] = Cover{std::move(content_type), std::move(bytes)};
}

void FakeAdmin::set_version(json version) {
  LockGuard lock(mutex_);
  version_ = std::move(version);
}

FakeReply FakeAdmin::answer(const FakeRequest& request) {
  if (request.method != "GET") return FakeReply::error_reply(405, "Method not allowed.");
  if (request.path == "/api/catalog-public") return FakeReply::json_reply(catalog_);
  if (request.path == "/api/version") return FakeReply::json_reply(version_);
  // Whatever path is left is read as a cover request. A missing id becomes end() and so gets the
  // same 404 as an unknown one.
  const auto id = request.query_value("id");
  const auto cover = id ? covers_.find(*id) : covers_.end();
  if (cover == covers_.end()) return FakeReply::error_reply(404, "No cover for this game.");
  return FakeReply::bytes(cover->second.content_type, cover->second.bytes);
}

}  // namespace vt::test
