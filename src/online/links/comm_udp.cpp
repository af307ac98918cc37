/*
 * Carries the comm interface over UDP: reliable packets are numbered and kept until acknowledged,
 * unreliable ones are sent once. UdpSend fills a record's send ring and UdpTransmit bundles
 * datagrams from it, while Process routes an arriving datagram through UdpData and UdpDeliver into
 * the receive ring that UdpTake reads. All records hang in one list under one module lock, and
 * several may share a socket, told apart by peer address. Timers run only inside Process, which a
 * socket pass or CommUdpWireDatagram drives. A record leaves idle through listen or connect and
 * must be released before it can do either again.
 */
#include "online/links/comm_udp.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/lobby_string_hash.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_lock.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "online/sockets/socket_lookup.h"
#include "online/core/online_hooks.h"
#include "platform/tick_time.h"
#include "platform/byte_fields.h"

namespace {

constexpr uint32_t kCommUdpTag = FourCC("cudp");
// Must equal the four 32-bit fields ahead of UdpSlot::payload, because the room for a packet is
// computed as slot size minus this.
constexpr int32_t kUdpSlotHeader = 16;
constexpr int32_t kUdpSlotSizeMax = 32764;
constexpr int32_t kRequestInterval = 1000;
constexpr int32_t kPeriodicInterval = 250;
constexpr int32_t kAckDelay = 100;
constexpr int32_t kUdpKeepAlive = 2500;
constexpr int32_t kSilenceLimit = 120000;
constexpr int32_t kRecentSend = 2000;
constexpr uint32_t kOwedBytesLimit = 2047;
constexpr int32_t kWindow = 2048;
constexpr int32_t kWindowFloor = 256;
// A packet longer than this ends its bundle and so becomes the newest one, whose length is
// implied. Appended packets store their length in a single byte, which could not express more than
// 255.
constexpr int32_t kBigPacket = 250;
constexpr int32_t kNewPerDatagram = 8;
constexpr int32_t kRedundantArea = 64;
constexpr int32_t kMaxAppended = 15;
// The top four bits of a data word count the appended packets and the low 28 hold the newest
// number. This is also why no more than 15 packets can be appended.
constexpr uint32_t kNumberMask = 0x0FFFFFFF;
constexpr int32_t kAddressTextMax = 128;
constexpr uint32_t kLateWindow = 32;

// Header of a slot whose payload runs on past the declared single byte to the end of the slot.
// Slots are therefore stepped by UdpRing::slotSize and never by sizeof.
struct UdpSlot {
  uint32_t length;
  uint32_t tick;
  uint32_t sequence;
  uint32_t acknowledgement;
  uint8_t payload[1];
};

// Counters run freely; a slot's index is the counter modulo the ring size.
struct UdpRing {
  int32_t slotSize = 0;
  uint32_t size = 0;
  std::atomic<uint32_t> head{0};
  std::atomic<uint32_t> tail{0};
  // Splits the held packets in two: from tail up to here they have gone out and await
  // acknowledgement, from here up to head they have not been sent. It must stay between tail and
  // head.
  uint32_t nextToSend = 0;  // send ring only
  uint8_t* buffer = nullptr;

  UdpSlot* At(uint32_t counter) const {
    return reinterpret_cast<UdpSlot*>(buffer + static_cast<size_t>(counter % size) * slotSize);
  }
  // Zero means empty and `size` means full, so every slot can be used. Writers must check this
  // before storing at head.
  uint32_t Count() const { return head.load() - tail.load(); }
};

// One connection end. The module lock guards it, except that UdpTake moves the receive ring's tail
// without the lock, which is why the ring counters are atomic.
struct CommUdpRecord : CommModule {
  CommUdpRecord* next = nullptr;
  const CommUdpWire* wire = nullptr;  // instead of a socket
  uint16_t boundPort = 0;             // host order
  sockaddr_in peer{};
  int32_t state = kCommUdpIdle;
  uint32_t identifier = 0;

  UdpRing receiveRing;
  uint32_t expectedReliable = kCommUdpFirstReliable;
  uint32_t expectedUnreliable = kCommUdpFirstUnreliable;
  // The expectedReliable value last reported to the peer. While the two differ, an acknowledgement
  // is owed, and UdpTimers sends one if no outgoing data carries it first.
  uint32_t acknowledgedExpected = kCommUdpFirstReliable;
  // Reliable payload bytes stored since data last went out. It forces an early acknowledgement
  // during a one-way stream, before the peer's window of unacknowledged bytes stays full.
  uint32_t bytesSinceAck = 0;

  UdpRing sendRing;
  uint32_t nextReliable = kCommUdpFirstReliable;
  uint32_t nextUnreliable = kCommUdpFirstUnreliable;
  // Highest reliable number ever handed to the network. UdpAcknowledge refuses anything above it,
  // so a bogus acknowledgement cannot free packets that were never sent.
  uint32_t highestSent = kCommUdpFirstReliable - 1;

  int32_t lastSendError = 0;
  uint32_t lastSendTick = 0;
  uint32_t lastReceiveTick = 0;
  uint32_t lastPeriodicTick = 0;

  // Above zero while the user callback runs. Calls made from the callback can reach the timers
  // again, and this keeps them from entering it a second time.
  int32_t callbackNesting = 0;
  uint32_t pendingEvents = 0;
  CommEventFn userCallback = nullptr;

  // The timers ran at `timersRanAt` and left nothing they would do again at that tick: nothing
  // to transmit, no event for a callback, no failed send. Whatever changes the record clears
  // it.
  bool timersSettled = false;
  uint32_t timersRanAt = 0;
  // Compared before and after a timer run: a change means a send failed and the timers must get
  // another try even at the same tick.
  uint32_t failedSends = 0;
};

// The lock outlives every record: a socket being closed may still run a pass that tries it.
SdkLock& ModuleLock() {
  static SdkLock* lock = new SdkLock;  // "commudp-global"
  return *lock;
}

// State shared by all records and never freed. `datagram` is the scratch area UdpTransmit builds
// in, so it may be touched only under the module lock.
struct ModuleState {
  CommUdpRecord* records = nullptr;
  std::atomic<uint32_t> skippedPasses{0};
  std::atomic<uint32_t> malformed{0};
  // Highest allowed count of appended packets, held in the top four bits like the count in a data
  // word: 0x20000000 allows two older packets to be repeated. It is shared by every record.
  uint32_t redundancyLimit = kCommUdpRedundancyStart;
  uint8_t datagram[kCommUdpDatagramMax];
};

ModuleState& Module() {
  static ModuleState* state = new ModuleState;
  return *state;
}

void UdpPassLocked();

// The module lock for one scope. A receive pass that found the lock busy meanwhile (its
// datagram waits in the socket layer, which buffers one per socket and takes no other until
// it is read) runs as the scope lets the lock go, so that it waits for no timed pass.
class Locked {
 public:
  Locked() { SdkLockEnter(&ModuleLock()); }
  ~Locked() {
    SdkLockLeave(&ModuleLock());
    // An outer scope of this thread, or the thread that holds the lock now, does it instead.
    if (Module().skippedPasses.load() != 0 && !SdkLockHeldByCaller(&ModuleLock()) &&
        SdkLockTry(&ModuleLock()) != 0) {
      UdpPassLocked();
      SdkLockLeave(&ModuleLock());
    }
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};


// The cast is unchecked, so the module must come from CommUdpConstruct.
CommUdpRecord* UdpOf(CommModule* module) { return static_cast<CommUdpRecord*>(module); }
const CommUdpRecord* UdpOf(const CommModule* module) {
  return static_cast<const CommUdpRecord*>(module);
}

// What "the same socket" means for records: the socket, or the wire in its place.
const void* Channel(const CommUdpRecord* r) {
  if (r->socket != nullptr) return r->socket;
  return r->wire;
}

bool UdpSameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Tells whether a socket must outlive this record. Callers ask before clearing r->socket, since a
// record without a socket gets false.
bool UsedByOthers(const CommUdpRecord* r) {
  if (r->socket == nullptr) return false;
  for (CommUdpRecord* other = Module().records; other != nullptr; other = other->next) {
    if (other != r && other->socket == r->socket) return true;
  }
  return false;
}

// Sends one datagram; 0, or -1 when it did not leave whole. Under the module lock.
int32_t UdpSendDatagram(CommUdpRecord* r, uint32_t sequence, uint32_t acknowledgement,
                     const uint8_t* payload, int32_t length, const sockaddr_in& to,
                     uint32_t now) {
  // Builds header and payload in a local buffer, so `payload` may point at the module's scratch
  // area or at caller memory. Callers must have limited `length` to the payload room of a
  // datagram.
  uint8_t datagram[kCommUdpDatagramMax];
  WriteBigEndian32(datagram, sequence);
  WriteBigEndian32(datagram + 4, acknowledgement);
  if (length > 0) std::memcpy(datagram + kCommUdpHeaderSize, payload, static_cast<size_t>(length));
  const int32_t total = length + kCommUdpHeaderSize;
  int32_t result;
  if (r->socket != nullptr) {
    result = SocketSendto(r->socket, datagram, total, 0, reinterpret_cast<const sockaddr*>(&to),
                          sizeof to);
  } else if (r->wire != nullptr && r->wire->send != nullptr) {
    result = r->wire->send(r->wire->context, datagram, total, to);
  } else {
    result = kSocketInvalid;
  }
  if (result != total) {
    // Holds the raw result, which may be an error code or a short byte count. lastSendTick stays
    // as it was, so the intervals measured from it do not restart on a failure.
    r->lastSendError = result;
    ++r->failedSends;
    return -1;
  }
  r->lastSendTick = now;
  r->bytesSent.fetch_add(static_cast<uint32_t>(total), std::memory_order_relaxed);
  r->packetsSent.fetch_add(1, std::memory_order_relaxed);
  // Data datagrams bring the peer an acknowledgement in their second word, so the byte count
  // starts again. Control datagrams use that word for an identifier or a number to resend from,
  // and must not clear it.
  if (sequence >= kCommUdpFirstReliable && length > 0) r->bytesSinceAck = 0;
  return 0;
}

void UdpSendControl(CommUdpRecord* r, uint32_t kind, uint32_t word, uint32_t now) {
  UdpSendDatagram(r, kind, word, nullptr, 0, r->peer, now);
}

// Ends the connection but keeps the socket, the peer and the rings: packets already received can
// still be taken. Process ignores datagrams for a closed record, and only a release makes it idle
// again.
void UdpClose(CommUdpRecord* r) {
  r->identifier = 0;
  r->state = kCommUdpClosed;
}

// Publishes both ends in host byte order. The port is asked of the socket itself, because a
// connecting record may have ended up on a port the system picked.
void UdpFillAddresses(CommUdpRecord* r) {
  if (r->socket != nullptr) {
    r->localAddress = SocketGetLocalAddr();
    sockaddr_in bound{};
    SocketInfo(r->socket, FourCC("bind"), 0, &bound, sizeof bound);
    r->localPort = SocketNtohs(bound.sin_port);
  } else if (r->wire != nullptr) {
    r->localAddress = r->wire->localAddress;
    r->localPort = r->wire->localPort;
  }
  r->peerAddress = SocketNtohl(r->peer.sin_addr.s_addr);
  r->peerPort = SocketNtohs(r->peer.sin_port);
}

void UdpTransmit(CommUdpRecord* r, uint32_t now);

// Control kinds 1 to 3; their payload is empty.
void UdpControl(CommUdpRecord* r, uint32_t kind, uint32_t identifier, int32_t length, uint32_t now) {
  if (length != 0) return;
  if (identifier == r->identifier) {
    r->lastReceiveTick = now - kRequestInterval;
    // Answered without looking at the state, so a peer whose accept was lost and who repeats the
    // request gets another one from the record that is already connected.
    if (kind == kCommUdpRequest) {
      UdpFillAddresses(r);
      UdpSendControl(r, kCommUdpAccept, identifier, now);
    } else if (kind == kCommUdpAccept && r->state == kCommUdpConnecting) {
      // A repeated accept finds the record no longer connecting and changes nothing.
      UdpFillAddresses(r);
      r->state = kCommUdpConnected;
    } else if (kind == kCommUdpDisconnect && r->state == kCommUdpConnected) {
      UdpClose(r);
    }
  } else if (kind == kCommUdpRequest) {
    // A peer starting a new connection ends the old one.
    UdpClose(r);
  }
}

// An acknowledgement names the last number received, a resend request the first one missing. With
// 1000 to 1004 in flight, a resend request for 1002 frees 1000 and 1001, moves the send cursor
// back to 1002 and transmits at once. A request for 0 wraps `upTo` to the largest value, which the
// highestSent check turns down.
void UdpAcknowledge(CommUdpRecord* r, uint32_t word, bool resendFrom, uint32_t now) {
  const uint32_t upTo = resendFrom ? word - 1 : word;
  UdpRing& ring = r->sendRing;
  // Nothing beyond what went out can have been received.
  if (upTo > r->highestSent || upTo < kCommUdpFirstReliable - 1) return;
  while (ring.tail.load() != ring.head.load() && ring.At(ring.tail.load())->sequence <= upTo) {
    const uint32_t tail = ring.tail.load();
    // After a step back for a resend, the cursor can stand on the packet being freed. It moves
    // along so that it never falls behind tail.
    if (ring.nextToSend == tail) ring.nextToSend = tail + 1;
    ring.tail.store(tail + 1);
  }
  if (resendFrom) {
    ring.nextToSend = ring.tail.load();
    UdpTransmit(r, now);
  }
}

// 1 stored, 0 dropped, 2 no room, -1 out of order.
int32_t UdpDeliver(CommUdpRecord* r, uint32_t sequence, const uint8_t* payload, int32_t length,
                uint32_t acknowledgement, uint32_t tick, uint32_t now) {
  UdpRing& ring = r->receiveRing;
  const uint32_t used = ring.Count();
  // Checked before any expected number moves. A reliable packet refused here is not acknowledged,
  // so the peer keeps it and sends it again.
  if (used >= ring.size) return 2;
  if (length > ring.slotSize - kUdpSlotHeader) return 0;
  if (sequence < kCommUdpFirstReliable) {
    // Distance ahead of the expected number on a cycle of 128. With 200 expected, 203 gives 3:
    // three packets are counted lost and 204 is expected next. A late 199 gives 127, which falls
    // in the top 32 and is dropped.
    const uint32_t gap = (sequence - r->expectedUnreliable) & 0x7F;
    // One of the 32 numbers just taken: a duplicate or a late packet already counted lost.
    // Taking it would deliver it twice and move the expected number back.
    if (gap >= 128 - kLateWindow) return 0;
    if (sequence > r->expectedUnreliable || gap < 32) {
      r->packetsLost.fetch_add(gap, std::memory_order_relaxed);
    }
    r->expectedUnreliable = sequence == 255 ? kCommUdpFirstUnreliable : sequence + 1;
    // The last four free slots are kept for reliable packets. The expected number has already
    // moved on, so an unreliable packet dropped here is gone for good.
    if (ring.size - used < 5) return 2;
  } else {
    // A gap: nothing is stored out of order. The peer is asked to go back to the first missing
    // number, and everything from there on arrives again in sequence.
    if (sequence > r->expectedReliable) {
      r->packetsLost.fetch_add(sequence - r->expectedReliable, std::memory_order_relaxed);
      UdpSendControl(r, kCommUdpResendFrom, r->expectedReliable, now);
      return -1;
    }
    // Ends duplicates, which are routine because older packets are repeated in later datagrams,
    // and bare acknowledgements, which carry a reliable number but no payload and must not use
    // that number up.
    if (sequence < r->expectedReliable || length == 0) return 0;
    ++r->expectedReliable;
    r->bytesSinceAck += static_cast<uint32_t>(length);
  }
  const uint32_t head = ring.head.load();
  UdpSlot* slot = ring.At(head);
  slot->length = static_cast<uint32_t>(length);
  slot->tick = tick;
  slot->sequence = sequence;
  slot->acknowledgement = acknowledgement;
  if (length > 0) std::memcpy(slot->payload, payload, static_cast<size_t>(length));
  // Publishes the slot, so it has to follow the writes above: UdpTake reads the ring without the
  // lock and trusts whatever lies below head.
  ring.head.store(head + 1);
  r->pendingEvents |= kCommEventPacket;
  if (r->receiveHook != nullptr) r->receiveHook(r, slot->payload, length, tick);
  return 1;
}

// A data datagram: one packet, or a bundle whose appended packets end with their lengths.
// The bundle is checked whole before anything of it is taken.
void UdpData(CommUdpRecord* r, uint32_t word, uint32_t acknowledgement, const uint8_t* payload,
          int32_t length, uint32_t tick, uint32_t now) {
  // Where one packet of the bundle lies within the payload.
  struct Part {
    int32_t offset;
    int32_t length;
  };
  Part parts[kMaxAppended + 1];
  // The newest packet comes first without a length; the others follow, each ending in a length
  // byte, so parsing runs backwards. Take word 0x200003E8 with 30 payload bytes. A last byte of 5
  // puts packet 998 at offset 24, then byte 23 holding 3 puts packet 999 at offset 20, and the
  // first 20 bytes are packet 1000.
  const uint32_t appended = word >> 28;
  const uint32_t first = appended == 0 ? word : (word & kNumberMask);
  int32_t end = length;
  for (uint32_t i = 0; i < appended; ++i) {
    if (end < 1) {
      Module().malformed.fetch_add(1);
      return;
    }
    const int32_t partLength = payload[end - 1];
    if (partLength > end - 1) {
      Module().malformed.fetch_add(1);
      return;
    }
    end -= 1 + partLength;
    parts[i] = Part{end, partLength};
  }
  // Every appended number stays reliable (and the subtraction cannot wrap).
  if (appended > 0 && first < kCommUdpFirstReliable + appended) {
    Module().malformed.fetch_add(1);
    return;
  }
  parts[appended] = Part{0, end};
  r->lastReceiveTick = now;
  // The parts were collected oldest first, so delivering them in array order yields rising numbers
  // and the repeated packets can fill a gap before the newest is judged.
  for (uint32_t i = 0; i <= appended; ++i) {
    const uint32_t sequence = first - appended + i;
    UdpAcknowledge(r, acknowledgement, false, now);
    // Tested again for each part, because the receive hook run for the part before may have ended
    // the connection.
    if (r->state != kCommUdpConnected) return;
    // On a gap the rest is abandoned. The resend request is already out, and each later part would
    // only send it again.
    if (UdpDeliver(r, sequence, payload + parts[i].offset, parts[i].length, acknowledgement, tick,
                now) == -1) {
      return;
    }
  }
}

// Used when everything queued has gone out once. If packets are unacknowledged, the newest is sent
// again, and a peer that missed earlier ones sees the gap and asks for them. Otherwise a bare
// acknowledgement goes out.
void ResendOrAcknowledge(CommUdpRecord* r, uint32_t now) {
  UdpRing& ring = r->sendRing;
  // With the ring not empty and the cursor at head, stepping back one always lands on a held
  // packet.
  if (ring.tail.load() != ring.head.load() && ring.nextToSend == ring.head.load()) {
    --ring.nextToSend;
    UdpTransmit(r, now);
    return;
  }
  r->acknowledgedExpected = r->expectedReliable;
  // Carries the next number to be used, with no payload. A peer that has everything ignores it as
  // empty; one that expects a lower number finds a gap and requests a resend.
  UdpSendDatagram(r, r->nextReliable, r->expectedReliable - 1, nullptr, 0, r->peer, now);
}

// Sends queued packets in bundles while the window of 2048 unacknowledged bytes has room. It is
// called for new packets, by the timers and for resends, and what it sends is decided solely by
// nextToSend.
void UdpTransmit(CommUdpRecord* r, uint32_t now) {
  if (r->state != kCommUdpConnected) return;
  UdpRing& ring = r->sendRing;
  ModuleState& m = Module();
  int32_t window = kWindow;
  for (uint32_t i = ring.tail.load(); i != ring.nextToSend; ++i) {
    window -= static_cast<int32_t>(ring.At(i)->length);
  }
  // With 1900 bytes in flight only 148 remain, so nothing leaves until more than 250 ticks have
  // passed since the last send. Then 256 bytes are allowed, so a connection whose acknowledgements
  // were lost still moves.
  if (window < kWindowFloor) {
    if (TicksSince(now, r->lastSendTick) <= kPeriodicInterval) return;
    window = kWindowFloor;
  }
  while (window > 0) {
    const int32_t budget = std::min(window, kCommUdpPayloadMax);
    const uint32_t start = ring.nextToSend;
    const uint32_t head = ring.head.load();
    uint32_t end = start;
    int32_t used = 0;
    while (end != head) {
      const int32_t packetLength = static_cast<int32_t>(ring.At(end)->length);
      const int32_t cost = packetLength + 1;
      // The first packet is taken whatever the budget, otherwise one larger than the remaining
      // window would never leave. Later ones must fit together with their length bytes.
      if (end != start && used + cost > budget) break;
      used += cost;
      ++end;
      if (packetLength > kBigPacket || end - start >= static_cast<uint32_t>(kNewPerDatagram)) break;
    }
    if (end == start) return;
    // The cursor moves before the send, so a datagram that fails counts as sent. Its packets come
    // back through the timed repeat of the newest packet or the peer's resend request.
    ring.nextToSend = end;

    uint8_t* area = m.datagram;
    const UdpSlot* newest = ring.At(end - 1);
    // The newest packet leads the payload and gives the datagram its number.
    int32_t size = static_cast<int32_t>(newest->length);
    std::memcpy(area, newest->payload, newest->length);
    uint32_t word = newest->sequence;
    uint32_t count = 0;
    auto append = [&](const UdpSlot* slot) {
      std::memcpy(area + size, slot->payload, slot->length);
      size += static_cast<int32_t>(slot->length);
      area[size++] = static_cast<uint8_t>(slot->length);
      ++count;
      if (r->sendHook != nullptr) r->sendHook(r, slot->payload, static_cast<int32_t>(slot->length), 0);
    };
    // Walks down from the second newest. The receiver derives each number from its position alone,
    // so the appended packets must be consecutive and descending.
    for (uint32_t i = end - 1; i != start; --i) append(ring.At(i - 1));
    // Older unacknowledged packets ride along in small datagrams, more of them while losses
    // persist.
    uint32_t older = start;
    const uint32_t tail = ring.tail.load();
    while (older != tail) {
      const UdpSlot* slot = ring.At(older - 1);
      // The whole payload must stay within 64 bytes for an older packet to be added, so bundles
      // that are already large carry no repeats. The count is tested against 15 before it is
      // shifted, since 16 shifted by 28 bits would wrap to zero.
      const int32_t grown = size + static_cast<int32_t>(slot->length) + 1;
      if (count + 1 > static_cast<uint32_t>(kMaxAppended) ||
          ((count + 1) << 28) > m.redundancyLimit || grown > kRedundantArea) {
        break;
      }
      append(slot);
      --older;
    }
    // Reaching tail means every unacknowledged packet fitted, and the limit starts over. Otherwise
    // it doubles for the next datagram: 0x20000000, 0x40000000, 0x80000000, then 0xF0000000,
    // because one more doubling would overflow to zero.
    if (older == tail) {
      m.redundancyLimit = kCommUdpRedundancyStart;
    } else if (m.redundancyLimit >= 0x80000000u) {
      m.redundancyLimit = 0xF0000000u;
    } else {
      m.redundancyLimit <<= 1;
    }
    // Without appended packets the word is the plain number, and the top bits stay zero.
    if (count > 0) word = (count << 28) | (word & kNumberMask);
    if (newest->sequence > r->highestSent) r->highestSent = newest->sequence;
    // Every data datagram acknowledges what has arrived so far, so nothing further is owed until
    // another reliable packet comes in.
    r->acknowledgedExpected = r->expectedReliable;
    if (UdpSendDatagram(r, word, r->expectedReliable - 1, area, size, r->peer, now) != 0) return;
    window -= size;
  }
}

// The order matters: queued data goes out first, then the callback runs, and only then is a
// separate acknowledgement considered. A reply sent by either of the first two already carries it.
void UdpTimers(CommUdpRecord* r, uint32_t now) {
  // ResetQueues dates the last send 5000 ticks back, so the first request leaves on the first pass
  // and later ones follow at intervals of over 1000 ticks.
  if (r->state == kCommUdpConnecting && TicksSince(now, r->lastSendTick) > kRequestInterval) {
    UdpSendControl(r, kCommUdpRequest, r->identifier, now);
  }
  if (r->state == kCommUdpConnected) {
    UdpTransmit(r, now);
    // Long silence ends the connection only if this side has itself sent within the last 2000
    // ticks. A record that has not been sending does not blame the peer for it.
    if (TicksSince(now, r->lastReceiveTick) > kSilenceLimit &&
        TicksSince(now, r->lastSendTick) <= kRecentSend) {
      UdpSendControl(r, kCommUdpDisconnect, r->identifier, now);
      UdpClose(r);
    }
  }
  // A listener that was given its peer's address calls out to it. Process on the connecting side
  // takes the source of that hello as the port to talk to.
  if (r->state == kCommUdpListening && r->peer.sin_family == AF_INET &&
      TicksSince(now, r->lastSendTick) > kRequestInterval) {
    UdpSendControl(r, kCommUdpHello, r->identifier, now);
  }
  // A periodic event is raised only when nothing else is pending, as any other event wakes the
  // callback just as well.
  if (r->pendingEvents == 0 && TicksSince(now, r->lastPeriodicTick) > kPeriodicInterval) {
    r->pendingEvents |= kCommEventPeriodic;
    r->lastPeriodicTick = now;
  }
  if (r->pendingEvents != 0 && r->callbackNesting == 0 && r->userCallback != nullptr) {
    const uint32_t events = r->pendingEvents;
    // Cleared before the call, so events raised while the callback runs stay pending for a later
    // pass instead of being wiped out.
    r->pendingEvents = 0;
    ++r->callbackNesting;
    r->userCallback(r, events);
    --r->callbackNesting;
  }
  UdpRing& ring = r->sendRing;
  // Skipped while unsent packets wait, because the transmit that takes them will carry the
  // acknowledgement.
  if (r->state == kCommUdpConnected && ring.nextToSend == ring.head.load()) {
    const bool owed = r->acknowledgedExpected != r->expectedReliable;
    const bool unacknowledged = ring.tail.load() != ring.head.load();
    // Three reasons to send: over 100 ticks quiet with something owed or unacknowledged, over 2500
    // ticks quiet at all, or more than 2047 bytes received without data going back. The last one
    // does not wait for any interval.
    if ((TicksSince(now, r->lastSendTick) > kAckDelay && (owed || unacknowledged)) ||
        TicksSince(now, r->lastSendTick) > kUdpKeepAlive || r->bytesSinceAck > kOwedBytesLimit) {
      r->bytesSinceAck = 0;
      ResendOrAcknowledge(r, now);
    }
  }
}

// The timers of a record at `now`, unless they ran at this very tick and nothing changed the
// record since: a second run would find every interval just restarted and do nothing, so a
// burst of datagrams read in one pass runs each untouched record's timers once, not once per
// datagram.
void RunTimers(CommUdpRecord* r, uint32_t now) {
  if (r->timersSettled && r->timersRanAt == now) return;
  const uint32_t failedSends = r->failedSends;
  UdpTimers(r, now);
  const UdpRing& ring = r->sendRing;
  // What follows is read after the run, since the callback may have queued packets or raised
  // events that need another run at this tick.
  r->timersRanAt = now;
  // Events pending with no callback to hear them change nothing.
  r->timersSettled = r->failedSends == failedSends &&
                     (r->pendingEvents == 0 || r->userCallback == nullptr) &&
                     r->callbackNesting == 0 && ring.nextToSend == ring.head.load();
}

// Rejects sizes outside header to maximum, word zero, and the unused range between the last
// control kind and the first unreliable number. A datagram under four bytes is passed in with word
// zero.
bool Malformed(uint32_t word, int32_t size) {
  if (size < kCommUdpHeaderSize || size > kCommUdpDatagramMax) return true;
  return word == 0 || (word > kCommUdpHello && word < kCommUdpFirstUnreliable);
}

// One datagram (or none) arrived on `channel`: it goes to the record of its peer, a request
// may open a listening record, a hello moves a connecting one to the answering port, and every
// record's timers run. Under the lock.
void Process(const void* channel, const uint8_t* datagram, int32_t size, const sockaddr_in& source,
             uint32_t tick) {
  ModuleState& m = Module();
  const bool have = datagram != nullptr;
  uint32_t word = 0;
  uint32_t acknowledgement = 0;
  int32_t length = 0;
  const uint8_t* payload = nullptr;
  if (have) {
    if (Malformed(size >= 4 ? ReadBigEndian32(datagram) : 0, size)) {
      m.malformed.fetch_add(1);
      return;
    }
    word = ReadBigEndian32(datagram);
    acknowledgement = ReadBigEndian32(datagram + 4);
    payload = datagram + kCommUdpHeaderSize;
    length = size - kCommUdpHeaderSize;
  }
  const uint32_t now = tick;
  CommUdpRecord* candidate = nullptr;
  for (CommUdpRecord* r = m.records; r != nullptr; r = r->next) {
    if (have && Channel(r) == channel) {
      if (r->state == kCommUdpListening && word == kCommUdpRequest &&
          acknowledgement == r->identifier && candidate == nullptr) {
        // Only noted here and opened after the loop, so that the record does not also handle the
        // request as a connected one during this walk. The first match in the list wins.
        candidate = r;
      }
      if (r->state != kCommUdpListening && r->state != kCommUdpClosed &&
          UdpSameAddress(r->peer, source)) {
        // Cleared before the datagram is handled, so RunTimers below really runs and can send the
        // acknowledgement or deliver the event this datagram causes.
        r->timersSettled = false;
        r->bytesReceived.fetch_add(static_cast<uint32_t>(size), std::memory_order_relaxed);
        r->packetsReceived.fetch_add(1, std::memory_order_relaxed);
        if (word >= kCommUdpRequest && word <= kCommUdpDisconnect) {
          UdpControl(r, word, acknowledgement, length, now);
        } else if (r->state == kCommUdpConnected && word == kCommUdpResendFrom) {
          r->lastReceiveTick = now;
          UdpAcknowledge(r, acknowledgement, true, now);
        } else if (r->state == kCommUdpConnected && word >= kCommUdpFirstUnreliable) {
          UdpData(r, word, acknowledgement, payload, length, tick, now);
        }
      }
    }
    // Runs for every record, on other channels too: a datagram for one connection drives the
    // timers of all.
    RunTimers(r, now);
  }
  if (have && word == kCommUdpHello && source.sin_family == AF_INET) {
    for (CommUdpRecord* r = m.records; r != nullptr; r = r->next) {
      if (r->state == kCommUdpConnecting && Channel(r) == channel &&
          r->peer.sin_family == AF_INET && r->identifier == acknowledgement &&
          r->peer.sin_addr.s_addr == source.sin_addr.s_addr) {
        r->peer = source;
        r->timersSettled = false;
        break;
      }
    }
  }
  if (candidate != nullptr && length == 0 &&
      (candidate->peer.sin_addr.s_addr == 0 || UdpSameAddress(candidate->peer, source))) {
    // The peer is set before UdpControl, which fills in the published addresses and sends the
    // accept from it. A listener without a peer address takes any source; one with an address
    // takes only that address and port.
    candidate->peer = source;
    candidate->state = kCommUdpConnected;
    candidate->timersSettled = false;
    UdpControl(candidate, word, acknowledgement, length, now);
  }
}

// Reads the next datagram of any record's socket; its size, or 0 when none waits.
int32_t ReadDatagram(uint8_t* buffer, int32_t capacity, SocketRecord** from, sockaddr_in* source) {
  SocketRecord* tried = nullptr;
  for (CommUdpRecord* r = Module().records; r != nullptr; r = r->next) {
    // Records sharing a socket sit next to each other often enough that remembering the last one
    // tried spares repeated reads.
    if (r->socket == nullptr || r->socket == tried) continue;
    tried = r->socket;
    // A socket with nothing buffered would give nothing: skipped without its lock.
    if (!SocketHoldsPacket(r->socket)) continue;
    int32_t sourceLength = sizeof *source;
    const int32_t got = SocketRecvfrom(r->socket, buffer, capacity, 0,
                                       reinterpret_cast<sockaddr*>(source), &sourceLength);
    if (got > 0) {
      *from = r->socket;
      return got;
    }
  }
  return 0;
}

// The socket layer leaves the arrival tick in the padding of the source address, big-endian at
// byte 8, right after family, port and address.
uint32_t ArrivalTick(const sockaddr_in& source) {
  return ReadBigEndian32(reinterpret_cast<const uint8_t*>(&source) + 8);
}

// Reads until no socket has a datagram, each handled at its own arrival tick, and then runs the
// timers once at the current tick even if nothing came. The caller holds the module lock.
void UdpPassLocked() {
  // Room for one byte more than a datagram may have, so that a longer one shows.
  uint8_t buffer[kCommUdpDatagramMax + 1];
  for (;;) {
    SocketRecord* from = nullptr;
    sockaddr_in source{};
    const int32_t got = ReadDatagram(buffer, sizeof buffer, &from, &source);
    if (got <= 0) {
      Process(nullptr, nullptr, 0, source, GetSdkTick());
      break;
    }
    const uint32_t tick = ArrivalTick(source);
    // The arrival tick is wiped so that it does not travel into a stored peer address.
    std::memset(source.sin_zero, 0, sizeof source.sin_zero);
    Process(from, buffer, got, source, tick);
  }
  Module().skippedPasses.store(0);
}

// Runs as the socket's callback and never waits for the lock. If it is held, the pass is counted
// as skipped and left to the holder, which picks it up in ~Locked or UdpSend.
int32_t ReceivePass(SocketRecord*, int32_t, void*) {
  if (SdkLockTry(&ModuleLock()) == 0) {
    Module().skippedPasses.fetch_add(1);
    // A holder looks for skipped passes once it has let the lock go; one that let it go
    // before this count showed is covered by trying once more.
    if (SdkLockTry(&ModuleLock()) == 0) return 0;
  }
  UdpPassLocked();
  SdkLockLeave(&ModuleLock());
  return 0;
}

// Starts a fresh connection's numbering and drops whatever either ring still held. Listen and
// connect call it under the lock; a release does not, so received packets stay readable until
// then.
void ResetQueues(CommUdpRecord* r) {
  const uint32_t now = GetSdkTick();
  r->timersSettled = false;
  r->receiveRing.head.store(0);
  r->receiveRing.tail.store(0);
  r->sendRing.head.store(0);
  r->sendRing.tail.store(0);
  r->sendRing.nextToSend = 0;
  r->expectedReliable = kCommUdpFirstReliable;
  r->nextReliable = kCommUdpFirstReliable;
  r->expectedUnreliable = kCommUdpFirstUnreliable;
  r->nextUnreliable = kCommUdpFirstUnreliable;
  r->acknowledgedExpected = kCommUdpFirstReliable;
  r->highestSent = kCommUdpFirstReliable - 1;
  r->bytesSinceAck = 0;
  r->lastSendTick = now - 5000;
  r->lastReceiveTick = now - 5000;
}

// Splits "address[:port[:port]][#name]"; false when the text is too long.
struct AddressText {
  uint32_t address = 0;
  uint16_t port = 0;
  uint16_t port2 = 0;
  int32_t bits = 0;
  uint32_t identifier = 0;
};

// Only the part before '#' is limited, to 127 characters; the name is reduced to a hash. Without
// '#' the identifier is 0, and both ends must arrive at the same one to connect.
bool ParseAddress(const char* text, AddressText* out) {
  if (text == nullptr) return false;
  const char* hash = std::strchr(text, '#');
  const size_t length = hash != nullptr ? static_cast<size_t>(hash - text) : std::strlen(text);
  if (length >= static_cast<size_t>(kAddressTextMax)) return false;
  char head[kAddressTextMax];
  std::memcpy(head, text, length);
  head[length] = '\0';
  out->bits = SockaddrInParse(head, &out->address, &out->port, &out->port2);
  out->identifier = hash != nullptr ? LobbyStringHash(hash + 1) : 0;
  return true;
}

// Takes host order and stores network order; address 0 stands for any local interface.
sockaddr_in UdpMakeAddress(uint32_t hostAddress, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = SocketHtonl(hostAddress);
  address.sin_port = SocketHtons(port);
  return address;
}

// Finds a socket already bound to the port by another record. Called under the module lock; wire
// records have no socket and are passed over.
SocketRecord* SharedSocket(const CommUdpRecord* self, uint16_t port) {
  for (CommUdpRecord* r = Module().records; r != nullptr; r = r->next) {
    if (r != self && r->socket != nullptr && r->boundPort == port) return r->socket;
  }
  return nullptr;
}

int32_t BindResult(int32_t result) {
  return result == kSocketInvalid ? kCommBindInvalid : kCommBindFailed;
}

// Callers choose the socket under the lock and close it here after the lock's scope has ended.
// Null means there is nothing to close.
void CloseSocketOutside(SocketRecord* socket) {
  if (socket != nullptr) SocketClose(socket);
}

// The socket is opened outside the lock, so the situation is examined again inside it: the record
// must still be idle, and another record may have bound the port meanwhile, in which case that
// socket is shared and the new one closed.
int32_t ListenOn(CommModule* module, const char* text, const CommUdpWire* wire) {
  CommUdpRecord* r = UdpOf(module);
  AddressText parsed;
  if (!ParseAddress(text, &parsed) || (parsed.bits & kSockaddrParsedPort) == 0) {
    return kCommBadAddress;
  }
  // Every member of a hosted game listens on the one game port: only the first needs a
  // socket of its own, and a join must not fail for want of one it would close at once.
  bool portOpen = false;
  if (wire == nullptr) {
    Locked lock;
    portOpen = SharedSocket(r, parsed.port) != nullptr;
  }
  SocketRecord* socket = nullptr;
  SocketRecord* toClose = nullptr;
  int32_t result = 0;
  for (bool again = true; again;) {
    again = false;
    if (wire == nullptr && !portOpen && socket == nullptr) {
      socket = SocketOpen(AF_INET, kSocketDatagram, 0);
      if (socket == nullptr) return kCommNoSocket;
    }
    Locked lock;
    if (r->state != kCommUdpIdle) {
      toClose = socket;
      result = kCommNotIdle;
      break;
    }
    // The loop repeats at most once, since the second round enters this scope with a socket in
    // hand.
    SocketRecord* shared = wire == nullptr ? SharedSocket(r, parsed.port) : nullptr;
    if (wire == nullptr && shared == nullptr && socket == nullptr) {
      // The port's last record ended since the look: this one opens it after all.
      portOpen = false;
      again = true;
      continue;
    }
    ResetQueues(r);
    r->peer = sockaddr_in{};
    if (wire != nullptr) {
      r->wire = wire;
      r->boundPort = wire->localPort;
      r->state = kCommUdpListening;
    } else if (shared != nullptr) {
      toClose = socket;
      r->socket = shared;
      r->boundPort = parsed.port;
      r->state = kCommUdpListening;
    } else {
      const sockaddr_in local = UdpMakeAddress(0, parsed.port);
      const int32_t bound =
          SocketBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
      if (bound != 0) {
        toClose = socket;
        // A failed bind leaves the record failed, not idle: another listen is refused until
        // unlisten has reset it.
        r->state = kCommUdpFailed;
        result = BindResult(bound);
      } else {
        r->socket = socket;
        r->boundPort = parsed.port;
        SocketCallback(socket, kSocketCallbackOnArrival, 100, nullptr, &ReceivePass);
        r->state = kCommUdpListening;
      }
    }
    if (result == 0) {
      r->identifier = parsed.identifier;
      if ((parsed.bits & kSockaddrParsedAddress) != 0) {
        // With a single number the peer is expected one port above: listening on 5000 expects
        // 5001. That matches ConnectTo, which binds 5001 when told to reach 5000.
        const uint16_t peerPort = (parsed.bits & kSockaddrParsedSecondNumber) != 0
                                      ? parsed.port2
                                      : static_cast<uint16_t>(parsed.port + 1);
        r->peer = UdpMakeAddress(parsed.address, peerPort);
      }
    }
  }
  CloseSocketOutside(toClose);
  return result;
}

// With one port number it is the remote one and the local port is the next; with two, the first is
// local and the second remote. Socket work happens outside the lock, so idleness is checked both
// before it and again when the record is filled in.
int32_t ConnectTo(CommModule* module, const char* text, const CommUdpWire* wire) {
  CommUdpRecord* r = UdpOf(module);
  AddressText parsed;
  if (!ParseAddress(text, &parsed) || (parsed.bits & kSockaddrParsedAddress) == 0 ||
      (parsed.bits & kSockaddrParsedPort) == 0) {
    return kCommBadAddress;
  }
  uint16_t localPort = static_cast<uint16_t>(parsed.port + 1);
  uint16_t remotePort = parsed.port;
  if ((parsed.bits & kSockaddrParsedSecondNumber) != 0) {
    localPort = parsed.port;
    remotePort = parsed.port2;
  }
  {
    // Checked before a socket is made, so that a busy record neither leaks one nor changes.
    Locked lock;
    if (r->state != kCommUdpIdle) return kCommNotIdle;
  }
  SocketRecord* socket = nullptr;
  uint16_t boundPort = localPort;
  if (wire == nullptr) {
    Locked lock;
    socket = SharedSocket(r, localPort);
  }
  bool opened = false;
  if (wire == nullptr && socket == nullptr) {
    socket = SocketOpen(AF_INET, kSocketDatagram, 0);
    if (socket == nullptr) return kCommNoSocket;
    opened = true;
    sockaddr_in local = UdpMakeAddress(0, localPort);
    if (SocketBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      // If the wanted port is taken, any free one will do: the peer learns it from the source
      // address of the request.
      local = UdpMakeAddress(0, 0);
      const int32_t bound =
          SocketBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
      if (bound != 0) {
        SocketClose(socket);
        return BindResult(bound);
      }
    }
    // The real port is read back because SharedSocket compares boundPort, and a record listed
    // under the wrong port would lend out the wrong socket.
    sockaddr_in actual{};
    SocketInfo(socket, FourCC("bind"), 0, &actual, sizeof actual);
    boundPort = SocketNtohs(actual.sin_port);
  }
  {
    Locked lock;
    if (r->state == kCommUdpIdle) {
      r->identifier = parsed.identifier;
      ResetQueues(r);
      r->peer = UdpMakeAddress(parsed.address, remotePort);
      if (wire != nullptr) {
        r->wire = wire;
        r->boundPort = wire->localPort;
      } else {
        r->socket = socket;
        r->boundPort = boundPort;
        // A shared socket already received its callback from the record that opened it.
        if (opened) SocketCallback(socket, kSocketCallbackOnArrival, 100, nullptr, &ReceivePass);
      }
      r->state = kCommUdpConnecting;
      return 0;
    }
  }
  // Another thread made the record busy meanwhile; the new socket is not kept.
  if (opened) SocketClose(socket);
  return kCommNotIdle;
}

// Back to idle: a disconnect when connected, the socket released. The socket to close after
// the lock is left, or null.
SocketRecord* UdpReleaseLocked(CommUdpRecord* r) {
  // The disconnect needs the socket and the peer, so it goes out before either is let go. It is
  // sent once and not confirmed; a peer that misses it ends through its own silence limit.
  if (r->state == kCommUdpConnected) {
    UdpSendControl(r, kCommUdpDisconnect, r->identifier, GetSdkTick());
  }
  // Asked while r->socket is still set, as the search compares against it.
  SocketRecord* toClose = UsedByOthers(r) ? nullptr : r->socket;
  r->timersSettled = false;
  r->socket = nullptr;
  r->wire = nullptr;
  r->boundPort = 0;
  r->state = kCommUdpIdle;
  return toClose;
}

int32_t UdpRelease(CommModule* module) {
  SocketRecord* toClose;
  {
    Locked lock;
    toClose = UdpReleaseLocked(UdpOf(module));
  }
  CloseSocketOutside(toClose);
  return 0;
}

void UdpDestroy(CommModule* module) {
  if (module == nullptr) return;
  CommUdpRecord* r = UdpOf(module);
  SocketRecord* toClose;
  {
    Locked lock;
    for (CommUdpRecord** link = &Module().records; *link != nullptr; link = &(*link)->next) {
      if (*link == r) {
        *link = r->next;
        break;
      }
    }
    // Unlinked first: the socket is not someone else's once this record has left the list.
    r->next = nullptr;
    if (r->state == kCommUdpConnected) {
      UdpSendControl(r, kCommUdpDisconnect, r->identifier, GetSdkTick());
    }
    toClose = UsedByOthers(r) ? nullptr : r->socket;
    r->socket = nullptr;
  }
  CloseSocketOutside(toClose);
  // Copied out first, because the record's own memory is freed with it after the destructor has
  // run.
  const uint32_t group = r->memGroup;
  P2PNet_MemFree(r->receiveRing.buffer, kCommUdpTag, group);
  P2PNet_MemFree(r->sendRing.buffer, kCommUdpTag, group);
  r->~CommUdpRecord();
  P2PNet_MemFree(r, kCommUdpTag, group);
}

int32_t UdpResolve(CommModule*, const char*, char*, int32_t) { return kCommNotSupported; }
void UdpUnresolve(CommModule*) {}
int32_t UdpListen(CommModule* module, const char* text) { return ListenOn(module, text, nullptr); }
int32_t UdpConnect(CommModule* module, const char* text) { return ConnectTo(module, text, nullptr); }

// Raises an event along with the installation, so the new callback is called on the next timer run
// without waiting for a packet.
void UdpInstallCallback(CommModule* module, CommEventFn function) {
  Locked lock;
  CommUdpRecord* r = UdpOf(module);
  r->userCallback = function;
  r->pendingEvents |= kCommEventCallback;
  r->timersSettled = false;
}

// Idle and closed both report offline; CommUdpState tells them apart.
int32_t UdpStatus(CommModule* module) {
  Locked lock;
  switch (UdpOf(module)->state) {
    case kCommUdpFailed:
      return kCommStatusFailure;
    case kCommUdpConnecting:
    case kCommUdpListening:
      return kCommStatusConnecting;
    case kCommUdpConnected:
      return kCommStatusOnline;
    default:
      return kCommStatusOffline;
  }
}

uint32_t UdpTick(CommModule*) { return GetSdkTick(); }

// Returns a negative-style code from the kComm set when refused, 0 when the ring is full, 1 for an
// unreliable packet, and otherwise the number of reliable packets held, at least 1. An empty
// packet is not sent and only reports the count.
int32_t UdpSend(CommModule* module, const void* payload, int32_t length, uint32_t flags) {
  CommUdpRecord* r = UdpOf(module);
  Locked lock;
  UdpRing& ring = r->sendRing;
  r->timersSettled = false;
  if (r->state != kCommUdpConnected) return kCommNotConnected;
  if (ring.Count() >= ring.size) return 0;
  // The datagram's payload area bounds a packet whatever the slot size.
  if (length < 0 || length > ring.slotSize - kUdpSlotHeader || length > kCommUdpPayloadMax) {
    return kCommTooLong;
  }
  if (length == 0) return static_cast<int32_t>(ring.Count()) + 1;
  if (payload == nullptr) return kCommTooLong;
  const uint32_t now = GetSdkTick();
  if ((flags & kCommSendUnreliable) != 0) {
    const uint32_t sequence = r->nextUnreliable;
    // Unreliable numbers cycle within one byte, from 255 back to the first, apart from the
    // reliable numbering.
    r->nextUnreliable = sequence == 255 ? kCommUdpFirstUnreliable : sequence + 1;
    sockaddr_in to = r->peer;
    if ((flags & kCommSendBroadcast) != 0) to.sin_addr.s_addr = 0xFFFFFFFFu;
    r->acknowledgedExpected = r->expectedReliable;
    // Sent once straight from the caller's memory and never queued. The result is not reported: a
    // failure looks to the caller like a loss on the way.
    UdpSendDatagram(r, sequence, r->expectedReliable - 1, static_cast<const uint8_t*>(payload),
                 length, to, now);
    return 1;
  }
  const uint32_t head = ring.head.load();
  UdpSlot* slot = ring.At(head);
  slot->length = static_cast<uint32_t>(length);
  slot->tick = now;
  slot->sequence = r->nextReliable++;
  slot->acknowledgement = r->expectedReliable - 1;
  std::memcpy(slot->payload, payload, static_cast<size_t>(length));
  ring.head.store(head + 1);
  // With 16 or more packets held, the send is left to the timers and to resend requests, since the
  // window is what holds them back.
  if (ring.Count() < 16) {
    UdpTransmit(r, now);
    // Datagrams whose pass was skipped may hold acknowledgements that free slots, so they are read
    // now instead of when the scope ends.
    if (Module().skippedPasses.load() != 0) UdpPassLocked();
  }
  // The pass above may have emptied the ring; 0 would read as "full", so at least 1 is returned.
  return static_cast<int32_t>(std::max<uint32_t>(ring.Count(), 1));
}

// Works without the lock: acquire on head makes the slot's contents visible, and release on tail
// hands the slot back only after the copy. One thread at a time may take packets from a record.
int32_t UdpTake(CommModule* module, void* buffer, int32_t size, uint32_t* tick, bool remove) {
  UdpRing& ring = UdpOf(module)->receiveRing;
  const uint32_t tail = ring.tail.load(std::memory_order_acquire);
  if (tail == ring.head.load(std::memory_order_acquire)) return kCommNothingQueued;
  const UdpSlot* slot = ring.At(tail);
  const int32_t length = static_cast<int32_t>(slot->length);
  if (buffer != nullptr && size > 0) {
    std::memcpy(buffer, slot->payload, static_cast<size_t>(std::min(size, length)));
  }
  if (tick != nullptr) *tick = slot->tick;
  if (remove) ring.tail.store(tail + 1, std::memory_order_release);
  // The full length is returned even if the buffer was smaller. A removed packet is gone then, so
  // a caller unsure of the size peeks first.
  return length;
}

int32_t UdpPeek(CommModule* module, void* buffer, int32_t size, uint32_t* tick) {
  return UdpTake(module, buffer, size, tick, false);
}
int32_t UdpRecv(CommModule* module, void* buffer, int32_t size, uint32_t* tick) {
  return UdpTake(module, buffer, size, tick, true);
}

}  // namespace

CommModule* CommUdpConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue) {
  if (maxPacket <= 0 || receiveQueue <= 0 || sendQueue <= 0) return nullptr;
  // Rounded up to a multiple of four, which keeps each slot's 32-bit fields aligned. A packet size
  // of 101 gives 120 bytes, leaving room for 104 of payload.
  const int32_t slotSize = std::min(kUdpSlotSizeMax, (maxPacket + kUdpSlotHeader + 3) & ~3);
  const uint32_t group = SdkMemGroupCurrent();
  void* block = P2PNet_MemAlloc(sizeof(CommUdpRecord), kCommUdpTag, group);
  if (block == nullptr) return nullptr;
  auto* r = new (block) CommUdpRecord;
  const size_t receiveBytes = static_cast<size_t>(slotSize) * static_cast<size_t>(receiveQueue);
  const size_t sendBytes = static_cast<size_t>(slotSize) * static_cast<size_t>(sendQueue);
  r->receiveRing.buffer = static_cast<uint8_t*>(P2PNet_MemAlloc(receiveBytes, kCommUdpTag, group));
  r->sendRing.buffer = static_cast<uint8_t*>(P2PNet_MemAlloc(sendBytes, kCommUdpTag, group));
  r->memGroup = group;
  if (r->receiveRing.buffer == nullptr || r->sendRing.buffer == nullptr) {
    P2PNet_MemFree(r->receiveRing.buffer, kCommUdpTag, group);
    P2PNet_MemFree(r->sendRing.buffer, kCommUdpTag, group);
    r->~CommUdpRecord();
    P2PNet_MemFree(r, kCommUdpTag, group);
    return nullptr;
  }
  std::memset(r->receiveRing.buffer, 0, receiveBytes);
  std::memset(r->sendRing.buffer, 0, sendBytes);
  r->receiveRing.slotSize = slotSize;
  r->receiveRing.size = static_cast<uint32_t>(receiveQueue);
  r->sendRing.slotSize = slotSize;
  r->sendRing.size = static_cast<uint32_t>(sendQueue);
  r->construct = &CommUdpConstruct;
  r->destroy = &UdpDestroy;
  r->resolve = &UdpResolve;
  r->unresolve = &UdpUnresolve;
  r->listen = &UdpListen;
  r->unlisten = &UdpRelease;
  r->connect = &UdpConnect;
  r->unconnect = &UdpRelease;
  r->callback = &UdpInstallCallback;
  r->status = &UdpStatus;
  r->tick = &UdpTick;
  r->send = &UdpSend;
  r->peek = &UdpPeek;
  r->recv = &UdpRecv;
  std::memcpy(r->typeName, "UDP ", 5);
  r->state = kCommUdpIdle;
  // Starts the periodic interval now, so the first periodic event comes after more than 250 ticks.
  r->lastPeriodicTick = GetSdkTick();
  Locked lock;
  // Linked last and under the lock: from here on a pass on another thread may run this record's
  // timers, so everything else must be in place.
  r->next = Module().records;
  Module().records = r;
  return r;
}

int32_t CommUdpState(const CommModule* module) {
  Locked lock;
  return UdpOf(module)->state;
}

uint32_t CommUdpIdentifier(const CommModule* module) {
  Locked lock;
  return UdpOf(module)->identifier;
}

uint32_t CommUdpRedundancyLimit() {
  Locked lock;
  return Module().redundancyLimit;
}

uint32_t CommUdpMalformedDatagrams() { return Module().malformed.load(); }
// The passes still waiting to be made up for, not a running total: each completed pass sets it
// back to zero.
uint32_t CommUdpSkippedPasses() { return Module().skippedPasses.load(); }

int32_t CommUdpWireListen(CommModule* module, const char* address, const CommUdpWire* wire) {
  if (wire == nullptr) return kCommNoSocket;
  return ListenOn(module, address, wire);
}

int32_t CommUdpWireConnect(CommModule* module, const char* address, const CommUdpWire* wire) {
  if (wire == nullptr) return kCommNoSocket;
  return ConnectTo(module, address, wire);
}

void CommUdpWireDatagram(const CommUdpWire* wire, const uint8_t* datagram, int32_t length,
                         const sockaddr_in& source, uint32_t tick) {
  // Does for a wire what a socket pass does, with the caller supplying the clock. A null datagram
  // only runs the timers at `tick`, and they run for every record, not just those on this wire.
  Locked lock;
  Process(wire, datagram, datagram != nullptr ? length : 0, source, tick);
}
