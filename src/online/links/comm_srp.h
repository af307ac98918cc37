#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "online/links/comm_module.h"

// Reliable UDP comm ("SRP"): packets over the record's own UDP socket behind a one-byte kind,
// a handshake of control bytes, stop-and-wait delivery of reliable packets with 6-bit numbers,
// one acknowledgement byte per reliable packet, a resend every 250 ms while unacknowledged and
// a keep-alive after 5000 ms without a send. No time-out for silence.

// Record states.
constexpr int32_t kCommSrpIdle = 0;
constexpr int32_t kCommSrpConnecting = 1;
constexpr int32_t kCommSrpListening = 2;
constexpr int32_t kCommSrpConnected = 3;
constexpr int32_t kCommSrpClosed = 4;

// Kind bytes.
constexpr uint8_t kCommSrpRequest = 0x10;
constexpr uint8_t kCommSrpHello = 0x11;
constexpr uint8_t kCommSrpAccept = 0x12;
constexpr uint8_t kCommSrpKeepAlive = 0x13;
constexpr uint8_t kCommSrpDisconnect = 0x14;
constexpr uint8_t kCommSrpUnreliable = 0x40;
constexpr uint8_t kCommSrpReliable = 0x80;
constexpr uint8_t kCommSrpAck = 0xC0;

constexpr int32_t kCommSrpRequestInterval = 1000;
constexpr int32_t kCommSrpResendInterval = 250;
constexpr int32_t kCommSrpKeepAliveInterval = 5000;

CommModule* CommSrpConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue);

// For tests and the owner's diagnostics.
int32_t CommSrpState(CommModule* module);
// Datagrams dropped unread: empty, from a stranger, of an ignored kind, or in the wrong state.
uint32_t CommSrpDroppedDatagrams(CommModule* module);

// A record driven without a socket, for tests and the fuzz target: what it sends goes to
// `send`; datagrams reach it through CommSrpWireDatagram, each as one update with that one
// datagram waiting (a null datagram runs the update's timers only). `source` is in network
// order; `tick` is the arrival tick and the update's time.
struct CommSrpWire {
  // The bytes taken (length when whole), or the socket layer's failure result.
  int32_t (*send)(void* context, const uint8_t* datagram, int32_t length, const sockaddr_in& to);
  void* context;
  uint32_t localAddress;  // host order
  uint16_t localPort;
};
int32_t CommSrpWireListen(CommModule* module, const char* address, const CommSrpWire* wire);
int32_t CommSrpWireConnect(CommModule* module, const char* address, const CommSrpWire* wire);
void CommSrpWireDatagram(CommModule* module, const uint8_t* datagram, int32_t length,
                         const sockaddr_in& source, uint32_t tick);
