// The message sender over the real game packet link, on loopback sockets, to three consoles
// written from the wire format (tests/net/peers/session_console.py: the scripted client's
// member and session.py's SessionClient). Our sends are lost, duplicated and swapped with the
// next one; the consoles lose and duplicate theirs, and their jitter reorders them. Ten
// thousand messages, each to everyone, to one player or to all but one, carry their index:
// every console must end with exactly its own, once each and in order.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "online/core/online_hooks.h"
#include "online/links/comm_udp.h"
#include "online/links/net_game_link.h"
#include "online/sockets/socket_layer.h"
#include "server/online/online_pool_hooks.h"
#include "session_test_support.h"
#include "support/online_test_support.h"
#include "support/send_faults.h"
#include "support/ssl_test_support.h"
#include "system/memory_manager.h"

namespace {

using net_test::RecordingObject;
using net_test::SessionFixture;
using online_test::PeerProcess;
using online_test::WaitUntil;

constexpr int kSenderLinkFirstPort = 4800;
constexpr int kSenderLinkConsoles = 3;
constexpr uint32_t kSenderLinkMessages = 10000;
constexpr int kSenderLinkValueBits = 14;
constexpr uint32_t kSenderLinkFamily = 61;
// Messages queued after the first one a console still lacks: far below what the rings take,
// so that a slow console never stalls (the test is about loss, not overflow).
constexpr uint32_t kSenderLinkInFlight = 400;
constexpr int kSenderLinkPerTick = 24;

class SenderLinkConsole {
 public:
  SenderLinkConsole()
      : process_({"/usr/bin/python3", RepositoryRoot() + "/tests/net/peers/session_console.py"}) {}
  std::string Ask(const std::string& line) {
    process_.WriteLine(line);
    return process_.ReadLine(60);
  }
  void StartPoll() { process_.WriteLine("poll 0.05"); }
  // The answer to StartPoll: messages delivered so far and the player index (-1: none yet).
  // False when the console did not answer as it should.
  bool EndPoll(size_t& delivered, int& playerIndex) {
    std::istringstream words(process_.ReadLine(60));
    std::string word;
    long count = -1;
    words >> word >> count >> playerIndex;
    if (word != "got" || count < 0) return false;
    delivered = static_cast<size_t>(count);
    return true;
  }
  std::vector<uint32_t> List() {
    std::istringstream words(Ask("list"));
    std::string word;
    words >> word;
    std::vector<uint32_t> values;
    uint32_t value = 0;
    while (words >> value) values.push_back(value);
    return values;
  }

 private:
  PeerProcess process_;
};

class NetSenderLinkTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The online library's links run on real time, so the session does too; every driver
    // tick is a send tick.
    SetTimeSource(nullptr);
    tuning_ = DefaultNetTuning();
    tuning_.sendIntervalMs = 0;
    InstallNetHostHooks(&tuning_, hostCallbacks);
    Links().Uninstall();  // the online library's link from here on
    MemoryManager_Startup();
    OnlineHookTable table;
    InstallOnlineHooks(&table);
    InstallOnlineHookTable(&table);
    faults_.Install();
    ASSERT_EQ(0, SocketCreate(2));
    target_ = std::make_unique<RecordingObject>(kSenderLinkFamily, std::vector<int>{});
  }
  void TearDown() override {
    GetSessionManager().Reset();
    for (NetGameLink* link : links_) NetGameLinkDestroy(link);  // each owns its module
    links_.clear();
    target_.reset();
    SocketDestroy(0);
    faults_.Uninstall();
    InstallNetHostHooks(nullptr, hostCallbacks);
    SessionFixture::TearDown();
  }

  NetTuningRecord tuning_{};
  // Seeded loss, duplicates and swaps (a datagram held back until the next one to its socket
  // has gone) on our side's sends; the swaps from when every console is online.
  online_test::SendFaults faults_{4848, {0.15, 0.1}};
  std::vector<NetGameLink*> links_;
  std::unique_ptr<RecordingObject> target_;
};

TEST_F(NetSenderLinkTest, TenThousandMessagesReachThreeConsolesOnceAndInOrderThroughALossyLink) {
  std::vector<std::unique_ptr<SenderLinkConsole>> consoles;
  std::vector<uint8_t> players;
  for (int k = 0; k < kSenderLinkConsoles; ++k) {
    SCOPED_TRACE(k);
    consoles.push_back(std::make_unique<SenderLinkConsole>());
    CommModule* module = CommUdpConstruct(600, 128, 128);
    ASSERT_NE(module, nullptr);
    const std::string port = std::to_string(kSenderLinkFirstPort + k);
    ASSERT_EQ(0, module->listen(module, ("0.0.0.0:" + port +
                                         "#$7f000001$7f000001-$7f000001$7f000001").c_str()));
    ASSERT_EQ("state 4", consoles.back()->Ask("join " + port + " " + std::to_string(77 + k) +
                                              " 0.15 0.1 0 30"));
    ASSERT_TRUE(WaitUntil([&] { return module->status(module) == kCommStatusOnline; }, 30));
    NetGameLink* link = NetGameLinkCreate(module, true, 4096);
    ASSERT_NE(link, nullptr);
    links_.push_back(link);
    const uint32_t remoteId = 100 + static_cast<uint32_t>(k);
    const uint32_t id =
        AddPeerConnection(PeerLinkRecord{link, 0x7F000001, 0, remoteId}, remoteId, "player");
    GameConnection* connection = GetSessionManager().FindConnection(id);
    ASSERT_NE(connection, nullptr);
    players.push_back(connection->PlayerIndex());
    ASSERT_EQ("ok", consoles.back()->Ask("target " + std::to_string(target_->netId) + " " +
                                         std::to_string(kSenderLinkValueBits)));
  }
  faults_.SetHold(0.15);

  std::mt19937 random(4849);
  std::vector<std::vector<uint32_t>> want(kSenderLinkConsoles);
  std::vector<size_t> delivered(kSenderLinkConsoles, 0);
  std::vector<int> indices(kSenderLinkConsoles, -1);
  uint32_t queued = 0;
  // The first message some console still lacks (all queued ones when none lacks any).
  auto oldestLacking = [&] {
    uint32_t oldest = queued;
    for (int k = 0; k < kSenderLinkConsoles; ++k) {
      const auto& w = want[static_cast<size_t>(k)];
      const size_t d = delivered[static_cast<size_t>(k)];
      if (d < w.size() && w[d] < oldest) oldest = w[d];
    }
    return oldest;
  };
  auto done = [&] {
    if (queued < kSenderLinkMessages) return false;
    for (int k = 0; k < kSenderLinkConsoles; ++k) {
      if (delivered[static_cast<size_t>(k)] < want[static_cast<size_t>(k)].size()) return false;
    }
    return true;
  };
  // Only a hang reaches this.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << queued << " queued; " << [&] {
      std::ostringstream state;
      for (int k = 0; k < kSenderLinkConsoles; ++k) {
        const GameConnection* c = ConnectionOf(players[static_cast<size_t>(k)]);
        state << " console " << k << ": " << delivered[static_cast<size_t>(k)] << " of "
              << want[static_cast<size_t>(k)].size() << ", index "
              << indices[static_cast<size_t>(k)] << ", level "
              << (c != nullptr ? static_cast<long>(c->Level()) : -1L);
      }
      return state.str();
    }();
    for (int n = 0; n < kSenderLinkPerTick && queued < kSenderLinkMessages &&
                    queued - oldestLacking() < kSenderLinkInFlight;
         ++n, ++queued) {
      const uint8_t one = players[random() % players.size()];
      const uint32_t kind = random() % 3;
      const PeerMask mask =
          kind == 0 ? kEveryPeer : kind == 1 ? PeerMaskOf(one) : PeerMaskExcept(one);
      Sender().BeginMessage(*target_, mask).WriteBits(queued, kSenderLinkValueBits);
      ASSERT_TRUE(Sender().SendMessage());
      for (int k = 0; k < kSenderLinkConsoles; ++k) {
        if ((mask & PeerMaskOf(players[static_cast<size_t>(k)])) != 0) {
          want[static_cast<size_t>(k)].push_back(queued);
        }
      }
    }
    GetNetDriver()->Tick();
    // The consoles take the packets side by side, each answering what it got.
    for (auto& console : consoles) console->StartPoll();
    for (int k = 0; k < kSenderLinkConsoles; ++k) {
      ASSERT_TRUE(consoles[static_cast<size_t>(k)]->EndPoll(delivered[static_cast<size_t>(k)],
                                                           indices[static_cast<size_t>(k)]))
          << "console " << k;
    }
  }
  for (int k = 0; k < kSenderLinkConsoles; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(indices[static_cast<size_t>(k)], players[static_cast<size_t>(k)]);
    EXPECT_GT(want[static_cast<size_t>(k)].size(), 5000u);
    EXPECT_EQ(consoles[static_cast<size_t>(k)]->List(), want[static_cast<size_t>(k)]);
  }
  EXPECT_EQ(Sender().GetCounters().stalledPeers, 0u);
}

}  // namespace
