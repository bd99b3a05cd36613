// The relay request round against a scripted link: the outgoing queue and the pending list
// are driven by the test as the link task would drive them.
#include "relay/relay_state.hpp"
#include "support/temp_data_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

namespace vt {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// A RelayState runs on an io_context that a background thread turns, while the test thread plays
// the relay: it spawns a request, takes the request's text from the queue, hands a reply to
// serve_pending and waits on the future. State and queue are set by hand, so the order of those
// steps is up to each test.
class RelayRequestTest : public ::testing::Test {
 protected:
  RelayRequestTest()
      : work_(io_.get_executor()),
        relay_(std::make_shared<RelayState>(io_.get_executor(), boost::urls::url("ws://127.0.0.1:9/relay"),
                                            relay_public_key(), HttpClientOptions{}, Bus::create(),
                                            Bus::create(), std::nullopt, LinkState::signed_out())),
        runner_([this] { io_.run(); }) {}

  // Dropping the guard alone would let run() go on until all remaining work had ended, so stop()
  // ends it at once. The join has to come before the members go: the thread uses io_, and
  // destroying a joinable std::thread terminates the program.
  ~RelayRequestTest() override {
    work_.reset();
    io_.stop();
    runner_.join();
  }

  // What the link task does when it goes online.
  std::shared_ptr<OutgoingQueue> go_online() {
    // Each call puts a fresh, empty queue in place, and does so before the state says online, so
    // that a sender that sees online also finds the queue.
    auto queue = std::make_shared<OutgoingQueue>();
    relay_->set_outgoing_for_tests(queue);
    relay_->set_link_state(LinkState::online());
    return queue;
  }

  // Returns before the coroutine has necessarily run, since it runs on runner_'s thread. A test
  // must wait for the text or the result before it relies on the request having been made.
  std::future<boost::system::result<json, RelayFailure>> request(json message, ReplyMatcher matcher,
                                                                 std::chrono::milliseconds limit = 5000ms) {
    return net::co_spawn(io_, relay_->request(std::move(message), std::move(matcher), limit),
                         net::use_future);
  }

  // Takes the oldest text still in the queue, whichever request put it there; a pop that ends
  // without a text gives an empty string.
  std::string next_sent(OutgoingQueue& queue) {
    auto text = net::co_spawn(io_, queue.pop(), net::use_future);
    EXPECT_EQ(text.wait_for(test::hang_limit), std::future_status::ready);
    return text.get().value_or("");
  }

  // Uses up the future, so it can be called once per request. An unexpected answer comes back
  // marked and dumped, so the failed comparison shows it.
  static std::string error_of(std::future<boost::system::result<json, RelayFailure>>& f) {
    EXPECT_EQ(f.wait_for(test::hang_limit), std::future_status::ready);
    auto result = f.get();
    return result ? "(answered) " + dump_json(*result) : result.error().text;
  }

  test::TempDataDir data_;
  net::io_context io_;
  // Without this guard run() could return before a test has spawned anything, and later coroutines
  // would never run.
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::shared_ptr<RelayState> relay_;
  // Declared last, because the thread starts in the constructor and needs io_ and the guard
  // already built.
  std::thread runner_;
};

const json gifts_request = {{"type", "get-gifts"}};

TEST_F(RelayRequestTest, ScriptedReplyReachesTheRequester) {
  auto queue = go_online();
  auto answer = request(gifts_request, reply_matcher("gifts", "get-gifts"));
  EXPECT_EQ(next_sent(*queue), R"({"type":"get-gifts"})");
  // A reply of another type is turned down and leaves the request waiting, so the next line can
  // still answer it.
  EXPECT_FALSE(relay_->serve_pending({{"type", "bindings"}}));
  EXPECT_TRUE(relay_->serve_pending({{"type", "gifts"}, {"gifts", json::array()}}));
  ASSERT_EQ(answer.wait_for(test::hang_limit), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result);
  // The keys come out sorted, not in the order the reply was built.
  EXPECT_EQ(dump_json(*result), R"({"gifts":[],"type":"gifts"})");
}

TEST_F(RelayRequestTest, FailureTexts) {
  // The fixture starts signed out and without a queue, so this fails at once instead of using its
  // 5 s limit.
  auto not_online = request(gifts_request, reply_matcher("gifts", "get-gifts"));
  EXPECT_EQ(error_of(not_online), "Vantorelle is not connected yet.");

  auto queue = go_online();
  auto silent = request(gifts_request, reply_matcher("gifts", "get-gifts"), 100ms);
  EXPECT_EQ(error_of(silent), "Vantorelle did not answer in time.");

  auto refused = request({{"type", "get-bindings"}, {"game", "tumblo"}},
                         reply_matcher("bindings", "get-bindings", "tumblo"));
  next_sent(*queue);
  relay_->serve_pending(
      {{"type", "control-error"}, {"of", "get-bindings"}, {"error", "Bindings are locked."}});
  EXPECT_EQ(error_of(refused), "Bindings are locked.");

  auto bare = request({{"type", "get-bindings"}, {"game", "tumblo"}},
                      reply_matcher("bindings", "get-bindings", "tumblo"));
  next_sent(*queue);
  // The error is a number, not a text, so the general refusal text takes its place.
  relay_->serve_pending({{"type", "control-error"}, {"of", "get-bindings"}, {"error", 7}});
  EXPECT_EQ(error_of(bare), "Vantorelle refused the request.");

  auto lost = request(gifts_request, reply_matcher("gifts", "get-gifts"));
  next_sent(*queue);
  relay_->stop();
  EXPECT_EQ(error_of(lost), "The connection to Vantorelle was lost.");

  // After the stop, the queue is gone: nothing more is sent.
  auto after = request(gifts_request, reply_matcher("gifts", "get-gifts"));
  EXPECT_EQ(error_of(after), "Vantorelle is not connected yet.");
}

TEST_F(RelayRequestTest, OldestMatchingRequestIsServedFirstAndGamesAreMatched) {
  auto queue = go_online();
  auto first =
      request({{"type", "get-bindings"}, {"game", "a"}}, reply_matcher("bindings", "get-bindings", "a"));
  auto second =
      request({{"type", "get-bindings"}, {"game", "b"}}, reply_matcher("bindings", "get-bindings", "b"));
  next_sent(*queue);
  next_sent(*queue);
  // The older request asks for game "a", so its matcher passes this reply over and the younger one
  // gets it.
  EXPECT_TRUE(relay_->serve_pending({{"type", "bindings"}, {"game", "b"}}));
  auto b = second.get();
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["game"], "b");
  // A control-error names the request type, not the game: the oldest read takes it.
  EXPECT_TRUE(relay_->serve_pending({{"type", "control-error"}, {"of", "get-bindings"}}));
  EXPECT_EQ(error_of(first), "Vantorelle refused the request.");
}

TEST_F(RelayRequestTest, TimedOutRequestDoesNotSwallowTheNextReply) {
  auto queue = go_online();
  auto late = request(gifts_request, reply_matcher("gifts", "get-gifts"), 50ms);
  EXPECT_EQ(error_of(late), "Vantorelle did not answer in time.");
  auto prompt = request(gifts_request, reply_matcher("gifts", "get-gifts"));
  // The first pop takes the text the timed-out request left behind, the second that of the new
  // request, which is therefore known to be out before the reply is served.
  next_sent(*queue);
  next_sent(*queue);
  // The reply to the first request arrives late; the second request gets it, not a dead entry.
  EXPECT_TRUE(relay_->serve_pending({{"type", "gifts"}}));
  auto result = prompt.get();
  EXPECT_TRUE(result);
}

TEST_F(RelayRequestTest, SendFailsWhenTheLinkIsNotOnline) {
  for (const auto& state : {LinkState::signed_out(), LinkState::connecting("c"), LinkState::refused("r"),
                            LinkState::offline("o")}) {
    auto queue = go_online();
    // The queue is still open and in place, so the state alone makes send fail; the empty queue
    // afterwards shows that nothing slipped in.
    relay_->set_link_state(state);
    auto sent = relay_->send(gifts_request);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, "Vantorelle is not connected yet.");
    EXPECT_FALSE(queue->try_pop());
  }
  // Online, but the connection ended and its queue was closed before the state changed.
  auto queue = go_online();
  queue->close();
  EXPECT_FALSE(relay_->send(gifts_request));
}

TEST_F(RelayRequestTest, RestartWithoutValidSessionStartsNothing) {
  // A state unlike the initial one, with its own detail, so that any state set by restart would
  // show.
  relay_->set_link_state(LinkState::offline("x"));
  relay_->restart();
  EXPECT_EQ(relay_->link_state(), LinkState::offline("x"));
  EXPECT_FALSE(relay_->has_link_task());
}

}  // namespace
}  // namespace vt
