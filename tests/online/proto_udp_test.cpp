/*
 * Runs the UDP endpoint over loopback sockets and checks its packet ring, its peer filter and its
 * results when no socket is open. A datagram passes from the socket layer's buffer into the ring
 * during ProtoUdpUpdate and leaves it through ProtoUdpRecv, so the tests pump the first and read
 * with the second. The fixture starts the socket layer before an endpoint is made and destroys the
 * endpoints before that layer. Helpers look into the endpoint's socket under its lock to tell
 * where a datagram is waiting.
 */
#include "online/services/proto_udp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "online/sockets/socket_address.h"
#include "support/online_test_support.h"

namespace {

using online_test::Loopback;
using online_test::UdpPeer;
using online_test::WaitUntil;

class ProtoUdp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SocketCreate(2), 0); }
  void TearDown() override {
    for (ProtoUdpState* endpoint : endpoints_) ProtoUdpDestroy(endpoint);
    SocketDestroy(0);
  }
  // Successful endpoints are recorded for TearDown, so a test must not destroy one itself. A
  // refused creation returns null and is not recorded.
  ProtoUdpState* Make(int32_t packetSize, int32_t slots) {
    ProtoUdpState* endpoint = ProtoUdpCreate(packetSize, slots);
    if (endpoint != nullptr) endpoints_.push_back(endpoint);
    return endpoint;
  }
  // Tests bind to port 0, which lets the system choose, so the real port has to be read back and
  // turned from network to host order.
  static uint16_t Port(ProtoUdpState* endpoint) {
    sockaddr_in local{};
    ProtoUdpGetLocalAddr(endpoint, &local);
    return SocketNtohs(local.sin_port);
  }
  // Pumps until a packet can be taken; its bytes, or empty when none came.
  static std::vector<uint8_t> Take(ProtoUdpState* endpoint, sockaddr_in* source = nullptr) {
    uint8_t buffer[2048];
    int32_t got = 0;
    WaitUntil([&] {
      ProtoUdpUpdate(endpoint);
      got = ProtoUdpRecv(endpoint, buffer, sizeof buffer, source);
      // A negative result ends the wait as well, so an error returns at once as an empty vector
      // instead of running out the time.
      return got != 0;
    });
    return got > 0 ? std::vector<uint8_t>(buffer, buffer + got) : std::vector<uint8_t>{};
  }
  // The socket layer holds a datagram that the ring has not taken.
  static bool HeldBySocket(ProtoUdpState* endpoint) {
    SdkLockEnter(&endpoint->socket->lock);
    const bool held = endpoint->socket->bufferedCount > 0;
    SdkLockLeave(&endpoint->socket->lock);
    return held;
  }
  // Nothing buffered and the receive thread waiting for the next datagram, read under the lock
  // that thread writes them under.
  static bool SocketEmptyAndWaiting(ProtoUdpState* endpoint) {
    SdkLockEnter(&endpoint->socket->lock);
    const bool waiting = endpoint->socket->bufferedCount <= 0 && endpoint->socket->recvPending;
    SdkLockLeave(&endpoint->socket->lock);
    return waiting;
  }

 private:
  std::vector<ProtoUdpState*> endpoints_;
};

TEST_F(ProtoUdp, CreateRefusesSizesThatCannotHoldAPacket) {
  struct Case {
    int32_t packetSize;
    int32_t slots;
    bool made;
  };
  // Two slots are the least accepted, because one slot of the ring stays free. The last two rows
  // have products beyond 32 bits: 0x7FFFFFFF times 4 is about 2^33, and 2^20 times 0x7FFFFFFF
  // about 2^51.
  const Case cases[] = {{1024, 4, true}, {1, 2, true},           {1024, 1, false},
                        {1024, 0, false}, {0, 4, false},         {-5, 4, false},
                        {1024, -1, false}, {0x7FFFFFFF, 4, false}, {1 << 20, 0x7FFFFFFF, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Make(c.packetSize, c.slots) != nullptr, c.made) << c.packetSize << " x " << c.slots;
  }
}

TEST_F(ProtoUdp, FourSlotsHoldThreePacketsAndTheFourthWaitsInTheSocket) {
  UdpPeer peer;
  ProtoUdpState* endpoint = Make(1024, 4);
  ASSERT_EQ(ProtoUdpBind(endpoint, 0), 0);
  const uint16_t port = Port(endpoint);
  for (uint8_t i = 1; i <= 3; ++i) {
    peer.Send(port, {i, i, i});
    // Each datagram has reached the ring before the next is sent, so the order is known.
    ASSERT_TRUE(WaitUntil([&] {
      ProtoUdpUpdate(endpoint);
      // The write position is a byte offset. It is expected at 2 * slotSize after the first
      // packet, at 3 * slotSize after the second, and back at 0 after the third, since (3 + 1) % 4
      // is 0.
      return !HeldBySocket(endpoint) &&
             endpoint->writePosition == (i + 1) % 4 * endpoint->slotSize;
    }));
  }
  peer.Send(port, {4});
  // Waiting without pumping proves the datagram has arrived, so the single update that follows
  // really meets a full ring.
  ASSERT_TRUE(WaitUntil([&] { return HeldBySocket(endpoint); }));
  ProtoUdpUpdate(endpoint);
  EXPECT_TRUE(HeldBySocket(endpoint)) << "a full ring leaves the datagram in the socket";

  uint8_t buffer[16];
  sockaddr_in source{};
  // No update comes first, so this packet is read from the ring itself and frees the slot that
  // lets the fourth datagram in during a later Take.
  ASSERT_EQ(ProtoUdpRecv(endpoint, buffer, sizeof buffer, &source), 3);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(SocketNtohs(source.sin_port), peer.port());
  EXPECT_EQ(Take(endpoint), (std::vector<uint8_t>{2, 2, 2}));
  EXPECT_EQ(Take(endpoint), (std::vector<uint8_t>{3, 3, 3}));
  EXPECT_EQ(Take(endpoint), (std::vector<uint8_t>{4}));
  EXPECT_EQ(ProtoUdpRecv(endpoint, buffer, sizeof buffer, nullptr), 0);
}

TEST_F(ProtoUdp, AShortBufferLeavesThePacketInTheRing) {
  UdpPeer peer;
  ProtoUdpState* endpoint = Make(1024, 4);
  ASSERT_EQ(ProtoUdpBind(endpoint, 0), 0);
  peer.SendSized(Port(endpoint), 20);
  uint8_t buffer[64];
  // An empty ring gives 0, so -1 for a 19-byte buffer signals that the 20-byte packet is there.
  // The same call repeated below shows that the refusal consumed nothing.
  ASSERT_TRUE(WaitUntil([&] {
    ProtoUdpUpdate(endpoint);
    return ProtoUdpRecv(endpoint, buffer, 19, nullptr) == -1;
  }));
  EXPECT_EQ(ProtoUdpRecv(endpoint, buffer, 19, nullptr), -1);
  EXPECT_EQ(ProtoUdpRecv(endpoint, buffer, 20, nullptr), 20);
  EXPECT_EQ(buffer[19], 19);
  EXPECT_EQ(ProtoUdpRecv(endpoint, buffer, 20, nullptr), 0);
}

TEST_F(ProtoUdp, AConnectedEndpointKeepsOnlyThePeersPackets) {
  UdpPeer peer;
  UdpPeer stranger;  // the same address, another port
  ProtoUdpState* endpoint = Make(1024, 4);
  const sockaddr_in to = Loopback(peer.port());
  ASSERT_EQ(ProtoUdpConnect(endpoint, &to), 0);
  const uint16_t port = Port(endpoint);
  stranger.Send(port, {0xEE});
  // The stranger's datagram is taken from the socket and dropped.
  ASSERT_TRUE(WaitUntil([&] {
    ProtoUdpUpdate(endpoint);
    return SocketEmptyAndWaiting(endpoint);
  }));
  peer.Send(port, {0x11});
  // Packets come out in order of arrival, so a stored 0xEE from the stranger would appear here
  // before 0x11.
  EXPECT_EQ(Take(endpoint), (std::vector<uint8_t>{0x11}));
  ASSERT_EQ(ProtoUdpSend(endpoint, "up", 2), 2);
  const UdpPeer::Datagram got = peer.Receive();
  EXPECT_EQ(got.fromPort, port);
  EXPECT_EQ(std::string(got.payload.begin(), got.payload.end()), "up");
}

TEST_F(ProtoUdp, DatagramsLongerThanASlotAreDroppedWholeAndCounted) {
  UdpPeer peer;
  ProtoUdpState* endpoint = Make(100, 4);
  ASSERT_EQ(ProtoUdpBind(endpoint, 0), 0);
  peer.SendSized(Port(endpoint), 101);
  // This one fits the 100-byte slot exactly. It must be the first packet taken, which shows the
  // 101-byte datagram was neither stored nor cut down to fit.
  peer.SendSized(Port(endpoint), 100);
  const std::vector<uint8_t> got = Take(endpoint);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[99], 99);
  EXPECT_EQ(endpoint->droppedOversized, 1u);
}

TEST_F(ProtoUdp, WithoutASocketNothingIsSentOrTaken) {
  ProtoUdpState* endpoint = Make(64, 2);
  uint8_t buffer[64];
  // Nothing has to listen on this port, because connecting a UDP socket sends no packet.
  const sockaddr_in to = Loopback(9);
  EXPECT_EQ(ProtoUdpSend(endpoint, "x", 1), -1);
  EXPECT_EQ(ProtoUdpSendto(endpoint, "x", 1, &to), -1);
  EXPECT_EQ(ProtoUdpRecv(endpoint, buffer, sizeof buffer, nullptr), -1);
  ProtoUdpUpdate(endpoint);
  sockaddr_in local;
  // The 0xAA fill makes the zeros checked below proof that the call wrote the address rather than
  // left it alone.
  std::memset(&local, 0xAA, sizeof local);
  EXPECT_EQ(ProtoUdpGetLocalAddr(endpoint, &local), 0);
  EXPECT_EQ(local.sin_port, 0);
  EXPECT_EQ(local.sin_addr.s_addr, 0u);
  // A connected endpoint bound to any address names the interface toward its peer.
  ASSERT_EQ(ProtoUdpConnect(endpoint, &to), 0);
  ProtoUdpGetLocalAddr(endpoint, &local);
  EXPECT_EQ(SocketNtohl(local.sin_addr.s_addr), 0x7F000001u);
  EXPECT_NE(local.sin_port, 0);
  // Closing brings back the state without a socket, where sending gives -1, yet the endpoint
  // itself still exists for TearDown to destroy.
  EXPECT_EQ(ProtoUdpClose(endpoint), 0);
  EXPECT_EQ(ProtoUdpSend(endpoint, "x", 1), -1);
}

}  // namespace
