/*
 * Serves game status, settings, actions and a downloadable package to callers that hold a ticket.
 * Tests or the fake relay put tickets in with grant_ticket or accept_ticket; answer checks the
 * ticket, then the method, then hands over by path. Settings and actions write into the same
 * status object that /v1/status returns, so their effect shows in the next status reply. Downloads
 * only describe how the bytes are to be sent, and the reply shares ownership of the package.
 */
#include "fakes/fake_game_server.hpp"

#include "lib/base/random.hpp"
#include "support/test_relay_key.hpp"

#include <sodium.h>

#include <array>
#include <charconv>

namespace vt::test {

namespace {

// Goes only into the reported expires_at. A ticket is accepted for as long as it is in tickets_,
// which revoke_tickets empties.
constexpr std::int64_t ticket_life_ms = 60LL * 60 * 1000;

// A small stand-in for the client package: enough bytes for resumed downloads to matter.
std::string default_apk() {
  std::string bytes(200'000, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
  // is (7936 + 1) & 0xFF = 1. A resume that is 256 bytes off therefore gives different content.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  return bytes;
}

// A member the settings keep: a non-negative JSON integer.
bool is_setting_value(const json& value) {
  // A signed integer passes when it is zero or more, so json(5) built in code is accepted like a
  // parsed 5. 5.0 is a floating-point number and fails both tests.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // sodium_bin2hex also writes a terminating zero, hence the extra byte: 32 digest bytes need 65
  // characters, of which 64 are returned.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), digest.size() * 2);
}

FakeGameServer::FakeGameServer()
    : status_({{"heist", true},
               {"inMatch", true},
               {"matchMinutes", 5},
               {"name", "Demo brawler"},
               {"online", true},
               {"queued", 0},
               {"ready", true},
               {"robots", 0},
               {"safeHp", 1'000'000}}) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. It comes before set_apk, which hashes.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  set_apk(default_apk());
}

bool FakeGameServer::serves(std::string_view path) {
  return path == "/v1/status" || path == "/v1/settings" || path == "/v1/actions" || path == "/v1/apk/info" ||
         path == "/v1/apk";
}

GrantedTicket FakeGameServer::grant_ticket() {
  GrantedTicket granted{"gt-" + random_token(), unix_time_ms() + ticket_life_ms};
  LockGuard lock(mutex_);
  tickets_.insert(granted.ticket);
  return granted;
}

void FakeGameServer::accept_ticket(std::string ticket) {
  LockGuard lock(mutex_);
  tickets_.insert(std::move(ticket));
}

void FakeGameServer::revoke_tickets() {
  LockGuard lock(mutex_);
  tickets_.clear();
}

void FakeGameServer::set_status(json status) {
  LockGuard lock(mutex_);
  status_ = std::move(status);
}

json FakeGameServer::status() const {
  LockGuard lock(mutex_);
  return status_;
}

void FakeGameServer::set_apk(std::string bytes) {
  // The digest must be taken before bytes is moved from, and doing it ahead of the lock keeps
  // requests from waiting for it. Package and digest are then replaced under one lock, so
  // /v1/apk/info cannot pair an old digest with a new package.
  std::string digest = sha256_hex(bytes);
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  LockGuard lock(mutex_);
  apk_ = std::move(shared);
  apk_sha256_ = std::move(digest);
}

std::string FakeGameServer::apk() const {
  LockGuard lock(mutex_);
  return *apk_;
}

void FakeGameServer::announce_apk_size(std::optional<std::uint64_t> size) {
  LockGuard lock(mutex_);
  announced_size_ = size;
}

void FakeGameServer::set_apk_delivery(ApkDelivery delivery) {
  LockGuard lock(mutex_);
  delivery_ = delivery;
}

void FakeGameServer::queue_apk_delivery(ApkDelivery delivery) {
  LockGuard lock(mutex_);
  queued_deliveries_.push_back(delivery);
}

FakeReply FakeGameServer::answer(const FakeRequest& request) {
  const auto authorization = request.header("authorization").value_or("");
  constexpr std::string_view scheme = "Ticket ";
  // The ticket is checked before the method, so a wrong method without a valid ticket gives 401,
  // not 405. The scheme must match exactly, including its case and the space.
  if (!authorization.starts_with(scheme) ||
      !tickets_.contains(std::string_view(authorization).substr(scheme.size())))
    return FakeReply::error_reply(401, "Your game ticket is not valid.");

  const bool post = request.path == "/v1/settings" || request.path == "/v1/actions";
  if (request.method != (post ? "POST" : "GET")) return FakeReply::error_reply(405, "Method not allowed.");
  if (request.path == "/v1/status") return FakeReply::json_reply(status_);
  if (request.path == "/v1/settings") return settings(request);
  if (request.path == "/v1/actions") return actions(request);
  // An announced size replaces only the size; the digest stays that of the real package.
  if (request.path == "/v1/apk/info")
    return FakeReply::json_reply(
        {{"sha256", apk_sha256_}, {"size", announced_size_.value_or(std::uint64_t{apk_->size()})}});
  return download(request);
}

FakeReply FakeGameServer::settings(const FakeRequest& request) {
  const auto body = request.json_body();
  if (!body || !body->is_object()) return FakeReply::error_reply(400, "Settings must be a JSON object.");
  for (const char* name : {"safeHp", "matchMinutes"}) {
    const auto found = body->find(name);
    if (found == body->end()) continue;
    if (!is_setting_value(*found))
      return FakeReply::error_reply(400, std::string(name) + " must be a whole number.");
    status_[name] = *found;
  }
  // The reply reads back the stored values, so a setting the request left out is returned as it
  // stands, or as null when the status object has no such member.
  return FakeReply::json_reply({{"matchMinutes", status_.value("matchMinutes", json())},
                                {"ok", true},
                                {"safeHp", status_.value("safeHp", json())}});
}

FakeReply FakeGameServer::actions(const FakeRequest& request) {
  const auto body = request.json_body();
  if (!body || !body->is_object() || !body->contains("actions") || !(*body)["actions"].is_array())
    return FakeReply::error_reply(400, "Send {\"actions\": [...]}.");
  json results = json::array();
  for (const auto& action : (*body)["actions"]) {
    // An entry that is not an object, or has no type, gets a null type and ends in the last
    // branch, so results keeps one entry per action in the order sent.
    const json type = action.is_object() ? action.value("type", json()) : json();
    if (type == "spawn") {
      const json count = action.value("count", json(1));
      const std::int64_t robots = status_.value("robots", std::int64_t{0});
      // A count that is missing or not an integer adds one robot: with 2 robots, a count of 3
      // gives 5 and a count of "x" gives 3.
      status_["robots"] = robots + (count.is_number_integer() ? count.get<std::int64_t>() : 1);
      results.push_back({{"ok", true}});
    } else if (type == "clear") {
      status_["robots"] = 0;
      results.push_back({{"ok", true}});
    } else if (type == "heal") {
      results.push_back({{"ok", true}});
    } else {
      results.push_back({{"error", "Unknown action."}, {"ok", false}});
    }
  }
  return FakeReply::json_reply({{"results", results}});
}

FakeReply FakeGameServer::download(const FakeRequest& request) {
  // A queued delivery is used up by this request whatever the outcome, even when the range is then
  // refused with 416.
  ApkDelivery delivery = delivery_;
  if (!queued_deliveries_.empty()) {
    delivery = queued_deliveries_.front();
    queued_deliveries_.pop_front();
  }
  FakeReply reply{200, {{"content-type", "application/vnd.android.package-archive"}}, ""};
  reply.delay = delivery.head_delay;
  // The reply holds its own reference to the package, so a set_apk during the transfer does not
  // change or free the bytes being sent.
  reply.streamed = StreamedBody{
      apk_, 0, delivery.piece_bytes, delivery.piece_delay, delivery.stall_after, delivery.cut_after};

  const auto range = request.header("range");
  constexpr std::string_view prefix = "bytes=";
  // Only an open-ended range such as "bytes=1000-" is honoured; other forms get the whole package
  // with 200.
  if (delivery.ignore_range || !range || !range->starts_with(prefix) || !range->ends_with("-")) return reply;
  // For "bytes=1000-", 11 characters less the prefix of 6 and the final dash leave the 4 digits.
  // "bytes=-" leaves none.
  const std::string_view digits =
      std::string_view(*range).substr(prefix.size(), range->size() - prefix.size() - 1);
  std::size_t offset = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // The number must fill the whole text. For "bytes=10-20-" parsing stops at the inner dash, and a
  // number too large for size_t sets ec; both fall back to the whole package.
  if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return reply;
  const std::string total = std::to_string(apk_->size());
  if (offset >= apk_->size()) {
    FakeReply refused{416, {{"content-range", "bytes */" + total}}, ""};
    refused.delay = delivery.head_delay;
    return refused;
  }
  reply.status = 206;
  reply.streamed->offset = offset;
  reply.headers.push_back({"content-range", "bytes " + std::to_string(offset) + "-" +
                                                std::to_string(apk_->size() - 1) + "/" + total});
  return reply;
}

}  // namespace vt::test
