/*
 * Carries packets over UDP datagrams, each beginning with a kind byte that marks it as control,
 * unreliable data, reliable data or an acknowledgement. SrpUpdate drives the protocol: it repeats
 * the opening datagram, reads what has arrived, sends or resends the oldest reliable packet and
 * then reports events. It runs from the socket layer's callback, from a reliable send, or from
 * CommSrpWireDatagram when a wire stands in for the socket. Protocol state is changed under the
 * record lock, while peek and recv read the receive ring without it, relying on its atomic
 * counters. A record starts from idle and has to be released to idle before it can listen or
 * connect again.
 */
#include "online/links/comm_srp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_lock.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "online/sockets/socket_lookup.h"
#include "platform/tick_time.h"
#include "platform/byte_fields.h"

namespace {

constexpr uint32_t kCommSrpTag = FourCC("csrp");
constexpr int32_t kSrpSlotSizeMax = 32764;
constexpr int32_t kSrpSlotHeader = 8;     // tick, wire length; then the kind byte and payload
// Eight bytes of slot header, one kind byte and two to spare: a 112-byte slot takes a payload of
// up to 101 bytes.
constexpr int32_t kSendOverhead = 11;  // what send keeps free of a slot
constexpr uint32_t kSrpInterval = 100;

// A ring of fixed-size slots with one producer and one consumer. The producer moves head and the
// consumer moves tail; each publishes its step with a release store after it has finished with the
// slot's bytes.
struct SrpRing {
  int32_t slotSize = 0;
  uint32_t size = 0;
  std::atomic<uint32_t> head{0};
  std::atomic<uint32_t> tail{0};
  uint8_t* buffer = nullptr;

  // The counters run on and are reduced to an index here, so counter 10 in a ring of 8 is slot 2.
  uint8_t* At(uint32_t counter) const {
    return buffer + static_cast<size_t>(counter % size) * static_cast<size_t>(slotSize);
  }
  // The unsigned difference is the fill: 0 is empty and `size` is full, so no slot has to stay
  // unused to tell the two apart.
  uint32_t Count() const {
    return head.load(std::memory_order_acquire) - tail.load(std::memory_order_acquire);
  }
};

// Copies because the pointer is a plain byte address. The words are in the machine's own byte
// order, which is enough as slot headers never go on the wire.
uint32_t Load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
void Store32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, sizeof value); }

struct CommSrpRecord : CommModule {
  // Kept as a pointer, not a copy: the caller's structure has to live until the record is
  // released.
  const CommSrpWire* wire = nullptr;  // in place of a socket
  sockaddr_in peer{};                 // family AF_INET when known
  bool peerFixed = false;             // datagrams from anyone else are ignored
  uint32_t expectedIp = 0;            // a listener's only accepted address (network order)
  std::atomic<int32_t> state{kCommSrpIdle};

  SrpRing receiveRing;
  uint32_t reserve = 0;  // free slots unreliable packets leave for reliable ones
  SrpRing sendRing;
  uint32_t nextUnreliable = 0;
  int32_t lastUnreliable = -1;
  uint32_t nextReliable = 0;
  // -1 before the first packet, so that the expected number, last + 1, begins at 0.
  int32_t lastReliable = -1;
  // The oldest queued packet: whether it has been on the wire, and when it last went.
  bool outstandingSent = false;
  uint32_t outstandingTick = 0;
  // Moves only when a datagram was sent whole; it times both the opening datagrams and the
  // keep-alives.
  uint32_t lastSendTick = 0;

  int32_t callbackNesting = 0;
  // Event bits gathered until SrpRunCallback can hand them over; without a callback they stay
  // here.
  uint32_t pendingEvents = 0;
  CommEventFn userCallback = nullptr;
  // An update is running on the lock's holder: a send from its hook or callback only queues.
  bool updating = false;
  // Sized one byte above the largest datagram a slot holds: for a 112-byte slot, 105 against 104.
  uint8_t* scratch = nullptr;  // one datagram and a byte, so that a longer one shows
  int32_t scratchSize = 0;
  uint8_t* sendBuffer = nullptr;  // an unreliable datagram being sent
  std::atomic<uint32_t> dropped{0};

  // The wire's one waiting datagram.
  const uint8_t* wireData = nullptr;
  int32_t wireLength = 0;
  sockaddr_in wireSource{};
  uint32_t wireTick = 0;

  SdkLock lock;  // "SRP"
};

CommSrpRecord* SrpOf(CommModule* module) { return static_cast<CommSrpRecord*>(module); }


// Compares the fields rather than the whole structure, leaving out sin_zero, where the socket
// layer puts a receive time.
bool SrpSameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

sockaddr_in SrpMakeAddress(uint32_t hostAddress, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = SocketHtonl(hostAddress);
  address.sin_port = SocketHtons(port);
  return address;
}

// Under the record lock.
void SrpSendDatagram(CommSrpRecord* r, const uint8_t* bytes, int32_t length, const sockaddr_in& to,
                  uint32_t now) {
  int32_t result;
  if (r->socket != nullptr) {
    result = SocketSendto(r->socket, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to),
                          sizeof to);
  } else if (r->wire != nullptr && r->wire->send != nullptr) {
    result = r->wire->send(r->wire->context, bytes, length, to);
  } else {
    return;
  }
  if (result != length) return;
  r->lastSendTick = now;
  r->bytesSent.fetch_add(static_cast<uint32_t>(length), std::memory_order_relaxed);
  r->packetsSent.fetch_add(1, std::memory_order_relaxed);
}

void SendKind(CommSrpRecord* r, uint8_t kind, const sockaddr_in& to, uint32_t now) {
  SrpSendDatagram(r, &kind, 1, to, now);
}

// Publishes the addresses in host byte order. The local port is asked of the socket, which knows
// what it was really bound to.
void SrpFillAddresses(CommSrpRecord* r) {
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

// One datagram into the scratch buffer: its size, 0 when none waits, negative on a socket
// error.
int32_t ReadOne(CommSrpRecord* r, sockaddr_in* source, uint32_t* tick) {
  if (r->socket != nullptr) {
    int32_t sourceLength = sizeof *source;
    const int32_t got = SocketRecvfrom(r->socket, r->scratch, r->scratchSize, 0,
                                       reinterpret_cast<sockaddr*>(source), &sourceLength);
    // The layer answers -1 when no receive is waiting; only a failed one is an error.
    if (got <= 0) return got == kSocketFailed ? -1 : 0;
    {
      // The socket layer leaves the arrival tick, most significant byte first, in the last eight
      // bytes of the address. It is read and then cleared, so that the source is a plain address
      // again.
      const auto* stamp = reinterpret_cast<const uint8_t*>(source) + 8;
      *tick = ReadBigEndian32(stamp);
      std::memset(source->sin_zero, 0, sizeof source->sin_zero);
    }
    return got;
  }
  if (r->wireData == nullptr) return 0;
  // Kept whole, as the socket layer would cut it only past its own buffer: a longer one
  // shows as one byte too many.
  const int32_t got = std::min(r->wireLength, r->scratchSize);
  if (got > 0) std::memcpy(r->scratch, r->wireData, static_cast<size_t>(got));
  *source = r->wireSource;
  *tick = r->wireTick;
  // Marks the datagram as taken, so the read loop finds nothing on its next round and ends.
  r->wireData = nullptr;
  return r->wireLength == 0 ? -1 : got;  // an empty one is dropped below, not read as "none"
}

// Copies a datagram, kind byte included, into the next receive slot. The caller must have checked
// that a slot is free and that the length fits, as nothing is tested here.
void Store(CommSrpRecord* r, const uint8_t* datagram, int32_t length, uint32_t tick) {
  SrpRing& ring = r->receiveRing;
  const uint32_t head = ring.head.load(std::memory_order_relaxed);
  uint8_t* slot = ring.At(head);
  Store32(slot, tick);
  // Counts the kind byte, unlike the length in a send slot; SrpTake subtracts the one again.
  Store32(slot + 4, static_cast<uint32_t>(length));
  std::memcpy(slot + kSrpSlotHeader, datagram, static_cast<size_t>(length));
  // Comes after the slot is filled: SrpTake runs without the lock and trusts the slot as soon as
  // it sees the new head.
  ring.head.store(head + 1, std::memory_order_release);
  r->pendingEvents |= kCommEventPacket;
  if (r->receiveHook != nullptr) r->receiveHook(r, slot + kSrpSlotHeader + 1, length - 1, tick);
}

void Drop(CommSrpRecord* r) { r->dropped.fetch_add(1, std::memory_order_relaxed); }

// Moves the record between its states on a control datagram. A listener adopts the sender of the
// first acceptable request as its peer; from then on fromPeer decides who is heard. Refused
// datagrams count as dropped, not as received.
void SrpControl(CommSrpRecord* r, uint8_t kind, const sockaddr_in& source, bool fromPeer,
             uint32_t now) {
  const int32_t state = r->state.load();
  switch (kind) {
    case kCommSrpRequest:
      if (state == kCommSrpListening &&
          (r->expectedIp == 0 || source.sin_addr.s_addr == r->expectedIp)) {
        r->peer = source;
        r->peerFixed = true;
        SrpFillAddresses(r);
        r->state = kCommSrpConnected;
      } else if (!fromPeer) {
        Drop(r);
        return;
      }
      SendKind(r, kCommSrpAccept, source, now);  // also a repeat: our answer may be lost
      break;
    case kCommSrpHello:
      // The listener's real port; only its address was known.
      if (state != kCommSrpConnecting || source.sin_addr.s_addr != r->peer.sin_addr.s_addr) {
        Drop(r);
        return;
      }
      // From here on requests go to the port the hello came from, and an accept from that port
      // matches the peer.
      r->peer = source;
      break;
    case kCommSrpAccept:
      if (!fromPeer) {
        Drop(r);
        return;
      }
      if (state == kCommSrpConnecting) {
        SrpFillAddresses(r);
        r->state = kCommSrpConnected;
      }
      break;
    case kCommSrpKeepAlive:
      if (!fromPeer) {
        Drop(r);
        return;
      }
      break;
    default:  // disconnect
      if (!fromPeer) {
        Drop(r);
        return;
      }
      if (state == kCommSrpConnected) r->state = kCommSrpClosed;
      break;
  }
  r->bytesReceived.fetch_add(1, std::memory_order_relaxed);
  r->packetsReceived.fetch_add(1, std::memory_order_relaxed);
}

// Handles data from the peer of a live connection. The top two bits of the kind byte give the
// class and the low six a number from 0 to 63.
void SrpData(CommSrpRecord* r, const uint8_t* datagram, int32_t length, uint32_t tick,
          uint32_t now) {
  const uint8_t kind = datagram[0];
  const int32_t number = kind & 0x3F;
  r->bytesReceived.fetch_add(static_cast<uint32_t>(length), std::memory_order_relaxed);
  r->packetsReceived.fetch_add(1, std::memory_order_relaxed);
  SrpRing& ring = r->receiveRing;
  const uint32_t used = ring.Count();
  switch (kind & 0xC0) {
    case kCommSrpUnreliable:
      // With a queue of 32 the reserve is 4, so an unreliable packet is stored only while at least
      // 5 slots are free; otherwise it is lost. A queue shorter than 8 has no reserve.
      if (ring.size - used > r->reserve) Store(r, datagram, length, tick);
      r->lastUnreliable = number;
      break;
    case kCommSrpReliable:
      if (used >= ring.size) return;  // no answer: it comes again
      // Numbers wrap at 64: after 63 comes (63 + 1) & 0x3F = 0. Since the sender keeps one
      // reliable packet in flight, a number is either the next one or a repeat; others get no
      // answer.
      if (number == ((r->lastReliable + 1) & 0x3F)) {
        // Stored before it is acknowledged, because the acknowledgement lets the sender discard
        // its copy.
        Store(r, datagram, length, tick);
        r->lastReliable = number;
        SendKind(r, static_cast<uint8_t>(kCommSrpAck + number), r->peer, now);
      } else if (number == r->lastReliable) {
        // A repeat: our acknowledgement was lost.
        SendKind(r, static_cast<uint8_t>(kCommSrpAck + number), r->peer, now);
      }
      break;
    default: {  // acknowledgement
      SrpRing& out = r->sendRing;
      const uint32_t tail = out.tail.load(std::memory_order_relaxed);
      // An acknowledgement counts only for a packet that has been on the wire and has not been
      // acknowledged; a late duplicate ends here or at the number check below.
      if (!r->outstandingSent || tail == out.head.load(std::memory_order_acquire)) return;
      if ((out.At(tail)[kSrpSlotHeader] & 0x3F) != number) return;
      r->outstandingSent = false;
      // Frees the slot. The update's send step comes after its read loop, so the next queued
      // packet can leave in the same pass.
      out.tail.store(tail + 1, std::memory_order_release);
      break;
    }
  }
}

// Sorts a datagram by its kind byte, so it needs at least one byte; ReadOne never passes an empty
// one on as data.
void SrpHandle(CommSrpRecord* r, const uint8_t* datagram, int32_t length, const sockaddr_in& source,
            uint32_t tick, uint32_t now) {
  const uint8_t kind = datagram[0];
  const bool fromPeer = r->peerFixed && SrpSameAddress(source, r->peer);
  if (kind >= kCommSrpRequest && kind <= kCommSrpDisconnect) {
    SrpControl(r, kind, source, fromPeer, now);
  } else if (kind < kCommSrpUnreliable) {
    Drop(r);  // no such kind
  } else if (r->state.load() != kCommSrpConnected || !fromPeer) {
    Drop(r);  // data only on a connection, and only from its peer
  } else {
    SrpData(r, datagram, length, tick, now);
  }
}

// Clears the events before the call, so that those raised during it are kept for a later update.
// The callback runs with the record lock held.
void SrpRunCallback(CommSrpRecord* r) {
  if (r->pendingEvents != 0 && r->callbackNesting == 0 && r->userCallback != nullptr) {
    const uint32_t events = r->pendingEvents;
    r->pendingEvents = 0;
    ++r->callbackNesting;
    r->userCallback(r, events);
    --r->callbackNesting;
  }
}

// Under the record lock.
void SrpUpdate(CommSrpRecord* r, uint32_t now) {
  // A hook or the callback may come back here through the record's own operations; a nested pass
  // would reuse the scratch buffer and the slot in use.
  if (r->updating) return;
  r->updating = true;
  const int32_t state = r->state.load();
  // The connecting side repeats its request. A listener that was given the other side's address
  // sends hellos, from which that side learns the port to use. A listener without an address stays
  // silent until a request comes.
  if ((state == kCommSrpConnecting || state == kCommSrpListening) &&
      r->peer.sin_family == AF_INET && r->peer.sin_port != 0 && r->peer.sin_addr.s_addr != 0 &&
      TicksSince(now, r->lastSendTick) >= kCommSrpRequestInterval) {
    SendKind(r, state == kCommSrpConnecting ? kCommSrpRequest : kCommSrpHello, r->peer, now);
  }
  for (;;) {
    // Read again on each round, as the datagram just handled may have closed the connection.
    const int32_t current = r->state.load();
    if (current != kCommSrpConnecting && current != kCommSrpListening &&
        current != kCommSrpConnected) {
      break;
    }
    sockaddr_in source{};
    uint32_t tick = now;
    const int32_t got = ReadOne(r, &source, &tick);
    if (got == 0) break;
    if (got < 0) {
      if (r->socket != nullptr) {
        // The socket stays with the record until unlisten, unconnect or destroy; closed is not
        // idle.
        r->state = kCommSrpClosed;
        break;
      }
      Drop(r);  // the wire's empty datagram
      continue;
    }
    if (got >= r->scratchSize) {
      Drop(r);  // longer than a slot holds
      continue;
    }
    SrpHandle(r, r->scratch, got, source, tick, now);
  }
  if (r->state.load() == kCommSrpConnected) {
    SrpRing& out = r->sendRing;
    const uint32_t tail = out.tail.load(std::memory_order_relaxed);
    if (tail == out.head.load(std::memory_order_acquire)) {
      // Sent only when no reliable packet is queued, as a queued one is itself sent again until it
      // is acknowledged.
      if (TicksSince(now, r->lastSendTick) > kCommSrpKeepAliveInterval) {
        SendKind(r, kCommSrpKeepAlive, r->peer, now);
      }
    } else if (!r->outstandingSent ||
               TicksSince(now, r->outstandingTick) >= kCommSrpResendInterval) {
      // One reliable packet in flight: the oldest, until it is acknowledged.
      uint8_t* slot = out.At(tail);
      const int32_t length = static_cast<int32_t>(Load32(slot + 4));
      // Runs before each transmission, resends included, on the payload inside the slot, so it may
      // see the same packet more than once.
      if (r->sendHook != nullptr) r->sendHook(r, slot + kSrpSlotHeader + 1, length, 0);
      SrpSendDatagram(r, slot + kSrpSlotHeader, length + 1, r->peer, now);
      // Set even if the send failed; the resend interval then brings the next try.
      r->outstandingSent = true;
      r->outstandingTick = now;
    }
  }
  // The send step is already over, so a reliable packet queued by the callback waits for a later
  // update.
  SrpRunCallback(r);
  r->updating = false;
}

// Called by the socket layer. If another thread holds the lock this pass is skipped rather than
// waited for; a later arrival or interval brings the next.
int32_t SrpPass(SocketRecord*, int32_t, void* userData) {
  auto* r = static_cast<CommSrpRecord*>(userData);
  if (SdkLockTry(&r->lock) == 0) return 0;
  SrpUpdate(r, GetSdkTick());
  SdkLockLeave(&r->lock);
  return 0;
}

// Prepares a new connection. Both sides must begin numbering at 0, and packets left from the last
// connection are discarded here, not at release.
void Reset(CommSrpRecord* r) {
  r->receiveRing.head.store(0);
  r->receiveRing.tail.store(0);
  r->sendRing.head.store(0);
  r->sendRing.tail.store(0);
  r->nextUnreliable = 0;
  r->lastUnreliable = -1;
  r->nextReliable = 0;
  r->lastReliable = -1;
  r->outstandingSent = false;
  r->peer = sockaddr_in{};
  r->peerFixed = false;
  r->expectedIp = 0;
  // So that the first request goes out at once.
  r->lastSendTick = GetSdkTick() - kCommSrpRequestInterval;
}

struct ParsedText {
  uint32_t address = 0;
  uint16_t port = 0;
  uint16_t port2 = 0;
  int32_t bits = 0;
};

// Null text leaves all bits clear, which SrpStart turns into a bad address.
ParsedText Parse(const char* text) {
  ParsedText parsed;
  if (text != nullptr) parsed.bits = SockaddrInParse(text, &parsed.address, &parsed.port, &parsed.port2);
  return parsed;
}

// A closed record still holds its socket or wire, so it is not idle until it has been released.
bool Idle(CommSrpRecord* r) {
  return r->state.load() == kCommSrpIdle && r->socket == nullptr && r->wire == nullptr;
}

// Opens and binds a datagram socket to the local port: 0, or the operation's failure.
int32_t OpenBound(uint16_t port, SocketRecord** out) {
  SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, 0);
  if (socket == nullptr) return kCommNoSocket;
  const sockaddr_in local = SrpMakeAddress(0, port);
  if (SocketBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    SocketClose(socket);
    return kCommBindFailed;
  }
  *out = socket;
  return 0;
}

// Common start of listening and connecting, over a socket or a wire. The text must hold a port,
// and for connecting an address too.
int32_t SrpStart(CommSrpRecord* r, bool listening, const char* text, const CommSrpWire* wire) {
  {
    SdkLockEnter(&r->lock);
    const bool idle = Idle(r);
    SdkLockLeave(&r->lock);
    if (!idle) return kCommNotIdle;
  }
  const ParsedText parsed = Parse(text);
  if ((parsed.bits & kSockaddrParsedPort) == 0) return kCommBadAddress;
  if (!listening && (parsed.bits & kSockaddrParsedAddress) == 0) return kCommBadAddress;
  const bool two = (parsed.bits & kSockaddrParsedSecondNumber) != 0;
  uint16_t localPort = parsed.port;
  // With a single number, the connecting side uses the port above the listener's. For 3000 the
  // listener binds 3000 and expects 3001, while the other side binds 3001 and sends to 3000. With
  // two numbers the first is local and the second remote on either side.
  uint16_t remotePort = two ? parsed.port2 : static_cast<uint16_t>(parsed.port + 1);
  if (!listening) {
    localPort = two ? parsed.port : static_cast<uint16_t>(parsed.port + 1);
    remotePort = two ? parsed.port2 : parsed.port;
  }
  SocketRecord* socket = nullptr;
  if (wire == nullptr) {
    const int32_t opened = OpenBound(localPort, &socket);
    if (opened != 0) return opened;
  }
  SdkLockEnter(&r->lock);
  // Tested again because the lock was free while the socket was opened and another start may have
  // won; the new socket is then given back.
  if (!Idle(r)) {
    SdkLockLeave(&r->lock);
    if (socket != nullptr) SocketClose(socket);
    return kCommNotIdle;
  }
  Reset(r);
  if ((parsed.bits & kSockaddrParsedAddress) != 0) {
    r->peer = SrpMakeAddress(parsed.address, remotePort);
    if (listening) {
      // A listener fixes only the address: the request may come from any port, and SrpControl
      // takes the real one from it.
      r->expectedIp = r->peer.sin_addr.s_addr;
    } else {
      r->peerFixed = true;
    }
  }
  r->socket = socket;
  r->wire = wire;
  r->state = listening ? kCommSrpListening : kCommSrpConnecting;
  SdkLockLeave(&r->lock);
  // Registered last, when the record is complete, since SrpPass may run from here on.
  if (socket != nullptr) SocketCallback(socket, kSocketCallbackOnArrival, kSrpInterval, r, &SrpPass);
  return 0;
}

int32_t SrpListen(CommModule* module, const char* text) { return SrpStart(SrpOf(module), true, text, nullptr); }
int32_t SrpConnect(CommModule* module, const char* text) {
  return SrpStart(SrpOf(module), false, text, nullptr);
}

// Back to idle; the socket to close once the lock is left, or null.
SocketRecord* SrpReleaseLocked(CommSrpRecord* r) {
  SocketRecord* socket = r->socket;
  r->socket = nullptr;
  r->wire = nullptr;
  r->state = kCommSrpIdle;
  return socket;
}

// Serves both unlisten and unconnect. It tells the peer nothing; the disconnect datagram is sent
// by SrpDestroy.
int32_t SrpRelease(CommModule* module) {
  CommSrpRecord* r = SrpOf(module);
  SdkLockEnter(&r->lock);
  SocketRecord* socket = SrpReleaseLocked(r);
  SdkLockLeave(&r->lock);
  // Outside the lock, so that a running update may end before the socket goes.
  if (socket != nullptr) SocketClose(socket);
  return 0;
}

// Also the way out of a construct that ran short of memory, so some buffers may be null. The group
// is read first because the record is destroyed before its own block is freed.
void SrpFreeRecord(CommSrpRecord* r) {
  const uint32_t group = r->memGroup;
  P2PNet_MemFree(r->receiveRing.buffer, kCommSrpTag, group);
  P2PNet_MemFree(r->sendRing.buffer, kCommSrpTag, group);
  P2PNet_MemFree(r->scratch, kCommSrpTag, group);
  P2PNet_MemFree(r->sendBuffer, kCommSrpTag, group);
  r->~CommSrpRecord();
  P2PNet_MemFree(r, kCommSrpTag, group);
}

void SrpDestroy(CommModule* module) {
  if (module == nullptr) return;
  CommSrpRecord* r = SrpOf(module);
  SdkLockEnter(&r->lock);
  // Must come before the release, which takes away the socket or wire it is sent through. It goes
  // out once, with no wait for an answer.
  if (r->state.load() == kCommSrpConnected) SendKind(r, kCommSrpDisconnect, r->peer, GetSdkTick());
  SocketRecord* socket = SrpReleaseLocked(r);
  SdkLockLeave(&r->lock);
  if (socket != nullptr) SocketClose(socket);
  SrpFreeRecord(r);
}

int32_t SrpResolve(CommModule*, const char*, char*, int32_t) { return kCommNotSupported; }
void SrpUnresolve(CommModule*) {}

void SrpInstallCallback(CommModule* module, CommEventFn function) {
  CommSrpRecord* r = SrpOf(module);
  SdkLockEnter(&r->lock);
  r->userCallback = function;
  // Gives the new function a first call at the next update, even if no packet has come.
  r->pendingEvents |= kCommEventCallback;
  SdkLockLeave(&r->lock);
}

int32_t SrpStatus(CommModule* module) {
  switch (SrpOf(module)->state.load()) {
    case kCommSrpIdle:
    case kCommSrpClosed:
      return kCommStatusOffline;
    case kCommSrpConnecting:
    case kCommSrpListening:
      return kCommStatusConnecting;
    case kCommSrpConnected:
      return kCommStatusOnline;
    default:
      return kCommStatusFailure;
  }
}

uint32_t SrpTickOf(CommModule*) { return GetSdkTick(); }

// Answers 0 when the send queue is full, a positive number when the packet was taken, and a
// negative code otherwise. The full test comes first, so a full reliable queue holds back
// unreliable packets as well.
int32_t SrpSend(CommModule* module, const void* payload, int32_t length, uint32_t flags) {
  CommSrpRecord* r = SrpOf(module);
  SdkLockEnter(&r->lock);
  SrpRing& ring = r->sendRing;
  int32_t result;
  if (r->state.load() != kCommSrpConnected) {
    result = kCommNotConnected;
  } else if (ring.Count() >= ring.size) {
    result = 0;
  } else if (length < 0 || length > ring.slotSize - kSendOverhead ||
             (length > 0 && payload == nullptr)) {
    result = kCommTooLong;
  } else if (length == 0) {
    // An empty send only asks for the queue's state: with 3 packets waiting it answers 4, never 0,
    // which would mean full.
    result = static_cast<int32_t>(ring.Count()) + 1;
  } else if ((flags & kCommSendUnreliable) != 0) {
    // Sent at once, from the hook or callback inside an update too.
    uint8_t* datagram = r->sendBuffer;
    // Built outside the ring, so it passes ahead of waiting reliable packets and is never sent
    // again.
    datagram[0] = static_cast<uint8_t>(kCommSrpUnreliable + r->nextUnreliable);
    r->nextUnreliable = (r->nextUnreliable + 1) & 0x3F;
    std::memcpy(datagram + 1, payload, static_cast<size_t>(length));
    SrpSendDatagram(r, datagram, length + 1, r->peer, GetSdkTick());
    result = 1;
  } else {
    const uint32_t head = ring.head.load(std::memory_order_relaxed);
    uint8_t* slot = ring.At(head);
    Store32(slot, 0);
    // The payload alone; the update adds one for the kind byte when it sends.
    Store32(slot + 4, static_cast<uint32_t>(length));
    slot[kSrpSlotHeader] = static_cast<uint8_t>(kCommSrpReliable + r->nextReliable);
    r->nextReliable = (r->nextReliable + 1) & 0x3F;
    std::memcpy(slot + kSrpSlotHeader + 1, payload, static_cast<size_t>(length));
    ring.head.store(head + 1, std::memory_order_release);
    // Inside the update (from its hook or callback) it only queues; the update sends it.
    if (!r->updating && (r->socket != nullptr || r->wire != nullptr)) SrpUpdate(r, GetSdkTick());
    // Kept at 1 or more, because 0 would tell the caller that the packet was refused.
    result = static_cast<int32_t>(std::max<uint32_t>(ring.Count(), 1));
  }
  SdkLockLeave(&r->lock);
  return result;
}

// Works without the lock, so one thread at a time may take packets. The result is the full payload
// length even when the buffer is smaller; with `remove` set, the part that did not fit is gone.
int32_t SrpTake(CommModule* module, void* buffer, int32_t size, uint32_t* tick, bool remove) {
  SrpRing& ring = SrpOf(module)->receiveRing;
  const uint32_t tail = ring.tail.load(std::memory_order_relaxed);
  if (tail == ring.head.load(std::memory_order_acquire)) return kCommNothingQueued;
  const uint8_t* slot = ring.At(tail);
  const int32_t length = static_cast<int32_t>(Load32(slot + 4)) - 1;
  if (buffer != nullptr && size > 0) {
    std::memcpy(buffer, slot + kSrpSlotHeader + 1, static_cast<size_t>(std::min(size, length)));
  }
  if (tick != nullptr) *tick = Load32(slot);
  // Last, because it gives the slot back to Store, which may overwrite it at once.
  if (remove) ring.tail.store(tail + 1, std::memory_order_release);
  return length;
}

int32_t SrpPeek(CommModule* module, void* buffer, int32_t size, uint32_t* tick) {
  return SrpTake(module, buffer, size, tick, false);
}
int32_t SrpRecv(CommModule* module, void* buffer, int32_t size, uint32_t* tick) {
  return SrpTake(module, buffer, size, tick, true);
}

}  // namespace

CommModule* CommSrpConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue) {
  if (maxPacket <= 0 || receiveQueue <= 0 || sendQueue <= 0) return nullptr;
  // Rounds down to a multiple of 4 after adding 14, which leaves at least maxPacket + 11 bytes:
  // 100 gives 112 and 97 gives 108, whose limit is exactly 97. Above the cap, the largest payload
  // is 32753 bytes.
  const int32_t slotSize = std::min(kSrpSlotSizeMax, (maxPacket + 14) & ~3);
  const uint32_t group = SdkMemGroupCurrent();
  void* block = P2PNet_MemAlloc(sizeof(CommSrpRecord), kCommSrpTag, group);
  if (block == nullptr) return nullptr;
  auto* r = new (block) CommSrpRecord;
  r->memGroup = group;
  const size_t receiveBytes = static_cast<size_t>(slotSize) * static_cast<size_t>(receiveQueue);
  const size_t sendBytes = static_cast<size_t>(slotSize) * static_cast<size_t>(sendQueue);
  r->scratchSize = slotSize - kSrpSlotHeader + 1;
  r->receiveRing.buffer = static_cast<uint8_t*>(P2PNet_MemAlloc(receiveBytes, kCommSrpTag, group));
  r->sendRing.buffer = static_cast<uint8_t*>(P2PNet_MemAlloc(sendBytes, kCommSrpTag, group));
  r->scratch = static_cast<uint8_t*>(P2PNet_MemAlloc(static_cast<size_t>(r->scratchSize), kCommSrpTag, group));
  r->sendBuffer = static_cast<uint8_t*>(P2PNet_MemAlloc(static_cast<size_t>(slotSize), kCommSrpTag, group));
  if (r->receiveRing.buffer == nullptr || r->sendRing.buffer == nullptr || r->scratch == nullptr ||
      r->sendBuffer == nullptr) {
    SrpFreeRecord(r);
    return nullptr;
  }
  r->receiveRing.slotSize = r->sendRing.slotSize = slotSize;
  r->receiveRing.size = static_cast<uint32_t>(receiveQueue);
  r->sendRing.size = static_cast<uint32_t>(sendQueue);
  // An eighth of the queue, rounded down.
  r->reserve = static_cast<uint32_t>(receiveQueue / 8);
  r->construct = &CommSrpConstruct;
  r->destroy = &SrpDestroy;
  r->resolve = &SrpResolve;
  r->unresolve = &SrpUnresolve;
  r->listen = &SrpListen;
  r->unlisten = &SrpRelease;
  r->connect = &SrpConnect;
  r->unconnect = &SrpRelease;
  r->callback = &SrpInstallCallback;
  r->status = &SrpStatus;
  r->tick = &SrpTickOf;
  r->send = &SrpSend;
  r->peek = &SrpPeek;
  r->recv = &SrpRecv;
  std::memcpy(r->typeName, "SRP", 4);
  return r;
}

int32_t CommSrpState(CommModule* module) { return SrpOf(module)->state.load(); }

uint32_t CommSrpDroppedDatagrams(CommModule* module) { return SrpOf(module)->dropped.load(); }

int32_t CommSrpWireListen(CommModule* module, const char* address, const CommSrpWire* wire) {
  if (wire == nullptr) return kCommNoSocket;
  return SrpStart(SrpOf(module), true, address, wire);
}

int32_t CommSrpWireConnect(CommModule* module, const char* address, const CommSrpWire* wire) {
  if (wire == nullptr) return kCommNoSocket;
  return SrpStart(SrpOf(module), false, address, wire);
}

// Hands one datagram to a record on a wire and runs an update. No socket callback drives such a
// record, so calls with a null datagram also keep its requests, resends and keep-alives going. The
// tick serves as the current time and must be on the GetSdkTick clock, which sends and resets use.
void CommSrpWireDatagram(CommModule* module, const uint8_t* datagram, int32_t length,
                         const sockaddr_in& source, uint32_t tick) {
  CommSrpRecord* r = SrpOf(module);
  SdkLockEnter(&r->lock);
  // From inside an update the datagram is ignored, as the running pass owns the single waiting
  // place.
  if (r->wire != nullptr && !r->updating) {
    r->wireData = datagram != nullptr && length >= 0 ? datagram : nullptr;
    r->wireLength = length;
    r->wireSource = source;
    r->wireTick = tick;
    SrpUpdate(r, tick);
    // An update may end without reading it, for example once closed, and the bytes belong to the
    // caller after this call.
    r->wireData = nullptr;
  }
  SdkLockLeave(&r->lock);
}
