#include "online/sockets/socket_layer.h"

#include <netinet/ip.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_api.h"
#include "online/sockets/socket_layer_internal.h"
#include "online/core/online_hooks.h"

SocketState* gSocketState = nullptr;

namespace {

constexpr int32_t kRequestedVersion = 0x0200;
constexpr socklen_t kIpv4AddressLength = sizeof(sockaddr_in);
constexpr int kPollControlRecords = 8;

bool OnReceiveThread(const SocketState* state) {
  return state != nullptr && state->receiveThreadId.load() == SdkThreadId();
}

bool IsPacketSocket(const SocketRecord* socket) {
  return socket->type == kSocketDatagram || socket->type == kSocketRaw;
}

// Under the library lock: closes a handle now, or, while the receive thread polls (only
// datagram and raw sockets are ever polled), hands it to the thread, which closes it as soon
// as poll returns. Returns the poll exit count to wait past, or 0 when it is closed already.
uint64_t ReleaseHandleLocked(SocketState* state, SocketRecord* socket, int32_t handle) {
  if (IsPacketSocket(socket)) {
    std::lock_guard<std::mutex> lock(state->releaseMutex);
    if (state->polling) {
      state->retired.push_back(handle);
      return state->pollExits + 1;
    }
  }
  socketapi::Close(handle);
  return 0;
}

// Waits until the receive thread has closed what was handed to it. The thread does that
// without any lock a caller may hold, so every caller may wait; the wake event has been set.
void WaitForHandleClosed(SocketState* state, uint64_t exit) {
  if (exit == 0) return;
  std::unique_lock<std::mutex> lock(state->releaseMutex);
  state->released.wait(lock, [&] { return state->pollExits >= exit || !state->alive.load(); });
}

bool UnlinkLocked(SocketState* state, SocketRecord* socket) {
  for (SocketRecord** link = &state->sockets; *link != nullptr; link = &(*link)->next) {
    if (*link == socket) {
      *link = socket->next;
      socket->next = nullptr;
      socket->linked = false;
      return true;
    }
  }
  return false;
}

bool RecordIsFreeable(const SocketState* state, const SocketRecord* socket) {
  if (socket->callbackThread.load() != 0 || socket->closerWaiting) {
    return false;
  }
  return !socket->unlinkedWhilePolling || state->pollReturns.load() != socket->unlinkedAtPoll;
}

// Under the library lock.
void FreeClosedRecords(SocketState* state) {
  SocketRecord** link = &state->freeList;
  while (*link != nullptr) {
    SocketRecord* socket = *link;
    if (!RecordIsFreeable(state, socket)) {
      link = &socket->nextFree;
      continue;
    }
    *link = socket->nextFree;
    delete socket->backlog;
    socket->~SocketRecord();
    P2PNet_MemFree(socket, kSocketMemoryTag, state->memGroup);
  }
}

SocketRecord* OpenRecord(SocketState* state, int32_t handle, int32_t family, int32_t type,
                         int32_t protocol, bool closeOnFailure) {
  socketapi::SetNonBlocking(handle, 1);
  if (type == kSocketDatagram) {
    const int on = 1;
    socketapi::Setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  void* memory = P2PNet_MemAlloc(sizeof(SocketRecord), kSocketMemoryTag, state->memGroup);
  if (memory == nullptr) {
    if (closeOnFailure) socketapi::Close(handle);
    return nullptr;
  }
  auto* socket = new (memory) SocketRecord();
  socket->family = family;
  socket->type = type;
  socket->protocol = protocol;
  socket->handle = handle;
  if (type == kSocketDatagram) socket->backlog = new (std::nothrow) SocketBacklog();
  SdkLockInit(&socket->lock);

  SdkLockEnter(nullptr);
  socket->next = state->sockets;
  state->sockets = socket;
  socket->linked = true;
  SdkLockLeave(nullptr);
  return socket;
}

int32_t CloseRecord(SocketRecord* socket, bool release) {
  SocketState* state = gSocketState;
  if (state == nullptr || socket == nullptr) return -1;
  // The callback may be waiting for any lock the caller holds.
  const bool callerHoldsLock = SdkLockAnyHeldByCaller();
  SdkLockEnter(nullptr);
  if (!UnlinkLocked(state, socket)) {
    SdkLockLeave(nullptr);
    return -1;
  }
  const int32_t handle = socket->handle;
  socket->handle = -1;
  socket->status = 0;
  const uint64_t seen = state->pollReturns.load();
  uint64_t closedAtExit = 0;
  if (handle >= 0 && !release) {
    socketapi::Shutdown(handle, SHUT_RDWR);
    closedAtExit = ReleaseHandleLocked(state, socket, handle);
  }
  socket->unlinkedWhilePolling = state->pollSetLive;
  socket->unlinkedAtPoll = seen;
  socket->nextFree = state->freeList;
  state->freeList = socket;
  SdkThreadIdleWake();  // the idle pass frees it
  // After SocketClose no callback of the socket runs any more, so that its owner may free
  // what the callback uses. A callback closing its own socket returns to it, and a caller
  // holding a lock of the library or of a module cannot wait for a callback that may need
  // it; the record then stays until the callback has ended.
  const uint32_t runner = socket->callbackThread.load();
  const bool waitForCallback = runner != 0 && runner != SdkThreadId() && !callerHoldsLock;
  socket->closerWaiting = waitForCallback;
  SocketWake(state);
  SdkLockLeave(nullptr);
  // The port is free again when SocketClose returns, as callers that rebind expect.
  WaitForHandleClosed(state, closedAtExit);
  if (waitForCallback) {
    {
      std::unique_lock<std::mutex> lock(state->releaseMutex);
      state->released.wait(lock, [&] { return socket->callbackThread.load() == 0; });
    }
    SdkLockEnter(nullptr);
    socket->closerWaiting = false;
    SdkLockLeave(nullptr);
  }
  return 0;
}

bool CopyIpv4(const sockaddr* address, int32_t length, sockaddr_in* out) {
  if (address == nullptr || length < static_cast<int32_t>(kIpv4AddressLength)) return false;
  std::memcpy(out, address, kIpv4AddressLength);
  return true;
}

uint32_t HostAddress(const sockaddr_in& address) {
  uint32_t network;
  std::memcpy(&network, &address.sin_addr, sizeof network);
  return SocketNtohl(network);
}

void SetHostAddress(sockaddr_in* address, uint32_t host) {
  const uint32_t network = SocketHtonl(host);
  std::memcpy(&address->sin_addr, &network, sizeof network);
}

// Under the library lock.
sockaddr_in MapDestinationLocked(const SocketState* state, const sockaddr_in& destination) {
  const uint32_t address = HostAddress(destination);
  const uint16_t port = SocketNtohs(destination.sin_port);
  for (const SocketAddressMapEntry& entry : state->addressMap) {
    if (entry.replacementAddress == 0) break;
    if ((address & entry.mask) != entry.matchAddress) continue;
    if (entry.matchPort != 0 && entry.matchPort != port) continue;
    sockaddr_in mapped = destination;
    SetHostAddress(&mapped, entry.replacementAddress);
    if (entry.replacementPort != 0) mapped.sin_port = SocketHtons(entry.replacementPort);
    return mapped;
  }
  return destination;
}

sockaddr_in MapDestination(SocketState* state, const sockaddr_in& destination) {
  SdkLockEnter(nullptr);
  const sockaddr_in mapped = MapDestinationLocked(state, destination);
  SdkLockLeave(nullptr);
  return mapped;
}

bool IsVirtualPortLocked(const SocketState* state, uint16_t port) {
  for (uint16_t slot : state->virtualPorts) {
    if (slot == port) return true;
  }
  return false;
}

// The port a record is bound to: its virtual port, or the system's.
int32_t BoundPort(const SocketRecord* socket) {
  if (socket->isVirtual) return socket->virtualPort;
  sockaddr_in address{};
  socklen_t length = kIpv4AddressLength;
  if (socketapi::Getsockname(socket->handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  return SocketNtohs(address.sin_port);
}

int32_t ConnectionStatus(SocketRecord* socket) {
  if (socket->status == 0) {
    pollfd probe{socket->handle, POLLOUT, 0};
    if (socketapi::Poll(&probe, 1, 0) > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      socketapi::Getsockopt(socket->handle, SOL_SOCKET, SO_ERROR, &error, &length);
      sockaddr_in peer{};
      socklen_t peerLength = kIpv4AddressLength;
      const bool hasPeer =
          socketapi::Getpeername(socket->handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
      if (error != 0 || (probe.revents & POLLERR) != 0) {
        socket->status = -1;
      } else if ((probe.revents & POLLOUT) != 0 && (hasPeer || socket->type != kSocketStream)) {
        // A stream socket is writable on Linux before any connect, so only a peer counts.
        socket->status = 1;
      }
    }
  } else {
    sockaddr_in peer{};
    socklen_t length = kIpv4AddressLength;
    const int32_t result = SocketTranslateError(
        socketapi::Getpeername(socket->handle, reinterpret_cast<sockaddr*>(&peer), &length));
    if (result == kSocketNotConnected) socket->status = -1;
  }
  return socket->status;
}

int32_t PollRecords(SocketRecord* const* records, int32_t timeout) {
  pollfd fds[kPollControlRecords];
  nfds_t count = 0;
  for (int i = 0; records != nullptr && i < kPollControlRecords && records[i] != nullptr; ++i) {
    const int32_t handle = records[i]->handle;
    if (handle < 0) continue;
    bool seen = false;
    for (nfds_t j = 0; j < count; ++j) seen = seen || fds[j].fd == handle;
    if (!seen) fds[count++] = {handle, POLLIN | POLLPRI, 0};
  }
  return socketapi::Poll(fds, count, timeout);
}

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

// Under the library lock. Removal keeps the order of the hooks that stay.
int32_t InstallSendHook(SocketState* state, SocketSendHookFn function, void* userData) {
  SocketSendHook* hooks = state->sendHooks;
  if (function == nullptr) {
    int kept = 0;
    for (int i = 0; i < kSocketSendHooks; ++i) {
      if (hooks[i].function == nullptr || userData == nullptr || hooks[i].userData == userData) continue;
      hooks[kept++] = hooks[i];
    }
    for (int i = kept; i < kSocketSendHooks; ++i) hooks[i] = SocketSendHook{};
    return 0;
  }
  for (int i = 0; i < kSocketSendHooks; ++i) {
    if (hooks[i].function == function && hooks[i].userData == userData) return 0;
    if (hooks[i].function == nullptr) {
      hooks[i] = SocketSendHook{function, userData};
      return 0;
    }
  }
  return -1;
}

}  // namespace

void SocketWake(SocketState* state) {
  if (state == nullptr || state->wakeEvent < 0) return;
  // A wake already set and not yet taken by the thread covers this one: the thread builds its
  // poll set again after taking it.
  if (state->wakePending.exchange(true)) return;
  if (socketapi::EventSet(state->wakeEvent) == 0) state->wakePending.store(false);
}

void SocketStampArrivalTick(sockaddr_in* address, uint32_t tick) {
  const uint32_t network = SocketHtonl(tick);
  std::memcpy(reinterpret_cast<uint8_t*>(address) + 8, &network, sizeof network);
}

void SocketBeginCallback(SocketRecord* socket) { socket->callbackThread.store(SdkThreadId()); }

void SocketEndCallback(SocketState* state, SocketRecord* socket) {
  // Under the library lock the receive thread's pass cannot run: it either buffered a packet
  // (or saw a queued error) during this run and left it to be announced, or it will find the
  // run ended and announce the next one itself. Nothing frees the record before the lock is
  // left.
  SdkLockEnter(nullptr);
  socket->lastCallbackTick = GetSdkTick();
  const bool announce = socket->arrivalUnannounced || socket->errorReady;
  {
    std::lock_guard<std::mutex> lock(state->releaseMutex);
    socket->callbackThread.store(0);
  }
  SdkLockLeave(nullptr);
  state->released.notify_all();
  // The receive thread passes over its list again after its own deliveries.
  if (announce && !OnReceiveThread(state)) SocketWake(state);
}

void SocketClosePolledHandles(SocketState* state) {
  {
    std::lock_guard<std::mutex> lock(state->releaseMutex);
    for (const int32_t handle : state->retired) socketapi::Close(handle);
    state->retired.clear();
    state->polling = false;
    ++state->pollExits;
  }
  state->released.notify_all();
}

int32_t SocketTranslateError(int64_t result) {
  if (result >= 0) return result > INT32_MAX ? INT32_MAX : static_cast<int32_t>(result);
  switch (socketapi::LastError()) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
    case ECONNRESET:
      return kSocketWouldBlock;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return kSocketUnreachable;
    case ENOTCONN:
      return kSocketNotConnected;
    case ECONNREFUSED:
      return kSocketRefused;
    case EINVAL:
      return kSocketInvalid;
    default:
      return kSocketFailed;
  }
}

// Timed callbacks, then the closed records. A thread-side idle callback. Callbacks run
// without the library lock, so that one may take its module's lock while the main thread
// holds that lock and calls into the layer.
// Under the library lock, at the end of an idle pass: tells the idle thread when the next
// pass has work, so that it sleeps over the passes before. A callback running elsewhere, or a
// closed record not yet freeable, wants the next pass; a change of interval or a close wakes
// the thread.
static void DeclareNextIdleWork(const SocketState* state) {
  if (state->freeList != nullptr) return;
  const uint32_t now = GetSdkTick();
  bool any = false;
  uint32_t earliest = 0;
  for (const SocketRecord* socket = state->sockets; socket != nullptr; socket = socket->next) {
    if (socket->callbackInterval == 0 || socket->callback == nullptr) continue;
    if (socket->callbackThread.load() != 0) return;
    // Due once more than the interval has passed since its last run.
    const uint32_t elapsed = now - socket->lastCallbackTick;
    const uint32_t due = elapsed > socket->callbackInterval
                             ? now
                             : now + (socket->callbackInterval - elapsed) + 1;
    if (!any || static_cast<int32_t>(due - earliest) < 0) earliest = due;
    any = true;
  }
  if (any) {
    SdkThreadIdleNextDue(earliest);
  } else {
    SdkThreadIdleNothingDue();
  }
}

static void SocketIdle(void* param) {
  auto* state = static_cast<SocketState*>(param);
  SdkLockEnter(nullptr);
  SocketRecord* socket = state->sockets;
  while (socket != nullptr) {
    const bool due = socket->callbackInterval != 0 && socket->callback != nullptr &&
                     socket->callbackThread.load() == 0 &&
                     GetSdkTick() - socket->lastCallbackTick > socket->callbackInterval;
    if (!due) {
      socket = socket->next;
      continue;
    }
    const SocketCallbackFn callback = socket->callback;
    void* userData = socket->callbackUserData;
    SocketBeginCallback(socket);
    SdkLockLeave(nullptr);
    callback(socket, 0, userData);
    SocketEndCallback(state, socket);
    SdkLockEnter(nullptr);
    // A record closed by its callback left the list; start again from its head.
    socket = socket->linked ? socket->next : state->sockets;
  }
  FreeClosedRecords(state);
  DeclareNextIdleWork(state);
  SdkLockLeave(nullptr);
}

int32_t SocketCreate(int32_t priority) {
  if (gSocketState != nullptr) return 0;
  const uint32_t group = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(SocketState), kSocketMemoryTag, group);
  if (memory == nullptr) return -1;
  auto* state = new (memory) SocketState();
  state->memGroup = group;
  state->priority = priority;
  state->wakeEvent = -1;
  if (SdkCoreCreate(priority) != 0) {
    state->~SocketState();
    P2PNet_MemFree(state, kSocketMemoryTag, group);
    return -1;
  }
  SdkThreadIdleAdd(&SocketIdle, state);

  SocketStartupData startup{};
  const bool loaded = SocketApiStartup(kRequestedVersion, &startup) != kSocketApiNotLoaded;
  state->version = startup.version;
  state->wakeEvent = socketapi::EventCreate();
  gSocketState = state;
  // Without a wake event the thread could never be stopped.
  if (state->wakeEvent >= 0) {
    state->run.store(true);
    state->alive.store(true);
    try {
      state->receiveThread = std::thread(SocketRecvThread, state);
    } catch (const std::system_error&) {
      state->run.store(false);
      state->alive.store(false);
    }
  }
  // Without any socket library the layer runs and no socket ever opens; with one, a layer
  // that cannot receive is no layer.
  if (loaded && !state->receiveThread.joinable()) {
    SocketDestroy(0);
    return -1;
  }
  return 0;
}

void SocketDestroy(int32_t keepStarted) {
  SocketState* state = gSocketState;
  if (state == nullptr) return;
  SdkThreadIdleDel(&SocketIdle, state);
  SdkThreadIdleWait();
  state->run.store(false);
  SocketWake(state);
  if (state->receiveThread.joinable()) state->receiveThread.join();
  state->pollReturns.fetch_add(1);  // no poll holds any record now
  if (state->wakeEvent >= 0) socketapi::EventClose(state->wakeEvent);
  state->wakeEvent = -1;
  while (state->sockets != nullptr) CloseRecord(state->sockets, false);
  SocketIdle(state);
  gSocketState = nullptr;
  const uint32_t group = state->memGroup;
  state->~SocketState();
  P2PNet_MemFree(state, kSocketMemoryTag, group);
  SdkCoreDestroy();
  if (keepStarted == 0) SocketApiCleanup();
}

SocketRecord* SocketOpen(int32_t family, int32_t type, int32_t protocol) {
  SocketState* state = gSocketState;
  if (state == nullptr) return nullptr;
  const int handle = socketapi::Socket(family, type, protocol);
  if (handle < 0) return nullptr;
  return OpenRecord(state, handle, family, type, protocol, true);
}

int32_t SocketClose(SocketRecord* socket) { return CloseRecord(socket, false); }

void SocketRelease(SocketRecord* socket) {
  if (socket != nullptr && socket->imported) CloseRecord(socket, true);
}

SocketRecord* SocketImport(int32_t handle) {
  SocketState* state = gSocketState;
  if (state == nullptr || handle < 0) return nullptr;
  SdkLockEnter(nullptr);
  for (SocketRecord* socket = state->sockets; socket != nullptr; socket = socket->next) {
    if (socket->handle == handle) {
      SdkLockLeave(nullptr);
      return socket;
    }
  }
  SdkLockLeave(nullptr);
  int type = 0;
  socklen_t length = sizeof type;
  if (socketapi::Getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return nullptr;
  SocketRecord* socket = OpenRecord(state, handle, AF_INET, type, 0, false);
  if (socket == nullptr) return nullptr;
  SocketInfo(socket, FourCC("bind"), 0, &socket->localAddress, sizeof socket->localAddress);
  socklen_t remoteLength = kIpv4AddressLength;
  socketapi::Getpeername(handle, reinterpret_cast<sockaddr*>(&socket->remoteAddress), &remoteLength);
  socket->imported = 1;
  return socket;
}

int32_t SocketShutdown(SocketRecord* socket, int32_t how) {
  if (socket != nullptr && socket->handle >= 0) {
    socketapi::Shutdown(socket->handle, how);
  }
  return 0;
}

int32_t SocketBind(SocketRecord* socket, const sockaddr* address, int32_t length) {
  SocketState* state = gSocketState;
  sockaddr_in local{};
  if (state == nullptr || socket == nullptr || !CopyIpv4(address, length, &local)) {
    return kSocketInvalid;
  }
  SdkLockEnter(nullptr);
  if (HostAddress(local) == 0 && state->localAddressOverride != 0) {
    SetHostAddress(&local, state->localAddressOverride);
  }
  const uint16_t port = SocketNtohs(local.sin_port);
  if (socket->type == kSocketDatagram && port != 0 && IsVirtualPortLocked(state, port)) {
    // The tunnel carries this port's traffic; the system socket goes.
    const int32_t handle = socket->handle;
    socket->handle = -1;
    socket->virtualPort = port;
    socket->isVirtual = 1;
    // No receive of the system socket is pending any more; only pushed packets arrive now.
    SdkLockEnter(&socket->lock);
    socket->recvPending = 0;
    socket->readable = false;
    // What the system socket had queued goes with it.
    if (socket->backlog != nullptr) socket->backlog->next = socket->backlog->count = 0;
    SdkLockLeave(&socket->lock);
    uint64_t closedAtExit = 0;
    if (handle >= 0) {
      socketapi::Shutdown(handle, SHUT_RDWR);
      closedAtExit = ReleaseHandleLocked(state, socket, handle);
      SocketWake(state);
    }
    SdkLockLeave(nullptr);
    // As for a close: the system socket's port is free on return.
    WaitForHandleClosed(state, closedAtExit);
    return 0;
  }
  SdkLockLeave(nullptr);
  const int32_t result = SocketTranslateError(
      socketapi::Bind(socket->handle, reinterpret_cast<const sockaddr*>(&local), kIpv4AddressLength));
  if (result == 0 && IsPacketSocket(socket)) SocketWake(state);
  return result;
}

int32_t SocketConnect(SocketRecord* socket, const sockaddr* address, int32_t length) {
  SocketState* state = gSocketState;
  sockaddr_in destination{};
  if (state == nullptr || socket == nullptr || !CopyIpv4(address, length, &destination)) {
    return kSocketInvalid;
  }
  socket->status = 0;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  const int32_t bound =
      SocketBind(socket, reinterpret_cast<const sockaddr*>(&any), kIpv4AddressLength);
  if (bound < 0 && bound != kSocketInvalid) return bound;
  const sockaddr_in mapped = MapDestination(state, destination);
  // The receive thread reads a packet socket under its lock; connecting under the same lock
  // keeps the change of peer from landing in the middle of one of its reads.
  const bool packet = IsPacketSocket(socket);
  if (packet) SdkLockEnter(&socket->lock);
  const int32_t result = SocketTranslateError(socketapi::Connect(
      socket->handle, reinterpret_cast<const sockaddr*>(&mapped), kIpv4AddressLength));
  if (packet) SdkLockLeave(&socket->lock);
  // A connect refused at once leaves nothing for 'stat' to find later.
  if (result < 0) socket->status = -1;
  if (result == 0 && packet) SocketWake(state);
  return result;
}

int32_t SocketListen(SocketRecord* socket, int32_t backlog) {
  if (socket == nullptr) return kSocketInvalid;
  return SocketTranslateError(socketapi::Listen(socket->handle, backlog));
}

SocketRecord* SocketAccept(SocketRecord* socket, sockaddr* address, int32_t* length) {
  SocketState* state = gSocketState;
  if (state == nullptr || socket == nullptr || socket->handle < 0) return nullptr;
  if (address != nullptr &&
      (length == nullptr || *length < static_cast<int32_t>(kIpv4AddressLength))) {
    return nullptr;
  }
  if (socket->family != AF_INET) return nullptr;
  sockaddr_in peer{};
  socklen_t peerLength = kIpv4AddressLength;
  const int handle = socketapi::Accept(socket->handle, reinterpret_cast<sockaddr*>(&peer), &peerLength);
  if (handle < 0) return nullptr;
  SocketRecord* accepted =
      OpenRecord(state, handle, socket->family, socket->type, socket->protocol, true);
  if (accepted != nullptr && address != nullptr) {
    std::memcpy(address, &peer, kIpv4AddressLength);
    *length = kIpv4AddressLength;
  }
  return accepted;
}

namespace {

// The calling thread's batch of datagrams waiting for the flush.
struct SendBatch {
  static constexpr int kDatagrams = 32;
  // The largest datagram a 1500-byte link carries whole; a larger one is sent at once.
  static constexpr size_t kBytes = 1472;
  struct Datagram {
    sockaddr_in to;
    size_t length;
    uint8_t bytes[kBytes];
  };
  int depth = 0;
  SocketRecord* socket = nullptr;
  int handle = -1;
  int count = 0;
  Datagram* datagrams = nullptr;  // kDatagrams of them, made on the thread's first batch
  SocketSendBatchCalls calls;
  ~SendBatch() { std::free(datagrams); }
};

thread_local SendBatch tSendBatch;

// Hands the batch to the system: sendmmsg while it takes them, else one sendto each. A
// datagram the system refuses is skipped, as it would have been lost had it been sent alone.
void FlushSendBatch(SendBatch& batch) {
  const int count = batch.count;
  batch.count = 0;
  if (count == 0 || batch.socket == nullptr) return;
  SdkLockEnter(nullptr);
  const bool open = batch.socket->linked && batch.socket->handle == batch.handle;
  SdkLockLeave(nullptr);
  if (!open) return;
  mmsghdr messages[SendBatch::kDatagrams];
  iovec spans[SendBatch::kDatagrams];
  for (int i = 0; i < count; ++i) {
    SendBatch::Datagram& d = batch.datagrams[i];
    spans[i] = iovec{d.bytes, d.length};
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_name = &d.to;
    messages[i].msg_hdr.msg_namelen = sizeof d.to;
    messages[i].msg_hdr.msg_iov = &spans[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  batch.calls.datagrams += static_cast<uint64_t>(count);
  int sent = 0;
  bool batching = true;
  while (sent < count && batching) {
    ++batch.calls.batched;
    const int done = socketapi::Sendmmsg(batch.handle, messages + sent,
                                         static_cast<unsigned int>(count - sent), 0);
    if (done > 0) {
      sent += done;
      continue;
    }
    const int error = socketapi::LastError();
    if (error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EPERM) {
      --batch.calls.batched;
      batching = false;
    } else {
      ++sent;  // the first one failed on its own: dropped, as a lone sendto would have
    }
  }
  for (; sent < count; ++sent) {
    ++batch.calls.single;
    const SendBatch::Datagram& d = batch.datagrams[sent];
    socketapi::Sendto(batch.handle, d.bytes, d.length, 0, reinterpret_cast<const sockaddr*>(&d.to),
                      sizeof d.to);
  }
}

// True when the datagram waits in the batch.
bool AddToSendBatch(SendBatch& batch, SocketRecord* socket, const uint8_t* data, size_t size,
                    const sockaddr_in& to) {
  if (batch.depth == 0 || size > SendBatch::kBytes) return false;
  if (batch.datagrams == nullptr) {
    batch.datagrams = static_cast<SendBatch::Datagram*>(
        std::malloc(sizeof(SendBatch::Datagram) * SendBatch::kDatagrams));
    if (batch.datagrams == nullptr) return false;
  }
  if (batch.count > 0 && (batch.socket != socket || batch.handle != socket->handle)) {
    FlushSendBatch(batch);
  }
  if (batch.count == SendBatch::kDatagrams) FlushSendBatch(batch);
  batch.socket = socket;
  batch.handle = socket->handle;
  SendBatch::Datagram& d = batch.datagrams[batch.count++];
  d.to = to;
  d.length = size;
  if (size > 0) std::memcpy(d.bytes, data, size);
  return true;
}

}  // namespace

void SocketSendBatchBegin() { ++tSendBatch.depth; }

void SocketSendBatchFlush() {
  SendBatch& batch = tSendBatch;
  if (batch.depth == 0) return;
  if (--batch.depth == 0) FlushSendBatch(batch);
}

SocketSendBatchCalls SocketSendBatchCallsOnThisThread() { return tSendBatch.calls; }

int32_t SocketSendto(SocketRecord* socket, const void* buffer, int32_t length, int32_t flags,
                     const sockaddr* to, int32_t toLength) {
  SocketState* state = gSocketState;
  if (state == nullptr || socket == nullptr || length < 0 || (buffer == nullptr && length > 0)) {
    return kSocketInvalid;
  }
  SocketSendHook hooks[kSocketSendHooks];
  SdkLockEnter(nullptr);
  std::memcpy(hooks, state->sendHooks, sizeof hooks);
  SdkLockLeave(nullptr);
  for (const SocketSendHook& hook : hooks) {
    if (hook.function == nullptr) continue;
    const int32_t taken = hook.function(socket, socket->type, buffer, length, to, hook.userData);
    if (taken > 0) return taken;
  }
  if (socket->handle < 0) return kSocketInvalid;

  const auto* data = static_cast<const uint8_t*>(buffer);
  auto size = static_cast<size_t>(length);
  if (socket->type == kSocketRaw && size > 0) {
    // The caller's IPv4 header gives the time-to-live; the system writes its own header.
    if (size > 8) {
      const int ttl = data[8];
      socketapi::Setsockopt(socket->handle, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    }
    size_t header = static_cast<size_t>(data[0] & 0x0F) * 4;
    if (header > size) header = size;
    data += header;
    size -= header;
  }
  (void)flags;  // the system always gets 0
  if (to == nullptr) return SocketTranslateError(socketapi::Send(socket->handle, data, size, 0));
  if (to->sa_family == AF_INET) {
    sockaddr_in destination{};
    if (!CopyIpv4(to, toLength, &destination)) return kSocketInvalid;
    const sockaddr_in mapped = MapDestination(state, destination);
    if (socket->type == kSocketDatagram &&
        AddToSendBatch(tSendBatch, socket, data, size, mapped)) {
      return static_cast<int32_t>(size);
    }
    return SocketTranslateError(socketapi::Sendto(socket->handle, data, size, 0,
                                                  reinterpret_cast<const sockaddr*>(&mapped),
                                                  kIpv4AddressLength));
  }
  if (toLength < 0) return kSocketInvalid;
  return SocketTranslateError(socketapi::Sendto(socket->handle, data, size, 0, to,
                                                static_cast<socklen_t>(toLength)));
}

int32_t SocketRecvfrom(SocketRecord* socket, void* buffer, int32_t length, int32_t flags,
                       sockaddr* from, int32_t* fromLength) {
  if (socket == nullptr || length < 0 || (buffer == nullptr && length > 0)) return kSocketInvalid;
  (void)flags;
  if (socket->type == kSocketStream) {
    if (socket->handle < 0) return kSocketInvalid;
    ssize_t got;
    if (from != nullptr) {
      sockaddr_in source{};
      socklen_t sourceLength = kIpv4AddressLength;
      got = socketapi::Recvfrom(socket->handle, buffer, static_cast<size_t>(length), 0,
                                reinterpret_cast<sockaddr*>(&source), &sourceLength);
      if (got > 0) {
        SocketStampArrivalTick(&source, GetSdkTick());
        const int32_t room = fromLength != nullptr ? *fromLength : 0;
        std::memcpy(from, &source, static_cast<size_t>(Clamp(room, 0, kIpv4AddressLength)));
        if (fromLength != nullptr) *fromLength = kIpv4AddressLength;
      }
    } else {
      got = socketapi::Recv(socket->handle, buffer, static_cast<size_t>(length), 0);
    }
    if (got == 0) return -1;  // the peer closed the connection
    return SocketTranslateError(got);
  }

  int32_t result;
  SdkLockEnter(&socket->lock);
  if (socket->bufferedCount != 0 && length > 0) {
    if (from != nullptr && fromLength != nullptr) {
      std::memcpy(from, &socket->source,
                  static_cast<size_t>(Clamp(*fromLength, 0, kIpv4AddressLength)));
      *fromLength = kIpv4AddressLength;
    }
    if (socket->bufferedCount > 0) {
      const int32_t buffered = socket->bufferedCount;
      result = buffered < length ? buffered : length;
      std::memcpy(buffer, socket->buffer, static_cast<size_t>(result));
    } else {
      result = kSocketFailed;
    }
    socket->bufferedCount = 0;
    // The next datagram of the last read takes its place at once; the receive thread
    // announces it as one it had read itself.
    if (SocketBufferFromBacklog(socket)) socket->backlogRefilled = true;
    // The receive thread builds its poll set again after its callbacks, so a take from one
    // of them needs no wake, and the thread no extra pass.
    if (!OnReceiveThread(gSocketState)) SocketWake(gSocketState);
  } else {
    result = socket->recvPending ? 0 : -1;
  }
  SdkLockLeave(&socket->lock);
  return result;
}

bool SocketHoldsPacket(const SocketRecord* socket) {
  return socket != nullptr && socket->bufferedCount.load(std::memory_order_acquire) != 0;
}

int32_t SocketInfo(SocketRecord* socket, uint32_t selector, int32_t value, void* buffer,
                   int32_t length) {
  if (buffer != nullptr && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
  SocketState* state = gSocketState;
  if (selector == FourCC("bind") && socket == nullptr) {
    if (state == nullptr) return -1;
    SocketRecord* found = nullptr;
    SdkLockEnter(nullptr);
    for (SocketRecord* candidate = state->sockets; candidate != nullptr; candidate = candidate->next) {
      if (BoundPort(candidate) == value) found = candidate;
    }
    SdkLockLeave(nullptr);
    if (found == nullptr) return -1;
    if (buffer != nullptr && length >= static_cast<int32_t>(sizeof found)) {
      std::memcpy(buffer, &found, sizeof found);
    }
    return 0;
  }
  if (socket == nullptr) return -1;
  if (selector == FourCC("bind")) {
    if (buffer == nullptr || length < static_cast<int32_t>(kIpv4AddressLength)) return 0;
    if (socket->isVirtual) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = SocketHtons(socket->virtualPort);
      std::memcpy(buffer, &address, kIpv4AddressLength);
      return 0;
    }
    socklen_t bufferLength = static_cast<socklen_t>(length);
    socketapi::Getsockname(socket->handle, static_cast<sockaddr*>(buffer), &bufferLength);
    return 0;
  }
  const bool knownSelector = selector == FourCC("conn") || selector == FourCC("peer") ||
                             selector == FourCC("prot") || selector == FourCC("stat");
  if (!knownSelector) return -1;
  if (socket->handle < 0) return kSocketFailed;
  if (selector == FourCC("prot")) return socket->protocol;
  if (selector == FourCC("stat")) return ConnectionStatus(socket);
  if (buffer != nullptr && length > 0) {
    socklen_t bufferLength = static_cast<socklen_t>(length);
    socketapi::Getpeername(socket->handle, static_cast<sockaddr*>(buffer), &bufferLength);
  }
  return 0;
}

int32_t SocketCallback(SocketRecord* socket, uint32_t flags, uint32_t interval, void* userData,
                       SocketCallbackFn function) {
  if (socket == nullptr) return kSocketInvalid;
  SdkLockEnter(nullptr);
  socket->callbackFlags = flags;
  socket->callbackInterval = interval;
  socket->callbackUserData = userData;
  socket->callback = function;
  SdkLockLeave(nullptr);
  if (interval != 0 && function != nullptr) SdkThreadIdleWake();
  return 0;
}

int32_t SocketControl(SocketRecord* socket, uint32_t selector, int32_t value, void* pointer,
                      void* pointer2) {
  SocketState* state = gSocketState;
  if (state == nullptr) return -1;
  if (selector == FourCC("poll")) {
    return PollRecords(static_cast<SocketRecord* const*>(pointer), value);
  }
  if (selector == FourCC("push")) {
    if (socket == nullptr) return kSocketInvalid;
    const int32_t size = Clamp(value, 0, kSocketPacketBufferSize);
    if (pointer == nullptr && size > 0) return kSocketInvalid;
    SdkLockEnter(&socket->lock);
    if (size > 0) std::memcpy(socket->buffer, pointer, static_cast<size_t>(size));
    if (pointer2 != nullptr) std::memcpy(&socket->source, pointer2, sizeof socket->source);
    socket->bufferedCount = size;
    SdkLockLeave(&socket->lock);
    // As for a delivered packet: one callback of a socket at a time, none after its close,
    // and a close waits for it. A push from the socket's own callback runs it nested, and
    // the outer call keeps the running mark.
    SdkLockEnter(nullptr);
    const SocketCallbackFn callback = socket->callback;
    void* userData = socket->callbackUserData;
    const uint32_t runner = socket->callbackThread.load();
    const bool call = callback != nullptr && socket->linked &&
                      (socket->callbackFlags & kSocketCallbackOnArrival) != 0 &&
                      (runner == 0 || runner == SdkThreadId());
    const bool nested = runner != 0;
    if (call && !nested) SocketBeginCallback(socket);
    SdkLockLeave(nullptr);
    if (call) {
      callback(socket, 0, userData);
      if (!nested) SocketEndCallback(state, socket);
    }
    return 0;
  }

  int32_t result = 0;
  SdkLockEnter(nullptr);
  if (selector == FourCC("ladr")) {
    state->localAddressOverride = static_cast<uint32_t>(value);
  } else if (selector == FourCC("sdcb")) {
    result = InstallSendHook(state, reinterpret_cast<SocketSendHookFn>(pointer), pointer2);
  } else if (selector == FourCC("vadd")) {
    result = -1;
    for (uint16_t& slot : state->virtualPorts) {
      if (slot == 0) {
        slot = static_cast<uint16_t>(value);
        result = 0;
        break;
      }
    }
  } else if (selector == FourCC("vdel")) {
    result = -1;
    for (uint16_t& slot : state->virtualPorts) {
      if (value != 0 && slot == static_cast<uint16_t>(value)) {
        slot = 0;
        result = 0;
        break;
      }
    }
  } else if (selector == FourCC("xdns")) {
    state->dnsValue = value;
  } else if (selector == FourCC("xmap") || selector == FourCC("xnam")) {
    const bool map = selector == FourCC("xmap");
    const int32_t count = Clamp(value, 0, map ? kSocketMapEntries : kSocketNameRecords);
    const size_t bytes = static_cast<size_t>(count) *
                         (map ? sizeof(SocketAddressMapEntry) : sizeof(SocketNameRecord));
    void* table = map ? static_cast<void*>(state->addressMap) : static_cast<void*>(state->nameTable);
    if (bytes > 0 && pointer == nullptr) {
      result = kSocketInvalid;
    } else if (bytes > 0) {
      std::memcpy(table, pointer, bytes);
    }
  } else {
    result = -1;
  }
  SdkLockLeave(nullptr);
  return result;
}

uint32_t SocketOversizedDatagrams() {
  SocketState* state = gSocketState;
  return state != nullptr ? state->oversizedDatagrams.load() : 0;
}
