// The UDP tunnel against a far end written in Python from the packet format alone
// (tests/online/peers/tunnel_peer.py), in both packet modes, plus the pure decoder.

#include <arpa/inet.h>
#include <poll.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "online/links/comm_udp.h"
#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/links/proto_tunnel.h"
#include "online/sockets/socket_api.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"

using namespace online_test;

namespace proto_tunnel_test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* kKey = "tunnel-key-42";

Bytes Pattern(int size, int seed) {
  Bytes bytes(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i);
  return bytes;
}

std::string PeersFolder() { return std::string(AGFX_SOURCE_DIR) + "/tests/online/peers"; }

struct PeerPacket {
  bool good = false;
  Bytes raw;
  std::vector<std::pair<int, Bytes>> subs;
};

// On this host, or on the other host of tools/netns/pair when `holder` names it.
std::vector<std::string> PeerCommand(const std::string& holder) {
  if (holder.empty()) return {"/usr/bin/python3", PeersFolder() + "/tunnel_peer.py"};
  return {"nsenter", "-t", holder, "-n", "/usr/bin/python3", PeersFolder() + "/tunnel_peer.py", "10.0.0.7",
          "10.0.0.1"};
}

class TunnelPeer {
 public:
  explicit TunnelPeer(const std::string& holder = "") : process_(PeerCommand(holder)) {
    std::istringstream line(process_.ReadLine(60));
    std::string word;
    line >> word >> port_;
  }
  uint16_t port() const { return port_; }
  std::string Do(const std::string& command) {
    process_.WriteLine(command);
    return process_.ReadLine(30.0);
  }
  // The next packet the peer got; raw empty when none came within the limit.
  PeerPacket Receive() {
    PeerPacket packet;
    std::istringstream line(Do("recv 10"));
    std::string word;
    line >> word;
    if (word != "recv" && word != "bad") return packet;
    packet.good = word == "recv";
    std::string hex;
    line >> hex;
    packet.raw = FromHex(hex);
    while (line >> word) {
      const size_t colon = word.find(':');
      packet.subs.emplace_back(std::stoi(word.substr(0, colon)), FromHex(word.substr(colon + 1)));
    }
    return packet;
  }

 private:
  PeerProcess process_;
  uint16_t port_ = 0;
};

std::string Sub(int index, const Bytes& data) { return std::to_string(index) + ":" + Hex(data.data(), data.size()); }

class ProtoTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetMilliseconds(1000000);
    ASSERT_EQ(SocketCreate(2), 0);
    module_ = ProtoTunnelCreate(4, 0);
    ASSERT_NE(module_, nullptr);
    for (int i = 0; i < 3; ++i) {
      app_[i] = SocketOpen(AF_INET, kSocketDatagram, 0);
      ASSERT_NE(app_[i], nullptr);
      // Bound to the loopback for a peer on this host, to any address to reach the LAN.
      const sockaddr_in any = Loopback(0, remote_ == 0x7F000001 ? 0x7F000001 : 0);
      ASSERT_EQ(SocketBind(app_[i], reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
      sockaddr_in bound{};
      SocketInfo(app_[i], FourCC("bind"), 0, &bound, sizeof bound);
      appPort_[i] = PortOf(bound);
    }
  }
  void TearDown() override {
    if (module_ != nullptr) ProtoTunnelDestroy(module_);
    for (SocketRecord* socket : app_) {
      if (socket != nullptr) SocketClose(socket);
    }
    SocketDestroy(0);
  }

  // Ports: 0 and 1 encrypted, 2 and 3 plain; index 1 names a port no socket is bound to.
  TunnelInfo Info(uint16_t remotePort) const {
    TunnelInfo info{};
    info.remoteAddress = remote_;
    info.remotePort = remotePort;
    info.ports[0] = appPort_[0];
    info.ports[1] = 1;
    info.ports[2] = appPort_[2];
    info.ports[3] = appPort_[1];
    info.portFlags[0] = kProtoTunnelEncrypt;
    info.portFlags[1] = kProtoTunnelEncrypt;
    return info;
  }

  // Sends from app socket `from` to the peer's port of that index.
  int32_t Send(int portIndex, const Bytes& data, int from = 0) {
    const uint16_t ports[4] = {appPort_[0], 1, appPort_[2], appPort_[1]};
    const sockaddr_in to = Loopback(ports[portIndex], remote_);
    return SocketSendto(app_[from], data.data(), static_cast<int32_t>(data.size()), 0,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // The next datagram app socket i holds; empty when none came within the limit.
  Bytes Take(int i, sockaddr_in* source = nullptr) {
    uint8_t buffer[1000];
    sockaddr_in from{};
    int32_t fromLength = sizeof from;
    int32_t length = 0;
    WaitUntil([&] {
      length = SocketRecvfrom(app_[i], buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      return length > 0;
    });
    if (source != nullptr) *source = from;
    return length > 0 ? Bytes(buffer, buffer + length) : Bytes();
  }

  TunnelCounters Counters(uint32_t selector, int index = 0) {
    TunnelCounters counters{};
    EXPECT_EQ(ProtoTunnelStatus(module_, selector, index, &counters, sizeof counters), 0);
    return counters;
  }

  ManualClock clock_;
  uint32_t remote_ = 0x7F000001;  // the peer's host
  ProtoTunnelState* module_ = nullptr;
  SocketRecord* app_[3] = {};
  uint16_t appPort_[3] = {};
};

// Both packet modes against the Python far end, on this host and on the other host of a
// private LAN (tools/netns/pair: 10.0.0.1 here, 10.0.0.7 there, joined by a veth pair).
struct PeerPlace {
  bool encrypted;
  bool lan;
};

class ProtoTunnelPeerTest : public ProtoTunnelTest, public ::testing::WithParamInterface<PeerPlace> {
 protected:
  void SetUp() override {
    encrypted_ = GetParam().encrypted;
    lan_ = GetParam().lan;
    if (lan_) {
      char folder[] = "/tmp/agfx_pair_XXXXXX";
      folder_ = mkdtemp(folder);
      ASSERT_EQ(std::system((std::string(AGFX_SOURCE_DIR) + "/tools/netns/pair " + folder_).c_str()), 0);
      std::ifstream(folder_ + "/holder.pid") >> holder_;
      remote_ = 0x0A000007;
    }
    peer_ = std::make_unique<TunnelPeer>(holder_);
    ASSERT_NE(peer_->port(), 0);
    OpenTunnel();
  }
  void OpenTunnel() {
    ProtoTunnelTest::SetUp();
    ProtoTunnelControl(module_, FourCC("mode"), encrypted_ ? 0 : 1);
    ASSERT_EQ(peer_->Do(std::string("mode ") + (encrypted_ ? "enc" : "plain")).substr(0, 4), "mode");
    const uint16_t local = static_cast<uint16_t>(ProtoTunnelStatus(module_, FourCC("lprt"), 0, nullptr, 0));
    ASSERT_EQ(peer_->Do("open " + Hex(kKey, std::strlen(kKey)) + " " + std::to_string(local) + " 11000000"), "opened");
    const TunnelInfo info = Info(peer_->port());
    id_ = ProtoTunnelAlloc(module_, &info, kKey);
    ASSERT_GT(id_, 0);
  }
  void TearDown() override {
    ProtoTunnelTest::TearDown();
    peer_.reset();
    if (lan_) std::system(("kill " + holder_ + "; ip link del pair0 2>/dev/null; rm -rf '" + folder_ + "'").c_str());
  }

  bool encrypted_ = true;
  bool lan_ = false;
  std::string folder_;
  std::string holder_;
  std::unique_ptr<TunnelPeer> peer_;
  int32_t id_ = -1;
};

std::string PlaceName(const ::testing::TestParamInfo<PeerPlace>& info) {
  return std::string(info.param.encrypted ? "Encrypted" : "Plain") + (info.param.lan ? "AcrossTheLan" : "");
}

INSTANTIATE_TEST_SUITE_P(Modes, ProtoTunnelPeerTest,
                         ::testing::Values(PeerPlace{true, false}, PeerPlace{false, false}, PeerPlace{true, true},
                                           PeerPlace{false, true}),
                         PlaceName);

struct Observer {
  std::vector<uint16_t> ports;  // destination of every send seen
};

// Sees sends and takes none, as another module's hook beside the tunnel's would.
int32_t Observe(SocketRecord*, int32_t, const void*, int32_t, const sockaddr* to, void* user) {
  auto* observer = static_cast<Observer*>(user);
  observer->ports.push_back(PortOf(*reinterpret_cast<const sockaddr_in*>(to)));
  return 0;
}

// Another send hook beside the tunnel's: the tunnel still takes its ports' sends, the other
// hook sees the rest, and destroying the tunnel leaves the other hook in place.
TEST_P(ProtoTunnelPeerTest, AnotherSendHookWorksBesideTheTunnelAndOutlivesIt) {
  Observer observer;
  ASSERT_EQ(SocketControl(nullptr, FourCC("sdcb"), 0, reinterpret_cast<void*>(&Observe), &observer), 0);
  ASSERT_EQ(Send(0, Pattern(10, 1)), 10);
  ProtoTunnelControl(module_, FourCC("flsh"), id_);
  const PeerPacket packet = peer_->Receive();
  ASSERT_TRUE(packet.good);
  ASSERT_EQ(packet.subs.size(), 1u);
  EXPECT_EQ(packet.subs[0], std::make_pair(0, Pattern(10, 1)));
  // The tunnel, installed first, took the send; the next hook saw only the wire packet.
  EXPECT_EQ(observer.ports, std::vector<uint16_t>{peer_->port()});

  const sockaddr_in elsewhere = Loopback(peer_->port(), remote_);
  EXPECT_EQ(SocketSendto(app_[0], "abc", 3, 0, reinterpret_cast<const sockaddr*>(&elsewhere), sizeof elsewhere), 3);
  EXPECT_EQ(observer.ports.size(), 2u) << "not a tunnelled port: the next hook sees it";

  ProtoTunnelDestroy(module_);
  module_ = nullptr;
  EXPECT_EQ(Send(0, Pattern(10, 2)), 10);
  ASSERT_EQ(observer.ports.size(), 3u);
  EXPECT_EQ(observer.ports.back(), appPort_[0]);
  SocketControl(nullptr, FourCC("sdcb"), 0, nullptr, &observer);
}

TEST_P(ProtoTunnelPeerTest, EightSendsMakeOnePacketEncryptedGroupFirstAndANinthFlushesThem) {
  // Alternating an encrypted and a plain port: the encrypted group leads on the wire.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Send(i % 2 == 0 ? 0 : 2, Pattern(10, i)), 10) << i;
  ASSERT_EQ(Send(3, Pattern(10, 8)), 10);  // the ninth sends the eight first
  ProtoTunnelUpdate(module_);

  PeerPacket first = peer_->Receive();
  ASSERT_TRUE(first.good) << Hex(first.raw.data(), first.raw.size());
  EXPECT_EQ(first.raw.size(), 2u + 16 + 80);
  ASSERT_EQ(first.subs.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    const int sent = k < 4 ? 2 * k : 2 * (k - 4) + 1;
    EXPECT_EQ(first.subs[k].first, sent % 2 == 0 ? 0 : 2) << k;
    EXPECT_EQ(first.subs[k].second, Pattern(10, sent)) << k;
  }
  if (encrypted_) {
    // The span is 16 header bytes and 40 encrypted data bytes: the plain group is in clear.
    const Bytes plain(first.raw.begin() + 2 + 16 + 40, first.raw.end());
    Bytes expected;
    for (int s : {1, 3, 5, 7}) {
      const Bytes part = Pattern(10, s);
      expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(plain, expected);
    Bytes copy = first.raw;
    EXPECT_EQ(ProtoTunnelValidatePacket(copy.data(), static_cast<int32_t>(copy.size()), kKey), 8);
    EXPECT_EQ(ProtoTunnelValidatePacket(copy.data(), static_cast<int32_t>(copy.size()), "other"), -1)
        << "a wrong key does not add up (for this packet)";
  }
  const PeerPacket second = peer_->Receive();
  ASSERT_TRUE(second.good);
  ASSERT_EQ(second.subs.size(), 1u);
  EXPECT_EQ(second.subs[0], std::make_pair(3, Pattern(10, 8)));
  if (encrypted_) {
    // 56 bytes of span are 14 units.
    EXPECT_EQ(second.raw[0], 0);
    EXPECT_EQ(second.raw[1], 14);
  } else {
    EXPECT_EQ(second.raw[0], 2) << "plain mode carries the span, low byte first";
    EXPECT_EQ(second.raw[1], 0);
  }
  const TunnelCounters sent = Counters(FourCC("snds"));
  EXPECT_EQ(sent.bytes, 98u + 14u);
  EXPECT_EQ(sent.dataBytes, 90u);
  EXPECT_EQ(sent.packets, 2);
  EXPECT_EQ(sent.subPackets, 9);
}

TEST_P(ProtoTunnelPeerTest, SizesThatDoNotFitFlushFirstOrGoDirect) {
  ASSERT_EQ(Send(0, Pattern(500, 1)), 500);
  ASSERT_EQ(Send(2, Pattern(600, 2)), 600);  // 18 + 500 + 600 > 1000
  ProtoTunnelUpdate(module_);
  ASSERT_EQ(Send(2, Pattern(995, 3)), 995);  // the largest tunnelled datagram, alone
  ProtoTunnelUpdate(module_);
  struct Expect {
    int index;
    int size;
    int seed;
  } const expected[] = {{0, 500, 1}, {2, 600, 2}, {2, 995, 3}};
  for (const Expect& e : expected) {
    const PeerPacket packet = peer_->Receive();
    ASSERT_TRUE(packet.good) << e.size;
    EXPECT_EQ(packet.raw.size(), static_cast<size_t>(4 + e.size));
    ASSERT_EQ(packet.subs.size(), 1u);
    EXPECT_EQ(packet.subs[0], std::make_pair(e.index, Pattern(e.size, e.seed)));
  }
  // 996 bytes are not tunnelled: sent to the first port directly, the app socket's own.
  const uint16_t packets = Counters(FourCC("snds")).packets;
  ASSERT_EQ(Send(0, Pattern(996, 4)), 996);
  ProtoTunnelUpdate(module_);
  EXPECT_EQ(Counters(FourCC("snds")).packets, packets);
  if (!lan_) {
    EXPECT_EQ(Take(0), Pattern(996, 4));
  }
}

TEST_P(ProtoTunnelPeerTest, SubPacketsReachTheSocketsOfTheirPortsAndASocketlessOneIsDropped) {
  ASSERT_EQ(peer_->Do("send " + Sub(0, Pattern(7, 1)) + " " + Sub(1, Pattern(5, 2)) + " " +
                     Sub(2, Pattern(9, 3)) + " " + Sub(3, Pattern(3, 4))),
            "sent " + std::to_string(2 + 8 + 24));
  sockaddr_in source{};
  EXPECT_EQ(Take(0, &source), Pattern(7, 1));
  EXPECT_EQ(ntohl(source.sin_addr.s_addr), remote_);
  EXPECT_EQ(PortOf(source), appPort_[0]) << "it comes from the peer's side of its port";
  EXPECT_EQ(Take(2, &source), Pattern(9, 3));
  EXPECT_EQ(PortOf(source), appPort_[2]);
  EXPECT_EQ(Take(1, &source), Pattern(3, 4));
  EXPECT_EQ(PortOf(source), appPort_[1]);
  ASSERT_TRUE(WaitUntil([&] { return Counters(FourCC("rcvs")).packets == 1; }));
  const TunnelCounters received = Counters(FourCC("rcvs"));
  EXPECT_EQ(received.bytes, 34u);
  EXPECT_EQ(received.subPackets, 4);
  EXPECT_EQ(received.dataBytes, 24u);
}

TEST_P(ProtoTunnelPeerTest, MalformedPacketsAreDroppedAndLeaveTheStreamIntact) {
  const char* const malformed[] = {
      "00",                                      // under 4 bytes
      "000000",                                  // still under 4
      "0000" "0000000000000000000000000000000000",  // nine empty headers
      "0000" "0640" "0102030405",                // a header of 100 bytes over 5
      "0000" "0050" "0102030405" "ff",           // one byte too many
  };
  for (const char* packet : malformed) ASSERT_EQ(peer_->Do(std::string("raw ") + packet).substr(0, 4), "sent");
  ASSERT_EQ(peer_->Do("send " + Sub(0, Pattern(12, 5))).substr(0, 4), "sent");
  EXPECT_EQ(Take(0), Pattern(12, 5));
  ASSERT_TRUE(WaitUntil([&] { return Counters(FourCC("rcvs")).packets == 1; }));
  EXPECT_EQ(module_->dropped, 5u);
  ASSERT_EQ(peer_->Do("send " + Sub(2, Pattern(4, 6))).substr(0, 4), "sent");
  EXPECT_EQ(Take(2), Pattern(4, 6));
}

TEST_P(ProtoTunnelPeerTest, FreeFlushesAndLaterSendsGoDirect) {
  ASSERT_EQ(Send(0, Pattern(20, 1)), 20);
  ProtoTunnelFree(module_, id_);
  const PeerPacket packet = peer_->Receive();
  ASSERT_TRUE(packet.good);
  EXPECT_EQ(packet.subs.size(), 1u);
  ASSERT_EQ(Send(0, Pattern(20, 2)), 20);
  if (!lan_) {
    EXPECT_EQ(Take(0), Pattern(20, 2)) << "without the tunnel the datagram is sent normally";
  }
  ProtoTunnelFree(module_, id_);  // not open: ignored
}

TEST_F(ProtoTunnelTest, PacketsFromThePastAreDroppedAndFarBehindIsAWrap) {
  TunnelPeer peer;
  const uint16_t local = static_cast<uint16_t>(ProtoTunnelStatus(module_, FourCC("lprt"), 0, nullptr, 0));
  ASSERT_EQ(peer.Do("open " + Hex(kKey, std::strlen(kKey)) + " " + std::to_string(local) + " 11000000"), "opened");
  const TunnelInfo info = Info(peer.port());
  ASSERT_GT(ProtoTunnelAlloc(module_, &info, kKey), 0);
  // A 2-byte encrypted sub-packet spans 4 bytes: one unit per packet.
  ASSERT_EQ(peer.Do("send hold " + Sub(0, {1, 2})), "held 6");  // at unit 0
  ASSERT_EQ(peer.Do("jump 98"), "jumped");
  ASSERT_EQ(peer.Do("send " + Sub(0, {3, 4})), "sent 6");        // at 99; the receiver is at 100
  EXPECT_EQ(Take(0), Bytes({3, 4}));
  ASSERT_EQ(peer.Do("sendheld"), "sent 6");                       // 100 behind
  ASSERT_EQ(peer.Do("send " + Sub(0, {5, 6})), "sent 6");
  EXPECT_EQ(Take(0), Bytes({5, 6})) << "the dropped packet changed nothing";
  EXPECT_EQ(module_->dropped, 1u);
  // Ahead is taken as it comes: the receiver moves to 30001.
  ASSERT_EQ(peer.Do("jump 29899"), "jumped");
  ASSERT_EQ(peer.Do("send " + Sub(0, {12})), "sent 5");  // at 30000
  EXPECT_EQ(Take(0), Bytes({12}));
  // Unit 10001 is 20000 behind 30001: a wrap, 45536 units ahead.
  ASSERT_EQ(peer.Do("jump 45536"), "jumped");
  ASSERT_EQ(peer.Do("send " + Sub(2, {7}) + " " + Sub(0, {8, 9, 10})), "sent 10");
  EXPECT_EQ(Take(0), Bytes({8, 9, 10}));
  EXPECT_EQ(Take(2), Bytes({7}));
  ASSERT_EQ(peer.Do("send " + Sub(0, {11})), "sent 5");
  EXPECT_EQ(Take(0), Bytes({11}));
  EXPECT_EQ(module_->dropped, 1u);
}

struct StrayLog {
  int calls = 0;
  uint16_t remotePort = 0;
  TunnelInfo info{};
};

TEST_F(ProtoTunnelTest, TheStrayCallbackMayOpenTheTunnelForThePacketAtHand) {
  TunnelPeer peer;
  const uint16_t local = static_cast<uint16_t>(ProtoTunnelStatus(module_, FourCC("lprt"), 0, nullptr, 0));
  ASSERT_EQ(peer.Do("open - " + std::to_string(local) + " 11000000"), "opened");
  StrayLog log;
  log.info = Info(peer.port());
  ProtoTunnelCallback(
      module_,
      [](ProtoTunnelState* module, int32_t, const uint8_t*, int32_t, const sockaddr_in* source, void* user) {
        auto* stray = static_cast<StrayLog*>(user);
        ++stray->calls;
        stray->remotePort = ntohs(source->sin_port);
        ProtoTunnelAlloc(module, &stray->info, "");  // an empty key: the identity state
      },
      &log);
  ASSERT_EQ(peer.Do("send " + Sub(0, Pattern(30, 1))).substr(0, 4), "sent");
  EXPECT_EQ(Take(0), Pattern(30, 1));
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.remotePort, peer.port());
  EXPECT_EQ(ProtoTunnelFind(module_, 0x7F000001, peer.port()), 1);
}

TEST_F(ProtoTunnelTest, IdsSkipZeroAndOpenIdsAndTheMaximumHolds) {
  EXPECT_EQ(ProtoTunnelCreate(128, 0), nullptr);
  const TunnelInfo info = Info(9);
  const int32_t kept = ProtoTunnelAlloc(module_, &info, kKey);
  EXPECT_EQ(kept, 1);
  int32_t previous = kept;
  for (int round = 0; round < 600; ++round) {
    const int32_t id = ProtoTunnelAlloc(module_, &info, kKey);
    ASSERT_GT(id, 0) << round;
    ASSERT_NE(id, kept) << round;
    ASSERT_NE(id, previous);
    ProtoTunnelFree(module_, id);
    previous = id;
  }
  for (int i = 0; i < 3; ++i) ASSERT_GT(ProtoTunnelAlloc(module_, &info, kKey), 0);
  EXPECT_EQ(ProtoTunnelAlloc(module_, &info, kKey), -1) << "the maximum is 4";
}

TEST_F(ProtoTunnelTest, VirtualAddressesFindAndTranslate) {
  ProtoTunnelControl(module_, FourCC("virt"), 1);
  TunnelInfo first = Info(9);
  TunnelInfo second = Info(0);
  second.remoteAddress = 0x7F000002;
  const int32_t a = ProtoTunnelAlloc(module_, &first, kKey);
  const int32_t b = ProtoTunnelAlloc(module_, &second, kKey);
  EXPECT_EQ(ProtoTunnelStatus(module_, FourCC("gvrt"), a, nullptr, 0), 0x1000000);
  EXPECT_EQ(ProtoTunnelStatus(module_, FourCC("gvrt"), b, nullptr, 0), 0x1000001);
  EXPECT_EQ(ProtoTunnelStatus(module_, FourCC("gvrt"), 77, nullptr, 0), 0);
  EXPECT_EQ(ProtoTunnelFind(module_, 0x1000001, 0), b);
  sockaddr_in real{};
  EXPECT_EQ(ProtoTunnelStatus(module_, FourCC("vtop"), 0x1000001, &real, sizeof real), 0x7F000002);
  EXPECT_EQ(real.sin_family, AF_INET);
  EXPECT_EQ(ntohl(real.sin_addr.s_addr), 0x7F000002u);
  EXPECT_EQ(ntohs(real.sin_port), ProtoTunnelStatus(module_, FourCC("lprt"), 0, nullptr, 0))
      << "remote port 0 is the module's own";
  EXPECT_EQ(ProtoTunnelStatus(module_, FourCC("vtop"), 0x1000005, &real, sizeof real), 0);
  ProtoTunnelControl(module_, FourCC("virt"), 0);
  EXPECT_EQ(ProtoTunnelFind(module_, 0x7F000001, 9), a);
  EXPECT_EQ(ProtoTunnelFind(module_, 0x7F000001, 10), -1);
  TunnelCounters counters{};
  EXPECT_EQ(ProtoTunnelStatus(module_, FourCC("snds"), 2, &counters, sizeof counters), -1) << "index past the count";
  EXPECT_EQ(ProtoTunnelStatus(module_, FourCC("snds"), 0, &counters, 8), -1) << "size must be 12";
  EXPECT_EQ(ProtoTunnelStatus(module_, FourCC("what"), 0, nullptr, 0), -1);
  // Other selectors reach the socket layer.
  EXPECT_EQ(ProtoTunnelControl(module_, FourCC("vadd"), 4321), 0);
  EXPECT_EQ(ProtoTunnelControl(module_, FourCC("vdel"), 4321), 0);
  EXPECT_EQ(ProtoTunnelControl(module_, FourCC("vdel"), 4321), -1);
}

TEST_F(ProtoTunnelTest, TheFlushIntervalRunsOnTheLibraryClock) {
  const TunnelInfo info = Info(9);  // the discard port: nothing answers
  ASSERT_GT(ProtoTunnelAlloc(module_, &info, kKey), 0);
  ProtoTunnelControl(module_, FourCC("rate"), 50);
  ProtoTunnelUpdate(module_);
  ASSERT_EQ(Send(0, Pattern(10, 1)), 10);
  clock_.SetMilliseconds(1000000 + 49);
  ProtoTunnelUpdate(module_);
  EXPECT_EQ(Counters(FourCC("snds")).packets, 0);
  clock_.SetMilliseconds(1000000 + 50);
  ProtoTunnelUpdate(module_);
  EXPECT_EQ(Counters(FourCC("snds")).packets, 1);
  ASSERT_EQ(Send(0, Pattern(10, 2)), 10);
  ProtoTunnelControl(module_, FourCC("flsh"), 1);
  EXPECT_EQ(Counters(FourCC("snds")).packets, 2) << "'flsh' does not wait for the interval";
}

// Reordering and duplication on the way in, injected below the socket layer: datagrams from
// the peer's port go through a script, one action per arrival. 'h' holds the datagram back
// until the next one from the peer has been read, 'd' hands it over twice, 'p' passes it.
struct ArrivalFaults {
  std::mutex mutex;
  uint16_t peerPort = 0;
  std::string script;
  size_t arrivals = 0;
  struct Datagram {
    int fd;
    Bytes bytes;
    sockaddr_in from;
  };
  std::deque<Datagram> pending;  // handed over before the socket is read again
  bool holding = false;
  Datagram held{};
};
ArrivalFaults* gArrivals = nullptr;

ssize_t Deliver(const ArrivalFaults::Datagram& d, void* data, size_t length, sockaddr* from, socklen_t* fromLength) {
  const size_t size = std::min(length, d.bytes.size());
  std::memcpy(data, d.bytes.data(), size);
  if (from != nullptr && fromLength != nullptr) {
    std::memcpy(from, &d.from, std::min<size_t>(*fromLength, sizeof d.from));
    *fromLength = sizeof d.from;
  }
  return static_cast<ssize_t>(d.bytes.size());
}

ssize_t ScriptedRecvfrom(int fd, void* data, size_t length, int flags, sockaddr* from, socklen_t* fromLength) {
  std::lock_guard<std::mutex> guard(gArrivals->mutex);
  for (auto it = gArrivals->pending.begin(); it != gArrivals->pending.end(); ++it) {
    if (it->fd != fd) continue;
    const ArrivalFaults::Datagram d = *it;
    gArrivals->pending.erase(it);
    return Deliver(d, data, length, from, fromLength);
  }
  sockaddr_in source{};
  socklen_t sourceLength = sizeof source;
  const ssize_t got = ::recvfrom(fd, data, length, flags, reinterpret_cast<sockaddr*>(&source), &sourceLength);
  if (got > 0 && sourceLength == sizeof source && ntohs(source.sin_port) == gArrivals->peerPort) {
    const char action = gArrivals->arrivals < gArrivals->script.size() ? gArrivals->script[gArrivals->arrivals] : 'p';
    ++gArrivals->arrivals;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const ArrivalFaults::Datagram copy{fd, Bytes(bytes, bytes + std::min<size_t>(static_cast<size_t>(got), length)), source};
    if (action == 'h' && !gArrivals->holding) {
      gArrivals->holding = true;
      gArrivals->held = copy;
      errno = EAGAIN;  // as if it had not come yet
      return -1;
    }
    if (action == 'd') gArrivals->pending.push_back(copy);
    if (gArrivals->holding) {
      gArrivals->holding = false;
      gArrivals->pending.push_back(gArrivals->held);
    }
  }
  if (got >= 0 && from != nullptr && fromLength != nullptr) {
    std::memcpy(from, &source, std::min<size_t>(*fromLength, sizeof source));
    *fromLength = sourceLength;
  }
  return got;
}

// A socket with a datagram waiting in the script is ready to read.
int ScriptedPoll(pollfd* fds, nfds_t count, int timeout) {
  std::vector<int> waiting;
  {
    std::lock_guard<std::mutex> guard(gArrivals->mutex);
    for (const auto& d : gArrivals->pending) waiting.push_back(d.fd);
  }
  bool any = false;
  for (nfds_t i = 0; i < count && !any; ++i) {
    any = std::find(waiting.begin(), waiting.end(), fds[i].fd) != waiting.end() && (fds[i].events & POLLIN) != 0;
  }
  if (!any) return ::poll(fds, count, timeout);
  int ready = ::poll(fds, count, 0);
  if (ready < 0) ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    if ((fds[i].events & POLLIN) == 0 || std::find(waiting.begin(), waiting.end(), fds[i].fd) == waiting.end()) continue;
    if (fds[i].revents == 0) ++ready;
    fds[i].revents = static_cast<short>(fds[i].revents | POLLIN);
  }
  return ready;
}

bool ScriptedLoader(SocketApiTable* table) {
  if (!SocketApiLoadPosix(table)) return false;
  table->recvfrom = &ScriptedRecvfrom;
  table->recvmmsg = nullptr;  // every datagram through the script, one a call
  table->poll = &ScriptedPoll;
  return true;
}

class ProtoTunnelArrivalTest : public ProtoTunnelPeerTest {
 protected:
  void SetUp() override {
    encrypted_ = GetParam().encrypted;
    peer_ = std::make_unique<TunnelPeer>();
    arrivals_.peerPort = peer_->port();
    gArrivals = &arrivals_;
    SocketApiSetLoader(&ScriptedLoader);
    OpenTunnel();
    SocketCallback(app_[0], kSocketCallbackOnArrival, 0, this, &OnArrival);
  }
  void TearDown() override {
    ProtoTunnelPeerTest::TearDown();
    SocketApiSetLoader(nullptr);
    gArrivals = nullptr;
  }
  // What app socket 0 gets, one byte per packet, up to the final marker 99. A push replaces
  // what the socket holds, so the socket's arrival callback reads each one as it comes.
  std::vector<int> Collect() {
    std::vector<int> got;
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> guard(arrivals_.mutex);
      return std::find(arrived_.begin(), arrived_.end(), 99) != arrived_.end();
    }));
    std::lock_guard<std::mutex> guard(arrivals_.mutex);
    for (int value : arrived_) {
      if (value == 99) break;
      got.push_back(value);
    }
    return got;
  }
  static int32_t OnArrival(SocketRecord* socket, int32_t, void* user) {
    auto* self = static_cast<ProtoTunnelArrivalTest*>(user);
    uint8_t buffer[64];
    sockaddr_in from{};
    int32_t fromLength = sizeof from;
    while (SocketRecvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) > 0) {
      std::lock_guard<std::mutex> guard(self->arrivals_.mutex);
      self->arrived_.push_back(buffer[0]);
    }
    return 0;
  }
  ArrivalFaults arrivals_;  // outlives the socket layer
  std::vector<int> arrived_;  // under arrivals_.mutex
};

INSTANTIATE_TEST_SUITE_P(Modes, ProtoTunnelArrivalTest,
                         ::testing::Values(PeerPlace{true, false}, PeerPlace{false, false}), PlaceName);

// 2 arrives after 3 and 4 twice. Encrypted packets carry their position: 3 moves the receiver
// past 2's units, so 2 and the second 4 are from the past and dropped, and the key stream
// stays in step for 5. Plain packets carry none: everything is delivered as it arrives.
TEST_P(ProtoTunnelArrivalTest, ReorderedAndDuplicatedPacketsAreDroppedOrDeliveredByMode) {
  {
    std::lock_guard<std::mutex> guard(arrivals_.mutex);
    arrivals_.script = "phpdpp";
  }
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(peer_->Do("send " + Sub(0, {static_cast<uint8_t>(i), 0})), "sent 6");
  }
  ASSERT_EQ(peer_->Do("send " + Sub(0, {99, 0})), "sent 6");
  const std::vector<int> got = Collect();
  if (encrypted_) {
    EXPECT_EQ(got, (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(module_->dropped, 2u);
    EXPECT_EQ(Counters(FourCC("rcvs")).packets, 5) << "the four and the marker";
  } else {
    EXPECT_EQ(got, (std::vector<int>{1, 3, 2, 4, 4, 5}));
    EXPECT_EQ(module_->dropped, 0u);
    EXPECT_EQ(Counters(FourCC("rcvs")).packets, 7);
  }
  // Our own direction is untouched by the script and stays in step with the peer.
  ASSERT_EQ(Send(2, Pattern(6, 7)), 6);
  ProtoTunnelControl(module_, FourCC("flsh"), id_);
  const PeerPacket packet = peer_->Receive();
  ASSERT_TRUE(packet.good);
  ASSERT_EQ(packet.subs.size(), 1u);
  EXPECT_EQ(packet.subs[0].second, Pattern(6, 7));
}

// A UDP comm link whose one end sits behind the tunnel on a virtual address: end A connects
// to 1.0.0.0 (the tunnel's first virtual address) on port P, the tunnel carries the link's
// datagrams to the Python peer, whose relay hands them to end B on port Y from a socket of its
// own and brings B's answers back. Real time: the link's own timers run as they would.
TEST(ProtoTunnelCommLink, AUdpCommLinkOnVirtualPortsCrossesTheTunnel) {
  constexpr uint16_t kP = 4760;
  constexpr uint16_t kY = 4770;
  ASSERT_EQ(SocketCreate(2), 0);
  struct Cleanup {
    std::vector<CommModule*> modules;
    ProtoTunnelState* tunnel = nullptr;
    ~Cleanup() {
      for (CommModule* m : modules) m->destroy(m);
      if (tunnel != nullptr) ProtoTunnelDestroy(tunnel);
      SocketDestroy(0);
    }
  } cleanup;
  TunnelPeer peer;
  ProtoTunnelState* tunnel = cleanup.tunnel = ProtoTunnelCreate(4, 0);
  ASSERT_NE(tunnel, nullptr);
  ProtoTunnelControl(tunnel, FourCC("virt"), 1);
  const uint16_t local = static_cast<uint16_t>(ProtoTunnelStatus(tunnel, FourCC("lprt"), 0, nullptr, 0));
  ASSERT_EQ(peer.Do("open " + Hex(kKey, std::strlen(kKey)) + " " + std::to_string(local) + " 10000000"), "opened");
  TunnelInfo info{};
  info.remoteAddress = 0x7F000001;
  info.remotePort = peer.port();
  info.ports[0] = kP;
  info.portFlags[0] = kProtoTunnelEncrypt;
  const int32_t id = ProtoTunnelAlloc(tunnel, &info, kKey);
  ASSERT_GT(id, 0);
  ASSERT_EQ(ProtoTunnelStatus(tunnel, FourCC("gvrt"), id, nullptr, 0), 0x1000000);
  ASSERT_EQ(peer.Do("relay 0 " + std::to_string(kY)).substr(0, 9), "relaying ");

  CommModule* b = CommUdpConstruct(512, 64, 64);
  CommModule* a = CommUdpConstruct(512, 64, 64);
  cleanup.modules = {a, b};
  ASSERT_EQ(b->listen(b, ("0.0.0.0:" + std::to_string(kY) + "#cross").c_str()), 0);
  ASSERT_EQ(a->connect(a, ("1.0.0.0:" + std::to_string(kP) + ":" + std::to_string(kP) + "#cross").c_str()), 0);
  auto online = [](CommModule* m) { return m->status(m) == kCommStatusOnline; };
  ASSERT_TRUE(WaitUntil([&] {
    ProtoTunnelUpdate(tunnel);
    return online(a) && online(b);
  }, 60.0));

  auto take = [](CommModule* m, std::vector<std::string>* got) {
    char buffer[600];
    int32_t n;
    while ((n = m->recv(m, buffer, sizeof buffer, nullptr)) >= 0) got->emplace_back(buffer, static_cast<size_t>(n));
  };
  std::vector<std::string> atA, atB, toA, toB;
  for (int i = 0; i < 30; ++i) {
    toB.push_back("a" + std::to_string(100 + i) + std::string(static_cast<size_t>(i * 7), 'x'));
    toA.push_back("b" + std::to_string(100 + i));
    ASSERT_GE(a->send(a, toB.back().data(), static_cast<int32_t>(toB.back().size()), 0), 1);
    ASSERT_GE(b->send(b, toA.back().data(), static_cast<int32_t>(toA.back().size()), 0), 1);
  }
  ASSERT_TRUE(WaitUntil([&] {
    ProtoTunnelUpdate(tunnel);
    take(a, &atA);
    take(b, &atB);
    return atA.size() >= toA.size() && atB.size() >= toB.size();
  }, 60.0)) << atA.size() << " " << atB.size();
  EXPECT_EQ(atB, toB);
  EXPECT_EQ(atA, toA);

  // A's datagrams went through the tunnel and B's came back in it. The link keeps talking, so
  // the relay is stopped first: the tunnel has since sent at least what it carried.
  std::istringstream relayed(peer.Do("unrelay"));
  std::string word;
  int carriedIn = 0, carriedOut = 0;
  relayed >> word >> carriedIn >> carriedOut;
  ASSERT_EQ(word, "relayed");
  TunnelCounters sent{}, received{};
  ASSERT_EQ(ProtoTunnelStatus(tunnel, FourCC("snds"), 0, &sent, sizeof sent), 0);
  ASSERT_EQ(ProtoTunnelStatus(tunnel, FourCC("rcvs"), 0, &received, sizeof received), 0);
  EXPECT_GT(carriedIn, 0);
  EXPECT_GE(sent.subPackets, carriedIn);
  EXPECT_GT(received.subPackets, 0);
  EXPECT_LE(received.subPackets, carriedOut);
  EXPECT_EQ(tunnel->dropped, 0u);
}

// The decoder alone, on plain packets: what adds up and what does not.
TEST(ProtoTunnelDecode, PlainPacketsAddUpOrAreRefused) {
  const uint8_t flags[kProtoTunnelPorts] = {};
  struct Case {
    const char* hex;
    int32_t result;
    int32_t count;
  } const cases[] = {
      {"0200" "0030" "aabbcc", 0, 1},
      {"0400" "0010" "0021" "aa" "bbcc", 0, 2},
      {"0000" "0000", 0, 1},                      // one empty sub-packet
      {"0000" "00", -1, 0},                       // 3 bytes
      {"0000" "0010" "0010" "aa", -1, 0},         // the second header's data are missing
      {"0000" "0000000000000000000000000000000000", -1, 0},  // nine headers
      {"0000" "0000000000000000000000000000000000" "aa", -1, 0},
  };
  for (const Case& c : cases) {
    Bytes packet = FromHex(c.hex);
    TunnelDecoded decoded{};
    uint16_t position = 0;
    EXPECT_EQ(ProtoTunnelDecode(packet.data(), static_cast<int32_t>(packet.size()), false, flags, nullptr,
                                &position, &decoded),
              c.result)
        << c.hex;
    EXPECT_EQ(decoded.count, c.count) << c.hex;
  }
}

}  // namespace
}  // namespace proto_tunnel_test
