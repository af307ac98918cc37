/*
 * Drives two UDP comm records against each other in memory, under a hand-moved clock, so that a
 * handshake, loss, repeat or time-out happens at a chosen moment. An End takes the place of a
 * socket: what its record sends lands in a queue, and Give or Tick passes a datagram, or only the
 * time, in through CommUdpWireDatagram. Pump carries both queues across; a test loses datagrams by
 * clearing a queue and forges them with Datagram. Time moves by Advance, and a Tick must follow
 * for the timers to act on it. One test stands apart and checks the string hash that yields the
 * connection identifiers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "online/links/comm_udp.h"
#include "online/core/lobby_string_hash.h"
#include "support/online_test_support.h"
#include "online/core/sdk_core.h"

namespace comm_udp_test {
namespace {

using online_test::Loopback;
using online_test::ManualClock;

// Builds a datagram as it stands on the wire: two 32-bit words, high byte first, then the payload.
// A word of 258 becomes the bytes 0, 0, 1, 2.
std::vector<uint8_t> Datagram(uint32_t word, uint32_t ack, const std::vector<uint8_t>& payload = {}) {
  // Sized once and filled in place: GCC 12 at -O2 warns wrongly about growing a vector from
  // a list of eight bytes.
  std::vector<uint8_t> d(8 + payload.size());
  for (int i = 0; i < 4; ++i) {
    d[static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (24 - 8 * i));
    d[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(ack >> (24 - 8 * i));
  }
  std::copy(payload.begin(), payload.end(), d.begin() + 8);
  return d;
}

// Reads a high-byte-first word back. The caller must make sure that four bytes exist from the
// given offset, since nothing is checked here.
uint32_t Word(const std::vector<uint8_t>& d, int at) {
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// A wire end that keeps what its record sends.
struct End {
  struct Sent {
    std::vector<uint8_t> bytes;
    uint16_t toPort;
  };
  // The wire keeps a pointer to this object as its context, so an End must not be copied or moved
  // once built: Capture would go on writing to the old one.
  explicit End(uint16_t port) {
    wire.send = &Capture;
    wire.context = this;
    wire.localAddress = 0x7F000001;
    wire.localPort = port;
  }
  static int32_t Capture(void* context, const uint8_t* data, int32_t length, const sockaddr_in& to) {
    End* end = static_cast<End*>(context);
    // A refused send uses up one failure, records nothing and answers -1, so a test sees the
    // datagram missing from the queue.
    if (end->failures > 0) {
      --end->failures;
      return -1;
    }
    // The bytes are copied because the pointer is only lent for the length of the call.
    end->out.push_back({std::vector<uint8_t>(data, data + length), online_test::PortOf(to)});
    return length;
  }
  // Hands the record a datagram as if it came from the given loopback port, at the current tick.
  // The port matters: a listener takes its peer's port from it.
  void Give(const std::vector<uint8_t>& d, uint16_t fromPort) {
    CommUdpWireDatagram(&wire, d.data(), static_cast<int32_t>(d.size()), Loopback(fromPort), GetSdkTick());
  }
  // No data and length 0 bring no datagram, only the time, so that the timers run.
  void Tick() { CommUdpWireDatagram(&wire, nullptr, 0, Loopback(0), GetSdkTick()); }
  // Empties the queue before the caller delivers anything, so answers sent during delivery gather
  // for a later Take and do not disturb the loop over this batch.
  std::vector<Sent> Take() {
    std::vector<Sent> all(out.begin(), out.end());
    out.clear();
    return all;
  }
  CommUdpWire wire{};
  std::deque<Sent> out;
  int failures = 0;  // the next sends that the wire refuses
};

// A record is released through its own destroy function, not by delete.
struct Deleter {
  void operator()(CommModule* m) const { m->destroy(m); }
};
using Module = std::unique_ptr<CommModule, Deleter>;

// Members are destroyed in reverse order, so the records go first while the wires they point to
// and the clock still exist. Keep the records declared last.
class CommUdpTest : public ::testing::Test {
 protected:
  ManualClock clock_{1'000'000'000'000};
  End a_{3659};
  End b_{3658};
  Module client_{CommUdpConstruct(512, 64, 64)};
  Module server_{CommUdpConstruct(512, 64, 64)};

  // The clock counts nanoseconds. The widening comes before the multiplication because 5000 ms is
  // already 5 000 000 000, more than 32 bits hold.
  void Advance(uint32_t ms) { clock_.clock().Advance(int64_t{ms} * 1'000'000); }

  // Carries datagrams both ways until none is left (bounded, so that a loop shows).
  void Pump(int rounds = 50) {
    for (int i = 0; i < rounds && (!a_.out.empty() || !b_.out.empty()); ++i) {
      // A datagram for any other port is dropped here, as Take has already removed it. The answers
      // that these deliveries cause leave in the second loop of the same round.
      for (const auto& d : a_.Take()) if (d.toPort == b_.wire.localPort) b_.Give(d.bytes, a_.wire.localPort);
      for (const auto& d : b_.Take()) if (d.toPort == a_.wire.localPort) a_.Give(d.bytes, b_.wire.localPort);
    }
  }

  // The server must listen before the client's request is carried over. A failed ASSERT leaves
  // only this helper, and the calling test goes on, so look at the first failure reported.
  void Connect() {
    ASSERT_EQ(0, CommUdpWireListen(server_.get(), "0.0.0.0:3658#game", &b_.wire));
    ASSERT_EQ(0, CommUdpWireConnect(client_.get(), "127.0.0.1:3658#game", &a_.wire));
    a_.Tick();
    Pump();
    ASSERT_EQ(kCommStatusOnline, client_->status(client_.get()));
    ASSERT_EQ(kCommStatusOnline, server_->status(server_.get()));
  }

  // Reads until recv answers with a negative code. As recv returns the packet's full length even
  // when it copies less, the buffer must hold the largest packet; 600 is enough for the 512 of
  // these records.
  std::vector<std::string> Drain(CommModule* m) {
    std::vector<std::string> got;
    char buffer[600];
    int32_t n;
    while ((n = m->recv(m, buffer, sizeof buffer, nullptr)) >= 0) got.emplace_back(buffer, n);
    return got;
  }
};

// In the last case the previous value is all ones: shifted left by five it is 0xFFFFFFE0, and the
// ones from the right shift turn that into 0x1F, so the result is 0x7E. The literal is split
// because "a" would otherwise be read as a further hex digit of the escape.
TEST(LobbyStringHashTest, SignedCharactersAndArithmeticShift) {
  struct Case {
    const char* text;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"a", 0x61},
      {"ab", 0x62 ^ (0x61u << 5)},
      {"\xff", 0xFFFFFFFFu},           // the character is sign-extended
      {"\xff" "a", 0x61 ^ 0x1F},        // ones shifted in from the left cancel the low bits
  };
  for (const Case& c : cases) EXPECT_EQ(c.hash, LobbyStringHash(c.text)) << c.text;
}

// A request with the wrong identifier gets no answer and leaves the listener waiting, so the right
// one can still connect afterwards.
TEST_F(CommUdpTest, HandshakeNeedsTheListenersIdentifier) {
  ASSERT_EQ(0, CommUdpWireListen(server_.get(), "0.0.0.0:3658#game", &b_.wire));
  b_.Give(Datagram(kCommUdpRequest, LobbyStringHash("other")), 3659);
  EXPECT_TRUE(b_.out.empty());
  EXPECT_EQ(kCommUdpListening, CommUdpState(server_.get()));
  b_.Give(Datagram(kCommUdpRequest, LobbyStringHash("game")), 3659);
  ASSERT_EQ(1u, b_.out.size());
  EXPECT_EQ(Datagram(kCommUdpAccept, LobbyStringHash("game")), b_.out.front().bytes);
  EXPECT_EQ(3659, b_.out.front().toPort);
  EXPECT_EQ(kCommUdpConnected, CommUdpState(server_.get()));
  EXPECT_EQ(3659, server_->peerPort);
}

TEST_F(CommUdpTest, ConnectChecksIdleBeforeAnything) {
  Connect();
  const uint32_t identifier = CommUdpIdentifier(client_.get());
  EXPECT_EQ(kCommNotIdle, CommUdpWireConnect(client_.get(), "127.0.0.1:3658#new", &a_.wire));
  // The refused call must not have replaced the identifier with that of "new".
  EXPECT_EQ(identifier, CommUdpIdentifier(client_.get()));
  // This record is connected too, yet an address without a host is answered as a bad address.
  EXPECT_EQ(kCommBadAddress, CommUdpWireConnect(server_.get(), "3658", &a_.wire));
}

TEST_F(CommUdpTest, ReliablePacketsArriveInOrderAndBundled) {
  Connect();
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    // "packet-" and three digits make the 10 bytes passed to send.
    sent.push_back("packet-" + std::to_string(100 + i));
    ASSERT_GE(client_->send(client_.get(), sent.back().data(), 10, 0), 1);
  }
  // Every datagram carries at most 8 new packets and at most 15 appended in all.
  for (const auto& d : a_.out) EXPECT_LE(Word(d.bytes, 0) >> 28, 15u);
  for (int i = 0; i < 20; ++i) {
    Advance(300);
    a_.Tick();
    Pump();
  }
  EXPECT_EQ(sent, Drain(server_.get()));
}

TEST_F(CommUdpTest, GapAsksForResendAndSenderGoesBack) {
  Connect();
  // Reliable numbers start at 256, so 258 arriving first means that 256 and 257 are missing: two
  // lost. The 255 in the second word, one below the first number, acknowledges nothing.
  b_.Give(Datagram(258, 255, {'x'}), 3659);
  EXPECT_EQ(2u, server_->packetsLost.load());
  ASSERT_EQ(1u, b_.out.size());
  EXPECT_EQ(Datagram(kCommUdpResendFrom, 256), b_.out.front().bytes);
  b_.out.clear();
  EXPECT_TRUE(Drain(server_.get()).empty());

  // The client's three packets are lost; the go-back sends all of them again.
  for (const char* p : {"one", "two", "six"}) client_->send(client_.get(), p, 3, 0);
  // Clearing the queue is the loss: the server has seen none of the three and still expects 256.
  a_.out.clear();
  a_.Give(Datagram(kCommUdpResendFrom, 256), 3658);
  ASSERT_FALSE(a_.out.empty());
  Pump();
  EXPECT_EQ((std::vector<std::string>{"one", "two", "six"}), Drain(server_.get()));
}

TEST_F(CommUdpTest, ResendFromZeroFreesNothingUnsent) {
  Connect();
  for (const char* p : {"one", "two"}) client_->send(client_.get(), p, 3, 0);
  a_.out.clear();
  // Zero lies below the first reliable number, 256, so it must not be taken as acknowledging
  // anything.
  a_.Give(Datagram(kCommUdpResendFrom, 0), 3658);
  EXPECT_EQ(3, client_->send(client_.get(), nullptr, 0, 0));  // two still queued
  for (int i = 0; i < 10; ++i) {
    Advance(300);
    a_.Tick();
    Pump();
  }
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), Drain(server_.get()));
}

// Unreliable numbers run from 128 to 255 and then start over at 128, so the datagram at index 127
// carries 255 and the one at index 128 carries 128 again.
TEST_F(CommUdpTest, UnreliableNumbersWrapAndLossesCount) {
  Connect();
  for (int i = 0; i < 130; ++i) ASSERT_EQ(1, client_->send(client_.get(), "u", 1, kCommSendUnreliable));
  ASSERT_EQ(130u, a_.out.size());
  EXPECT_EQ(128u, Word(a_.out[0].bytes, 0));
  EXPECT_EQ(255u, Word(a_.out[127].bytes, 0));
  EXPECT_EQ(128u, Word(a_.out[128].bytes, 0));
  // Ten of them are lost on the way.
  std::vector<End::Sent> all = a_.Take();
  for (size_t i = 0; i < all.size(); ++i) {
    // Skips indexes 5, 18 and so on up to 122, which makes ten. The last datagram, index 129, is
    // not among them, so every gap is followed by a packet that reveals it.
    if (i % 13 == 5) continue;
    b_.Give(all[i].bytes, 3659);
    Drain(server_.get());
  }
  EXPECT_EQ(10u, server_->packetsLost.load());
  // A repeat of the last one and a late one are not delivered again, and move nothing back.
  b_.Give(all[129].bytes, 3659);
  b_.Give(all[100].bytes, 3659);
  EXPECT_TRUE(Drain(server_.get()).empty());
  // Index 129 carried number 129, so 130 is the next one: it is delivered and adds no loss, which
  // shows that the repeat and the late packet did not move the expected number.
  b_.Give(Datagram(130, 255, {'n'}), 3659);
  EXPECT_EQ((std::vector<std::string>{"n"}), Drain(server_.get()));
  EXPECT_EQ(10u, server_->packetsLost.load());
}

// A successful reliable send answers with the count of unacknowledged packets, the new one
// included. An empty send queues nothing and answers one more than that count: 1 with none
// waiting, 2 after the 512-byte packet.
TEST_F(CommUdpTest, SendAnswers) {
  EXPECT_EQ(kCommNotConnected, client_->send(client_.get(), "x", 1, 0));
  Connect();
  EXPECT_EQ(1, client_->send(client_.get(), nullptr, 0, 0));
  std::vector<uint8_t> payload(600, 7);
  EXPECT_EQ(kCommTooLong, client_->send(client_.get(), payload.data(), 513, 0));
  EXPECT_EQ(1, client_->send(client_.get(), payload.data(), 512, 0));
  EXPECT_EQ(2, client_->send(client_.get(), nullptr, 0, 0));
}

// A slot larger than a datagram does not let a packet overflow the datagram.
TEST_F(CommUdpTest, SendRefusesWhatNoDatagramHolds) {
  Module big{CommUdpConstruct(2000, 4, 4)};
  Module bigServer{CommUdpConstruct(2000, 4, 4)};
  ASSERT_EQ(0, CommUdpWireListen(bigServer.get(), "0.0.0.0:3658#game", &b_.wire));
  ASSERT_EQ(0, CommUdpWireConnect(big.get(), "127.0.0.1:3658#game", &a_.wire));
  a_.Tick();
  Pump();
  ASSERT_EQ(kCommStatusOnline, big->status(big.get()));
  std::vector<uint8_t> payload(600, 7);
  // The limit is 536 bytes of payload, which with the 8 header bytes makes a datagram of 544,
  // although the slots here hold 2000.
  EXPECT_EQ(kCommTooLong, big->send(big.get(), payload.data(), 537, 0));
  EXPECT_EQ(1, big->send(big.get(), payload.data(), 536, 0));
  Pump();
  EXPECT_EQ(536, bigServer->recv(bigServer.get(), payload.data(), 600, nullptr));
}

TEST_F(CommUdpTest, PeekCopiesTheFirstBytesAndKeepsThePacket) {
  Connect();
  client_->send(client_.get(), "abcdefgh", 8, 0);
  Pump();
  char small[3] = {};
  uint32_t tick = 0;
  // The answer is the packet's whole length, 8, not the 3 bytes copied, so a caller can tell that
  // its buffer was too small.
  EXPECT_EQ(8, server_->peek(server_.get(), small, 3, &tick));
  EXPECT_EQ(0, std::memcmp(small, "abc", 3));
  EXPECT_EQ(GetSdkTick(), tick);
  // A short buffer does not keep the packet queued: recv removes it, and the bytes that did not
  // fit are gone.
  EXPECT_EQ(8, server_->recv(server_.get(), small, 3, nullptr));
  EXPECT_EQ(kCommNothingQueued, server_->recv(server_.get(), small, 3, nullptr));
}

TEST_F(CommUdpTest, KeepAliveAndSilenceTimeOut) {
  Connect();
  a_.out.clear();
  Advance(2400);
  a_.Tick();
  EXPECT_TRUE(a_.out.empty());
  Advance(200);
  a_.Tick();
  ASSERT_EQ(1u, a_.out.size());
  // With no reliable packet sent or received yet, the keep-alive is a bare header with 256, the
  // first number, and 255, one below it.
  EXPECT_EQ(Datagram(256, 255), a_.out.front().bytes);
  a_.out.clear();
  // Nothing more comes from the server; the last thing heard was 1000 ms before the accept
  // was handled.
  uint32_t elapsed = 2600;
  // The 130000 bound ends the loop if the time-out never comes.
  while (CommUdpState(client_.get()) == kCommUdpConnected && elapsed < 130000) {
    Advance(500);
    elapsed += 500;
    a_.Tick();
  }
  // Time moves in steps of 500 from 2600, so the two checks accept a close seen from 119100 to
  // 121600. The added 1000 allows for the silence being counted from before the accept.
  EXPECT_GT(elapsed + 1000, 120000u);
  EXPECT_LE(elapsed, 122000u);
  EXPECT_EQ(kCommUdpClosed, CommUdpState(client_.get()));
  // The closing record still sends a disconnect with the connection's identifier, though it
  // reports 0 for it afterwards.
  EXPECT_EQ(Datagram(kCommUdpDisconnect, LobbyStringHash("game")), a_.out.back().bytes);
  EXPECT_EQ(0u, CommUdpIdentifier(client_.get()));
}

// Every datagram runs every record's timers; within one tick a second run finds nothing to
// do unless something came between: a send that failed, or a callback to call.
std::vector<uint32_t> gHeardEvents;
// The callback gets no context pointer, so what it hears goes to a variable outside the fixture.
void HearEvents(CommModule*, uint32_t events) { gHeardEvents.push_back(events); }

TEST_F(CommUdpTest, WhatComesBetweenTwoDatagramsOfOneTickReachesTheSecondsTimers) {
  Connect();
  client_->callback(client_.get(), &HearEvents);
  // Lets the call that installing a callback brings about happen now, so that it does not mix with
  // the keep-alive below.
  a_.Tick();
  Advance(2600);  // the client's keep-alive is due
  a_.out.clear();
  a_.failures = 1;
  a_.Tick();
  EXPECT_TRUE(a_.out.empty()) << "the keep-alive did not leave";
  a_.Tick();  // the same tick
  ASSERT_EQ(1u, a_.out.size()) << "tried again";
  EXPECT_EQ(Datagram(256, 255), a_.out.front().bytes);
  a_.out.clear();
  a_.Tick();
  EXPECT_TRUE(a_.out.empty()) << "sent: nothing more to do at this tick";

  gHeardEvents.clear();
  client_->callback(client_.get(), &HearEvents);
  a_.Tick();
  ASSERT_EQ(1u, gHeardEvents.size()) << "the new callback hears of itself at once";
  EXPECT_NE(0u, gHeardEvents.front() & kCommEventCallback);
  client_->callback(client_.get(), nullptr);
}

TEST_F(CommUdpTest, RedundancyLimitRisesUnderLossAndFallsBack) {
  Connect();
  a_.out.clear();
  std::vector<uint32_t> appended;
  std::vector<End::Sent> lost;
  for (int i = 0; i < 4; ++i) {
    client_->send(client_.get(), "0123456789", 10, 0);
    ASSERT_EQ(1u, a_.out.size());
    // The top four bits of the first word count the older packets appended to the new one.
    appended.push_back(Word(a_.out.front().bytes, 0) >> 28);
    lost.push_back(a_.out.front());
    a_.out.clear();
  }
  // The fourth datagram cannot carry all three older packets.
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 2}), appended);
  EXPECT_EQ(0x40000000u, CommUdpRedundancyLimit());
  // They arrive late after all; a datagram that carries every unacknowledged packet (the
  // client's resend of the newest) brings the limit back, and the acknowledgement frees them.
  for (const auto& d : lost) b_.Give(d.bytes, 3659);
  EXPECT_EQ(4u, Drain(server_.get()).size());
  Advance(200);
  b_.Tick();
  Pump();
  EXPECT_EQ(kCommUdpRedundancyStart, CommUdpRedundancyLimit());
  EXPECT_EQ(1, client_->send(client_.get(), nullptr, 0, 0));
  client_->send(client_.get(), "0123456789", 10, 0);
  EXPECT_EQ(kCommUdpRedundancyStart, CommUdpRedundancyLimit());
  EXPECT_EQ(0u, Word(a_.out.back().bytes, 0) >> 28);
}

// The client was told port 3658, but a hello with the matching identifier came from 4000, so its
// next timed datagram must go there. The queue is cleared first so that only that datagram is
// looked at.
TEST_F(CommUdpTest, ListenerHelloTeachesTheRealPort) {
  ASSERT_EQ(0, CommUdpWireConnect(client_.get(), "127.0.0.1:3658#game", &a_.wire));
  a_.Give(Datagram(kCommUdpHello, LobbyStringHash("nope")), 4000);
  a_.Give(Datagram(kCommUdpHello, LobbyStringHash("game")), 4000);
  a_.out.clear();
  Advance(1001);
  a_.Tick();
  ASSERT_EQ(1u, a_.out.size());
  EXPECT_EQ(4000, a_.out.front().toPort);
}

// Datagrams that a record must drop whole, counted, never crash on.
TEST_F(CommUdpTest, MalformedDatagramsAreDroppedAndCounted) {
  Connect();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // One byte over the largest payload of 536.
  std::vector<uint8_t> longOne = Datagram(256, 255, std::vector<uint8_t>(537, 1));
  const Case cases[] = {
      {"short", {0, 0, 1, 0, 0, 0, 0}},
      {"long", longOne},
      {"word 0", Datagram(0, 0)},
      {"word 6", Datagram(6, 0)},
      {"word 127", Datagram(127, 0)},
      {"length byte past the front", Datagram(0x10000101, 255, {'a', 'b', 9})},
      {"appended number under 256", Datagram(0x20000101, 255, {'a', 'b', 1, 'c', 1})},
      {"appended number wraps", Datagram(0x20000000, 255, {'a', 'b', 1, 'c', 1})},
  };
  for (const Case& c : cases) {
    const uint32_t before = CommUdpMalformedDatagrams();
    b_.Give(c.bytes, 3659);
    // Each case must add exactly one to the count, deliver nothing and leave the connection up.
    EXPECT_EQ(before + 1, CommUdpMalformedDatagrams()) << c.name;
    EXPECT_TRUE(Drain(server_.get()).empty()) << c.name;
    EXPECT_EQ(kCommUdpConnected, CommUdpState(server_.get())) << c.name;
  }
  // A well-formed bundle of 256 ("b" appended) and 257 ("a" first) is taken in order.
  b_.Give(Datagram(0x10000101, 255, {'a', 'b', 1}), 3659);
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), Drain(server_.get()));
}

// The identifier decides: the same request again leaves the connection as it is, while one with a
// different identifier from the same port closes it.
TEST_F(CommUdpTest, RequestWithAnotherIdentifierEndsTheConnection) {
  Connect();
  b_.Give(Datagram(kCommUdpRequest, LobbyStringHash("game")), 3659);  // repeated: answered again
  EXPECT_EQ(kCommUdpConnected, CommUdpState(server_.get()));
  b_.Give(Datagram(kCommUdpRequest, LobbyStringHash("else")), 3659);
  EXPECT_EQ(kCommUdpClosed, CommUdpState(server_.get()));
}

}  // namespace
}  // namespace comm_udp_test
