/*
 * Carries packets over a CommModule: a record's payload leaves as one datagram ending in a kind
 * byte, preceded by a timing trailer when one is due, and arriving datagrams become records in one
 * flat queue that the owner drains. The trailers yield the round trip and its deviation. The
 * module's callback drives the periodic pass of receiving, rates, activity and keep-alive. When
 * the link is busy, the callback only counts the event, and the next send or receive runs the pass
 * instead. Destruction unhooks that callback before it frees anything.
 */
#include "online/links/net_game_link.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_lock.h"
#include "online/core/sdk_memgroup.h"
#include "platform/tick_time.h"
#include "platform/byte_fields.h"

namespace {

constexpr uint32_t kNetGameLinkTag = FourCC("nglk");
constexpr int32_t kTrailerInterval = 250;
constexpr int32_t kKeepAliveInterval = 500;
constexpr int32_t kKeepAliveQueueLimit = 7;
constexpr uint32_t kRateInterval = 1000;
constexpr int32_t kActivityInterval = 100;
constexpr uint64_t kDatagramOverhead = 41;
// Free queue space demanded before a datagram is taken; with less, the datagram stays in the
// module until the owner drains records.
constexpr int32_t kReceiveRoom = 539;
// A datagram that fills this whole buffer is counted as malformed, so the longest one accepted has
// 527 bytes.
constexpr int32_t kReceiveMax = 528;
constexpr int32_t kRoundTripMax = 2500;
// Both the scale of the averaging weights and the gap in ms from which a new sample replaces the
// average outright.
constexpr uint32_t kSmoothing = 1024;
constexpr uint32_t kIntervalFloor = 10;
constexpr int32_t kPingSlotSpan = 250;
constexpr uint16_t kPingStart = 200;
// Payload, trailer and kind byte together, the most that SendOne writes once it has checked the
// payload's length.
constexpr int32_t kDatagramMax = kNetGamePayloadMax + kNetGameTrailerSize + 1;

// What sending one record came to.
enum class Sent { kDone, kTooLong, kRefused };


// Record heads are read and written by field through copies: a caller's records need not be
// aligned.
struct Head {
  uint32_t size;
  uint16_t length;
  uint8_t kind;
  uint8_t reserved;
};

Head ReadHead(const uint8_t* at) {
  Head head;
  std::memcpy(&head.size, at + offsetof(NetGamePacket, size), sizeof head.size);
  std::memcpy(&head.length, at + offsetof(NetGamePacket, length), sizeof head.length);
  head.kind = at[offsetof(NetGamePacket, kind)];
  head.reserved = at[offsetof(NetGamePacket, reserved)];
  return head;
}

void WriteSize(uint8_t* at, uint32_t size) {
  std::memcpy(at + offsetof(NetGamePacket, size), &size, sizeof size);
}

}  // namespace

// State of one link. Ticks come from the module's clock, except peerSendTime, which is in the
// peer's.
struct NetGameLink {
  CommModule* module = nullptr;
  bool ownsModule = false;
  // Kept from creation, so that the memory goes back to the same group even if another one is
  // current by then.
  uint32_t memGroup = 0;

  uint32_t lastSendTick = 0;
  bool trailerArrived = false;
  bool sampled = false;  // no round trip counted yet: the first one sets the average
  // Paired with peerSendTime: the time since this arrival is added to the peer's stamp when it is
  // echoed.
  uint32_t trailerArrivalTick = 0;
  uint32_t peerSendTime = 0;
  bool trailerSent = false;
  uint32_t firstTrailerSentTick = 0;
  uint32_t lastTrailerSentTick = 0;
  uint32_t pingSlotStart = 0;
  int32_t average = 0;
  int32_t deviation = 0;

  NetGameLinkStats stats{};
  bool sentAny = false;
  bool receivedAny = false;
  uint32_t intervalBytes = 0;
  uint32_t intervalPackets = 0;
  // The module's own counters as they stood at the last rate step; the line rate comes from the
  // difference.
  uint32_t moduleBytesAtStep = 0;
  uint32_t modulePacketsAtStep = 0;

  uint8_t* buffer = nullptr;
  // Bytes in use from the start of the buffer. They hold whole records, oldest first, with no gap
  // between them.
  int32_t used = 0;
  int32_t size = 0;

  SdkLock lock;  // "netgamelink"
  // Module events not yet processed. Atomic because ModuleEvent raises it without holding the
  // lock.
  std::atomic<uint32_t> deferred{0};
  void* userData = nullptr;
  NetGameLinkCallbackFn callback = nullptr;
  // Records queued since the owner's callback last ran; the callback is skipped while this is 0.
  uint32_t arrivedSinceCall = 0;
  bool receiving = false;
  bool sendEnabled = true;
  uint32_t malformed = 0;

  // Datagrams are built here, so that the caller's record is never written past its payload.
  uint8_t datagram[kDatagramMax] = {};
};

namespace {

uint32_t Now(NetGameLink* l) { return l->module->tick(l->module); }

// Holds the link's lock for a scope, so that the early returns release it too.
class Hold {
 public:
  explicit Hold(NetGameLink* l) : lock_(&l->lock) { SdkLockEnter(lock_); }
  ~Hold() { SdkLockLeave(lock_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SdkLock* lock_;
};

// The module's queued packets plus 1, 0 when its queue is full, negative when it cannot say.
int32_t QueueQuery(NetGameLink* l) { return l->module->send(l->module, nullptr, 0, 0); }

// Builds and sends one datagram. The send ticks, counters and trailer state change only after the
// module has accepted it, so a refused datagram leaves no trace and its trailer stays due.
Sent SendOne(NetGameLink* l, uint8_t kind, const uint8_t* payload, int32_t length) {
  const uint8_t base = static_cast<uint8_t>(kind & ~kNetGameKindTrailer);
  // Handled before the sendEnabled test, so a disconnect still works while sending is off.
  if (base == kNetGameKindDisconnect) {
    l->module->unconnect(l->module);
    return Sent::kDone;
  }
  // Reported as done: with sending off, records are consumed and dropped, and the caller does not
  // see a full queue.
  if (!l->sendEnabled) return Sent::kDone;
  if (length > kNetGamePayloadMax) return Sent::kTooLong;

  const uint32_t now = Now(l);
  const bool trailer = (kind & kNetGameKindTrailer) != 0 || !l->trailerSent ||
                       TicksSince(now, l->lastTrailerSentTick) > kTrailerInterval;
  uint8_t* out = l->datagram;
  if (length > 0) std::memcpy(out, payload, static_cast<size_t>(length));
  int32_t total = length;
  if (trailer) {
    // The echo is the peer's stamp plus the time it was held here, so the peer's subtraction
    // leaves travel time only. Stamped 1000, arrived at our 5000 and answered at 5100, it goes
    // back as 1100; if the peer gets it at 1160, the round trip is 60.
    uint8_t* t = out + total;
    // Before the first trailer arrives, the echo counts from the link's creation.
    WriteBigEndian32(t, l->peerSendTime + (now - l->trailerArrivalTick));
    WriteBigEndian32(t + 4, now);
    // Half of average plus deviation, rounded up: 80 and 10 give 45. The peer stores it as
    // peerLatency.
    WriteBigEndian16(t + 8, static_cast<uint16_t>((l->average + l->deviation + 1) / 2));
    WriteBigEndian16(t + 10, 0);
    total += kNetGameTrailerSize;
  }
  out[total++] = trailer ? static_cast<uint8_t>(base | kNetGameKindTrailer) : base;

  uint32_t flags = 0;
  if (base == kNetGameKindUnreliable) flags = kCommSendUnreliable;
  if (base == kNetGameKindBroadcast) flags = kCommSendUnreliable | kCommSendBroadcast;
  if (l->module->send(l->module, out, total, flags) <= 0) return Sent::kRefused;

  l->lastSendTick = now;
  l->stats.lastSendTick = now;
  l->sentAny = true;
  if (trailer) {
    if (!l->trailerSent) l->firstTrailerSentTick = now;
    l->trailerSent = true;
    l->lastTrailerSentTick = now;
  }
  l->stats.bytesSent += static_cast<uint32_t>(total);
  l->intervalBytes += static_cast<uint32_t>(total);
  ++l->intervalPackets;
  return Sent::kDone;
}

// Adds a sample to the current history slot, or opens the next slot of the ring once 250 ms have
// passed. The caller has limited the sample to 0..2500, so it fits 16 bits.
void FoldPing(NetGameLink* l, uint32_t tick, int32_t sample) {
  NetGameLinkStats& s = l->stats;
  const uint16_t value = static_cast<uint16_t>(sample);
  if (TicksSince(tick, l->pingSlotStart) <= kPingSlotSpan) {
    NetGamePingSlot& slot = s.pingHistory[s.pingIndex];
    slot.minimum = std::min(slot.minimum, value);
    slot.maximum = std::max(slot.maximum, value);
    if (slot.count < UINT16_MAX) {
      // Running mean: mean 100 over 3 samples and a new 140 give (300 + 140) / 4 = 110. At the
      // count's limit the mean freezes, while minimum and maximum still move.
      slot.mean = static_cast<uint16_t>((uint32_t{slot.mean} * slot.count + value) / (slot.count + 1u));
      ++slot.count;
    }
    return;
  }
  s.pingIndex = (s.pingIndex + 1) % kNetGamePingSlots;
  l->pingSlotStart = tick;
  s.pingHistory[s.pingIndex] = NetGamePingSlot{value, value, value, 1};
}

void TakeTrailer(NetGameLink* l, const uint8_t* t, uint32_t arrival) {
  // The gap since the previous trailer is the sample's weight, so sparse samples count for more;
  // the first trailer gets full weight.
  uint32_t interval = l->trailerArrived ? arrival - l->trailerArrivalTick : kSmoothing;
  interval = std::max(interval, kIntervalFloor);
  l->trailerArrived = true;
  l->trailerArrivalTick = arrival;
  const uint32_t echo = ReadBigEndian32(t);
  // Stored even if the round trip is rejected below, since our next trailer has to echo it.
  l->peerSendTime = ReadBigEndian32(t + 4);
  l->stats.peerLatency = ReadBigEndian16(t + 8);

  // An echo can only be of a trailer of ours: one from before our first trailer is the
  // peer's count from its own start, no round trip.
  if (!l->trailerSent || static_cast<int32_t>(echo - l->firstTrailerSentTick) < 0) return;
  const int32_t roundTrip = static_cast<int16_t>(static_cast<uint16_t>(arrival - echo));
  if (roundTrip < 0 || roundTrip > kRoundTripMax) return;
  if (l->sampled && interval < kSmoothing) {
    const int32_t keep = static_cast<int32_t>(kSmoothing - interval);
    const int32_t take = static_cast<int32_t>(interval);
    // Deviation goes first because it needs the old average. With average 100, deviation 20, a gap
    // of 256 and a round trip of 180, deviation becomes (20 * 768 + 80 * 256) / 1024 = 35 and
    // average 120, so latency reads 155.
    l->deviation = (l->deviation * keep + std::abs(roundTrip - l->average) * take) /
                   static_cast<int32_t>(kSmoothing);
    l->average = (l->average * keep + roundTrip * take) / static_cast<int32_t>(kSmoothing);
  } else {
    l->average = roundTrip;
    l->deviation = 0;
  }
  l->sampled = true;
  l->stats.latency = static_cast<uint32_t>(l->average + l->deviation);
  l->stats.lastRoundTripTick = arrival;
  FoldPing(l, arrival, roundTrip);
}

// One datagram from the module into the queue; false when none was taken.
bool ReceiveOne(NetGameLink* l) {
  // Tested before the module is asked, because a datagram taken without room for its record would
  // be lost.
  if (l->size - l->used < kReceiveRoom) return false;
  uint8_t in[kReceiveMax];
  uint32_t arrival = 0;
  const int32_t got = l->module->recv(l->module, in, sizeof in, &arrival);
  if (got < 0) return false;
  if (got == 0 || got >= kReceiveMax) {
    ++l->malformed;
    // True although nothing was queued: the loop in ReceiveAll must go on to the datagrams behind
    // a bad one.
    return true;
  }
  const uint32_t now = Now(l);
  l->stats.bytesReceived += static_cast<uint32_t>(got);
  l->stats.lastReceiveTick = now;
  l->receivedAny = true;

  uint8_t kind = in[got - 1];
  int32_t length = got - 1;
  if ((kind & kNetGameKindTrailer) != 0) {
    // The trailer would start before the datagram.
    if (got < kNetGameTrailerSize + 1) {
      ++l->malformed;
      return true;
    }
    length -= kNetGameTrailerSize;
    TakeTrailer(l, in + length, arrival);
    kind = static_cast<uint8_t>(kind & ~kNetGameKindTrailer);
  }
  if (kind == kNetGameKindDisconnect) {
    l->module->unconnect(l->module);
    return true;
  }
  // Its trailer and receive tick have already been counted; the owner gets no record.
  if (kind == kNetGameKindKeepAlive) return true;

  const uint32_t recordSize = NetGameQueuedRecordSize(static_cast<uint32_t>(length));
  uint8_t* at = l->buffer + l->used;
  // Clears the reserved byte and whatever the record size adds beyond the payload, so no old queue
  // bytes reach the owner.
  std::memset(at, 0, recordSize);
  WriteSize(at, recordSize);
  const uint16_t length16 = static_cast<uint16_t>(length);
  std::memcpy(at + offsetof(NetGamePacket, length), &length16, sizeof length16);
  at[offsetof(NetGamePacket, kind)] = kind;
  if (length > 0) std::memcpy(at + kNetGamePacketHead, in, static_cast<size_t>(length));
  l->used += static_cast<int32_t>(recordSize);
  ++l->arrivedSinceCall;
  return true;
}

void ReceiveAll(NetGameLink* l) {
  if (l->receiving) return;
  l->receiving = true;
  while (ReceiveOne(l)) {
  }
  l->receiving = false;
}

// The newer of the pair stays for 100 ms; while traffic flows the older one then takes the
// tick, so that the two take turns.
void StepActivity(NetGameActivity& a, bool any, uint32_t lastTraffic, uint32_t now) {
  if (!any || TicksSince(now, lastTraffic) > kActivityInterval) return;
  // With on = 1000, off = 900 and traffic at 1090, a pass at 1101 finds the newer tick 101 ms old
  // and sets off to 1101; on can follow after 1201. Equal ticks count as on being newer.
  const bool onNewer = static_cast<int32_t>(a.on - a.off) >= 0;
  const uint32_t newer = onNewer ? a.on : a.off;
  if (TicksSince(now, newer) <= kActivityInterval) return;
  (onNewer ? a.off : a.on) = now;
}

void Process(NetGameLink* l) {
  // Cleared before receiving, so an event that comes in during this pass is counted again and
  // leads to another one.
  l->deferred.store(0);
  ReceiveAll(l);
  NetGameLinkStats& s = l->stats;
  const uint32_t now = Now(l);
  ++s.processCount;
  s.lastProcessTick = now;

  const uint32_t elapsed = now - s.lastRateTick;
  if (static_cast<int32_t>(elapsed) >= static_cast<int32_t>(kRateInterval)) {
    const uint32_t moduleBytes = l->module->bytesSent.load(std::memory_order_relaxed);
    const uint32_t modulePackets = l->module->packetsSent.load(std::memory_order_relaxed);
    // Divided by the real elapsed time, as passes may come late: 3000 bytes over 1500 ms give 2000
    // per second. The product is 64 bits wide so that it cannot overflow.
    s.outBytesPerSecond = static_cast<uint32_t>(uint64_t{l->intervalBytes} * 1000 / elapsed);
    s.outPacketsPerSecond = static_cast<uint32_t>(uint64_t{l->intervalPackets} * 1000 / elapsed);
    // Taken from the module's counters instead of the link's, plus a fixed overhead per packet.
    // The 32-bit differences stay right when a counter wraps.
    const uint64_t line = uint64_t{moduleBytes - l->moduleBytesAtStep} +
                          kDatagramOverhead * (modulePackets - l->modulePacketsAtStep);
    s.outLineRate = static_cast<uint32_t>(line * 1000 / elapsed);
    l->moduleBytesAtStep = moduleBytes;
    l->modulePacketsAtStep = modulePackets;
    l->intervalBytes = 0;
    l->intervalPackets = 0;
    s.lastRateTick = now;
  }
  StepActivity(s.sendActivity, l->sentAny, s.lastSendTick, now);
  StepActivity(s.receiveActivity, l->receivedAny, s.lastReceiveTick, now);

  if (TicksSince(now, l->lastSendTick) > kKeepAliveInterval) {
    const int32_t queued = QueueQuery(l);
    // The query answers the queue length plus 1, so this passes with 0 to 6 packets waiting and
    // skips a full queue (0) or an unknown one (negative). The trailer keeps round trips measured
    // on an idle link.
    if (queued >= 1 && queued - 1 < kKeepAliveQueueLimit) {
      SendOne(l, kNetGameKindKeepAlive | kNetGameKindTrailer, nullptr, 0);
    }
  }
}

void RunDeferred(NetGameLink* l) {
  if (l->deferred.load() != 0) Process(l);
}

// The module's callback, on whatever thread runs the module's pass.
void ModuleEvent(CommModule* module, uint32_t) {
  auto* l = static_cast<NetGameLink*>(module->userData);
  if (l == nullptr) return;
  // A thread already inside the link (a send that ran the module's pass) must not process
  // in the middle of its own work.
  if (SdkLockHeldByCaller(&l->lock) || SdkLockTry(&l->lock) == 0) {
    // Another thread holding the lock also leads here: the module's pass does not wait for it.
    // RunDeferred catches up in the next send or receive.
    l->deferred.fetch_add(1);
    return;
  }
  Process(l);
  // The owner is called with the link's lock held. Records queued by a pass inside a send or
  // receive are not announced there, but at a later module event if they are still queued.
  if (l->used > 0 && l->callback != nullptr && l->arrivedSinceCall > 0) {
    l->arrivedSinceCall = 0;
    l->callback(l->userData, 1);
  }
  SdkLockLeave(&l->lock);
}

void Free(NetGameLink* l) {
  // Read first, because the destructor ends the object that stores it.
  const uint32_t group = l->memGroup;
  P2PNet_MemFree(l->buffer, kNetGameLinkTag, group);
  SdkLockDestroy(&l->lock);
  l->~NetGameLink();
  P2PNet_MemFree(l, kNetGameLinkTag, group);
}

}  // namespace

// On failure the module is left untouched and still belongs to the caller, even with ownsModule
// set.
NetGameLink* NetGameLinkCreate(CommModule* module, bool ownsModule, int32_t bufferSize) {
  if (module == nullptr) return nullptr;
  const uint32_t group = SdkMemGroupCurrent();
  void* block = P2PNet_MemAlloc(sizeof(NetGameLink), kNetGameLinkTag, group);
  if (block == nullptr) return nullptr;
  auto* l = new (block) NetGameLink;
  l->memGroup = group;
  l->size = std::max(bufferSize, kNetGameBufferMin);
  l->buffer = static_cast<uint8_t*>(P2PNet_MemAlloc(static_cast<size_t>(l->size), kNetGameLinkTag, group));
  if (l->buffer == nullptr) {
    Free(l);
    return nullptr;
  }
  l->module = module;
  l->ownsModule = ownsModule;
  SdkLockInit(&l->lock);

  const uint32_t now = Now(l);
  NetGameLinkStats& s = l->stats;
  s.createTick = now;
  s.lastProcessTick = now;
  s.lastSendTick = now;
  s.lastReceiveTick = now;
  s.lastRateTick = now;
  s.sendActivity = NetGameActivity{now, now};
  s.receiveActivity = NetGameActivity{now, now};
  for (NetGamePingSlot& slot : s.pingHistory) slot = NetGamePingSlot{kPingStart, kPingStart, kPingStart, 1};
  l->lastSendTick = now;
  l->trailerArrivalTick = now;
  l->pingSlotStart = now;
  l->moduleBytesAtStep = module->bytesSent.load(std::memory_order_relaxed);
  l->modulePacketsAtStep = module->packetsSent.load(std::memory_order_relaxed);

  // Hooked up last: an event may arrive as soon as the callback is set, and it needs userData and
  // the finished state.
  module->userData = l;
  module->callback(module, &ModuleEvent);
  return l;
}

void NetGameLinkDestroy(NetGameLink* link) {
  if (link == nullptr) return;
  CommModule* module = link->module;
  // The module's callback operation takes the lock its pass runs under: once it returns, no
  // pass is inside the link, and none comes.
  module->callback(module, nullptr);
  module->userData = nullptr;
  if (link->ownsModule) module->destroy(module);
  Free(link);
}

// Sends records back to back until one is refused, too long or incomplete, and returns the bytes
// consumed, so the caller can resume from there. A length of 1 means exactly one record, measured
// by its own head. The result is -1 for bad arguments or when the first record is too long, and 0
// when the module refuses the first.
int32_t NetGameLinkSend(NetGameLink* link, NetGamePacket* packets, int32_t length) {
  if (link == nullptr || packets == nullptr || length <= 0) return -1;
  Hold hold(link);
  auto* base = reinterpret_cast<uint8_t*>(packets);
  int64_t consumed = 0;
  bool tooLong = false;
  for (;;) {
    const int64_t left = length - consumed;
    if (length != 1 && left < kNetGamePacketHead) break;
    uint8_t* at = base + consumed;
    const Head head = ReadHead(at);
    // A payload that runs past the records given is not read.
    if (length != 1 && head.length > left - kNetGamePacketHead) break;
    const Sent sent = SendOne(link, head.kind, at + kNetGamePacketHead, head.length);
    if (sent == Sent::kTooLong) {
      tooLong = true;
      break;
    }
    if (sent == Sent::kRefused) break;
    const uint32_t recordSize = NetGameSendRecordSize(head.length);
    // The size is derived from the payload length and written back into the caller's record; what
    // stood there before is not used.
    WriteSize(at, recordSize);
    consumed += recordSize;
    if (length == 1 || consumed >= length) break;
  }
  RunDeferred(link);
  if (tooLong && consumed == 0) return -1;
  return static_cast<int32_t>(consumed);
}

// Moves whole records out, oldest first. A length of 1 asks for one record, and a null buffer
// discards the records instead of copying them.
int32_t NetGameLinkRecv(NetGameLink* link, void* buffer, int32_t length, int32_t capacity) {
  if (link == nullptr) return 0;
  Hold hold(link);
  RunDeferred(link);
  if (link->used == 0) ReceiveAll(link);
  if (link->used == 0) return 0;

  int64_t want = length;
  if (length == 1) want = ReadHead(link->buffer).size;
  if (buffer != nullptr) want = std::min<int64_t>(want, capacity);
  int32_t take = link->used;
  if (want < link->used) {
    // Walks the heads to the last record that fits: records of 20, 24 and 16 bytes with room for
    // 50 give 44. If not even the first fits, 0 is returned and it stays queued.
    take = 0;
    while (take < link->used) {
      const uint32_t recordSize = ReadHead(link->buffer + take).size;
      if (take + int64_t{recordSize} > want) break;
      take += static_cast<int32_t>(recordSize);
    }
    if (take == 0) return 0;
  }
  if (buffer != nullptr) std::memcpy(buffer, link->buffer, static_cast<size_t>(take));
  // Moves the rest to the front, where ReceiveOne, Peek and the next call expect the oldest
  // record. Pointers from an earlier Peek then no longer show the same record.
  std::memmove(link->buffer, link->buffer + take, static_cast<size_t>(link->used - take));
  link->used -= take;
  return take;
}

// Returns the queued bytes without receiving or removing anything. The pointer leads into the
// link's own buffer and is used after the lock is released, so it holds only until records are
// taken or the link is destroyed.
int32_t NetGameLinkPeek(NetGameLink* link, const NetGamePacket** first) {
  if (link == nullptr) {
    if (first != nullptr) *first = nullptr;
    return 0;
  }
  Hold hold(link);
  if (first != nullptr) {
    *first = link->used > 0 ? reinterpret_cast<const NetGamePacket*>(link->buffer) : nullptr;
  }
  return link->used;
}

NetGameLinkStats NetGameLinkStatus(NetGameLink* link) {
  if (link == nullptr) return NetGameLinkStats{};
  Hold hold(link);
  CommModule* m = link->module;
  const int32_t status = m->status(m);
  NetGameLinkStats& s = link->stats;
  s.connecting = status == kCommStatusConnecting ? 1 : 0;
  s.alive = status == kCommStatusConnecting || status == kCommStatusOnline ? 1 : 0;
  // The module's counters are copied only here, so these fields are as fresh as the last status
  // call.
  s.modulePacketsSent = m->packetsSent.load(std::memory_order_relaxed);
  s.modulePacketsReceived = m->packetsReceived.load(std::memory_order_relaxed);
  s.modulePacketsLost = m->packetsLost.load(std::memory_order_relaxed);
  return s;
}

void NetGameLinkCallback(NetGameLink* link, void* userData, NetGameLinkCallbackFn callback) {
  if (link == nullptr) return;
  // Under the lock, so that ModuleEvent never pairs a new callback with the old user data.
  Hold hold(link);
  link->userData = userData;
  link->callback = callback;
}

int32_t NetGameLinkControl(NetGameLink* link, uint32_t selector, int32_t value) {
  if (link == nullptr) return -1;
  if (selector == FourCC("send")) {
    Hold hold(link);
    link->sendEnabled = value != 0;
    return 1;
  }
  if (selector == FourCC("slen")) return QueueQuery(link);
  if (selector == FourCC("sque")) {
    // A full queue (0) is not an empty one.
    const int32_t queued = QueueQuery(link);
    // 1 means nothing is waiting, and also that the module cannot say.
    return queued == 1 || queued < 0 ? 1 : 0;
  }
  return -1;
}

CommModule* NetGameLinkModule(NetGameLink* link) { return link != nullptr ? link->module : nullptr; }

uint32_t NetGameLinkDeferred(NetGameLink* link) {
  return link != nullptr ? link->deferred.load() : 0;
}

uint32_t NetGameLinkMalformed(NetGameLink* link) {
  if (link == nullptr) return 0;
  Hold hold(link);
  return link->malformed;
}
