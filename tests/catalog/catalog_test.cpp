// The catalogue's merge rules and game id rules as tables, the cover cache on its own, and both
// routes through the running host with the fake admin service behind an https front.
#include "app/game_id.hpp"
#include "catalog/catalog_file.hpp"
#include "catalog/catalog_id.hpp"
#include "catalog/catalog_merge.hpp"
#include "catalog/cover_cache.hpp"
#include "catalog/cover_route.hpp"
#include "fakes/fake_services.hpp"
#include "http/remote_address.hpp"
#include "lib/base/random.hpp"
#include "lib/http/tls_context.hpp"
#include "relay/relay_state.hpp"
#include "support/log_capture.hpp"
#include "support/running_host.hpp"
#include "support/scripted_http_server.hpp"
#include "support/taken_clock.hpp"
#include "support/test_certificates.hpp"
#include "support/tls_proxy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <fstream>
#include <set>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Two styles of test share these helpers. The first calls the catalogue functions and the cover
// cache directly, with JSON text and chosen time points. The second starts a host whose catalogue
// address leads through a TLS proxy to a fake admin service, sets up the fake's replies, sends a
// request, then compares the answer and the number of requests the fake recorded. A queued reply
// serves one request, ahead of the catalogue or cover that was set, so replies are queued before
// the request they are meant for. The cover cache and the extra root certificates outlast a single
// test.
json games_of(std::string_view text) {
  return json::parse(text);
}

// The merge and the finishing step as the route runs them, with the packages of `installed`.
std::string catalogue_games(std::string_view local_text, std::optional<std::string_view> remote_text) {
  // The local text is the bare array of games, while the remote text is the whole answer with its
  // "games" member, as the two functions expect them.
  json games = json::parse(local_text);
  bool merged = false;
  if (remote_text) {
    // An empty result means the remote list is unusable, so the local list stays and merged stays
    // false. The index is built from games before the assignment replaces it.
    if (auto list = merge_remote_games(index_local_games(games), json::parse(*remote_text))) {
      games = std::move(*list);
      merged = true;
    }
  }
  // Stands in for the package folder: of the web games in the tables, only these two count as
  // installed.
  const std::set<std::string> installed{"tumblo", "folder"};
  // The merged flag changes the rule: a web game from the local list needs only its package, a
  // merged one also needs the status "ready".
  finish_catalog_games(games, merged, [&](const std::string& id) { return installed.contains(id); });
  return games.dump();
}

// The package rule is the narrower one: no row passes it without passing the catalogue rule, but
// capitals and "pack.one:two_3" pass only the catalogue rule.
TEST(CatalogIds, CatalogAndPackageRules) {
  struct Case {
    std::string id;
    bool catalog;
    bool package;
  };
  // The length limit is inclusive for both rules: 64 characters pass and 65 fail, as does the
  // empty id. "a%2e" fails because the percent sign itself is not allowed; the check decodes
  // nothing.
  const std::vector<Case> cases{
      {"tumblo", true, true},
      {"qorva-stars", true, true},
      {"Tumblo", true, false},
      {"pack.one:two_3", true, false},
      {std::string(64, 'a'), true, true},
      {std::string(65, 'a'), false, false},
      {"", false, false},
      {"a b", false, false},
      {"a/b", false, false},
      {"caf\xC3\xA9", false, false},
      {"a%2e", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_catalog_id(c.id), c.catalog) << c.id;
    EXPECT_EQ(is_package_game_id(c.id), c.package) << c.id;
  }
}

// When a remote list is used, it decides which games appear and in what order, and the local entry
// with the same id fills in members the remote one lacks. Local games the remote list leaves out
// disappear.
TEST(CatalogMerge, RemoteMetadataOverTheLocalList) {
  // The entries differ on purpose: "tumblo" carries members that must not be published and an
  // "extra" that may stay, "missing" has no package, "folder" has a package but no status, and
  // "clip" is of a kind that is not playable in any row.
  constexpr std::string_view local = R"([
    {"id":"tumblo","title":"Tumblo","kind":"web","status":"ready","webRoot":"w","cover":"c","mapping":{"a":1},"extra":1},
    {"id":"qorva-stars","title":"Qorva","kind":"emulator","status":"soon"},
    {"id":"missing","kind":"web"},
    {"id":"folder","kind":"web"},
    {"id":"clip","kind":"video"}
  ])";
  // One title on each side of the length limit. Different letters keep them apart when a
  // comparison fails.
  const std::string title_1000(1000, 't');
  const std::string title_1001(1001, 'u');
  struct Case {
    std::string name;
    std::optional<std::string> remote;
    std::string expected;
  };
  // Take "qorva-stars", whose local status is "soon". Unmerged it is playable, because its status
  // is not looked at; merged it is not, because the status must then be "ready". In the title row
  // its "genre" of 7 is dropped while the string "accent" is taken over.
  const std::vector<Case> cases{
      {"no remote answer: local list, internals removed; the arena game's status is not consulted",
       std::nullopt,
       R"([{"extra":1,"id":"tumblo","kind":"web","playable":true,"status":"ready","title":"Tumblo"},)"
       R"({"id":"qorva-stars","kind":"emulator","playable":true,"status":"soon","title":"Qorva"},)"
       R"({"id":"missing","kind":"web","playable":false},{"id":"folder","kind":"web","playable":true},)"
       R"({"id":"clip","kind":"video","playable":false}])"},
      {"only the arena game, not ready: one game, not playable; the local web games are gone",
       R"({"games":[{"id":"qorva-stars","status":"maintenance"}]})",
       R"([{"id":"qorva-stars","kind":"emulator","playable":false,"status":"maintenance","title":"Qorva"}])"},
      {"a remote game the content folder lacks: only its listed members",
       R"({"games":[{"id":"newgame","title":"New","kind":"web","status":"ready","cover":"x","rating":5}]})",
       R"([{"id":"newgame","kind":"web","playable":false,"status":"ready","title":"New"}])"},
      {"a capital letter is merged but never playable",
       R"({"games":[{"id":"Tumblo","kind":"web","status":"ready"}]})",
       R"([{"id":"Tumblo","kind":"web","playable":false,"status":"ready"}])"},
      {"a merged web game must be ready, even with its package installed",
       R"({"games":[{"id":"tumblo","status":"soon"},{"id":"folder","kind":"web","status":"ready"},{"id":"clip"}]})",
       R"([{"extra":1,"id":"tumblo","kind":"web","playable":false,"status":"soon","title":"Tumblo"},)"
       R"({"id":"folder","kind":"web","playable":true,"status":"ready"},{"id":"clip","kind":"video","playable":false}])"},
      {"a title of 1,000 bytes replaces, one of 1,001 leaves the local one",
       R"({"games":[{"id":"tumblo","title":")" + title_1000 + R"("},{"id":"qorva-stars","title":")" +
           title_1001 + R"(","genre":7,"accent":"#fff"}]})",
       R"([{"extra":1,"id":"tumblo","kind":"web","playable":true,"status":"ready","title":")" + title_1000 +
           R"("},{"accent":"#fff","id":"qorva-stars","kind":"emulator","playable":false,"status":"soon","title":"Qorva"}])"},
      {"an id listed twice gives two games",
       R"({"games":[{"id":"clip","title":"A"},{"id":"clip","title":"B"}]})",
       R"([{"id":"clip","kind":"video","playable":false,"title":"A"},{"id":"clip","kind":"video","playable":false,"title":"B"}])"},
      {"no element survives: the local list stays, not merged",
       R"({"games":[{"id":"bad id","status":"ready"},{"id":5},{"title":"no id"},"clip",["x"]]})",
       R"([{"extra":1,"id":"tumblo","kind":"web","playable":true,"status":"ready","title":"Tumblo"},)"
       R"({"id":"qorva-stars","kind":"emulator","playable":true,"status":"soon","title":"Qorva"},)"
       R"({"id":"missing","kind":"web","playable":false},{"id":"folder","kind":"web","playable":true},)"
       R"({"id":"clip","kind":"video","playable":false}])"},
  };
  for (const auto& c : cases) {
    const auto remote = c.remote ? std::optional<std::string_view>(*c.remote) : std::nullopt;
    // Comparing the whole dumped text also catches a member that should have been removed, and a
    // change in the order of the games. Members within an object come out sorted by name.
    EXPECT_EQ(catalogue_games(local, remote), c.expected) << c.name;
  }
}

// A list of the wrong shape gives an empty result instead of an exception, and so does an empty
// one, which is why an admin service with no games does not wipe out the local list.
TEST(CatalogMerge, RemoteListsThatAreNotUsed) {
  const auto local = index_local_games(games_of(R"([{"id":"tumblo"}])"));
  for (const char* remote : {R"({"games":{"id":"tumblo"}})", R"({"other":[]})", R"([{"id":"tumblo"}])",
                             R"({"games":[]})", R"("games")"})
    EXPECT_FALSE(merge_remote_games(local, games_of(remote))) << remote;

  // Builds a valid answer with the distinct ids g0 to g(count - 1), so that only the number of
  // games can decide the outcome.
  const auto list_of = [](int count) {
    json games = json::array();
    for (int i = 0; i < count; ++i) games.push_back({{"id", "g" + std::to_string(i)}});
    return json{{"games", games}};
  };
  // 500 games is the largest list accepted. With 501 the whole list is refused; it is not cut down
  // to the first 500.
  const auto five_hundred = merge_remote_games(local, list_of(500));
  ASSERT_TRUE(five_hundred);
  EXPECT_EQ(five_hundred->size(), 500u);
  // The last game is looked at to show that nothing was cut off. It has only its id because no
  // local entry matches, and "playable" is added later by the finishing step.
  EXPECT_EQ((*five_hundred)[499], games_of(R"({"id":"g499"})"));
  EXPECT_FALSE(merge_remote_games(local, list_of(501)));
}

// The index leaves out what it cannot look up by a string id, but the list itself must not lose
// those elements.
TEST(CatalogMerge, LocalEntriesWithoutAnObjectOrAStringIdAreKeptUnindexed) {
  const json local = games_of(R"([7,"x",{"id":3,"kind":"web"},{"id":"clip","n":1},{"id":"clip","n":2}])");
  const auto index = index_local_games(local);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at("clip"), games_of(R"({"id":"clip","n":2})"));  // the later one wins
  // A lone object in place of an array gives an empty index, even though it has a usable id.
  EXPECT_TRUE(index_local_games(games_of(R"({"id":"clip"})")).empty());

  // Numbers and strings pass through untouched, while each object gets "playable", even the one
  // whose id is a number. Both "clip" entries stay, although the index held only one of them.
  EXPECT_EQ(catalogue_games(local.dump(), std::nullopt),
            R"([7,"x",{"id":3,"kind":"web","playable":false},{"id":"clip","n":1,"playable":false},)"
            R"({"id":"clip","n":2,"playable":false}])");
}

TEST(CoverAddress, PathAndQueryAreReplaced) {
  // The address has a path prefix, a port and a query, so the test shows which parts survive:
  // scheme, host and port do, "/base" and both query members do not.
  const auto url = *parse_web_url("https://admin.test:8443/base/api/catalog-public?x=1&v=2");
  EXPECT_EQ(admin_cover_url(url, "tumblo").buffer(),
            "https://admin.test:8443/api/catalog-public/cover?id=tumblo");
  // The colon is percent-encoded in the query value; the dot and the underscore are left as they
  // are.
  EXPECT_EQ(admin_cover_url(url, "pack.one:two_3").buffer(),
            "https://admin.test:8443/api/catalog-public/cover?id=pack.one%3Atwo_3");
}

TEST(CoverCacheRules, FreshForTenMinutesAndEmptiedWholeWhenFull) {
  using Clock = ProgramClock;
  // Every time is an offset from this one point and is passed in, so ten minutes of ageing need no
  // waiting.
  const auto t0 = Clock::now();
  const auto cover = [](std::string bytes, Clock::time_point at) {
    return CachedCover{"image/png", std::make_shared<const std::string>(std::move(bytes)), at};
  };
  CoverCache cache;
  cache.insert("tumblo:1", cover("one", t0));
  // The limit is exclusive: at 599 seconds the entry is still fresh, at 600 it no longer is.
  ASSERT_TRUE(cache.fresh("tumblo:1", t0 + 599s));
  EXPECT_EQ(*cache.fresh("tumblo:1", t0 + 599s)->bytes, "one");
  EXPECT_FALSE(cache.fresh("tumblo:1", t0 + 600s));
  EXPECT_FALSE(cache.fresh("tumblo:2", t0));
  EXPECT_EQ(cache.size(), 1u);  // a stale entry stays until it is replaced
  // Inserting under the same key replaces the picture and restarts its age, so at t0 + 601s the
  // entry is one second old.
  cache.insert("tumblo:1", cover("two", t0 + 600s));
  EXPECT_EQ(*cache.fresh("tumblo:1", t0 + 601s)->bytes, "two");

  // "tumblo:1" is already there, so the last of these insertions finds exactly 200 entries and
  // still goes in beside them, giving 201.
  for (int i = 0; i < 200; ++i) cache.insert("g" + std::to_string(i) + ":1", cover("x", t0));
  EXPECT_EQ(cache.size(), 201u);  // emptied only when an insertion finds more than 200
  // This insertion finds 201 entries, so the cache is emptied first and holds only the new one
  // afterwards.
  cache.insert("last:1", cover("last", t0));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.fresh("last:1", t0));
  // At this time the entry would be only one second old, so it is missing because the cache was
  // emptied, not because it aged.
  EXPECT_FALSE(cache.fresh("tumblo:1", t0 + 601s));
}

TEST(CoverCacheRules, LargeCoversEmptyItBeforeItPassesThirtyTwoMebibytes) {
  const auto t0 = ProgramClock::now();
  // One buffer for every entry: the cache counts each entry's picture, whoever else holds it.
  const auto picture = std::make_shared<const std::string>(4'194'304, 'p');
  // Each picture is 4 MiB (4,194,304 bytes), so exactly eight of them make up the 32 MiB limit.
  const CachedCover cover{"image/png", picture, t0};
  CoverCache cache;
  cache.insert("small:1", CachedCover{"image/png", std::make_shared<const std::string>("tiny"), t0});
  // Only the four bytes of the picture count; the key and the content type do not.
  EXPECT_EQ(cache.bytes(), 4u);
  cache.insert("small:1", cover);  // a replaced entry's bytes are no longer counted
  // Seven more entries join the replaced "small:1": 8 x 4,194,304 = 33,554,432 bytes.
  for (int i = 1; i < 8; ++i) cache.insert("big" + std::to_string(i) + ":1", cover);
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_EQ(cache.bytes(), 33'554'432u);  // exactly 32 MiB stays
  // Replacing an entry in a full cache must take off the old 4 MiB before adding the new. Counted
  // the other way round, the total would seem to be 36 MiB and the cache would be emptied for
  // nothing.
  cache.insert("big1:1", cover);
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_EQ(cache.bytes(), 33'554'432u);

  cache.insert("big8:1", cover);  // one more would pass 32 MiB: emptied first
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), 4'194'304u);
  EXPECT_TRUE(cache.fresh("big8:1", t0));
  EXPECT_FALSE(cache.fresh("small:1", t0));
  // Runs through many rounds of filling and emptying. Since each entry is 4 MiB, the byte count
  // must equal the number of entries times that size, which shows up a counter that drifts after
  // an emptying.
  for (int i = 0; i < 100; ++i) {
    cache.insert("more" + std::to_string(i) + ":1", cover);
    ASSERT_LE(cache.bytes(), 33'554'432u) << i;
    ASSERT_EQ(cache.bytes(), cache.size() * 4'194'304u) << i;
  }
}

// Unlike the lists in the merge tests, this is a whole catalogue file, with a "version" beside the
// games that has to reach the answer.
constexpr std::string_view local_catalogue = R"({"version":3,"games":[
  {"id":"tumblo","title":"Tumblo","kind":"web","status":"ready","webRoot":"games/tumblo","cover":"covers/tumblo.png","mapping":{"like":"drop"}},
  {"id":"qorva-stars","title":"Qorva Stars","kind":"emulator","status":"soon"},
  {"id":"missing","title":"Missing","kind":"web"},
  {"id":"folder","kind":"web"},
  {"id":"clip","kind":"video"}
]})";

// What the route gives for local_catalogue when no remote list is used. The tests compare it byte
// for byte, so a change to the catalogue above needs the matching change here.
constexpr std::string_view local_answer =
    R"({"games":[{"id":"tumblo","kind":"web","playable":true,"status":"ready","title":"Tumblo"},)"
    R"({"id":"qorva-stars","kind":"emulator","playable":true,"status":"soon","title":"Qorva Stars"},)"
    R"({"id":"missing","kind":"web","playable":false,"title":"Missing"},)"
    R"({"id":"folder","kind":"web","playable":true},{"id":"clip","kind":"video","playable":false}],"version":3})";

// A content folder, the fakes with an https front trusted through a test authority, and the host.
class CatalogRoutes : public ::testing::Test {
 protected:
  CatalogRoutes() {
    // The test authority must be trusted before the host makes its first https request, or the
    // proxy's certificate would be refused and the tests would see only local answers.
    const auto trusted = set_extra_root_certificates(authority_.certificate_pem());
    EXPECT_TRUE(trusted) << trusted.error().message();
    write_file(content_.path() / "catalog.json", local_catalogue);
    // The content is not a real package; for "playable" it is enough that something with this name
    // exists.
    write_file(content_.path() / "games" / "tumblo.vtp", "a package");
    // A package may also be a folder, which is why "folder" is playable in local_answer.
    std::filesystem::create_directories(content_.path() / "games" / "folder.vtp");
    start_host(https_admin() + "/api/catalog-public");
  }
  // The extra certificates belong to the process, not to the fixture, so they would otherwise stay
  // trusted in later tests.
  ~CatalogRoutes() override { clear_extra_root_certificates_for_tests(); }

  // Can be called again within a test to change the catalogue address. The content folder and the
  // fake service, with its recorded requests, are kept. An address that does not parse throws from
  // value().
  void start_host(const std::string& catalog_url) {
    // The old host is gone before the new one is built, so two never run side by side on the same
    // content folder.
    host_.reset();
    ServerConfig config = test_config(content_.path());
    config.catalog_url = parse_web_url(catalog_url).value();
    host_.emplace(std::move(config));
    // Both routes answer 503 while the relay link is down, so each new host has to be put online
    // first.
    host_->state().relay->set_link_state(LinkState::online());
  }

  std::string https_admin() const { return "https://127.0.0.1:" + std::to_string(proxy_.port()); }
  // Sends the host and cookie lines of the current host. A failed or timed-out exchange throws
  // from value() and is not returned as a reply.
  HttpReply get(const std::string& target, std::chrono::milliseconds timeout = 5s) const {
    return http_exchange(host_->port(),
                         request_text("GET", target, {host_->host_line(), host_->cookie_line()}), timeout)
        .value();
  }
  // Counts by path without the query and from the start of the test, so tests with several steps
  // compare against an earlier count.
  std::size_t admin_requests(std::string_view path) { return services_.admin().requests(path).size(); }

  // The order of these members matters: the proxy is built from the authority and the fake
  // service, and because members are destroyed in reverse, the host goes before the services and
  // the folder it uses.
  TestCertificateAuthority authority_;
  FakeServices services_;
  TlsProxy proxy_{authority_, services_.port()};
  TempFolder content_;
  std::optional<RunningHost> host_;
  // The cover cache lives for the process: ids of this test run keep runs and tests apart.
  const std::string run_ = "r" + random_base64url(6);
};

TEST_F(CatalogRoutes, WithoutTheAdminServiceTheContentFolderAnswers) {
  const auto answer = get("/api/catalog");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, local_answer);
  EXPECT_EQ(answer.header("cache-control"), "private, no-store");
  EXPECT_EQ(admin_requests("/api/catalog-public"), 1u);  // asked, and its empty list changed nothing
}

TEST_F(CatalogRoutes, AdminMetadataIsMergedOverHttps) {
  // One game for each outcome: made playable by its new status, made unplayable by it, without a
  // package, and dropped for its id. The unlisted member of "newgame" must not appear.
  services_.admin().set_catalog(games_of(R"({"games":[
    {"id":"qorva-stars","status":"ready","title":"Qorva Stars Live"},
    {"id":"tumblo","status":"maintenance"},
    {"id":"newgame","title":"New","kind":"web","status":"ready","extra":"ignored"},
    {"id":"bad id","title":"Dropped"}]})"));
  const auto answer = get("/api/catalog");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(
      answer.body,
      R"({"games":[{"id":"qorva-stars","kind":"emulator","playable":true,"status":"ready","title":"Qorva Stars Live"},)"
      R"({"id":"tumblo","kind":"web","playable":false,"status":"maintenance","title":"Tumblo"},)"
      R"({"id":"newgame","kind":"web","playable":false,"status":"ready","title":"New"}],"version":3})");
  const auto request = services_.admin().wait_for_request("/api/catalog-public");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  // The address is requested as configured, with nothing added to its query.
  EXPECT_EQ(request->target, "/api/catalog-public");
}

TEST_F(CatalogRoutes, AFailingAdminServiceGivesTheLocalListAndLogsNothing) {
  LogCapture log;
  const std::string usable = R"({"games":[{"id":"tumblo","title":"Remote"}]})";
  // Valid JSON with a usable game, so its size is the only reason to refuse it: the padding alone
  // is 2 MiB and the rest takes it over.
  std::string too_large = R"({"games":[{"id":"tumblo","title":"Remote"}],"pad":")";
  too_large += std::string(2'097'152, 'p') + "\"}";
  struct Case {
    std::string name;
    std::optional<FakeReply> reply;  // nothing: the address itself fails
    std::string address;
    std::size_t admin_requests;
  };
  const std::string https = https_admin() + "/api/catalog-public";
  // The titles would read "Remote" if any of these answers were used. For the redirect the count
  // of 1 also shows that the plain http address was not followed, since it leads to the same fake
  // service.
  const std::vector<Case> cases{
      {"refusing", FakeReply::json_reply(json::parse(usable), 500), https, 1},
      {"not JSON", FakeReply::bytes("application/json", "{\"games\":["), https, 1},
      {"over 2 MiB", FakeReply::bytes("application/json", too_large), https, 1},
      {"a redirect to plain http",
       FakeReply{302, {{"location", services_.base_url() + "/api/catalog-public"}}, usable}, https, 1},
      {"unreachable", std::nullopt,
       "https://127.0.0.1:" + std::to_string(closed_port()) + "/api/catalog-public", 0},
      {"plain http is never asked", std::nullopt, services_.base_url() + "/api/catalog-public", 0},
  };
  // Without a queued reply the fake would serve this usable list, so the plain http row would show
  // it if the host did ask.
  services_.admin().set_catalog(json::parse(usable));
  for (const auto& c : cases) {
    start_host(c.address);
    const std::size_t before = admin_requests("/api/catalog-public");
    if (c.reply) services_.admin().queue_reply("/api/catalog-public", *c.reply);
    const auto answer = get("/api/catalog");
    EXPECT_EQ(answer.status, 200u) << c.name;
    EXPECT_EQ(answer.body, local_answer) << c.name;
    EXPECT_EQ(admin_requests("/api/catalog-public") - before, c.admin_requests) << c.name;
  }
  // The message after << is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(CatalogRoutes, AdminRedirectsAreFollowedOverHttps) {
  services_.admin().set_catalog(json::parse(R"({"games":[{"id":"tumblo","title":"Remote"}]})"));
  const std::string id = "moved-" + run_;
  services_.admin().set_cover(id, "image/png", "PNG-remote");
  // The local and remote pictures differ so that the body tells where a cover came from.
  write_file(content_.path() / "covers" / (id + ".png"), "PNG-local");
  const auto moved = [](std::string location) {
    return FakeReply{302, {{"location", std::move(location)}}, ""};
  };

  // Three requests in a row: the first gets a redirect with a relative location, the second one
  // with a full https address, and the third the catalogue set above.
  services_.admin().queue_reply("/api/catalog-public", moved("/api/catalog-public"));
  services_.admin().queue_reply("/api/catalog-public",
                                FakeReply{301, {{"location", https_admin() + "/api/catalog-public"}}, ""});
  const auto catalogue = get("/api/catalog");
  EXPECT_EQ(catalogue.status, 200u);
  EXPECT_EQ(
      catalogue.body,
      R"({"games":[{"id":"tumblo","kind":"web","playable":true,"status":"ready","title":"Remote"}],"version":3})");
  EXPECT_EQ(admin_requests("/api/catalog-public"), 3u);

  services_.admin().queue_reply("/api/catalog-public/cover", moved("/api/catalog-public/cover?id=" + id));
  const auto cover = get("/api/games/" + id + "/cover?v=1");
  EXPECT_EQ(cover.status, 200u);
  EXPECT_EQ(cover.body, "PNG-remote");
  EXPECT_EQ(admin_requests("/api/catalog-public/cover"), 2u);

  // A loop is an unreachable service.
  for (int i = 0; i < 11; ++i)
    services_.admin().queue_reply("/api/catalog-public/cover", moved("/api/catalog-public/cover?id=" + id));
  // Ten redirects are followed and the eleventh is not: the first request and ten more use up the
  // eleven queued replies, taking the count from 2 to 13. One further request would have reached
  // "PNG-remote". The new v keeps the cover cached for v=1 out of the way.
  const auto looped = get("/api/games/" + id + "/cover?v=2");
  EXPECT_EQ(looped.status, 200u);
  EXPECT_EQ(looped.body, "PNG-local");
  EXPECT_EQ(admin_requests("/api/catalog-public/cover"), 13u);
}

TEST_F(CatalogRoutes, ASlowAdminServiceIsGivenUpAfterFourSeconds) {
  LogCapture log;
  TakenClock clock;
  FakeReply slow = FakeReply::json_reply(json::parse(R"({"games":[{"id":"tumblo","title":"Remote"}]})"));
  slow.delay = 1h;  // never, as far as this test goes
  services_.admin().queue_reply("/api/catalog-public", slow);
  // get blocks until the host answers, so it runs on its own thread while this one moves the
  // clock. Its timeout is well above four seconds. If the assertion below fails, the future's
  // destructor still waits for that thread.
  auto answer = std::async(std::launch::async, [&] { return get("/api/catalog", 15s); });
  ASSERT_TRUE(clock.run_out(4s));
  EXPECT_EQ(answer.get().body, local_answer);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CatalogRoutes, CatalogueFileFaults) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nothing: no catalog.json
    unsigned status;
    std::string body;
  };
  // A missing file gives 404 and an unreadable one 400. Any valid JSON is answered with 200, and
  // only objects inside a "games" list are finished, so the object in the top-level array gets no
  // "playable".
  const std::vector<Case> cases{
      {"missing", std::nullopt, 404, R"({"error":"Not found."})"},
      {"not JSON", "{\"games\":[", 400, R"({"error":"Invalid data."})"},
      {"byte soup", "\xff\xfe", 400, R"({"error":"Invalid data."})"},
      {"a top level that is not an object is passed on", "[1,{\"id\":\"clip\"}]", 200,
       R"([1,{"id":"clip"}])"},
      {"elements that are not objects stay as they are", R"({"games":[7,"x",{"id":"clip","cover":"c"}]})",
       200, R"({"games":[7,"x",{"id":"clip","playable":false}]})"},
      {"no games list", R"({"title":"none"})", 200, R"({"title":"none"})"},
  };
  for (const auto& c : cases) {
    // Clears away the fixture's own file or the one from the row before. The same host serves all
    // rows, so the file must be read anew for each request.
    std::filesystem::remove(content_.path() / "catalog.json");
    if (c.file) write_file(content_.path() / "catalog.json", *c.file);
    const auto answer = get("/api/catalog");
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
  }
  std::filesystem::remove(content_.path() / "catalog.json");
  // A folder in place of the file counts as a missing file.
  std::filesystem::create_directories(content_.path() / "catalog.json");
  EXPECT_EQ(get("/api/catalog").status, 404u);
}

TEST_F(CatalogRoutes, BothRoutesWaitForTheRelayLink) {
  // The cover exists, so the 503 below can only come from the link and not from a missing picture.
  write_file(content_.path() / "covers" / "tumblo.png", "PNG");
  host_->state().relay->set_link_state(LinkState::offline("Reconnecting…"));
  EXPECT_EQ(get("/api/catalog").status, 503u);
  EXPECT_EQ(get("/api/games/tumblo/cover?v=1").status, 503u);
  // The link is checked before the admin service is asked for the catalogue.
  EXPECT_EQ(admin_requests("/api/catalog-public"), 0u);
}

TEST_F(CatalogRoutes, AdminCoversAreCachedPerVersion) {
  const std::string id = "cached-" + run_;
  services_.admin().set_cover(id, "image/webp", "WEBP-first");
  const auto first = get("/api/games/" + id + "/cover?v=1");
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, "WEBP-first");
  EXPECT_EQ(first.header("content-type"), "image/webp");
  EXPECT_EQ(first.header("cache-control"), "private, max-age=86400");
  const auto request = services_.admin().wait_for_request("/api/catalog-public/cover");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->query, "id=" + id);  // v is not sent on

  // The picture changes at the service while v stays the same, so the old body below can only come
  // from the cache.
  services_.admin().set_cover(id, "image/gif", "GIF-second");
  const auto again = get("/api/games/" + id + "/cover?v=1");
  EXPECT_EQ(again.body, "WEBP-first");
  EXPECT_EQ(again.header("content-type"), "image/webp");
  EXPECT_EQ(admin_requests("/api/catalog-public/cover"), 1u);

  const auto next = get("/api/games/" + id + "/cover?v=2");
  EXPECT_EQ(next.body, "GIF-second");
  EXPECT_EQ(next.header("content-type"), "image/gif");
  EXPECT_EQ(admin_requests("/api/catalog-public/cover"), 2u);
  EXPECT_EQ(get("/api/games/" + id + "/cover").body, "GIF-second");  // no v is a key of its own
  EXPECT_EQ(admin_requests("/api/catalog-public/cover"), 3u);
}

TEST_F(CatalogRoutes, CoversOfFourMebibytesKeepTheCacheWithinItsByteBound) {
  const std::string picture(4'194'304, 'c');
  // admin_requests would mix the covers of all ids, so this counts only the requests whose query
  // names the given one.
  const auto cover_requests = [this](const std::string& id) {
    const auto requests = services_.admin().requests("/api/catalog-public/cover");
    return std::count_if(requests.begin(), requests.end(),
                         [&](const auto& request) { return request.query == "id=" + id; });
  };
  const auto fetch = [&](const std::string& id) {
    services_.admin().set_cover(id, "image/png", picture);
    const auto answer = get("/api/games/" + id + "/cover?v=1", 20s);
    EXPECT_EQ(answer.status, 200u) << id;
    EXPECT_EQ(answer.body.size(), 4'194'304u) << id;
  };
  const std::string early = "early-" + run_;
  fetch(early);
  fetch(early);
  EXPECT_EQ(cover_requests(early), 1);  // cached
  // Eight more covers come to 36 MiB with the early one: the cache was emptied on the way.
  for (int i = 0; i < 8; ++i) {
    fetch("later" + std::to_string(i) + "-" + run_);
    EXPECT_LE(lock_cover_cache().cache.bytes(), 33'554'432u) << i;
  }
  fetch(early);
  EXPECT_EQ(cover_requests(early), 2);  // asked for again
}

TEST_F(CatalogRoutes, RefusedAdminCoversFallBackToTheContentFolderUncached) {
  LogCapture log;
  const std::string id = "local-" + run_;
  write_file(content_.path() / "covers" / (id + ".png"), "PNG-local");
  struct Case {
    std::string name;
    FakeReply reply;
  };
  // The content type must match exactly, so a parameter or capitals are enough to refuse it. The
  // 404 row carries a valid picture to show that the status counts too, and the large one is a
  // single byte over 4 MiB.
  const std::vector<Case> cases{
      {"a type with a parameter", FakeReply::bytes("image/png; charset=binary", "PNG-remote")},
      {"not a picture type", FakeReply::bytes("text/plain", "PNG-remote")},
      {"upper-case type", FakeReply::bytes("IMAGE/PNG", "PNG-remote")},
      {"an SVG", FakeReply::bytes("image/svg+xml", "<svg/>")},
      {"refused", FakeReply::bytes("image/png", "PNG-remote", 404)},
      {"over 4 MiB", FakeReply::bytes("image/png", std::string(4'194'305, 'p'))},
      {"no type", FakeReply{200, {}, "PNG-remote"}},
  };
  // Each row asks for the same id and the same v. A fallback stored in the cache would answer the
  // next row, and the count would not go up.
  for (const auto& c : cases) {
    const std::size_t before = admin_requests("/api/catalog-public/cover");
    services_.admin().queue_reply("/api/catalog-public/cover", c.reply);
    const auto answer = get("/api/games/" + id + "/cover?v=1");
    EXPECT_EQ(answer.status, 200u) << c.name;
    EXPECT_EQ(answer.body, "PNG-local") << c.name;
    EXPECT_EQ(answer.header("content-type"), "image/png") << c.name;
    EXPECT_EQ(admin_requests("/api/catalog-public/cover"), before + 1) << c.name;  // asked again each time
  }
  // Exactly 4 MiB is accepted.
  services_.admin().queue_reply("/api/catalog-public/cover",
                                FakeReply::bytes("image/jpeg", std::string(4'194'304, 'j')));
  // Still the same key as in the rows above, so this also shows that none of their fallbacks was
  // kept.
  const auto largest = get("/api/games/" + id + "/cover?v=1");
  EXPECT_EQ(largest.header("content-type"), "image/jpeg");
  EXPECT_EQ(largest.body.size(), 4'194'304u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CatalogRoutes, ContentFolderCoversInTheirOrder) {
  start_host(services_.base_url() + "/api/catalog-public");  // plain http: covers are never fetched
  const auto covers = content_.path() / "covers";
  // The pairs fix the order of the search: .webp comes before .png, and .png before .jpg.
  write_file(covers / "both.webp", "WEBP-both");
  write_file(covers / "both.png", "PNG-both");
  write_file(covers / "png.png", "PNG-png");
  write_file(covers / "png.jpg", "JPG-png");
  write_file(covers / "jpg.jpg", "JPG-jpg");
  write_file(covers / "Pack.one:two_3.jpg", "JPG-odd");
  // The extension .jpeg is not looked for, so this file is not found although it is there.
  write_file(covers / "jpeg.jpeg", "JPEG-jpeg");
  std::filesystem::create_directories(covers / "dir.webp");
  struct Case {
    std::string id;
    unsigned status;
    std::string type;
    std::string body;
  };
  const std::vector<Case> cases{
      {"both", 200, "image/webp", "WEBP-both"},
      {"png", 200, "image/png", "PNG-png"},
      {"jpg", 200, "image/jpeg", "JPG-jpg"},
      {"Pack.one:two_3", 200, "image/jpeg", "JPG-odd"},
      {"jpeg", 404, "application/json", R"({"error":"Not found."})"},
      {"none", 404, "application/json", R"({"error":"Not found."})"},
      {"dir", 404, "application/json", R"({"error":"Not found."})"},  // the .webp that exists is a folder
  };
  for (const auto& c : cases) {
    const auto answer = get("/api/games/" + c.id + "/cover?v=1");
    EXPECT_EQ(answer.status, c.status) << c.id;
    EXPECT_EQ(answer.header("content-type"), c.type) << c.id;
    EXPECT_EQ(answer.body, c.body) << c.id;
    // Only a found cover may be kept by the browser, for 86,400 seconds or one day. A 404 is not
    // stored, so a cover added later shows up at once.
    EXPECT_EQ(answer.header("cache-control"),
              c.status == 200 ? "private, max-age=86400" : "private, no-store")
        << c.id;
  }
  EXPECT_EQ(admin_requests("/api/catalog-public/cover"), 0u);
}

TEST_F(CatalogRoutes, CoverIdsOutsideTheCatalogRuleAreRefused) {
  // The file exists under the decoded name, so the refusal comes from the id rule and not from a
  // missing picture.
  write_file(content_.path() / "covers" / "a b.png", "PNG");
  // An encoded slash must not split the path: "a%2Fb" still reaches the cover route as one id and
  // gets its 400. The second id is one character over the limit of 64.
  const std::vector<std::string> ids{"a%20b", std::string(65, 'a'), "caf%C3%A9", "a%2Fb", "..%2F..%2Fetc"};
  for (const auto& id : ids) {
    const auto answer = get("/api/games/" + id + "/cover");
    EXPECT_EQ(answer.status, 400u) << id;
    EXPECT_EQ(answer.body, R"({"error":"Invalid game id."})") << id;
  }
  // The id is checked before the admin service is asked, so a refused one is not passed on.
  EXPECT_EQ(admin_requests("/api/catalog-public/cover"), 0u);
}

}  // namespace
}  // namespace vt::test
