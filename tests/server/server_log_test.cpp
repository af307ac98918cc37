/*
 * Checks what the server log puts on standard output and standard error. Each test sets the
 * command line switches first, since they decide whether the log writes at all, then runs its log
 * calls with both streams captured and compares the text.
 */
#include "server/base/server_log.h"

#include <gtest/gtest.h>

#include <string>

#include "server/base/command_line.h"

namespace {

struct Captured {
  std::string out;
  std::string err;
};

// Both streams are captured together, so a line on the wrong one shows up too. Calls can't be
// nested: gtest allows one capture per stream at a time.
template <typename F>
Captured Capture(F&& write) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  write();
  return {testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// The reset comes first so that no other switch carries over from an earlier test.
void SetSwitches(bool logging, bool tamberServer) {
  ResetCommandLine();
  gCommandLine.logging = logging;
  gCommandLine.tamberServer = tamberServer;
}

struct LevelCase {
  int level;
  std::string expectedOut;
  std::string expectedErr;
};

// Levels outside the named ones (0, 7, -3) still write to standard output, just without a prefix.
TEST(ServerLog, EachLevelHasItsPrefixAndStream) {
  SetSwitches(true, false);
  const LevelCase cases[] = {
      {kLogSystem, "SYSTEM:\tline 7\n", ""},   {kLogPlayer, "PLAYER:\tline 7\n", ""},
      {kLogAdmin, "ADMIN:\tline 7\n", ""},     {kLogVote, "VOTE:\tline 7\n", ""},
      {kLogWarning, "WARNING:\tline 7\n", ""}, {kLogError, "", "ERROR:\tline 7\n"},
      {0, "line 7\n", ""},                     {7, "line 7\n", ""},
      {-3, "line 7\n", ""},
  };
  for (const LevelCase& c : cases) {
    Captured got = Capture([&] { GetServerLog().Log(c.level, "line %d\n", 7); });
    EXPECT_EQ(got.out, c.expectedOut) << "level " << c.level;
    EXPECT_EQ(got.err, c.expectedErr) << "level " << c.level;
  }
}

// One line goes to each stream, so a switch that silenced only one would fail.
TEST(ServerLog, WritesOnlyWithLoggingAndWithoutTamberServer) {
  struct SwitchCase {
    bool logging;
    bool tamberServer;
    bool writes;
  };
  const SwitchCase cases[] = {{false, false, false}, {true, false, true}, {true, true, false}, {false, true, false}};
  for (const SwitchCase& c : cases) {
    SetSwitches(c.logging, c.tamberServer);
    Captured got = Capture([] {
      GetServerLog().Log(kLogSystem, "Server is shutting down\n");
      GetServerLog().Log(kLogError, "Server has been disconnected from Tamber Nation\n");
    });
    EXPECT_EQ(!got.out.empty(), c.writes);
    EXPECT_EQ(!got.err.empty(), c.writes);
  }
}

TEST(ServerLog, OutsideTextIsOneLineAndNeverAFormat) {
  SetSwitches(true, false);
  Captured got = Capture([] {
    // The newline, tab and escape inside the argument each become '?', while the format's own
    // newline stays; %s and %n come out as plain text.
    GetServerLog().Log(kLogPlayer, "Player '%s' has joined the server\n", "evil\nSYSTEM:\t%s%n\x1b[2J");
  });
  EXPECT_EQ(got.out, "PLAYER:\tPlayer 'evil?SYSTEM:?%s%n?[2J' has joined the server\n");
}

TEST(ServerLog, LongLinesAreCutAndStillEndTheLine) {
  SetSwitches(true, false);
  std::string id(1000, '7');
  Captured got = Capture([&] { GetServerLog().Log(kLogError, "Invalid map selected: %s\n", id.c_str()); });
  // The limit excludes the prefix. ASSERT stops here on a mismatch, before back() could touch an
  // empty string.
  ASSERT_EQ(got.err.size(), std::string("ERROR:\t").size() + ServerLog::kLineBufferSize - 1);
  EXPECT_EQ(got.err.back(), '\n');
  EXPECT_EQ(got.err.substr(0, 29), "ERROR:\tInvalid map selected: ");

  // Exactly 127 characters fit unchanged.
  std::string exact(126, 'x');
  // 126 characters plus the newline make 127.
  got = Capture([&] { GetServerLog().Log(kLogSystem, "%s\n", exact.c_str()); });
  EXPECT_EQ(got.out, "SYSTEM:\t" + exact + "\n");
}

}  // namespace
