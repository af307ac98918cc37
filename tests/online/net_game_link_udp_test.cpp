// Two game packet links over two UDP comm records joined by the socketless wire, on the
// test's clock: packets both ways, the round trip the trailers measure, broadcasts,
// disconnects, keep-alives and reliable packets through a lossy wire.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "online/links/comm_udp.h"
#include "online/links/net_game_link.h"
#include "online/core/sdk_core.h"
#include "support/online_test_support.h"

namespace net_game_link_udp_test {
namespace {

using online_test::Loopback;
using online_test::ManualClock;

// Runs two packet links against each other in one process with no sockets between them. Each End
// keeps what its module sends in a queue, and Pump moves those datagrams to the opposite module
// while it advances the manual clock. SetUp listens before it connects, brings both modules online
// and only then builds the links on them. A test sends through one link, pumps, and reads from the
// other, so delay and loss come from Pump's arguments.
struct End {
  struct Sent {
    std::vector<uint8_t> bytes;
    sockaddr_in to;
  };
  // The wire keeps a pointer to this object as its context, so an End must stay where it was
  // built; the fixture holds both as members.
  explicit End(uint16_t port) {
    wire.send = &Capture;
    wire.context = this;
    wire.localAddress = 0x7F000001;
    wire.localPort = port;
  }
  static int32_t Capture(void* context, const uint8_t* data, int32_t length, const sockaddr_in& to) {
    static_cast<End*>(context)->out.push_back({std::vector<uint8_t>(data, data + length), to});
    return length;
  }
  void Give(const std::vector<uint8_t>& d, uint16_t fromPort) {
    CommUdpWireDatagram(&wire, d.data(), static_cast<int32_t>(d.size()), Loopback(fromPort), GetSdkTick());
  }
  // A null datagram of length 0 gives the module a pass at the current tick without any input,
  // which is how the tests let timed work run.
  void Tick() { CommUdpWireDatagram(&wire, nullptr, 0, Loopback(0), GetSdkTick()); }
  CommUdpWire wire{};
  std::deque<Sent> out;
};

struct ModuleDeleter {
  void operator()(CommModule* m) const { m->destroy(m); }
};

struct Owner {
  int calls = 0;
  static void Arrived(void* user, int32_t event) {
    EXPECT_EQ(1, event);
    ++static_cast<Owner*>(user)->calls;
  }
};

struct Packet {
  uint8_t kind;
  std::string payload;
  bool operator==(const Packet& o) const { return kind == o.kind && payload == o.payload; }
};

class NetGameLinkUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, CommUdpWireListen(serverModule_.get(), "0.0.0.0:3658#a-b", &server_.wire));
    ASSERT_EQ(0, CommUdpWireConnect(clientModule_.get(), "127.0.0.1:3658#a-b", &client_.wire));
    // The tick and a pump with a hop of 0 ms let the handshake finish without moving the clock, so
    // the links are built on modules already online.
    client_.Tick();
    Pump(0);
    ASSERT_EQ(kCommStatusOnline, clientModule_->status(clientModule_.get()));
    ASSERT_EQ(kCommStatusOnline, serverModule_->status(serverModule_.get()));
    // The link owns neither: the records go after the links.
    clientLink_ = NetGameLinkCreate(clientModule_.get(), false, 4096);
    serverLink_ = NetGameLinkCreate(serverModule_.get(), false, 4096);
    ASSERT_NE(nullptr, clientLink_);
    ASSERT_NE(nullptr, serverLink_);
    NetGameLinkCallback(clientLink_, &clientOwner_, &Owner::Arrived);
    NetGameLinkCallback(serverLink_, &serverOwner_, &Owner::Arrived);
  }
  void TearDown() override {
    NetGameLinkDestroy(clientLink_);
    NetGameLinkDestroy(serverLink_);
  }

  void Advance(uint32_t ms) { clock_.clock().Advance(int64_t{ms} * 1'000'000); }

  // Carries datagrams both ways, each hop taking `hopMs`; `drop` decides losses.
  void Pump(uint32_t hopMs, const std::function<bool()>& drop = nullptr, int rounds = 100) {
    // Both queues are swapped out first, so answers produced while delivering wait for the next
    // round and pay a hop of their own. The round limit ends the loop even if the two sides keep
    // answering each other.
    for (int i = 0; i < rounds && (!client_.out.empty() || !server_.out.empty()); ++i) {
      std::deque<End::Sent> fromClient, fromServer;
      fromClient.swap(client_.out);
      fromServer.swap(server_.out);
      Advance(hopMs);
      for (const auto& d : fromClient) {
        if (online_test::PortOf(d.to) == 3658 && !(drop && drop())) server_.Give(d.bytes, 3659);
      }
      for (const auto& d : fromServer) {
        if (online_test::PortOf(d.to) == 3659 && !(drop && drop())) client_.Give(d.bytes, 3658);
      }
    }
  }

  int32_t Send(NetGameLink* link, uint8_t kind, const std::string& payload) {
    std::vector<uint8_t> record(NetGameSendRecordSize(static_cast<uint32_t>(payload.size())));
    const uint16_t length = static_cast<uint16_t>(payload.size());
    // Record layout as written here: payload length in bytes 4 and 5, kind in byte 6, payload from
    // byte 8, the rest zero. "ping" gives length 4 and fills bytes 8 to 11.
    std::memcpy(&record[4], &length, 2);
    record[6] = kind;
    if (!payload.empty()) std::memcpy(&record[8], payload.data(), payload.size());
    return NetGameLinkSend(link, reinterpret_cast<NetGamePacket*>(record.data()), 1);
  }

  std::vector<Packet> Take(NetGameLink* link) {
    std::vector<Packet> got;
    std::vector<uint8_t> buffer(600);
    while (NetGameLinkRecv(link, buffer.data(), 1, static_cast<int32_t>(buffer.size())) > 0) {
      uint16_t length;
      std::memcpy(&length, &buffer[4], 2);
      got.push_back({buffer[6], std::string(reinterpret_cast<char*>(&buffer[8]), length)});
    }
    return got;
  }

  // Members go in reverse order of declaration: the modules before the Ends whose wires they use,
  // and the clock last.
  ManualClock clock_{1'000'000'000'000};
  End client_{3659};
  End server_{3658};
  std::unique_ptr<CommModule, ModuleDeleter> clientModule_{CommUdpConstruct(600, 64, 64)};
  std::unique_ptr<CommModule, ModuleDeleter> serverModule_{CommUdpConstruct(600, 64, 64)};
  NetGameLink* clientLink_ = nullptr;
  NetGameLink* serverLink_ = nullptr;
  Owner clientOwner_;
  Owner serverOwner_;
};

TEST_F(NetGameLinkUdpTest, PacketsBothWaysWithKinds) {
  ASSERT_GT(Send(clientLink_, 5, "state"), 0);
  ASSERT_GT(Send(clientLink_, 9, "message"), 0);
  ASSERT_GT(Send(serverLink_, 5, std::string(512, 's')), 0);
  ASSERT_GT(Send(serverLink_, 1, ""), 0);
  Pump(10);
  EXPECT_EQ((std::vector<Packet>{{5, "state"}, {9, "message"}}), Take(serverLink_));
  EXPECT_EQ((std::vector<Packet>{{5, std::string(512, 's')}, {1, ""}}), Take(clientLink_));
  EXPECT_GE(serverOwner_.calls, 1);
  EXPECT_GE(clientOwner_.calls, 1);
}

TEST_F(NetGameLinkUdpTest, TrailersMeasureTheRoundTrip) {
  // Each hop takes 20 ms; the echo comes back within the same quarter second.
  for (int i = 0; i < 12; ++i) {
    Send(clientLink_, 5 | kNetGameKindTrailer, "ping");
    Pump(20);
    Send(serverLink_, 5 | kNetGameKindTrailer, "pong");
    Pump(20);
    Advance(100);
  }
  const NetGameLinkStats client = NetGameLinkStatus(clientLink_);
  const NetGameLinkStats server = NetGameLinkStatus(serverLink_);
  // 20 ms out, 20 back; the echo also counts the time the answer waited.
  EXPECT_GE(client.latency, 40u);
  EXPECT_LE(client.latency, 45u);
  EXPECT_GE(server.latency, 40u);
  EXPECT_LE(server.latency, 45u);
  // Each side's trailers carry half its figure.
  EXPECT_NEAR((client.latency + 1) / 2.0, server.peerLatency, 1.0);
  // With a latency of 40 the expected half is 20.5, and the tolerance of 1.0 accepts a peer figure
  // of 20 or 21, whichever way it was rounded.
  EXPECT_NEAR((server.latency + 1) / 2.0, client.peerLatency, 1.0);
}

TEST_F(NetGameLinkUdpTest, BroadcastKindGoesToTheBroadcastAddress) {
  // Anything left over from set-up would spoil the count of one; the test reads the queue itself
  // and never pumps.
  client_.out.clear();
  Send(clientLink_, 6, "everyone");
  ASSERT_EQ(1u, client_.out.size());
  EXPECT_EQ(0xFFFFFFFFu, client_.out.front().to.sin_addr.s_addr);
  EXPECT_EQ(3658, online_test::PortOf(client_.out.front().to));
  // A UDP unreliable number on the wire.
  EXPECT_EQ(128, client_.out.front().bytes[3]);
}

TEST_F(NetGameLinkUdpTest, DisconnectKindClosesBothSides) {
  Send(clientLink_, kNetGameKindDisconnect, "");
  Pump(10);
  EXPECT_EQ(kCommStatusOffline, clientModule_->status(clientModule_.get()));
  EXPECT_EQ(kCommUdpClosed, CommUdpState(serverModule_.get()));
  EXPECT_EQ(0, NetGameLinkStatus(serverLink_).alive);
  EXPECT_EQ(0, NetGameLinkStatus(clientLink_).alive);
}

TEST_F(NetGameLinkUdpTest, KeepAlivesKeepAQuietLineHeard) {
  const uint32_t start = GetSdkTick();
  for (int i = 0; i < 50; ++i) {  // 5 s in 100 ms ticks
    Advance(100);
    client_.Tick();
    server_.Tick();
    Pump(1);
  }
  const uint32_t now = GetSdkTick();
  for (NetGameLink* link : {clientLink_, serverLink_}) {
    const NetGameLinkStats s = NetGameLinkStatus(link);
    // The signed difference of two unsigned ticks stays right when the tick wraps. The two bounds
    // together show that datagrams were still arriving near the end, not just early on.
    EXPECT_GT(static_cast<int32_t>(s.lastReceiveTick - start), 4000);
    EXPECT_LE(static_cast<int32_t>(now - s.lastReceiveTick), 700);
    EXPECT_EQ(1, s.alive);
  }
  // Keep-alives refresh the receive time but are not handed out as packets.
  EXPECT_TRUE(Take(clientLink_).empty());
  EXPECT_TRUE(Take(serverLink_).empty());
}

TEST_F(NetGameLinkUdpTest, ReliablePacketsThroughLossArriveOnceInOrder) {
  // The fixed seed repeats the same run of losses with a given standard library.
  std::mt19937 random(2024);
  std::bernoulli_distribution lose(0.10);
  auto drop = [&] { return lose(random); };
  std::vector<Packet> sent;
  std::vector<Packet> got;
  for (int i = 0; i < 200; ++i) {
    sent.push_back({9, "reliable-" + std::to_string(i)});
    ASSERT_GT(Send(clientLink_, 9, sent.back().payload), 0) << i;
    // Four rounds at most: datagrams still queued then travel in a later turn, so old and new
    // traffic overlap.
    Pump(5, drop, 4);
    for (const Packet& p : Take(serverLink_)) got.push_back(p);
    client_.Tick();
    server_.Tick();
  }
  // Each turn adds 300 ms for resends to fall due, up to 200 turns; comparing the whole vectors
  // then catches a gap, a duplicate or a swap.
  for (int i = 0; i < 200 && got.size() < sent.size(); ++i) {
    Advance(300);
    client_.Tick();
    server_.Tick();
    Pump(5, drop);
    for (const Packet& p : Take(serverLink_)) got.push_back(p);
  }
  EXPECT_EQ(sent, got);
  EXPECT_GT(clientModule_->packetsSent.load(), 200u);
}

}  // namespace
}  // namespace net_game_link_udp_test
