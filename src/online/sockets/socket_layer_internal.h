#pragma once

// Shared between the socket layer's operations, its receive thread and its lookups.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "online/core/four_cc.h"
#include "online/sockets/socket_layer.h"

struct SocketState {
  SocketRecord* sockets;   // under the library lock
  SocketRecord* freeList;  // under the library lock
  SocketAddressMapEntry addressMap[kSocketMapEntries];
  SocketNameRecord nameTable[kSocketNameRecords];
  uint16_t virtualPorts[kSocketVirtualPorts];
  int32_t dnsValue;
  uint32_t memGroup;
  int32_t version;              // major * 256 + minor
  uint32_t localAddressOverride;  // host order, 0 = none
  std::atomic<bool> run;
  std::atomic<bool> alive;
  int32_t wakeEvent;            // -1 when none could be made
  // The wake event is set and the thread has not taken it yet (cleared after the take).
  std::atomic<bool> wakePending;
  // Send hooks in the order installed; the first that takes a send ends the walk. Several
  // modules (the tunnel and others) install one each; each removes only its own.
  SocketSendHook sendHooks[kSocketSendHooks];
  int32_t priority;             // recorded, not applied
  std::thread receiveThread;
  std::atomic<uint32_t> receiveThreadId;

  // The receive thread holds a poll set from its build until poll returns; records it may
  // still touch are kept until pollReturns has moved on.
  bool pollSetLive;             // under the library lock
  std::atomic<uint64_t> pollReturns;
  // A descriptor inside a running poll keeps its port bound until poll returns, so a closer
  // hands it to the thread, which closes it the moment poll returns, under releaseMutex only
  // and before any callback runs: a closer can always wait for that, whatever it holds.
  bool polling;                   // under releaseMutex (set with the library lock held too)
  std::vector<int32_t> retired;   // under releaseMutex
  uint64_t pollExits;             // under releaseMutex
  std::mutex releaseMutex;
  std::condition_variable released;

  std::atomic<uint32_t> oversizedDatagrams;
  // Set when the system refused to read several datagrams in one call: one a call from then.
  std::atomic<bool> receiveBatchRefused;
};

// Set by SocketCreate before any thread of the layer starts, cleared after they are gone.
extern SocketState* gSocketState;

constexpr uint32_t kSocketMemoryTag = FourCC("dsoc");

void SocketRecvThread(SocketState* state);
// Wakes the receive thread so that it rebuilds its poll set.
void SocketWake(SocketState* state);
// Writes the tick, most significant byte first, into bytes 8 to 11 of the address.
void SocketStampArrivalTick(sockaddr_in* address, uint32_t tick);
// Without the library lock: closes the descriptors handed over while the thread polled and
// wakes the closers waiting for them.
void SocketClosePolledHandles(SocketState* state);
// Under the socket's lock, with its buffer empty: buffers the next datagram of the backlog;
// false when the backlog is empty.
bool SocketBufferFromBacklog(SocketRecord* socket);
// Under the library lock: marks the socket's callback as running on the calling thread.
void SocketBeginCallback(SocketRecord* socket);
// Without the library lock: records the end of the callback and wakes closers waiting for it.
void SocketEndCallback(SocketState* state, SocketRecord* socket);
