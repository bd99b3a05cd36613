// What the emulator's programs, the Windows tools and bluestacks.conf say, read as text.
#include "arena/adb_device.hpp"
#include "arena/bluestacks_conf.hpp"
#include "arena/bluestacks_paths.hpp"
#include "arena/emulator_process.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

// Feeds canned command output and configuration text to the parsing functions and compares what
// they return, so no emulator, registry or device is needed. Most tests walk a table of inputs in
// one loop and stream the input into the message, which tells the rows apart when one fails.
// Absence has two shapes: nullopt from the registry and package path functions, an empty string
// from the hash function. From the configuration rewrite, nullopt means that the setting is
// already on.
TEST(EmulatorText, RegistryValue) {
  const struct {
    const char* output;
    // Blanks at the end are cut while those inside stay, so the first row keeps the space in
    // "Program Files" and loses the one after BS. A value that is blank after the cut counts as
    // none.
    std::optional<std::string> value;
  } cases[] = {
      {"\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\BlueStacks_nxt\r\n    InstallDir    REG_SZ    C:\\Program "
       "Files\\BS \r\n\r\n",
       "C:\\Program Files\\BS"},
      // A value of another type has no REG_SZ on its line.
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\BlueStacks_nxt\n    InstallDir    REG_EXPAND_SZ    %ProgramFiles%\n",
       std::nullopt},
      {"    InstallDir    REG_SZ    \n", std::nullopt},
      // Only the first line with the name counts, and only up to a second REG_SZ.
      {"  InstallDir REG_SZ D:\\BS REG_SZ tail\n  InstallDir REG_SZ E:\\Other\n", "D:\\BS"},
      {"  InstallDir REG_DWORD 0x1\n  InstallDir REG_SZ E:\\Other\n", std::nullopt},
      {"ERROR: The system was unable to find the specified registry key or value.\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(registry_value_from_output(c.output, "InstallDir"), c.value) << c.output;
}

TEST(EmulatorText, AdbSwitchedOnInTheConfiguration) {
  const struct {
    const char* text;
    // New text comes back tidied: one kind of line break throughout, and a break after the last
    // line even where it had none, as after bst.b in the first row. With the setting already on
    // there is no new text, even for mixed breaks and stray blanks as in the last row.
    std::optional<std::string> changed;
  } cases[] = {
      {"bst.a=\"1\"\r\nbst.enable_adb_access=\"0\"\r\nbst.b=\"2\"",
       "bst.a=\"1\"\r\nbst.enable_adb_access=\"1\"\r\nbst.b=\"2\"\r\n"},
      {"bst.a=\"1\"\nbst.b=\"2\"\n", "bst.a=\"1\"\nbst.b=\"2\"\nbst.enable_adb_access=\"1\"\n"},
      // One CRLF anywhere makes every break CRLF.
      {"bst.a=\"1\"\nbst.b=\"2\"\r\n", "bst.a=\"1\"\r\nbst.b=\"2\"\r\nbst.enable_adb_access=\"1\"\r\n"},
      {"  bst.enable_adb_access=\"\"\n", "bst.enable_adb_access=\"1\"\n"},
      {"", "bst.enable_adb_access=\"1\"\n"},
      {"bst.a=\"1\"\nbst.enable_adb_access=\"1\"\n", std::nullopt},
      {"bst.a=\"1\"\n  bst.enable_adb_access=\"1\"  \r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(enable_adb_in_conf(c.text), c.changed) << c.text;
  // The line is replaced as a whole, so the leading tab goes too.
  EXPECT_EQ(rewrite_adb_line("\tbst.enable_adb_access=\"0\""), "bst.enable_adb_access=\"1\"");
  // The key has to match up to the equals sign; a longer key with the same beginning comes back
  // unchanged.
  EXPECT_EQ(rewrite_adb_line("bst.enable_adb_access_other=\"0\""), "bst.enable_adb_access_other=\"0\"");
}

TEST(EmulatorText, InstancesHighestAndroidFirst) {
  // Five of the ten port lines survive. Port 0, port 65536 (one above the highest TCP port), the
  // name with a hyphen, the empty name and the line that starts with a blank are dropped. The plus
  // sign, the blanks around the quotes and the missing quotes are tolerated.
  const std::string conf =
      "bst.instance.Nougat64.status.adb_port=\"5555\"\n"
      "bst.instance.Rvc64.status.adb_port=\"5565\"\r\n"
      "bst.instance.Pie64_1.status.adb_port=  \"+5575\" \n"
      "bst.instance.Rvc64_2.status.adb_port=\"5585\"\n"
      "bst.instance.Tiramisu64.status.adb_port=\"0\"\n"
      "bst.instance.Rvc-64.status.adb_port=\"5595\"\n"
      "bst.instance.Rvc64_3.status.adb_port=\"65536\"\n"
      "bst.instance..status.adb_port=\"5605\"\n"
      " bst.instance.Tiramisu64.status.adb_port=\"5615\"\n"
      "bst.instance.Other.status.adb_port=5625\n"
      "bst.enable_adb_access=\"1\"\n";
  // The ranks run 11, 11, 9, 7, 0. The two Rvc64 entries tie and come out in the order in which
  // the text lists them.
  const std::vector<EmulatorInstance> expected{
      {"Rvc64", 5565}, {"Rvc64_2", 5585}, {"Pie64_1", 5575}, {"Nougat64", 5555}, {"Other", 5625}};
  EXPECT_EQ(instances_from_conf(conf), expected);

  // Case counts here, unlike in the tasklist check below: rvc64 ranks 0, like a name that is not
  // known.
  const struct {
    const char* name;
    int rank;
  } ranks[] = {{"Tiramisu64", 13}, {"Rvc64", 11}, {"Pie64", 9},
               {"Nougat32", 7},    {"rvc64", 0},  {"Android", 0}};
  for (const auto& c : ranks) EXPECT_EQ(android_rank(c.name), c.rank) << c.name;
}

TEST(EmulatorText, TasklistNamesThePlayer) {
  EXPECT_FALSE(
      tasklist_names("INFO: No tasks are running which match the specified criteria.\r\n", "HD-Player.exe"));
  // Windows ignores case in file names, so the program has to be found however tasklist spells it.
  EXPECT_TRUE(tasklist_names("\r\nhd-player.exe    7812 Console    1    412,316 K\r\n", "HD-Player.exe"));
  EXPECT_TRUE(tasklist_names("HD-PLAYER.EXE 1 Console", "HD-Player.exe"));
}

TEST(EmulatorText, ReadyDevicesAndBootedReleases) {
  // A tab must separate the serial from the state, and the state must be "device", so the offline
  // entry and the line without a tab fall out. Blanks and the carriage return around both parts
  // are trimmed.
  EXPECT_EQ(ready_devices("List of devices attached\nemulator-5554\tdevice\n127.0.0.1:5565\toffline\n"
                          "no tab here device\n 127.0.0.1:5575 \t device \r\n\n"),
            (std::vector<std::string>{"emulator-5554", "127.0.0.1:5575"}));
  // The header is never a device, even when it looks like one.
  EXPECT_TRUE(ready_devices("emulator-5554\tdevice\n").empty());
  EXPECT_TRUE(ready_devices("").empty());

  // The first line is the boot flag, the second the release, of which the part before the dot
  // decides: 13.0.1 passes as 13, 7.1.2 fails as 7. A missing line, a letter or a number too long
  // for an integer refuses the device.
  const struct {
    const char* getprop;
    bool accepted;
  } cases[] = {
      {"1\n11\n", true},
      {"1\r\n9\r\n", true},
      {" 1 \n13.0.1\n", true},
      {"1\n+9\n", true},
      {"1\n7.1.2\n", false},
      {"0\n11\n", false},
      {"1\n", false},
      {"1\n\n", false},
      {"1\nR\n", false},
      {"1\n-11\n", false},
      {"", false},
      {"true\n11\n", false},
      {"1\n99999999999999999999999\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(booted_with_supported_release(c.getprop), c.accepted) << c.getprop;
}

TEST(EmulatorText, InstalledPackagePathAndHash) {
  EXPECT_EQ(package_path_from_output("package:/data/app/~~a==/com.qrv.v53-1/base.apk\n"),
            "/data/app/~~a==/com.qrv.v53-1/base.apk");
  // A warning ahead of the package line does not hide the path.
  EXPECT_EQ(package_path_from_output("WARNING: linker\n  package:/data/app/x.apk  \n"), "/data/app/x.apk");
  EXPECT_EQ(package_path_from_output(""), std::nullopt);
  EXPECT_EQ(package_path_from_output("Error: unknown package\n"), std::nullopt);

  // The accepted row gathers the unusual characters that may occur. Characters with a meaning to a
  // shell are refused, as are blanks, bytes outside ASCII and a path that does not start at the
  // root.
  const struct {
    const char* path;
    bool plain;
  } paths[] = {
      {"/data/app/~~a+b,c@d:e==/com.qrv.v53-1/base.apk", true},
      {"/data/app/x.apk;reboot", false},
      {"/data/app/x y.apk", false},
      {"/data/app/$(id).apk", false},
      {"/data/app/x`id`.apk", false},
      {"/data/app/x'.apk", false},
      {"/data/app/x\".apk", false},
      {"/data/app/x|y", false},
      {"/data/app/x&y", false},
      {"/data/app/\xc3\xa9.apk", false},
      {"data/app/x.apk", false},
      {"", false},
  };
  for (const auto& c : paths) EXPECT_EQ(is_plain_device_path(c.path), c.plain) << c.path;

  // A digest is 64 hex digits and comes back in lower case; 63 digits are one short and give the
  // empty string, just as an error message does.
  const std::string digest(64, 'a');
  EXPECT_EQ(sha256_from_output(std::string(64, 'A') + "  /data/app/x.apk\n"), digest);
  EXPECT_EQ(sha256_from_output(" " + digest + "\n"), digest);
  EXPECT_EQ(sha256_from_output(std::string(63, 'a') + "  /data/app/x.apk\n"), "");
  EXPECT_EQ(sha256_from_output("sha256sum: /data/app/x.apk: No such file or directory\n"), "");
  EXPECT_EQ(sha256_from_output(""), "");
}

}  // namespace
}  // namespace vt::test
