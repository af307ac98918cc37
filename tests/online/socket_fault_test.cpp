// System calls of the socket layer made to fail through its socket table.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "online/core/four_cc.h"
#include "online/ssl/proto_ssl.h"
#include "online/sockets/socket_api.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"

namespace {

using online_test::Loopback;
using online_test::PortOf;
using online_test::UdpPeer;
using online_test::WaitUntil;

// Each holds the errno its call should fail with, and 0 lets the real system call run. They are
// atomic because the layer's receive thread reads them while the test changes them.
std::atomic<int> gSocketError{0};
std::atomic<int> gConnectError{0};
std::atomic<int> gSendError{0};
std::atomic<int> gReceiveFailures{0};  // receives of the receive thread still to fail
std::atomic<int> gReceiveError{0};

int FailableSocket(int family, int type, int protocol) {
  if (gSocketError != 0) {
    errno = gSocketError;
    return -1;
  }
  return ::socket(family, type, protocol);
}
int FailableConnect(int fd, const sockaddr* address, socklen_t length) {
  if (gConnectError != 0) {
    errno = gConnectError;
    return -1;
  }
  return ::connect(fd, address, length);
}
ssize_t FailableSendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t toLength) {
  if (gSendError != 0) {
    errno = gSendError;
    return -1;
  }
  // Without MSG_NOSIGNAL a real send on a broken stream would raise SIGPIPE and end the test
  // process instead of returning EPIPE.
  return ::sendto(fd, data, length, flags | MSG_NOSIGNAL, to, toLength);
}
// Whether the next receive fails, by either path (one datagram or several a call).
bool ReceiveFails() {
  int left = gReceiveFailures.load();
  // Takes one failure from the count only while some are left. A lost exchange reloads left and
  // tries again, so two receivers cannot claim the same failure and the count never drops below 0.
  // On success left keeps the value before the decrement, so above 0 means this call has to fail.
  while (left > 0 && !gReceiveFailures.compare_exchange_weak(left, left - 1)) {
  }
  // errno belongs to the thread, so it is set here, on the thread whose receive fails.
  if (left > 0) errno = gReceiveError;
  return left > 0;
}
ssize_t FailableRecvfrom(int fd, void* data, size_t length, int flags, sockaddr* from, socklen_t* fromLength) {
  if (ReceiveFails()) return -1;
  return ::recvfrom(fd, data, length, flags, from, fromLength);
}
int FailableRecvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  if (ReceiveFails()) return -1;
  return ::recvmmsg(fd, messages, count, flags, nullptr);
}

bool FailableLoader(SocketApiTable* table) {
  SocketApiLoadPosix(table);
  table->socket = &FailableSocket;
  table->connect = &FailableConnect;
  table->sendto = &FailableSendto;
  // Both receive calls are replaced and draw on the same count, so the failure strikes whichever
  // of them the layer uses.
  table->recvfrom = &FailableRecvfrom;
  table->recvmmsg = &FailableRecvmmsg;
  return true;
}

class SocketFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // Faults are cleared and the loader is set before SocketCreate, because the layer's start-up
    // is what loads the table. TearDown goes the other way round and stops the layer before the
    // loader changes.
    gSocketError = gConnectError = gSendError = gReceiveFailures = gReceiveError = 0;
    SocketApiSetLoader(&FailableLoader);
    ASSERT_EQ(SocketCreate(2), 0);
  }
  void TearDown() override {
    SocketDestroy(0);
    SocketApiSetLoader(nullptr);
  }
};

TEST_F(SocketFaults, ASocketThatCannotBeMadeOpensNoRecord) {
  gSocketError = EMFILE;
  EXPECT_EQ(SocketOpen(AF_INET, kSocketDatagram, 0), nullptr);
  // The same layer opens a socket once the fault is gone, so the failed attempt did not harm it.
  gSocketError = 0;
  EXPECT_NE(SocketOpen(AF_INET, kSocketDatagram, 0), nullptr);
}

TEST_F(SocketFaults, ConnectAndSendFailuresComeBackAsResults) {
  struct Case {
    int error;
    int32_t result;
  };
  const Case cases[] = {
      {ENETUNREACH, kSocketUnreachable}, {EHOSTUNREACH, kSocketUnreachable},
      {ECONNREFUSED, kSocketRefused},    {EINPROGRESS, kSocketWouldBlock},
      {EACCES, kSocketFailed},
  };
  // The port does not matter: each connect and send below is made to fail before it reaches the
  // system.
  const sockaddr_in to = Loopback(9);
  for (const Case& c : cases) {
    // A new socket for each error, so that no case starts from the state an earlier failed connect
    // left.
    SocketRecord* socket = SocketOpen(AF_INET, kSocketStream, 0);
    ASSERT_NE(socket, nullptr);
    gConnectError = c.error;
    EXPECT_EQ(SocketConnect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to), c.result) << c.error;
    SocketClose(socket);
  }
  gConnectError = 0;
  SocketRecord* datagram = SocketOpen(AF_INET, kSocketDatagram, 0);
  // Both sends use one socket: the EPIPE does not stick, as the next send reports its own EAGAIN
  // as "would block".
  gSendError = EPIPE;
  EXPECT_EQ(SocketSendto(datagram, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), kSocketFailed);
  gSendError = EAGAIN;
  EXPECT_EQ(SocketSendto(datagram, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), kSocketWouldBlock);
}

TEST_F(SocketFaults, AConnectThatFailsAtOnceIsReportedAsFailed) {
  struct Case {
    int error;
    int32_t status;  // of 'stat' right after the connect
  };
  // EINPROGRESS is how a non-blocking connect normally begins, so its status is 0, still pending,
  // while the other errors are final and give -1.
  const Case cases[] = {{ECONNREFUSED, -1}, {ENETUNREACH, -1}, {EACCES, -1}, {EINPROGRESS, 0}};
  const sockaddr_in to = Loopback(9);
  for (const Case& c : cases) {
    SocketRecord* socket = SocketOpen(AF_INET, kSocketStream, 0);
    ASSERT_NE(socket, nullptr);
    gConnectError = c.error;
    // The result is left aside here, as the test above covers it; this one asks what the socket
    // remembers afterwards.
    SocketConnect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    EXPECT_EQ(SocketInfo(socket, FourCC("stat"), 0, nullptr, 0), c.status) << c.error;
    SocketClose(socket);
  }

  gConnectError = ECONNREFUSED;
  ProtoSSLRef* connection = ProtoSSLCreate();
  ASSERT_NE(connection, nullptr);
  // The connect call itself still returns 0. The refusal shows only after an update, as a failed
  // state, the closed flag and a 'stat' of -1.
  ASSERT_EQ(ProtoSSLConnect(connection, 0, "127.0.0.1:9", 0, 0), 0);
  ProtoSSLUpdate(connection);
  EXPECT_EQ(connection->state, kSSLConnectFailed);
  EXPECT_TRUE(connection->closed);
  EXPECT_EQ(ProtoSSLStat(connection, FourCC("stat"), nullptr, 0), -1);
  ProtoSSLDestroy(connection);
  gConnectError = 0;
}

TEST_F(SocketFaults, AFailedReceiveIsReportedOnceAndReceivingGoesOn) {
  UdpPeer peer;
  SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, 0);
  ASSERT_NE(socket, nullptr);
  // Set before the count: as soon as the receive thread claims the failure, it reads the error to
  // report.
  gReceiveError = ECONNREFUSED;
  gReceiveFailures = 1;
  // Port 0 lets the system choose a free one, which the 'bind' query below reads back for the peer
  // to send to.
  const sockaddr_in any = Loopback(0);
  ASSERT_EQ(SocketBind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  uint8_t buffer[8];
  int32_t got = 0;
  ASSERT_TRUE(WaitUntil([&] {
    got = SocketRecvfrom(socket, buffer, sizeof buffer, 0, nullptr, nullptr);
    // 0 and -1 both mean nothing has come yet, so the wait ends on a byte count or on another
    // error.
    return got != 0 && got != -1;
  }));
  EXPECT_EQ(got, kSocketFailed);
  sockaddr_in bound{};
  SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound);
  peer.Send(PortOf(bound), {42});
  // Had the failure been reported a second time, this wait would end on it and not on the one byte
  // sent.
  ASSERT_TRUE(WaitUntil([&] {
    got = SocketRecvfrom(socket, buffer, sizeof buffer, 0, nullptr, nullptr);
    return got != 0 && got != -1;
  }));
  EXPECT_EQ(got, 1);
  EXPECT_EQ(buffer[0], 42);
}

}  // namespace
