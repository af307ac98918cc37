// The game packet link over UDP comm on real loopback sockets against the scripted client's
// GameLink (tools/client, written from the wire tables): both roles, kinds both ways,
// keep-alives heard, a disconnect, and reliable packets through seeded faults on both sides.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "online/links/comm_udp.h"
#include "online/links/net_game_link.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/send_faults.h"
#include "support/ssl_test_support.h"

namespace net_game_link_peer_test {
namespace {

using online_test::PeerProcess;
using online_test::WaitUntil;

class Client {
 public:
  Client()
      : process_({"/usr/bin/env", "PYTHONPATH=" + RepositoryRoot() + "/tools", "/usr/bin/python3",
                  "-m", "client", "peer"}) {}
  std::string Ask(const std::string& line, double seconds = 30) {
    process_.WriteLine(line);
    return process_.ReadLine(seconds);
  }
  // A figure of the "stats" answer, -1 when it is not there.
  long Stat(const std::string& name) {
    const std::string line = Ask("stats");
    const std::string key = " " + name + "=";
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::stol(line.substr(at + key.size()));
  }

 private:
  PeerProcess process_;
};

std::string Hex(const std::string& s) { return online_test::Hex(s.data(), s.size()); }

struct Packet {
  uint8_t kind;
  std::string payload;
  bool operator==(const Packet& o) const { return kind == o.kind && payload == o.payload; }
};

struct Arrivals {
  std::mutex mutex;
  int calls = 0;
  static void Count(void* user, int32_t) {
    auto* a = static_cast<Arrivals*>(user);
    std::lock_guard<std::mutex> lock(a->mutex);
    ++a->calls;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class NetGameLinkPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, SocketCreate(2)); }
  void TearDown() override {
    Close();
    SocketDestroy(0);
    faults_.Uninstall();
  }
  void Close() {
    NetGameLinkDestroy(link_);  // owns the module
    link_ = nullptr;
  }

  // A connected module on our side, the client's link on the other, then our link.
  void Join(Client& client, bool weListen, int port = 4758) {
    const std::string p = std::to_string(port);
    const std::string next = std::to_string(port + 1);
    CommModule* m = CommUdpConstruct(600, 128, 128);
    ASSERT_NE(nullptr, m);
    if (weListen) {
      ASSERT_EQ(0, m->listen(m, ("0.0.0.0:" + p + "#$7f000001$7f000001-$7f000001$7f000001").c_str()));
      EXPECT_EQ("port " + next,
                client.Ask("link connect 127.0.0.1:" + p + "#$7f000001$7f000001-$7f000001$7f000001"));
    } else {
      EXPECT_EQ("port " + p, client.Ask("link listen 0.0.0.0:" + p + "#host-member"));
      ASSERT_EQ(0, m->connect(m, ("127.0.0.1:" + p + "#host-member").c_str()));
    }
    EXPECT_EQ("state 4", client.Ask("wait 4 30"));
    ASSERT_TRUE(WaitUntil([&] { return m->status(m) == kCommStatusOnline; }, 30));
    link_ = NetGameLinkCreate(m, true, 4096);
    ASSERT_NE(nullptr, link_);
    NetGameLinkCallback(link_, &arrivals_, &Arrivals::Count);
  }

  int32_t Send(uint8_t kind, const std::string& payload) {
    std::vector<uint8_t> record(NetGameSendRecordSize(static_cast<uint32_t>(payload.size())));
    const uint16_t length = static_cast<uint16_t>(payload.size());
    std::memcpy(&record[4], &length, 2);
    record[6] = kind;
    if (!payload.empty()) std::memcpy(&record[8], payload.data(), payload.size());
    return NetGameLinkSend(link_, reinterpret_cast<NetGamePacket*>(record.data()), 1);
  }

  std::vector<Packet> Take() {
    std::vector<Packet> got;
    std::vector<uint8_t> buffer(600);
    while (NetGameLinkRecv(link_, buffer.data(), 1, static_cast<int32_t>(buffer.size())) > 0) {
      uint16_t length;
      std::memcpy(&length, &buffer[4], 2);
      got.push_back({buffer[6], std::string(reinterpret_cast<char*>(&buffer[8]), length)});
    }
    return got;
  }

  // Takes packets until `count` have come or the generous limit passes.
  std::vector<Packet> TakeUntil(size_t count) {
    std::vector<Packet> got;
    WaitUntil([&] {
      for (const Packet& p : Take()) got.push_back(p);
      return got.size() >= count;
    }, 60);
    return got;
  }

  // Seeded loss and duplicates on the socket layer's sends, for the test that installs them.
  online_test::SendFaults faults_{777};
  NetGameLink* link_ = nullptr;
  Arrivals arrivals_;
};

TEST_F(NetGameLinkPeerTest, KindsBothWaysInBothRoles) {
  for (bool weListen : {true, false}) {
    SCOPED_TRACE(weListen ? "we listen" : "we connect");
    Client client;
    Join(client, weListen);
    ASSERT_GT(Send(5, "state"), 0);
    ASSERT_GT(Send(9, "message"), 0);
    ASSERT_GT(Send(5 | kNetGameKindTrailer, std::string(512, 'm')), 0);
    EXPECT_EQ("recv 5 " + Hex("state"), client.Ask("recv 30"));
    EXPECT_EQ("recv 9 " + Hex("message"), client.Ask("recv 30"));
    EXPECT_EQ("recv 5 " + Hex(std::string(512, 'm')), client.Ask("recv 30"));

    const int callsBefore = arrivals_.Calls();
    EXPECT_EQ("sent 1", client.Ask("lsend 5 " + Hex("from python")));
    EXPECT_EQ("sent 1", client.Ask("lsend 0x47 " + Hex("reliable with trailer")));
    EXPECT_EQ("sent 1", client.Ask("lsend 1 -"));
    // The owner hears of them from the module's pass on the receive thread. Nothing is taken
    // before that: a take on this thread pulls the packets in itself, and the pass that comes
    // after it finds nothing to announce.
    EXPECT_TRUE(WaitUntil([&] { return arrivals_.Calls() > callsBefore; }, 30));
    EXPECT_EQ((std::vector<Packet>{{5, "from python"}, {7, "reliable with trailer"}, {1, ""}}),
              TakeUntil(3));
    Close();
  }
}

TEST_F(NetGameLinkPeerTest, QuietLinesKeepEachOtherAlive) {
  Client client;
  Join(client, true);
  // Both sides send keep-alives on a quiet line; each hears the other's, none is delivered.
  ASSERT_TRUE(WaitUntil([&] { return client.Stat("link_keep_alives_received") >= 2; }, 60));
  ASSERT_TRUE(WaitUntil([&] { return client.Stat("link_keep_alives_sent") >= 2; }, 60));
  const uint32_t created = NetGameLinkStatus(link_).createTick;
  ASSERT_TRUE(WaitUntil([&] {
    return static_cast<int32_t>(NetGameLinkStatus(link_).lastReceiveTick - created) > 0;
  }, 60));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(0, client.Stat("link_received"));
  // Both measured a round trip from each other's trailers.
  ASSERT_TRUE(WaitUntil([&] { return client.Stat("link_samples") >= 1; }, 60));
  EXPECT_EQ(1, NetGameLinkStatus(link_).alive);
}

TEST_F(NetGameLinkPeerTest, DisconnectKindFromThePeerUnconnects) {
  Client client;
  Join(client, false);
  EXPECT_EQ("sent 1", client.Ask("lsend 2 -"));
  EXPECT_TRUE(WaitUntil([&] { return NetGameLinkStatus(link_).alive == 0; }, 30));
  // And ours ends the peer's connection.
  Client other;
  Close();
  Join(other, true, 4858);
  Send(kNetGameKindDisconnect, "");
  EXPECT_EQ("state 5", other.Ask("wait 5 30"));
  EXPECT_EQ(0, NetGameLinkStatus(link_).alive);
}

TEST_F(NetGameLinkPeerTest, ReliablePacketsThroughFaultsOnBothSides) {
  faults_.SetRates({0.10, 0.05});
  SocketDestroy(0);
  faults_.Install();
  ASSERT_EQ(0, SocketCreate(2));

  Client client;
  Join(client, true);
  EXPECT_EQ("ok", client.Ask("faults 5 0.1 0.05 0 40"));
  constexpr int kCount = 60;
  std::vector<Packet> expected;
  for (int i = 0; i < kCount; ++i) {
    const std::string r = "r" + std::to_string(1000 + i);
    expected.push_back({9, r});
    ASSERT_EQ("sent 1", client.Ask("lsend 9 " + Hex(r)));
    ASSERT_GT(Send(9, r), 0);
  }
  EXPECT_EQ(expected, TakeUntil(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ("recv 9 " + Hex(expected[i].payload), client.Ask("recv 120")) << i;
  }
  EXPECT_GT(faults_.Lost(), 0);
}

}  // namespace
}  // namespace net_game_link_peer_test
