// The protected store against a real Secret Service. These run only through the keyring test
// (tests/support/with_keyring: a private D-Bus session with an unlocked gnome-keyring-daemon).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "machine/entropy.hpp"
#include "machine/protected_file.hpp"
#include "platform/protected_store.hpp"
#include "platform/secret_service_key.hpp"
#include "relay/stored_session.hpp"
#include "support/temp_data_dir.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(address && *address) << "run through tests/support/with_keyring";
    bus_address_ = address;
    set_protected_store_for_tests(nullptr);
  }

  std::string bus_address_;
};

TEST_F(SecretServiceStore, KeyIsAKeyringItemAndNoKeyFileIsWritten) {
  test::TempDataDir dir;  // which hides the session bus: the private one comes back below
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  SodiumProtectedStore store;
  auto blob = store.protect("kept under the keyring's key", "e");
  ASSERT_TRUE(blob) << blob.error().message();
  EXPECT_FALSE(fs::exists(dir.key_file()));
  auto items = look_up_keyring_keys(KeyringLookUp::again);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().size(), 44u);  // 32 bytes in base64

  // A later process finds the same item, opens the blob and keeps the key as it is.
  SodiumProtectedStore later;
  const std::optional<Secret> back = later.unprotect(*blob, "e");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), "kept under the keyring's key");
  ASSERT_TRUE(later.protect("again", "e"));
  const auto after = look_up_keyring_keys(KeyringLookUp::again);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().view(), items->front().view());

  // The key file alone, or another user of the same keyring, opens nothing.
  EXPECT_FALSE(SodiumProtectedStore({.key_place = StoreKeyPlace::file}).unprotect(*blob, "e"));
  EXPECT_FALSE(SodiumProtectedStore({.user_id = "4242"}).unprotect(*blob, "e"));
  EXPECT_FALSE(SodiumProtectedStore({.machine_id = "another-machine"}).unprotect(*blob, "e"));
}

TEST_F(SecretServiceStore, FileSealedBeforeTheKeyringCameStillOpens) {
  test::TempDataDir dir;
  SodiumProtectedStore store;
  auto blob = store.protect("sealed under the key file", "e");
  ASSERT_TRUE(blob);
  ASSERT_TRUE(fs::exists(dir.key_file()));

  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  const std::optional<Secret> back = store.unprotect(*blob, "e");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), "sealed under the key file");
}

TEST_F(SecretServiceStore, RememberedSessionRestoresAndACopyForAnotherHomeDoesNot) {
  test::TempDataDir dir;
  {
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_address_);
    const StoredSession session{"a@b.c", Secret(std::string_view("tok")), unix_time_ms() + 3'600'000, true};
    ASSERT_TRUE(
        save_protected(stored_session_file_name, SESSION_ENTROPY, serialize_stored_session(session).view()));
    const std::optional<StoredSession> restored = restore_stored_session();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->token.view(), "tok");
  }
  // The same folder where this keyring is not the user's (another home, no session bus).
  test::TempDataDir other;
  fs::copy(dir.data(), other.data(), fs::copy_options::recursive);
  EXPECT_FALSE(restore_stored_session());
}

}  // namespace
}  // namespace vt
