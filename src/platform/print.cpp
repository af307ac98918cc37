/*
 * Routes formatted text from numbered channels to output devices: a message on an enabled channel
 * goes to the devices that are switched on. The first use starts the layer up, setting default
 * flags and then applying the PRINT_CHANNEL and PRINT_DEVICE environment variables; these are
 * applied again after the program's own changes and so win over them. Printing reads atomic flags
 * without a lock, while configuration runs under gConfigMutex. A fatal error prints on the alert
 * channel and then calls EXIT_run.
 */
#include "platform/print.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "host/debug_output.h"
#include "platform/ascii.h"
#include "platform/exit_callbacks.h"
#include "platform/print_file.h"

namespace {

constexpr uint32_t kEnabled = 1u << 0;
constexpr uint32_t kGroup = 1u << 1;  // switched by "real"
// Start-up strips the initial name and group from channels 14 and up, so PRINT_CHANNEL can match
// one of them only once PRINT_setchannelname has named it.
constexpr int kFirstFreeChannel = 14;
constexpr std::size_t kPrintBufferSize = 8192;
constexpr std::size_t kFatalBufferSize = 512;
constexpr std::size_t kVariableLength = 255;

using DeviceOutput = void (*)(int channel, const char* text);

void ConsoleOutput(int, const char* text) {
  std::fputs(text, stdout);
  // Flushed each time so that the text is out even if the process ends abruptly afterwards.
  std::fflush(stdout);
}

void DebuggerOutput(int, const char* text) { HostDebugOutput(text); }

struct Device {
  const char* name;
  DeviceOutput output;
};

// Indexed by device number. A row without a name cannot be matched by PRINT_DEVICE, and one
// without an output is refused by PRINT_setdevice.
const Device kDevices[kPrintDevices] = {
    {nullptr, nullptr},          {"console", ConsoleOutput}, {"debugger", DebuggerOutput},
    {"file log", PRINTFILE_print}, {nullptr, nullptr},         {nullptr, nullptr},
    {nullptr, nullptr},          {nullptr, nullptr},
};

const char* const kInitialChannelNames[] = {
    "all",    "real", "alert", "general", "memory", "connection", "graphics", "file",
    "input",  "system", "3d",  "font",    "codec",  "math",       "kvrx",     "capture",
};

// Printing reads only the atomic flags; names and switching are under gConfigMutex.
struct Tables {
  std::string channelNames[kPrintChannels];
  std::atomic<uint32_t> channelFlags[kPrintChannels];
  std::atomic<uint32_t> deviceFlags[kPrintDevices];

  Tables() {
    for (int c = 0; c < kPrintChannels; ++c) {
      bool named = c < static_cast<int>(std::size(kInitialChannelNames));
      if (named) channelNames[c] = kInitialChannelNames[c];
      channelFlags[c] = (named ? kGroup : 0) | (c == kPrintChannelAlert ? kEnabled : 0);
    }
    for (std::atomic<uint32_t>& flags : deviceFlags) flags = 0;
  }
};

// Never destroyed: threads may print while the process ends.
Tables& GetTables() {
  static Tables* tables = new Tables;
  return *tables;
}

std::mutex gConfigMutex;
// Set as the last step of start-up, so a thread that sees it true without taking the mutex also
// sees the finished tables.
std::atomic<bool> gInitialised{false};
// Set while this thread starts the layer up, holding gConfigMutex and perhaps still building the
// tables: an allocation that fails there raises, and the raise's print must reach the console
// without the lock or the tables, or the process would wait on itself instead of ending.
thread_local bool tStartingUp = false;

bool ValidChannel(int channel) { return channel >= 0 && channel < kPrintChannels; }
bool ValidDevice(int device) { return device >= 0 && device < kPrintDevices; }

void SetFlag(std::atomic<uint32_t>& flags, uint32_t bit, bool on) {
  if (on) {
    flags.fetch_or(bit);
  } else {
    flags.fetch_and(~bit);
  }
}

// The number of leading characters that agree, up to the end of the shorter text.
int AgreeingLength(const std::string& word, const char* name) {
  int length = 0;
  while (word[length] && name[length] && AsciiToLower(word[length]) == AsciiToLower(name[length])) {
    ++length;
  }
  return length;
}

// The entry whose name agrees longest with the word (the lowest on a tie), or -1.
template <typename NameOf>
int BestMatch(const std::string& word, int entries, NameOf nameOf) {
  int best = -1;
  int bestLength = 0;
  for (int i = 0; i < entries; ++i) {
    const char* name = nameOf(i);
    if (!name) continue;
    int length = AgreeingLength(word, name);
    // The word need not match whole: "con" picks "connection" (3 letters) over "codec" (2), and
    // "mix" still picks "memory" on one letter. Only a word that agrees with no first letter gives
    // -1.
    if (length > bestLength) {
      best = i;
      bestLength = length;
    }
  }
  return best;
}

// Splits the variable's first characters, lower-cased, into words and applies each from
// left to right as (rest of the word, on).
template <typename Apply>
void ApplyVariable(const char* variable, const char* separators, const char* offPrefixes,
                   Apply apply) {
  const char* value = std::getenv(variable);
  if (!value) return;
  std::string text(value, strnlen(value, kVariableLength));
  for (char& c : text) c = AsciiToLower(c);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(separators, at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // Neighbouring separators give empty words. They must be dropped here: strchr would find the
    // terminator for their first character, and substr(1) on an empty string throws.
    if (word.empty()) continue;
    bool off = std::strchr(offPrefixes, word[0]) != nullptr;
    // Order matters: "-all,file" in PRINT_CHANNEL first switches everything off, alert included,
    // and then file on; "file,-all" leaves everything off.
    apply(off ? word.substr(1) : word, !off);
  }
}

// Channel 0 switches every channel, channel 1 the named group.
void SwitchChannel(int channel, bool on) {
  Tables& tables = GetTables();
  for (int c = 0; c < kPrintChannels; ++c) {
    // The group is the kGroup bit, not the presence of a name, so a free channel named later is
    // still passed over by "real".
    bool selected = channel == kPrintChannelAll ||
                    (channel == kPrintChannelReal ? (tables.channelFlags[c] & kGroup) != 0
                                                  : c == channel);
    if (selected) SetFlag(tables.channelFlags[c], kEnabled, on);
  }
}

void ApplyChannelVariable() {
  Tables& tables = GetTables();
  ApplyVariable("PRINT_CHANNEL", " ,;", "-!", [&](const std::string& word, bool on) {
    int channel = BestMatch(word, kPrintChannels, [&](int c) {
      return tables.channelNames[c].empty() ? nullptr : tables.channelNames[c].c_str();
    });
    if (channel >= 0) SwitchChannel(channel, on);
  });
}

void ApplyDeviceVariable() {
  Tables& tables = GetTables();
  ApplyVariable("PRINT_DEVICE", " ,", "-", [&](const std::string& word, bool on) {
    int device = BestMatch(word, kPrintDevices, [](int d) { return kDevices[d].name; });
    if (device >= 0) SetFlag(tables.deviceFlags[device], kEnabled, on);
  });
}

// With gConfigMutex held.
void StartUpLocked() {
  // Checked again under the mutex, since another thread may have finished the start-up while this
  // one waited.
  if (gInitialised.load()) return;
  struct StartingUp {
    StartingUp() { tStartingUp = true; }
    // Cleared by a destructor so that the mark also goes away if an exception leaves the start-up.
    ~StartingUp() { tStartingUp = false; }
  } startingUp;
  Tables& tables = GetTables();
  for (std::atomic<uint32_t>& flags : tables.deviceFlags) SetFlag(flags, kEnabled, false);
  for (int c = 0; c < kPrintChannels; ++c) {
    SetFlag(tables.channelFlags[c], kEnabled, false);
    if (c >= kFirstFreeChannel) {
      tables.channelNames[c].clear();
      SetFlag(tables.channelFlags[c], kGroup, false);
    }
  }
  // Alert is switched on before the variable is read, which lets the variable switch it off.
  SetFlag(tables.channelFlags[kPrintChannelAlert], kEnabled, true);
  ApplyChannelVariable();
  if (kDevices[kPrintDeviceConsole].output) {
    SetFlag(tables.deviceFlags[kPrintDeviceConsole], kEnabled, true);
    ApplyDeviceVariable();
  }
  gInitialised.store(true);
}

void StartUp() {
  if (gInitialised.load()) return;
  std::lock_guard<std::mutex> lock(gConfigMutex);
  StartUpLocked();
}

}  // namespace

void PRINT_vprint(int channel, const char* format, va_list args) {
  char text[kPrintBufferSize];
  // Must precede StartUp: this thread already holds gConfigMutex, which is not recursive.
  if (tStartingUp) {
    // Only a fatal error prints from inside the start-up, and only the alert channel is on.
    if (channel != kPrintChannelAlert) return;
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    ConsoleOutput(channel, text);
    return;
  }
  StartUp();
  Tables& tables = GetTables();
  // Checked before formatting, so a message on a disabled channel costs no formatting work.
  if (!ValidChannel(channel) || !(tables.channelFlags[channel] & kEnabled)) return;
  // Text beyond 8191 characters is cut off, and a null format prints an empty text.
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  for (int d = 0; d < kPrintDevices; ++d) {
    if ((tables.deviceFlags[d] & kEnabled) && kDevices[d].output) kDevices[d].output(channel, text);
  }
}

void PRINT_print(int channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PRINT_vprint(channel, format, args);
  va_end(args);
}

void PRINT_alert(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PRINT_vprint(kPrintChannelAlert, format, args);
  va_end(args);
}

void PRINT_setchannel(int channel, bool on) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  StartUpLocked();
  if (!ValidChannel(channel)) return;
  SwitchChannel(channel, on);
  // The environment has the last word: with PRINT_CHANNEL set to "-file", switching channel 7 on
  // here leaves it off.
  ApplyChannelVariable();
}

bool PRINT_getchannel(int channel) {
  StartUp();
  return ValidChannel(channel) && (GetTables().channelFlags[channel] & kEnabled) != 0;
}

void PRINT_setchannelname(int channel, const char* name) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  StartUpLocked();
  if (!ValidChannel(channel)) return;
  GetTables().channelNames[channel] = name ? name : "";
  // Applied again because a word in the variable may match the new name, or match another channel
  // now that the old name is gone.
  ApplyChannelVariable();
}

void PRINT_setdevice(int device, bool on) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  StartUpLocked();
  if (!ValidDevice(device) || !kDevices[device].output) return;
  SetFlag(GetTables().deviceFlags[device], kEnabled, on);
  ApplyDeviceVariable();
}

bool PRINT_getdevice(int device) {
  StartUp();
  return ValidDevice(device) && (GetTables().deviceFlags[device] & kEnabled) != 0;
}

int PRINT_devicecall(int device, int channel, const char* text) {
  StartUp();
  if (!ValidDevice(device) || !kDevices[device].output) return 0;
  // Goes straight to the device, whatever the channel and device flags say, and passes the text on
  // unformatted.
  kDevices[device].output(channel, text ? text : "");
  return 1;
}

bool PRINT_reset() {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  // Only the mark is dropped; the next call that needs the layer sets the flags anew. Names given
  // to channels below 14 survive this. The result tells whether the layer had been started.
  return gInitialised.exchange(false);
}

void PRINT_raise(const char* format, ...) {
  char message[kFatalBufferSize] = "";
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  // The finished message is passed as an argument and not as the format, so a '%' in it is not
  // interpreted again.
  PRINT_assert("%s", message);
}

void PRINT_assert(const char* format, ...) {
  char message[kFatalBufferSize] = "";
  va_list args;
  va_start(args, format);
  if (format != nullptr) {
    std::vsnprintf(message, sizeof message, format, args);
  }
  va_end(args);
  // Printed before EXIT_run so that the message is out before the exit callbacks start. The
  // message is cut at 511 characters, and the prefix is added in the larger print buffer.
  PRINT_print(kPrintChannelAlert, "ERROR: %s", message);
  EXIT_run();
}
