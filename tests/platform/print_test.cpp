/*
 * Checks how formatted text is routed: it goes out when its channel is on, and then to the devices
 * that are on. Both sets start from the environment variables PRINT_CHANNEL and PRINT_DEVICE,
 * which are read at start-up, so a test sets them and then resets the print layer. Later switches
 * from code work within what the variables say. Output is observed by capturing stdout, where the
 * console writes, and stderr, where the debugger device writes, or by reading the print file back.
 */
#include "platform/print.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/print_file.h"

namespace print_test {
namespace {

// Each test starts from the defaults, with the two variables as it sets them.
class PrintTest : public testing::Test {
 protected:
  void SetUp() override { SetVariables(nullptr, nullptr); }
  void TearDown() override { SetVariables(nullptr, nullptr); }

  // The variables have to be in place before the next start-up reads them; the reset drops the
  // state of the last one, which would otherwise stay in force.
  static void SetVariables(const char* channels, const char* devices) {
    SetOrUnset("PRINT_CHANNEL", channels);
    SetOrUnset("PRINT_DEVICE", devices);
    PRINT_reset();
  }

  static std::set<int> EnabledChannels() {
    std::set<int> on;
    for (int c = 0; c < kPrintChannels; ++c) {
      if (PRINT_getchannel(c)) on.insert(c);
    }
    return on;
  }

  static std::set<int> EnabledDevices() {
    std::set<int> on;
    for (int d = 0; d < kPrintDevices; ++d) {
      if (PRINT_getdevice(d)) on.insert(d);
    }
    return on;
  }

 private:
  static void SetOrUnset(const char* name, const char* value) {
    // Null removes the variable, while an empty text leaves it set but empty; the channel cases
    // try both.
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
};

// Both ends are included, so 0 to 63 is 64 channels, less the exceptions.
std::set<int> Range(int first, int last, std::set<int> except = {}) {
  std::set<int> all;
  for (int i = first; i <= last; ++i) {
    if (!except.count(i)) all.insert(i);
  }
  return all;
}

struct ChannelCase {
  const char* value;
  std::set<int> expected;
};

TEST_F(PrintTest, ChannelVariableSelectsByLongestAgreeingPrefix) {
  // The word starts at index 255, just past the characters that are read, so it must have no
  // effect.
  const std::string beyondTheLimit = std::string(255, ' ') + "memory";
  // Channel 2 is on by default, so {2} is also the result for a word that matches nothing, such as
  // "x". A leading '-' or '!' switches off, and words are taken in turn, as "all,-memory" shows.
  const ChannelCase cases[] = {
      {nullptr, {2}},
      {"", {2}},
      {"all", Range(0, 63)},
      {"real", Range(0, 13)},
      {"al", Range(0, 63)},          // "all" and "alert" tie; the lower channel wins
      {"ale", {2}},
      {"alerts", {2}},               // agreeing up to the end of the shorter text
      {"con", {2, 5}},
      {"all,-memory", Range(0, 63, {4})},
      {"all -real", Range(14, 63)},  // "real" switches channels 0 to 13 only
      {"!alert", {}},
      {"-alert;FILE,Graphics", {6, 7}},
      {"x", {2}},
      {"-", {2}},
      // Start-up takes the names of channels 14 and up: "capture" now agrees best with
      // "connection".
      {"kvrx capture", {2, 5}},
      {beyondTheLimit.c_str(), {2}}, // only the first 255 characters are read
  };
  for (const ChannelCase& c : cases) {
    SetVariables(c.value, nullptr);
    EXPECT_EQ(EnabledChannels(), c.expected) << "PRINT_CHANNEL=" << (c.value ? c.value : "(unset)");
  }
}

struct DeviceCase {
  const char* value;
  std::set<int> expected;
};

TEST_F(PrintTest, DeviceVariableSwitchesOneDevicePerWord) {
  // Device 1 is on by default, so {1} is also the result for a word without effect, such as "log".
  // Case does not matter, and a single letter is enough to reach a device.
  const DeviceCase cases[] = {
      {nullptr, {1}},
      {"-console debugger", {2}},
      {"file", {1, 3}},             // "file log" is reached by its first word
      {"log", {1}},
      {"con", {1}},
      {"!console", {1}},            // only '-' switches a device off
      {"deb;file", {1, 2}},         // ';' does not separate device words
      {"-c,-d, f", {3}},
      {"DEBUGGER", {1, 2}},
  };
  for (const DeviceCase& c : cases) {
    SetVariables(nullptr, c.value);
    EXPECT_EQ(EnabledDevices(), c.expected) << "PRINT_DEVICE=" << (c.value ? c.value : "(unset)");
  }
}

TEST_F(PrintTest, OutputReachesTheEnabledDevicesOfEnabledChannels) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  PRINT_print(3, "general %d\n", 1);
  PRINT_alert("alert %d\n", 2);
  // Channels run from 0 to kPrintChannels - 1; a number outside that range prints nothing.
  PRINT_print(kPrintChannels, "out of range\n");
  PRINT_print(-1, "out of range\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "alert 2\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // "general" adds channel 3 and the default alert channel stays on, so both lines now go out, and
  // to stderr because the debugger replaces the console.
  SetVariables("general", "-console debugger");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  PRINT_print(3, "general %d\n", 1);
  PRINT_alert("alert %d\n", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "general 1\nalert 2\n");
}

TEST_F(PrintTest, LongOutputIsCutTo8191Characters) {
  const std::string text(10000, 'x');
  testing::internal::CaptureStdout();
  // Longer text is cut without an error, and the cut takes the line's end with it if there was
  // one.
  PRINT_alert("%s", text.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), text.substr(0, 8191));
}

TEST_F(PrintTest, SwitchesLeaveTheEnvironmentTheLastWord) {
  SetVariables("-general", "-console");
  // "-general" in the variable outranks this call, so channel 3 stays off; channel 4 is not
  // mentioned there and goes on. Switching all channels on passes over 3 as well.
  PRINT_setchannel(3, true);
  PRINT_setchannel(4, true);
  EXPECT_EQ(EnabledChannels(), (std::set<int>{2, 4}));
  PRINT_setchannel(kPrintChannelAll, true);
  EXPECT_EQ(EnabledChannels(), Range(0, 63, {3}));
  // Switches off channels 0 to 13, and with them channel 2, which is on by default.
  PRINT_setchannel(kPrintChannelReal, false);
  EXPECT_EQ(EnabledChannels(), Range(14, 63));

  // The console was switched off by the variable and stays off, while the debugger, which it does
  // not name, can be switched on.
  PRINT_setdevice(kPrintDeviceConsole, true);
  PRINT_setdevice(kPrintDeviceDebugger, true);
  PRINT_setdevice(5, true);  // no output behind it
  EXPECT_EQ(EnabledDevices(), (std::set<int>{2}));
}

TEST_F(PrintTest, NamedFreeChannelIsSelectableUntilTheNextStartUp) {
  SetVariables("netcode", nullptr);
  EXPECT_FALSE(PRINT_getchannel(20));
  // Naming a channel applies the variable to it again: "netcode" had no channel of that name at
  // start-up and selects 20 now.
  PRINT_setchannelname(20, "netcode");
  EXPECT_TRUE(PRINT_getchannel(20));

  // The first reset has state to drop and returns true; the second, with nothing started since,
  // returns false.
  EXPECT_TRUE(PRINT_reset());
  EXPECT_FALSE(PRINT_reset());
  EXPECT_FALSE(PRINT_getchannel(20));  // start-up again: channel 20 has no name
}

// Neither the channel nor the device has to be on: channel 3 and the debugger are both off by
// default, yet the text comes out. A device without an output, or a number out of range, returns
// 0.
TEST_F(PrintTest, DeviceCallReachesOneDeviceWhetherEnabledOrNot) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(PRINT_devicecall(kPrintDeviceDebugger, 3, "direct\n"), 1);
  EXPECT_EQ(PRINT_devicecall(0, 3, "none\n"), 0);
  EXPECT_EQ(PRINT_devicecall(6, 3, "none\n"), 0);
  EXPECT_EQ(PRINT_devicecall(kPrintDevices, 3, "none\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "direct\n");
}

// A file that cannot be opened gives an empty text, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(PrintTest, PrintFileTakesTheFileLogDeviceWhileOpen) {
  char path[] = "/tmp/agfx_print_file_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Older contents in the file show below that opening it for printing starts it afresh.
  ASSERT_EQ(write(fd, "old contents\n", 13), 13);
  close(fd);

  // With the console off, the file is the one device left, so the text does not show on stdout as
  // well.
  SetVariables(nullptr, "-console");
  ASSERT_TRUE(PRINTFILE_open(path));
  EXPECT_TRUE(PRINT_getdevice(kPrintDeviceFileLog));
  PRINT_alert("to the file %d\n", 1);
  // Text for the file passes the channel check like any other, and channel 3 is off.
  PRINT_print(3, "channel off\n");
  PRINTFILE_close();
  EXPECT_FALSE(PRINT_getdevice(kPrintDeviceFileLog));
  PRINT_alert("after the close\n");
  // Calling the file's print function directly after the close writes nothing either.
  PRINTFILE_print(2, "after the close\n");
  EXPECT_EQ(ReadFile(path), "to the file 1\n");
  unlink(path);

  testing::internal::CaptureStderr();
  // A failed open reports the path on stderr and leaves the file log device off.
  EXPECT_FALSE(PRINTFILE_open("/nonexistent-directory/print.log"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open /nonexistent-directory/print.log for writing.\n");
  EXPECT_FALSE(PRINT_getdevice(kPrintDeviceFileLog));
}

}  // namespace
}  // namespace print_test
