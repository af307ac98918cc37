#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "online/crypto/crypt_rc4.h"
#include "online/core/sdk_lock.h"

// Carries the datagrams of up to 8 local ports to a peer over one UDP socket. Sends that the
// program's sockets make to a tunnelled peer port are taken over by the socket layer's send
// hook and queued; a flush sends them as one tunnel packet of up to 8 sub-packets. Packets
// that arrive are split again and each sub-packet is pushed into the local socket bound to
// its port, as if it came from the peer on that port. Each direction's stream is RC4 from the
// key text given at open, with a 16-bit position (in 4-byte units) in every packet.

struct SocketRecord;

constexpr int kProtoTunnelPorts = 8;
constexpr int kProtoTunnelMaxPacket = 1000;
constexpr int kProtoTunnelHeader = 2 + 2 * kProtoTunnelPorts;  // 18
// Sub-packets this long or longer are not tunnelled.
constexpr int kProtoTunnelMaxSubPacket = 996;
// After a flush a 995-byte sub-packet is queued at offset 18, past the 1000 bytes of a wire
// packet (which itself stays within 1000: only its own header precedes the data).
constexpr int kProtoTunnelStaging = kProtoTunnelHeader + kProtoTunnelMaxSubPacket - 1;
// Tunnel counts are 8-bit.
constexpr int kProtoTunnelMaxTunnels = 127;
constexpr uint32_t kProtoTunnelVirtualBase = 0x1000000;
constexpr uint8_t kProtoTunnelEncrypt = 1;

struct TunnelInfo {
  uint32_t remoteAddress;  // host order
  uint16_t remotePort;     // host order; 0 = the module's own local port
  uint16_t ports[kProtoTunnelPorts];  // 0 = none; both peers list the same ports in order
  uint8_t portFlags[kProtoTunnelPorts];  // kProtoTunnelEncrypt
};

struct TunnelCounters {
  uint32_t bytes;
  uint32_t dataBytes;
  uint16_t packets;
  uint16_t subPackets;
};
static_assert(sizeof(TunnelCounters) == 12, "the counters are copied as 12 bytes");

struct TunnelRecord {
  TunnelInfo info;
  uint32_t virtualAddress;
  uint16_t queuedLength;  // 0 when empty, else 18 + the queued data
  uint8_t queuedCount;
  uint8_t id;
  uint16_t sendPosition;
  uint16_t recvPosition;
  Rc4State sendKey;
  Rc4State recvKey;
  TunnelCounters sent;
  TunnelCounters received;
  uint8_t buffer[kProtoTunnelStaging];
};

struct ProtoTunnelState;

// Called (module, 0, packet, length, source, user data) for a packet from a source without a
// tunnel; the packet is decoded again after it returns, so that the callback may open one.
using ProtoTunnelStrayFn = void (*)(ProtoTunnelState* module, int32_t zero, const uint8_t* packet,
                                    int32_t length, const sockaddr_in* source, void* userData);

struct ProtoTunnelState {
  uint32_t memGroup;
  SocketRecord* socket;
  uint16_t localPort;
  int8_t tunnelCount;
  int8_t maxTunnels;
  uint8_t nextId;
  uint8_t debugLevel;
  uint32_t mode;            // 0 encrypted packets, else plain
  uint32_t virtualCounter;  // 0 = virtual addressing off
  uint32_t flushInterval;   // milliseconds
  uint32_t lastFlushTick;
  ProtoTunnelStrayFn strayCallback;
  void* strayUserData;
  SdkLock sendLock;
  SdkLock recvLock;
  // Packets dropped on receive: from strangers, from the past, or malformed.
  uint32_t dropped;
  TunnelRecord* tunnels;   // maxTunnels records
  SdkLock* tunnelLocks;    // one per slot; records move between slots, locks stay
};

// Null when neither the port nor any port can be bound, or the maximum is above 127.
ProtoTunnelState* ProtoTunnelCreate(int32_t maxTunnels, int32_t port);
void ProtoTunnelDestroy(ProtoTunnelState* module);
// The tunnel's id (1 to 255), or -1 when the maximum number is open.
int32_t ProtoTunnelAlloc(ProtoTunnelState* module, const TunnelInfo* info, const char* key);
void ProtoTunnelFree(ProtoTunnelState* module, int32_t id);
void ProtoTunnelUpdate(ProtoTunnelState* module);
// 'flsh' (value = id), 'mode', 'rate', 'spam', 'virt': 0; others go to SocketControl.
int32_t ProtoTunnelControl(ProtoTunnelState* module, uint32_t selector, int32_t value);
// 'lprt', 'gvrt', 'snds', 'rcvs', 'sock', 'vtop'; others -1.
int32_t ProtoTunnelStatus(ProtoTunnelState* module, uint32_t selector, int32_t value,
                          void* buffer, int32_t size);
void ProtoTunnelCallback(ProtoTunnelState* module, ProtoTunnelStrayFn function, void* userData);
int32_t ProtoTunnelFind(ProtoTunnelState* module, uint32_t address, uint16_t port);
// Decrypts the sub-packet headers in place with a fresh key state skipped to the packet's
// position; the number of sub-packets, or -1 when the packet does not add up.
int32_t ProtoTunnelValidatePacket(uint8_t* packet, int32_t length, const char* key);

// ---- the packet format (pure; also used by the fuzz target)

struct TunnelSubPacket {
  uint8_t portIndex;  // 0 to 15 as read; an index of 8 or more is dropped
  uint16_t offset;    // of its data in the packet
  uint16_t length;
};

struct TunnelDecoded {
  int32_t count;
  TunnelSubPacket subs[kProtoTunnelPorts];
};

// Decodes a packet for a tunnel with those port flags. Encrypted mode decrypts in place with
// `key` at `*position` and, on success only, advances both. 0 for a good packet; -1 malformed,
// -3 from the past.
int32_t ProtoTunnelDecode(uint8_t* packet, int32_t length, bool encrypted,
                          const uint8_t portFlags[kProtoTunnelPorts], Rc4State* key,
                          uint16_t* position, TunnelDecoded* out);
