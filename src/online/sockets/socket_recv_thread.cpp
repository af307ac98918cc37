// The socket layer's receive thread: it keeps every datagram and raw socket whose buffer is
// empty in one poll set, takes what the system has for a socket (a datagram socket's queue in
// one call where the system allows, else one datagram), and holds the next datagram in the
// socket's buffer until a module takes it; the rest wait in the socket's backlog.

#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "online/core/sdk_core.h"
#include "online/core/sdk_lock.h"
#include "online/sockets/socket_api.h"
#include "online/sockets/socket_error_queue.h"
#include "online/sockets/socket_layer_internal.h"

namespace {

// Datagrams over the buffer size are dropped; this many in a row before the socket waits
// for its next turn, so that a flood of them does not starve the others.
constexpr int kReceiveAttemptsPerPass = 16;

struct Delivery {
  SocketRecord* socket;
  SocketCallbackFn callback;
  void* userData;
};

bool WantsArrivalCallback(const SocketRecord* socket) {
  return socket->callback != nullptr && (socket->callbackFlags & kSocketCallbackOnArrival) != 0 &&
         socket->callbackThread.load() == 0;
}

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A failed receive: an error the system reported for the socket (an ICMP error, say). The
// socket leaves the poll set until the failure is read, so it is announced as a packet
// would be: else what came with it (a datagram, the error's queue entry) would wait for an
// unrelated wake.
void HoldFailure(SocketRecord* socket) {
  socket->bufferedCount = -1;
  socket->recvPending = 0;
  if ((socket->callbackFlags & kSocketCallbackOnError) != 0) socket->errorReady = true;
}

enum class BatchRead { kHeld, kNothing, kRefused };

// Reads what the system has queued for a datagram socket, up to the backlog's size, in one
// call, and buffers the first. Under the same locks as ReceiveInto, with the backlog empty.
BatchRead ReceiveBatchInto(SocketState* state, SocketRecord* socket) {
  SocketBacklog& backlog = *socket->backlog;
  mmsghdr messages[kSocketBacklogSlots];
  iovec vectors[kSocketBacklogSlots];
  for (int attempt = 0; attempt < kReceiveAttemptsPerPass; ++attempt) {
    for (int i = 0; i < kSocketBacklogSlots; ++i) {
      vectors[i] = iovec{backlog.data[i], sizeof backlog.data[i]};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = &backlog.sources[i];
      messages[i].msg_hdr.msg_namelen = sizeof backlog.sources[i];
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_TRUNC makes the system tell a datagram's real length, so that a cut one shows.
    const int got = socketapi::Recvmmsg(socket->handle, messages, kSocketBacklogSlots,
                                        MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) {
      const int error = socketapi::LastError();
      if (IsWouldBlock(error)) {
        socket->recvPending = 1;
        return BatchRead::kNothing;
      }
      if (error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EPERM) {
        state->receiveBatchRefused.store(true);
        return BatchRead::kRefused;
      }
      HoldFailure(socket);
      return BatchRead::kHeld;
    }
    const uint32_t tick = GetSdkTick();
    int kept = 0;
    for (int i = 0; i < got; ++i) {
      const uint32_t length = messages[i].msg_len;
      if (length > sizeof socket->buffer) {
        state->oversizedDatagrams.fetch_add(1);
        continue;
      }
      if (length == 0) continue;  // an empty datagram carries nothing to deliver
      if (kept != i) {
        std::memmove(backlog.data[kept], backlog.data[i], length);
        backlog.sources[kept] = backlog.sources[i];
      }
      backlog.sizes[kept] = static_cast<int32_t>(length);
      SocketStampArrivalTick(&backlog.sources[kept], tick);
      ++kept;
    }
    backlog.next = 0;
    backlog.count = kept;
    if (SocketBufferFromBacklog(socket)) {
      socket->recvPending = 0;
      return BatchRead::kHeld;
    }
    // Nothing to buffer of this call (oversized or empty datagrams): read again.
  }
  socket->recvPending = 1;
  return BatchRead::kNothing;
}

// Under the library lock and the socket's lock, with the socket's buffer not holding a
// packet. True when a packet, or a failed receive, is held for the module to read.
bool ReceiveInto(SocketState* state, SocketRecord* socket) {
  if (socket->backlog != nullptr) {
    if (SocketBufferFromBacklog(socket)) return true;
    if (socket->type == kSocketDatagram && !state->receiveBatchRefused.load()) {
      const BatchRead read = ReceiveBatchInto(state, socket);
      if (read != BatchRead::kRefused) return read == BatchRead::kHeld;
    }
  }
  for (int attempt = 0; attempt < kReceiveAttemptsPerPass; ++attempt) {
    sockaddr_in source = socket->source;
    socklen_t sourceLength = sizeof source;
    // MSG_TRUNC makes the system tell a datagram's real length, so that a cut one shows.
    const int flags = MSG_DONTWAIT | MSG_TRUNC;
    const ssize_t got =
        socket->type == kSocketDatagram
            ? socketapi::Recvfrom(socket->handle, socket->buffer, sizeof socket->buffer, flags,
                                  reinterpret_cast<sockaddr*>(&source), &sourceLength)
            : socketapi::Recv(socket->handle, socket->buffer, sizeof socket->buffer, flags);
    if (got > static_cast<ssize_t>(sizeof socket->buffer)) {
      state->oversizedDatagrams.fetch_add(1);
      continue;
    }
    if (got == 0) continue;  // an empty datagram carries nothing to deliver
    if (got > 0) {
      socket->source = source;
      SocketStampArrivalTick(&socket->source, GetSdkTick());
      socket->bufferedCount = static_cast<int32_t>(got);
      socket->recvPending = 0;
      return true;
    }
    if (IsWouldBlock(socketapi::LastError())) {
      socket->recvPending = 1;
      return false;
    }
    HoldFailure(socket);
    return true;
  }
  // More is waiting: keep the socket in the poll set, which then returns at once.
  socket->recvPending = 1;
  return false;
}

void RunDeliveries(SocketState* state, const std::vector<Delivery>& deliveries) {
  for (const Delivery& delivery : deliveries) {
    // A socket closed since the build gets no more callbacks.
    SdkLockEnter(nullptr);
    const bool open = delivery.socket->linked;
    SdkLockLeave(nullptr);
    if (open) delivery.callback(delivery.socket, 0, delivery.userData);
    SocketEndCallback(state, delivery.socket);
  }
}

void NotifyPollReturned(SocketState* state) {
  {
    std::lock_guard<std::mutex> lock(state->releaseMutex);
    state->pollReturns.fetch_add(1);
  }
  state->released.notify_all();
}

}  // namespace

bool SocketBufferFromBacklog(SocketRecord* socket) {
  SocketBacklog* backlog = socket->backlog;
  if (backlog == nullptr || backlog->next >= backlog->count) return false;
  const int32_t slot = backlog->next++;
  std::memcpy(socket->buffer, backlog->data[slot], static_cast<size_t>(backlog->sizes[slot]));
  socket->bufferedCount = backlog->sizes[slot];
  socket->source = backlog->sources[slot];
  return true;
}

void SocketRecvThread(SocketState* state) {
  state->receiveThreadId.store(SdkThreadId());
  std::vector<pollfd> fds;
  std::vector<SocketRecord*> polled;
  std::vector<Delivery> deliveries;

  SdkLockEnter(nullptr);
  while (state->run.load()) {
    fds.assign(1, pollfd{state->wakeEvent, POLLIN, 0});
    polled.assign(1, nullptr);
    deliveries.clear();
    for (SocketRecord* socket = state->sockets; socket != nullptr; socket = socket->next) {
      if ((socket->type != kSocketDatagram && socket->type != kSocketRaw) || socket->handle < 0) {
        continue;
      }
      SdkLockEnter(&socket->lock);
      // A failure waits to be read, but a new datagram may replace it.
      if (socket->bufferedCount <= 0 && (socket->readable || !socket->recvPending)) {
        socket->readable = false;
        if (ReceiveInto(state, socket)) socket->arrivalUnannounced = true;
      }
      if (socket->backlogRefilled) {
        socket->backlogRefilled = false;
        if (socket->bufferedCount > 0) socket->arrivalUnannounced = true;
      }
      // A packet that came while the callback ran elsewhere (a timed run, say) is announced
      // once that run has ended, unless the run took it; it must not wait for the next one.
      if (socket->arrivalUnannounced && socket->bufferedCount == 0) socket->arrivalUnannounced = false;
      if (socket->arrivalUnannounced && WantsArrivalCallback(socket)) {
        socket->arrivalUnannounced = false;
        SocketBeginCallback(socket);
        deliveries.push_back({socket, socket->callback, socket->callbackUserData});
      }
      // A queued error is the callback's to drain; until then poll would report it again.
      if (socket->errorReady && socket->callback != nullptr && socket->callbackThread.load() == 0) {
        socket->errorReady = false;
        SocketBeginCallback(socket);
        deliveries.push_back({socket, socket->callback, socket->callbackUserData});
      }
      if (socket->bufferedCount <= 0 && socket->recvPending) {
        fds.push_back(pollfd{socket->handle, POLLIN, 0});
        polled.push_back(socket);
      }
      SdkLockLeave(&socket->lock);
    }
    if (!deliveries.empty()) {
      // Callbacks run with no lock of the layer held (see SocketIdle) and with no poll set
      // built, so that a socket closed meanwhile is closed at once; the set is built again
      // afterwards, which also takes what the callbacks left room for.
      SdkLockLeave(nullptr);
      RunDeliveries(state, deliveries);
      SdkLockEnter(nullptr);
      continue;
    }
    state->pollSetLive = true;
    {
      std::lock_guard<std::mutex> lock(state->releaseMutex);
      state->polling = true;
    }
    SdkLockLeave(nullptr);

    const int ready = socketapi::Poll(fds.data(), fds.size(), -1);
    SocketClosePolledHandles(state);

    SdkLockEnter(nullptr);
    if (fds[0].revents != 0) {
      socketapi::EventReset(state->wakeEvent);
      // Cleared after the take: a wake between the two finds it set, and the set that this
      // pass builds next sees what that wake was for.
      state->wakePending.store(false);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // After a failed poll every socket is tried, so that its error is recorded.
      if (fds[i].revents != 0 || ready < 0) polled[i]->readable = true;
      if ((fds[i].revents & POLLERR) != 0 && (polled[i]->callbackFlags & kSocketCallbackOnError) != 0) {
        polled[i]->errorReady = true;
      }
    }
    state->pollSetLive = false;
    NotifyPollReturned(state);
  }
  state->pollSetLive = false;
  SdkLockLeave(nullptr);
  {
    std::lock_guard<std::mutex> lock(state->releaseMutex);
    state->alive.store(false);
  }
  state->released.notify_all();
}
