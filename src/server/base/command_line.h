#pragma once

#include <cstdint>

// The operator configures the server entirely on the command line. ParseCommandLine copies
// each recognised argument into its buffer; ValidateCommandLine turns the buffers into the
// typed values below, with defaults and limits, or refuses the command line.

struct CommandLineOption {
  const char* name;     // matched, without regard to case, as a prefix of an argument
  char* buffer;
  uint32_t bufferSize;  // in characters, terminating zero included
  int32_t takesValue;   // 1: the rest of the argument is the value; 0: a switch, stored as "1"
};

constexpr int kCommandLineOptionCount = 20;
// The administrator log-in carries its password in a field of this many characters: only
// that many of "-adminpwd:" can ever count.
constexpr int kAdminPasswordFieldChars = 12;
constexpr int kOptionBufferSize = 20;
constexpr int kMapListBufferSize = 1024;

struct CommandLineBuffers {
  char accountName[kOptionBufferSize];
  char accountPassword[kOptionBufferSize];
  char adminPassword[kOptionBufferSize];
  char port[kOptionBufferSize];
  char tamberServer[kOptionBufferSize];
  char skipPortTest[kOptionBufferSize];
  char logging[kOptionBufferSize];
  char gameName[kOptionBufferSize];
  char ranked[kOptionBufferSize];
  char gamePassword[kOptionBufferSize];
  char friendlyFire[kOptionBufferSize];
  char aa[kOptionBufferSize];
  char maxPlayers[kOptionBufferSize];
  char mapList[kMapListBufferSize];
  char rounds[kOptionBufferSize];
  char timeLimit[kOptionBufferSize];
  char dmLimit[kOptionBufferSize];
  char infLimit[kOptionBufferSize];
  char htlLimit[kOptionBufferSize];
  char blLimit[kOptionBufferSize];
};

constexpr int32_t kDefaultGamePort = 3658;
// The ping port (game port + 30) must still be a port; a server run with "-tamberserver" also
// opens its status port at game port + 60.
constexpr int32_t kHighestGamePort = 65535 - 30;
constexpr int32_t kHighestTamberServerGamePort = 65535 - 60;

struct CommandLineValues {
  int32_t gamePort = kDefaultGamePort;
  bool tamberServer = false;
  bool skipPortTest = false;
  bool logging = false;
  bool ranked = false;
  int32_t friendlyFire = 0;  // 0, 1 or 2
  uint8_t aa = 0;            // "-aa": the lobby's second on/off option
  int32_t maxPlayers = 0;
  int32_t rounds = 0;
  int32_t timeLimit = 0;
  int32_t dmLimit = 0;
  int32_t infLimit = 0;
  int32_t htlLimit = 0;
  int32_t blLimit = 0;
};

constexpr int kServerMapListEntries = 50;
constexpr int kServerMapIdSize = 5;  // a map code of at most 4 characters and its zero

struct ServerMapList {
  char entries[kServerMapListEntries][kServerMapIdSize];
  int32_t count;
};

extern CommandLineBuffers gCommandLineBuffers;
extern CommandLineValues gCommandLine;
extern ServerMapList gServerMapList;

// The option table, in matching order.
const CommandLineOption* GetCommandLineOptions();

// Back to the state before main: empty buffers, initial values, empty map list.
void ResetCommandLine();

// Fills the option buffers. The values of "-pwd:", "-adminpwd:" and "-gpwd:" are blanked in
// argv after they are copied, so that they do not show in the process list.
void ParseCommandLine(int argc, char** argv);

// 0 when the command line is accepted, -1 when it is refused (after its messages). An
// "-adminpwd:" longer than the log-in's field is accepted with one WARNING (never the value).
int32_t ValidateCommandLine(int argc, char** argv);

// Reads a decimal integer as the options do: leading blanks, an optional sign, digits up to
// the first other character; no digits reads as 0. False when the number does not fit.
bool ReadOptionNumber(const char* text, int32_t* value);
