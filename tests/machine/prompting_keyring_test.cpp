// The headless host beside a Secret Service that answers with a prompt where a real one may. These
// run only through tests/support/with_keyring --stand-in (a private session bus on which the only
// Secret Service is the test's own stand-in).
#include "fakes/fake_services.hpp"
#include "support/host_process.hpp"
#include "support/prompting_secret_service.hpp"
#include "support/temp_data_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vt::test {
namespace {

constexpr std::string_view email = "streamer@example.test";
constexpr std::string_view password = "correct horse battery";

// The reason of each "keyring is unavailable" line of the host's log, in order.
std::vector<std::string> keyring_failures(const TempDataDir& data) {
  std::ifstream log(data.data() / "logs" / "vantorelle.log");
  std::vector<std::string> reasons;
  for (std::string line; std::getline(log, line);) {
    if (line.find("the keyring is unavailable") == std::string::npos) continue;
    const auto field = line.find(" error=");
    reasons.push_back(field == std::string::npos ? "" : line.substr(field + 7));
  }
  return reasons;
}

struct Case {
  PromptingSecretService::Asks asks;
  const char* what;
  std::size_t stores;  // CreateItem calls of the first sign-in
  const char* reason;  // why the keyring counts as locked, as the log gives it
};

TEST(PromptingKeyring, NoPromptIsShownAndOneCountsAsLockedForTheRun) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(address && *address) << "run through tests/support/with_keyring --stand-in";
  const std::string bus = address;
  const Case cases[] = {
      {PromptingSecretService::Asks::to_store, "storing the key asks for a prompt", 1,
       R"("the keyring asked for a prompt, which is never shown: it counts as locked")"},
      {PromptingSecretService::Asks::to_unlock_item, "the key's item is locked", 0,
       R"("the keyring is locked")"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    PromptingSecretService keyring(bus, one.asks);
    ASSERT_TRUE(keyring.serving());
    TempDataDir data;  // which hides the bus from this process; the host is given it
    FakeServices fakes;
    fakes.accounts().add_account(std::string(email), std::string(password));
    TempFolder content;
    const EnvChanges env{{"LOCALAPPDATA", data.root().string()}, {"DBUS_SESSION_BUS_ADDRESS", bus}};

    {
      HostProcess host(fakes, content.path(), env);
      ASSERT_TRUE(host.started());
      const auto reply = host.sign_in(email, password);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200u) << reply->body;
      EXPECT_EQ(keyring.calls("CreateItem"), one.stores);
      // Refused at once, not left to the keyring's deadline ("no answer within 3 s").
      EXPECT_EQ(keyring_failures(data), std::vector<std::string>{one.reason});

      // Counted as locked for the rest of the run: the next sign-in seals without asking.
      const std::size_t asked = keyring.calls();
      const auto again = host.sign_in(email, password);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->status, 200u) << again->body;
      EXPECT_EQ(keyring.calls(), asked);
      EXPECT_EQ(host.stop(), 0);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(data.key_file()));  // the key file served instead

    {
      HostProcess host(fakes, content.path(), env);
      ASSERT_TRUE(host.started());
      EXPECT_TRUE(host.signed_in());
      EXPECT_EQ(host.stop(), 0);
    }
    EXPECT_FALSE(keyring.prompted());
    EXPECT_EQ(keyring.calls("Unlock"), 0u);
  }
}

}  // namespace
}  // namespace vt::test
