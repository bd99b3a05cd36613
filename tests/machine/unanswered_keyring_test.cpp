// The headless host beside a Secret Service that never answers. These run only through
// tests/support/with_keyring --unanswered (a private session bus on which asking for the service
// starts a program that never takes its name).
#include "fakes/fake_services.hpp"
#include "support/host_process.hpp"
#include "support/temp_data_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view email = "streamer@example.test";
constexpr std::string_view password = "correct horse battery";

// The bus gives up on a call after 25 s by itself, and before the program had a deadline of its
// own each keyring call of a sign-in or a start waited that long. The program's deadline is a few
// seconds: each step must come well inside the bus's limit.
constexpr auto well_inside_the_bus_limit = std::chrono::milliseconds(20s);

std::size_t keyring_warnings(const TempDataDir& data) {
  std::ifstream log(data.data() / "logs" / "vantorelle.log");
  std::size_t count = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find("the keyring is unavailable") != std::string::npos) ++count;
  return count;
}

TEST(UnansweredKeyring, SignInAndStartDoNotWaitForItAndTheSignInIsRestored) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(address && *address) << "run through tests/support/with_keyring --unanswered";
  const std::string bus = address;
  TempDataDir data;  // which hides the bus from this process; the host is given it
  FakeServices fakes;
  fakes.accounts().add_account(std::string(email), std::string(password));
  TempFolder content;
  const EnvChanges env{{"LOCALAPPDATA", data.root().string()}, {"DBUS_SESSION_BUS_ADDRESS", bus}};

  {
    HostProcess host(fakes, content.path(), env, well_inside_the_bus_limit);
    ASSERT_TRUE(host.started());
    // Sealing the machine id and then the session: the first keyring call runs out, the second
    // knows it will and does not ask.
    const auto reply = host.sign_in(email, password, well_inside_the_bus_limit);
    ASSERT_TRUE(reply) << "the sign-in waited on the keyring";
    EXPECT_EQ(reply->status, 200u) << reply->body;
    EXPECT_EQ(host.stop(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(data.key_file()));  // the key file served instead
  EXPECT_EQ(keyring_warnings(data), 1u);

  {
    // Restoring the session asks the keyring once, then opens it with the key file's key.
    HostProcess host(fakes, content.path(), env, well_inside_the_bus_limit);
    ASSERT_TRUE(host.started()) << "the start waited on the keyring";
    EXPECT_TRUE(host.signed_in());
    EXPECT_EQ(host.stop(), 0);
  }
  EXPECT_EQ(keyring_warnings(data), 2u);
}

}  // namespace
}  // namespace vt::test
