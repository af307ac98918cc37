#include "online/sockets/socket_layer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <future>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_lock.h"
#include "online/sockets/socket_layer_internal.h"
#include "support/online_test_support.h"

namespace socket_layer_test {
namespace {

using online_test::Loopback;
using online_test::ManualClock;
using online_test::PortOf;
using online_test::StopOnExit;
using online_test::UdpPeer;
using online_test::WaitUntil;

const sockaddr* Sa(const sockaddr_in& address) { return reinterpret_cast<const sockaddr*>(&address); }
sockaddr* Sa(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

uint16_t BoundPort(SocketRecord* socket) {
  sockaddr_in bound{};
  EXPECT_EQ(SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound), 0);
  return PortOf(bound);
}

SocketRecord* OpenBoundDatagram(uint16_t port = 0) {
  SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, 0);
  EXPECT_NE(socket, nullptr);
  const sockaddr_in any = Loopback(port);
  EXPECT_EQ(SocketBind(socket, Sa(any), sizeof any), 0);
  return socket;
}

uint32_t ArrivalTick(const sockaddr_in& source) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&source);
  return (uint32_t{bytes[8]} << 24) | (uint32_t{bytes[9]} << 16) | (uint32_t{bytes[10]} << 8) |
         bytes[11];
}

// Waits for a packet on a datagram socket and takes it.
int32_t Take(SocketRecord* socket, void* buffer, int32_t length, sockaddr_in* from = nullptr) {
  sockaddr_in source{};
  int32_t sourceLength = sizeof source;
  int32_t got = 0;
  const bool came = WaitUntil([&] {
    got = SocketRecvfrom(socket, buffer, length, 0, Sa(source), &sourceLength);
    return got != 0 && got != -1;
  });
  EXPECT_TRUE(came) << "no packet came";
  if (from != nullptr) *from = source;
  return got;
}

class SocketLayer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SocketCreate(2), 0); }
  void TearDown() override { SocketDestroy(0); }
};

TEST(SocketLayerUnderClock, DatagramsBothWaysCarryTheirArrivalTick) {
  ManualClock clock;
  clock.SetMilliseconds(0x1FFFFFFF0ull);  // tick 0xFFFFFFF0, just before a wrap
  ASSERT_EQ(SocketCreate(2), 0);
  StopOnExit stop([] { SocketDestroy(0); });
  UdpPeer peer;
  SocketRecord* socket = OpenBoundDatagram();
  const uint16_t port = BoundPort(socket);
  ASSERT_NE(port, 0);

  peer.Send(port, {1, 2, 3, 4, 5});
  uint8_t buffer[64];
  sockaddr_in from{};
  ASSERT_EQ(Take(socket, buffer, sizeof buffer, &from), 5);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(PortOf(from), peer.port());
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ArrivalTick(from), 0xFFFFFFF0u);

  clock.SetMilliseconds(0x200000005ull);  // after the wrap
  peer.Send(port, {9});
  ASSERT_EQ(Take(socket, buffer, sizeof buffer, &from), 1);
  EXPECT_EQ(ArrivalTick(from), 5u);

  const sockaddr_in to = Loopback(peer.port());
  const char reply[] = "pong";
  EXPECT_EQ(SocketSendto(socket, reply, 4, 0, Sa(to), sizeof to), 4);
  const UdpPeer::Datagram got = peer.Receive();
  EXPECT_EQ(got.fromPort, port);
  EXPECT_EQ(std::string(got.payload.begin(), got.payload.end()), "pong");
}

TEST_F(SocketLayer, OnePacketIsHeldAtATimeAndAShortTakeLosesItsRest) {
  UdpPeer peer;
  SocketRecord* socket = OpenBoundDatagram();
  const uint16_t port = BoundPort(socket);
  // Once the receive thread has taken the new socket in, a receive is pending.
  EXPECT_TRUE(WaitUntil([&] { return SocketRecvfrom(socket, nullptr, 0, 0, nullptr, nullptr) == 0; }));
  peer.Send(port, {10, 11, 12, 13, 14, 15});
  peer.Send(port, {20, 21});
  uint8_t buffer[3];
  ASSERT_EQ(Take(socket, buffer, sizeof buffer), 3);
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(buffer[2], 12);
  uint8_t next[16];
  ASSERT_EQ(Take(socket, next, sizeof next), 2) << "the rest of the first datagram is gone";
  EXPECT_EQ(next[0], 20);
}

TEST_F(SocketLayer, DatagramsLargerThanTheBufferAreDroppedAndCounted) {
  UdpPeer peer;
  SocketRecord* socket = OpenBoundDatagram();
  const uint16_t port = BoundPort(socket);
  peer.SendSized(port, kSocketPacketBufferSize + 1);
  peer.SendSized(port, kSocketPacketBufferSize);
  uint8_t buffer[2000];
  ASSERT_EQ(Take(socket, buffer, sizeof buffer), kSocketPacketBufferSize);
  EXPECT_EQ(buffer[999], 999 % 251);
  EXPECT_EQ(SocketOversizedDatagrams(), 1u);
}

std::atomic<int> gArrivals{0};
int32_t CountArrival(SocketRecord*, int32_t, void*) {
  gArrivals.fetch_add(1);
  return 0;
}

TEST_F(SocketLayer, ArrivalCallbacksRunOnceAPacketIsHeld) {
  gArrivals = 0;
  UdpPeer peer;
  SocketRecord* socket = OpenBoundDatagram();
  ASSERT_EQ(SocketCallback(socket, kSocketCallbackOnArrival, 0, nullptr, &CountArrival), 0);
  peer.Send(BoundPort(socket), {1});
  ASSERT_TRUE(WaitUntil([] { return gArrivals.load() == 1; }));
  peer.Send(BoundPort(socket), {2});
  uint8_t buffer[8];
  ASSERT_EQ(Take(socket, buffer, sizeof buffer), 1);
  ASSERT_EQ(Take(socket, buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_TRUE(WaitUntil([] { return gArrivals.load() == 2; }));
}

// What a connected socket's callback read: each a failed receive or a datagram.
struct HeldReads {
  std::atomic<int> failures{0};
  std::atomic<int> datagrams{0};
};
int32_t ReadEverythingHeld(SocketRecord* socket, int32_t, void* user) {
  auto* reads = static_cast<HeldReads*>(user);
  uint8_t buffer[16];
  for (;;) {
    const int32_t got = SocketRecvfrom(socket, buffer, sizeof buffer, 0, nullptr, nullptr);
    if (got == kSocketFailed) {
      reads->failures.fetch_add(1);
    } else if (got > 0) {
      reads->datagrams.fetch_add(1);
    } else {
      return 0;
    }
  }
}

// The port unreachable that answers a connected socket's send fails the socket's next
// receive, which the receive thread makes. Its callback must hear of that failure, and the
// socket must be watched again, or a datagram that comes after it waits for an unrelated
// wake of the thread.
TEST_F(SocketLayer, AFailedReceiveIsAnnouncedAndWhatComesAfterItArrives) {
  HeldReads reads;
  const int quiet = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(quiet, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(quiet, Sa(address), sizeof address), 0);
  ASSERT_EQ(getsockname(quiet, Sa(address), &length), 0);
  close(quiet);  // its port is now one that nothing listens on

  SocketRecord* connected = OpenBoundDatagram();
  ASSERT_EQ(SocketConnect(connected, Sa(address), sizeof address), 0);
  ASSERT_EQ(SocketCallback(connected, kSocketCallbackOnArrival, 0, &reads, &ReadEverythingHeld), 0);
  ASSERT_EQ(SocketSendto(connected, "x", 1, 0, nullptr, 0), 1);
  EXPECT_TRUE(WaitUntil([&] { return reads.failures.load() == 1; })) << "the refusal was never announced";

  // The peer starts listening on that port and sends.
  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(bind(peer, Sa(address), sizeof address), 0);
  const sockaddr_in to = Loopback(BoundPort(connected));
  ASSERT_EQ(sendto(peer, "y", 1, 0, Sa(to), sizeof to), 1);
  EXPECT_TRUE(WaitUntil([&] { return reads.datagrams.load() == 1; })) << "the datagram after it never came";
  EXPECT_EQ(reads.failures.load(), 1);
  SocketClose(connected);
  close(peer);
}

// More sockets than the 63 a Windows wait list could hold all receive.
TEST_F(SocketLayer, EverySocketReceivesWithoutALimitOf63) {
  UdpPeer peer;
  std::vector<SocketRecord*> sockets;
  for (int i = 0; i < 100; ++i) sockets.push_back(OpenBoundDatagram());
  for (size_t i = 0; i < sockets.size(); ++i) {
    peer.Send(BoundPort(sockets[i]), {static_cast<uint8_t>(i)});
  }
  for (size_t i = 0; i < sockets.size(); ++i) {
    uint8_t byte = 0xFF;
    ASSERT_EQ(Take(sockets[i], &byte, 1), 1) << i;
    EXPECT_EQ(byte, i);
  }
}

TEST_F(SocketLayer, ClosingFreesThePortAtOnceAndADescriptorIsNeverShared) {
  UdpPeer peer;
  for (int round = 0; round < 50; ++round) {
    SocketRecord* first = OpenBoundDatagram();
    const uint16_t port = BoundPort(first);
    ASSERT_EQ(SocketClose(first), 0);
    EXPECT_EQ(SocketClose(first), -1) << "no longer open";
    // The receive thread was polling the closed socket; its port must be free now.
    SocketRecord* second = OpenBoundDatagram(port);
    ASSERT_EQ(BoundPort(second), port);
    peer.Send(port, {static_cast<uint8_t>(round)});
    uint8_t byte = 0xFF;
    ASSERT_EQ(Take(second, &byte, 1), 1);
    EXPECT_EQ(byte, round);
    ASSERT_EQ(SocketClose(second), 0);
  }
}

TEST_F(SocketLayer, VirtualPortsTakeOverDatagramSockets) {
  const uint16_t virtualPort = 45000;
  ASSERT_EQ(SocketControl(nullptr, FourCC("vadd"), virtualPort, nullptr, nullptr), 0);
  SocketRecord* socket = OpenBoundDatagram(virtualPort);
  sockaddr_in bound{};
  ASSERT_EQ(SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound), 0);
  EXPECT_EQ(bound.sin_family, AF_INET);
  EXPECT_EQ(bound.sin_addr.s_addr, 0u);
  EXPECT_EQ(PortOf(bound), virtualPort);
  SocketRecord* found = nullptr;
  EXPECT_EQ(SocketInfo(nullptr, FourCC("bind"), virtualPort, &found, sizeof found), 0);
  EXPECT_EQ(found, socket);
  EXPECT_EQ(SocketInfo(nullptr, FourCC("bind"), 45001, &found, sizeof found), -1);
  EXPECT_EQ(SocketInfo(socket, FourCC("stat"), 0, nullptr, 0), kSocketFailed) << "no system socket";

  // The system port stays free for others.
  SocketRecord* system = OpenBoundDatagram(virtualPort + 1);
  SocketControl(nullptr, FourCC("vdel"), virtualPort, nullptr, nullptr);
  const sockaddr_in sameSystemPort = Loopback(virtualPort);
  SocketRecord* plain = SocketOpen(AF_INET, kSocketDatagram, 0);
  EXPECT_EQ(SocketBind(plain, Sa(sameSystemPort), sizeof sameSystemPort), 0);
  (void)system;

  uint8_t buffer[16];
  EXPECT_EQ(SocketRecvfrom(socket, buffer, sizeof buffer, 0, nullptr, nullptr), -1)
      << "nothing pushed, no receive pending";
  // Also when the receive thread had a receive pending on the system socket before the bind.
  SocketRecord* pending = OpenBoundDatagram();
  ASSERT_TRUE(WaitUntil([&] { return SocketRecvfrom(pending, nullptr, 0, 0, nullptr, nullptr) == 0; }));
  ASSERT_EQ(SocketControl(nullptr, FourCC("vadd"), virtualPort + 2, nullptr, nullptr), 0);
  const sockaddr_in virtualAddress = Loopback(virtualPort + 2);
  ASSERT_EQ(SocketBind(pending, Sa(virtualAddress), sizeof virtualAddress), 0);
  EXPECT_EQ(SocketRecvfrom(pending, buffer, sizeof buffer, 0, nullptr, nullptr), -1);
  gArrivals = 0;
  SocketCallback(socket, kSocketCallbackOnArrival, 0, nullptr, &CountArrival);
  const uint8_t data[] = {7, 8, 9};
  sockaddr_in source = Loopback(3658, 0x0A000005);
  EXPECT_EQ(SocketControl(socket, FourCC("push"), sizeof data, const_cast<uint8_t*>(data), &source), 0);
  EXPECT_EQ(gArrivals.load(), 1);
  sockaddr_in from{};
  int32_t fromLength = sizeof from;
  ASSERT_EQ(SocketRecvfrom(socket, buffer, sizeof buffer, 0, Sa(from), &fromLength), 3);
  EXPECT_EQ(buffer[2], 9);
  EXPECT_EQ(from.sin_addr.s_addr, htonl(0x0A000005));
  const sockaddr_in to = Loopback(1);
  EXPECT_EQ(SocketSendto(socket, data, 3, 0, Sa(to), sizeof to), kSocketInvalid)
      << "without a send hook a virtual socket cannot send";
}

TEST_F(SocketLayer, TheVirtualPortListHolds32AndRefusesAbsentPorts) {
  for (uint16_t port = 1; port <= kSocketVirtualPorts; ++port) {
    ASSERT_EQ(SocketControl(nullptr, FourCC("vadd"), port, nullptr, nullptr), 0);
  }
  EXPECT_EQ(SocketControl(nullptr, FourCC("vadd"), 999, nullptr, nullptr), -1);
  EXPECT_EQ(SocketControl(nullptr, FourCC("vdel"), 999, nullptr, nullptr), -1);
  EXPECT_EQ(SocketControl(nullptr, FourCC("vdel"), 7, nullptr, nullptr), 0);
  EXPECT_EQ(SocketControl(nullptr, FourCC("vadd"), 999, nullptr, nullptr), 0);
  EXPECT_EQ(SocketControl(nullptr, FourCC("what"), 0, nullptr, nullptr), -1);
}

struct HookRecord {
  int calls = 0;
  int32_t answer = 0;
  int32_t lastType = 0;
  int32_t lastLength = 0;
};

int32_t SendHook(SocketRecord*, int32_t type, const void*, int32_t length, const sockaddr*, void* user) {
  auto* record = static_cast<HookRecord*>(user);
  ++record->calls;
  record->lastType = type;
  record->lastLength = length;
  return record->answer;
}

TEST_F(SocketLayer, TheSendHookSeesEverySendAndMayTakeIt) {
  UdpPeer peer;
  HookRecord hook;
  ASSERT_EQ(SocketControl(nullptr, FourCC("sdcb"), 0, reinterpret_cast<void*>(&SendHook), &hook), 0);
  SocketRecord* socket = OpenBoundDatagram();
  const sockaddr_in to = Loopback(peer.port());
  hook.answer = 5;
  EXPECT_EQ(SocketSendto(socket, "abc", 3, 0, Sa(to), sizeof to), 5);
  EXPECT_EQ(hook.lastType, kSocketDatagram);
  EXPECT_EQ(peer.Receive(0.2).fromPort, 0) << "taken by the hook";
  hook.answer = 0;
  EXPECT_EQ(SocketSendto(socket, "abc", 3, 0, Sa(to), sizeof to), 3);
  EXPECT_EQ(peer.Receive().payload.size(), 3u);
  EXPECT_EQ(hook.calls, 2);
  SocketControl(nullptr, FourCC("sdcb"), 0, nullptr, nullptr);
  EXPECT_EQ(SocketSendto(socket, "abc", 3, 0, Sa(to), sizeof to), 3);
  EXPECT_EQ(hook.calls, 2);
}

// Several modules hook sends at once (the tunnel beside others): hooks run in the order they
// were installed until one takes the send, and each is removed by its own user data.
TEST_F(SocketLayer, SendHooksChainAndLeaveOneByOne) {
  UdpPeer peer;
  HookRecord first;
  HookRecord second;
  const auto hook = reinterpret_cast<void*>(&SendHook);
  ASSERT_EQ(SocketControl(nullptr, FourCC("sdcb"), 0, hook, &first), 0);
  ASSERT_EQ(SocketControl(nullptr, FourCC("sdcb"), 0, hook, &second), 0);
  ASSERT_EQ(SocketControl(nullptr, FourCC("sdcb"), 0, hook, &first), 0) << "the same pair once";
  SocketRecord* socket = OpenBoundDatagram();
  const sockaddr_in to = Loopback(peer.port());
  second.answer = 7;
  EXPECT_EQ(SocketSendto(socket, "abcd", 4, 0, Sa(to), sizeof to), 7);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.lastLength, 4);
  first.answer = 4;
  EXPECT_EQ(SocketSendto(socket, "abcd", 4, 0, Sa(to), sizeof to), 4);
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(second.calls, 1) << "the first hook took it";
  // The first one leaves; the second still sees every send.
  ASSERT_EQ(SocketControl(nullptr, FourCC("sdcb"), 0, nullptr, &first), 0);
  EXPECT_EQ(SocketSendto(socket, "abcd", 4, 0, Sa(to), sizeof to), 7);
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(second.calls, 2);
  // A full chain refuses one more.
  HookRecord more[4];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SocketControl(nullptr, FourCC("sdcb"), 0, hook, &more[i]), 0);
  EXPECT_EQ(SocketControl(nullptr, FourCC("sdcb"), 0, hook, &more[3]), -1);
  // Null and null remove all of them; the send goes out.
  SocketControl(nullptr, FourCC("sdcb"), 0, nullptr, nullptr);
  EXPECT_EQ(SocketSendto(socket, "abcd", 4, 0, Sa(to), sizeof to), 4);
  EXPECT_EQ(peer.Receive().payload.size(), 4u);
  EXPECT_EQ(second.calls, 2);
  EXPECT_EQ(more[0].calls, 0);
}

TEST_F(SocketLayer, TheAddressMapRewritesDestinations) {
  UdpPeer peer;
  SocketRecord* socket = OpenBoundDatagram();
  const SocketAddressMapEntry map[] = {
      // 127.0.0.2 on any port goes to the peer's port.
      {0x7F000002, 0xFFFFFFFF, 0x7F000001, 0, peer.port()},
      // 127.0.9.x on port 7 goes to 127.0.0.1, port kept... which is 7, nobody there.
      {0x7F000900, 0xFFFFFF00, 0x7F000001, 7, 0},
      // 127.0.9.x on any other port goes to 127.0.0.1 on that port.
      {0x7F000900, 0xFFFFFF00, 0x7F000001, 0, 0},
      {0, 0, 0, 0, 0},
  };
  ASSERT_EQ(SocketControl(nullptr, FourCC("xmap"), 4, const_cast<SocketAddressMapEntry*>(map), nullptr), 0);
  struct Case {
    uint32_t address;
    uint16_t port;
    bool arrives;
  };
  const Case cases[] = {
      {0x7F000002, 9, true},
      {0x7F000905, 7, false},
      {0x7F000905, peer.port(), true},
  };
  for (const Case& c : cases) {
    const sockaddr_in to = Loopback(c.port, c.address);
    EXPECT_EQ(SocketSendto(socket, "m", 1, 0, Sa(to), sizeof to), 1);
    EXPECT_EQ(peer.Receive(c.arrives ? 10 : 0.2).fromPort != 0, c.arrives) << std::hex << c.address;
  }
}

std::atomic<int> gTimed{0};
int32_t CountTimed(SocketRecord*, int32_t, void*) {
  gTimed.fetch_add(1);
  return 0;
}

TEST(SocketLayerUnderClock, TimedCallbacksRunWhenTheirIntervalHasPassedAcrossTheTickWrap) {
  ManualClock clock;
  const uint64_t start = 0xFFFFFFC0ull;  // 64 ms before the tick wraps
  clock.SetMilliseconds(start);
  ASSERT_EQ(SocketCreate(2), 0);
  StopOnExit stop([] { SocketDestroy(0); });
  // The idle thread's passes keep to a grid of 50 ms of the clock; it sleeps over the passes
  // with nothing due.
  auto runPassAt = [&](uint64_t milliseconds) { clock.RunUntil(milliseconds); };
  auto nextPassAt = [&] {
    return static_cast<uint64_t>(clock.clock().EarliestDeadline() / kNanosecondsPerMillisecond);
  };
  gTimed = 0;
  SocketRecord* socket = OpenBoundDatagram();
  clock.clock().WaitForSleepersAhead(1);  // the first pass has run
  SocketCallback(socket, 0, 100, nullptr, &CountTimed);
  runPassAt(start + 50);  // never run before: due at once
  EXPECT_EQ(gTimed.load(), 1);
  // Due once more than 100 ms have passed: not at the passes of 100 and 150 ms (across the
  // wrap), but at that of 200 ms, which the thread sleeps until.
  EXPECT_EQ(nextPassAt(), start + 200);
  runPassAt(start + 100);
  EXPECT_EQ(gTimed.load(), 1);
  runPassAt(start + 200);
  EXPECT_EQ(gTimed.load(), 2);
}

// A pass with nothing due is skipped, and a socket given a timed callback brings the thread
// back to the grid's next pass; so does a closed record, which the pass frees.
TEST(SocketLayerUnderClock, TheIdleThreadSleepsUntilATimedCallbackOrACloseNeedsIt) {
  ManualClock clock;
  const uint64_t start = 7000;
  clock.SetMilliseconds(start);
  ASSERT_EQ(SocketCreate(2), 0);
  StopOnExit stop([] { SocketDestroy(0); });
  auto nextPassAt = [&] {
    return static_cast<uint64_t>(clock.clock().EarliestDeadline() / kNanosecondsPerMillisecond);
  };
  SocketRecord* quiet = OpenBoundDatagram();
  clock.RunUntil(start + 50);
  EXPECT_GT(nextPassAt(), start + 10'000) << "no socket has a timed callback";

  gTimed = 0;
  clock.RunUntil(start + 120);  // between passes of the grid
  SocketCallback(quiet, 0, 300, nullptr, &CountTimed);
  clock.clock().WaitForSleepersAhead(1);  // back asleep after taking the wake in
  EXPECT_EQ(nextPassAt(), start + 150) << "the grid's next pass";
  clock.RunUntil(start + 150);
  EXPECT_EQ(gTimed.load(), 1);
  EXPECT_EQ(nextPassAt(), start + 500) << "the first pass more than 300 ms later";

  SocketClose(quiet);
  clock.clock().WaitForSleepersAhead(1);
  EXPECT_EQ(nextPassAt(), start + 200) << "the close wants the next pass";
  // The record is freed once the receive thread has let it go; the passes until then are run.
  EXPECT_TRUE(WaitUntil([&] {
    if (nextPassAt() < start + 10'000) clock.RunUntil(nextPassAt());
    return nextPassAt() > start + 10'000;
  })) << "with the record freed, nothing is due";
  EXPECT_EQ(gTimed.load(), 1);
}

// A packet that arrives while the socket's timed run is going is announced as soon as that
// run ends, not at the next timed run: the clock stands still here, so that never comes.
std::atomic<int> gRuns{0};
std::atomic<bool> gTimedRunHeld{false};
std::atomic<int> gAnnounced{0};
int32_t HoldTimedRunUntilAPacketIsBuffered(SocketRecord* socket, int32_t, void*) {
  if (gRuns.fetch_add(1) == 0) {
    gTimedRunHeld = true;
    WaitUntil([socket] {
      SdkLockEnter(&socket->lock);
      const bool buffered = socket->bufferedCount > 0;
      SdkLockLeave(&socket->lock);
      return buffered;
    });
    return 0;  // leaves the packet where it is
  }
  uint8_t buffer[16];
  if (SocketRecvfrom(socket, buffer, sizeof buffer, 0, nullptr, nullptr) > 0) gAnnounced.fetch_add(1);
  return 0;
}

TEST(SocketLayerUnderClock, APacketBufferedDuringATimedRunIsAnnouncedWhenTheRunEnds) {
  ManualClock clock;
  const uint64_t start = 5000;
  clock.SetMilliseconds(start);
  ASSERT_EQ(SocketCreate(2), 0);
  StopOnExit stop([] { SocketDestroy(0); });
  gRuns = 0;
  gTimedRunHeld = false;
  gAnnounced = 0;
  UdpPeer peer;
  SocketRecord* socket = OpenBoundDatagram();
  SocketCallback(socket, kSocketCallbackOnArrival, 100, nullptr, &HoldTimedRunUntilAPacketIsBuffered);
  clock.SetMilliseconds(start + 50);  // the idle pass: never run before, so due at once
  ASSERT_TRUE(WaitUntil([] { return gTimedRunHeld.load(); }));
  peer.Send(BoundPort(socket), {7});
  EXPECT_TRUE(WaitUntil([] { return gAnnounced.load() == 1; }));
  EXPECT_EQ(gRuns.load(), 2);
}

// Many sockets opened and closed from callbacks on the layer's threads while others are
// opened and closed on this one and datagrams keep arriving.
struct Churn {
  std::atomic<int> reopened{0};
  std::atomic<bool> stop{false};
};
Churn* gChurn = nullptr;

int32_t ReopenOnArrival(SocketRecord* socket, int32_t, void*) {
  uint8_t buffer[32];
  SocketRecvfrom(socket, buffer, sizeof buffer, 0, nullptr, nullptr);
  if (gChurn->stop.load()) return 0;
  SocketRecord* fresh = SocketOpen(AF_INET, kSocketDatagram, 0);
  if (fresh != nullptr) {
    const sockaddr_in any = Loopback(0);
    SocketBind(fresh, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    SocketClose(fresh);
  }
  gChurn->reopened.fetch_add(1);
  return 0;
}

TEST_F(SocketLayer, SocketsOpenAndCloseSafelyFromCallbacks) {
  Churn churn;
  gChurn = &churn;
  UdpPeer peer;
  std::vector<SocketRecord*> receivers;
  for (int i = 0; i < 8; ++i) {
    SocketRecord* socket = OpenBoundDatagram();
    SocketCallback(socket, kSocketCallbackOnArrival, 10, nullptr, &ReopenOnArrival);
    receivers.push_back(socket);
  }
  std::thread sender([&] {
    for (int round = 0; round < 40; ++round) {
      for (SocketRecord* socket : receivers) {
        sockaddr_in to = Loopback(BoundPort(socket));
        SocketRecord* out = SocketOpen(AF_INET, kSocketDatagram, 0);
        ASSERT_NE(out, nullptr);
        SocketSendto(out, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        SocketClose(out);
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    SocketRecord* socket = OpenBoundDatagram();
    SocketCallback(socket, kSocketCallbackOnArrival, 1, nullptr, &ReopenOnArrival);
    SocketClose(socket);
  }
  sender.join();
  EXPECT_TRUE(WaitUntil([&] { return churn.reopened.load() >= 8; }));
  churn.stop = true;
  for (SocketRecord* socket : receivers) EXPECT_EQ(SocketClose(socket), 0);
  gChurn = nullptr;
}

TEST_F(SocketLayer, OperationsOnRecordsWithoutASystemSocket) {
  ASSERT_EQ(SocketControl(nullptr, FourCC("vadd"), 45100, nullptr, nullptr), 0);
  SocketRecord* socket = OpenBoundDatagram(45100);
  EXPECT_EQ(SocketInfo(socket, FourCC("conn"), 0, nullptr, 0), kSocketFailed);
  EXPECT_EQ(SocketInfo(socket, FourCC("prot"), 0, nullptr, 0), kSocketFailed);
  EXPECT_EQ(SocketInfo(socket, FourCC("nope"), 0, nullptr, 0), -1);
  EXPECT_EQ(SocketShutdown(socket, SHUT_RDWR), 0);
  SocketRecord* stream = SocketOpen(AF_INET, kSocketStream, 0);
  EXPECT_EQ(SocketInfo(stream, FourCC("prot"), 0, nullptr, 0), 0);
  SocketRecord* datagram = SocketOpen(AF_INET, kSocketDatagram, IPPROTO_UDP);
  EXPECT_EQ(SocketInfo(datagram, FourCC("prot"), 0, nullptr, 0), IPPROTO_UDP);
  const sockaddr_in shortAddress = Loopback(1);
  EXPECT_EQ(SocketBind(datagram, Sa(shortAddress), 8), kSocketInvalid);
}

TEST_F(SocketLayer, ImportWrapsAForeignSocketOnceAndReleaseLeavesItOpen) {
  const int handle = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(handle, 0);
  const sockaddr_in any = Loopback(0);
  ASSERT_EQ(bind(handle, Sa(any), sizeof any), 0);
  SocketRecord* imported = SocketImport(handle);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(SocketImport(handle), imported);
  EXPECT_EQ(imported->type, kSocketDatagram);
  EXPECT_NE(imported->localAddress.sin_port, 0);
  SocketRelease(imported);
  EXPECT_EQ(SocketClose(imported), -1);
  int type = 0;
  socklen_t length = sizeof type;
  EXPECT_EQ(getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length), 0) << "still open";
  close(handle);
  EXPECT_EQ(SocketImport(handle), nullptr);
}

}  // namespace
}  // namespace socket_layer_test

namespace socket_layer_test {
namespace {

// A module whose arrival callback takes the module's own lock, as the tunnel's receive
// handler does, while the main thread calls into the layer holding that lock.
SdkLock gModuleLock;
std::atomic<int> gModuleArrivals{0};

int32_t TakeUnderModuleLock(SocketRecord* socket, int32_t, void*) {
  SdkLockEnter(&gModuleLock);
  uint8_t buffer[8];
  SocketRecvfrom(socket, buffer, sizeof buffer, 0, nullptr, nullptr);
  gModuleArrivals.fetch_add(1);
  SdkLockLeave(&gModuleLock);
  return 0;
}

TEST_F(SocketLayer, ACallbackTakingItsModuleLockDoesNotDeadlockWithTheMainThread) {
  gModuleArrivals = 0;
  SocketRecord* receiver = OpenBoundDatagram();
  SocketCallback(receiver, kSocketCallbackOnArrival, 0, nullptr, &TakeUnderModuleLock);
  const uint16_t port = BoundPort(receiver);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(port);
    while (!stop.load()) {
      sendto(fd, "d", 1, 0, Sa(to), sizeof to);
      std::this_thread::yield();
    }
    close(fd);
  });
  for (int i = 0; i < 300; ++i) {
    SdkLockEnter(&gModuleLock);
    SocketRecord* found = nullptr;
    SocketInfo(nullptr, FourCC("bind"), port, &found, sizeof found);
    SocketRecord* extra = OpenBoundDatagram();
    SocketClose(extra);
    SdkLockLeave(&gModuleLock);
  }
  EXPECT_TRUE(WaitUntil([] { return gModuleArrivals.load() > 0; }));
  stop = true;
  sender.join();
}

}  // namespace
}  // namespace socket_layer_test

namespace socket_layer_test {
namespace {

std::atomic<bool> gInCallback{false};
std::atomic<bool> gReleaseCallback{false};
std::atomic<bool> gCallbackDone{false};

// A bound datagram socket whose arrivals call `callback`.
SocketRecord* OpenCallingOnArrival(SocketCallbackFn callback) {
  SocketRecord* socket = OpenBoundDatagram();
  SocketCallback(socket, kSocketCallbackOnArrival, 0, nullptr, callback);
  return socket;
}

int32_t BlockUntilReleased(SocketRecord*, int32_t, void*) {
  gInCallback = true;
  WaitUntil([] { return gReleaseCallback.load(); });
  gCallbackDone = true;
  return 0;
}

TEST_F(SocketLayer, CloseReturnsOnlyOnceTheSocketsRunningCallbackHasEnded) {
  gInCallback = gReleaseCallback = gCallbackDone = false;
  UdpPeer peer;
  SocketRecord* socket = OpenCallingOnArrival(&BlockUntilReleased);
  peer.Send(BoundPort(socket), {1});
  ASSERT_TRUE(WaitUntil([] { return gInCallback.load(); }));
  bool doneWhenClosed = false;
  std::thread closer([&] {
    SocketClose(socket);
    doneWhenClosed = gCallbackDone.load();
  });
  gReleaseCallback = true;
  closer.join();
  EXPECT_TRUE(doneWhenClosed);
}

// A callback that needs the lock its closer holds: the close must not wait for it.
SdkLock gCloserLock;
std::atomic<bool> gGiveUp{false};
std::atomic<bool> gCallbackLeft{false};

int32_t TakeCloserLock(SocketRecord*, int32_t, void*) {
  gInCallback = true;
  bool taken = false;
  while (!gGiveUp.load() && !(taken = SdkLockTry(&gCloserLock) != 0)) std::this_thread::yield();
  if (taken) SdkLockLeave(&gCloserLock);
  gCallbackLeft = true;
  return 0;
}

TEST_F(SocketLayer, CloseUnderALockTheRunningCallbackWaitsForReturnsAtOnce) {
  gInCallback = gGiveUp = gCallbackLeft = false;
  UdpPeer peer;
  SocketRecord* socket = OpenCallingOnArrival(&TakeCloserLock);
  const uint16_t port = BoundPort(socket);
  std::atomic<bool> locked{false};
  std::atomic<bool> closed{false};
  bool callbackRanOnClose = false;
  std::thread closer([&] {
    SdkLockEnter(&gCloserLock);
    locked = true;
    if (WaitUntil([] { return gInCallback.load(); })) {
      EXPECT_EQ(SocketClose(socket), 0);
      callbackRanOnClose = !gCallbackLeft.load();
      closed = true;
    }
    SdkLockLeave(&gCloserLock);
  });
  ASSERT_TRUE(WaitUntil([&] { return locked.load(); }));
  peer.Send(port, {1});
  const bool returned = WaitUntil([&] { return closed.load(); });
  gGiveUp = true;  // ends a close that waits, so that the test fails instead of hanging
  closer.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(callbackRanOnClose);
  EXPECT_TRUE(WaitUntil([] { return gCallbackLeft.load(); }));
}

// Packets pushed in by a module (the tunnel's virtual sockets) call the arrival callback
// with the same bookkeeping as packets from the system.
std::atomic<int> gPushCalls{0};
std::atomic<int> gActiveCallbacks{0};
std::atomic<int> gMostActiveCallbacks{0};
bool gPushFromCallback = false;

int32_t HoldFirstCall(SocketRecord* socket, int32_t, void*) {
  const int active = ++gActiveCallbacks;
  if (active > gMostActiveCallbacks.load()) gMostActiveCallbacks = active;
  if (++gPushCalls == 1) {
    if (gPushFromCallback) {
      const uint8_t byte = 2;
      SocketControl(socket, FourCC("push"), 1, const_cast<uint8_t*>(&byte), nullptr);
    }
    gInCallback = true;
    WaitUntil([] { return gReleaseCallback.load(); });
    gCallbackDone = true;
  }
  --gActiveCallbacks;
  return 0;
}

void ResetPushCallbacks(bool pushFromCallback) {
  gInCallback = gReleaseCallback = gCallbackDone = false;
  gPushCalls = gActiveCallbacks = gMostActiveCallbacks = 0;
  gPushFromCallback = pushFromCallback;
}

TEST_F(SocketLayer, CloseWaitsForTheCallbackOfAPushedPacket) {
  for (const bool pushFromCallback : {false, true}) {
    SCOPED_TRACE(pushFromCallback ? "pushed again from the callback" : "pushed once");
    ResetPushCallbacks(pushFromCallback);
    const uint16_t virtualPort = 45600;
    ASSERT_EQ(SocketControl(nullptr, FourCC("vadd"), virtualPort, nullptr, nullptr), 0);
    SocketRecord* socket = OpenBoundDatagram(virtualPort);
    SocketCallback(socket, kSocketCallbackOnArrival, 0, nullptr, &HoldFirstCall);
    std::thread pusher([&] {
      const uint8_t byte = 1;
      SocketControl(socket, FourCC("push"), 1, const_cast<uint8_t*>(&byte), nullptr);
    });
    ASSERT_TRUE(WaitUntil([] { return gInCallback.load(); }));
    bool doneWhenClosed = false;
    std::thread closer([&] {
      SocketClose(socket);
      doneWhenClosed = gCallbackDone.load();
    });
    gReleaseCallback = true;
    closer.join();
    pusher.join();
    EXPECT_TRUE(doneWhenClosed);
    EXPECT_EQ(gPushCalls.load(), pushFromCallback ? 2 : 1);
    SocketControl(nullptr, FourCC("vdel"), virtualPort, nullptr, nullptr);
  }
}

TEST_F(SocketLayer, APushWhileTheCallbackRunsElsewhereDoesNotRunItTwiceAtOnce) {
  ResetPushCallbacks(false);
  UdpPeer peer;
  SocketRecord* socket = OpenCallingOnArrival(&HoldFirstCall);
  peer.Send(BoundPort(socket), {1});
  ASSERT_TRUE(WaitUntil([] { return gInCallback.load(); }));
  const uint8_t byte = 2;
  EXPECT_EQ(SocketControl(socket, FourCC("push"), 1, const_cast<uint8_t*>(&byte), nullptr), 0);
  gReleaseCallback = true;
  ASSERT_TRUE(WaitUntil([] { return gCallbackDone.load(); }));
  EXPECT_EQ(gMostActiveCallbacks.load(), 1);
  uint8_t buffer[4];
  EXPECT_EQ(SocketRecvfrom(socket, buffer, sizeof buffer, 0, nullptr, nullptr), 1);
  EXPECT_EQ(buffer[0], 2) << "the pushed packet still waits to be taken";
}

// Another socket's arrival callback holds the receive thread until the test lets it go.
struct HeldThread {
  std::promise<void> entered;
  bool signalled = false;
  std::shared_future<void> release;
};

int32_t HoldReceiveThread(SocketRecord* socket, int32_t, void* userData) {
  auto* held = static_cast<HeldThread*>(userData);
  uint8_t byte;
  SocketRecvfrom(socket, &byte, 1, 0, nullptr, nullptr);
  if (!held->signalled) {
    held->signalled = true;
    held->entered.set_value();
  }
  held->release.wait();
  return 0;
}

// The system itself judges whether the port is free: a plain socket binds it.
int BindPlain(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in address = Loopback(port);
  const int result = bind(fd, Sa(address), sizeof address) == 0 ? 0 : errno;
  close(fd);
  return result;
}

// A socket the receive thread had in its poll set gives up its port on close, and on a bind
// that makes it virtual, while another socket's callback holds that thread: the port is free
// when the call returns, not when the callback ends.
TEST_F(SocketLayer, APortIsFreeOnReturnWhileAnotherSocketsCallbackRuns) {
  enum class Way { kClose, kVirtualBind };
  const uint16_t virtualPort = 45100;
  ASSERT_EQ(SocketControl(nullptr, FourCC("vadd"), virtualPort, nullptr, nullptr), 0);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  for (const Way way : {Way::kClose, Way::kVirtualBind}) {
    const char* name = way == Way::kClose ? "close" : "virtual bind";
    std::promise<void> release;
    HeldThread held;
    held.release = release.get_future().share();
    SocketRecord* slow = OpenBoundDatagram();
    SocketCallback(slow, kSocketCallbackOnArrival, 0, &held, &HoldReceiveThread);
    // Also on a failed assertion: the callback is let go and has ended before `held` goes.
    StopOnExit letGo([&] {
      release.set_value();
      SocketClose(slow);
    });
    SocketRecord* victim = OpenBoundDatagram();
    const uint16_t port = BoundPort(victim);
    // The thread polls the victim: a take finds its receive pending.
    ASSERT_TRUE(WaitUntil([&] { return SocketRecvfrom(victim, nullptr, 0, 0, nullptr, nullptr) == 0; }))
        << name;
    const uint8_t byte = 1;
    const sockaddr_in to = Loopback(BoundPort(slow));
    ASSERT_EQ(sendto(sender, &byte, 1, 0, Sa(to), sizeof to), 1);
    ASSERT_EQ(held.entered.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready)
        << name << ": the packet never came";

    if (way == Way::kClose) {
      ASSERT_EQ(SocketClose(victim), 0);
    } else {
      const sockaddr_in virtualAddress = Loopback(virtualPort);
      ASSERT_EQ(SocketBind(victim, Sa(virtualAddress), sizeof virtualAddress), 0);
    }
    EXPECT_EQ(BindPlain(port), 0) << name << ": " << std::strerror(BindPlain(port));
    SocketRecord* again = SocketOpen(AF_INET, kSocketDatagram, 0);
    const sockaddr_in same = Loopback(port);
    EXPECT_EQ(SocketBind(again, Sa(same), sizeof same), 0) << name;
    SocketClose(again);
    if (way == Way::kVirtualBind) SocketClose(victim);
  }
  close(sender);
}

}  // namespace
}  // namespace socket_layer_test

namespace socket_layer_test {
namespace {

int gBatchCalls = 0;

bool LoaderWithoutSendmmsg(SocketApiTable* table) {
  SocketApiLoadPosix(table);
  table->sendmmsg = nullptr;
  return true;
}

// The kernel refuses the call (a seccomp filter or an old kernel).
int RefusingSendmmsg(int, mmsghdr*, unsigned int, int) {
  ++gBatchCalls;
  errno = ENOSYS;
  return -1;
}
bool LoaderRefusingSendmmsg(SocketApiTable* table) {
  SocketApiLoadPosix(table);
  table->sendmmsg = &RefusingSendmmsg;
  return true;
}

// Takes at most 3 a call and fails on the 5th datagram alone (EAGAIN): the rest still go.
int gShortCallIndex = 0;
int ShortSendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  ++gBatchCalls;
  unsigned int take = count < 3 ? count : 3;
  if (gShortCallIndex <= 4 && gShortCallIndex + static_cast<int>(take) > 4) {
    take = static_cast<unsigned int>(4 - gShortCallIndex);
    if (take == 0) {
      ++gShortCallIndex;
      errno = EAGAIN;
      return -1;
    }
  }
  const int done = ::sendmmsg(fd, messages, take, flags | MSG_NOSIGNAL);
  if (done > 0) gShortCallIndex += done;
  return done;
}
bool LoaderWithShortSendmmsg(SocketApiTable* table) {
  SocketApiLoadPosix(table);
  table->sendmmsg = &ShortSendmmsg;
  return true;
}

// A plain system socket on loopback that the datagrams go to.
class Receiver {
 public:
  Receiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = PortOf(address);
  }
  ~Receiver() { ::close(fd_); }
  uint16_t port() const { return port_; }
  // The next datagram's first byte; -1 when none is waiting (waitMs 0) or came in time.
  int Next(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return -1;
    uint8_t byte = 0;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_TRUNC) > 0 ? byte : -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The batch's datagrams leave only at the flush, all of them and in order, whichever way the
// system takes them: sendmmsg (a full batch flushes itself), one sendto each where the entry
// is missing or the kernel refuses it, and the rest of a batch past a call that sent some or
// failed on one.
TEST(SocketSendBatch, DatagramsLeaveAtTheFlushInOrderByEveryPath) {
  const struct {
    const char* what;
    SocketApiLoader loader;
    int datagrams;
    int expectedBatched;
    int expectedSingle;
    int lost;  // the datagram index the system dropped, or -1
  } cases[] = {
      {"sendmmsg", nullptr, 5, 1, 0, -1},
      {"a full batch flushes itself", nullptr, 40, 2, 0, -1},
      {"no sendmmsg entry", &LoaderWithoutSendmmsg, 5, 0, 5, -1},
      {"the kernel refuses sendmmsg", &LoaderRefusingSendmmsg, 5, 0, 5, -1},
      {"short calls and one failure", &LoaderWithShortSendmmsg, 8, 4, 0, 4},
  };
  for (const auto& c : cases) {
    gBatchCalls = 0;
    gShortCallIndex = 0;
    SocketApiSetLoader(c.loader);
    ASSERT_EQ(SocketCreate(2), 0) << c.what;
    {
      Receiver receiver;
      SocketRecord* socket = OpenBoundDatagram();
      const sockaddr_in to = Loopback(receiver.port());
      const SocketSendBatchCalls before = SocketSendBatchCallsOnThisThread();
      SocketSendBatchBegin();
      SocketSendBatchBegin();  // nested: only the outer flush sends
      for (int i = 0; i < c.datagrams; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i);
        EXPECT_EQ(SocketSendto(socket, &byte, 1, 0, Sa(to), sizeof to), 1) << c.what;
        if (i == 2) {
          EXPECT_EQ(receiver.Next(0), -1) << c.what << ": sent before the flush";
        }
      }
      SocketSendBatchFlush();
      if (c.datagrams <= 32) {
        EXPECT_EQ(receiver.Next(0), -1) << c.what << ": sent before the flush";
      }
      SocketSendBatchFlush();
      const SocketSendBatchCalls after = SocketSendBatchCallsOnThisThread();
      EXPECT_EQ(static_cast<int>(after.batched - before.batched), c.expectedBatched) << c.what;
      EXPECT_EQ(static_cast<int>(after.single - before.single), c.expectedSingle) << c.what;
      EXPECT_EQ(static_cast<int>(after.datagrams - before.datagrams), c.datagrams) << c.what;
      for (int i = 0; i < c.datagrams; ++i) {
        if (i == c.lost) continue;
        EXPECT_EQ(receiver.Next(10000), i) << c.what;
      }
      EXPECT_EQ(receiver.Next(0), -1) << c.what << ": nothing more";
      // Outside a batch a send leaves at once.
      const uint8_t byte = 200;
      EXPECT_EQ(SocketSendto(socket, &byte, 1, 0, Sa(to), sizeof to), 1);
      EXPECT_EQ(receiver.Next(10000), 200) << c.what;
      SocketClose(socket);
    }
    SocketDestroy(0);
    SocketApiSetLoader(nullptr);
  }
}

// A socket closed before the flush sends nothing from the batch.
TEST(SocketSendBatch, ASocketClosedBeforeTheFlushSendsNothing) {
  ASSERT_EQ(SocketCreate(2), 0);
  {
    Receiver receiver;
    SocketRecord* socket = OpenBoundDatagram();
    const sockaddr_in to = Loopback(receiver.port());
    SocketSendBatchBegin();
    const uint8_t byte = 7;
    EXPECT_EQ(SocketSendto(socket, &byte, 1, 0, Sa(to), sizeof to), 1);
    SocketClose(socket);
    SocketSendBatchFlush();
    EXPECT_EQ(receiver.Next(200), -1);
  }
  SocketDestroy(0);
}

}  // namespace
}  // namespace socket_layer_test

namespace socket_layer_test {
namespace {

// The receive calls that brought datagrams, counted over the system's own.
std::atomic<int> gBatchReads{0};
std::atomic<int> gSingleReads{0};
int CountingRecvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  const int got = ::recvmmsg(fd, messages, count, flags, nullptr);
  if (got > 0) gBatchReads.fetch_add(1);
  return got;
}
ssize_t CountingRecvfrom(int fd, void* data, size_t length, int flags, sockaddr* from,
                         socklen_t* fromLength) {
  const ssize_t got = ::recvfrom(fd, data, length, flags, from, fromLength);
  if (got >= 0) gSingleReads.fetch_add(1);
  return got;
}
int RefusingRecvmmsg(int, mmsghdr*, unsigned int, int) {
  errno = ENOSYS;
  return -1;
}
bool LoaderCountingReads(SocketApiTable* table) {
  SocketApiLoadPosix(table);
  table->recvmmsg = &CountingRecvmmsg;
  table->recvfrom = &CountingRecvfrom;
  return true;
}
bool LoaderWithoutRecvmmsg(SocketApiTable* table) {
  LoaderCountingReads(table);
  table->recvmmsg = nullptr;
  return true;
}
bool LoaderRefusingRecvmmsg(SocketApiTable* table) {
  LoaderCountingReads(table);
  table->recvmmsg = &RefusingRecvmmsg;
  return true;
}

// What an arrival callback that reads until nothing is held took, and how often it ran.
struct Drained {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint16_t> ports;
  std::atomic<int> runs{0};
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return payloads.size();
  }
};
int32_t DrainOnArrival(SocketRecord* socket, int32_t, void* user) {
  auto* drained = static_cast<Drained*>(user);
  drained->runs.fetch_add(1);
  uint8_t buffer[2 * kSocketPacketBufferSize];
  for (;;) {
    sockaddr_in source{};
    int32_t sourceLength = sizeof source;
    const int32_t got = SocketRecvfrom(socket, buffer, sizeof buffer, 0, Sa(source), &sourceLength);
    if (got <= 0) return 0;
    std::lock_guard<std::mutex> lock(drained->mutex);
    drained->payloads.emplace_back(buffer, buffer + got);
    drained->ports.push_back(PortOf(source));
  }
}

// A burst the system has queued arrives whole and in order, less the oversized and empty
// datagrams, by every path: several datagrams a call (the backlog's worth, so one arrival
// callback each), or one recvfrom each where the entry is missing or the kernel refuses it.
TEST(SocketReceiveBatch, AQueuedBurstArrivesInOrderByEveryPath) {
  const struct {
    const char* what;
    SocketApiLoader loader;
    int batchReads;
    int singleReads;
    int callbackRuns;  // -1: not checked (one datagram each, however the passes fall)
  } cases[] = {
      {"recvmmsg", &LoaderCountingReads, 2, 0, 2},
      {"no recvmmsg entry", &LoaderWithoutRecvmmsg, 0, 20, -1},
      {"the kernel refuses recvmmsg", &LoaderRefusingRecvmmsg, 0, 20, -1},
  };
  constexpr int kDatagrams = 20;  // more than the backlog holds
  constexpr int kOversized = 5;
  constexpr int kEmpty = 9;
  for (const auto& c : cases) {
    SocketApiSetLoader(c.loader);
    ASSERT_EQ(SocketCreate(2), 0) << c.what;
    {
      Drained drained;
      SocketRecord* socket = OpenBoundDatagram();
      const sockaddr_in to = Loopback(BoundPort(socket));
      ASSERT_EQ(SocketCallback(socket, kSocketCallbackOnArrival, 0, &drained, &DrainOnArrival), 0);
      EXPECT_TRUE(WaitUntil([&] { return SocketRecvfrom(socket, nullptr, 0, 0, nullptr, nullptr) == 0; }));
      const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in from = Loopback(0);
      socklen_t fromLength = sizeof from;
      ASSERT_EQ(::bind(sender, Sa(from), sizeof from), 0);
      ASSERT_EQ(::getsockname(sender, Sa(from), &fromLength), 0);

      std::vector<std::vector<uint8_t>> expected;
      const uint32_t oversizedBefore = SocketOversizedDatagrams();
      // Under the library lock the receive thread reads nothing: the whole burst is queued
      // before its first read.
      SdkLockEnter(nullptr);
      const int batchBefore = gBatchReads.load();
      const int singleBefore = gSingleReads.load();
      for (int i = 0; i < kDatagrams; ++i) {
        std::vector<uint8_t> payload(i == kOversized ? kSocketPacketBufferSize + 1 : 3,
                                     static_cast<uint8_t>(i));
        if (i == kEmpty) payload.clear();
        ASSERT_EQ(::sendto(sender, payload.data(), payload.size(), 0, Sa(to), sizeof to),
                  static_cast<ssize_t>(payload.size()));
        if (i != kOversized && i != kEmpty) expected.push_back(payload);
      }
      SdkLockLeave(nullptr);

      EXPECT_TRUE(WaitUntil([&] { return drained.Count() == expected.size(); })) << c.what;
      EXPECT_TRUE(WaitUntil([&] { return SocketRecvfrom(socket, nullptr, 0, 0, nullptr, nullptr) == 0; }));
      SocketClose(socket);
      EXPECT_EQ(drained.payloads, expected) << c.what;
      EXPECT_EQ(drained.ports, std::vector<uint16_t>(expected.size(), PortOf(from))) << c.what;
      EXPECT_EQ(SocketOversizedDatagrams() - oversizedBefore, 1u) << c.what;
      EXPECT_EQ(gBatchReads.load() - batchBefore, c.batchReads) << c.what;
      EXPECT_EQ(gSingleReads.load() - singleBefore, c.singleReads) << c.what;
      if (c.callbackRuns >= 0) {
        EXPECT_EQ(drained.runs.load(), c.callbackRuns) << c.what;
      }
      ::close(sender);
    }
    SocketDestroy(0);
    SocketApiSetLoader(nullptr);
  }
}

// The receive thread's wake event is set once for the wakes that come before the thread has
// taken it: the thread builds its poll set after the take, which covers them all.
std::atomic<int> gEventSets{0};
int CountingEventSet(int event) {
  gEventSets.fetch_add(1);
  const uint64_t one = 1;
  return ::write(event, &one, sizeof one) == static_cast<ssize_t>(sizeof one) ? 1 : 0;
}
bool LoaderCountingEventSets(SocketApiTable* table) {
  SocketApiLoadPosix(table);
  table->eventSet = &CountingEventSet;
  return true;
}

TEST(SocketLayerWake, WakesBeforeTheThreadTakesOneAreOneSetAndTheNextIsWritten) {
  SocketApiSetLoader(&LoaderCountingEventSets);
  ASSERT_EQ(SocketCreate(2), 0);
  std::vector<SocketRecord*> sockets;
  for (int i = 0; i < 4; ++i) sockets.push_back(SocketOpen(AF_INET, kSocketDatagram, 0));
  auto bind = [](SocketRecord* socket) {
    const sockaddr_in any = Loopback(0);
    EXPECT_EQ(SocketBind(socket, Sa(any), sizeof any), 0);
  };
  auto taken = [] { return WaitUntil([] { return !gSocketState->wakePending.load(); }); };
  bind(sockets[0]);
  ASSERT_TRUE(taken());
  // The thread takes its wake under the library lock: held here, the first bind's wake stays
  // set, and the two after it find it so.
  const int before = gEventSets.load();
  SdkLockEnter(nullptr);
  for (int i = 1; i < 4; ++i) bind(sockets[static_cast<size_t>(i)]);
  SdkLockLeave(nullptr);
  EXPECT_EQ(gEventSets.load() - before, 1);
  ASSERT_TRUE(taken());
  SocketRecord* last = SocketOpen(AF_INET, kSocketDatagram, 0);
  bind(last);
  EXPECT_EQ(gEventSets.load() - before, 2) << "taken, so the next wake is written";
  // Every bound socket is in the thread's poll set again: a receive is pending on each.
  sockets.push_back(last);
  for (SocketRecord* socket : sockets) {
    EXPECT_TRUE(WaitUntil([socket] { return SocketRecvfrom(socket, nullptr, 0, 0, nullptr, nullptr) == 0; }));
  }
  SocketDestroy(0);
  SocketApiSetLoader(nullptr);
}

}  // namespace
}  // namespace socket_layer_test
