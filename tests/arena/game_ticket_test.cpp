// The game ticket: its reply checks, the cache rule and the relay round behind it.
#include "arena/game_ticket.hpp"

#include "support/hand_relay.hpp"
#include "support/io_threads.hpp"
#include "support/running_host.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <limits>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Checks three rules with tables first: when a cached ticket is fresh, what a reply must contain
// and which relay messages count as the answer. The fixture further down then runs
// fetch_game_ticket on a host whose relay the test plays by hand. In such a round fetch starts the
// coroutine, next_sent takes the request, answer delivers a reply and outcome waits for the result
// as text. A reply finds a taker only while a request is waiting, so next_sent has to come before
// answer.
TEST(GameTicket, FreshOnlyWithMoreThanFiveMinutesLeft) {
  const std::int64_t now = 1'700'000'000'000;
  const struct {
    // The two extremes guard the arithmetic: the lowest value minus now is less than 64 bits can
    // hold.
    std::int64_t expires_at;
    bool fresh;
  } cases[] = {
      {now + 300'001, true},
      {now + 300'000, false},  // exactly five minutes left is not enough
      {now + 299'999, false},
      {now, false},
      {now - 1, false},
      {std::numeric_limits<std::int64_t>::max(), true},
      {std::numeric_limits<std::int64_t>::min(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ticket_is_fresh(GameTicket{"t", c.expires_at}, now), c.fresh) << c.expires_at;
}

TEST(GameTicket, ReplyChecksTable) {
  // When the request was made. Without a usable expiresAt the ticket lasts ten minutes from here:
  // 1'000'000 + 600'000 = 1'600'000.
  const std::int64_t asked = 1'000'000;
  // The longest ticket accepted; the row that adds one more k makes 1025 characters and is
  // refused.
  const std::string longest(1024, 'k');
  const struct {
    std::string reply;
    // The ticket is sent in an HTTP header, where a line break would begin a new header, so
    // control characters other than the tab refuse the whole reply.
    std::optional<std::string> ticket;
    // An expiry has to be an integer that fits 64 signed bits. A fraction, 5e6, a string or one
    // more than the maximum does not spoil the ticket but gives it the ten minutes. A negative
    // number is taken as it is and makes a ticket that is already stale. Rows without a ticket do
    // not compare this field.
    std::int64_t expires_at;
  } cases[] = {
      {R"({"type":"game-ticket","ticket":"abc","expiresAt":5000000})", "abc", 5'000'000},
      {R"({"type":"game-ticket","ticket":"abc"})", "abc", 1'600'000},
      {R"({"type":"game-ticket","ticket":"abc","expiresAt":5000000.5})", "abc", 1'600'000},
      {R"({"type":"game-ticket","ticket":"abc","expiresAt":5e6})", "abc", 1'600'000},
      {R"({"type":"game-ticket","ticket":"abc","expiresAt":"5000000"})", "abc", 1'600'000},
      {R"({"type":"game-ticket","ticket":"abc","expiresAt":9223372036854775808})", "abc", 1'600'000},
      {R"({"type":"game-ticket","ticket":"abc","expiresAt":9223372036854775807})", "abc",
       std::numeric_limits<std::int64_t>::max()},
      {R"({"type":"game-ticket","ticket":"abc","expiresAt":-5})", "abc", -5},
      {R"({"type":"game-ticket","ticket":"a\tb"})", "a\tb", 1'600'000},  // a tab may stand in a header
      {R"({"type":"game-ticket","ticket":")" + longest + R"("})", longest, 1'600'000},
      {R"({"type":"game-ticket","ticket":")" + longest + R"(k"})", std::nullopt, 0},
      {R"({"type":"game-ticket","ticket":""})", std::nullopt, 0},
      {R"({"type":"game-ticket","ticket":7})", std::nullopt, 0},
      {R"({"type":"game-ticket"})", std::nullopt, 0},
      {R"({"type":"game-ticket","ticket":"abc\r\nx-evil: 1"})", std::nullopt, 0},
      {R"({"type":"game-ticket","ticket":"abc\u0000"})", std::nullopt, 0},
      {R"({"type":"game-ticket","ticket":"abc\u007f"})", std::nullopt, 0},
      {R"({"type":"game-ticket","ticket":"abc\u001b"})", std::nullopt, 0},
      {R"(["abc"])", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto got = ticket_from_reply(json::parse(c.reply), asked);
    ASSERT_EQ(got.has_value(), c.ticket.has_value()) << c.reply;
    // The assertion above made both sides agree, so from here on c.ticket holds a value too.
    if (!got) continue;
    EXPECT_EQ(got->value, *c.ticket) << c.reply;
    EXPECT_EQ(got->expires_at, c.expires_at) << c.reply;
  }
}

TEST(GameTicket, MatcherTakesTheArenaTicketOrItsControlError) {
  // Decides which incoming message ends the wait. A ticket must name this game, and a missing name
  // is not enough; an error is recognised by the request it names in "of". The ticket itself is
  // not judged here but in ticket_from_reply.
  const auto matcher = matches_ticket_reply();
  const struct {
    const char* message;
    bool taken;
  } cases[] = {
      {R"({"type":"game-ticket","game":"qorva-stars","ticket":"t"})", true},
      {R"({"type":"game-ticket","game":"tumblo","ticket":"t"})", false},
      {R"({"type":"game-ticket","ticket":"t"})", false},
      {R"({"type":"control-error","of":"get-game-ticket","error":"No."})", true},
      {R"({"type":"control-error","of":"get-gifts","error":"No."})", false},
      {R"({"type":"gifts","game":"qorva-stars"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matcher(json::parse(c.message)), c.taken) << c.message;
}

// A host whose relay the test plays, and the ticket round run on the test's own threads.
class TicketRound : public ::testing::Test {
 protected:
  ArenaState& arena() { return *host_.state().arena; }

  // The limit is how long the relay may take to answer. Tests that wait for it to pass give a
  // short one, since that time is really spent.
  std::future<boost::system::result<std::string, ArenaFailure>> fetch(std::chrono::milliseconds limit = 3s) {
    return boost::asio::co_spawn(io_.io(), fetch_game_ticket(arena(), *host_.state().relay, limit),
                                 boost::asio::use_future);
  }

  // Takes the result out of the future, so a future can be passed here once.
  static std::string outcome(std::future<boost::system::result<std::string, ArenaFailure>>& pending) {
    if (pending.wait_for(hang_limit) != std::future_status::ready) return "(no outcome)";
    auto got = pending.get();
    return got ? "ticket " + *got : "failure " + got.error().text;
  }

  std::optional<GameTicket> cached() { return arena().ticket(); }

  // Plants a ticket without a relay round, so that a test can choose how long it has left.
  void cache(std::string value, std::int64_t expires_at) {
    arena().set_ticket(GameTicket{std::move(value), expires_at});
  }

  std::size_t pending_requests() { return host_.state().relay->pending_count(); }

  // Declared before io_ and so destroyed after it, because the rounds on io_ work with this host's
  // arena and relay.
  RunningHost host_;
  IoThreads io_;
};

TEST_F(TicketRound, AsksTheRelayAndCachesTheTicket) {
  HandRelay relay(*host_.state().relay);
  auto first = fetch();
  // Compares the whole message, so an extra field would fail as well.
  EXPECT_EQ(dump_json(relay.next_sent()), R"({"game":"qorva-stars","type":"get-game-ticket"})");
  ASSERT_TRUE(relay.answer(json::parse(R"({"type":"game-ticket","game":"qorva-stars","ticket":"t-1",
                                           "expiresAt":9000000000000})")));
  EXPECT_EQ(outcome(first), "ticket t-1");
  ASSERT_TRUE(cached());
  EXPECT_EQ(cached()->expires_at, 9'000'000'000'000);

  // While it is fresh the cache answers and the relay hears nothing.
  auto second = fetch();
  EXPECT_EQ(outcome(second), "ticket t-1");
  // Looked at after the round has ended; earlier, an empty result could just mean that the request
  // was not out yet.
  EXPECT_EQ(relay.try_sent(), std::nullopt);
}

TEST_F(TicketRound, ATicketWithFiveMinutesLeftIsReplaced) {
  HandRelay relay(*host_.state().relay);
  // Time passes before fetch looks at it, so at most 300'000 ms are left, and a fresh ticket needs
  // more than that.
  cache("old", unix_time_ms() + 300'000);
  auto pending = fetch();
  EXPECT_EQ(relay.next_sent().value("type", ""), "get-game-ticket");
  ASSERT_TRUE(relay.answer(json::parse(R"({"type":"game-ticket","game":"qorva-stars","ticket":"new"})")));
  // Read after the answer, so it is not earlier than the start of the request, and the expiry
  // cannot lie beyond this plus 600'000. The lower bound below leaves ten seconds for a slow
  // round.
  const std::int64_t after = unix_time_ms();
  EXPECT_EQ(outcome(pending), "ticket new");
  // No expiry in the reply: ten minutes from when the request began.
  ASSERT_TRUE(cached());
  EXPECT_EQ(cached()->value, "new");
  EXPECT_LE(cached()->expires_at, after + 600'000);
  EXPECT_GT(cached()->expires_at, after + 590'000);
}

TEST_F(TicketRound, FailuresGiveTheirTexts) {
  {
    // No link at all.
    auto pending = fetch();
    EXPECT_EQ(outcome(pending), "failure Vantorelle is not connected yet.");
  }
  // Created after the block above, whose fetch has to find no link.
  HandRelay relay(*host_.state().relay);
  const struct {
    std::optional<std::string> reply;  // nothing: the link ends
    std::string outcome;
  } cases[] = {
      {R"({"type":"control-error","of":"get-game-ticket","error":"Not for this account."})",
       "failure Not for this account."},
      {R"({"type":"control-error","of":"get-game-ticket"})", "failure Vantorelle refused the request."},
      {R"({"type":"game-ticket","game":"qorva-stars","ticket":""})",
       "failure Vantorelle returned no game ticket."},
      {R"({"type":"game-ticket","game":"qorva-stars","ticket":"a\nb"})",
       "failure Vantorelle returned no game ticket."},
      {std::nullopt, "failure The connection to Vantorelle was lost."},
  };
  // These rows leave nothing in the cache, which is why the next fetch asks the relay again. A row
  // that cached a ticket would leave the following next_sent without a request.
  for (const auto& c : cases) {
    auto pending = fetch();
    EXPECT_EQ(relay.next_sent().value("type", ""), "get-game-ticket");
    if (c.reply)
      EXPECT_TRUE(relay.answer(json::parse(*c.reply)));
    else
      host_.state().relay->drop_pending();
    EXPECT_EQ(outcome(pending), c.outcome) << c.reply.value_or("(dropped)");
  }
  // A ticket that fails its checks must not reach the cache, or later calls would send it.
  EXPECT_FALSE(cached());
}

TEST_F(TicketRound, AReplyForAnotherGameIsNotTheAnswer) {
  HandRelay relay(*host_.state().relay);
  auto pending = fetch(200ms);
  EXPECT_EQ(relay.next_sent().value("type", ""), "get-game-ticket");
  // False means that no waiting request took the message. The round goes on until its limit and
  // does not fail on the other game's ticket.
  EXPECT_FALSE(relay.answer(json::parse(R"({"type":"game-ticket","game":"tumblo","ticket":"t"})")));
  EXPECT_EQ(outcome(pending), "failure Vantorelle did not answer in time.");
}

TEST_F(TicketRound, ARequestThatTimedOutDoesNotSwallowTheNextReply) {
  HandRelay relay(*host_.state().relay);
  auto lost = fetch(100ms);
  EXPECT_EQ(relay.next_sent().value("type", ""), "get-game-ticket");
  EXPECT_EQ(outcome(lost), "failure Vantorelle did not answer in time.");
  // The request that timed out has removed itself. If it stayed, its matcher could take a reply
  // meant for the next fetch, which would then wait in vain.
  EXPECT_EQ(pending_requests(), 0u);

  // The late reply to the first request finds no taker...
  EXPECT_FALSE(relay.answer(json::parse(R"({"type":"game-ticket","game":"qorva-stars","ticket":"late"})")));
  // ...and the next poll gets its own.
  auto next = fetch();
  EXPECT_EQ(relay.next_sent().value("type", ""), "get-game-ticket");
  EXPECT_TRUE(relay.answer(json::parse(R"({"type":"game-ticket","game":"qorva-stars","ticket":"fresh"})")));
  // The value also shows that the late reply was not cached, since a cached ticket would have been
  // returned without asking.
  EXPECT_EQ(outcome(next), "ticket fresh");
}

}  // namespace
}  // namespace vt::test
