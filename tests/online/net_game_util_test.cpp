// Net game utility: the attempt flags and controls against recording module fakes, the TCP
// hold-back on the fakes' clock and with real modules on the manual clock, both roles against
// a second utility and against the scripted client, status, and LAN advertising.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "online/links/comm_tcp.h"
#include "online/links/comm_udp.h"
#include "online/core/four_cc.h"
#include "online/links/net_game_util.h"
#include "online/services/proto_advt.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

namespace net_game_util_test {
namespace {

using online_test::ManualClock;
using online_test::PeerProcess;
using online_test::WaitUntil;

// ---- recording fakes

struct Fake : CommModule {
  int kind = 0;  // slot index
  int32_t maxPacket = 0, receiveQueue = 0, sendQueue = 0;
  std::string listened, connected;
  // A new fake stays connecting until a test changes this by hand, so no attempt completes
  // unasked.
  int32_t statusValue = kCommStatusConnecting;
  // Destroying marks the fake instead of freeing it, so a test can still look at it afterwards.
  bool destroyed = false;
};

// State shared by the fakes of one test. Their hooks capture nothing and the constructors take
// sizes alone, so both reach it through gWorld.
struct FakeWorld {
  std::deque<Fake> fakes;  // stable addresses; never freed during a test
  uint32_t now = 1000;
  int32_t startResult[4] = {0, 0, 0, 0};
  std::vector<int> order;  // kinds in the order they were started

  Fake* Of(int kind) {
    // Searches from the newest, so after a second attempt this finds the new module of that kind;
    // the older one is reachable only through a pointer kept from before.
    for (auto it = fakes.rbegin(); it != fakes.rend(); ++it) {
      if (it->kind == kind) return &*it;
    }
    return nullptr;
  }
};
FakeWorld* gWorld = nullptr;

Fake* AsFake(CommModule* m) { return static_cast<Fake*>(m); }

CommModule* MakeFake(int kind, int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue) {
  gWorld->fakes.emplace_back();
  Fake* f = &gWorld->fakes.back();
  f->kind = kind;
  f->maxPacket = maxPacket;
  f->receiveQueue = receiveQueue;
  f->sendQueue = sendQueue;
  f->destroy = [](CommModule* m) { AsFake(m)->destroyed = true; };
  f->listen = [](CommModule* m, const char* text) {
    AsFake(m)->listened = text;
    // Recorded when the module is started, not when it is built, so a kind whose start was skipped
    // after a failure is absent.
    gWorld->order.push_back(AsFake(m)->kind);
    return gWorld->startResult[AsFake(m)->kind];
  };
  f->connect = [](CommModule* m, const char* text) {
    AsFake(m)->connected = text;
    gWorld->order.push_back(AsFake(m)->kind);
    return gWorld->startResult[AsFake(m)->kind];
  };
  f->status = [](CommModule* m) { return AsFake(m)->statusValue; };
  // The utility's hold-back for TCP is timed by this answer, so a test moves it by setting now.
  f->tick = [](CommModule*) { return gWorld->now; };
  return f;
}

// The constructor signature has no room for a slot index, so each slot gets a function of its own
// with the index as template argument.
template <int Kind>
CommModule* FakeConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue) {
  return MakeFake(Kind, maxPacket, receiveQueue, sendQueue);
}

struct UtilDeleter {
  void operator()(NetGameUtilRef* u) const { NetGameUtilDestroy(u); }
};
using Utility = std::unique_ptr<NetGameUtilRef, UtilDeleter>;

class NetGameUtilFakeTest : public ::testing::Test {
 protected:
  // utility_ is already made when this runs, so the tests that use it need the constructors to be
  // looked up when an attempt starts, not at creation.
  void SetUp() override {
    gWorld = &world_;
    // The two kinds still to come keep the built-in answer of none.
    const NetGameUtilConstructors fakes = {&FakeConstruct<0>, &NetGameUtilNoReliableUdp,
                                           &FakeConstruct<2>, &NetGameUtilNoModem};
    NetGameUtilSetConstructors(&fakes);
  }
  void TearDown() override {
    // The utility goes first: it may still hold fakes, and destroying it calls their hooks while
    // the world and gWorld are still in place.
    utility_.reset();
    NetGameUtilSetConstructors(nullptr);
    gWorld = nullptr;
  }
  FakeWorld world_;
  Utility utility_{NetGameUtilCreate()};
};

// In the flags 1 listens and 2 connects; 0x100 is UDP, 0x200 TCP, 0x400 reliable UDP and 0x800 the
// modem slot. So 0x302 connects over UDP and TCP and starts slots 0 and 2 in that order, while
// 0xF01 asks for all four and starts the same two, as the others build nothing.
TEST_F(NetGameUtilFakeTest, AttemptFlagsChooseModeAndModuleKinds) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t failing[4];  // listen or connect results per slot
    int32_t result;
    std::vector<int> started;  // slots started, in order
    bool connects;
    uint32_t tcpDelay;
  } const cases[] = {
      {"no mode", 0x100, {}, -1, {}, false, 0},
      {"no kind", 0x001, {}, -1, {}, false, 0},
      {"nothing", 0x000, {}, -1, {}, false, 0},
      {"unknown kind bit only", 0x1002, {}, -1, {}, false, 0},
      {"listen over UDP", 0x101, {}, 0, {0}, false, 0},
      {"connect over UDP", 0x102, {}, 0, {0}, true, 0},
      {"TCP alone waits for nothing", 0x201, {}, 0, {2}, false, 0},
      {"UDP and TCP", 0x302, {}, 0, {0, 2}, true, 5000},
      {"every kind; two not built yet", 0xF01, {}, 0, {0, 2}, false, 5000},
      {"reliable UDP alone cannot be built", 0x402, {}, -1, {}, true, 0},
      {"reliable UDP and TCP: TCP alone, no wait", 0x601, {}, 0, {2}, false, 0},
      {"first failure stops the rest", 0x301, {-5, 0, 0, 0}, -5, {0}, false, 5000},
      {"last result returned", 0x301, {0, 0, -4, 0}, -4, {0, 2}, false, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // By now the last case's utility is gone, so nothing points at the fakes being dropped.
    world_.fakes.clear();
    world_.order.clear();
    std::memcpy(world_.startResult, c.failing, sizeof world_.startResult);
    Utility u(NetGameUtilCreate());
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(c.result, NetGameUtilConnect(u.get(), c.flags, "127.0.0.1:4000#g"));
    EXPECT_EQ(c.started, world_.order);
    for (int kind : c.started) {
      Fake* f = world_.Of(kind);
      ASSERT_NE(nullptr, f);
      EXPECT_EQ(c.connects ? "127.0.0.1:4000#g" : "", f->connected);
      EXPECT_EQ(c.connects ? "" : "127.0.0.1:4000#g", f->listened);
      EXPECT_EQ(254, f->maxPacket);
      EXPECT_EQ(32, f->receiveQueue);
      EXPECT_EQ(32, f->sendQueue);
    }
    if (c.result >= 0) {
      EXPECT_EQ(c.connects ? 0 : 1, NetGameUtilStatus(u.get(), FourCC("host"), nullptr, 0));
      EXPECT_EQ(c.connects ? 1 : 0, NetGameUtilStatus(u.get(), FourCC("join"), nullptr, 0));
    }
    // Only a TCP module waits, and only behind a datagram kind: online at once, it must not
    // win before its delay.
    if (Fake* tcp = world_.Of(2); tcp != nullptr && c.result == 0) {
      tcp->statusValue = kCommStatusOnline;
      // The first poll at 50000 starts the wait, so with a delay of 5000 the poll at 54999 still
      // gives null and the one at 55000 gives TCP.
      world_.now = 50000;
      if (c.tcpDelay == 0) {
        EXPECT_EQ(tcp, NetGameUtilComplete(u.get()));
      } else {
        EXPECT_EQ(nullptr, NetGameUtilComplete(u.get()));
        world_.now += c.tcpDelay - 1;
        EXPECT_EQ(nullptr, NetGameUtilComplete(u.get()));
        world_.now += 1;
        EXPECT_EQ(tcp, NetGameUtilComplete(u.get()));
      }
    }
    u.reset();
    for (const Fake& f : world_.fakes) {
      // An online fake was handed to the caller as the winner and is no longer the utility's to
      // destroy; the ones left connecting are.
      if (f.statusValue != kCommStatusOnline) {
        EXPECT_TRUE(f.destroyed);
      }
    }
  }
}

// A module gets the mwid value plus 14: 240 gives 254, 512 gives 526 and 1 gives 15. A refused
// value leaves the defaults of 254, 32 and 32 in force.
TEST_F(NetGameUtilFakeTest, ControlsKeepTheirRanges) {
  struct Case {
    const char* selector;
    int32_t value;
    int32_t result;
    int32_t maxPacket, receiveQueue, sendQueue;  // what the next module gets
  } const cases[] = {
      {"mwid", 240, 0, 254, 32, 32},
      {"mwid", 600, -1, 254, 32, 32},
      {"mwid", 513, -1, 254, 32, 32},
      {"mwid", 512, 0, 526, 32, 32},
      {"mwid", 1, 0, 15, 32, 32},
      {"mwid", 0, -1, 254, 32, 32},
      {"mwid", -100, -1, 254, 32, 32},
      {"minp", 0, -1, 254, 32, 32},  // no slots: the modules would divide by zero
      {"minp", 1, 0, 254, 1, 32},
      {"minp", 64, 0, 254, 64, 32},
      {"mout", -3, -1, 254, 32, 32},
      {"mout", 7, 0, 254, 32, 7},
      {"advf", 5, 0, 254, 32, 32},
      {"what", 5, -1, 254, 32, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.selector) + " " + std::to_string(c.value));
    world_.fakes.clear();
    Utility u(NetGameUtilCreate());
    char code[5];
    // Takes the four letters and the terminator, so each selector in the table must be exactly
    // four characters long.
    std::memcpy(code, c.selector, 5);
    EXPECT_EQ(c.result, NetGameUtilControl(u.get(), FourCC(code), c.value));
    // The sizes are read from a module built afterwards, so every case starts one UDP attempt; it
    // must succeed even after a refused control.
    ASSERT_EQ(0, NetGameUtilConnect(u.get(), 0x101, ":4000"));
    Fake* f = world_.Of(0);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.maxPacket, f->maxPacket);
    EXPECT_EQ(c.receiveQueue, f->receiveQueue);
    EXPECT_EQ(c.sendQueue, f->sendQueue);
  }
}

TEST_F(NetGameUtilFakeTest, UdpBeatsTcpWithinTheDelay) {
  struct Case {
    const char* name;
    // Tick at which TCP comes online. From 0xFFFFF000 the tick wraps after 4096 ms, so the 5000 ms
    // wait ends at tick 904, which an unsigned difference handles and a plain comparison of ticks
    // would not.
    uint32_t start;
    uint32_t udpOnlineAfter;  // ms after TCP came online; 0 = never
    uint32_t tcpOfflineAfter;  // TCP drops at this point for one poll; 0 = never
    int winner;  // 0 UDP, 2 TCP
    uint32_t wonAfter;
  } const cases[] = {
      {"UDP at 4999 ms", 1000, 4999, 0, 0, 4999},
      {"UDP at 1 ms", 1000, 1, 0, 0, 1},
      {"TCP alone at 5000 ms, not 4999", 1000, 0, 0, 2, 5000},
      {"across the tick's wrap", 0xFFFFF000u, 0, 0, 2, 5000},
      {"UDP at 4999 across the wrap", 0xFFFFFF00u, 4999, 0, 0, 4999},
      {"both due in one poll: the first slot", 1000, 5000, 0, 0, 5000},
      {"UDP at 5001 ms comes too late", 1000, 5001, 0, 2, 5000},
      // Offline in the poll at 3000, online again at 3001.
      {"TCP dropping starts its wait anew", 1000, 0, 3000, 2, 8001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.fakes.clear();
    Utility u(NetGameUtilCreate());
    ASSERT_EQ(0, NetGameUtilConnect(u.get(), 0x301, ":4000"));
    Fake* udp = world_.Of(0);
    Fake* tcp = world_.Of(2);
    world_.now = c.start;
    tcp->statusValue = kCommStatusOnline;
    CommModule* won = nullptr;
    uint32_t at = 0;
    // Polled every millisecond of the fakes' clock.
    for (uint32_t t = 0; t <= 10000 && won == nullptr; ++t) {
      world_.now = c.start + t;
      if (c.udpOnlineAfter != 0 && t == c.udpOnlineAfter) udp->statusValue = kCommStatusOnline;
      // Written on every pass, so an offline spell lasts exactly one poll: TCP is down at t = 3000
      // and up again at 3001.
      tcp->statusValue = c.tcpOfflineAfter != 0 && t == c.tcpOfflineAfter
                             ? kCommStatusOffline
                             : kCommStatusOnline;
      won = NetGameUtilComplete(u.get());
      at = t;
    }
    ASSERT_NE(nullptr, won);
    EXPECT_EQ(c.winner, AsFake(won)->kind);
    EXPECT_EQ(c.wonAfter, at);
    EXPECT_FALSE(AsFake(won)->destroyed);
    // The loser is destroyed by the same call that hands over the winner.
    EXPECT_TRUE((c.winner == 0 ? tcp : udp)->destroyed);
    // The winner is the caller's now: destroying the utility leaves it.
    u.reset();
    EXPECT_FALSE(AsFake(won)->destroyed);
  }
}

TEST_F(NetGameUtilFakeTest, ANewAttemptReplacesTheLastOneAndBadTextsAreRefused) {
  ASSERT_EQ(0, NetGameUtilConnect(utility_.get(), 0x101, ":4000"));
  Fake* first = world_.Of(0);
  ASSERT_EQ(0, NetGameUtilConnect(utility_.get(), 0x302, "127.0.0.1:4000"));
  EXPECT_TRUE(first->destroyed);
  EXPECT_EQ(1, NetGameUtilStatus(utility_.get(), FourCC("join"), nullptr, 0));
  // A refused attempt leaves the running one as it was.
  const size_t made = world_.fakes.size();
  EXPECT_EQ(kCommBadAddress, NetGameUtilConnect(utility_.get(), 0x101, nullptr));
  EXPECT_EQ(kCommBadAddress,
            NetGameUtilConnect(utility_.get(), 0x101, std::string(300, '1').c_str()));
  EXPECT_EQ(-1, NetGameUtilConnect(utility_.get(), 0x100, ":4000"));
  EXPECT_EQ(made, world_.fakes.size());
  EXPECT_FALSE(world_.Of(0)->destroyed);
  NetGameUtilReset(utility_.get());
  EXPECT_TRUE(world_.Of(0)->destroyed);
  EXPECT_TRUE(world_.Of(2)->destroyed);
  EXPECT_EQ(nullptr, NetGameUtilComplete(utility_.get()));
}

TEST_F(NetGameUtilFakeTest, StatusBeforeAndAfterCompletion) {
  ASSERT_EQ(0, NetGameUtilConnect(utility_.get(), 0x102, "10.1.2.3:4000"));
  Fake* udp = world_.Of(0);
  udp->localAddress = 0x7F000001;
  udp->localPort = 4001;
  udp->peerAddress = 0xC0A80102;  // negative as a signed result
  udp->peerPort = 4000;
  // Never dereferenced here. The value needs more than 32 bits, so a pointer cut short on its way
  // into the buffer would not compare equal.
  udp->socket = reinterpret_cast<SocketRecord*>(static_cast<uintptr_t>(0x123456789ABCull));
  SocketRecord* socket = nullptr;
  // One byte too short for a pointer, so the status call must refuse it.
  char small[sizeof(SocketRecord*) - 1];
  struct Case {
    const char* selector;
    void* buffer;
    int32_t length;
    int32_t before, after;
  } const cases[] = {
      {"host", nullptr, 0, 0, 0},
      {"join", nullptr, 0, 1, 1},
      {"hoip", nullptr, 0, 0, 0x7F000001},
      {"hprt", nullptr, 0, 0, 4001},
      {"peip", nullptr, 0, 0, static_cast<int32_t>(0xC0A80102u)},
      {"pprt", nullptr, 0, 0, 4000},
      {"sock", &socket, sizeof socket, sizeof socket, sizeof socket},
      {"sock", small, sizeof small, -1, -1},
      {"sock", nullptr, 8, -1, -1},
      {"what", nullptr, 0, -1, -1},
  };
  // The address fields are filled in before the first pass, yet must read 0 there: the selectors
  // report them only once a winner exists. The second pass reads the same fields after the
  // hand-over.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      udp->statusValue = kCommStatusOnline;
      ASSERT_EQ(udp, NetGameUtilComplete(utility_.get()));
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.selector) + (pass == 0 ? " before" : " after"));
      char code[5];
      std::memcpy(code, c.selector, 5);
      EXPECT_EQ(pass == 0 ? c.before : c.after,
                NetGameUtilStatus(utility_.get(), FourCC(code), c.buffer, c.length));
    }
    // The sock selector returns the pointer's size in both passes, so the stored value is what
    // tells them apart: null before completion, the module's socket after.
    EXPECT_EQ(pass == 0 ? nullptr : udp->socket, socket);
  }
}

// ---- real modules

class Client {
 public:
  Client()
      : process_({"/usr/bin/env", "PYTHONPATH=" + RepositoryRoot() + "/tools", "/usr/bin/python3",
                  "-m", "client", "peer"}) {}
  // One command gets one answer line. The calls run in lockstep: an answer left unread would be
  // taken for the next command's.
  std::string Ask(const std::string& line, double seconds = 30) {
    process_.WriteLine(line);
    return process_.ReadLine(seconds);
  }

 private:
  PeerProcess process_;
};

std::string Hex(const std::string& s) { return online_test::Hex(s.data(), s.size()); }

struct ModuleDeleter {
  void operator()(CommModule* m) const {
    if (m != nullptr) m->destroy(m);
  }
};
using Module = std::unique_ptr<CommModule, ModuleDeleter>;

class NetGameUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, SocketCreate(2)); }
  void TearDown() override {
    // Modules and utilities close while the socket layer they run on is still up; the layer stops
    // after them.
    modules_.clear();
    utilities_.clear();
    SocketDestroy(0);
    NetGameUtilSetConstructors(nullptr);
  }
  NetGameUtilRef* Make() {
    // The vector holds owning pointers, so the raw pointer returned stays valid when it grows, but
    // not after utilities_.clear().
    utilities_.emplace_back(NetGameUtilCreate());
    return utilities_.back().get();
  }
  // Polls until the utility hands over a module, which the test then owns.
  CommModule* Complete(NetGameUtilRef* u, double seconds = 30) {
    CommModule* won = nullptr;
    // The poll itself is the hand-over, so its result is caught inside the condition and put into
    // modules_ at once, where it is freed even when an assertion ends the test.
    WaitUntil([&] { return (won = NetGameUtilComplete(u)) != nullptr; }, seconds);
    if (won != nullptr) modules_.emplace_back(won);
    return won;
  }
  static std::string Take(CommModule* m) {
    char buffer[600];
    std::string got;
    WaitUntil([&] {
      // A negative result means nothing has arrived yet and the wait goes on; after 30 s the empty
      // string is returned, which fails the caller's comparison.
      const int32_t n = m->recv(m, buffer, sizeof buffer, nullptr);
      if (n >= 0) got.assign(buffer, static_cast<size_t>(n));
      return n >= 0;
    }, 30);
    return got;
  }
  std::vector<Module> modules_;
  std::vector<Utility> utilities_;
};

TEST_F(NetGameUtilTest, TwoUtilitiesFindEachOtherInBothRolesOverUdpAndTcp) {
  for (uint32_t kinds : {0x100u, 0x200u, 0x300u}) {
    SCOPED_TRACE(kinds);
    NetGameUtilRef* host = Make();
    NetGameUtilRef* join = Make();
    ASSERT_EQ(0, NetGameUtilConnect(host, kinds | 1, "0.0.0.0:5100#g"));
    ASSERT_EQ(0, NetGameUtilConnect(join, kinds | 2, "127.0.0.1:5100#g"));
    CommModule* a = Complete(host);
    CommModule* b = Complete(join);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // With UDP chosen, UDP wins: it is up long before TCP's 5000 ms.
    const char* type = kinds == 0x200 ? "TCP" : "UDP ";
    EXPECT_STREQ(type, a->typeName);
    EXPECT_STREQ(type, b->typeName);
    EXPECT_EQ(1, NetGameUtilStatus(host, FourCC("host"), nullptr, 0));
    EXPECT_EQ(1, NetGameUtilStatus(join, FourCC("join"), nullptr, 0));
    EXPECT_EQ(5100, NetGameUtilStatus(host, FourCC("hprt"), nullptr, 0));
    EXPECT_EQ(5100, NetGameUtilStatus(join, FourCC("pprt"), nullptr, 0));
    // The joiner's own port is not fixed by its text, so the two sides' answers are compared with
    // each other.
    EXPECT_EQ(NetGameUtilStatus(join, FourCC("hprt"), nullptr, 0),
              NetGameUtilStatus(host, FourCC("pprt"), nullptr, 0));
    EXPECT_EQ(0x7F000001, NetGameUtilStatus(join, FourCC("peip"), nullptr, 0));
    SocketRecord* socket = nullptr;
    EXPECT_EQ(static_cast<int32_t>(sizeof socket),
              NetGameUtilStatus(host, FourCC("sock"), &socket, sizeof socket));
    EXPECT_EQ(a->socket, socket);
    EXPECT_NE(nullptr, socket);

    ASSERT_GE(a->send(a, "to join", 7, 0), 1);
    ASSERT_GE(b->send(b, "to host", 7, 0), 1);
    EXPECT_EQ("to join", Take(b));
    EXPECT_EQ("to host", Take(a));
    // The utilities outlive their winners' hand-over without touching them.
    utilities_.clear();
    ASSERT_GE(a->send(a, "again", 5, 0), 1);
    EXPECT_EQ("again", Take(b));
    // Both ends must be gone before the next round listens on port 5100 again.
    modules_.clear();
  }
}

TEST_F(NetGameUtilTest, TalksToTheScriptedClientInBothRoles) {
  for (bool weListen : {true, false}) {
    SCOPED_TRACE(weListen ? "we listen" : "we connect");
    Client client;
    NetGameUtilRef* u = Make();
    if (weListen) {
      ASSERT_EQ(0, NetGameUtilConnect(u, 0x101, "0.0.0.0:4758#game"));
      EXPECT_EQ("port 4759", client.Ask("connect 127.0.0.1:4758#game"));
    } else {
      EXPECT_EQ("port 4758", client.Ask("listen 0.0.0.0:4758#game"));
      ASSERT_EQ(0, NetGameUtilConnect(u, 0x102, "127.0.0.1:4758#game"));
    }
    CommModule* m = Complete(u);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ("state 4", client.Ask("wait 4 30"));
    EXPECT_EQ(weListen ? 4759 : 4758, NetGameUtilStatus(u, FourCC("pprt"), nullptr, 0));
    ASSERT_GE(m->send(m, "ours", 4, 0), 1);
    EXPECT_EQ("recv 1 " + Hex("ours"), client.Ask("recv 30"));
    // rfind from position 0 finds the text only at the very start, so this checks the prefix and
    // ignores the rest of the answer.
    EXPECT_EQ(0u, client.Ask("send " + Hex("theirs")).rfind("sent ", 0));
    EXPECT_EQ("theirs", Take(m));
    modules_.clear();
    utilities_.clear();
  }
}

// Real UDP and TCP modules on the manual clock: TCP is up first, UDP comes up 4999 ms later
// and still wins; TCP alone wins once 5000 ms have passed, not before.
CommModule* gMadeUdp = nullptr;
CommModule* gMadeTcp = nullptr;
CommModule* RecordUdp(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue) {
  return gMadeUdp = CommUdpConstruct(maxPacket, receiveQueue, sendQueue);
}
// Builds the real module and keeps its pointer, since the utility gives a module out only when it
// wins and the test must watch TCP before that.
CommModule* RecordTcp(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue) {
  return gMadeTcp = CommTcpConstruct(maxPacket, receiveQueue, sendQueue);
}

TEST_F(NetGameUtilTest, RealUdpComingUpWithinTheDelayBeatsTcp) {
  const NetGameUtilConstructors recording = {&RecordUdp, &NetGameUtilNoReliableUdp, &RecordTcp,
                                             &NetGameUtilNoModem};
  NetGameUtilSetConstructors(&recording);
  // The library's idle thread runs the timed passes on the clock it started under: the layer
  // starts again on the manual clock, and stops before that clock goes.
  SocketDestroy(0);
  ManualClock clock;
  // Mirror of the clock's milliseconds: each move of the clock below changes both, and the limits
  // are worked out from it.
  uint64_t now = 7000000;
  clock.SetMilliseconds(now);
  ASSERT_EQ(0, SocketCreate(2));
  // Declared after the clock and so run before the clock's destructor, also when an assertion
  // returns early.
  online_test::StopOnExit stopLayer([] { SocketDestroy(0); });
  for (bool udpComes : {true, false}) {
    SCOPED_TRACE(udpComes ? "UDP comes" : "TCP alone");
    NetGameUtilRef* u = Make();
    // A port of its own each time: the first round's closed TCP connection may still hold its.
    const uint16_t port = udpComes ? 5200 : 5210;
    const std::string text = ":" + std::to_string(port) + "#t";
    ASSERT_EQ(0, NetGameUtilConnect(u, 0x301, ("0.0.0.0" + text).c_str()));
    CommModule* tcp = gMadeTcp;
    ASSERT_NE(nullptr, tcp);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_in to = online_test::Loopback(port);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    // The modules' passes run on the socket layer's threads under try-locks, so a pass may be
    // skipped and made up 100 ms later: while the condition does not hold after a short real
    // wait for the arrivals' passes, the clock moves 10 ms on (waiting until the timed work
    // that came due has run). A slow machine only uses more of the clock's steps.
    auto stepUntil = [&](uint64_t limit, const std::function<bool()>& done) {
      for (;;) {
        if (WaitUntil(done, 0.05)) return true;  // done() is asked no more after it held
        if (now >= limit) return false;
        clock.RunUntil(now += 10);
      }
    };
    ASSERT_TRUE(stepUntil(now + 4000, [&] { return tcp->status(tcp) == kCommStatusOnline; }));
    EXPECT_EQ(nullptr, NetGameUtilComplete(u));  // TCP's online time noted now
    // The 5000 ms are counted from the poll above, so the time is taken before the clock moves
    // again.
    const uint64_t tcpUp = now;
    Module udpPeer(CommUdpConstruct(254, 32, 32));
    if (udpComes) {
      ASSERT_EQ(0, udpPeer->connect(udpPeer.get(), ("127.0.0.1" + text).c_str()));
      CommModule* won = nullptr;
      // The clock stops at 4990 ms after TCP, 10 ms short of TCP's turn, so a winner found here
      // can only be UDP.
      stepUntil(tcpUp + 4990, [&] { return (won = NetGameUtilComplete(u)) != nullptr; });
      ASSERT_NE(nullptr, won) << "UDP did not come up within 4990 ms of the manual clock";
      modules_.emplace_back(won);
      EXPECT_STREQ("UDP ", won->typeName);
      EXPECT_LT(now, tcpUp + 5000);
    } else {
      // Jumps straight to the last millisecond of the wait and then one further, to pin down the
      // edge: 4999 gives null, 5000 gives TCP.
      clock.SetMilliseconds(now = tcpUp + 4999);
      EXPECT_EQ(nullptr, NetGameUtilComplete(u));
      clock.SetMilliseconds(now = tcpUp + 5000);
      CommModule* won = NetGameUtilComplete(u);
      ASSERT_EQ(tcp, won);
      modules_.emplace_back(won);
    }
    ::close(fd);
    udpPeer.reset();
    modules_.clear();
    utilities_.clear();
  }
  NetGameUtilSetConstructors(nullptr);
}

// ---- LAN advertising: what goes out is taken at the socket layer's send hook; the services
// of others come from plain sockets, one of them at 10.0.0.7 on this namespace's loopback.

using Bytes = std::vector<uint8_t>;

// Sends can come from the socket layer's threads as well as the test's, so the list is used under
// the mutex; Advertised returns a copy that needs no lock.
struct SendLog {
  std::mutex mutex;
  std::vector<Bytes> sent;
  std::vector<Bytes> Advertised() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<Bytes> packets;
    for (const Bytes& b : sent) {
      if (b.size() == kProtoAdvtPacketSize) packets.push_back(b);
    }
    return packets;
  }
};

int32_t TakeSends(SocketRecord*, int32_t, const void* buffer, int32_t length, const sockaddr*,
                  void* user) {
  auto* log = static_cast<SendLog*>(user);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  std::lock_guard<std::mutex> guard(log->mutex);
  log->sent.emplace_back(bytes, bytes + length);
  return length;
}

// Lays out one announcement by hand: three fixed letters, a byte, a four-byte stamp with the high
// byte first (77 becomes 0, 0, 0, 77), then kind at 8, name at 40, description at 72 and endpoints
// at 264. Copies stop one byte short of each field, 31 of 32 for the kind, so the zero fill ends
// the text.
Bytes Announcement(const std::string& kind, const std::string& name,
                   const std::string& description, const std::string& endpoints,
                   uint32_t stamp = 77) {
  Bytes packet(kProtoAdvtPacketSize, 0);
  std::memcpy(packet.data(), "gTB", 3);
  packet[3] = 30;
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(stamp >> (24 - 8 * i));
  std::memcpy(&packet[8], kind.data(), std::min<size_t>(kind.size(), 31));
  std::memcpy(&packet[40], name.data(), std::min<size_t>(name.size(), 31));
  std::memcpy(&packet[72], description.data(), std::min<size_t>(description.size(), 191));
  std::memcpy(&packet[264], endpoints.data(), std::min<size_t>(endpoints.size(), 119));
  return packet;
}

std::string Field(const Bytes& packet, size_t offset, size_t size) {
  const char* text = reinterpret_cast<const char*>(&packet[offset]);
  // Bounded, so a field filled to its last byte is not read past its end.
  return std::string(text, strnlen(text, size));
}

class NetGameUtilAdvertTest : public NetGameUtilFakeTest {
 protected:
  void SetUp() override {
    NetGameUtilFakeTest::SetUp();
    // Replace succeeds even when an earlier run left the address in place; the command needs the
    // right to change the loopback interface.
    ASSERT_EQ(0, std::system("ip addr replace 10.0.0.7/32 dev lo"));
    ASSERT_EQ(0, SocketCreate(2));
    SocketControl(nullptr, FourCC("sdcb"), 0, reinterpret_cast<void*>(&TakeSends), &log_);
  }
  void TearDown() override {
    NetGameUtilFakeTest::TearDown();  // the utility withdraws while sends are still taken
    SocketControl(nullptr, FourCC("sdcb"), 0, nullptr, nullptr);
    SocketDestroy(0);
  }
  static void From(const char* address, const Bytes& packet) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Binding to the chosen address makes it the sender the listener sees, and a ~ in the
    // endpoints is resolved to that sender. These packets use plain sockets and so pass by the
    // send hook.
    inet_pton(AF_INET, address, &local.sin_addr);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
    const sockaddr_in to = online_test::Loopback(kProtoAdvtPort);
    ASSERT_EQ(static_cast<ssize_t>(packet.size()),
              sendto(fd, packet.data(), packet.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to));
    close(fd);
  }
  std::string Query(const char* kind, int32_t size = 2000, int32_t* lines = nullptr) {
    // Filled with x rather than zeros, so a missing terminator would show up in the returned text.
    std::vector<char> buffer(static_cast<size_t>(size), 'x');
    const int32_t n = NetGameUtilQuery(utility_.get(), kind, buffer.data(), size);
    if (lines != nullptr) *lines = n;
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  // A marker service after the packets under test: one socket's packets are read in order.
  void Settle() {
    // The counter makes each marker new, so one from an earlier call cannot end the wait too soon.
    const std::string name = "marker" + std::to_string(++markers_);
    From("127.0.0.1", Announcement("mark", name, "", "ABC:1"));
    ASSERT_TRUE(WaitUntil([&] { return Query("mark").find(name) != std::string::npos; }));
  }
  SendLog log_;
  int markers_ = 0;
};

TEST_F(NetGameUtilAdvertTest, AdvertListsLocatesAndWithdraws) {
  // Without an advertising module there is nothing to list, find or cancel.
  int32_t none = 0;
  EXPECT_EQ("", Query("game", 100, &none));
  EXPECT_EQ(-1, none);
  EXPECT_EQ(0u, NetGameUtilLocate(utility_.get(), "game", "x"));
  EXPECT_EQ(-1, NetGameUtilWithdraw(utility_.get(), "game", "x"));

  ASSERT_EQ(0, NetGameUtilControl(utility_.get(), FourCC("advf"), 7));
  ASSERT_EQ(0, NetGameUtilAdvert(utility_.get(), "BF-Game", "host", "Hosted here"));
  // Read without waiting: the first announcement must have gone out by the time NetGameUtilAdvert
  // returns.
  std::vector<Bytes> sent = log_.Advertised();
  ASSERT_FALSE(sent.empty());
  const Bytes& ours = sent.back();
  EXPECT_EQ("BF-Game", Field(ours, 8, 32));
  EXPECT_EQ("host", Field(ours, 40, 32));
  EXPECT_EQ("Hosted here", Field(ours, 72, 192));
  EXPECT_EQ("TCP:~1:1024\tUDP:~1:1024", Field(ours, 264, 120));
  EXPECT_EQ(7, ours[3]);

  From("10.0.0.7", Announcement("bf-game", "alpha", "First", "TCP:~1:1024\tUDP:~1:1024", 1));
  // This and the next two carry a tab or line break inside a field, which would break the
  // tab-separated lines of a query; none of them appears in the expected lists.
  From("10.0.0.7", Announcement("BF-Game", "evil\tname", "x", "UDP:~1:1", 2));
  From("10.0.0.7", Announcement("BF-Game", "crlf", "two\r\nforged\tline\tUDP:6.6.6.6:1", "UDP:~1:1", 3));
  From("10.0.0.7", Announcement("BF-Game", "lf", "d", "UDP:~1:1\nforged\td\tUDP:6.6.6.6:1", 4));
  From("127.0.0.1", Announcement("BF-Game", "beta", "Second", "XY:1\tUDP:1.2.3.4:9", 5));
  From("10.0.0.7", Announcement("other", "gamma", "Third", "UDP:~1:1", 6));
  Settle();

  struct Case {
    const char* kind;
    const char* text;
    int32_t lines;
  } const cases[] = {
      {nullptr,  // the stored kind, letter case ignored
       "alpha\tFirst\tTCP:10.0.0.7:1024\nalpha\tFirst\tUDP:10.0.0.7:1024\nbeta\tSecond\tUDP:1.2.3.4:9\n",
       3},
      {"other", "gamma\tThird\tUDP:10.0.0.7:1\n", 1},
      {"none", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind != nullptr ? c.kind : "stored");
    int32_t lines = -2;
    EXPECT_EQ(c.text, Query(c.kind, 2000, &lines));
    EXPECT_EQ(c.lines, lines);
  }
  int32_t lines = -2;
  EXPECT_EQ("alpha\tFirst\tTCP:10.0.0.7:1024\n...\n", Query(nullptr, 40, &lines));
  EXPECT_EQ(1, lines);
  EXPECT_EQ("...\n", Query(nullptr, 10, &lines));
  EXPECT_EQ(0, lines);
  Query(nullptr, 4, &lines);
  EXPECT_EQ(-1, lines);

  EXPECT_EQ(0x0A000007u, NetGameUtilLocate(utility_.get(), nullptr, "ALPHA"));
  EXPECT_EQ(0u, NetGameUtilLocate(utility_.get(), nullptr, "absent"));

  const size_t before = log_.Advertised().size();
  EXPECT_EQ(-1, NetGameUtilWithdraw(utility_.get(), "BF-Game", "nobody"));
  EXPECT_EQ(0, NetGameUtilWithdraw(utility_.get(), "BF-Game", "host"));
  // The withdrawal goes out with an empty endpoint list at the module's next pass.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<Bytes> now = log_.Advertised();
    // Starts at the count taken before the withdrawal, so an earlier announcement cannot match.
    for (size_t i = before; i < now.size(); ++i) {
      if (Field(now[i], 40, 32) == "host" && Field(now[i], 264, 120).empty()) return true;
    }
    return false;
  }));
}

// Both role bits together, as in 0x303, mean find: the roles are settled once the peer is heard.
// The first text has 6 + 26 = 32 characters, one more than the name holds, and is refused.
TEST_F(NetGameUtilAdvertTest, FindModeAnnouncesThenListensOrConnectsOnceThePeerIsSeen) {
  // The text names the announcement, whose name holds 31 characters.
  EXPECT_EQ(kCommBadAddress,
            NetGameUtilConnect(utility_.get(), 0x303, (":5400#" + std::string(26, 'n')).c_str()));
  ASSERT_EQ(0, NetGameUtilConnect(utility_.get(), 0x303, ":5400#find"));
  EXPECT_TRUE(world_.fakes.empty()) << "no module before the peer is seen";
  bool announced = false;
  for (const Bytes& b : log_.Advertised()) {
    if (Field(b, 8, 32) == "RqUtil" && Field(b, 40, 32) == ":5400#find" &&
        Field(b, 264, 120) == "TCP:~1:1024\tUDP:~1:1024") {
      announced = true;
    }
  }
  EXPECT_TRUE(announced);
  EXPECT_EQ(nullptr, NetGameUtilComplete(utility_.get()));
  EXPECT_TRUE(world_.fakes.empty());

  // Another name is not our peer.
  From("10.0.0.7", Announcement("RqUtil", ":5400#other", "", "UDP:~1:1024", 8));
  From("10.0.0.7", Announcement("RqUtil", ":5400#find", "", "UDP:~1:1024", 9));
  ASSERT_TRUE(WaitUntil([&] {
    // The polls do the looking: the modules are started from this call once the peer's
    // announcement is in, and its result does not matter while the fakes are still connecting.
    NetGameUtilComplete(utility_.get());
    return !world_.fakes.empty();
  }));
  // Both kinds start; this host's address toward 10.0.0.7 is 10.0.0.7 itself, not lower, so
  // this side listens with the text as given.
  Fake* udp = world_.Of(0);
  Fake* tcp = world_.Of(2);
  ASSERT_NE(nullptr, udp);
  ASSERT_NE(nullptr, tcp);
  EXPECT_EQ(":5400#find", udp->listened);
  EXPECT_EQ(":5400#find", tcp->listened);
  EXPECT_EQ(1, NetGameUtilStatus(utility_.get(), FourCC("host"), nullptr, 0));
  udp->statusValue = kCommStatusOnline;
  EXPECT_EQ(udp, NetGameUtilComplete(utility_.get()));
  EXPECT_TRUE(tcp->destroyed);
}

}  // namespace
}  // namespace net_game_util_test
