/*
 * Carries length-prefixed packets over a TCP stream behind the CommModule function table.
 * CommTcpConstruct builds a record with two rings of fixed-size slots; listen or connect opens a
 * socket and registers TcpPass on it, and TcpUpdate then moves the state on, reads frames into the
 * receive ring and writes the send ring out. TcpSend queues a packet and runs the same update at
 * once, while TcpPeek and TcpRecv take packets from the receive ring without the lock. The record
 * lock covers updates and state changes, and a record must be released before it can listen or
 * connect again. The CommTcpStream functions drive the same frame reader from memory, with no
 * socket.
 */
#include "online/links/comm_tcp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_lock.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "online/sockets/socket_lookup.h"
#include "online/core/online_hooks.h"
#include "platform/tick_time.h"

namespace {

constexpr uint32_t kCommTcpTag = FourCC("ctcp");
// A multiple of 4, and small enough that a payload length always fits the frame's two length
// bytes.
constexpr int32_t kTcpSlotSizeMax = 32764;
constexpr int32_t kTcpSlotHeader = 6;  // tick, then the frame: two length bytes and the payload
// Ticks without a send after which an idle connection queues an empty frame.
constexpr int32_t kTcpKeepAlive = 50;
constexpr int32_t kBacklog = 5;
constexpr uint32_t kTcpInterval = 100;

// Head and tail count up without being reduced to the ring size; At does that. With size 4, head 6
// and tail 3, Count is 3 and the filled slots are 3, 0 and 1. Head equal to tail means empty, a
// difference of size means full. The slot at head belongs to the producer until head moves past
// it.
struct TcpRing {
  int32_t slotSize = 0;
  uint32_t size = 0;
  std::atomic<uint32_t> head{0};
  std::atomic<uint32_t> tail{0};
  uint8_t* buffer = nullptr;

  uint8_t* At(uint32_t counter) const {
    return buffer + static_cast<size_t>(counter % size) * static_cast<size_t>(slotSize);
  }
  uint32_t Count() const { return head.load() - tail.load(); }
};

// The tick is kept in the machine's own byte order, since it never goes on the stream: Write sends
// from offset 4 on.
uint32_t TcpTick(const uint8_t* slot) {
  uint32_t tick;
  std::memcpy(&tick, slot, sizeof tick);
  return tick;
}
void TcpSetTick(uint8_t* slot, uint32_t tick) { std::memcpy(slot, &tick, sizeof tick); }
// The frame's length, least significant byte first, as on the stream.
int32_t FrameLength(const uint8_t* slot) { return slot[4] | slot[5] << 8; }
// Low byte first: 300 is stored as 0x2C, 0x01.
void SetFrameLength(uint8_t* slot, int32_t length) {
  slot[4] = static_cast<uint8_t>(length);
  slot[5] = static_cast<uint8_t>(length >> 8);
}

struct CommTcpRecord : CommModule {
  sockaddr_in expectedPeer{};  // a listener's only accepted address, when named
  // Atomic because TcpStatus, TcpSend and others read it without the lock.
  std::atomic<int32_t> state{kCommTcpIdle};
  TcpRing receiveRing;
  // Kept between updates, so a frame may arrive in pieces; the pieces gather in the slot at head.
  int32_t received = 0;  // bytes of the current frame so far
  TcpRing sendRing;
  int32_t written = -1;  // bytes of the current frame written, -1 when none is started
  // Also set on connecting, so that the keep-alive wait counts from then.
  uint32_t lastSendTick = 0;
  uint32_t lastReceiveTick = 0;
  int32_t callbackNesting = 0;
  // Event bits gathered until TcpRunCallback can deliver them; they stay here while no callback is
  // installed.
  uint32_t pendingEvents = 0;
  CommEventFn userCallback = nullptr;
  SdkLock lock;  // "TCP"
};

CommTcpRecord* TcpOf(CommModule* module) { return static_cast<CommTcpRecord*>(module); }


int32_t TcpPass(SocketRecord*, int32_t, void* userData);

void TcpFillAddresses(CommTcpRecord* r) {
  sockaddr_in peer{};
  SocketInfo(r->socket, FourCC("peer"), 0, &peer, sizeof peer);
  sockaddr_in local{};
  SocketInfo(r->socket, FourCC("bind"), 0, &local, sizeof local);
  r->peerAddress = SocketNtohl(peer.sin_addr.s_addr);
  r->peerPort = SocketNtohs(peer.sin_port);
  r->localAddress = SocketNtohl(local.sin_addr.s_addr);
  // A socket not bound to one particular address reports 0 here, so the machine's own address
  // stands in.
  if (r->localAddress == 0) r->localAddress = SocketGetLocalAddr();
  r->localPort = SocketNtohs(local.sin_port);
}

// Where the stream's bytes come from: the socket, or memory for the socketless seam. Answers as
// the socket layer does (0 nothing yet, negative closed or failed).
using ReadFn = int32_t (*)(CommTcpRecord* r, uint8_t* buffer, int32_t want, void* context);

int32_t ReadSocket(CommTcpRecord* r, uint8_t* buffer, int32_t want, void*) {
  return SocketRecvfrom(r->socket, buffer, want, 0, nullptr, nullptr);
}

struct MemorySource {
  const uint8_t* bytes;
  int32_t left;
};

// Returns 0 once the bytes run out, which Receive takes as "nothing yet", so a half-fed frame
// waits for the next feed.
int32_t ReadMemory(CommTcpRecord*, uint8_t* buffer, int32_t want, void* context) {
  auto* source = static_cast<MemorySource*>(context);
  const int32_t got = std::min(want, source->left);
  if (got > 0) std::memcpy(buffer, source->bytes, static_cast<size_t>(got));
  source->bytes += got;
  source->left -= got;
  return got;
}

// Reads until the source is empty, the state leaves connected or the ring is full. A full ring
// leaves further bytes in the source, so no packet is dropped for want of room. Packets already
// queued stay readable after a close, because TcpTake does not look at the state.
void Receive(CommTcpRecord* r, uint32_t now, ReadFn read = &ReadSocket,
             void* context = nullptr) {
  TcpRing& ring = r->receiveRing;
  while (r->state == kCommTcpConnected && ring.Count() < ring.size) {
    uint8_t* slot = ring.At(ring.head.load());
    uint8_t* frame = slot + 4;
    // First the two length bytes, then exactly the rest of this frame, so no read runs into the
    // next one. For a payload of 5, want is 2, then 5; if 3 of those come, received is 5 and want
    // is 2. It is never 0, so a result of 0 can't come from an empty request.
    const int32_t want = r->received < 2 ? 2 - r->received : 2 + FrameLength(slot) - r->received;
    const int32_t got = read(r, frame + r->received, want, context);
    if (got == 0) break;
    if (got < 0) {
      r->state = kCommTcpClosed;  // a read error or the peer closed
      break;
    }
    // The packet's tick is the arrival of its first bytes, not of its last.
    if (r->received == 0) TcpSetTick(slot, now);
    r->received += got;
    r->lastReceiveTick = now;
    r->bytesReceived.fetch_add(static_cast<uint32_t>(got), std::memory_order_relaxed);
    if (r->received < 2) continue;
    const int32_t length = FrameLength(slot);
    // Checked before any payload byte is read, since the payload goes straight into the slot. The
    // stream can't be picked up again after an oversized frame, so the connection closes; the
    // peer's packets must therefore fit this side's slots.
    if (length > ring.slotSize - kTcpSlotHeader) {
      r->state = kCommTcpClosed;
      break;
    }
    if (r->received < 2 + length) continue;
    r->received = 0;
    // Head stays put, so the next frame reuses the slot and readers never see an empty packet.
    if (length == 0) continue;  // a keep-alive
    // Publishes the slot: the release store makes the payload visible to TcpTake, which loads head
    // with acquire.
    ring.head.store(ring.head.load() + 1, std::memory_order_release);
    r->packetsReceived.fetch_add(1, std::memory_order_relaxed);
    r->pendingEvents |= kCommEventPacket;
    if (r->receiveHook != nullptr) r->receiveHook(r, frame + 2, length, TcpTick(slot));
  }
}

void Write(CommTcpRecord* r, uint32_t now) {
  TcpRing& ring = r->sendRing;
  // The empty frame goes through the ring like a packet, so it can't land in the middle of a
  // partly written frame. An empty ring has room for it, as the size is at least 1.
  if (r->written < 0 && ring.Count() == 0 && TicksSince(now, r->lastSendTick) > kTcpKeepAlive) {
    uint8_t* slot = ring.At(ring.head.load());
    TcpSetTick(slot, now);
    SetFrameLength(slot, 0);
    ring.head.store(ring.head.load() + 1);
  }
  while (r->state == kCommTcpConnected && ring.Count() > 0) {
    uint8_t* slot = ring.At(ring.tail.load());
    const int32_t length = FrameLength(slot);
    // Runs once per frame, before its first byte: written stays at 0 or above until the frame is
    // finished, even if the socket takes nothing now. The hook sees keep-alives too, with length
    // 0.
    if (r->written < 0) {
      r->written = 0;
      if (r->sendHook != nullptr) r->sendHook(r, slot + 6, length, 0);
    }
    const int32_t total = 2 + length;
    // Resumes where the last write stopped. For a payload of 10, total is 12; if the socket takes
    // 5, the next call sends 7 bytes from slot + 9.
    const int32_t sent = SocketSendto(r->socket, slot + 4 + r->written, total - r->written, 0,
                                      nullptr, 0);
    if (sent == 0) break;
    if (sent < 0) {
      r->state = kCommTcpClosed;
      break;
    }
    r->lastSendTick = now;
    r->written += sent;
    r->bytesSent.fetch_add(static_cast<uint32_t>(sent), std::memory_order_relaxed);
    if (r->written == total) {
      r->written = -1;
      // Keep-alives count in bytesSent but not in packetsSent.
      if (length > 0) r->packetsSent.fetch_add(1, std::memory_order_relaxed);
      ring.tail.store(ring.tail.load() + 1, std::memory_order_release);
    }
  }
}

void TcpRunCallback(CommTcpRecord* r) {
  // An update nested inside the callback does not call it again. The events are cleared before the
  // call, so those raised during it remain pending for a later run.
  if (r->pendingEvents != 0 && r->callbackNesting == 0 && r->userCallback != nullptr) {
    const uint32_t events = r->pendingEvents;
    r->pendingEvents = 0;
    ++r->callbackNesting;
    r->userCallback(r, events);
    --r->callbackNesting;
  }
}

// Under the record lock.
void TcpUpdate(CommTcpRecord* r) {
  const uint32_t now = GetSdkTick();
  if (r->state == kCommTcpConnecting && r->socket != nullptr) {
    // Above 0 the connection is up, below 0 it failed, and 0 leaves the state as it is for the
    // next update.
    const int32_t status = SocketInfo(r->socket, FourCC("stat"), 0, nullptr, 0);
    if (status > 0) {
      // Addresses first: the owner reads them once it sees the state.
      TcpFillAddresses(r);
      r->lastSendTick = now;
      r->state = kCommTcpConnected;
    } else if (status < 0) {
      r->state = kCommTcpFailed;
    }
  }
  if (r->state == kCommTcpListening && r->socket != nullptr) {
    sockaddr_in from{};
    int32_t fromLength = sizeof from;
    SocketRecord* accepted = SocketAccept(r->socket, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (accepted != nullptr) {
      // Both addresses are in network order, and the port is not compared. After a mismatch the
      // record goes on listening.
      if (r->expectedPeer.sin_addr.s_addr != 0 &&
          r->expectedPeer.sin_addr.s_addr != from.sin_addr.s_addr) {
        SocketClose(accepted);  // not the peer this listener waits for
      } else {
        // One listener serves one peer: the accepted socket takes the listening socket's place in
        // the record, and needs its own callback registration.
        SocketClose(r->socket);
        r->socket = accepted;
        SocketCallback(accepted, kSocketCallbackOnArrival, kTcpInterval, r, &TcpPass);
        TcpFillAddresses(r);
        r->lastSendTick = now;
        r->state = kCommTcpConnected;
      }
    }
  }
  if (r->state == kCommTcpConnected && r->socket != nullptr) {  // none: the stream seam
    Receive(r, now);
    Write(r, now);
  }
  TcpRunCallback(r);
}

int32_t TcpPass(SocketRecord*, int32_t, void* userData) {
  auto* r = static_cast<CommTcpRecord*>(userData);
  // Never waits: if the lock is held elsewhere, the work is left to a later pass or to the update
  // inside TcpSend.
  if (SdkLockTry(&r->lock) == 0) return 0;
  TcpUpdate(r);
  SdkLockLeave(&r->lock);
  return 0;
}

// Call under the lock. Packets left unread from an earlier connection are dropped here, not in
// TcpRelease, so they can be read until the next listen, connect or stream open.
void ResetRings(CommTcpRecord* r) {
  r->receiveRing.head.store(0);
  r->receiveRing.tail.store(0);
  r->sendRing.head.store(0);
  r->sendRing.tail.store(0);
  r->received = 0;
  r->written = -1;
  r->lastSendTick = r->lastReceiveTick = GetSdkTick();
}

// The text must hold a port. An address in it names the one peer to accept, not the local
// interface: the bind leaves the local address at zero. The socket is fully set up before the
// record changes, so a failure leaves the record idle.
int32_t TcpListen(CommModule* module, const char* text) {
  CommTcpRecord* r = TcpOf(module);
  if (r->state != kCommTcpIdle || r->socket != nullptr) return kCommNotIdle;
  uint32_t address = 0;
  uint16_t port = 0;
  const int32_t bits = text != nullptr ? SockaddrInParse(text, &address, &port, nullptr) : 0;
  if ((bits & kSockaddrParsedPort) == 0) return kCommBadAddress;
  SocketRecord* socket = SocketOpen(AF_INET, kSocketStream, 0);
  if (socket == nullptr) return kCommNoSocket;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = SocketHtons(port);
  if (SocketBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      SocketListen(socket, kBacklog) != 0) {
    SocketClose(socket);
    return kCommBindFailed;
  }
  SdkLockEnter(&r->lock);
  ResetRings(r);
  r->expectedPeer = sockaddr_in{};
  if ((bits & kSockaddrParsedAddress) != 0) r->expectedPeer.sin_addr.s_addr = SocketHtonl(address);
  r->socket = socket;
  r->state = kCommTcpListening;
  SdkLockLeave(&r->lock);
  // Registered last, so the first pass finds the socket and state in place.
  SocketCallback(socket, kSocketCallbackOnArrival, kTcpInterval, r, &TcpPass);
  return 0;
}

int32_t TcpConnect(CommModule* module, const char* text) {
  CommTcpRecord* r = TcpOf(module);
  if (r->state != kCommTcpIdle || r->socket != nullptr) return kCommNotIdle;
  sockaddr_in peer{};
  const int32_t bits = text != nullptr ? SockaddrInFromText(&peer, text) : 0;
  if ((bits & kSockaddrParsedAddress) == 0 || (bits & kSockaddrParsedPort) == 0) {
    return kCommBadAddress;
  }
  SocketRecord* socket = SocketOpen(AF_INET, kSocketStream, 0);
  if (socket == nullptr) return kCommNoSocket;
  const int32_t started = SocketConnect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  SdkLockEnter(&r->lock);
  ResetRings(r);
  r->socket = socket;
  // Refused at once: reported by the status, as a failure that comes later would be.
  r->state = started < 0 ? kCommTcpFailed : kCommTcpConnecting;
  SdkLockLeave(&r->lock);
  SocketCallback(socket, kSocketCallbackOnArrival, kTcpInterval, r, &TcpPass);
  return 0;
}

// Serves as both unlisten and unconnect, from any state. It is also the way back to idle after a
// close or failure.
int32_t TcpRelease(CommModule* module) {
  CommTcpRecord* r = TcpOf(module);
  SdkLockEnter(&r->lock);
  SocketRecord* socket = r->socket;
  r->socket = nullptr;
  r->state = kCommTcpIdle;
  SdkLockLeave(&r->lock);
  // Outside the lock, so that a running update may end before the socket goes.
  if (socket != nullptr) SocketClose(socket);
  return 0;
}

void TcpDestroy(CommModule* module) {
  if (module == nullptr) return;
  CommTcpRecord* r = TcpOf(module);
  // The socket's callback holds a pointer to this record, so the socket is closed before the
  // memory goes.
  TcpRelease(module);
  const uint32_t group = r->memGroup;
  P2PNet_MemFree(r->receiveRing.buffer, kCommTcpTag, group);
  P2PNet_MemFree(r->sendRing.buffer, kCommTcpTag, group);
  r->~CommTcpRecord();
  P2PNet_MemFree(r, kCommTcpTag, group);
}

int32_t TcpResolve(CommModule*, const char*, char*, int32_t) { return kCommNotSupported; }
void TcpUnresolve(CommModule*) {}

void TcpInstallCallback(CommModule* module, CommEventFn function) {
  CommTcpRecord* r = TcpOf(module);
  SdkLockEnter(&r->lock);
  r->userCallback = function;
  // Makes the next update call the new function even if no packet has come.
  r->pendingEvents |= kCommEventCallback;
  SdkLockLeave(&r->lock);
}

// A listener counts as connecting until a peer is accepted. A closed connection reads as offline,
// like an idle record, yet still needs a release before reuse.
int32_t TcpStatus(CommModule* module) {
  switch (TcpOf(module)->state.load()) {
    case kCommTcpIdle:
    case kCommTcpClosed:
      return kCommStatusOffline;
    case kCommTcpConnecting:
    case kCommTcpListening:
      return kCommStatusConnecting;
    case kCommTcpConnected:
      return kCommStatusOnline;
    default:
      return kCommStatusFailure;
  }
}

uint32_t TcpTickOf(CommModule*) { return GetSdkTick(); }

// Returns 0 when the ring is full, otherwise a positive count or an error. A full ring is reported
// before the length is checked.
int32_t TcpSend(CommModule* module, const void* payload, int32_t length, uint32_t) {
  CommTcpRecord* r = TcpOf(module);
  TcpRing& ring = r->sendRing;
  if (r->state != kCommTcpConnected) return kCommNotConnected;
  if (ring.Count() >= ring.size) return 0;
  if (length < 0 || length > ring.slotSize - 8 || (length > 0 && payload == nullptr)) {
    return kCommTooLong;
  }
  // An empty packet is not queued, because a zero length on the stream means a keep-alive.
  if (length == 0) return static_cast<int32_t>(ring.Count()) + 1;
  // Queued under the lock: the update also queues (its keep-alives).
  SdkLockEnter(&r->lock);
  uint8_t* slot = ring.At(ring.head.load());
  TcpSetTick(slot, GetSdkTick());
  SetFrameLength(slot, length);
  std::memcpy(slot + 6, payload, static_cast<size_t>(length));
  ring.head.store(ring.head.load() + 1, std::memory_order_release);
  TcpUpdate(r);
  const uint32_t count = ring.Count();
  SdkLockLeave(&r->lock);
  // The update may already have written everything out; at least 1 is returned so that success is
  // not mistaken for a full ring.
  return static_cast<int32_t>(std::max<uint32_t>(count, 1));
}

// Returns the packet's whole length even when the buffer is smaller: a 40-byte packet read into 16
// bytes copies 16 and returns 40, and with remove set the other 24 are lost. A null buffer peeks
// at the length alone. Tail is loaded and stored without the lock, so one thread at a time may
// take packets.
int32_t TcpTake(CommModule* module, void* buffer, int32_t size, uint32_t* tick, bool remove) {
  TcpRing& ring = TcpOf(module)->receiveRing;
  const uint32_t tail = ring.tail.load(std::memory_order_acquire);
  if (tail == ring.head.load(std::memory_order_acquire)) return kCommNothingQueued;
  const uint8_t* slot = ring.At(tail);
  const int32_t length = FrameLength(slot);
  if (buffer != nullptr && size > 0) {
    std::memcpy(buffer, slot + 6, static_cast<size_t>(std::min(size, length)));
  }
  if (tick != nullptr) *tick = TcpTick(slot);
  // Comes after the copy, since moving tail lets Receive overwrite the slot.
  if (remove) ring.tail.store(tail + 1, std::memory_order_release);
  return length;
}

int32_t TcpPeek(CommModule* module, void* buffer, int32_t size, uint32_t* tick) {
  return TcpTake(module, buffer, size, tick, false);
}
int32_t TcpRecv(CommModule* module, void* buffer, int32_t size, uint32_t* tick) {
  return TcpTake(module, buffer, size, tick, true);
}

}  // namespace

CommModule* CommTcpConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue) {
  if (maxPacket <= 0 || receiveQueue <= 0 || sendQueue <= 0) return nullptr;
  // Room for the payload plus 8 bytes, rounded up to a multiple of 4. A maxPacket of 100 gives
  // 108, and TcpSend then takes up to 100; 101 gives 112 and a limit of 104. Beyond the cap, the
  // send limit stays at 32756.
  const int32_t slotSize = std::min(kTcpSlotSizeMax, (maxPacket + 11) & ~3);
  const uint32_t group = SdkMemGroupCurrent();
  void* block = P2PNet_MemAlloc(sizeof(CommTcpRecord), kCommTcpTag, group);
  if (block == nullptr) return nullptr;
  // Built in place in memory from the group's allocator, which is why TcpDestroy runs the
  // destructor by hand and frees with the stored group.
  auto* r = new (block) CommTcpRecord;
  r->memGroup = group;
  const size_t receiveBytes = static_cast<size_t>(slotSize) * static_cast<size_t>(receiveQueue);
  const size_t sendBytes = static_cast<size_t>(slotSize) * static_cast<size_t>(sendQueue);
  r->receiveRing.buffer = static_cast<uint8_t*>(P2PNet_MemAlloc(receiveBytes, kCommTcpTag, group));
  r->sendRing.buffer = static_cast<uint8_t*>(P2PNet_MemAlloc(sendBytes, kCommTcpTag, group));
  if (r->receiveRing.buffer == nullptr || r->sendRing.buffer == nullptr) {
    P2PNet_MemFree(r->receiveRing.buffer, kCommTcpTag, group);
    P2PNet_MemFree(r->sendRing.buffer, kCommTcpTag, group);
    r->~CommTcpRecord();
    P2PNet_MemFree(r, kCommTcpTag, group);
    return nullptr;
  }
  r->receiveRing.slotSize = r->sendRing.slotSize = slotSize;
  r->receiveRing.size = static_cast<uint32_t>(receiveQueue);
  r->sendRing.size = static_cast<uint32_t>(sendQueue);
  r->construct = &CommTcpConstruct;
  r->destroy = &TcpDestroy;
  r->resolve = &TcpResolve;
  r->unresolve = &TcpUnresolve;
  r->listen = &TcpListen;
  r->unlisten = &TcpRelease;
  r->connect = &TcpConnect;
  r->unconnect = &TcpRelease;
  r->callback = &TcpInstallCallback;
  r->status = &TcpStatus;
  r->tick = &TcpTickOf;
  r->send = &TcpSend;
  r->peek = &TcpPeek;
  r->recv = &TcpRecv;
  std::memcpy(r->typeName, "TCP", 4);
  return r;
}

int32_t CommTcpState(CommModule* module) { return TcpOf(module)->state.load(); }

// Puts an idle record in the connected state with no socket. Updates then skip reading and
// writing, so packets sent stay in the send ring until it is full.
int32_t CommTcpStreamOpen(CommModule* module) {
  CommTcpRecord* r = TcpOf(module);
  SdkLockEnter(&r->lock);
  int32_t result = kCommNotIdle;
  if (r->state == kCommTcpIdle && r->socket == nullptr) {
    ResetRings(r);
    r->state = kCommTcpConnected;
    result = 0;
  }
  SdkLockLeave(&r->lock);
  return result;
}

// Returns the bytes consumed. That is less than length when the receive ring fills or an oversized
// frame closes the stream, and 0 if the stream isn't open. After a full ring, the caller can take
// packets and feed the rest.
int32_t CommTcpStreamFeed(CommModule* module, const uint8_t* bytes, int32_t length,
                          uint32_t tick) {
  CommTcpRecord* r = TcpOf(module);
  if (bytes == nullptr || length < 0) return 0;
  MemorySource source{bytes, length};
  SdkLockEnter(&r->lock);
  if (r->socket == nullptr && r->state == kCommTcpConnected) {
    Receive(r, tick, &ReadMemory, &source);
    TcpRunCallback(r);
  }
  SdkLockLeave(&r->lock);
  return length - source.left;
}
