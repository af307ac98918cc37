/*
 * Keeps one datagram socket together with a fixed ring of equal slots in which received packets
 * wait for the owner. ProtoUdpUpdate copies datagrams from the socket into the slot at the write
 * position, and ProtoUdpRecv takes them from the slot after the read position, both under the
 * endpoint's lock. Sends bypass the ring and go straight to the socket. Bind and connect close the
 * old socket first, which also clears the peer, so a connect must set the peer after its bind.
 */
#include "online/services/proto_udp.h"

#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_lookup.h"
#include "online/core/online_hooks.h"

namespace {

constexpr uint32_t kProtoUdpTag = FourCC("pudp");
// A slot starts with the packet length in 4 bytes, then the sender's address; with a 16-byte
// sockaddr_in the payload begins at offset 20.
constexpr int32_t kSlotHeaderSize = 4 + static_cast<int32_t>(sizeof(sockaddr_in));
// Keeps ring offsets, and an offset plus one slot before it wraps, within int32_t.
constexpr int32_t kRingLimit = 1 << 30;

const sockaddr* Sa(const sockaddr_in* address) { return reinterpret_cast<const sockaddr*>(address); }

// Wrapping to exactly 0 works because the ring is a whole number of slots. With 1024-byte packets
// and 4 slots, a slot is 1044 bytes and the ring 4176, so 3132 + 1044 wraps to 0.
int32_t UdpNext(const ProtoUdpState* endpoint, int32_t position) {
  position += endpoint->slotSize;
  return position >= endpoint->ringSize ? 0 : position;
}

void CloseSocket(ProtoUdpState* endpoint) {
  if (endpoint->socket != nullptr) {
    SocketClose(endpoint->socket);
    endpoint->socket = nullptr;
  }
  // A zero peer matches any sender in FromPeer, so a socket bound after this takes packets from
  // everyone.
  std::memset(&endpoint->peer, 0, sizeof endpoint->peer);
}

// A packet is kept when no peer is set or it came from the peer's address and port.
bool FromPeer(const ProtoUdpState* endpoint, const sockaddr_in& source) {
  const sockaddr_in& peer = endpoint->peer;
  return (peer.sin_addr.s_addr == 0 || peer.sin_addr.s_addr == source.sin_addr.s_addr) &&
         (peer.sin_port == 0 || peer.sin_port == source.sin_port);
}

}  // namespace

ProtoUdpState* ProtoUdpCreate(int32_t packetSize, int32_t slotCount) {
  if (packetSize < 1 || slotCount < 2 || packetSize > kRingLimit) return nullptr;
  // Rounding the payload up to a multiple of 4 keeps the length field of every slot aligned: 5
  // bytes take 8 + 20 = 28. The 64-bit arithmetic lets the limit be checked before anything can
  // overflow.
  const int64_t slotSize = ((int64_t{packetSize} + 3) & ~int64_t{3}) + kSlotHeaderSize;
  const int64_t ringSize = slotSize * slotCount;
  if (ringSize > kRingLimit) return nullptr;
  const uint32_t group = SdkMemGroupCurrent();
  const size_t header = (sizeof(ProtoUdpState) + 7) & ~size_t{7};
  void* block = P2PNet_MemAlloc(header + static_cast<size_t>(ringSize), kProtoUdpTag, group);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, header + static_cast<size_t>(ringSize));
  ProtoUdpState* endpoint = new (block) ProtoUdpState();
  SdkLockInit(&endpoint->lock);
  endpoint->memGroup = group;
  endpoint->ring = static_cast<uint8_t*>(block) + header;
  endpoint->packetSize = packetSize;
  endpoint->slotSize = static_cast<int32_t>(slotSize);
  endpoint->ringSize = static_cast<int32_t>(ringSize);
  endpoint->readPosition = 0;
  // The read position names the slot last emptied, the write position the slot to fill next. One
  // slot apart means empty and equal means full, which costs one slot of capacity.
  endpoint->writePosition = endpoint->slotSize;
  return endpoint;
}

void ProtoUdpDestroy(ProtoUdpState* endpoint) {
  if (endpoint == nullptr) return;
  CloseSocket(endpoint);
  SdkLockDestroy(&endpoint->lock);
  // The group is read out first because the state lives in the block being freed.
  const uint32_t group = endpoint->memGroup;
  endpoint->~ProtoUdpState();
  P2PNet_MemFree(endpoint, kProtoUdpTag, group);
}

int32_t ProtoUdpBind(ProtoUdpState* endpoint, int32_t port) {
  CloseSocket(endpoint);
  endpoint->socket = SocketOpen(AF_INET, kSocketDatagram, 0);
  if (endpoint->socket == nullptr) return -1;
  // The address stays zero, so the socket takes packets on every local interface; port 0 lets the
  // system choose one.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  return SocketBind(endpoint->socket, Sa(&local), sizeof local);
}

int32_t ProtoUdpConnect(ProtoUdpState* endpoint, const sockaddr_in* address) {
  const int32_t bound = ProtoUdpBind(endpoint, 0);
  if (endpoint->socket == nullptr || address == nullptr) return bound < 0 ? bound : -1;
  endpoint->peer = *address;
  return SocketConnect(endpoint->socket, Sa(address), sizeof *address);
}

int32_t ProtoUdpClose(ProtoUdpState* endpoint) {
  CloseSocket(endpoint);
  return 0;
}

int32_t ProtoUdpSend(ProtoUdpState* endpoint, const void* data, int32_t length) {
  if (endpoint->socket == nullptr) return -1;
  // Without an address the datagram goes to the one the socket was connected to.
  return SocketSendto(endpoint->socket, data, length, 0, nullptr, 0);
}

int32_t ProtoUdpSendto(ProtoUdpState* endpoint, const void* data, int32_t length,
                       const sockaddr_in* address) {
  if (endpoint->socket == nullptr) return -1;
  return SocketSendto(endpoint->socket, data, length, 0, Sa(address), sizeof *address);
}

int32_t ProtoUdpRecv(ProtoUdpState* endpoint, void* buffer, int32_t size, sockaddr_in* source) {
  if (endpoint->socket == nullptr) return -1;
  SdkLockEnter(&endpoint->lock);
  int32_t result = 0;
  const int32_t slot = UdpNext(endpoint, endpoint->readPosition);
  if (slot != endpoint->writePosition) {
    const uint8_t* at = endpoint->ring + slot;
    int32_t length;
    std::memcpy(&length, at, sizeof length);
    // The read position does not move here, so the same packet can be fetched again with a larger
    // buffer.
    if (length > size || (buffer == nullptr && length > 0)) {
      result = -1;
    } else {
      if (source != nullptr) std::memcpy(source, at + 4, sizeof *source);
      std::memcpy(buffer, at + kSlotHeaderSize, static_cast<size_t>(length));
      // Moving the position hands the slot back to ProtoUdpUpdate, so it comes after the copies.
      endpoint->readPosition = slot;
      result = length;
    }
  }
  SdkLockLeave(&endpoint->lock);
  return result;
}

void ProtoUdpUpdate(ProtoUdpState* endpoint) {
  if (endpoint->socket == nullptr || !SdkLockTry(&endpoint->lock)) return;
  // The socket layer holds datagrams of up to its packet buffer's size; one longer than a
  // slot is dropped whole (and counted) rather than cut to the slot.
  uint8_t datagram[kSocketPacketBufferSize];
  // Stops when the ring is full and leaves the remaining datagrams with the socket layer.
  while (endpoint->writePosition != endpoint->readPosition) {
    sockaddr_in source{};
    int32_t sourceLength = sizeof source;
    const int32_t got = SocketRecvfrom(endpoint->socket, datagram, sizeof datagram, 0,
                                       reinterpret_cast<sockaddr*>(&source), &sourceLength);
    // Empty datagrams are not stored, so a 0 from ProtoUdpRecv can only mean that nothing waits.
    if (got < 1) break;
    if (got > endpoint->packetSize) {
      ++endpoint->droppedOversized;
      continue;
    }
    // The write position has not moved, so a stranger's packet uses up no slot.
    if (!FromPeer(endpoint, source)) continue;
    uint8_t* at = endpoint->ring + endpoint->writePosition;
    std::memcpy(at, &got, sizeof got);
    std::memcpy(at + 4, &source, sizeof source);
    std::memcpy(at + kSlotHeaderSize, datagram, static_cast<size_t>(got));
    endpoint->writePosition = UdpNext(endpoint, endpoint->writePosition);
  }
  SdkLockLeave(&endpoint->lock);
}

int32_t ProtoUdpGetLocalAddr(ProtoUdpState* endpoint, sockaddr_in* address) {
  std::memset(address, 0, sizeof *address);
  if (endpoint->socket == nullptr) return 0;
  const int32_t result = SocketInfo(endpoint->socket, FourCC("bind"), 0, address, sizeof *address);
  if (address->sin_addr.s_addr != 0) return result;
  // The lookup writes into the same structure, so the bound port is set aside and put back
  // afterwards.
  const uint16_t port = address->sin_port;
  const int32_t found =
      SocketHostAddress(reinterpret_cast<sockaddr*>(address), sizeof *address, Sa(&endpoint->peer),
                        sizeof endpoint->peer);
  address->sin_port = port;
  address->sin_family = AF_INET;
  return found;
}
