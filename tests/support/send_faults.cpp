/*
 * Puts seeded loss, duplication and reordering between the socket layer and the kernel. Install
 * registers a loader that fills the table with the POSIX functions and then replaces sendto and
 * close; those static entries find the instance through an atomic pointer. The random generator,
 * rates, held datagrams and loss count are shared by the sending threads under one mutex.
 */
#include "support/send_faults.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "online/sockets/socket_api.h"

namespace online_test {
namespace {

// The installed instance; read by the table's entries on the layer's threads.
std::atomic<SendFaults*> gInstalled{nullptr};

}  // namespace

SendFaults::SendFaults(uint32_t seed, SendFaultRates rates) : random_(seed), rates_(rates) {}

SendFaults::~SendFaults() { Uninstall(); }

void SendFaults::Install() {
  gInstalled = this;
  SocketApiSetLoader(&SendFaults::Load);
}

void SendFaults::Uninstall() {
  SendFaults* self = this;
  // Clears the loader only if this instance is the installed one, so a second call, or the
  // destructor after an explicit call, changes nothing. The exchange overwrites its expected value
  // on failure, which is why it gets a local copy.
  if (gInstalled.compare_exchange_strong(self, nullptr)) SocketApiSetLoader(nullptr);
}

void SendFaults::SetRates(const SendFaultRates& rates) {
  std::lock_guard<std::mutex> lock(mutex_);
  rates_ = rates;
}

void SendFaults::SetHold(double chance) {
  std::lock_guard<std::mutex> lock(mutex_);
  rates_.hold = chance;
}

int SendFaults::Lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

bool SendFaults::Load(SocketApiTable* table) {
  if (!SocketApiLoadPosix(table)) return false;
  table->sendto = &SendFaults::SendTo;
  table->close = &SendFaults::Close;
  return true;
}

ssize_t SendFaults::SendTo(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                           socklen_t toLength) {
  if (SendFaults* faults = gInstalled) return faults->Send(fd, data, length, flags, to, toLength);
  return ::sendto(fd, data, length, flags | MSG_NOSIGNAL, to, toLength);
}

// A socket's held datagram goes with it, never to a later socket of the same number.
int SendFaults::Close(int fd) {
  if (SendFaults* faults = gInstalled) {
    std::lock_guard<std::mutex> lock(faults->mutex_);
    // Erased before the descriptor is closed: afterwards the kernel may hand the number to a new
    // socket, whose held datagram would be the one removed.
    faults->held_.erase(fd);
  }
  return ::close(fd);
}

ssize_t SendFaults::Send(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                         socklen_t toLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uniform_real_distribution<double> chance(0, 1);
  flags |= MSG_NOSIGNAL;
  // With loss 0.25, a draw of 0.1 drops the datagram and 0.6 lets it through. The caller is told
  // that everything was sent, and a datagram already held for this socket stays held.
  if (chance(random_) < rates_.loss) {
    ++lost_;
    return static_cast<ssize_t>(length);
  }
  auto held = held_.find(fd);
  // At most one datagram is held per socket. While one waits, the next is sent rather than held: A
  // held, then B, arrive as B, A. If no later datagram gets through, A is never sent.
  if (held == held_.end() && rates_.hold > 0 && to != nullptr &&
      toLength <= sizeof(sockaddr_storage) && chance(random_) < rates_.hold) {
    Held& h = held_[fd];
    const auto* bytes = static_cast<const uint8_t*>(data);
    h.bytes.assign(bytes, bytes + length);
    std::memcpy(&h.to, to, toLength);
    h.toLength = toLength;
    h.flags = flags;
    return static_cast<ssize_t>(length);
  }
  const ssize_t sent = ::sendto(fd, data, length, flags, to, toLength);
  if (chance(random_) < rates_.duplicate) ::sendto(fd, data, length, flags, to, toLength);
  if (held != held_.end()) {
    const Held& h = held->second;
    ::sendto(fd, h.bytes.data(), h.bytes.size(), h.flags, reinterpret_cast<const sockaddr*>(&h.to),
             h.toLength);
    held_.erase(held);
  }
  return sent;
}

}  // namespace online_test
