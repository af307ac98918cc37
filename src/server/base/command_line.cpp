/*
 * Turns the program's arguments into the typed gCommandLine and gServerMapList in two stages.
 * ParseCommandLine copies raw text into fixed buffers through the option table;
 * ValidateCommandLine then converts and checks those buffers one after another, stopping at the
 * first refusal. Values are stored as they pass, so a refused command line leaves the earlier ones
 * set. The order matters: the "-tamberserver" switch must be known before the port and the map
 * list are judged. A parse touches just the buffers of options it meets, so a fresh start needs
 * ResetCommandLine first.
 */
#include "server/base/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "engine/decimal.h"
#include "host/debug_output.h"
#include "server/base/lobby_maps.h"
#include "server/base/server_log.h"

CommandLineBuffers gCommandLineBuffers;
CommandLineValues gCommandLine;
ServerMapList gServerMapList;

namespace {

CommandLineBuffers& B = gCommandLineBuffers;

// A row's index is also its index in gValueTooLong, and its buffer address is what IsSecret
// compares. Keep the number of rows equal to kCommandLineOptionCount: a missing row would be
// zero-filled, and matching would read through its null name.
const CommandLineOption kOptions[kCommandLineOptionCount] = {
    {"-name:", B.accountName, sizeof B.accountName, 1},
    {"-pwd:", B.accountPassword, sizeof B.accountPassword, 1},
    {"-adminpwd:", B.adminPassword, sizeof B.adminPassword, 1},
    {"-port:", B.port, sizeof B.port, 1},
    {"-tamberserver", B.tamberServer, sizeof B.tamberServer, 0},
    {"-skipporttest", B.skipPortTest, sizeof B.skipPortTest, 0},
    {"-logging", B.logging, sizeof B.logging, 0},
    {"-gname:", B.gameName, sizeof B.gameName, 1},
    {"-ranked", B.ranked, sizeof B.ranked, 0},
    {"-gpwd:", B.gamePassword, sizeof B.gamePassword, 1},
    {"-ff:", B.friendlyFire, sizeof B.friendlyFire, 1},
    {"-aa", B.aa, sizeof B.aa, 0},
    {"-maxPlayers:", B.maxPlayers, sizeof B.maxPlayers, 1},
    {"-mapList:", B.mapList, sizeof B.mapList, 1},
    {"-rounds:", B.rounds, sizeof B.rounds, 1},
    {"-timeLimit:", B.timeLimit, sizeof B.timeLimit, 1},
    {"-DMLimit:", B.dmLimit, sizeof B.dmLimit, 1},
    {"-INFLimit:", B.infLimit, sizeof B.infLimit, 1},
    {"-HTLLimit:", B.htlLimit, sizeof B.htlLimit, 1},
    {"-BLLimit:", B.blLimit, sizeof B.blLimit, 1},
};

// Options whose values are secrets.
bool IsSecret(const CommandLineOption& option) {
  // The test is on buffer addresses, not names. A new secret option must be added here, or its
  // value stays readable in argv.
  return option.buffer == B.accountPassword || option.buffer == B.adminPassword ||
         option.buffer == B.gamePassword;
}

// Set by ParseCommandLine for every option whose value did not fit its buffer.
bool gValueTooLong[kCommandLineOptionCount];

// Walks the name to its end, so the argument may go on after it: "-PORT:3700" matches "-port:" and
// leaves "3700" as the value, while "-por" ends too early and fails.
bool MatchesPrefixNoCase(const char* argument, const char* name) {
  for (; *name; ++argument, ++name) {
    if (*argument == '\0') return false;
    // The casts are needed because tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(*argument)) !=
        std::tolower(static_cast<unsigned char>(*name))) {
      return false;
    }
  }
  return true;
}

void Refuse(const std::string& debuggerText) { HostDebugOutput(debuggerText.c_str()); }

// A refused value is named by its option; the value itself may be a secret.
int32_t RefuseOutOfRange(const char* option, long low, long high) {
  // Returns the refusal code itself, so that ValidateCommandLine can report and leave in one
  // statement. The message gives the inclusive limits.
  Refuse(std::string("Error: the value of ") + option + " must be a number from " +
         std::to_string(low) + " to " + std::to_string(high));
  return -1;
}

// Reads an optional number: an empty buffer gives the default. False when the text does not
// fit in 32 bits.
bool ReadNumberOr(const char* buffer, int32_t defaultValue, int32_t* value) {
  // An option given without a value, such as "-rounds:", leaves its buffer empty too and so counts
  // as not given.
  if (buffer[0] == '\0') {
    *value = defaultValue;
    return true;
  }
  return ReadOptionNumber(buffer, value);
}

// Compares plain character ranges, so the answer does not depend on the locale as isalnum would.
bool IsLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Splits the map list into gServerMapList; -1 when a piece is refused.
int32_t ReadMapList() {
  // Starting again from zero keeps a second validation from appending to the first list. After a
  // refusal, the maps read before the bad piece remain in the list.
  gServerMapList.count = 0;
  const char* text = B.mapList;
  while (*text) {
    const char* comma = std::strchr(text, ',');
    std::size_t length = comma ? static_cast<std::size_t>(comma - text) : std::strlen(text);
    std::string piece(text, length);
    // Steps over the comma as well; after the last piece there is none, so text lands on the
    // terminating zero and the loop ends.
    text += length + (comma ? 1 : 0);
    // Doubled or trailing commas are harmless: "182,,115," gives two maps.
    if (piece.empty()) continue;

    int32_t code = 0;
    // The length test guards the copy below, which stores the piece's text and not its number: at
    // most four characters and the zero fit an entry.
    bool fits = piece.size() < kServerMapIdSize && ReadOptionNumber(piece.c_str(), &code);
    if (!fits || !IsValidMapCode(code)) {
      GetServerLog().Log(kLogError, "Invalid map selected: %s\n", piece.c_str());
      Refuse("Invalid map selected: " + piece + "\n");
      return -1;
    }
    // Tested before the write, so a 51st valid map refuses the whole list instead of being dropped
    // or written past the array.
    if (gServerMapList.count >= kServerMapListEntries) {
      Refuse("Error: -mapList: holds at most " + std::to_string(kServerMapListEntries) + " maps");
      return -1;
    }
    std::memcpy(gServerMapList.entries[gServerMapList.count], piece.c_str(), piece.size() + 1);
    ++gServerMapList.count;
  }
  return 0;
}

// One row of the limit table in ValidateCommandLine: the text to read, the default for an empty
// text, where the result goes, and the inclusive range it must lie in.
struct LimitOption {
  const char* name;
  const char* buffer;
  int32_t defaultValue;
  int32_t* value;
  int32_t low;
  int32_t high;
};

}  // namespace

// On failure *value is left untouched, so callers must look at the result before using it.
bool ReadOptionNumber(const char* text, int32_t* value) {
  const DecimalNumber number = ParseDecimal(text);
  if (!number.FitsInt32()) return false;
  *value = static_cast<int32_t>(number.value);
  return true;
}

const CommandLineOption* GetCommandLineOptions() { return kOptions; }

void ResetCommandLine() {
  std::memset(&gCommandLineBuffers, 0, sizeof gCommandLineBuffers);
  // Assigned from a fresh object rather than zeroed, because the port's initial value is 3658 and
  // not 0.
  gCommandLine = CommandLineValues{};
  std::memset(&gServerMapList, 0, sizeof gServerMapList);
  std::memset(gValueTooLong, 0, sizeof gValueTooLong);
}

// Arguments that match no option are passed over without a message. When an option is repeated,
// the last value wins, and its too-long flag is set anew along with it.
void ParseCommandLine(int argc, char** argv) {
  if (argc < 2) return;
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    if (argument == nullptr) continue;
    for (int k = 0; k < kCommandLineOptionCount; ++k) {
      const CommandLineOption& option = kOptions[k];
      if (!MatchesPrefixNoCase(argument, option.name)) continue;
      if (option.takesValue) {
        char* value = argument + std::strlen(option.name);
        std::size_t length = std::strlen(value);
        // The terminating zero needs a place, so a 20-character buffer takes 19 characters; a
        // value of 20 is cut to 19 and flagged, and ValidateCommandLine then refuses it.
        gValueTooLong[k] = length >= option.bufferSize;
        std::size_t copied = gValueTooLong[k] ? option.bufferSize - 1 : length;
        std::memcpy(option.buffer, value, copied);
        option.buffer[copied] = '\0';
        // Must follow the copy, since it wipes the source. It covers the full length, including
        // any part that did not fit the buffer.
        if (IsSecret(option)) std::memset(value, 0, length);
      } else {
        std::snprintf(option.buffer, option.bufferSize, "1");
      }
      // The first matching row takes the argument; later rows are not tried.
      break;
    }
  }
}

int32_t ValidateCommandLine(int argc, char** argv) {
  ParseCommandLine(argc, argv);

  // A cut value would silently be another name, password or map list.
  for (int k = 0; k < kCommandLineOptionCount; ++k) {
    if (gValueTooLong[k]) {
      Refuse(std::string("Error: the value of ") + kOptions[k].name + " is longer than " +
             std::to_string(kOptions[k].bufferSize - 1) + " characters");
      return -1;
    }
  }

  gCommandLine.tamberServer = std::strcmp(B.tamberServer, "1") == 0;
  if (B.port[0] != '\0') {
    // Leaves room for the ports derived from the game port: 65505 is the highest normally, 65475
    // with "-tamberserver".
    const int32_t highest =
        gCommandLine.tamberServer ? kHighestTamberServerGamePort : kHighestGamePort;
    int32_t port = 0;
    if (!ReadOptionNumber(B.port, &port) || port < 0 || port > highest) {
      return RefuseOutOfRange("-port:", 0, highest);
    }
    gCommandLine.gamePort = port;
  }

  gCommandLine.skipPortTest = std::strcmp(B.skipPortTest, "1") == 0;
  // Set before the checks below because the log reads this switch on each call; their log lines
  // would otherwise be suppressed.
  gCommandLine.logging = std::strcmp(B.logging, "1") == 0;

  if (B.accountName[0] == '\0' || B.accountPassword[0] == '\0') {
    GetServerLog().Log(kLogError, "You must specify a valid Tamber nation account name and password.\n");
    HostDebugOutput("Error: you must specify an Tamber nation account name and a password for your server");
    HostDebugOutput("usage: agfx.exe -name:[ACCOUNT NAME] -pwd:[ACCOUNT PASSWORD]\n");
    HostDebugOutput("       (do not include brackets)\n");
    return -1;
  }

  gCommandLine.ranked = std::strcmp(B.ranked, "1") == 0;
  // The first character alone decides: "1" and "12" both give 1, "2" gives 2, and anything else,
  // or no value, gives 0.
  gCommandLine.friendlyFire = B.friendlyFire[0] == '1' ? 1 : (B.friendlyFire[0] == '2' ? 2 : 0);
  gCommandLine.aa = std::strcmp(B.aa, "1") == 0 ? 1 : 0;

  int32_t maxPlayers = 0;
  if (!ReadNumberOr(B.maxPlayers, 32, &maxPlayers)) {
    return RefuseOutOfRange("-maxPlayers:", 2, 32);
  }
  // Unlike the other numbers, this one is clamped rather than refused: "0" becomes 2 and "64"
  // becomes 32. A refusal happens just for text that does not fit 32 bits.
  gCommandLine.maxPlayers = maxPlayers < 2 ? 2 : (maxPlayers > 32 ? 32 : maxPlayers);

  if (B.mapList[0] != '\0') {
    if (ReadMapList() != 0) return -1;
  } else if (!gCommandLine.tamberServer) {
    Refuse("Error: you must specify the maps of your server with -mapList:");
    return -1;
  }

  // Rounds per map is kept in 8 bits, where 0xFF means "never change the map".
  int32_t rounds = 0;
  // In 8 bits -1 becomes 0xFF, the "never change" value; stopping at 254 keeps an ordinary count
  // from turning into it.
  if (!ReadNumberOr(B.rounds, 5, &rounds) || rounds < -1 || rounds > 254) {
    return RefuseOutOfRange("-rounds:", -1, 254);
  }
  gCommandLine.rounds = rounds;

  // The per-mode limits are kept in 16 bits, the time limit in 8 bits of minutes.
  const LimitOption limits[] = {
      {"-DMLimit:", B.dmLimit, 0, &gCommandLine.dmLimit, INT16_MIN, INT16_MAX},
      {"-INFLimit:", B.infLimit, 3, &gCommandLine.infLimit, INT16_MIN, INT16_MAX},
      {"-HTLLimit:", B.htlLimit, 200, &gCommandLine.htlLimit, INT16_MIN, INT16_MAX},
      {"-BLLimit:", B.blLimit, 200, &gCommandLine.blLimit, INT16_MIN, INT16_MAX},
      {"-timeLimit:", B.timeLimit, 5, &gCommandLine.timeLimit, 0, UINT8_MAX},
  };
  // Each value is checked against its storage width before it is stored, so narrowing it later
  // cannot change it.
  for (const LimitOption& limit : limits) {
    int32_t value = 0;
    bool read = ReadNumberOr(limit.buffer, limit.defaultValue, &value);
    // -1 is turned into 0 before the range test, so "-timeLimit:-1" is accepted although that
    // row's low limit is 0; "-timeLimit:-2" is refused.
    if (read && value == -1) value = 0;
    if (!read || value < limit.low || value > limit.high) {
      return RefuseOutOfRange(limit.name, limit.low, limit.high);
    }
    *limit.value = value;
  }

  // An empty game name passes, as the loop then has nothing to check.
  for (const char* c = B.gameName; *c; ++c) {
    if (!IsLetterOrDigit(*c)) {
      Refuse("Error: the game name of -gname: may hold only letters and digits");
      return -1;
    }
  }

  // Accepted as the operator gave it, but he must know that a password sharing only its
  // first characters with it logs in too.
  if (std::strlen(B.adminPassword) > static_cast<std::size_t>(kAdminPasswordFieldChars)) {
    GetServerLog().Log(kLogWarning,
                       "-adminpwd: is longer than %d characters: an administrator log-in "
                       "compares only its first %d\n",
                       kAdminPasswordFieldChars, kAdminPasswordFieldChars);
  }
  return 0;
}
