/*
 * Routes the socket layer's system calls through one table of function pointers. The first
 * start-up has the current loader fill the table, further start-ups only count, and the last
 * clean-up empties it again. The functions in the socketapi namespace look up their entry on each
 * call and turn a missing one into an ordinary failure, so callers need no null checks. The
 * default loader binds the POSIX calls, some directly and some through small wrappers that add
 * flags or adapt the result.
 */
#include "online/sockets/socket_api.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

// Versions 2.2 and 1.1 in the major * 256 + minor form.
constexpr int32_t kHighestVersion = 0x0202;
constexpr int32_t kVersionWithoutEvents = 0x0101;

struct SocketApiState {
  SocketApiTable table{};
  // Counts each start-up that had a table, also when its start-up entry failed;
  // `successfulStartups` counts those whose entry gave 0 and so never exceeds this.
  int startups = 0;
  int successfulStartups = 0;
  SocketStartupData saved{};
  // Survives clean-ups, so a loader once set is used for every later fill until it is replaced.
  SocketApiLoader loader = &SocketApiLoadPosix;
};

// Filled and emptied on the main thread while no other thread of the layer runs; read by
// every thread in between.
SocketApiState gApi;

int PosixStartup(int32_t version, SocketStartupData* data) {
  if (data != nullptr) {
    // Grants the version asked for up to the highest: 0x0101 stays 0x0101, 0x0300 becomes 0x0202.
    data->version = version < kHighestVersion ? version : kHighestVersion;
    data->highVersion = kHighestVersion;
  }
  return 0;
}

int PosixCleanup() { return 0; }

int PosixSocket(int family, int type, int protocol) {
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could inherit the descriptor.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int PosixSetNonBlocking(int fd, int on) {
  // The present flags are read first so that only O_NONBLOCK changes and the other status flags
  // survive.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Sends never raise SIGPIPE.
ssize_t PosixSend(int fd, const void* data, size_t length, int flags) {
  // Sending on a broken connection then shows up as -1 with EPIPE instead of a signal that would
  // by default end the process.
  return ::send(fd, data, length, flags | MSG_NOSIGNAL);
}

ssize_t PosixSendto(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                    socklen_t toLength) {
  return ::sendto(fd, data, length, flags | MSG_NOSIGNAL, to, toLength);
}

int PosixSendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  return ::sendmmsg(fd, messages, count, flags | MSG_NOSIGNAL);
}

int PosixRecvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  // No timeout is passed; whether the call waits is decided by `flags` and the descriptor's own
  // mode.
  return ::recvmmsg(fd, messages, count, flags, nullptr);
}

// errno belongs to the calling thread and can be overwritten by its next system call, so it has to
// be read straight after the failure.
int PosixLastError() { return errno; }

// The counter starts at 0, which is the unset state. Non-blocking mode matters for the reset:
// reading an unset event would otherwise wait until someone sets it.
int PosixEventCreate() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

int PosixEventSet(int event) {
  const uint64_t one = 1;
  // An eventfd write adds to the counter, so setting an event that is already set just keeps it
  // readable for poll.
  const ssize_t written = ::write(event, &one, sizeof one);
  // A full counter (EAGAIN) is still a set event.
  return (written == static_cast<ssize_t>(sizeof one) || errno == EAGAIN) ? 1 : 0;
}

int PosixEventReset(int event) {
  uint64_t value = 0;
  // The read takes the whole counter and leaves 0, so one reset undoes any number of sets. EAGAIN
  // means that the event was not set, which counts as success.
  const ssize_t got = ::read(event, &value, sizeof value);
  return (got == static_cast<ssize_t>(sizeof value) || errno == EAGAIN) ? 1 : 0;
}

int PosixEventClose(int event) { return ::close(event) == 0 ? 1 : 0; }

int PosixAccept(int fd, sockaddr* address, socklen_t* length) {
  // Flags of the listening socket do not pass to the accepted one on Linux: close-on-exec is asked
  // for here, and non-blocking mode has to be set separately.
  return ::accept4(fd, address, length, SOCK_CLOEXEC);
}

int PosixGetaddrinfo(const char* name, const char* service, const addrinfo* hints,
                     addrinfo** result) {
  return ::getaddrinfo(name, service, hints, result);
}

const SocketApiTable& Table() { return gApi.table; }

// Stands in for a missing entry in the manner of a failed system call: -1, with errno telling that
// the function does not exist.
int Unresolved() {
  errno = ENOSYS;
  return -1;
}

}  // namespace

// Fills every entry, so another loader can call this first and then replace single ones.
bool SocketApiLoadPosix(SocketApiTable* table) {
  table->startup = &PosixStartup;
  table->cleanup = &PosixCleanup;
  table->connect = &::connect;
  table->socket = &PosixSocket;
  table->close = &::close;
  table->setNonBlocking = &PosixSetNonBlocking;
  table->shutdown = &::shutdown;
  table->send = &PosixSend;
  table->sendto = &PosixSendto;
  table->recv = &::recv;
  table->recvfrom = &::recvfrom;
  table->poll = &::poll;
  table->getsockname = &::getsockname;
  table->getsockopt = &::getsockopt;
  table->setsockopt = &::setsockopt;
  table->getaddrinfo = &PosixGetaddrinfo;
  table->freeaddrinfo = &::freeaddrinfo;
  table->gethostname = &::gethostname;
  table->getpeername = &::getpeername;
  table->lastError = &PosixLastError;
  table->eventCreate = &PosixEventCreate;
  table->eventSet = &PosixEventSet;
  table->eventReset = &PosixEventReset;
  table->eventClose = &PosixEventClose;
  table->bind = &::bind;
  table->listen = &::listen;
  table->accept = &PosixAccept;
  table->sendmmsg = &PosixSendmmsg;
  table->recvmmsg = &PosixRecvmmsg;
  return true;
}

void SocketApiSetLoader(SocketApiLoader loader) {
  // A table already loaded stays in use; the new loader gets its turn at the next start-up that
  // finds the count at 0.
  gApi.loader = loader != nullptr ? loader : &SocketApiLoadPosix;
}

int32_t SocketApiStartup(int32_t version, SocketStartupData* data) {
  if (gApi.startups == 0) {
    // Loaded into a local table, so that a loader that fails halfway leaves the shared one empty
    // and the count at 0.
    SocketApiTable table{};
    if (!gApi.loader(&table)) return kSocketApiNotLoaded;
    gApi.table = table;
  }
  // Counted before the start-up entry runs: a start-up whose entry fails still needs its
  // SocketApiCleanup, whereas one that ended in kSocketApiNotLoaded does not.
  ++gApi.startups;
  SocketStartupData local{};
  // Gives the entry and the version check below a place to work on when the caller wants no data.
  SocketStartupData* out = data != nullptr ? data : &local;
  int32_t result = Table().startup != nullptr ? Table().startup(version, out) : Unresolved();
  if (result == 0) {
    // Kept before the version may be lowered below. If a later start-up's entry fails while a
    // successful one is still counted, the caller gets this copy and the result 0, and the copy
    // goes through the same version check.
    gApi.saved = *out;
    ++gApi.successfulStartups;
  } else if (gApi.successfulStartups > 0) {
    *out = gApi.saved;
    result = 0;
  }
  // Without wake events the older interface is all there is.
  if (out->version >= 0x0200 && Table().eventCreate == nullptr) out->version = kVersionWithoutEvents;
  return result;
}

int32_t SocketApiCleanup() {
  if (gApi.startups == 0) return 0;
  int32_t result = 0;
  // Failed start-ups are undone first, without calling the entry. With 3 start-ups of which 2
  // succeeded, the first clean-up only lowers the count to 2; the next two each call the cleanup
  // entry.
  if (gApi.startups == gApi.successfulStartups) {
    if (Table().cleanup != nullptr) result = Table().cleanup();
    --gApi.successfulStartups;
  }
  if (--gApi.startups == 0) {
    // From here on the thin calls find no entries and report failure until the next start-up.
    gApi.table = SocketApiTable{};
  }
  return result;
}

// The reference is to the live table, not a copy, so its entries turn null after the last
// clean-up.
const SocketApiTable& SocketApiCurrentTable() { return Table(); }

namespace socketapi {

int Connect(int fd, const sockaddr* address, socklen_t length) {
  return Table().connect ? Table().connect(fd, address, length) : Unresolved();
}
int Socket(int family, int type, int protocol) {
  return Table().socket ? Table().socket(family, type, protocol) : Unresolved();
}
int Close(int fd) { return Table().close ? Table().close(fd) : Unresolved(); }
int SetNonBlocking(int fd, int on) {
  return Table().setNonBlocking ? Table().setNonBlocking(fd, on) : Unresolved();
}
int Shutdown(int fd, int how) { return Table().shutdown ? Table().shutdown(fd, how) : Unresolved(); }
ssize_t Send(int fd, const void* data, size_t length, int flags) {
  return Table().send ? Table().send(fd, data, length, flags) : Unresolved();
}
ssize_t Sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to,
               socklen_t toLength) {
  return Table().sendto ? Table().sendto(fd, data, length, flags, to, toLength) : Unresolved();
}
ssize_t Recv(int fd, void* data, size_t length, int flags) {
  return Table().recv ? Table().recv(fd, data, length, flags) : Unresolved();
}
ssize_t Recvfrom(int fd, void* data, size_t length, int flags, sockaddr* from,
                 socklen_t* fromLength) {
  return Table().recvfrom ? Table().recvfrom(fd, data, length, flags, from, fromLength)
                          : Unresolved();
}
int Poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) {
  return Table().poll ? Table().poll(fds, count, timeoutMilliseconds) : Unresolved();
}
int Getsockname(int fd, sockaddr* address, socklen_t* length) {
  return Table().getsockname ? Table().getsockname(fd, address, length) : Unresolved();
}
int Getsockopt(int fd, int level, int option, void* value, socklen_t* length) {
  return Table().getsockopt ? Table().getsockopt(fd, level, option, value, length)
                            : Unresolved();
}
int Setsockopt(int fd, int level, int option, const void* value, socklen_t length) {
  return Table().setsockopt ? Table().setsockopt(fd, level, option, value, length)
                            : Unresolved();
}
int Getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                addrinfo** result) {
  // getaddrinfo reports through its own EAI codes rather than through -1 and errno, so a missing
  // entry needs a code of that kind.
  return Table().getaddrinfo ? Table().getaddrinfo(name, service, hints, result) : EAI_FAIL;
}
void Freeaddrinfo(addrinfo* result) {
  // A null list is skipped here, so a caller may pass on the null result of a failed lookup.
  if (Table().freeaddrinfo != nullptr && result != nullptr) Table().freeaddrinfo(result);
}
int Gethostname(char* name, size_t length) {
  return Table().gethostname ? Table().gethostname(name, length) : Unresolved();
}
int Getpeername(int fd, sockaddr* address, socklen_t* length) {
  return Table().getpeername ? Table().getpeername(fd, address, length) : Unresolved();
}
// With this entry missing the answer is 0, even right after Unresolved has set errno.
int LastError() { return Table().lastError ? Table().lastError() : 0; }
int EventCreate() { return Table().eventCreate ? Table().eventCreate() : -1; }
// For set, reset and close 0 is the failure, unlike the -1 of most other calls here.
int EventSet(int event) { return Table().eventSet ? Table().eventSet(event) : 0; }
int EventReset(int event) { return Table().eventReset ? Table().eventReset(event) : 0; }
int EventClose(int event) { return Table().eventClose ? Table().eventClose(event) : 0; }
int Bind(int fd, const sockaddr* address, socklen_t length) {
  return Table().bind ? Table().bind(fd, address, length) : Unresolved();
}
int Listen(int fd, int backlog) { return Table().listen ? Table().listen(fd, backlog) : Unresolved(); }
int Accept(int fd, sockaddr* address, socklen_t* length) {
  return Table().accept ? Table().accept(fd, address, length) : Unresolved();
}
int Sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  // A missing entry looks the same as a system that refuses the call with ENOSYS, so one fallback
  // to single sends covers both.
  return Table().sendmmsg ? Table().sendmmsg(fd, messages, count, flags) : Unresolved();
}
int Recvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  return Table().recvmmsg ? Table().recvmmsg(fd, messages, count, flags) : Unresolved();
}

}  // namespace socketapi
