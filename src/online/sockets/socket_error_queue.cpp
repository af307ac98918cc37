#include "online/sockets/socket_error_queue.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "online/core/sdk_lock.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_api.h"

int32_t SocketEnableErrorQueue(SocketRecord* socket) {
  if (socket == nullptr || socket->handle < 0) return kSocketInvalid;
  const int on = 1;
  return SocketTranslateError(socketapi::Setsockopt(socket->handle, IPPROTO_IP, IP_RECVERR, &on, sizeof on));
}

namespace {

// Under the library lock.
int32_t ReadErrorQueue(SocketRecord* socket, void* buffer, int32_t length, SocketErrorInfo* info) {
  if (socket->handle < 0) return kSocketInvalid;
  // The socket function table has no recvmsg; the error queue is read from the system here.
  sockaddr_in destination{};
  alignas(cmsghdr) char control[256];
  iovec part{buffer, static_cast<size_t>(length)};
  msghdr message{};
  message.msg_name = &destination;
  message.msg_namelen = sizeof destination;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(socket->handle, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : kSocketFailed;
  if (info != nullptr) {
    *info = SocketErrorInfo{};
    info->destination = SocketNtohl(destination.sin_addr.s_addr);
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry)) {
      if (entry->cmsg_level != IPPROTO_IP || entry->cmsg_type != IP_RECVERR) continue;
      sock_extended_err error;
      std::memcpy(&error, CMSG_DATA(entry), sizeof error);
      if (error.ee_origin == SO_EE_ORIGIN_ICMP) {
        info->icmpType = error.ee_type;
        info->icmpCode = error.ee_code;
      }
      const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(
          reinterpret_cast<sock_extended_err*>(CMSG_DATA(entry))));
      sockaddr_in from;
      std::memcpy(&from, offender, sizeof from);
      if (from.sin_family == AF_INET) info->offender = SocketNtohl(from.sin_addr.s_addr);
    }
  }
  return static_cast<int32_t>(got);
}

}  // namespace

int32_t SocketRecvError(SocketRecord* socket, void* buffer, int32_t length, SocketErrorInfo* info) {
  if (socket == nullptr || length < 0 || (buffer == nullptr && length > 0)) return kSocketInvalid;
  // Read from a callback while the owner may close the socket: a close takes the handle
  // and shuts it under the library lock, so the read holds that lock too.
  SdkLockEnter(nullptr);
  const int32_t got = ReadErrorQueue(socket, buffer, length, info);
  SdkLockLeave(nullptr);
  return got;
}
