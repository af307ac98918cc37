#pragma once

// The plain UDP endpoint ("protoudp"): one datagram socket and a ring of received packets.
// The owner binds or connects it, pumps the socket into the ring with ProtoUdpUpdate and
// takes packets out in arrival order. A ring of n slots holds at most n - 1 packets.

#include <netinet/in.h>

#include <cstdint>

#include "online/core/sdk_lock.h"
#include "online/sockets/socket_layer.h"

struct ProtoUdpState {
  SocketRecord* socket;  // null when none
  SdkLock lock;
  uint32_t memGroup;
  uint8_t* ring;         // the slots, right after this state in the same block
  int32_t packetSize;    // the largest datagram a slot holds
  int32_t ringSize;      // slot size times slot count
  int32_t slotSize;
  int32_t readPosition;  // byte offsets of slots
  int32_t writePosition;
  sockaddr_in peer;      // all zero when not connected
  uint32_t droppedOversized;  // datagrams longer than a slot, dropped whole
};

// Null when the sizes are out of range (fewer than 2 slots, a size below 1 or one whose
// ring would overflow) or memory is short.
ProtoUdpState* ProtoUdpCreate(int32_t packetSize, int32_t slotCount);
void ProtoUdpDestroy(ProtoUdpState* endpoint);
// The result of SocketBind; -1 when no socket opens.
int32_t ProtoUdpBind(ProtoUdpState* endpoint, int32_t port);
// As bind to any port, then connect; only the peer's packets are kept from then on.
int32_t ProtoUdpConnect(ProtoUdpState* endpoint, const sockaddr_in* address);
int32_t ProtoUdpClose(ProtoUdpState* endpoint);
// -1 without a socket, else the socket layer's result.
int32_t ProtoUdpSend(ProtoUdpState* endpoint, const void* data, int32_t length);
int32_t ProtoUdpSendto(ProtoUdpState* endpoint, const void* data, int32_t length,
                       const sockaddr_in* address);
// The oldest packet's length; 0 when none waits; -1 without a socket or when the packet is
// longer than `size` (it stays in the ring).
int32_t ProtoUdpRecv(ProtoUdpState* endpoint, void* buffer, int32_t size, sockaddr_in* source);
// Moves waiting datagrams into free slots; gives up at once when the lock is busy.
void ProtoUdpUpdate(ProtoUdpState* endpoint);
// The bound address; an unbound IPv4 address is replaced by the local interface address
// toward the peer. A cleared address and 0 without a socket.
int32_t ProtoUdpGetLocalAddr(ProtoUdpState* endpoint, sockaddr_in* address);
