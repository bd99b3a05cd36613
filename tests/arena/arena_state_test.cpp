// The set-up status's JSON form and the reset that sign-out performs.
#include "arena/arena_state.hpp"

#include "start/start.hpp"
#include "support/running_host.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vt::test {
namespace {

TEST(SetupJson, KeysInOrderAndProgressOnlyWhenFinite) {
  const float infinity = std::numeric_limits<float>::infinity();
  const struct {
    vt::Setup setup;
    const char* text;
  } cases[] = {
      {vt::Setup{}, R"({"busy":false,"error":null,"progress":null,"ready":false,"step":""})"},
      {vt::Setup{true, "Downloading the game… 60 / 120 MB", 0.5f, std::nullopt, false},
       R"({"busy":true,"error":null,"progress":0.5,"ready":false,"step":"Downloading the game… 60 / 120 MB"})"},
      // Widened from single precision as it is.
      {vt::Setup{true, "", 0.1f, std::nullopt, false},
       R"({"busy":true,"error":null,"progress":0.10000000149011612,"ready":false,"step":""})"},
      {vt::Setup{false, "", std::numeric_limits<float>::quiet_NaN(), "BlueStacks 5 is not installed.", false},
       R"({"busy":false,"error":"BlueStacks 5 is not installed.","progress":null,"ready":false,"step":""})"},
      {vt::Setup{false, "", infinity, std::nullopt, true},
       R"({"busy":false,"error":null,"progress":null,"ready":true,"step":""})"},
      {vt::Setup{false, "", -infinity, std::nullopt, false},
       R"({"busy":false,"error":null,"progress":null,"ready":false,"step":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_json(serialize_setup(c.setup)), c.text);
}

TEST(ArenaReset, TheSignedOutHookForgetsTicketSetUpAndDeviceOnce) {
  RunningHost host;
  ArenaState& arena = *host.state().arena;
  arena.set_ticket(GameTicket{"t", 9'000'000'000'000});
  arena.set_setup_for_tests(vt::Setup{false, "The game is running.", 1.0f, std::nullopt, true});
  arena.set_device_for_tests(ArenaDevice{"/opt/emulator/HD-Adb", "127.0.0.1:5555"});
  {
    auto view = host.state().game->write();
    view.game.running = "qorva-stars";
  }

  host.state().relay->run_signed_out_hook();
  EXPECT_FALSE(arena.ticket());
  EXPECT_EQ(dump_json(serialize_setup(arena.setup())),
            R"({"busy":false,"error":null,"progress":null,"ready":false,"step":""})");
  EXPECT_FALSE(arena.device());
  EXPECT_FALSE(host.state().game->read().game.running);

  // A second sign-out has nothing left to stop; a device remembered later goes with the next reset.
  host.state().relay->run_signed_out_hook();
  EXPECT_FALSE(arena.device());
  arena.set_device_for_tests(ArenaDevice{"adb", "emulator-5554"});
  arena.reset();
  EXPECT_FALSE(arena.device());
}

// A set-up stores the device it reached only while no sign-out came since it began, in one locked
// step with that check; a sign-out after the store forgets the device.
TEST(ArenaReset, ASetUpOlderThanTheLastSignOutStoresNoDevice) {
  RunningHost host;
  ArenaState& arena = *host.state().arena;
  const ArenaDevice reached{"/opt/emulator/HD-Adb", "emulator-5554"};
  const auto stale = arena.claim_setup("Looking for BlueStacks…");
  ASSERT_TRUE(stale);
  arena.reset();
  EXPECT_FALSE(arena.remember_device(*stale, reached));
  EXPECT_FALSE(arena.device());

  arena.set_setup_alive_for_tests(false);  // the stopped task has ended
  const auto current = arena.claim_setup("Looking for BlueStacks…");
  ASSERT_TRUE(current);
  EXPECT_TRUE(arena.remember_device(*current, reached));
  ASSERT_TRUE(arena.device());
  EXPECT_EQ(arena.device()->serial, "emulator-5554");
  arena.reset();
  EXPECT_FALSE(arena.device());
  EXPECT_FALSE(arena.remember_device(*current, reached));
  EXPECT_FALSE(arena.device());
}

}  // namespace
}  // namespace vt::test
