/*
 * Runs the server's command line parser on made-up arguments and checks what it stores, prints and
 * returns. Most tests go through Validate, which clears the global results, passes a writable argv
 * to ValidateCommandLine and hands back the return code with the captured output. The parsed
 * values are then read from gCommandLine, gCommandLineBuffers and gServerMapList; since these are
 * shared by all tests, a run has to begin with ResetCommandLine. Two parameterised suites hold the
 * value rules and the refusal messages, while the other tests cover defaults, map lists, ports,
 * logging, the blanking of secrets and number overflow.
 */
#include "server/base/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// argv as the kernel gives it: writable strings, so that secret blanking can be checked.
class Arguments {
 public:
  // The pointers are taken only after the program name has been inserted, because the insertion
  // moves the strings and would leave earlier pointers dangling. For the same reason storage_ must
  // not change afterwards. The closing null stands at argv[argc], as in a real argv, and is not
  // counted by argc().
  explicit Arguments(std::vector<std::string> args) : storage_(std::move(args)) {
    storage_.insert(storage_.begin(), "agfx");
    for (std::string& s : storage_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }
  const std::string& at(int i) const { return storage_[i]; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// A result of 0 means accepted and -1 refused. Refusal texts arrive in err; the only text a test
// expects in out is the warning about a long administrator password.
struct Outcome {
  int32_t result;
  std::string out;
  std::string err;
};

// The argument strings die when this returns, so the tests, which read the global buffers
// afterwards, depend on the parser having copied the values out of argv.
Outcome Validate(std::vector<std::string> args) {
  ResetCommandLine();
  Arguments a(std::move(args));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int32_t result = ValidateCommandLine(a.argc(), a.argv());
  return {result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// The smallest command line an ordinary server accepts: the refusal cases show that leaving out
// any one of the three is an error.
const std::vector<std::string> kAccount = {"-name:bob", "-pwd:secret", "-mapList:182"};

std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> args = kAccount;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(CommandLine, DefaultsOfAnAcceptedCommandLine) {
  Outcome o = Validate(kAccount);
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_STREQ(gCommandLineBuffers.accountName, "bob");
  EXPECT_EQ(gCommandLine.gamePort, 3658);
  EXPECT_FALSE(gCommandLine.tamberServer);
  EXPECT_FALSE(gCommandLine.skipPortTest);
  EXPECT_FALSE(gCommandLine.logging);
  EXPECT_FALSE(gCommandLine.ranked);
  EXPECT_EQ(gCommandLine.friendlyFire, 0);
  EXPECT_EQ(gCommandLine.aa, 0);
  EXPECT_EQ(gCommandLine.maxPlayers, 32);
  EXPECT_EQ(gCommandLine.rounds, 5);
  EXPECT_EQ(gCommandLine.timeLimit, 5);
  EXPECT_EQ(gCommandLine.dmLimit, 0);
  EXPECT_EQ(gCommandLine.infLimit, 3);
  EXPECT_EQ(gCommandLine.htlLimit, 200);
  EXPECT_EQ(gCommandLine.blLimit, 200);
  ASSERT_EQ(gServerMapList.count, 1);
  EXPECT_STREQ(gServerMapList.entries[0], "182");
}

// Only the option's name is matched without regard to case; its value is kept as typed, as "Game1"
// shows.
TEST(CommandLine, EveryOptionIsRecognisedWithoutRegardToCase) {
  Outcome o = Validate({"-NAME:bob", "-PwD:pw", "-ADMINPWD:boss", "-PORT:4000", "-TAMBERSERVER",
                        "-SKIPPORTTEST", "-LOGGING", "-GNAME:Game1", "-RANKED", "-GPWD:join",
                        "-FF:1", "-AA", "-MAXPLAYERS:16", "-MAPLIST:245,341", "-ROUNDS:3",
                        "-TIMELIMIT:10", "-DMLIMIT:20", "-INFLIMIT:5", "-HTLLIMIT:300",
                        "-BLLIMIT:500"});
  ASSERT_EQ(o.result, 0) << o.err;
  EXPECT_STREQ(gCommandLineBuffers.accountName, "bob");
  EXPECT_STREQ(gCommandLineBuffers.accountPassword, "pw");
  EXPECT_STREQ(gCommandLineBuffers.adminPassword, "boss");
  EXPECT_EQ(gCommandLine.gamePort, 4000);
  EXPECT_TRUE(gCommandLine.tamberServer);
  EXPECT_TRUE(gCommandLine.skipPortTest);
  EXPECT_TRUE(gCommandLine.logging);
  EXPECT_STREQ(gCommandLineBuffers.gameName, "Game1");
  EXPECT_TRUE(gCommandLine.ranked);
  EXPECT_STREQ(gCommandLineBuffers.gamePassword, "join");
  EXPECT_EQ(gCommandLine.friendlyFire, 1);
  EXPECT_EQ(gCommandLine.aa, 1);
  EXPECT_EQ(gCommandLine.maxPlayers, 16);
  ASSERT_EQ(gServerMapList.count, 2);
  EXPECT_STREQ(gServerMapList.entries[1], "341");
  EXPECT_EQ(gCommandLine.rounds, 3);
  EXPECT_EQ(gCommandLine.timeLimit, 10);
  EXPECT_EQ(gCommandLine.dmLimit, 20);
  EXPECT_EQ(gCommandLine.infLimit, 5);
  EXPECT_EQ(gCommandLine.htlLimit, 300);
  EXPECT_EQ(gCommandLine.blLimit, 500);
}

TEST(CommandLine, PrefixMatching) {
  // A switch with a suffix still matches; an argument that matches no option is ignored;
  // a later occurrence of an option wins.
  Outcome o = Validate(With({"-loggingplease", "-namex", "-unknown", "-port:1", "-port:2"}));
  ASSERT_EQ(o.result, 0);
  EXPECT_TRUE(gCommandLine.logging);
  // A switch stores the text "1" in its buffer besides setting its flag, and the suffix after its
  // name is dropped.
  EXPECT_STREQ(gCommandLineBuffers.logging, "1");
  EXPECT_STREQ(gCommandLineBuffers.accountName, "bob");
  EXPECT_EQ(gCommandLine.gamePort, 2);

  // "-namex" is not "-name:", so the account name stays missing.
  o = Validate({"-namex", "-pwd:pw", "-mapList:182"});
  EXPECT_EQ(o.result, -1);
}

struct NumberCase {
  const char* option;
  // A pointer to member lets the one test body below check whichever setting a row names.
  int32_t CommandLineValues::*field;
  int32_t expected;
};

// GoogleTest finds this by argument type and prints the option for a failing row; without it the
// row would appear as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.option; }

class OptionValues : public testing::TestWithParam<NumberCase> {};

TEST_P(OptionValues, AreReadWithTheirRules) {
  const NumberCase& c = GetParam();
  Outcome o = Validate(With({c.option}));
  ASSERT_EQ(o.result, 0) << c.option << ": " << o.err;
  EXPECT_EQ(gCommandLine.*c.field, c.expected) << c.option;
}

// An empty value keeps the default: "-port:" gives 3658 and "-rounds:" gives 5. Otherwise leading
// spaces and a sign are taken and reading stops at the first other character, so "  +77x" is 77
// and "abc" is 0. The player count is then clamped to 2 through 32, which turns "abc" into 2 and
// 99 into 32. For -DMLimit, -INFLimit and -timeLimit a value of -1 becomes 0, whereas -rounds
// keeps its -1.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionValues,
    testing::Values(
        NumberCase{"-port:65505", &CommandLineValues::gamePort, 65505},
        NumberCase{"-port:0", &CommandLineValues::gamePort, 0},
        NumberCase{"-port:abc", &CommandLineValues::gamePort, 0},
        NumberCase{"-port:  +77x", &CommandLineValues::gamePort, 77},
        NumberCase{"-port:", &CommandLineValues::gamePort, 3658},
        NumberCase{"-maxPlayers:1", &CommandLineValues::maxPlayers, 2},
        NumberCase{"-maxPlayers:99", &CommandLineValues::maxPlayers, 32},
        NumberCase{"-maxPlayers:abc", &CommandLineValues::maxPlayers, 2},
        NumberCase{"-maxPlayers:", &CommandLineValues::maxPlayers, 32},
        NumberCase{"-maxPlayers:-5", &CommandLineValues::maxPlayers, 2},
        NumberCase{"-ff:2abc", &CommandLineValues::friendlyFire, 2},
        NumberCase{"-ff:1", &CommandLineValues::friendlyFire, 1},
        NumberCase{"-ff:x1", &CommandLineValues::friendlyFire, 0},
        NumberCase{"-ff:", &CommandLineValues::friendlyFire, 0},
        NumberCase{"-rounds:-1", &CommandLineValues::rounds, -1},
        NumberCase{"-rounds:0", &CommandLineValues::rounds, 0},
        NumberCase{"-rounds:254", &CommandLineValues::rounds, 254},
        NumberCase{"-rounds:", &CommandLineValues::rounds, 5},
        NumberCase{"-DMLimit:-1", &CommandLineValues::dmLimit, 0},
        NumberCase{"-DMLimit:-2", &CommandLineValues::dmLimit, -2},
        NumberCase{"-INFLimit:-1", &CommandLineValues::infLimit, 0},
        NumberCase{"-INFLimit:", &CommandLineValues::infLimit, 3},
        NumberCase{"-HTLLimit:32767", &CommandLineValues::htlLimit, 32767},
        NumberCase{"-BLLimit:-32768", &CommandLineValues::blLimit, -32768},
        NumberCase{"-timeLimit:-1", &CommandLineValues::timeLimit, 0},
        NumberCase{"-timeLimit:255", &CommandLineValues::timeLimit, 255},
        NumberCase{"-timeLimit:", &CommandLineValues::timeLimit, 5}));

struct RefusalCase {
  std::vector<std::string> args;
  std::string expectedErr;  // the debugger output on standard error
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  // Each argument is cut to 24 characters because one row carries a map list of 1024 digits.
  for (const std::string& a : c.args) *os << a.substr(0, 24) << ' ';
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

// Standard error is compared as a whole, so a refusal may report only one problem: an empty
// command line lacks the map list as well, yet only the usage text is expected.
TEST_P(Refusals, AreRefusedWithTheirMessages) {
  const RefusalCase& c = GetParam();
  Outcome o = Validate(c.args);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.err, c.expectedErr);
  EXPECT_EQ(o.out, "");
}

const char kUsage[] =
    "Error: you must specify an Tamber nation account name and a password for your server\n"
    "usage: agfx.exe -name:[ACCOUNT NAME] -pwd:[ACCOUNT PASSWORD]\n"
    "       (do not include brackets)\n";

// Several rows sit one step past a limit: port 65506, 255 rounds, a password of 20 characters, a
// map list of 1024. An empty "-name:" counts as missing. Map codes are compared as text, so
// "00182" is not "182". -maxPlayers clamps a number that is merely out of range but refuses
// 99999999999, which does not fit 32 bits. The overlong map list must be reported for its length,
// not as an invalid map.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refusals,
    testing::Values(
        RefusalCase{{}, kUsage},
        RefusalCase{{"-pwd:pw", "-mapList:182"}, kUsage},
        RefusalCase{{"-name:bob", "-mapList:182"}, kUsage},
        RefusalCase{{"-name:", "-pwd:pw", "-mapList:182"}, kUsage},
        RefusalCase{{"-name:bob", "-pwd:pw", "-mapList:182,999"}, "Invalid map selected: 999\n"},
        RefusalCase{{"-name:bob", "-pwd:pw", "-mapList:18x"}, "Invalid map selected: 18x\n"},
        RefusalCase{{"-name:bob", "-pwd:pw", "-mapList:00182"}, "Invalid map selected: 00182\n"},
        RefusalCase{{"-name:bob", "-pwd:pw"},
                    "Error: you must specify the maps of your server with -mapList:\n"},
        RefusalCase{With({"-gname:my game"}),
                    "Error: the game name of -gname: may hold only letters and digits\n"},
        RefusalCase{With({"-gname:game!"}),
                    "Error: the game name of -gname: may hold only letters and digits\n"},
        RefusalCase{With({"-port:65506"}), "Error: the value of -port: must be a number from 0 to 65505\n"},
        RefusalCase{With({"-port:-1"}), "Error: the value of -port: must be a number from 0 to 65505\n"},
        RefusalCase{With({"-port:99999999999"}),
                    "Error: the value of -port: must be a number from 0 to 65505\n"},
        RefusalCase{With({"-maxPlayers:99999999999"}),
                    "Error: the value of -maxPlayers: must be a number from 2 to 32\n"},
        RefusalCase{With({"-rounds:255"}), "Error: the value of -rounds: must be a number from -1 to 254\n"},
        RefusalCase{With({"-rounds:-2"}), "Error: the value of -rounds: must be a number from -1 to 254\n"},
        RefusalCase{With({"-DMLimit:32768"}),
                    "Error: the value of -DMLimit: must be a number from -32768 to 32767\n"},
        RefusalCase{With({"-timeLimit:256"}),
                    "Error: the value of -timeLimit: must be a number from 0 to 255\n"},
        RefusalCase{With({"-timeLimit:-2"}),
                    "Error: the value of -timeLimit: must be a number from 0 to 255\n"},
        RefusalCase{{"-name:bob", "-pwd:12345678901234567890", "-mapList:182"},
                    "Error: the value of -pwd: is longer than 19 characters\n"},
        RefusalCase{{"-name:bob", "-pwd:pw", "-mapList:" + std::string(1024, '1')},
                    "Error: the value of -mapList: is longer than 1023 characters\n"}));

TEST(CommandLine, MapListSkipsEmptyPiecesAndChecksEveryCode) {
  // The commas cut this value into five pieces, three of them empty; only "182" and "245" are
  // stored, at indexes 0 and 1 without gaps.
  Outcome o = Validate({"-name:bob", "-pwd:pw", "-mapList:,182,,245,"});
  ASSERT_EQ(o.result, 0);
  ASSERT_EQ(gServerMapList.count, 2);
  EXPECT_STREQ(gServerMapList.entries[0], "182");
  EXPECT_STREQ(gServerMapList.entries[1], "245");
}

TEST(CommandLine, MapListHoldsAtMostFiftyMaps) {
  std::string fifty, fiftyOne;
  // Repeated codes are not merged: the same map fifty times fills fifty entries.
  for (int i = 0; i < 50; ++i) fifty += (i ? ",182" : "182");
  // The extra entry is a valid code, so the refusal can only come from the count.
  fiftyOne = fifty + ",245";
  Outcome o = Validate({"-name:bob", "-pwd:pw", "-mapList:" + fifty});
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(gServerMapList.count, 50);
  o = Validate({"-name:bob", "-pwd:pw", "-mapList:" + fiftyOne});
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.err, "Error: -mapList: holds at most 50 maps\n");
}

// The switch lifts the demand for a map list, and the list then simply stays empty.
TEST(CommandLine, TamberServerMayGoWithoutMapList) {
  Outcome o = Validate({"-name:bob", "-pwd:pw", "-tamberserver"});
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(gServerMapList.count, 0);
}

// Every server needs its ping port at game port + 30; only a server run with "-tamberserver"
// also opens its status port at game port + 60.
TEST(CommandLine, HighestGamePortLeavesRoomForTheServersOwnPorts) {
  struct PortCase {
    const char* port;
    bool tamberServer;
    const char* refusal;  // null: accepted
  };
  // Both limits keep the highest derived port at 65535, the last one 16 bits can hold: 65505 + 30
  // for the ping port and 65475 + 60 for the status port.
  const char kEveryServer[] = "Error: the value of -port: must be a number from 0 to 65505\n";
  const char kTamberServer[] = "Error: the value of -port: must be a number from 0 to 65475\n";
  const PortCase cases[] = {
      {"-port:65475", false, nullptr},       {"-port:65476", false, nullptr},
      {"-port:65505", false, nullptr},       {"-port:65506", false, kEveryServer},
      {"-port:65475", true, nullptr},        {"-port:65476", true, kTamberServer},
      {"-port:65505", true, kTamberServer},
  };
  for (const PortCase& c : cases) {
    std::vector<std::string> args = With({c.port});
    // The switch stands after -port:, so the port's limit has to take account of an option that
    // comes later on the line.
    if (c.tamberServer) args.push_back("-tamberserver");
    Outcome o = Validate(args);
    SCOPED_TRACE(std::string(c.port) + (c.tamberServer ? " -tamberserver" : ""));
    if (c.refusal == nullptr) {
      EXPECT_EQ(o.result, 0) << o.err;
      // Skips the six characters of "-port:" to reach the number.
      EXPECT_EQ(gCommandLine.gamePort, std::atoi(c.port + 6));
    } else {
      EXPECT_EQ(o.result, -1);
      EXPECT_EQ(o.err, c.refusal);
    }
  }
}

TEST(CommandLine, LongestValuesThatFitAreKept) {
  // 19 characters is the longest value kept whole; the refusal cases show a 20-character password
  // being turned away.
  std::string name19(19, 'n');
  Outcome o = Validate({"-name:" + name19, "-pwd:pw", "-mapList:182"});
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(std::string(gCommandLineBuffers.accountName), name19);
}

TEST(CommandLine, RefusalsReachTheServerLogOnlyWithLogging) {
  // -logging comes last and still applies, so it must have been read before the missing name is
  // reported. The log line comes first, followed by the plain message.
  Outcome o = Validate({"-pwd:pw", "-mapList:182", "-logging"});
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.err, std::string("ERROR:\tYou must specify a valid Tamber nation account name and password.\n") + kUsage);

  o = Validate({"-name:bob", "-pwd:pw", "-mapList:182,77", "-logging"});
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.err, "ERROR:\tInvalid map selected: 77\nInvalid map selected: 77\n");

  // With -tamberserver the log line is absent even though -logging is given; only the usage text
  // remains.
  o = Validate({"-pwd:pw", "-mapList:182", "-logging", "-tamberserver"});
  EXPECT_EQ(o.err, kUsage);
}

// The log-in's password field holds 12 characters: a longer "-adminpwd:" is accepted, and
// the operator learns once that only its first 12 count. The password itself is never logged.
TEST(CommandLine, AnAdministratorPasswordLongerThanTheLogInsFieldIsWarnedOfOnce) {
  const std::string kWarning =
      "WARNING:\t-adminpwd: is longer than 12 characters: an administrator log-in compares "
      "only its first 12\n";
  const struct {
    std::vector<std::string> extra;
    std::string out;
  } cases[] = {
      {{"-logging"}, ""},
      {{"-logging", "-adminpwd:admin-secr-9"}, ""},  // 12 characters
      {{"-logging", "-adminpwd:admin-secret-9"}, kWarning},
      {{"-logging", "-adminpwd:" + std::string(19, 'x')}, kWarning},
      {{"-adminpwd:admin-secret-9"}, ""},  // no log without -logging
      {{"-logging", "-tamberserver", "-adminpwd:admin-secret-9"}, ""},
  };
  // The warning needs -logging, no -tamberserver and a password of more than 12 characters; 19,
  // the longest tried, is still accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.back());
    Outcome o = Validate(With(c.extra));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
    // The account password in kAccount is "secret" too, so this search covers both passwords.
    EXPECT_EQ(o.out.find("secret"), std::string::npos);
  }
}

TEST(CommandLine, SecretsAreBlankedInTheArgumentMemory) {
  ResetCommandLine();
  // Validate is not used here because its arguments are gone when it returns, and this test has to
  // look at argv after the call.
  Arguments a({"-name:bob", "-pwd:hunter2", "-adminpwd:boss", "-gpwd:join", "-mapList:182"});
  ASSERT_EQ(ValidateCommandLine(a.argc(), a.argv()), 0);
  EXPECT_STREQ(gCommandLineBuffers.accountPassword, "hunter2");
  EXPECT_STREQ(gCommandLineBuffers.adminPassword, "boss");
  EXPECT_STREQ(gCommandLineBuffers.gamePassword, "join");
  char** argv = a.argv();
  EXPECT_STREQ(argv[1], "-name:bob");
  // Compared as memory, since a string comparison would stop at the first zero byte. The length is
  // the option name plus the blanked value, here 5 + 7 = 12, so every character of "hunter2" must
  // be zero while "-pwd:" stays readable.
  EXPECT_EQ(std::memcmp(argv[2], "-pwd:\0\0\0\0\0\0\0", 12), 0);
  EXPECT_EQ(std::memcmp(argv[3], "-adminpwd:\0\0\0\0", 14), 0);
  EXPECT_EQ(std::memcmp(argv[4], "-gpwd:\0\0\0\0", 10), 0);
}

TEST(CommandLine, ReadOptionNumberChecksOverflow) {
  struct Case {
    const char* text;
    bool fits;
    int32_t value;
  };
  // Text without digits, such as "" or "- 5", counts as a fitting 0; only overflow fails. The
  // negative side reaches one further than the positive, so -2147483648 fits and 2147483648 does
  // not. The twenty nines exceed even 64 bits, so overflow must be noticed there as well.
  const Case cases[] = {
      {"", true, 0},           {"  12ab", true, 12},        {"-0", true, 0},
      {"+5", true, 5},         {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0}, {"-2147483649", false, 0},
      {"99999999999999999999", false, 0}, {"- 5", true, 0},
  };
  for (const Case& c : cases) {
    // No row expects -77, so a match proves that the value was written. After a failure the output
    // is left unchecked.
    int32_t value = -77;
    EXPECT_EQ(ReadOptionNumber(c.text, &value), c.fits) << c.text;
    if (c.fits) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
