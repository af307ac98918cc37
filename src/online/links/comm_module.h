#pragma once

#include <atomic>
#include <cstdint>

struct SocketRecord;

// The common head of every communication module's record: fourteen operations in a fixed
// order, so that the game packet link and the net game utility drive any module alike.
struct CommModule;

// Event flags given to a module's user callback.
constexpr uint32_t kCommEventPacket = 1;
constexpr uint32_t kCommEventCallback = 2;
constexpr uint32_t kCommEventPeriodic = 4;

// Status values of every module.
constexpr int32_t kCommStatusOffline = 1;
constexpr int32_t kCommStatusConnecting = 2;
constexpr int32_t kCommStatusOnline = 3;
constexpr int32_t kCommStatusFailure = 4;

// Send flags.
constexpr uint32_t kCommSendUnreliable = 1;
constexpr uint32_t kCommSendBroadcast = 2;  // with kCommSendUnreliable

// Operation results.
constexpr int32_t kCommNotSupported = -1;
constexpr int32_t kCommNotIdle = -2;
constexpr int32_t kCommNotConnected = -2;
constexpr int32_t kCommBadAddress = -3;
constexpr int32_t kCommNoSocket = -4;
constexpr int32_t kCommBindFailed = -5;
constexpr int32_t kCommTooLong = -6;
constexpr int32_t kCommNothingQueued = -7;
// The socket layer refused the bind's argument.
constexpr int32_t kCommBindInvalid = -9;

using CommEventFn = void (*)(CommModule* module, uint32_t events);
using CommPacketHookFn = void (*)(CommModule* module, const void* payload, int32_t length,
                                  uint32_t tick);

struct CommModule {
  CommModule* (*construct)(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue);
  void (*destroy)(CommModule* module);
  int32_t (*resolve)(CommModule* module, const char* address, char* buffer, int32_t size);
  void (*unresolve)(CommModule* module);
  int32_t (*listen)(CommModule* module, const char* address);
  int32_t (*unlisten)(CommModule* module);
  int32_t (*connect)(CommModule* module, const char* address);
  int32_t (*unconnect)(CommModule* module);
  void (*callback)(CommModule* module, CommEventFn function);
  int32_t (*status)(CommModule* module);
  uint32_t (*tick)(CommModule* module);
  int32_t (*send)(CommModule* module, const void* payload, int32_t length, uint32_t flags);
  int32_t (*peek)(CommModule* module, void* buffer, int32_t size, uint32_t* tick);
  int32_t (*recv)(CommModule* module, void* buffer, int32_t size, uint32_t* tick);

  CommPacketHookFn sendHook = nullptr;
  CommPacketHookFn receiveHook = nullptr;
  uint32_t memGroup = 0;
  void* userData = nullptr;  // the owner's
  SocketRecord* socket = nullptr;
  char typeName[7] = {};

  // Written by the receive pass and the owner's sends, read by anyone.
  std::atomic<uint32_t> bytesSent{0};
  std::atomic<uint32_t> bytesReceived{0};
  std::atomic<uint32_t> packetsSent{0};
  std::atomic<uint32_t> packetsReceived{0};
  std::atomic<uint32_t> packetsLost{0};

  // Host order; filled when a connection comes up.
  uint32_t localAddress = 0;
  uint32_t peerAddress = 0;
  uint16_t localPort = 0;
  uint16_t peerPort = 0;
};
