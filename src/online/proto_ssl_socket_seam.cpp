// TODO(pending): socket layer and library core; see the header. Temporary POSIX stand-in.
#include "online/proto_ssl_socket_seam.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ssl_seam {

// Owns its descriptor: Wrap allocates the record and SocketClose closes and frees both. The status
// is a cached value that SocketInfo refreshes when 'stat' is asked for.
struct SocketRecord {
  int fd;
  int8_t status;  // 0 unknown or connecting, 1 connected, -1 failed or closed
};

namespace {

// Reads errno, so it must directly follow the system call. Results of 0 and above pass through; a
// call that would block becomes 0, so a connect still in progress returns 0 and not an error.
int32_t Translate(int result) {
  if (result >= 0) {
    return result;
  }
  switch (errno) {
    case EAGAIN:
    case EINPROGRESS:
    case ECONNRESET: return 0;
    case ENETUNREACH:
    case EHOSTUNREACH: return -5;
    case ENOTCONN: return -2;
    case ECONNREFUSED: return -6;
    case EINVAL: return -11;
    default: return -7;
  }
}

// Takes over the descriptor and closes it when memory is short, so callers have nothing to clean
// up. A negative descriptor gives null, which lets SocketOpen pass its result straight in.
SocketRecord* Wrap(int fd) {
  if (fd < 0) {
    return nullptr;
  }
  // Without this flag, accept, connect and receive would block the polling caller.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  SocketRecord* record = static_cast<SocketRecord*>(std::calloc(1, sizeof(SocketRecord)));
  if (record == nullptr) {
    close(fd);
    return nullptr;
  }
  record->fd = fd;
  return record;
}

// SocketLookup finishes its work before it returns, so this only reads the stored result.
int32_t LookupDone(SocketLookupRecord* lookup) { return lookup->state; }
void LookupFree(SocketLookupRecord* lookup) { std::free(lookup); }

}  // namespace

uint32_t SdkMemGroupCurrent() { return FourCC("dflt"); }
void* P2PNet_MemAlloc(size_t size, uint32_t, uint32_t) { return std::malloc(size); }
void P2PNet_MemFree(void* block, uint32_t, uint32_t) { std::free(block); }

SocketRecord* SocketOpen(int32_t family, int32_t type, int32_t protocol) {
  return Wrap(socket(family, type, protocol));
}

// Frees the record as well, so the pointer must not be used afterwards.
int32_t SocketClose(SocketRecord* socket) {
  if (socket == nullptr) {
    return -1;
  }
  shutdown(socket->fd, SHUT_RDWR);
  close(socket->fd);
  std::free(socket);
  return 0;
}

int32_t SocketBind(SocketRecord* socket, const sockaddr* address, int32_t length) {
  if (socket == nullptr) {
    return -11;
  }
  const int one = 1;
  // Lets a port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(socket->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  return Translate(bind(socket->fd, address, static_cast<socklen_t>(length)));
}

int32_t SocketListen(SocketRecord* socket, int32_t backlog) {
  return socket == nullptr ? -11 : Translate(listen(socket->fd, backlog));
}

SocketRecord* SocketAccept(SocketRecord* socket, sockaddr* address, int32_t* length) {
  if (socket == nullptr || (address != nullptr && (length == nullptr || *length < 16))) {
    return nullptr;
  }
  socklen_t size = length != nullptr ? static_cast<socklen_t>(*length) : 0;
  const int fd = accept(socket->fd, address, address != nullptr ? &size : nullptr);
  if (fd < 0) {
    // Null covers both a failure and no connection waiting.
    return nullptr;
  }
  if (length != nullptr) {
    *length = static_cast<int32_t>(size);
  }
  SocketRecord* accepted = Wrap(fd);
  if (accepted != nullptr) {
    // An accepted socket is already connected, so 'stat' can skip the poll for a finished connect.
    accepted->status = 1;
  }
  return accepted;
}

int32_t SocketConnect(SocketRecord* socket, const sockaddr* address, int32_t length) {
  if (socket == nullptr) {
    return -11;
  }
  // Back to unknown, so that 'stat' polls for the outcome of this attempt; the return value alone
  // does not show that the connection stands.
  socket->status = 0;
  return Translate(connect(socket->fd, address, static_cast<socklen_t>(length)));
}

int32_t SocketSendto(SocketRecord* socket, const void* buffer, int32_t length, int32_t,
                     const sockaddr* to, int32_t toLength) {
  if (socket == nullptr) {
    return -11;
  }
  // MSG_NOSIGNAL turns a write to a closed stream into an error; otherwise SIGPIPE would by
  // default end the process. The result may be less than the length, and the caller must then send
  // the rest.
  return Translate(static_cast<int>(
      sendto(socket->fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL, to,
             static_cast<socklen_t>(to != nullptr ? toLength : 0))));
}

int32_t SocketRecvfrom(SocketRecord* socket, void* buffer, int32_t length, int32_t,
                       sockaddr* from, int32_t* fromLength) {
  if (socket == nullptr) {
    return -11;
  }
  socklen_t size = fromLength != nullptr ? static_cast<socklen_t>(*fromLength) : 0;
  const ssize_t got = recvfrom(socket->fd, buffer, static_cast<size_t>(length), 0, from,
                               from != nullptr ? &size : nullptr);
  // A closed stream gets -1 here because 0 already means that no data has arrived yet.
  if (got == 0) {
    return -1;  // the peer closed the connection
  }
  return Translate(static_cast<int>(got));
}

int32_t SocketInfo(SocketRecord* socket, uint32_t selector, int32_t, void* buffer,
                   int32_t length) {
  // Cleared before any check, so the buffer holds zeros when the query fails.
  if (buffer != nullptr && length > 0) {
    std::memset(buffer, 0, static_cast<size_t>(length));
  }
  if (socket == nullptr) {
    return -7;
  }
  socklen_t size = static_cast<socklen_t>(length);
  if (selector == FourCC("stat")) {
    if (socket->status == 0) {
      // A zero timeout only looks. With no event the status stays 0 and the next query looks
      // again.
      pollfd p = {socket->fd, POLLOUT, 0};
      if (poll(&p, 1, 0) > 0) {
        int error = 0;
        socklen_t errorSize = sizeof(error);
        // A socket also becomes writable when its connect fails, so the pending error decides: a
        // refused connection has one and gives -1.
        getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &error, &errorSize);
        socket->status = (error != 0 || (p.revents & (POLLERR | POLLHUP))) ? -1 : 1;
      }
    } else {
      sockaddr_in peer;
      socklen_t peerSize = sizeof(peer);
      if (getpeername(socket->fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
        // Once -1, the status stays so until SocketConnect resets it.
        socket->status = -1;
      }
    }
    return socket->status;
  }
  if (selector == FourCC("peer") || selector == FourCC("conn")) {
    return buffer == nullptr ? -7 : Translate(getpeername(socket->fd, static_cast<sockaddr*>(buffer), &size));
  }
  if (selector == FourCC("bind")) {
    return buffer == nullptr ? -7 : Translate(getsockname(socket->fd, static_cast<sockaddr*>(buffer), &size));
  }
  return -1;
}

// Resolves the name before returning, so it can block. A failed lookup still returns a record,
// with state -1; null means a negative timeout or no memory. The caller releases the record
// through Free.
SocketLookupRecord* SocketLookup(const char* name, int32_t timeout) {
  if (timeout < 0) {
    return nullptr;
  }
  SocketLookupRecord* lookup =
      static_cast<SocketLookupRecord*>(std::calloc(1, sizeof(SocketLookupRecord)));
  if (lookup == nullptr) {
    return nullptr;
  }
  lookup->Done = LookupDone;
  lookup->Free = LookupFree;
  // The last byte stays zero from calloc, so a name that is too long is cut but still terminated.
  std::strncpy(lookup->name, name, sizeof(lookup->name) - 1);
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(lookup->name, nullptr, &hints, &found) == 0 && found != nullptr) {
    lookup->address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    lookup->state = 1;
  } else {
    lookup->state = -1;
  }
  if (found != nullptr) {
    freeaddrinfo(found);
  }
  return lookup;
}

int32_t SockaddrSetAddrText(sockaddr_in* address, const char* text) {
  uint8_t parts[4] = {0, 0, 0, 0};
  for (int part = 0; part < 4; ++part) {
    while (*text >= '0' && *text <= '9') {
      parts[part] = static_cast<uint8_t>(parts[part] * 10 + (*text++ - '0'));
    }
    if (part < 3) {
      if (*text != '.') {
        std::memset(&address->sin_addr, 0, sizeof(address->sin_addr));
        return -1;
      }
      ++text;
    }
  }
  std::memcpy(&address->sin_addr, parts, 4);
  return 0;
}

}  // namespace ssl_seam
