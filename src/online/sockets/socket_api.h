#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The socket layer reaches the system only through this table, so that tests can bind
// entries that fail. Each thin call below does nothing when its entry is missing and then
// returns the entry's "unresolved" result (noted per entry; -1 unless said otherwise).

// What the start-up entry reports; a version is major * 256 + minor.
struct SocketStartupData {
  int32_t version;
  int32_t highVersion;
};

struct SocketApiTable {
  int (*startup)(int32_t version, SocketStartupData* data);
  int (*cleanup)();
  int (*connect)(int fd, const sockaddr* address, socklen_t length);
  int (*socket)(int family, int type, int protocol);
  int (*close)(int fd);
  int (*setNonBlocking)(int fd, int on);
  int (*shutdown)(int fd, int how);
  ssize_t (*send)(int fd, const void* data, size_t length, int flags);
  ssize_t (*sendto)(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                    socklen_t toLength);
  ssize_t (*recv)(int fd, void* data, size_t length, int flags);
  ssize_t (*recvfrom)(int fd, void* data, size_t length, int flags, sockaddr* from,
                      socklen_t* fromLength);
  int (*poll)(pollfd* fds, nfds_t count, int timeoutMilliseconds);
  int (*getsockname)(int fd, sockaddr* address, socklen_t* length);
  int (*getsockopt)(int fd, int level, int option, void* value, socklen_t* length);
  int (*setsockopt)(int fd, int level, int option, const void* value, socklen_t length);
  // Unresolved: EAI_FAIL.
  int (*getaddrinfo)(const char* name, const char* service, const addrinfo* hints,
                     addrinfo** result);
  void (*freeaddrinfo)(addrinfo* result);
  int (*gethostname)(char* name, size_t length);
  int (*getpeername)(int fd, sockaddr* address, socklen_t* length);
  // The error of the calling thread's last failed call. Unresolved: 0.
  int (*lastError)();
  // Wake events (an eventfd each): create gives the descriptor; set, reset and close give
  // 1 on success and 0 on failure. Unresolved: -1 for create, 0 for the others.
  int (*eventCreate)();
  int (*eventSet)(int event);
  int (*eventReset)(int event);
  int (*eventClose)(int event);
  int (*bind)(int fd, const sockaddr* address, socklen_t length);
  int (*listen)(int fd, int backlog);
  int (*accept)(int fd, sockaddr* address, socklen_t* length);
  // Several datagrams in one call: how many left, or -1. Unresolved (or refused by the
  // system): the caller sends each with sendto.
  int (*sendmmsg)(int fd, mmsghdr* messages, unsigned int count, int flags);
  // Several datagrams in one call (never blocking): how many came, or -1. Unresolved (or
  // refused by the system): the caller reads each with recvfrom.
  int (*recvmmsg)(int fd, mmsghdr* messages, unsigned int count, int flags);
};

// Fills the table; false when no socket library can be had.
using SocketApiLoader = bool (*)(SocketApiTable* table);

// The POSIX socket calls.
bool SocketApiLoadPosix(SocketApiTable* table);
// The loader used when the table is filled next; null restores the POSIX one.
void SocketApiSetLoader(SocketApiLoader loader);

// Returned when no table could be loaded.
constexpr int32_t kSocketApiNotLoaded = 10022;

// Loads the table on the first start-up and calls its start-up entry; counts start-ups.
int32_t SocketApiStartup(int32_t version, SocketStartupData* data);
// Undoes one start-up; the last one forgets the table.
int32_t SocketApiCleanup();
// The table as loaded (all entries null while nothing is loaded).
const SocketApiTable& SocketApiCurrentTable();

namespace socketapi {

int Connect(int fd, const sockaddr* address, socklen_t length);
int Socket(int family, int type, int protocol);
int Close(int fd);
int SetNonBlocking(int fd, int on);
int Shutdown(int fd, int how);
ssize_t Send(int fd, const void* data, size_t length, int flags);
ssize_t Sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to,
               socklen_t toLength);
ssize_t Recv(int fd, void* data, size_t length, int flags);
ssize_t Recvfrom(int fd, void* data, size_t length, int flags, sockaddr* from,
                 socklen_t* fromLength);
int Poll(pollfd* fds, nfds_t count, int timeoutMilliseconds);
int Getsockname(int fd, sockaddr* address, socklen_t* length);
int Getsockopt(int fd, int level, int option, void* value, socklen_t* length);
int Setsockopt(int fd, int level, int option, const void* value, socklen_t length);
int Getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                addrinfo** result);
void Freeaddrinfo(addrinfo* result);
int Gethostname(char* name, size_t length);
int Getpeername(int fd, sockaddr* address, socklen_t* length);
int LastError();
int EventCreate();
int EventSet(int event);
int EventReset(int event);
int EventClose(int event);
int Bind(int fd, const sockaddr* address, socklen_t length);
int Listen(int fd, int backlog);
int Accept(int fd, sockaddr* address, socklen_t* length);
int Sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags);
int Recvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags);

}  // namespace socketapi
