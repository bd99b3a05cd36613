// The arena action forwarder: the compact actions, the refusal rule, and the batches it posts
// to the fake game server with the reports it sends to the page.
#include "arena/arena_actions.hpp"

#include "arena/signed_in_arena.hpp"
#include "support/io_threads.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// All messages go through arena_action_from_event into one shared batch. A message that is no
// arena action leaves no entry, so the result can be shorter than the input. Comparing texts works
// because dump_json writes the members in sorted order.
std::vector<std::string> compact(const std::vector<json>& messages) {
  std::vector<json> batch;
  for (const auto& message : messages) arena_action_from_event(message, batch);
  std::vector<std::string> out;
  for (const auto& action : batch) out.push_back(dump_json(action));
  return out;
}

// Members survive by value as well as by name: texts and numbers stay, while true, null, lists and
// objects are dropped. A name is cut to 20 characters, not bytes: the 30 letters end at "t", and
// the 22 two-byte letters keep their first 20. An empty username leaves no name at all instead of
// falling back to "Bea".
TEST(ArenaAction, KeepsOnlyTheMembersTheGameServerNeeds) {
  const std::string long_name = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
  const struct {
    std::string event;
    std::vector<std::string> batch;
  } cases[] = {
      {R"({"type":"spawn","game":"qorva-stars","unit":"robot","count":3,"pos":true,"username":")" +
           long_name + R"(","_display":{"name":"x","avatar":null,"source":"test"},"extra":1})",
       {R"({"count":3,"name":"abcdefghijklmnopqrst","type":"spawn","unit":"robot"})"}},
      {R"({"type":"heal","game":"qorva-stars","percent":12.5,"target":"base","count":null,"unit":[1],"pos":{}})",
       {R"({"percent":12.5,"target":"base","type":"heal"})"}},
      {R"({"type":"clear","game":"qorva-stars","pos":"left","unit":-2})",
       {R"({"pos":"left","type":"clear","unit":-2})"}},
      // The name: `username` when it is a text, even an empty one; else `name`.
      {R"({"type":"spawn","game":"qorva-stars","username":"","name":"Bea"})", {R"({"type":"spawn"})"}},
      {R"({"type":"spawn","game":"qorva-stars","username":7,"name":"Bea"})",
       {R"({"name":"Bea","type":"spawn"})"}},
      {R"({"type":"spawn","game":"qorva-stars","name":"ÅÄÖåäöÅÄÖåäöÅÄÖåäöÅÄÖå"})",
       {R"({"name":"ÅÄÖåäöÅÄÖåäöÅÄÖåäöÅÄ","type":"spawn"})"}},
      // Not arena actions.
      {R"({"type":"jump","game":"qorva-stars"})", {}},
      {R"({"type":"spawn","game":"tumblo"})", {}},
      {R"({"type":"spawn"})", {}},
      {R"({"type":["spawn"],"game":"qorva-stars"})", {}},
      {R"(["spawn"])", {}},
  };
  // One event per batch, so an empty result can be pinned on this event.
  for (const auto& c : cases) EXPECT_EQ(compact({json::parse(c.event)}), c.batch) << c.event;
}

// An entry is a refusal when its "ok" is exactly false; 0, null, "false" or no "ok" do not count.
// The first refusal decides even when its error is no text: with error 5 followed by "later" the
// result is "refused", not "later".
TEST(ArenaAction, FirstRefusalTable) {
  const struct {
    const char* results;
    std::optional<std::string> refusal;
  } cases[] = {
      {R"([{"ok":true},{"ok":false,"error":"Too many robots."},{"ok":false}])", "Too many robots."},
      {R"([{"ok":false}])", "refused"},
      {R"([{"ok":false,"error":5},{"ok":false,"error":"later"}])", "refused"},
      {R"([{"ok":true},{},{"ok":0},{"ok":null},{"ok":"false"},"x",{"error":"no ok"}])", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_refusal(json::parse(c.results)), c.refusal) << c.results;
  EXPECT_EQ(dump_json(arena_report("refused")),
            R"({"error":"QORVA Stars: refused","of":"qorva-stars","type":"control-error"})");
}

// The count doubles as a sequence number, so a test can tell which message landed in which batch.
// The username comes out of the compaction as the name "viewer".
json spawn(int n) {
  return {{"type", "spawn"}, {"game", "qorva-stars"}, {"count", n}, {"username", "viewer"}};
}

// A forwarder of the test's own, on its own bus, against the signed-in host's relay and arena.
class ArenaForwarder : public SignedInArena {
 protected:
  // Both subscriptions are made before the forwarder starts. Messages published before
  // start_forwarder() therefore wait in receiver_, and no report can reach the page bus before
  // page_ listens.
  ArenaForwarder()
      : bus_(Bus::create()), receiver_(bus_->subscribe()), page_(relay().ui_events->subscribe()) {}

  // Works once per test, since receiver_ is moved into the coroutine. The coroutine runs detached
  // on io_, so its effects can be seen only through requests and page messages.
  void start_forwarder() {
    boost::asio::co_spawn(io_.io(), forward_arena_actions(std::move(receiver_), state().relay, state().arena),
                          boost::asio::detached);
  }

  // The control-error page messages: waits, bounded, until `expected` have come, then sends one
  // more batch whose refusal marks the end. The forwarder takes one batch at a time, so a stray or
  // repeated report of the batches before comes ahead of the marker's. Needs the link up; the
  // marker's request is one more on /v1/actions.
  std::vector<std::string> reports(std::size_t expected) {
    std::vector<std::string> found;
    collect(found, expected);
    // The reply has to be queued before the marker is published, or the marker's request could be
    // answered before the error is in place.
    fakes_.game_server().queue_reply("/v1/actions", FakeReply::error_reply(500, "End of the reports."));
    bus_->publish(spawn(1));
    const std::string marker =
        R"({"error":"QORVA Stars: End of the reports.","of":"qorva-stars","type":"control-error"})";
    EXPECT_TRUE(wait_until([&] {
      drain(found);
      return !found.empty() && found.back() == marker;
    })) << "the marker's report did not come";
    // Only the marker goes. Whatever came before it stays in the result, where the caller's
    // comparison shows a stray report.
    if (!found.empty() && found.back() == marker) found.pop_back();
    return found;
  }

  // Adds the control-error page messages to `found` until it holds `expected` (bounded).
  void collect(std::vector<std::string>& found, std::size_t expected) {
    EXPECT_TRUE(wait_until([&] {
      drain(found);
      // At least, not exactly: one drain can bring in more than was expected, and the surplus
      // stays in `found` for the caller to compare.
      return found.size() >= expected;
    })) << found.size()
        << " of " << expected << " control errors";
  }

  // Takes what is there without waiting, so callers poll it. Page messages of other kinds are
  // consumed and dropped.
  void drain(std::vector<std::string>& found) {
    while (auto got = page_.try_receive())
      if (auto* value = std::get_if<std::shared_ptr<const json>>(&*got);
          value && (**value).value("type", "") == "control-error")
        found.push_back(dump_json(**value));
  }

  // A body that is not JSON, or has no actions, counts as a batch of 0, so it shows up in the
  // comparison as a wrong size.
  std::vector<std::size_t> batch_sizes() {
    std::vector<std::size_t> sizes;
    for (const auto& request : fakes_.game_server().requests("/v1/actions"))
      sizes.push_back(request.json_body().value_or(json::object()).value("actions", json::array()).size());
    return sizes;
  }

  std::shared_ptr<Bus> bus_;
  Bus::Receiver receiver_;
  Bus::Receiver page_;
  // Declared last and so destroyed first: the threads' owner goes before the receivers and the
  // bus.
  IoThreads io_;
};

// The whole backlog is published before the forwarder starts, which makes the split certain:
// counts 1 to 20 fill the first batch and 21 to 25 the second. With the forwarder already running,
// the sizes would depend on timing.
TEST_F(ArenaForwarder, TwentyFiveActionsGoAsTwentyThenFiveOneRequestAtATime) {
  ASSERT_TRUE(sign_in());
  FakeReply slow = FakeReply::json_reply({{"results", json::array()}});
  // The delay leaves time for an overlapping second request to show up in the timeline as
  // "request", "request".
  slow.delay = 400ms;
  fakes_.game_server().queue_reply("/v1/actions", slow);
  bus_->publish({{"type", "jump"}, {"game", "qorva-stars"}});  // does not count towards the 20
  for (int i = 1; i <= 25; ++i) bus_->publish(spawn(i));
  start_forwarder();

  ASSERT_TRUE(fakes_.game_server().wait_for_request("/v1/actions", 10s, 2));
  // The rest waited until the slow first answer went out (the second's answer may follow).
  auto events = fakes_.game_server().timeline("/v1/actions");
  // The minimum keeps resize from padding a shorter timeline with empty strings.
  events.resize(std::min<std::size_t>(events.size(), 3));
  EXPECT_EQ(events, (std::vector<std::string>{"request", "answer", "request"}));
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{20, 5}));

  const auto requests = fakes_.game_server().requests("/v1/actions");
  const json second = *requests[1].json_body();
  // The second batch starts at 21 and ends at 25, so nothing was lost, repeated or reordered at
  // the split.
  EXPECT_EQ(dump_json(second["actions"][0]), R"({"count":21,"name":"viewer","type":"spawn"})");
  EXPECT_EQ(dump_json(second["actions"][4]), R"({"count":25,"name":"viewer","type":"spawn"})");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_TRUE(requests[1].header("authorization").value_or("").starts_with("Ticket gt-"));
  EXPECT_EQ(reports(0), std::vector<std::string>{});
}

// A forwarded jump or tumblo message would either make an earlier request or share the heal's
// batch. Both would change the body of the first request, so that one comparison is enough.
TEST_F(ArenaForwarder, NonArenaActionsCauseNoRequest) {
  ASSERT_TRUE(sign_in());
  start_forwarder();
  bus_->publish({{"type", "jump"}, {"game", "qorva-stars"}});
  bus_->publish({{"type", "spawn"}, {"game", "tumblo"}});
  bus_->publish({{"type", "heal"}, {"game", "qorva-stars"}});  // marks the end of the others
  ASSERT_TRUE(fakes_.game_server().wait_for_request("/v1/actions"));
  EXPECT_EQ(fakes_.game_server().requests("/v1/actions")[0].body, R"({"actions":[{"type":"heal"}]})");
}

// A refusal in the results or an error status gives one report, even where two entries were
// refused. A successful answer without a usable results list gives none.
TEST_F(ArenaForwarder, RefusalsAndFailuresAreReportedOncePerBatch) {
  ASSERT_TRUE(sign_in());
  const struct {
    FakeReply reply;
    std::vector<std::string> reports;
  } cases[] = {
      {FakeReply::json_reply(
           json::parse(R"({"results":[{"ok":true},{"ok":false,"error":"Too many robots."},{"ok":false}]})")),
       {R"({"error":"QORVA Stars: Too many robots.","of":"qorva-stars","type":"control-error"})"}},
      {FakeReply::json_reply(json::parse(R"({"results":[{"ok":false}]})")),
       {R"({"error":"QORVA Stars: refused","of":"qorva-stars","type":"control-error"})"}},
      {FakeReply::json_reply(json::parse(R"({"results":"ok"})")), {}},
      {FakeReply::json_reply(json::object()), {}},
      {FakeReply::bytes("text/html", "<p>fine</p>"), {}},
      {FakeReply::error_reply(500, "The arena is down."),
       {R"({"error":"QORVA Stars: The arena is down.","of":"qorva-stars","type":"control-error"})"}},
  };
  start_forwarder();
  // Requests so far. A round makes two, its own and the marker's, so the second round waits for
  // request 3 and the sixth for request 11.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    fakes_.game_server().queue_reply("/v1/actions", c.reply);
    bus_->publish(spawn(1));
    // This batch must be on its way before reports() publishes the marker; otherwise both spawns
    // could be taken as one batch.
    ASSERT_TRUE(fakes_.game_server().wait_for_request("/v1/actions", hang_limit, ++sent)) << c.reply.body;
    EXPECT_EQ(reports(c.reports.size()), c.reports) << c.reply.body;
    ++sent;  // the marker's
  }
}

TEST_F(ArenaForwarder, WithTheLinkDownEachBatchReportsIt) {
  start_forwarder();
  std::vector<std::string> found;
  // The second spawn waits for the first one's report. Published together, the two could form one
  // batch with a single report.
  for (std::size_t round = 1; round <= 2; ++round) {
    bus_->publish(spawn(1));
    collect(found, round);
  }
  EXPECT_TRUE(fakes_.game_server().requests("/v1/actions").empty());
  // With the link up, the marker batch comes after anything more the two batches reported.
  ASSERT_TRUE(sign_in());
  const auto rest = reports(0);
  // Late reports are appended, so a third one would break the comparison with exactly two.
  found.insert(found.end(), rest.begin(), rest.end());
  const std::string not_connected =
      R"({"error":"QORVA Stars: Vantorelle is not connected yet.","of":"qorva-stars","type":"control-error"})";
  EXPECT_EQ(found, (std::vector<std::string>{not_connected, not_connected}));
}

// No start_forwarder() here: the message goes to the host's own game_events bus, and a request can
// follow only if the host itself runs a forwarder on it.
TEST_F(ArenaForwarder, StartSpawnsTheForwarderOnGameEvents) {
  ASSERT_TRUE(sign_in());
  state().game_events->publish(spawn(2));
  const auto request = fakes_.game_server().wait_for_request("/v1/actions");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body, R"({"actions":[{"count":2,"name":"viewer","type":"spawn"}]})");
}

}  // namespace
}  // namespace vt::test
