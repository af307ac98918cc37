/*
 * Drives a data-modem call as a small state machine and passes packets through to an inner serial
 * module once the call is up. The owner's listen, connect and release calls change the state under
 * the record's mutex. Provider callbacks and start requests are queued and handled one at a time
 * by the telephony thread, which opens lines, dials, answers and hands over the data channel. A
 * call that drops makes that thread wait or dial again until the owner releases the record or a
 * step fails.
 */
#include "online/links/comm_modem.h"

#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "host/telephony.h"
#include "online/links/comm_serial.h"
#include "online/core/sdk_core.h"

namespace {

constexpr int32_t kModemResolveMin = 64;
constexpr int32_t kNameSize = 1024;  // a line's capabilities record
constexpr size_t kNumberSize = 64;

struct Message {
  bool quit = false;
  bool start = false;  // listen or connect starts the call handling "as for a disconnection"
  TelephonyLine line = -1;
  TelephonyCall call = -1;
  int32_t callState = kTelephonyCallIdle;
};

// Once construction is done, serial, line and call change only with mutex held, because the
// telephony thread and the owner both use them. Where both locks are taken, mutex comes before
// queueMutex.
struct CommModemRecord : CommModule {
  CommModule* serial = nullptr;
  int32_t device = 0;
  int32_t lineDevices = 0;
  TelephonyLine line = -1;
  TelephonyCall call = -1;
  int32_t lastResult = 0;
  char number[kNumberSize] = {};  // empty when answering
  bool answering = false;
  std::atomic<int32_t> state{kCommModemStarting};

  // The call handling and the owner's operations.
  std::mutex mutex;

  // The telephony thread's message queue.
  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<Message> queue;
  // Both counters only grow, and CommModemSettle compares them. The quit message counts as posted
  // but never as handled, because the loop ends first.
  uint64_t posted = 0;
  uint64_t handled = 0;
  bool reported = false;
  std::thread thread;
};

CommModemRecord* ModemOf(CommModule* module) { return static_cast<CommModemRecord*>(module); }

// Takes only queueMutex, so a provider that calls back from inside a call made under the record's
// mutex does not deadlock.
void Post(CommModemRecord* m, const Message& message) {
  std::lock_guard<std::mutex> lock(m->queueMutex);
  m->queue.push_back(message);
  ++m->posted;
  m->queueChanged.notify_all();
}

// The provider's callback, on any of its threads: handled on the telephony thread.
void LineCallback(void* context, TelephonyLine line, TelephonyCall call, int32_t callState) {
  Message message;
  message.line = line;
  message.call = call;
  message.callState = callState;
  Post(static_cast<CommModemRecord*>(context), message);
}

// Under the record's mutex, as are all below.
void CloseLine(CommModemRecord* m) {
  if (m->line >= 0) CurrentTelephony().CloseLine(m->line);
  m->line = -1;
  m->call = -1;
}

// Closing first keeps the record to one line at most. On failure line is -1, so the CloseLine
// inside Fail has nothing left to close.
bool OpenLine(CommModemRecord* m, bool answering) {
  CloseLine(m);
  m->line = CurrentTelephony().OpenLine(m, m->device, answering);
  m->lastResult = m->line >= 0 ? 0 : -1;
  return m->line >= 0;
}

bool Dial(CommModemRecord* m) {
  m->call = CurrentTelephony().Dial(m->line, m->number);
  m->lastResult = m->call >= 0 ? 0 : -1;
  if (m->call < 0) CloseLine(m);
  return m->call >= 0;
}

void Fail(CommModemRecord* m) {
  CloseLine(m);
  m->state = kCommModemFailed;
}

// Also runs for start requests, which is why the waiting and dialing states open the line here:
// the first attempt and a retry take the same path and keep the state. Only the loss of an
// established call moves it to waiting again or redialing. Other states ignore the event, so a
// start request still queued when the owner releases the record does nothing.
void OnDisconnected(CommModemRecord* m) {
  switch (m->state.load()) {
    case kCommModemWaiting:
    case kCommModemWaitingAgain:
      if (!OpenLine(m, true)) Fail(m);
      break;
    case kCommModemDialing:
    case kCommModemRedialing:
      if (!OpenLine(m, false) || !Dial(m)) Fail(m);
      break;
    // The unconnect below also puts the serial record back to idle, without which StartOn would
    // refuse the next call's channel. It can block for about two seconds while the disconnect
    // frame drains, with the record's mutex held.
    case kCommModemConnected:
      // The call is over: the port goes, and the side waits or dials again, whatever the
      // serial link had made of it.
      m->serial->unconnect(m->serial);
      if (m->answering) {
        m->state = kCommModemWaitingAgain;
        if (!OpenLine(m, true)) Fail(m);
      } else {
        m->state = kCommModemRedialing;
        if (!OpenLine(m, false) || !Dial(m)) Fail(m);
      }
      break;
    default:
      break;
  }
}

// A connect event counts just while a call is being set up; a repeated one in the connected state
// would otherwise try to open the serial link twice.
void OnConnected(CommModemRecord* m, TelephonyCall call) {
  const int32_t state = m->state.load();
  if (state != kCommModemDialing && state != kCommModemWaiting && state != kCommModemRedialing &&
      state != kCommModemWaitingAgain) {
    return;
  }
  if (call >= 0) m->call = call;
  const int fd = CurrentTelephony().DataChannel(m->line, m->call);
  if (fd < 0) {
    Fail(m);
    return;
  }
  // Every call, the first as the ones after a hang-up, starts the serial link anew, so that
  // the two sides shake hands again.
  const int32_t opened = CommSerialOpenChannel(m->serial, fd, m->answering);
  // The serial record now owns fd and closes it even when it refuses the channel, so no close is
  // needed here.
  m->lastResult = opened;
  if (opened != 0) {
    Fail(m);
    return;
  }
  m->state = kCommModemConnected;
}

// Runs on the telephony thread. A call event is checked against the line under the mutex, so one
// queued before the owner released the record finds line at -1 and is dropped.
void ModemHandle(CommModemRecord* m, const Message& message) {
  std::lock_guard<std::mutex> lock(m->mutex);
  if (message.start) {
    OnDisconnected(m);
    return;
  }
  // Only the line in use speaks for this record.
  if (message.line < 0 || message.line != m->line) return;
  switch (message.callState) {
    case kTelephonyCallDisconnected:
      OnDisconnected(m);
      break;
    case kTelephonyCallOffering: {
      const int32_t state = m->state.load();
      if (state == kCommModemWaiting || state == kCommModemWaitingAgain) {
        m->call = message.call;
        m->lastResult = CurrentTelephony().Answer(message.call);
      }
      break;
    }
    case kTelephonyCallConnected:
      OnConnected(m, message.call);
      break;
    default:
      break;
  }
}

// Initialize is called on this thread and its result handed to the waiting constructor. With no
// lines the loop is skipped and the thread ends by itself, which lets the constructor join it
// without a quit message.
void ModemRun(CommModemRecord* m) {
  TelephonyProvider& provider = CurrentTelephony();
  const int32_t lines = provider.Initialize(&LineCallback, m);
  {
    std::lock_guard<std::mutex> lock(m->queueMutex);
    m->lineDevices = lines;
    m->reported = true;
    m->queueChanged.notify_all();
  }
  if (lines > 0) {
    for (;;) {
      Message message;
      {
        std::unique_lock<std::mutex> lock(m->queueMutex);
        m->queueChanged.wait(lock, [m] { return !m->queue.empty(); });
        message = m->queue.front();
        m->queue.pop_front();
      }
      if (message.quit) break;
      ModemHandle(m, message);
      // Counted after the handling, not when taken from the queue, so that CommModemSettle returns
      // once the effects are in place.
      std::lock_guard<std::mutex> lock(m->queueMutex);
      ++m->handled;
      m->queueChanged.notify_all();
    }
  }
  if (lines >= 0) provider.Shutdown(m);
}

void StopThread(CommModemRecord* m) {
  Message quit;
  quit.quit = true;
  Post(m, quit);
  m->thread.join();
}

// Nine digits at most keep the atoi in DeviceOf within 32 bits: 999999999 still fits.
bool AllDigits(const char* text, size_t length) {
  if (length == 0 || length > 9) return false;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The device of a name or index text, or -1.
int32_t DeviceOf(CommModemRecord* m, const char* text, size_t length) {
  if (AllDigits(text, length)) {
    const int32_t device = std::atoi(std::string(text, length).c_str());
    return device < m->lineDevices ? device : -1;
  }
  char found[kModemResolveMin];
  const std::string name(text, length);
  if (CommModemResolve(m, name.c_str(), found, sizeof found, '\t') != 1) return -1;
  return std::atoi(found);
}

// The state is set before the message goes out, since the telephony thread decides by the state
// what a start means.
void Begin(CommModemRecord* m, int32_t state) {
  m->state = state;
  Message start;
  start.start = true;
  Post(m, start);
}

int32_t ModemListen(CommModule* module, const char* text) {
  CommModemRecord* m = ModemOf(module);
  std::lock_guard<std::mutex> lock(m->mutex);
  if (m->state.load() != kCommModemReady || text == nullptr) return kCommNotIdle;
  const int32_t device = DeviceOf(m, text, std::strlen(text));
  if (device < 0) return kCommBadAddress;
  m->device = device;
  m->number[0] = '\0';
  m->answering = true;
  Begin(m, kCommModemWaiting);
  return 0;
}

// The text is a device, a colon and the number: "2:100" dials 100 on device 2. The number may have
// 1 to 63 characters, which leaves room for its closing NUL.
int32_t ModemConnect(CommModule* module, const char* text) {
  CommModemRecord* m = ModemOf(module);
  std::lock_guard<std::mutex> lock(m->mutex);
  if (m->state.load() != kCommModemReady || text == nullptr) return kCommNotIdle;
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return kCommBadAddress;
  const int32_t device = DeviceOf(m, text, static_cast<size_t>(colon - text));
  const size_t numberLength = std::strlen(colon + 1);
  if (device < 0 || numberLength == 0 || numberLength >= kNumberSize) return kCommBadAddress;
  m->device = device;
  std::memcpy(m->number, colon + 1, numberLength + 1);
  m->answering = false;
  Begin(m, kCommModemDialing);
  return 0;
}

// Back to ready, so that the record may listen or connect again: the serial link and the line
// are closed whatever the call was doing.
int32_t ModemRelease(CommModule* module) {
  CommModemRecord* m = ModemOf(module);
  std::lock_guard<std::mutex> lock(m->mutex);
  const int32_t state = m->state.load();
  if (state == kCommModemStarting || state == kCommModemNoTelephony ||
      state == kCommModemShuttingDown) {
    return 0;
  }
  m->serial->unconnect(m->serial);
  CloseLine(m);
  m->state = kCommModemReady;
  return 0;
}

// The serial link goes first, while the line can still carry its disconnect frame. The state
// changes before the mutex is released, so messages still queued find nothing to do. The thread is
// joined outside the mutex, because ModemHandle needs it to finish those messages.
void ModemDestroy(CommModule* module) {
  if (module == nullptr) return;
  CommModemRecord* m = ModemOf(module);
  {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->serial->destroy(m->serial);
    m->serial = nullptr;
    CloseLine(m);
    m->state = kCommModemShuttingDown;
  }
  StopThread(m);
  delete m;
}

int32_t ModemResolveTab(CommModule* module, const char* name, char* buffer, int32_t size) {
  return CommModemResolve(module, name, buffer, size, '\t');
}
void ModemUnresolve(CommModule*) {}
void ModemInstallCallback(CommModule*, CommEventFn) {}

// Redialing and waiting again report online, so a dropped call does not show as offline. A
// connected call answers with the serial link's own status, which may still be connecting.
int32_t ModemStatus(CommModule* module) {
  CommModemRecord* m = ModemOf(module);
  switch (m->state.load()) {
    case kCommModemDialing:
    case kCommModemWaiting:
      return kCommStatusConnecting;
    case kCommModemReady:
    case kCommModemFailed:
      return kCommStatusOffline;
    case kCommModemRedialing:
    case kCommModemWaitingAgain:
      return kCommStatusOnline;
    case kCommModemConnected: {
      std::lock_guard<std::mutex> lock(m->mutex);
      return m->serial->status(m->serial);
    }
    default:
      return kCommStatusFailure;
  }
}

uint32_t ModemTickOf(CommModule*) { return GetSdkTick(); }

// Needs no state check of its own: without a connected call the serial record is idle and refuses
// with kCommNotConnected.
int32_t ModemSend(CommModule* module, const void* payload, int32_t length, uint32_t flags) {
  CommModule* serial = ModemOf(module)->serial;
  return serial->send(serial, payload, length, flags);
}
int32_t ModemPeek(CommModule* module, void* buffer, int32_t size, uint32_t* tick) {
  CommModule* serial = ModemOf(module)->serial;
  return serial->peek(serial, buffer, size, tick);
}
int32_t ModemRecv(CommModule* module, void* buffer, int32_t size, uint32_t* tick) {
  CommModule* serial = ModemOf(module)->serial;
  return serial->recv(serial, buffer, size, tick);
}

}  // namespace

CommModule* CommModemConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue) {
  auto* m = new (std::nothrow) CommModemRecord;
  if (m == nullptr) return nullptr;
  try {
    m->thread = std::thread(&ModemRun, m);
  } catch (const std::system_error&) {
    delete m;
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> lock(m->queueMutex);
    m->queueChanged.wait(lock, [m] { return m->reported; });
  }
  if (m->lineDevices <= 0) {
    m->thread.join();  // it has ended: no lines, no message loop
    delete m;
    return nullptr;
  }
  m->serial = CommSerialConstruct(maxPacket, receiveQueue, sendQueue);
  if (m->serial == nullptr) {
    StopThread(m);
    delete m;
    return nullptr;
  }
  m->construct = &CommModemConstruct;
  m->destroy = &ModemDestroy;
  m->resolve = &ModemResolveTab;
  m->unresolve = &ModemUnresolve;
  m->listen = &ModemListen;
  m->unlisten = &ModemRelease;
  m->connect = &ModemConnect;
  m->unconnect = &ModemRelease;
  m->callback = &ModemInstallCallback;
  m->status = &ModemStatus;
  m->tick = &ModemTickOf;
  m->send = &ModemSend;
  m->peek = &ModemPeek;
  m->recv = &ModemRecv;
  std::memcpy(m->typeName, "TAPI", 5);
  m->state = kCommModemReady;
  return m;
}

int32_t CommModemResolve(CommModule* module, const char* name, char* buffer, int32_t size,
                         char separator) {
  if (name == nullptr || name[0] == '\0') return -1;
  if (buffer == nullptr || size < kModemResolveMin) return kCommTooLong;
  CommModemRecord* m = ModemOf(module);
  TelephonyProvider& provider = CurrentTelephony();
  const bool all = strcasecmp(name, "localhost") == 0;
  std::string names;
  for (int32_t device = 0; device < m->lineDevices; ++device) {
    char line[kNameSize];
    if (provider.LineName(device, line, sizeof line) <= 0) continue;
    if (all) {
      if (!names.empty()) names += separator;
      names += line;
    } else if (strcasecmp(line, name) == 0) {
      std::snprintf(buffer, static_cast<size_t>(size), "%d", device);
      return 1;
    }
  }
  // A name that matches no line is no device: a failure, not an empty success.
  if (!all) return -1;
  // The list ends with two NUL bytes, so 62 characters of names are the most that a 64-byte buffer
  // takes.
  if (names.size() + 2 > static_cast<size_t>(size)) return kCommTooLong;
  std::memcpy(buffer, names.c_str(), names.size() + 1);
  buffer[names.size() + 1] = '\0';
  return 1;
}

int32_t CommModemState(CommModule* module) { return ModemOf(module)->state.load(); }

// The target is fixed on entry, so messages posted during the wait do not prolong it.
bool CommModemSettle(CommModule* module, double seconds) {
  CommModemRecord* m = ModemOf(module);
  std::unique_lock<std::mutex> lock(m->queueMutex);
  const uint64_t target = m->posted;
  return m->queueChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [m, target] { return m->handled >= target; });
}
