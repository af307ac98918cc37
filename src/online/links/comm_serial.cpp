/*
 * Carries numbered packets reliably and in order over a serial port, using checksummed frames,
 * acknowledgements and resend requests. The owner's send puts packets in a ring and transmits as
 * far as the window allows. One I/O thread waits on the port, scans arriving frames, fills the
 * receive ring that peek and recv read, and runs the timers. The record's mutex guards the rings
 * and output buffers, while the input buffer belongs to the I/O thread until it is parked. Opening
 * resets the link and wakes the thread; releasing parks it before the port is closed.
 */
#include "online/links/comm_serial.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <new>
#include <system_error>
#include <thread>

#include "host/serial_port.h"
#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "platform/tick_time.h"
#include "platform/byte_fields.h"

namespace {

constexpr uint32_t kCommSerialTag = FourCC("cser");
constexpr int32_t kSerialSlotHeader = 16;
constexpr int32_t kBufferSize = 2048;
constexpr int32_t kNameMax = 31;
constexpr int32_t kSerialResolveMin = 64;
constexpr int kThreadPriority = 2;  // recorded; raising it needs privileges
constexpr int kWaitMilliseconds = 100;
constexpr auto kIdleSleep = std::chrono::milliseconds(50);
constexpr auto kDrainSleep = std::chrono::milliseconds(25);
// How long a close waits for its disconnect frame to leave (a port held by flow control
// would otherwise keep it for ever).
constexpr auto kDrainLimit = std::chrono::seconds(2);

// The four fields ahead of payload take the 16 bytes of kSerialSlotHeader. payload is declared
// with one byte but runs to the end of the ring's slot: with a maxPacket of 100 each slot takes
// 116 bytes.
struct SerialSlot {
  uint32_t length;
  uint32_t tick;
  uint32_t sequence;
  uint32_t acknowledgement;
  uint8_t payload[1];
};

// Counters run freely; a slot's index is the counter modulo the ring size. Under the record's
// lock.
struct SerialRing {
  int32_t slotSize = 0;
  uint32_t size = 0;
  uint32_t head = 0;
  uint32_t tail = 0;
  // Lies between tail and head: slots from tail up to it are sent but not acknowledged, those from
  // it to head have not gone out or must go again.
  uint32_t nextToSend = 0;  // send ring only
  uint8_t* buffer = nullptr;

  SerialSlot* At(uint32_t counter) const {
    return reinterpret_cast<SerialSlot*>(buffer + static_cast<size_t>(counter % size) *
                                                static_cast<size_t>(slotSize));
  }
  uint32_t Count() const { return head - tail; }
};


struct CommSerialRecord : CommModule {
  std::mutex cs;
  std::condition_variable changed;  // the thread parked, drained or was asked something
  int port = -1;
  bool portFailed = false;
  std::atomic<int32_t> state{kCommSerialIdle};
  uint32_t identifier = 0;
  int32_t payloadMax = 0;

  SerialRing receiveRing;
  uint32_t expected = kCommSerialFirstNumber;
  SerialRing sendRing;
  uint32_t nextNumber = kCommSerialFirstNumber;
  uint32_t highestSent = kCommSerialFirstNumber - 1;

  // The I/O thread's alone while it runs.
  uint8_t input[kBufferSize];
  int32_t inputFill = 0;
  uint32_t frameTick = 0;
  // Frames go into output[current]; the other one is being written.
  uint8_t output[2][kBufferSize];
  int32_t outputFill[2] = {0, 0};
  int current = 0;
  int32_t writeOffset = 0;

  uint32_t lastSendTick = 0;
  uint32_t lastReceiveTick = 0;
  int32_t callbackNesting = 0;
  uint32_t pendingEvents = 0;

  int wakeFd = -1;
  std::thread thread;
  int threadPriority = kThreadPriority;
  bool stopRequested = false;
  bool exitRequested = false;
  bool parked = true;  // the thread touches neither port nor input
  std::atomic<uint32_t> badFrames{0};
};

CommSerialRecord* SerialOf(CommModule* module) { return static_cast<CommSerialRecord*>(module); }


bool OutputPending(const CommSerialRecord* r) { return r->outputFill[0] + r->outputFill[1] > 0; }

// Writes what the port takes now. Under the lock.
void WriteOutput(CommSerialRecord* r) {
  if (r->port < 0 || r->portFailed) return;
  for (;;) {
    // AppendFrame fills current while the other buffer is written, so new frames never disturb a
    // partial write. When the written one is done, the two swap: with 40 bytes in output[0] and
    // current 0, output[1] is empty, current becomes 1 and the next turn writes output[0].
    const int writing = 1 - r->current;
    if (r->writeOffset < r->outputFill[writing]) {
      const int32_t put = SerialPortWrite(r->port, r->output[writing] + r->writeOffset,
                                          r->outputFill[writing] - r->writeOffset);
      if (put < 0) {
        r->portFailed = true;
        return;
      }
      // The port is full for now. OutputPending stays true, so the I/O thread's next wait also
      // watches for room to write.
      if (put == 0) return;
      r->writeOffset += put;
      continue;
    }
    r->outputFill[writing] = 0;
    r->writeOffset = 0;
    if (r->outputFill[r->current] == 0) return;
    r->current = writing;  // the filled one is written next
  }
}

// One frame into the current output buffer; false when it does not fit there.
bool AppendFrame(CommSerialRecord* r, uint32_t sequence, uint32_t acknowledgement,
                 const uint8_t* payload, int32_t length, uint32_t now) {
  int32_t& fill = r->outputFill[r->current];
  // A frame is never queued in part: false lets SerialTransmit stop and start again from the same
  // packet later.
  if (fill + length + kCommSerialFrameOverhead > kBufferSize) return false;
  const int32_t size = CommSerialEncodeFrame(sequence, acknowledgement, payload, length,
                                             r->output[r->current] + fill);
  if (size < 0) return false;
  fill += size;
  r->lastSendTick = now;
  r->bytesSent.fetch_add(static_cast<uint32_t>(size), std::memory_order_relaxed);
  r->packetsSent.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Control frames use the normal layout: the kind takes the place of the sequence and word that of
// the acknowledgement, carrying the identifier or, for a resend request, the first number wanted.
void SerialSendControl(CommSerialRecord* r, uint32_t kind, uint32_t word, uint32_t now) {
  AppendFrame(r, kind, word, nullptr, 0, now);
  WriteOutput(r);
}

// Ends the link but keeps the port: SerialReleaseLocked still has to run before the record is idle
// again. Frames already queued, such as the disconnect from SerialTimers, can still drain in this
// state.
void SerialClose(CommSerialRecord* r) {
  r->identifier = 0;
  r->state = kCommSerialClosed;
}

// Sends packets from nextToSend on while the window has room. The window limits payload bytes not
// yet acknowledged and is recomputed from the ring on each call, so no running total has to follow
// acknowledgements and rewinds.
void SerialTransmit(CommSerialRecord* r, uint32_t now) {
  if (r->state.load() != kCommSerialConnected) return;
  SerialRing& ring = r->sendRing;
  int32_t window = kCommSerialWindow;
  for (uint32_t i = ring.tail; i != ring.nextToSend; ++i) {
    window -= static_cast<int32_t>(ring.At(i)->length);
  }
  while (ring.nextToSend != ring.head) {
    SerialSlot* slot = ring.At(ring.nextToSend);
    const int32_t length = static_cast<int32_t>(slot->length);
    // The first always goes when nothing is outstanding.
    if (ring.nextToSend != ring.tail && length > window) break;
    // Refreshed on every transmission, so a resent packet carries the current acknowledgement and
    // not the one from when it was queued.
    slot->acknowledgement = r->expected - 1;
    if (!AppendFrame(r, slot->sequence, slot->acknowledgement, slot->payload, length, now)) break;
    if (r->sendHook != nullptr) r->sendHook(r, slot->payload, length, 0);
    if (slot->sequence > r->highestSent) r->highestSent = slot->sequence;
    window -= length;
    ++ring.nextToSend;
  }
  WriteOutput(r);
}

void SerialAcknowledge(CommSerialRecord* r, uint32_t upTo) {
  SerialRing& ring = r->sendRing;
  // Nothing beyond what went out can have been received.
  if (upTo > r->highestSent || upTo < kCommSerialFirstNumber - 1) return;
  // Acknowledgements are cumulative: 7 frees every slot numbered 7 or below. After a rewind
  // nextToSend may equal tail while a late acknowledgement covers packets waiting to be sent
  // again, so it moves along and never falls behind tail.
  while (ring.tail != ring.head && ring.At(ring.tail)->sequence <= upTo) {
    if (ring.nextToSend == ring.tail) ++ring.nextToSend;
    ++ring.tail;
  }
}

void SerialDeliver(CommSerialRecord* r, uint32_t sequence, const uint8_t* payload, int32_t length,
             uint32_t now) {
  SerialRing& ring = r->receiveRing;
  if (ring.Count() >= ring.size) return;  // it comes again
  // With 5 expected, 8 means three packets are missing: they are counted lost and asked for again
  // from 5. The packet itself is not kept, since the sender goes back and repeats everything from
  // 5.
  if (sequence > r->expected) {
    r->packetsLost.fetch_add(sequence - r->expected, std::memory_order_relaxed);
    SerialSendControl(r, kCommSerialResendFrom, r->expected, now);
    return;
  }
  // Lower numbers are repeats already delivered. An empty frame with the expected number is a
  // keep-alive; the packet that really has this number is still to come, so expected must not
  // advance.
  if (sequence < r->expected || length == 0) return;
  if (length > ring.slotSize - kSerialSlotHeader) {
    r->badFrames.fetch_add(1, std::memory_order_relaxed);  // longer than we take
    return;
  }
  ++r->expected;
  SerialSlot* slot = ring.At(ring.head);
  slot->length = static_cast<uint32_t>(length);
  slot->tick = now;
  slot->sequence = sequence;
  slot->acknowledgement = 0;
  std::memcpy(slot->payload, payload, static_cast<size_t>(length));
  ++ring.head;
  r->pendingEvents |= kCommEventPacket;
  if (r->receiveHook != nullptr) r->receiveHook(r, slot->payload, length, now);
}

// A good frame from the port. Under the lock.
void OnFrame(void* context, uint32_t sequence, uint32_t acknowledgement, const uint8_t* payload,
             int32_t length) {
  auto* r = static_cast<CommSerialRecord*>(context);
  const uint32_t now = r->frameTick;
  const int32_t state = r->state.load();
  r->bytesReceived.fetch_add(static_cast<uint32_t>(length + kCommSerialFrameOverhead),
                             std::memory_order_relaxed);
  r->packetsReceived.fetch_add(1, std::memory_order_relaxed);
  if (state == kCommSerialListening) {
    // The listening side takes over the identifier the caller chose, and later requests, accepts
    // and disconnects are matched against it. Zero is refused because it stands for no connection.
    if (sequence == kCommSerialRequest && length == 0 && acknowledgement != 0) {
      r->identifier = acknowledgement;
      r->state = kCommSerialConnected;
      r->lastReceiveTick = now;
      SerialSendControl(r, kCommSerialAccept, acknowledgement, now);
    }
    return;
  }
  if (state != kCommSerialConnected && state != kCommSerialConnecting) return;
  r->lastReceiveTick = now;
  if (sequence == kCommSerialResendFrom) {
    if (state != kCommSerialConnected) return;
    // A resend request from 5 also says that everything up to 4 arrived. Once those slots are
    // freed, rewinding nextToSend to tail repeats the whole unacknowledged run.
    SerialAcknowledge(r, acknowledgement - 1);
    r->sendRing.nextToSend = r->sendRing.tail;
    SerialTransmit(r, now);
  } else if (sequence >= kCommSerialRequest && sequence <= kCommSerialDisconnect) {
    if (length != 0) return;
    if (acknowledgement == r->identifier && acknowledgement != 0) {
      if (sequence == kCommSerialRequest) {
        // The caller repeats its request until an accept arrives, so a request with the known
        // identifier can mean that the accept was lost, and it is sent again.
        SerialSendControl(r, kCommSerialAccept, acknowledgement, now);
      } else if (sequence == kCommSerialAccept && state == kCommSerialConnecting) {
        r->state = kCommSerialConnected;
      } else if (sequence == kCommSerialDisconnect && state == kCommSerialConnected) {
        SerialClose(r);
      }
    } else if (sequence == kCommSerialRequest && state == kCommSerialConnected) {
      SerialClose(r);  // a peer starting a new connection ends the old one
    }
  } else if (sequence >= kCommSerialFirstNumber && state == kCommSerialConnected) {
    // Used before the packet itself is looked at, so even a repeated or out-of-order packet frees
    // send slots. SerialTimers fills the window again at the end of the pass.
    SerialAcknowledge(r, acknowledgement);
    SerialDeliver(r, sequence, payload, length, now);
  }
}

uint32_t MakeIdentifier(const CommSerialRecord* r, uint32_t now) {
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r));
  uint32_t id = now ^ address;
  while (id == 0) id = ++now ^ address;
  return id;
}

// Step three of a pass: output, the silence limit, requests and keep-alives. Under the lock.
void SerialTimers(CommSerialRecord* r, uint32_t now) {
  WriteOutput(r);
  const int32_t state = r->state.load();
  SerialRing& ring = r->sendRing;
  if (state == kCommSerialConnected && TicksSince(now, r->lastReceiveTick) > kCommSerialSilenceLimit) {
    // The disconnect is queued before SerialClose, which clears the identifier that the frame has
    // to carry.
    SerialSendControl(r, kCommSerialDisconnect, r->identifier, now);
    SerialClose(r);
    return;
  }
  // Picks up packets held back by a full window or output buffer once acknowledgements or writes
  // have made room.
  if (state == kCommSerialConnected && ring.nextToSend != ring.head) SerialTransmit(r, now);
  if (state == kCommSerialConnecting && TicksSince(now, r->lastSendTick) > kCommSerialRequestInterval) {
    // Made once per connect and kept over the repeats, so a late accept to an earlier request
    // still matches.
    if (r->identifier == 0) r->identifier = MakeIdentifier(r, now);
    SerialSendControl(r, kCommSerialRequest, r->identifier, now);
  }
  // The keep-alive also goes while packets wait behind a full window: it carries the number
  // of the next packet to go out, so a peer that lost the window's frames (or its own resend
  // request) answers with a resend request, where the link would otherwise stall for good.
  if (state == kCommSerialConnected &&
      TicksSince(now, r->lastSendTick) > kCommSerialKeepAliveInterval) {
    // If 5 and 6 were sent and lost and 7 is next, the peer sees 7 while expecting 5 and asks for
    // everything from 5.
    const uint32_t next =
        ring.nextToSend != ring.head ? ring.At(ring.nextToSend)->sequence : r->nextNumber;
    AppendFrame(r, next, r->expected - 1, nullptr, 0, now);
    WriteOutput(r);
  }
}

bool Active(const CommSerialRecord* r) {
  const int32_t state = r->state.load();
  return r->port >= 0 && !r->portFailed && !r->stopRequested &&
         (state == kCommSerialConnecting || state == kCommSerialListening ||
          state == kCommSerialConnected);
}

// The link is over but frames, such as the disconnect, still wait for the port; the thread then
// only writes. When neither Active nor Draining holds, it parks.
bool Draining(const CommSerialRecord* r) {
  const int32_t state = r->state.load();
  return r->port >= 0 && !r->portFailed && !r->stopRequested &&
         (state == kCommSerialClosed || state == kCommSerialClosing) && OutputPending(r);
}

// Each pass drops the lock to wait and read, then takes it again to scan the input and run the
// timers. Holding it during the wait would stall the owner's sends and receives for up to 100 ms.
void SerialRun(CommSerialRecord* r) {
  std::unique_lock<std::mutex> lock(r->cs);
  while (!r->exitRequested) {
    if (!Active(r) && !Draining(r)) {
      // This is the answer ParkThread waits for: it is set under the lock, and whoever sees it may
      // reset the buffers and close the port.
      r->parked = true;
      r->changed.notify_all();
      r->changed.wait_for(lock, kIdleSleep,
                          [r] { return r->exitRequested || Active(r) || Draining(r); });
      continue;
    }
    r->parked = false;
    if (!Active(r)) {
      WriteOutput(r);
      r->changed.notify_all();
      r->changed.wait_for(lock, kDrainSleep, [r] { return r->exitRequested || r->stopRequested; });
      continue;
    }
    // Copied under the lock. The descriptor stays open during the unlocked part, because a release
    // has to see parked before it gives the port up.
    const int fd = r->port;
    const bool wantWrite = OutputPending(r);
    lock.unlock();
    const int seen = SerialPortWait(fd, r->wakeFd, wantWrite, kWaitMilliseconds);
    if ((seen & kSerialWoken) != 0) SerialWakeClear(r->wakeFd);
    bool failed = false;
    if ((seen & kSerialReadable) != 0) {
      while (r->inputFill < kBufferSize) {
        const int32_t got = SerialPortRead(fd, r->input + r->inputFill, kBufferSize - r->inputFill);
        if (got < 0) failed = true;
        if (got <= 0) break;
        r->inputFill += got;
      }
    }
    lock.lock();
    if (r->stopRequested || r->exitRequested) continue;
    const uint32_t now = GetSdkTick();
    r->frameTick = now;
    uint32_t bad = 0;
    const int32_t used = CommSerialScanFrames(r->input, r->inputFill, &OnFrame, r, &bad);
    if (bad != 0) r->badFrames.fetch_add(bad, std::memory_order_relaxed);
    // What remains is at most a partial frame, which moves to the front for the next read to
    // complete. Its length field is one byte, so it stays under 271 bytes and the 2048-byte buffer
    // cannot remain full.
    if (used > 0) {
      std::memmove(r->input, r->input + used, static_cast<size_t>(r->inputFill - used));
      r->inputFill -= used;
    }
    // Applied after the scan, so that frames which arrived before the error still count.
    if (failed) r->portFailed = true;
    if (r->portFailed) {
      // The port or its far end is gone: the link with it.
      SerialClose(r);
      continue;
    }
    SerialTimers(r, now);
  }
  r->parked = true;
  r->changed.notify_all();
}

// Under the lock: the thread is asked to leave the port alone and has done so.
void ParkThread(CommSerialRecord* r, std::unique_lock<std::mutex>& lock) {
  // stopRequested keeps both Active and Draining false, so the thread stays parked until StartOn
  // clears it. The wake signal reaches a thread in SerialPortWait, the notify one that waits on
  // the condition.
  r->stopRequested = true;
  SerialWakeSignal(r->wakeFd);
  r->changed.notify_all();
  r->changed.wait(lock, [r] { return r->parked; });
}

// Returns the descriptor, or -1, for the caller to close once the lock is gone. A connected link
// first queues its disconnect, and the closing state makes the thread drain it, for two seconds at
// most. Only after the thread is parked may the port, input and output be reset.
int32_t SerialReleaseLocked(CommSerialRecord* r, std::unique_lock<std::mutex>& lock) {
  if (r->state.load() == kCommSerialConnected) {
    r->state = kCommSerialClosing;
    AppendFrame(r, kCommSerialDisconnect, r->identifier, nullptr, 0, GetSdkTick());
    r->identifier = 0;
    WriteOutput(r);
    SerialWakeSignal(r->wakeFd);
    r->changed.notify_all();
    r->changed.wait_for(lock, kDrainLimit, [r] { return !OutputPending(r) || r->portFailed; });
  }
  ParkThread(r, lock);
  const int fd = r->port;
  r->port = -1;
  r->portFailed = false;
  r->inputFill = 0;
  r->outputFill[0] = r->outputFill[1] = 0;
  r->writeOffset = 0;
  r->state = kCommSerialIdle;
  return fd;
}

int32_t SerialRelease(CommModule* module) {
  CommSerialRecord* r = SerialOf(module);
  int fd;
  {
    std::unique_lock<std::mutex> lock(r->cs);
    fd = SerialReleaseLocked(r, lock);
  }
  SerialPortClose(fd);
  return 0;
}

// The port of a text "COMn[:settings]": its descriptor, or -1.
int OpenNamedPort(const char* text) {
  const char* colon = std::strchr(text, ':');
  const size_t nameLength = colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
  if (nameLength == 0 || nameLength > static_cast<size_t>(kNameMax)) return -1;
  char name[kNameMax + 1];
  std::memcpy(name, text, nameLength);
  name[nameLength] = '\0';
  char path[256];
  if (!SerialPortDeviceOf(name, path, sizeof path)) return -1;
  SerialPortSettings settings;
  // "COM1:19200,+RTS" asks for 19200 baud with hardware flow control. An unsupported rate fails
  // the open, while an item that is neither a number nor a flow switch is skipped.
  if (colon != nullptr) {
    const char* at = colon + 1;
    while (*at != '\0') {
      const char* end = std::strchr(at, ',');
      const size_t length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
      const std::string item(at, length);
      if (!item.empty() && item.find_first_not_of("0123456789") == std::string::npos) {
        // Nine digits at most keep atoi within range.
        if (item.size() > 9) return -1;
        settings.baud = std::atoi(item.c_str());
        if (!SerialPortBaudSupported(settings.baud)) return -1;
      } else if (strcasecmp(item.c_str(), "+RTS") == 0 || strcasecmp(item.c_str(), "+CTS") == 0) {
        settings.hardwareFlow = true;  // one switch on Linux
      }
      at += length;
      if (*at == ',') ++at;
    }
  }
  const int fd = SerialPortOpen(path);
  if (fd < 0) return -1;
  if (!SerialPortConfigure(fd, settings)) {
    SerialPortClose(fd);
    return -1;
  }
  return fd;
}

// Takes ownership of fd in every case: a record that is not idle closes it. While the state is
// idle the I/O thread is parked, so its input buffer may be reset here. Clearing stopRequested
// lets the thread run as soon as the lock is released.
int32_t StartOn(CommSerialRecord* r, int fd, bool listening) {
  std::unique_lock<std::mutex> lock(r->cs);
  if (r->state.load() != kCommSerialIdle) {
    lock.unlock();
    SerialPortClose(fd);
    return kCommNotIdle;
  }
  const uint32_t now = GetSdkTick();
  r->port = fd;
  r->portFailed = false;
  r->state = kCommSerialPortOpen;
  r->receiveRing.head = r->receiveRing.tail = 0;
  r->sendRing.head = r->sendRing.tail = r->sendRing.nextToSend = 0;
  r->expected = kCommSerialFirstNumber;
  r->nextNumber = kCommSerialFirstNumber;
  r->highestSent = kCommSerialFirstNumber - 1;
  r->identifier = 0;
  r->inputFill = 0;
  r->outputFill[0] = r->outputFill[1] = 0;
  r->writeOffset = 0;
  r->lastSendTick = now - kCommSerialRequestInterval - 1;  // the first request goes at once
  r->lastReceiveTick = now;
  r->state = listening ? kCommSerialListening : kCommSerialConnecting;
  r->stopRequested = false;
  r->changed.notify_all();
  SerialWakeSignal(r->wakeFd);
  return 0;
}

int32_t SerialStart(CommModule* module, const char* text, bool listening) {
  CommSerialRecord* r = SerialOf(module);
  {
    std::lock_guard<std::mutex> lock(r->cs);
    // Checked early so that no port is opened for a record in use. The lock is not held while the
    // port opens, which is why StartOn checks the state again.
    if (r->state.load() != kCommSerialIdle || text == nullptr || text[0] == '\0') {
      return kCommNotIdle;
    }
  }
  const int fd = OpenNamedPort(text);
  if (fd < 0) return kCommNoSocket;
  return StartOn(r, fd, listening);
}

int32_t SerialListen(CommModule* module, const char* text) { return SerialStart(module, text, true); }
int32_t SerialConnect(CommModule* module, const char* text) { return SerialStart(module, text, false); }

// The thread must be joined or never started, as destroying a joinable std::thread ends the
// program. group is copied out first because the record is destroyed before its own block is
// freed.
void SerialFreeRecord(CommSerialRecord* r) {
  const uint32_t group = r->memGroup;
  P2PNet_MemFree(r->receiveRing.buffer, kCommSerialTag, group);
  P2PNet_MemFree(r->sendRing.buffer, kCommSerialTag, group);
  SerialWakeClose(r->wakeFd);
  r->~CommSerialRecord();
  P2PNet_MemFree(r, kCommSerialTag, group);
}

// SerialRelease takes the lock itself and leaves the thread parked; exitRequested then ends its
// loop. Only after the join may the record be freed.
void SerialDestroy(CommModule* module) {
  if (module == nullptr) return;
  CommSerialRecord* r = SerialOf(module);
  SerialRelease(module);
  {
    std::lock_guard<std::mutex> lock(r->cs);
    r->exitRequested = true;
    r->changed.notify_all();
  }
  SerialWakeSignal(r->wakeFd);
  r->thread.join();
  SerialFreeRecord(r);
}

int32_t SerialResolveTab(CommModule* module, const char* name, char* buffer, int32_t size) {
  return CommSerialResolve(module, name, buffer, size, '\t');
}
void SerialUnresolve(CommModule*) {}
void SerialInstallCallback(CommModule*, CommEventFn) {}

int32_t SerialStatus(CommModule* module) {
  switch (SerialOf(module)->state.load()) {
    case kCommSerialConnecting:
    case kCommSerialListening:
      return kCommStatusConnecting;
    case kCommSerialIdle:
    case kCommSerialClosed:
      return kCommStatusOffline;
    case kCommSerialConnected:
    case kCommSerialPortOpen:
      return kCommStatusOnline;
    default:
      return kCommStatusFailure;
  }
}

uint32_t SerialTickOf(CommModule*) { return GetSdkTick(); }

// Returns the number of packets in the send ring, including those sent but not yet acknowledged, 0
// when the ring is full and nothing was taken, or a negative error. A length of 0 queues nothing
// and only asks for room: with 3 packets in a larger ring it answers 4.
int32_t SerialSend(CommModule* module, const void* payload, int32_t length, uint32_t) {
  CommSerialRecord* r = SerialOf(module);
  std::lock_guard<std::mutex> lock(r->cs);
  const int32_t state = r->state.load();
  SerialRing& ring = r->sendRing;
  if (state != kCommSerialConnected && state != kCommSerialPortOpen) return kCommNotConnected;
  if (ring.Count() >= ring.size) return 0;
  if (length == 0) return static_cast<int32_t>(ring.Count()) + 1;
  if (length < 0 || length > r->payloadMax || payload == nullptr) return kCommTooLong;
  const uint32_t now = GetSdkTick();
  SerialSlot* slot = ring.At(ring.head);
  slot->length = static_cast<uint32_t>(length);
  slot->tick = now;
  slot->sequence = r->nextNumber++;
  slot->acknowledgement = r->expected - 1;
  std::memcpy(slot->payload, payload, static_cast<size_t>(length));
  ++ring.head;
  SerialTransmit(r, now);
  return static_cast<int32_t>(std::max<uint32_t>(ring.Count(), 1));
}

// Returns the packet's full length even when the buffer is smaller: with a size of 10 a 60-byte
// packet copies 10 bytes and gives 60, and recv still removes it whole.
int32_t SerialTake(CommModule* module, void* buffer, int32_t size, uint32_t* tick, bool remove) {
  CommSerialRecord* r = SerialOf(module);
  std::lock_guard<std::mutex> lock(r->cs);
  SerialRing& ring = r->receiveRing;
  if (ring.Count() == 0) return kCommNothingQueued;
  const SerialSlot* slot = ring.At(ring.tail);
  const int32_t length = static_cast<int32_t>(slot->length);
  if (buffer != nullptr && size > 0) {
    std::memcpy(buffer, slot->payload, static_cast<size_t>(std::min(size, length)));
  }
  if (tick != nullptr) *tick = slot->tick;
  if (remove) ++ring.tail;
  return length;
}

int32_t SerialPeek(CommModule* module, void* buffer, int32_t size, uint32_t* tick) {
  return SerialTake(module, buffer, size, tick, false);
}
int32_t SerialRecv(CommModule* module, void* buffer, int32_t size, uint32_t* tick) {
  return SerialTake(module, buffer, size, tick, true);
}

}  // namespace

// Wraps modulo 65536 and depends on the order of the bytes: {1, 2} gives 1 * 13 + 2 = 15, {2, 1}
// gives 27.
uint16_t CommSerialChecksum(const uint8_t* bytes, int32_t length) {
  uint16_t h = 0;
  for (int32_t i = 0; i < length; ++i) h = static_cast<uint16_t>(h * 13 + bytes[i]);
  return h;
}

// out must have room for length + kCommSerialFrameOverhead bytes. The length travels with its
// complement, 5 with 0xFA, so a damaged one is usually noticed before the reader waits for the
// wrong number of bytes. The checksum covers the sequence, acknowledgement and payload, but not
// that pair.
int32_t CommSerialEncodeFrame(uint32_t sequence, uint32_t acknowledgement, const uint8_t* payload,
                              int32_t length, uint8_t* out) {
  if (length < 0 || length > kCommSerialPayloadMax || (length > 0 && payload == nullptr)) return -1;
  out[0] = 'G';
  out[1] = 'S';
  out[2] = static_cast<uint8_t>(length);
  out[3] = static_cast<uint8_t>(length ^ 0xFF);
  WriteLittleEndian32(out + 4, sequence);
  WriteLittleEndian32(out + 8, acknowledgement);
  if (length > 0) std::memcpy(out + 12, payload, static_cast<size_t>(length));
  const uint16_t sum = CommSerialChecksum(out + 4, length + 8);
  out[12 + length] = static_cast<uint8_t>(sum);
  out[13 + length] = static_cast<uint8_t>(sum >> 8);
  out[14 + length] = '\r';
  out[15 + length] = '\n';
  return length + kCommSerialFrameOverhead;
}

// Returns the bytes used up; the caller keeps the rest and passes it again when more has arrived.
// A false start or damaged frame skips one byte only, so a real frame beginning inside it is still
// found.
int32_t CommSerialScanFrames(const uint8_t* bytes, int32_t length, CommSerialFrameFn frame,
                             void* context, uint32_t* bad) {
  int32_t i = 0;
  while (i < length) {
    if (bytes[i] != 'G') {
      ++i;
      continue;
    }
    if (i + 1 >= length) break;
    if (bytes[i + 1] != 'S') {
      ++i;
      continue;
    }
    if (i + 4 > length) break;
    const int32_t n = bytes[i + 2];
    if ((bytes[i + 3] ^ n) != 0xFF) {
      if (bad != nullptr) ++*bad;
      ++i;
      continue;
    }
    if (i + n + kCommSerialFrameOverhead > length) break;  // still arriving
    const uint8_t* f = bytes + i;
    const uint16_t sum = static_cast<uint16_t>(f[12 + n] | f[13 + n] << 8);
    if (f[14 + n] != '\r' || f[15 + n] != '\n' || sum != CommSerialChecksum(f + 4, n + 8)) {
      if (bad != nullptr) ++*bad;
      ++i;
      continue;
    }
    if (frame != nullptr) frame(context, ReadLittleEndian32(f + 4), ReadLittleEndian32(f + 8), f + 12, n);
    i += n + kCommSerialFrameOverhead;
  }
  return i;
}

CommModule* CommSerialConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue) {
  if (maxPacket <= 0 || receiveQueue <= 0 || sendQueue <= 0) return nullptr;
  const int32_t slotSize = maxPacket + kSerialSlotHeader;
  const uint32_t group = SdkMemGroupCurrent();
  void* block = P2PNet_MemAlloc(sizeof(CommSerialRecord), kCommSerialTag, group);
  if (block == nullptr) return nullptr;
  auto* r = new (block) CommSerialRecord;
  r->memGroup = group;
  const size_t receiveBytes = static_cast<size_t>(slotSize) * static_cast<size_t>(receiveQueue);
  const size_t sendBytes = static_cast<size_t>(slotSize) * static_cast<size_t>(sendQueue);
  r->receiveRing.buffer = static_cast<uint8_t*>(P2PNet_MemAlloc(receiveBytes, kCommSerialTag, group));
  r->sendRing.buffer = static_cast<uint8_t*>(P2PNet_MemAlloc(sendBytes, kCommSerialTag, group));
  r->wakeFd = SerialWakeCreate();
  if (r->receiveRing.buffer == nullptr || r->sendRing.buffer == nullptr || r->wakeFd < 0) {
    SerialFreeRecord(r);
    return nullptr;
  }
  r->receiveRing.slotSize = r->sendRing.slotSize = slotSize;
  r->receiveRing.size = static_cast<uint32_t>(receiveQueue);
  r->sendRing.size = static_cast<uint32_t>(sendQueue);
  r->payloadMax = std::min(maxPacket, kCommSerialPayloadMax);
  r->construct = &CommSerialConstruct;
  r->destroy = &SerialDestroy;
  r->resolve = &SerialResolveTab;
  r->unresolve = &SerialUnresolve;
  r->listen = &SerialListen;
  r->unlisten = &SerialRelease;
  r->connect = &SerialConnect;
  r->unconnect = &SerialRelease;
  r->callback = &SerialInstallCallback;
  r->status = &SerialStatus;
  r->tick = &SerialTickOf;
  r->send = &SerialSend;
  r->peek = &SerialPeek;
  r->recv = &SerialRecv;
  std::memcpy(r->typeName, "SERIAL", 7);
  // Started last, because the thread uses the rings and wakeFd at once. If it cannot start there
  // is nothing to join, so the record can simply be freed.
  try {
    r->thread = std::thread(&SerialRun, r);
  } catch (const std::system_error&) {
    SerialFreeRecord(r);
    return nullptr;
  }
  return r;
}

int32_t CommSerialResolve(CommModule*, const char* name, char* buffer, int32_t size,
                          char separator) {
  if (name == nullptr || name[0] == '\0') return -1;
  if (buffer == nullptr || size < kSerialResolveMin) return kCommTooLong;
  // Another name is copied back unchecked; whether such a port exists shows when it is opened.
  if (strcasecmp(name, "localhost") != 0) {
    const size_t length = std::strlen(name);
    if (length + 1 > static_cast<size_t>(size)) return kCommTooLong;
    std::memcpy(buffer, name, length + 1);
    return 1;
  }
  // The ports that open now; four names of four letters fit the smallest buffer.
  int32_t at = 0;
  for (int number = 1; number <= kSerialPortNames; ++number) {
    char port[5] = {'C', 'O', 'M', static_cast<char>('0' + number), '\0'};
    char path[256];
    if (!SerialPortDeviceOf(port, path, sizeof path)) continue;
    const int fd = SerialPortOpen(path);
    if (fd < 0) continue;
    SerialPortClose(fd);
    if (at > 0) buffer[at++] = separator;
    std::memcpy(buffer + at, port, 4);
    at += 4;
  }
  // Two NULs end the list. Four names and three separators take 19 bytes, 21 with the NULs, well
  // within the 64 asked for above.
  buffer[at] = '\0';
  buffer[at + 1] = '\0';
  return 1;
}

int32_t CommSerialOpenChannel(CommModule* module, int fd, bool listening) {
  if (module == nullptr || fd < 0) return kCommNoSocket;
  // The modem's channel gets the same line settings as a named port.
  if (!SerialPortConfigure(fd, SerialPortSettings{})) {
    SerialPortClose(fd);
    return kCommNoSocket;
  }
  return StartOn(SerialOf(module), fd, listening);
}

int32_t CommSerialState(CommModule* module) { return SerialOf(module)->state.load(); }

uint32_t CommSerialBadFrames(CommModule* module) { return SerialOf(module)->badFrames.load(); }
