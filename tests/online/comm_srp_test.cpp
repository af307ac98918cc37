// Reliable UDP comm through its socketless wire on the manual clock: the handshake and its
// address texts, stop-and-wait with 6-bit numbers, resends, keep-alives, the receive reserve,
// strangers and hostile datagrams, and sends made from inside an update. Then over real
// loopback sockets: against the Python peer (tools/client/srp.py, written from the wire
// table) in both roles, and two records under seeded loss and duplicates of their sends.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "online/links/comm_srp.h"
#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/send_faults.h"
#include "support/ssl_test_support.h"

namespace comm_srp_test {
namespace {

using online_test::Loopback;
using online_test::ManualClock;
using Bytes = std::vector<uint8_t>;

struct Deleter {
  void operator()(CommModule* m) const { m->destroy(m); }
};
using Module = std::unique_ptr<CommModule, Deleter>;

// One record's wire: what it sends is kept with the destination port.
struct End {
  struct Sent {
    Bytes bytes;
    uint16_t toPort;
    uint32_t toAddress;
  };
  End(CommModule* m, uint16_t port) : module(m) {
    wire.send = &Capture;
    wire.context = this;
    wire.localAddress = 0x7F000001;
    wire.localPort = port;
  }
  static int32_t Capture(void* context, const uint8_t* data, int32_t length, const sockaddr_in& to) {
    auto* end = static_cast<End*>(context);
    end->out.push_back({Bytes(data, data + length), online_test::PortOf(to), ntohl(to.sin_addr.s_addr)});
    return length;
  }
  void Give(const Bytes& d, uint16_t fromPort, uint32_t fromAddress = 0x7F000001) {
    CommSrpWireDatagram(module, d.data(), static_cast<int32_t>(d.size()),
                        Loopback(fromPort, fromAddress), GetSdkTick());
  }
  void Tick() { CommSrpWireDatagram(module, nullptr, 0, Loopback(0), GetSdkTick()); }
  std::vector<Sent> Take() {
    std::vector<Sent> all(out.begin(), out.end());
    out.clear();
    return all;
  }
  // The kind bytes sent since the last take.
  Bytes Kinds() {
    Bytes kinds;
    for (const Sent& s : Take()) kinds.push_back(s.bytes.empty() ? 0 : s.bytes[0]);
    return kinds;
  }
  CommModule* module;
  CommSrpWire wire{};
  std::deque<Sent> out;
};

std::vector<std::string> TakeAll(CommModule* m) {
  std::vector<std::string> got;
  char buffer[600];
  int32_t n;
  while ((n = m->recv(m, buffer, sizeof buffer, nullptr)) >= 0) got.emplace_back(buffer, n);
  return got;
}

class CommSrpTest : public ::testing::Test {
 protected:
  ManualClock clock_{1'000'000'000'000};
  Module client_{CommSrpConstruct(254, 16, 16)};
  Module server_{CommSrpConstruct(254, 16, 16)};
  End a_{client_.get(), 3659};
  End b_{server_.get(), 3658};

  // The records first: a connected one says goodbye through its end's wire.
  void TearDown() override {
    client_.reset();
    server_.reset();
  }
  void Advance(uint32_t ms) { clock_.clock().Advance(int64_t{ms} * 1'000'000); }

  // Carries datagrams both ways until none is left (bounded, so that a loop shows).
  void Exchange() {
    for (int round = 0; round < 100; ++round) {
      std::vector<End::Sent> fromA = a_.Take();
      std::vector<End::Sent> fromB = b_.Take();
      if (fromA.empty() && fromB.empty()) return;
      for (const End::Sent& s : fromA) b_.Give(s.bytes, a_.wire.localPort);
      for (const End::Sent& s : fromB) a_.Give(s.bytes, b_.wire.localPort);
    }
    FAIL() << "the records never went quiet";
  }

  void Connect() {
    ASSERT_EQ(0, CommSrpWireListen(server_.get(), "0.0.0.0:3658", &b_.wire));
    ASSERT_EQ(0, CommSrpWireConnect(client_.get(), "127.0.0.1:3658", &a_.wire));
    a_.Tick();
    Exchange();
    ASSERT_EQ(kCommStatusOnline, client_->status(client_.get()));
    ASSERT_EQ(kCommStatusOnline, server_->status(server_.get()));
  }
};

TEST_F(CommSrpTest, HandshakeFromTheNextPortAndAddressesFilled) {
  ASSERT_EQ(0, CommSrpWireListen(server_.get(), "0.0.0.0:3658", &b_.wire));
  ASSERT_EQ(0, CommSrpWireConnect(client_.get(), "127.0.0.1:3658", &a_.wire));
  EXPECT_EQ(kCommStatusConnecting, client_->status(client_.get()));
  EXPECT_EQ(kCommStatusConnecting, server_->status(server_.get()));
  a_.Tick();
  std::vector<End::Sent> request = a_.Take();
  ASSERT_EQ(1u, request.size());
  EXPECT_EQ(Bytes{kCommSrpRequest}, request[0].bytes);
  EXPECT_EQ(3658, request[0].toPort);
  // Not again before a second has passed.
  Advance(999);
  a_.Tick();
  EXPECT_TRUE(a_.Take().empty());
  Advance(1);
  a_.Tick();
  ASSERT_EQ(Bytes{kCommSrpRequest}, a_.Kinds());

  b_.Give(request[0].bytes, 3659);
  EXPECT_EQ(kCommStatusOnline, server_->status(server_.get()));
  ASSERT_EQ(Bytes{kCommSrpAccept}, b_.Kinds());
  // A repeated request (our answer lost) is answered again.
  b_.Give(request[0].bytes, 3659);
  EXPECT_EQ(Bytes{kCommSrpAccept}, b_.Kinds());
  a_.Give(Bytes{kCommSrpAccept}, 3658);
  EXPECT_EQ(kCommStatusOnline, client_->status(client_.get()));
  EXPECT_EQ(3659, client_->localPort);
  EXPECT_EQ(3658, client_->peerPort);
  EXPECT_EQ(0x7F000001u, server_->peerAddress);
  EXPECT_EQ(3659, server_->peerPort);
  EXPECT_STREQ("SRP", client_->typeName);
}

TEST_F(CommSrpTest, AddressTexts) {
  struct Case {
    bool listen;
    const char* text;
    int32_t result;
    uint16_t requestTo;  // 0: nothing is sent
  };
  const Case cases[] = {
      {false, "127.0.0.1:4000:5000", 0, 5000},
      {false, "127.0.0.1:3658", 0, 3658},
      {false, "127.0.0.1", kCommBadAddress, 0},
      {false, ":3658", kCommBadAddress, 0},
      {true, "0.0.0.0", kCommBadAddress, 0},
      {true, ":3658", 0, 0},
      // A named peer gets hellos on its second port, or on the port plus one.
      {true, "127.0.0.1:3658", 0, 3659},
      {true, "127.0.0.1:3658:4100", 0, 4100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Module m{CommSrpConstruct(254, 8, 8)};
    End end(m.get(), 3000);
    const int32_t result = c.listen ? CommSrpWireListen(m.get(), c.text, &end.wire)
                                    : CommSrpWireConnect(m.get(), c.text, &end.wire);
    EXPECT_EQ(c.result, result);
    if (result != 0) continue;
    EXPECT_EQ(kCommNotIdle, CommSrpWireListen(m.get(), c.text, &end.wire));
    end.Tick();
    std::vector<End::Sent> sent = end.Take();
    if (c.requestTo == 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(1u, sent.size());
      EXPECT_EQ(c.listen ? kCommSrpHello : kCommSrpRequest, sent[0].bytes[0]);
      EXPECT_EQ(c.requestTo, sent[0].toPort);
    }
    m->unconnect(m.get());
    EXPECT_EQ(kCommStatusOffline, m->status(m.get()));
    EXPECT_EQ(0, CommSrpWireConnect(m.get(), "127.0.0.1:3658", &end.wire));
  }
}

TEST_F(CommSrpTest, ReliableNumbersWrapAndArriveInOrder) {
  Connect();
  std::vector<std::string> sent, got;
  Bytes kinds;
  for (int i = 0; i < 70; ++i) {
    const std::string p = "packet " + std::to_string(i);
    ASSERT_GE(client_->send(client_.get(), p.data(), static_cast<int32_t>(p.size()), 0), 1);
    sent.push_back(p);
    for (const End::Sent& s : a_.Take()) {
      kinds.push_back(s.bytes[0]);
      b_.Give(s.bytes, 3659);
    }
    Exchange();
    for (const std::string& p2 : TakeAll(server_.get())) got.push_back(p2);
  }
  EXPECT_EQ(sent, got);
  ASSERT_EQ(70u, kinds.size());
  EXPECT_EQ(kCommSrpReliable + 63, kinds[63]);
  EXPECT_EQ(kCommSrpReliable + 0, kinds[64]);
  EXPECT_EQ(1, client_->send(client_.get(), nullptr, 0, 0)) << "everything was acknowledged";
}

TEST_F(CommSrpTest, LostAcknowledgementResendAndLateRepeat) {
  Connect();
  ASSERT_EQ(1, client_->send(client_.get(), "one", 3, 0));
  std::vector<End::Sent> first = a_.Take();
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ((Bytes{kCommSrpReliable + 0, 'o', 'n', 'e'}), first[0].bytes);
  b_.Give(first[0].bytes, 3659);
  EXPECT_EQ(Bytes{kCommSrpAck + 0}, b_.Kinds());  // lost on its way
  EXPECT_EQ((std::vector<std::string>{"one"}), TakeAll(server_.get()));

  Advance(249);
  a_.Tick();
  EXPECT_TRUE(a_.Take().empty()) << "resent before 250 ms";
  Advance(1);
  a_.Tick();
  std::vector<End::Sent> again = a_.Take();
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ(first[0].bytes, again[0].bytes);
  b_.Give(again[0].bytes, 3659);
  EXPECT_EQ(Bytes{kCommSrpAck + 0}, b_.Kinds()) << "a repeat is acknowledged again";
  EXPECT_TRUE(TakeAll(server_.get()).empty()) << "and dropped";

  a_.Give(Bytes{kCommSrpAck + 0}, 3658);
  ASSERT_EQ(1, client_->send(client_.get(), "two", 3, 0));
  EXPECT_EQ(Bytes{kCommSrpReliable + 1}, Bytes{a_.Take().at(0).bytes[0]});
  // The second acknowledgement of packet 0 comes late: packet 1 stays queued.
  a_.Give(Bytes{kCommSrpAck + 0}, 3658);
  EXPECT_EQ(2, client_->send(client_.get(), nullptr, 0, 0));
  a_.Give(Bytes{kCommSrpAck + 1}, 3658);
  EXPECT_EQ(1, client_->send(client_.get(), nullptr, 0, 0));
}

TEST_F(CommSrpTest, OnlyTheOldestOfFiveIsOnTheWire) {
  Connect();
  for (int i = 0; i < 5; ++i) {
    const char p[] = {static_cast<char>('a' + i)};
    EXPECT_EQ(i + 1, client_->send(client_.get(), p, 1, 0));
  }
  std::vector<End::Sent> sent = a_.Take();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ((Bytes{kCommSrpReliable + 0, 'a'}), sent[0].bytes);
  for (int i = 0; i < 4; ++i) {
    Advance(300);
    a_.Tick();
    sent = a_.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ((Bytes{kCommSrpReliable + 0, 'a'}), sent[0].bytes) << "resend " << i;
  }
  a_.Give(Bytes{kCommSrpAck + 0}, 3658);
  sent = a_.Take();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ((Bytes{kCommSrpReliable + 1, 'b'}), sent[0].bytes);
  EXPECT_EQ(5, client_->send(client_.get(), nullptr, 0, 0)) << "four queued";
}

TEST_F(CommSrpTest, KeepAlivesEveryFiveSecondsAndNoTimeOut) {
  Connect();
  for (int round = 0; round < 3; ++round) {
    Advance(5000);
    a_.Tick();
    b_.Tick();
    EXPECT_TRUE(a_.Take().empty() && b_.Take().empty()) << "a keep-alive at exactly 5000 ms";
    Advance(1);
    a_.Tick();
    b_.Tick();
    EXPECT_EQ(Bytes{kCommSrpKeepAlive}, a_.Kinds());
    EXPECT_EQ(Bytes{kCommSrpKeepAlive}, b_.Kinds());
  }
  // Ten minutes of silence from the peer: still connected.
  for (int i = 0; i < 120; ++i) {
    Advance(5001);
    a_.Tick();
  }
  EXPECT_EQ(kCommStatusOnline, client_->status(client_.get()));
}

TEST_F(CommSrpTest, UnreliablePacketsLeaveTheReserveToReliableOnes) {
  Connect();
  // 16 slots, 2 of them kept: 14 unreliable packets, then only reliable ones.
  for (int i = 0; i < 20; ++i) {
    const Bytes u{static_cast<uint8_t>(kCommSrpUnreliable + (i & 0x3F)), static_cast<uint8_t>(i)};
    b_.Give(u, 3659);
  }
  b_.Give(Bytes{kCommSrpReliable + 0, 'r'}, 3659);
  b_.Give(Bytes{kCommSrpReliable + 1, 's'}, 3659);
  EXPECT_EQ((Bytes{kCommSrpAck + 0, kCommSrpAck + 1}), b_.Kinds());
  // Full: a reliable packet is dropped without an answer and comes again.
  b_.Give(Bytes{kCommSrpReliable + 2, 't'}, 3659);
  EXPECT_TRUE(b_.Take().empty());
  std::vector<std::string> got = TakeAll(server_.get());
  ASSERT_EQ(16u, got.size());
  EXPECT_EQ(std::string(1, '\x0d'), got[13]);
  EXPECT_EQ("r", got[14]);
  EXPECT_EQ("s", got[15]);
  b_.Give(Bytes{kCommSrpReliable + 2, 't'}, 3659);
  EXPECT_EQ(Bytes{kCommSrpAck + 2}, b_.Kinds());
}

TEST_F(CommSrpTest, OutOfOrderAndForeignDatagramsAreIgnored) {
  Connect();
  const uint32_t dropped = CommSrpDroppedDatagrams(server_.get());
  struct Case {
    const char* what;
    Bytes datagram;
    uint16_t fromPort;
    uint32_t fromAddress;
  };
  const Case cases[] = {
      {"a number ahead", {kCommSrpReliable + 5, 'x'}, 3659, 0x7F000001},
      {"a stranger's packet", {kCommSrpReliable + 0, 'x'}, 4000, 0x7F000001},
      {"a stranger's disconnect", {kCommSrpDisconnect}, 3659, 0x7F000002},
      {"a stranger's request", {kCommSrpRequest}, 4000, 0x7F000001},
      {"a kind below 0x10", {0x0F, 'x'}, 3659, 0x7F000001},
      {"a kind above 0x14", {0x15}, 3659, 0x7F000001},
      {"a kind of 0x3F", {0x3F, 'x'}, 3659, 0x7F000001},
      {"an empty datagram", {}, 3659, 0x7F000001},
      {"a datagram longer than a slot", Bytes(300, kCommSrpReliable + 0), 3659, 0x7F000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b_.Give(c.datagram, c.fromPort, c.fromAddress);
    EXPECT_TRUE(b_.Take().empty());
    EXPECT_EQ(kCommNothingQueued, server_->peek(server_.get(), nullptr, 0, nullptr));
    EXPECT_EQ(kCommStatusOnline, server_->status(server_.get()));
  }
  EXPECT_GE(CommSrpDroppedDatagrams(server_.get()) - dropped, 7u);
  // The longest that fits is taken: the slot holds 268 bytes, 260 of them a datagram.
  Bytes longest(260, 'y');
  longest[0] = kCommSrpReliable + 0;
  b_.Give(longest, 3659);
  EXPECT_EQ(259, server_->peek(server_.get(), nullptr, 0, nullptr));
  // The peer's disconnect closes.
  b_.Give(Bytes{kCommSrpDisconnect}, 3659);
  EXPECT_EQ(kCommSrpClosed, CommSrpState(server_.get()));
  EXPECT_EQ(kCommStatusOffline, server_->status(server_.get()));
}

TEST_F(CommSrpTest, HelloFromTheListenersRealPortAndANamedPeer) {
  // The listener names the connector; the connector aims at a port the listener does not use.
  ASSERT_EQ(0, CommSrpWireListen(server_.get(), "127.0.0.1:3658", &b_.wire));
  ASSERT_EQ(0, CommSrpWireConnect(client_.get(), "127.0.0.1:3700", &a_.wire));
  b_.Tick();
  std::vector<End::Sent> hello = b_.Take();
  ASSERT_EQ(1u, hello.size());
  EXPECT_EQ(Bytes{kCommSrpHello}, hello[0].bytes);
  EXPECT_EQ(3659, hello[0].toPort);
  // A request from another address is not taken by a listener that names its peer.
  b_.Give(Bytes{kCommSrpRequest}, 3659, 0x7F000002);
  EXPECT_EQ(kCommStatusConnecting, server_->status(server_.get()));
  EXPECT_TRUE(b_.Take().empty());
  // A hello from another address does not move the connector.
  a_.Give(Bytes{kCommSrpHello}, 3658, 0x7F000002);
  a_.Give(Bytes{kCommSrpHello}, 3658);
  a_.Take();  // the first request, to the port of the text
  Advance(1000);
  a_.Tick();
  std::vector<End::Sent> request = a_.Take();
  ASSERT_EQ(1u, request.size());
  EXPECT_EQ(3658, request[0].toPort);
  EXPECT_EQ(0x7F000001u, request[0].toAddress);
  b_.Give(request[0].bytes, 3659);
  // A hello came due first; the answer is the last.
  std::vector<End::Sent> answer = b_.Take();
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(Bytes{kCommSrpAccept}, answer.back().bytes);
  a_.Give(answer.back().bytes, 3658);
  EXPECT_EQ(kCommStatusOnline, client_->status(client_.get()));
  EXPECT_EQ(kCommStatusOnline, server_->status(server_.get()));
}

TEST_F(CommSrpTest, SendResults) {
  EXPECT_EQ(kCommNotConnected, client_->send(client_.get(), "x", 1, 0));
  Connect();
  // Slot 268 bytes: 257 payload bytes at most.
  std::vector<char> big(258, 'b');
  EXPECT_EQ(kCommTooLong, client_->send(client_.get(), big.data(), 258, 0));
  EXPECT_EQ(kCommTooLong, client_->send(client_.get(), big.data(), 258, kCommSendUnreliable));
  EXPECT_EQ(1, client_->send(client_.get(), nullptr, 0, 0));
  EXPECT_EQ(1, client_->send(client_.get(), big.data(), 257, kCommSendUnreliable));
  EXPECT_EQ(258u, a_.Take().at(0).bytes.size());
  // Unreliable numbers run modulo 64.
  for (int i = 1; i < 66; ++i) client_->send(client_.get(), "u", 1, kCommSendUnreliable);
  std::vector<End::Sent> u = a_.Take();
  ASSERT_EQ(65u, u.size());
  EXPECT_EQ(kCommSrpUnreliable + 63, u[62].bytes[0]);
  EXPECT_EQ(kCommSrpUnreliable + 0, u[63].bytes[0]);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(i + 1, client_->send(client_.get(), "r", 1, 0));
  // A full ring answers 0 before anything else is looked at.
  EXPECT_EQ(0, client_->send(client_.get(), "r", 1, 0));
  EXPECT_EQ(0, client_->send(client_.get(), nullptr, 0, 0));
  EXPECT_EQ(0, client_->send(client_.get(), "u", 1, kCommSendUnreliable));
}

TEST_F(CommSrpTest, PeekAndRecvCopyTheFirstBytesAndTheArrivalTick) {
  Connect();
  const uint32_t tick = GetSdkTick();
  b_.Give(Bytes{kCommSrpReliable + 0, 'h', 'e', 'l', 'l', 'o'}, 3659);
  char buffer[8] = {};
  uint32_t at = 0;
  EXPECT_EQ(5, server_->peek(server_.get(), buffer, 2, &at));
  EXPECT_EQ("he", std::string(buffer, 2));
  EXPECT_EQ(tick, at);
  EXPECT_EQ(5, server_->recv(server_.get(), buffer, sizeof buffer, nullptr));
  EXPECT_EQ("hello", std::string(buffer, 5));
  EXPECT_EQ(kCommNothingQueued, server_->recv(server_.get(), buffer, sizeof buffer, nullptr));
}

// A reliable send from the receive hook or the callback runs inside the update: it is queued
// and goes out with the update's own resend step, never as an update within the update.
CommModule* gEchoTo = nullptr;
int gHookSends = 0;
void EchoHook(CommModule*, const void* payload, int32_t length, uint32_t) {
  ++gHookSends;
  gEchoTo->send(gEchoTo, payload, length, 0);
  gEchoTo->send(gEchoTo, "u", 1, kCommSendUnreliable);
}
void EchoCallback(CommModule* m, uint32_t events) {
  if ((events & kCommEventPacket) != 0) m->send(m, "cb", 2, 0);
}

TEST_F(CommSrpTest, SendsFromInsideTheUpdateOnlyQueue) {
  Connect();
  gEchoTo = server_.get();
  gHookSends = 0;
  server_->receiveHook = &EchoHook;
  server_->callback(server_.get(), &EchoCallback);
  b_.Give(Bytes{kCommSrpReliable + 0, 'e'}, 3659);
  EXPECT_EQ(1, gHookSends);
  // The unreliable echo (sent at once), the acknowledgement and the queued reliable echo, once
  // the update reaches its send step; "cb" waits behind it.
  EXPECT_EQ((Bytes{kCommSrpUnreliable + 0, kCommSrpAck + 0, kCommSrpReliable + 0}), b_.Kinds());
  EXPECT_EQ(3, server_->send(server_.get(), nullptr, 0, 0));
  server_->receiveHook = nullptr;
  server_->callback(server_.get(), nullptr);
  gEchoTo = nullptr;
}

TEST_F(CommSrpTest, DestroyOfAConnectedRecordSaysGoodbyeUnconnectDoesNot) {
  Connect();
  client_->unconnect(client_.get());
  EXPECT_TRUE(a_.Take().empty());
  EXPECT_EQ(kCommStatusOffline, client_->status(client_.get()));
  client_.reset();
  EXPECT_TRUE(a_.Take().empty()) << "an idle record is destroyed quietly";
  Module again{CommSrpConstruct(254, 16, 16)};
  End c(again.get(), 3659);
  ASSERT_EQ(0, CommSrpWireConnect(again.get(), "127.0.0.1:3658", &c.wire));
  c.Tick();
  ASSERT_EQ(Bytes{kCommSrpRequest}, c.Kinds());
  // The old listener is connected to the same address: a repeated request is answered.
  b_.Give(Bytes{kCommSrpRequest}, 3659);
  c.Give(b_.Take().at(0).bytes, 3658);
  EXPECT_EQ(kCommStatusOnline, again->status(again.get()));
  again.reset();
  EXPECT_EQ(Bytes{kCommSrpDisconnect}, c.Kinds());
  b_.Give(Bytes{kCommSrpDisconnect}, 3659);
  EXPECT_EQ(kCommStatusOffline, server_->status(server_.get()));
}

// --- Over the socket layer -------------------------------------------------------------

using online_test::PeerProcess;
using online_test::WaitUntil;

std::string Hex(const std::string& s) { return online_test::Hex(s.data(), s.size()); }

class SrpPeer {
 public:
  SrpPeer()
      : process_({"/usr/bin/env", "PYTHONPATH=" + RepositoryRoot() + "/tools", "/usr/bin/python3",
                  "-m", "client.srp"}) {}
  std::string Ask(const std::string& line, double seconds = 60) {
    process_.WriteLine(line);
    return process_.ReadLine(seconds);
  }

 private:
  PeerProcess process_;
};

uint16_t BoundPort(CommModule* m) {
  sockaddr_in bound{};
  SocketInfo(m->socket, FourCC("bind"), 0, &bound, sizeof bound);
  return SocketNtohs(bound.sin_port);
}

class CommSrpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults_.Install();
    ASSERT_EQ(0, SocketCreate(2));
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    SocketDestroy(0);
    faults_.Uninstall();
  }
  static bool Online(CommModule* m) { return m->status(m) == kCommStatusOnline; }
  // Seeded loss and duplicates of every datagram the socket layer sends.
  online_test::SendFaults faults_{20261215};
  Module a_{CommSrpConstruct(254, 64, 64)};
  Module b_{CommSrpConstruct(254, 64, 64)};
};

TEST_F(CommSrpSocketTest, TalksToThePythonPeerInBothRoles) {
  for (bool weListen : {true, false}) {
    SCOPED_TRACE(weListen ? "we listen" : "we connect");
    SrpPeer peer;
    a_.reset(CommSrpConstruct(254, 64, 64));
    CommModule* m = a_.get();
    if (weListen) {
      ASSERT_EQ(0, m->listen(m, ":0"));
      ASSERT_EQ(0u, peer.Ask("connect " + std::to_string(BoundPort(m))).rfind("port ", 0));
    } else {
      const std::string port = peer.Ask("listen 0");
      ASSERT_EQ(0u, port.rfind("port ", 0)) << port;
      ASSERT_EQ(0, m->connect(m, ("127.0.0.1:0:" + port.substr(5)).c_str()));
    }
    ASSERT_EQ("state 3", peer.Ask("wait 3 60"));
    ASSERT_TRUE(WaitUntil([&] { return Online(m); }, 60));
    // Past the 6-bit wrap both ways, one reliable packet in flight at a time.
    for (int i = 0; i < 70; ++i) {
      const std::string p = "p" + std::to_string(100 + i);
      // 0 while our ring is full of packets the peer has yet to acknowledge.
      ASSERT_TRUE(WaitUntil([&] { return m->send(m, p.data(), static_cast<int32_t>(p.size()), 0) >= 1; }, 60));
      // The peer answers its queue count, 0 while its queue is full.
      std::string answer;
      ASSERT_TRUE(WaitUntil([&] {
        answer = peer.Ask("send " + Hex("q" + std::to_string(i)));
        return answer != "sent 0";
      }, 60));
      ASSERT_EQ(0u, answer.rfind("sent ", 0)) << answer;
      ASSERT_GE(std::stoi(answer.substr(5)), 1) << answer;
    }
    for (int i = 0; i < 70; ++i) {
      EXPECT_EQ("recv 128 " + Hex("p" + std::to_string(100 + i)), peer.Ask("recv 60"));
    }
    std::vector<std::string> got;
    ASSERT_TRUE(WaitUntil([&] {
      for (const std::string& p : TakeAll(m)) got.push_back(p);
      return got.size() >= 70;
    }, 60));
    for (int i = 0; i < 70; ++i) EXPECT_EQ("q" + std::to_string(i), got[static_cast<size_t>(i)]);
    EXPECT_EQ("sent 1", peer.Ask("sendu " + Hex("unreliable")));
    ASSERT_TRUE(WaitUntil([&] { return m->peek(m, nullptr, 0, nullptr) == 10; }, 60));
    ASSERT_TRUE(WaitUntil([&] { return m->send(m, "u", 1, kCommSendUnreliable) == 1; }, 60));
    EXPECT_EQ("recv 64 75", peer.Ask("recv 60"));
    // Our goodbye closes the peer.
    a_.reset();
    EXPECT_EQ("state 4", peer.Ask("wait 4 60"));
  }
}

TEST_F(CommSrpSocketTest, LossAndDuplicatesOnBothSidesKeepOrderAndOnce) {
  faults_.SetRates({0.3, 0.2});
  CommModule* a = a_.get();
  CommModule* b = b_.get();
  ASSERT_EQ(0, a->listen(a, ":0"));
  ASSERT_EQ(0, b->connect(b, ("127.0.0.1:0:" + std::to_string(BoundPort(a))).c_str()));
  ASSERT_TRUE(WaitUntil([&] { return Online(a) && Online(b); }, 60));
  constexpr int kCount = 30;
  std::vector<std::string> atA, atB;
  int sentA = 0, sentB = 0;
  ASSERT_TRUE(WaitUntil([&] {
    for (CommModule* m : {a, b}) {
      int& sent = m == a ? sentA : sentB;
      const std::string p = std::string(m == a ? "a" : "b") + std::to_string(sent);
      if (sent < kCount && m->send(m, p.data(), static_cast<int32_t>(p.size()), 0) >= 1) ++sent;
    }
    for (const std::string& p : TakeAll(a)) atA.push_back(p);
    for (const std::string& p : TakeAll(b)) atB.push_back(p);
    return atA.size() >= kCount && atB.size() >= kCount;
  }, 240));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ("b" + std::to_string(i), atA[static_cast<size_t>(i)]);
    EXPECT_EQ("a" + std::to_string(i), atB[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(static_cast<size_t>(kCount), atA.size());
  EXPECT_EQ(static_cast<size_t>(kCount), atB.size());
  EXPECT_GT(faults_.Lost(), 0);
}

}  // namespace
}  // namespace comm_srp_test
