// UDP comm over real sockets: against itself, against the scripted client (tools/client, written
// from the wire tables) in both roles, with hand-made datagrams, and under seeded faults on
// both sides.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "online/links/comm_udp.h"
#include "online/core/lobby_string_hash.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/send_faults.h"
#include "support/ssl_test_support.h"

namespace comm_udp_peer_test {
namespace {

using online_test::PeerProcess;
using online_test::WaitUntil;

struct Deleter {
  void operator()(CommModule* m) const { m->destroy(m); }
};
using Module = std::unique_ptr<CommModule, Deleter>;

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = line.find(' ', at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return words;
}

class Client {
 public:
  Client()
      : process_({"/usr/bin/env", "PYTHONPATH=" + RepositoryRoot() + "/tools", "/usr/bin/python3",
                  "-m", "client", "peer"}) {}
  std::string Ask(const std::string& line, double seconds = 30) {
    process_.WriteLine(line);
    return process_.ReadLine(seconds);
  }
  // "port N" of listen, connect and bind.
  uint16_t Port(const std::string& line) {
    const std::string answer = Ask(line);
    EXPECT_EQ(0u, answer.rfind("port ", 0)) << answer;
    return answer.rfind("port ", 0) == 0 ? static_cast<uint16_t>(std::stoi(answer.substr(5))) : 0;
  }

 private:
  PeerProcess process_;
};

// The owner's side of a record: packets taken as they come.
std::vector<std::string> TakeAll(CommModule* m) {
  std::vector<std::string> got;
  char buffer[600];
  int32_t n;
  while ((n = m->recv(m, buffer, sizeof buffer, nullptr)) >= 0) got.emplace_back(buffer, n);
  return got;
}

std::string Hex(const std::string& s) { return online_test::Hex(s.data(), s.size()); }

class CommUdpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, SocketCreate(2)); }
  void TearDown() override {
    modules_.clear();
    SocketDestroy(0);
    faults_.Uninstall();
  }
  CommModule* Make(int32_t maxPacket = 512) {
    modules_.emplace_back(CommUdpConstruct(maxPacket, 256, 256));
    return modules_.back().get();
  }
  static bool Online(CommModule* m) { return m->status(m) == kCommStatusOnline; }

  // Seeded loss, duplicates and reordering of the socket layer's sends, for the tests that
  // install them; outlives TearDown's destroys, which still send.
  online_test::SendFaults faults_{12345};
  std::vector<Module> modules_;
};

TEST_F(CommUdpPeerTest, PortRulesAndTwoRecordsSharingOneSocket) {
  CommModule* listener = Make();
  CommModule* first = Make();
  CommModule* second = Make();
  ASSERT_EQ(0, listener->listen(listener, "0.0.0.0:3658#one"));
  // One port: from 3659 to 3658. Two ports: the first is local.
  ASSERT_EQ(0, first->connect(first, "127.0.0.1:3658#one"));
  ASSERT_TRUE(WaitUntil([&] { return Online(first) && Online(listener); }, 30));
  EXPECT_EQ(3659, listener->peerPort);
  EXPECT_EQ(3658, first->peerPort);
  EXPECT_EQ(3659, first->localPort);

  CommModule* other = Make();
  ASSERT_EQ(0, other->listen(other, "0.0.0.0:3700#two"));
  ASSERT_EQ(0, second->connect(second, "127.0.0.1:3659:3700#two"));  // local 3659: shared
  EXPECT_EQ(first->socket, second->socket);
  ASSERT_TRUE(WaitUntil([&] { return Online(second) && Online(other); }, 30));
  EXPECT_EQ(3659, other->peerPort);

  // Destroying one leaves the other working.
  for (auto& m : modules_) {
    if (m.get() == first) m.reset();
  }
  ASSERT_EQ(1, second->send(second, "still", 5, 0));
  ASSERT_TRUE(WaitUntil([&] { return other->peek(other, nullptr, 0, nullptr) == 5; }, 30));
}

// While no socket record can be had, a listen on a port that another record holds open
// shares that record's socket, and only a listen on a closed port fails.
OnlineHookTable gHooks;
void* NoSocketRecords(const char* name, size_t size, uint32_t flags) {
  const size_t length = std::strlen(name);
  if (length >= 4 && std::strcmp(name + length - 4, "dsoc") == 0) return nullptr;
  return gHooks.taggedAlloc(name, size, flags);
}

TEST_F(CommUdpPeerTest, AListenOnAnOpenPortNeedsNoSocketOfItsOwn) {
  CommModule* first = Make();
  ASSERT_EQ(0, first->listen(first, "0.0.0.0:3658:3658#one"));
  gHooks = GetOnlineHookTable();
  OnlineHookTable failing = gHooks;
  failing.taggedAlloc = NoSocketRecords;
  InstallOnlineHookTable(&failing);
  CommModule* second = Make();
  CommModule* elsewhere = Make();
  const int32_t shared = second->listen(second, "0.0.0.0:3658:3658#two");
  const int32_t closed = elsewhere->listen(elsewhere, "0.0.0.0:3700:3700#three");
  InstallOnlineHookTable(&gHooks);
  EXPECT_EQ(shared, 0);
  EXPECT_EQ(second->socket, first->socket);
  EXPECT_EQ(closed, kCommNoSocket);
  EXPECT_EQ(elsewhere->socket, nullptr);
}

TEST_F(CommUdpPeerTest, TalksToTheScriptedClientInBothRoles) {
  for (bool weListen : {true, false}) {
    SCOPED_TRACE(weListen ? "we listen" : "we connect");
    Client client;
    CommModule* m = Make();
    if (weListen) {
      ASSERT_EQ(0, m->listen(m, "0.0.0.0:4658#game"));
      EXPECT_EQ(4659, client.Port("connect 127.0.0.1:4658#game"));
    } else {
      EXPECT_EQ(4658, client.Port("listen 0.0.0.0:4658#game"));
      ASSERT_EQ(0, m->connect(m, "127.0.0.1:4658#game"));
    }
    EXPECT_EQ("state 4", client.Ask("wait 4 30"));
    ASSERT_TRUE(WaitUntil([&] { return Online(m); }, 30));

    // Twenty small packets leave in bundles; the client reads them in order.
    for (int i = 0; i < 20; ++i) {
      const std::string p = "p" + std::to_string(100 + i);
      ASSERT_GE(m->send(m, p.data(), 4, 0), 1);
    }
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ("recv 1 " + Hex("p" + std::to_string(100 + i)), client.Ask("recv 30"));
    }
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(0u, client.Ask("send " + Hex("c" + std::to_string(i))).rfind("sent ", 0));
    }
    std::vector<std::string> got;
    ASSERT_TRUE(WaitUntil([&] {
      for (auto& p : TakeAll(m)) got.push_back(p);
      return got.size() >= 5;
    }, 30));
    EXPECT_EQ((std::vector<std::string>{"c0", "c1", "c2", "c3", "c4"}), got);
    modules_.clear();
  }
}

// Hand-made datagrams from the client's encoder to a connected record.
TEST_F(CommUdpPeerTest, CaseTableOfHandMadeDatagrams) {
  Client client;
  const uint16_t port = client.Port("bind 4658");
  ASSERT_EQ(4658, port);
  CommModule* m = Make();
  ASSERT_EQ(0, m->connect(m, "127.0.0.1:4658#game"));
  const std::string game = std::to_string(LobbyStringHash("game"));
  auto capture = [&] { return Words(client.Ask("capture 10")); };
  std::vector<std::string> request = capture();
  ASSERT_EQ(3u, request.size());
  ASSERT_EQ(0u, request[2].rfind("00000001", 0));
  const std::string ours = request[1];
  ASSERT_EQ("sent", client.Ask("raw " + ours + " 2 " + game + " -"));
  ASSERT_TRUE(WaitUntil([&] { return Online(m); }, 30));

  struct Case {
    const char* name;
    std::string raw;                  // words after "raw PORT"
    std::vector<std::string> packets;  // what the owner then reads
    uint32_t lostAfter;
  };
  const Case cases[] = {
      {"in order", "256 255 61", {"a"}, 0},
      {"gap of 2", "259 255 62", {}, 2},
      {"repeat", "256 255 61", {}, 2},
      {"bad bundle length", "0x10000102 255 620963", {}, 2},
      {"appended number under 256", "0x20000101 255 63 62 61", {}, 2},
      {"bundle", "258 255 63 62", {"b", "c"}, 2},
      {"word 0", "0 0 -", {}, 2},
      {"word 6", "6 0 -", {}, 2},
      {"disconnect with another identifier", "3 12345 -", {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t before = m->packetsReceived.load() + CommUdpMalformedDatagrams();
    ASSERT_EQ("sent", client.Ask("raw " + ours + " " + c.raw));
    std::vector<std::string> got;
    EXPECT_TRUE(WaitUntil([&] {
      for (auto& p : TakeAll(m)) got.push_back(p);
      return got.size() >= c.packets.size() &&
             m->packetsReceived.load() + CommUdpMalformedDatagrams() > before;
    }, 30));
    EXPECT_EQ(c.packets, got);
    EXPECT_EQ(c.lostAfter, m->packetsLost.load());
    EXPECT_EQ(kCommStatusOnline, m->status(m));
  }
  // The gap was answered with kind 4 asking for 257.
  bool sawResend = false;
  for (int i = 0; i < 20 && !sawResend; ++i) {
    const std::vector<std::string> d = capture();
    if (d.size() == 3 && d[2].rfind("00000004" "00000101", 0) == 0) sawResend = true;
  }
  EXPECT_TRUE(sawResend);
  // A request with another identifier ends the connection.
  ASSERT_EQ("sent", client.Ask("raw " + ours + " 1 7 -"));
  ASSERT_TRUE(WaitUntil([&] { return CommUdpState(m) == kCommUdpClosed; }, 30));
}

TEST_F(CommUdpPeerTest, FaultsOnBothSides) {
  faults_.SetRates({0.10, 0.05, 0.05});
  SocketDestroy(0);
  faults_.Install();
  ASSERT_EQ(0, SocketCreate(2));

  Client client;
  CommModule* m = Make();
  ASSERT_EQ(0, m->listen(m, "0.0.0.0:4658#game"));
  client.Port("connect 127.0.0.1:4658#game");
  EXPECT_EQ("ok", client.Ask("faults 3 0.1 0.05 0 40"));
  EXPECT_EQ("state 4", client.Ask("wait 4 60"));
  ASSERT_TRUE(WaitUntil([&] { return Online(m); }, 60));

  constexpr int kCount = 60;
  for (int i = 0; i < kCount; ++i) {
    const std::string r = "r" + std::to_string(1000 + i);
    const std::string u = "u" + std::to_string(1000 + i);
    ASSERT_EQ("sent", client.Ask("send " + Hex(r)).substr(0, 4));
    ASSERT_EQ("sent 1", client.Ask("sendu " + Hex(u)));
    ASSERT_GE(m->send(m, r.data(), 5, 0), 1);
    // A game's pace (30 Hz): unreliable numbers are only 7 bits, so a burst reordered by more
    // than the 32 numbers a receiver remembers could not be told from new packets.
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  std::vector<std::string> reliable, unreliable;
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& p : TakeAll(m)) (p[0] == 'r' ? reliable : unreliable).push_back(p);
    return reliable.size() >= kCount;
  }, 120));
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back("r" + std::to_string(1000 + i));
  EXPECT_EQ(expected, reliable);
  std::vector<std::string> sorted = unreliable;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()))
      << ::testing::PrintToString(unreliable);
  EXPECT_GE(m->packetsLost.load() + unreliable.size(), static_cast<uint32_t>(kCount) - 10);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ("recv 1 " + Hex(expected[i]), client.Ask("recv 120")) << i;
  }
  EXPECT_GT(faults_.Lost(), 0);  // the faults did happen
}

// ---- a receive pass that finds the module lock busy

// While the owner's thread holds the module lock (here inside a record's callback), a datagram
// that arrives finds the lock busy and waits in the socket layer, which takes no other from
// that socket meanwhile. Its pass runs as the owner lets the lock go: on a clock that stands
// still no timed pass would ever come, and under a busy owner such datagrams were handled one
// per timed pass while the peers' traffic filled the socket until it dropped.
struct CommUdpBusyOwner {
  std::thread::id thread;
  bool armed = false;
  int fd = -1;
  sockaddr_in to{};
  std::vector<uint8_t> datagram;
  bool skipped = false;
};
CommUdpBusyOwner* gCommUdpBusyOwner = nullptr;

void CommUdpHoldTheLock(CommModule*, uint32_t) {
  CommUdpBusyOwner* busy = gCommUdpBusyOwner;
  if (busy == nullptr || !busy->armed || std::this_thread::get_id() != busy->thread) return;
  busy->armed = false;
  ::sendto(busy->fd, busy->datagram.data(), busy->datagram.size(), 0,
           reinterpret_cast<const sockaddr*>(&busy->to), sizeof busy->to);
  busy->skipped = WaitUntil([] { return CommUdpSkippedPasses() > 0; }, 30);
}

int32_t CommUdpBusyWireSend(void*, const uint8_t*, int32_t length, const sockaddr_in&) { return length; }

class CommUdpBusyLockTest : public CommUdpPeerTest {
 protected:
  void TearDown() override {
    gCommUdpBusyOwner = nullptr;
    if (fd_ >= 0) close(fd_);
    CommUdpPeerTest::TearDown();
  }
  online_test::ManualClock clock_{5'000'000'000'000};  // stands still
  int fd_ = -1;
};

TEST_F(CommUdpBusyLockTest, APassSkippedForTheBusyLockRunsWhenTheOwnerLetsTheLockGo) {
  constexpr uint16_t kListenPort = 3740;
  CommModule* listener = Make();
  ASSERT_EQ(0, listener->listen(listener, ("0.0.0.0:" + std::to_string(kListenPort) + "#busy").c_str()));
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd_, 0);
  const sockaddr_in any = online_test::Loopback(0);
  ASSERT_EQ(0, bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any));
  const sockaddr_in to = online_test::Loopback(kListenPort);
  // A first datagram while the lock is free: it is taken at once, and the socket's timed pass
  // is not due again while the clock stands.
  const uint32_t malformed = CommUdpMalformedDatagrams();
  const uint8_t junk[3] = {1, 2, 3};
  ASSERT_EQ(3, ::sendto(fd_, junk, sizeof junk, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
  ASSERT_TRUE(WaitUntil([&] { return CommUdpMalformedDatagrams() > malformed; }, 30));
  ASSERT_EQ(0u, CommUdpSkippedPasses());

  CommUdpBusyOwner busy;
  busy.thread = std::this_thread::get_id();
  busy.fd = fd_;
  busy.to = to;
  const uint32_t identifier = LobbyStringHash("busy");
  busy.datagram = {0, 0, 0, 1, static_cast<uint8_t>(identifier >> 24), static_cast<uint8_t>(identifier >> 16),
                   static_cast<uint8_t>(identifier >> 8), static_cast<uint8_t>(identifier)};
  gCommUdpBusyOwner = &busy;
  CommUdpWire wire{};
  wire.send = &CommUdpBusyWireSend;
  wire.localAddress = 0x7F000001;
  wire.localPort = 3741;
  CommModule* owner = Make();
  ASSERT_EQ(0, CommUdpWireListen(owner, "0.0.0.0:3741#own", &wire));
  busy.armed = true;
  owner->callback(owner, &CommUdpHoldTheLock);  // called by the next pass: the one below
  CommUdpWireDatagram(&wire, nullptr, 0, online_test::Loopback(0), GetSdkTick());
  ASSERT_FALSE(busy.armed) << "the callback ran on this thread";
  ASSERT_TRUE(busy.skipped) << "the request's pass found the lock busy";
  EXPECT_EQ(kCommStatusOnline, listener->status(listener)) << "the request was taken as the lock went";
  EXPECT_EQ(0u, CommUdpSkippedPasses());
  uint8_t answer[16] = {};
  timeval wait{30, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ASSERT_EQ(8, ::recv(fd_, answer, sizeof answer, 0));
  EXPECT_EQ(kCommUdpAccept, uint32_t{answer[3]});
}

}  // namespace
}  // namespace comm_udp_peer_test
