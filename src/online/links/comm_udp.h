#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "online/links/comm_module.h"

// UDP comm: reliable and unreliable packets to one peer over a UDP socket that records bound
// to the same local port share, with its own handshake, cumulative acknowledgements, bundles
// of packets in one datagram, redundant resending and time-outs.

constexpr int32_t kCommUdpDatagramMax = 544;
constexpr int32_t kCommUdpHeaderSize = 8;
constexpr int32_t kCommUdpPayloadMax = kCommUdpDatagramMax - kCommUdpHeaderSize;

// Record states.
constexpr int32_t kCommUdpFailed = 0;
constexpr int32_t kCommUdpIdle = 1;
constexpr int32_t kCommUdpConnecting = 2;
constexpr int32_t kCommUdpListening = 3;
constexpr int32_t kCommUdpConnected = 4;
constexpr int32_t kCommUdpClosed = 5;

// Control kinds in the sequence word.
constexpr uint32_t kCommUdpRequest = 1;
constexpr uint32_t kCommUdpAccept = 2;
constexpr uint32_t kCommUdpDisconnect = 3;
constexpr uint32_t kCommUdpResendFrom = 4;
constexpr uint32_t kCommUdpHello = 5;

constexpr uint32_t kCommUdpFirstUnreliable = 128;
constexpr uint32_t kCommUdpFirstReliable = 256;
constexpr uint32_t kCommUdpRedundancyStart = 0x20000000;

CommModule* CommUdpConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue);

// Record state (above), for tests and the owner's diagnostics.
int32_t CommUdpState(const CommModule* module);
uint32_t CommUdpIdentifier(const CommModule* module);
// The module-wide redundancy limit.
uint32_t CommUdpRedundancyLimit();
// Datagrams dropped as malformed since the start.
uint32_t CommUdpMalformedDatagrams();
// Receive passes skipped because the module lock was busy and not yet made up.
uint32_t CommUdpSkippedPasses();

// A record driven without a socket: datagrams it sends go to `send`; records attached to the
// same wire share it as they would share a socket. Tests and the fuzz target use it.
struct CommUdpWire {
  // Returns the bytes taken (length when whole), or the socket layer's failure result.
  int32_t (*send)(void* context, const uint8_t* datagram, int32_t length, const sockaddr_in& to);
  void* context;
  uint32_t localAddress;  // host order
  uint16_t localPort;
};
int32_t CommUdpWireListen(CommModule* module, const char* address, const CommUdpWire* wire);
int32_t CommUdpWireConnect(CommModule* module, const char* address, const CommUdpWire* wire);
// One receive pass with this datagram arriving on the wire at `tick`; a null datagram runs
// the timers only. `source` is in network order.
void CommUdpWireDatagram(const CommUdpWire* wire, const uint8_t* datagram, int32_t length,
                         const sockaddr_in& source, uint32_t tick);
