// TCP comm against a Python stream peer: the frame layout on the wire, frames cut at every
// byte, keep-alives, an oversized frame, a stranger refused, a refused connect.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "online/links/comm_tcp.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

namespace comm_tcp_test {
namespace {

using online_test::PeerProcess;
using online_test::WaitUntil;

// Drives one TCP comm module against a Python process that plays the other end of the stream. The
// fixture owns the module and the socket layer's lifetime, while each test that needs a peer
// starts its own and steers it with one-line commands. Expected bytes are written as hex, so the
// tests pin the wire format itself: a two-byte length, low byte first, then the payload. Module
// progress is awaited by polling, because connecting and receiving finish after the calls return.
struct Deleter {
  void operator()(CommModule* m) const { m->destroy(m); }
};
using Module = std::unique_ptr<CommModule, Deleter>;

class StreamPeer {
 public:
  StreamPeer() : process_({"/usr/bin/python3", RepositoryRoot() + "/tests/online/peers/tcp_peer.py"}) {}
  // Strict lockstep: one command line out, one reply line back, so a reply left unread would be
  // taken as the answer to the next command.
  std::string Ask(const std::string& line, double seconds = 30) {
    process_.WriteLine(line);
    return process_.ReadLine(seconds);
  }

 private:
  PeerProcess process_;
};

std::string Hex(const std::string& s) { return online_test::Hex(s.data(), s.size()); }

class CommTcpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, SocketCreate(2)); }
  void TearDown() override {
    // The module goes before the socket layer; left to the fixture's destructor, it would be
    // destroyed only after SocketDestroy.
    module_.reset();
    SocketDestroy(0);
  }
  static bool Online(CommModule* m) { return m->status(m) == kCommStatusOnline; }
  // Connected to the peer, which listens.
  void ConnectTo(StreamPeer& peer) {
    const std::string port = peer.Ask("listen").substr(5);
    ASSERT_EQ(0, module_->connect(module_.get(), ("127.0.0.1:" + port).c_str()));
    ASSERT_EQ("accepted", peer.Ask("accept 30"));
    ASSERT_TRUE(WaitUntil([&] { return Online(module_.get()); }, 30));
  }
  // Built with the fixture, before SetUp brings the socket layer up. The 1024 is the largest
  // payload: 1025 bytes are refused below.
  Module module_{CommTcpConstruct(1024, 8, 8)};
};

TEST_F(CommTcpTest, FramesOnTheWireAndKeepAlives) {
  StreamPeer peer;
  ConnectTo(peer);
  EXPECT_EQ(1, module_->send(module_.get(), nullptr, 0, 0));
  std::vector<char> big(1025, 'x');
  EXPECT_EQ(kCommTooLong, module_->send(module_.get(), big.data(), 1025, 0));
  std::string payload(300, '\0');
  // The step of 7 is odd, so the first 256 bytes take every value once, zero included; i = 37
  // gives 259, stored as 3.
  for (int i = 0; i < 300; ++i) payload[i] = static_cast<char>(i * 7);
  ASSERT_GE(module_->send(module_.get(), payload.data(), 300, 0), 1);
  // Keep-alives may come before it; the first non-empty frame is the packet.
  std::string frame;
  for (int i = 0; i < 100; ++i) {
    // An empty frame is just its two length bytes, so reading two at a time stays on frame
    // boundaries.
    frame = peer.Ask("read 2 30");
    if (frame != "read 0000") break;
  }
  // 300 is 0x012c, sent low byte first as 2c 01.
  EXPECT_EQ("read 2c01", frame);
  EXPECT_EQ("read " + Hex(payload), peer.Ask("read 300 30"));
  // Idle: an empty frame soon follows.
  EXPECT_EQ("read 0000", peer.Ask("read 2 30"));
}

TEST_F(CommTcpTest, FrameCutAtEveryByteIsDeliveredOnceWithItsFirstTick) {
  StreamPeer peer;
  ConnectTo(peer);
  const uint32_t before = GetSdkTick();
  // Length 5, "hello", then an empty frame, which must not surface as a packet.
  ASSERT_EQ("sent", peer.Ask("trickle 050068656c6c6f0000"));
  char buffer[16] = {};
  uint32_t tick = 0;
  // Peeking leaves the packet queued for the recv below.
  ASSERT_TRUE(WaitUntil([&] { return module_->peek(module_.get(), nullptr, 0, nullptr) >= 0; }, 30));
  EXPECT_EQ(5, module_->recv(module_.get(), buffer, sizeof buffer, &tick));
  EXPECT_EQ("hello", std::string(buffer, 5));
  // Stamped when its first byte came, well before its last (the bytes were 20 ms apart).
  EXPECT_GE(static_cast<int32_t>(tick - before), 0);
  // Signed differences from a common start stay correct if the tick counter wraps.
  EXPECT_LT(static_cast<int32_t>(tick - before), static_cast<int32_t>(GetSdkTick() - before));
  EXPECT_EQ(kCommNothingQueued, module_->recv(module_.get(), buffer, sizeof buffer, nullptr));
}

TEST_F(CommTcpTest, OversizedFrameEndsTheConnection) {
  StreamPeer peer;
  ConnectTo(peer);
  // The length reads 65535, over the 1024 limit, and only one body byte follows, so the header
  // alone must end the connection.
  ASSERT_EQ("sent", peer.Ask("send ffff00"));
  ASSERT_TRUE(WaitUntil([&] { return CommTcpState(module_.get()) == kCommTcpClosed; }, 30));
  EXPECT_EQ(kCommStatusOffline, module_->status(module_.get()));
}

TEST_F(CommTcpTest, ListenerNamingAPeerRefusesStrangers) {
  StreamPeer peer;
  // A new port each run: the last run's connection may still hold its port in TIME_WAIT.
  static int next = 4810;
  const std::string port = std::to_string(next++);
  ASSERT_EQ(0, module_->listen(module_.get(), ("127.0.0.2:" + port).c_str()));
  // The system completes the TCP handshake before the module can judge the address, so a stranger
  // sees "connected" and then "closed".
  ASSERT_EQ("connected", peer.Ask("connect " + port + " 127.0.0.1"));
  EXPECT_EQ("closed", peer.Ask("closed 30"));
  // Refusing a stranger must leave the listener waiting, or the named peer could not connect next.
  EXPECT_EQ(kCommStatusConnecting, module_->status(module_.get()));
  ASSERT_EQ("connected", peer.Ask("connect " + port + " 127.0.0.2"));
  ASSERT_TRUE(WaitUntil([&] { return Online(module_.get()); }, 30));
  EXPECT_EQ(0x7F000002u, module_->peerAddress);
  // Length 2, "hi", then half of the next length; the finished packet must be delivered without
  // waiting for the rest.
  ASSERT_EQ("sent", peer.Ask("send 0200686900"));
  ASSERT_TRUE(WaitUntil([&] { return module_->peek(module_.get(), nullptr, 0, nullptr) == 2; }, 30));
}

TEST_F(CommTcpTest, RefusedConnectIsAFailure) {
  // Starting the connect succeeds; the refusal shows up later, in the status.
  ASSERT_EQ(0, module_->connect(module_.get(), "127.0.0.1:1"));
  ASSERT_TRUE(WaitUntil([&] { return module_->status(module_.get()) == kCommStatusFailure; }, 30));
  // A failed module stays unusable for a new connect until unconnect returns it to offline.
  EXPECT_EQ(kCommNotIdle, module_->connect(module_.get(), "127.0.0.1:1"));
  module_->unconnect(module_.get());
  EXPECT_EQ(kCommStatusOffline, module_->status(module_.get()));
}

}  // namespace
}  // namespace comm_tcp_test
