#include <arpa/inet.h>
#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <string>

#include "online/core/four_cc.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"

namespace {

using online_test::Loopback;
using online_test::PeerProcess;
using online_test::PortOf;
using online_test::WaitUntil;

const sockaddr* Sa(const sockaddr_in& address) { return reinterpret_cast<const sockaddr*>(&address); }

// The private network namespace has every port to itself. They lie below the ephemeral
// range (32768 and up), which the kernel hands to every outgoing connection of the program's
// other tests: a port in it could be held by one of those (in TIME_WAIT for a minute), which
// kept the peer from binding, or be this test's own source port (a connection to itself).
constexpr uint16_t kPeerPort = 24100;
constexpr uint16_t kListenPort = 24200;
constexpr uint16_t kClosedPort = 24300;
static_assert(kPeerPort < 32768 && kListenPort < 32768 && kClosedPort < 32768, "outside the ephemeral range");

class SocketStream : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SocketCreate(2), 0); }
  void TearDown() override { SocketDestroy(0); }

  // Connects to 127.0.0.1:port, retrying while the peer is not listening yet.
  SocketRecord* ConnectWhenListening(uint16_t port) {
    SocketRecord* connected = nullptr;
    WaitUntil([&] {
      SocketRecord* socket = SocketOpen(AF_INET, kSocketStream, 0);
      const sockaddr_in to = Loopback(port);
      if (socket == nullptr || SocketConnect(socket, Sa(to), sizeof to) < 0) {
        SocketClose(socket);
        return false;
      }
      int32_t status = 0;
      WaitUntil([&] { return (status = SocketInfo(socket, FourCC("stat"), 0, nullptr, 0)) != 0; });
      if (status == 1) {
        connected = socket;
        return true;
      }
      SocketClose(socket);
      return false;
    });
    return connected;
  }
};

std::string ReceiveText(SocketRecord* socket, size_t length) {
  std::string text;
  char buffer[256];
  WaitUntil([&] {
    const int32_t got = SocketRecvfrom(socket, buffer, sizeof buffer, 0, nullptr, nullptr);
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
    return text.size() >= length || got < 0;
  });
  return text;
}

TEST_F(SocketStream, ConnectsToAListeningPeerAndExchangesData) {
  PeerProcess socat({"socat", "TCP-LISTEN:" + std::to_string(kPeerPort) + ",bind=127.0.0.1,reuseaddr,fork",
                     "EXEC:cat"});
  SocketRecord* socket = ConnectWhenListening(kPeerPort);
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(SocketRecvfrom(socket, nullptr, 0, 0, nullptr, nullptr), 0) << "nothing yet: would block";
  EXPECT_EQ(SocketSendto(socket, "hello", 5, 0, nullptr, 0), 5);
  sockaddr_in from{};
  int32_t fromLength = sizeof from;
  char buffer[16] = "";
  int32_t got = 0;
  ASSERT_TRUE(WaitUntil([&] {
    got = SocketRecvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    return got != 0;
  }));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "hello");
  sockaddr_in peer{};
  EXPECT_EQ(SocketInfo(socket, FourCC("peer"), 0, &peer, sizeof peer), 0);
  EXPECT_EQ(PortOf(peer), kPeerPort);
  EXPECT_EQ(SocketInfo(socket, FourCC("stat"), 0, nullptr, 0), 1);
}

TEST_F(SocketStream, ARefusedConnectIsReportedAsFailedNeverAsConnected) {
  SocketRecord* socket = SocketOpen(AF_INET, kSocketStream, 0);
  ASSERT_NE(socket, nullptr);
  const sockaddr_in to = Loopback(kClosedPort);
  const int32_t result = SocketConnect(socket, Sa(to), sizeof to);
  EXPECT_TRUE(result == kSocketWouldBlock || result == kSocketRefused) << result;
  int32_t status = 0;
  ASSERT_TRUE(WaitUntil([&] { return (status = SocketInfo(socket, FourCC("stat"), 0, nullptr, 0)) != 0; }));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(SocketInfo(socket, FourCC("stat"), 0, nullptr, 0), -1);
  EXPECT_LT(SocketSendto(socket, "x", 1, 0, nullptr, 0), 0);
}

TEST_F(SocketStream, AnUnconnectedStreamSocketIsNotConnected) {
  SocketRecord* socket = SocketOpen(AF_INET, kSocketStream, 0);
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(SocketInfo(socket, FourCC("stat"), 0, nullptr, 0), 0);
}

// The receive thread never polls a stream socket, so its descriptor need not wait for it.
TEST_F(SocketStream, AStreamSocketsDescriptorIsClosedByTheCloseItself) {
  // Once a datagram socket has a receive pending the receive thread polls.
  SocketRecord* datagram = SocketOpen(AF_INET, kSocketDatagram, 0);
  const sockaddr_in any = Loopback(0);
  ASSERT_EQ(SocketBind(datagram, Sa(any), sizeof any), 0);  // wakes the thread to receive on it
  ASSERT_TRUE(WaitUntil([&] { return SocketRecvfrom(datagram, nullptr, 0, 0, nullptr, nullptr) == 0; }));
  for (const bool underLock : {false, true}) {
    SCOPED_TRACE(underLock ? "under the library lock" : "without a lock");
    SocketRecord* socket = SocketOpen(AF_INET, kSocketStream, 0);
    ASSERT_NE(socket, nullptr);
    const int handle = socket->handle;
    // While this thread holds the lock the receive thread cannot close anything itself.
    if (underLock) SdkLockEnter(nullptr);
    EXPECT_EQ(SocketClose(socket), 0);
    errno = 0;
    EXPECT_EQ(fcntl(handle, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    if (underLock) SdkLockLeave(nullptr);
  }
}

TEST_F(SocketStream, AcceptsAPeerAndSeesItClose) {
  SocketRecord* listener = SocketOpen(AF_INET, kSocketStream, 0);
  ASSERT_NE(listener, nullptr);
  const sockaddr_in local = Loopback(kListenPort);
  ASSERT_EQ(SocketBind(listener, Sa(local), sizeof local), 0);
  ASSERT_EQ(SocketListen(listener, 5), 0);
  SocketRecord* list[] = {listener, nullptr};
  EXPECT_EQ(SocketControl(nullptr, FourCC("poll"), 0, list, nullptr), 0) << "nobody connects yet";
  EXPECT_EQ(SocketAccept(listener, nullptr, nullptr), nullptr);

  PeerProcess socat({"socat", "-", "TCP:127.0.0.1:" + std::to_string(kListenPort)});
  EXPECT_EQ(SocketControl(nullptr, FourCC("poll"), 10000, list, nullptr), 1);
  sockaddr_in from{};
  int32_t fromLength = 8;
  EXPECT_EQ(SocketAccept(listener, reinterpret_cast<sockaddr*>(&from), &fromLength), nullptr)
      << "an address buffer under 16 bytes";
  fromLength = sizeof from;
  SocketRecord* accepted = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    accepted = SocketAccept(listener, reinterpret_cast<sockaddr*>(&from), &fromLength);
    return accepted != nullptr;
  }));
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(accepted->type, kSocketStream);

  socat.WriteLine("ping");
  EXPECT_EQ(ReceiveText(accepted, 5), "ping\n");
  EXPECT_EQ(SocketSendto(accepted, "pong\n", 5, 0, nullptr, 0), 5);
  EXPECT_EQ(socat.ReadLine(60), "pong");

  EXPECT_EQ(socat.Finish(), 0);  // its input ends: it closes the connection
  int32_t got = 0;
  char buffer[8];
  ASSERT_TRUE(WaitUntil([&] { return (got = SocketRecvfrom(accepted, buffer, sizeof buffer, 0, nullptr, nullptr)) != 0; }));
  EXPECT_EQ(got, -1) << "the peer closed";
  EXPECT_EQ(SocketClose(accepted), 0);
}

}  // namespace
