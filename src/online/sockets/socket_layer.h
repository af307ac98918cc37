#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#include "online/core/sdk_lock.h"

// The online library's only road to the network: socket records over non-blocking system
// sockets, a receive thread that holds one arrived packet per datagram or raw socket so that
// modules poll without blocking, timed callbacks, virtual ports for the UDP tunnel, a send
// hook and an address map.

// Results of socket operations (SocketTranslateError).
constexpr int32_t kSocketWouldBlock = 0;  // also "connection reset"
constexpr int32_t kSocketNotConnected = -2;
constexpr int32_t kSocketUnreachable = -5;
constexpr int32_t kSocketRefused = -6;
constexpr int32_t kSocketFailed = -7;
constexpr int32_t kSocketInvalid = -11;

constexpr int32_t kSocketStream = 1;
constexpr int32_t kSocketDatagram = 2;
constexpr int32_t kSocketRaw = 3;

constexpr int kSocketPacketBufferSize = 1000;
// SocketCallback flags: call the callback when a packet arrives.
constexpr uint32_t kSocketCallbackOnArrival = 2;

struct SocketRecord;

// Called with (socket, 0, user data).
using SocketCallbackFn = int32_t (*)(SocketRecord* socket, int32_t zero, void* userData);
// Called before every send; a result above 0 is taken as the number of bytes sent.
using SocketSendHookFn = int32_t (*)(SocketRecord* socket, int32_t type, const void* buffer,
                                     int32_t length, const sockaddr* to, void* userData);

constexpr int kSocketSendHooks = 4;
struct SocketSendHook {
  SocketSendHookFn function;
  void* userData;
};

// The datagrams of a socket read in one call behind the one it buffers, in arrival order
// (datagram sockets only; under the socket's lock).
constexpr int kSocketBacklogSlots = 16;
struct SocketBacklog {
  int32_t next;   // the one to buffer next
  int32_t count;  // of the slots filled by the last read
  int32_t sizes[kSocketBacklogSlots];
  sockaddr_in sources[kSocketBacklogSlots];  // arrival tick stamped
  uint8_t data[kSocketBacklogSlots][kSocketPacketBufferSize];
};

struct SocketRecord {
  SocketRecord* next;      // socket list
  SocketRecord* nextFree;  // free list: closed records wait there for the idle pass
  int32_t family;          // always AF_INET
  int32_t type;            // kSocketStream, kSocketDatagram or kSocketRaw
  int32_t protocol;
  int8_t status;           // 0 unknown or connecting, 1 connected, -1 failed or closed
  uint8_t imported;
  uint8_t isVirtual;       // bound to a virtual port; no system socket
  int32_t handle;          // system socket, -1 for none
  sockaddr_in localAddress;   // filled only for imported sockets
  sockaddr_in remoteAddress;
  uint16_t virtualPort;    // host order
  uint32_t callbackFlags;
  uint32_t lastCallbackTick;
  uint32_t callbackInterval;  // milliseconds; 0 = no timed callback
  void* callbackUserData;
  SocketCallbackFn callback;
  SdkLock lock;            // guards the buffered packet, the pending flag and the source
  uint8_t recvPending;     // the receive thread waits for data on this socket
  sockaddr_in source;      // of the buffered packet; bytes 8 to 11 hold its arrival tick
  // 0 empty, > 0 one packet waiting, -1 the last receive failed. Written under the lock;
  // SocketHoldsPacket reads it without.
  std::atomic<int32_t> bufferedCount;
  uint8_t buffer[kSocketPacketBufferSize];
  SocketBacklog* backlog;  // null when none could be had: one datagram a read then
  bool backlogRefilled;    // the buffer was refilled from the backlog, not yet announced

  // Bookkeeping of the layer, under the library lock.
  bool linked;             // in the socket list
  // The library thread id of the thread running the callback, 0 when none runs. Set under
  // the library lock; cleared under the layer's release mutex.
  std::atomic<uint32_t> callbackThread;
  bool closerWaiting;      // a closer waits for the running callback; keeps the record
  bool readable;           // the last poll reported data or an error
  bool unlinkedWhilePolling;
  uint64_t unlinkedAtPoll;
  bool errorReady;         // poll reported an error for a callback that asked for errors
  bool arrivalUnannounced; // a packet was buffered while the socket's callback ran elsewhere
};

// Address map entry: a destination whose address AND mask equals the match address (and
// whose port equals the match port, when that is not 0) is sent to the replacement address
// (and the replacement port, when that is not 0). Addresses in host order.
struct SocketAddressMapEntry {
  uint32_t matchAddress;
  uint32_t mask;
  uint32_t replacementAddress;
  uint16_t matchPort;
  uint16_t replacementPort;
};
static_assert(sizeof(SocketAddressMapEntry) == 16, "the 'xmap' entries are 16 bytes");

struct SocketNameRecord {
  uint8_t bytes[104];
};

constexpr int kSocketMapEntries = 32;
constexpr int kSocketNameRecords = 32;
constexpr int kSocketVirtualPorts = 32;

// Starts the layer, the library core and the receive thread. 0, or -1 when the layer
// cannot be started. Nothing happens while it runs.
int32_t SocketCreate(int32_t priority);
// Stops the layer; unless keepStarted, also undoes the socket table's start-up.
void SocketDestroy(int32_t keepStarted);

SocketRecord* SocketOpen(int32_t family, int32_t type, int32_t protocol);
// -1 when the record is not open, else 0. The system socket is closed, and its port free,
// on return. Returns once a running callback of the socket has ended, unless the caller holds
// a library lock (its own or a module's) that the callback may be waiting for.
int32_t SocketClose(SocketRecord* socket);
// For imported records: closes the record, leaves the system socket open.
void SocketRelease(SocketRecord* socket);
SocketRecord* SocketImport(int32_t handle);
int32_t SocketShutdown(SocketRecord* socket, int32_t how);
int32_t SocketBind(SocketRecord* socket, const sockaddr* address, int32_t length);
int32_t SocketConnect(SocketRecord* socket, const sockaddr* address, int32_t length);
int32_t SocketListen(SocketRecord* socket, int32_t backlog);
SocketRecord* SocketAccept(SocketRecord* socket, sockaddr* address, int32_t* length);
int32_t SocketSendto(SocketRecord* socket, const void* buffer, int32_t length, int32_t flags,
                     const sockaddr* to, int32_t toLength);
int32_t SocketRecvfrom(SocketRecord* socket, void* buffer, int32_t length, int32_t flags,
                       sockaddr* from, int32_t* fromLength);
// Whether a datagram or raw socket holds a packet (or a failed receive) for SocketRecvfrom,
// looked at without its lock: a caller that tries many sockets skips the empty ones cheaply.
// A packet buffered just after the look is announced to the socket's callback as usual.
bool SocketHoldsPacket(const SocketRecord* socket);
// A batch of the calling thread's datagram sends: between Begin and Flush, a send of a
// datagram socket to an IPv4 address that no send hook takes is copied and counted as sent;
// Flush hands the copies to the system, with one sendmmsg per run of sends on one socket where
// the system takes it and one sendto each where it does not. A datagram the system refuses
// at the flush is lost as a datagram may be. A full batch, or a send on another socket,
// flushes first. Begins nest; the outermost Flush sends.
void SocketSendBatchBegin();
void SocketSendBatchFlush();
// The calls the flushes have made on this thread: sendmmsg, and sendto of the fallback.
struct SocketSendBatchCalls {
  uint64_t batched = 0;
  uint64_t single = 0;
  uint64_t datagrams = 0;
};
SocketSendBatchCalls SocketSendBatchCallsOnThisThread();
// Selectors 'bind', 'conn', 'peer', 'prot' and 'stat'. With no socket, 'bind' writes the
// record bound to port `value` into the buffer (a pointer).
int32_t SocketInfo(SocketRecord* socket, uint32_t selector, int32_t value, void* buffer,
                   int32_t length);
int32_t SocketCallback(SocketRecord* socket, uint32_t flags, uint32_t interval, void* userData,
                       SocketCallbackFn function);
// Selectors 'ladr', 'poll', 'push', 'sdcb', 'vadd', 'vdel', 'xdns', 'xmap' and 'xnam'.
// 'sdcb' adds the send hook `pointer` with the user data `pointer2` (-1 when all
// kSocketSendHooks are in use); a null `pointer` removes the hooks with that user data, or
// every hook when `pointer2` is null too.
int32_t SocketControl(SocketRecord* socket, uint32_t selector, int32_t value, void* pointer,
                      void* pointer2);
// A system call's result, with failures turned into the results above.
int32_t SocketTranslateError(int64_t result);

// Datagrams dropped because they did not fit the packet buffer.
uint32_t SocketOversizedDatagrams();
