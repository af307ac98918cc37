// The game connection over the real game packet link, on loopback sockets, to a console's end
// written from the wire format (tests/net/peers/game_console.py: the scripted client's member,
// its game link and gamepacket's PeerConnection, which acknowledges every packet). Both sides
// lose and duplicate datagrams, and the console's jitter reorders its acknowledgements. State
// that was lost arrives once it is dirtied again, and no send record outlives the window that
// acknowledges its packet.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "online/core/online_hooks.h"
#include "online/links/comm_udp.h"
#include "online/links/net_game_link.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/send_faults.h"
#include "support/ssl_test_support.h"
#include "server/online/online_pool_hooks.h"
#include "system/memory_manager.h"

namespace {

using net_test::NetworkFixture;
using net_test::RecordingObject;
using online_test::PeerProcess;
using online_test::WaitUntil;

constexpr int kLinkTestPort = 4790;

struct LinkSenderState : ReliableBlockState {
  uint32_t PreviousBlockEnd(uint8_t) const override { return 0; }
  void LowerPreviousBlockEnd(uint8_t, uint32_t) override {}
};

class GameConsole {
 public:
  GameConsole()
      : process_({"/usr/bin/python3", RepositoryRoot() + "/tests/net/peers/game_console.py"}) {}
  std::string Ask(const std::string& line) {
    process_.WriteLine(line);
    return process_.ReadLine(60);
  }
  // Polls; the last first field seen for each id and how many entries carried it.
  struct Seen {
    int packets = -1;
    std::map<uint32_t, std::pair<long, int>> ids;
  };
  Seen Poll() {
    Seen seen;
    std::istringstream words(Ask("poll 0.05"));
    std::string word;
    words >> word;
    if (word != "seen") return seen;
    words >> seen.packets;
    while (words >> word) {
      const size_t eq = word.find('='), slash = word.find('/');
      seen.ids[static_cast<uint32_t>(std::stoul(word.substr(0, eq)))] = {
          std::stol(word.substr(eq + 1, slash - eq - 1)), std::stoi(word.substr(slash + 1))};
    }
    return seen;
  }

 private:
  PeerProcess process_;
};

class GameConnectionLinkTest : public NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    Links().Uninstall();  // the online library's link from here on
    // The online library allocates through the server's hooks, as in the server.
    MemoryManager_Startup();
    OnlineHookTable table;
    InstallOnlineHooks(&table);
    InstallOnlineHookTable(&table);
    faults_.Install();
    ASSERT_EQ(0, SocketCreate(2));
  }
  void TearDown() override {
    GetSessionManager().SetMessageSender(nullptr, nullptr);
    GetSessionManager().Reset();
    NetGameLinkDestroy(link_);  // owns the module
    link_ = nullptr;
    SocketDestroy(0);
    faults_.Uninstall();
    NetworkFixture::TearDown();
  }

  // One network tick: send, clear the dirty masks, take what arrived.
  void Tick(GameConnection* connection) {
    SessionManager& session = GetSessionManager();
    connection->SendUpdate(false, session.PacketStream(), session.FrameBuffer());
    for (auto* n = session.Objects().First(); n != nullptr; n = session.Objects().Next(n)) {
      n->value.object->ClearDirtyMask();
    }
    BitStream& stream = session.PacketStream();
    stream.Reset();
    while (ReceiveFrame(connection->Peer(), stream) == kFrameLoaded) {
      connection->ReceivePacket(stream);
    }
    // Every record waits for a packet the peer has not acknowledged yet.
    for (int i = 0; i < connection->SendRecordCount(); ++i) {
      EXPECT_GT(static_cast<int32_t>(connection->SendRecordAt(i).packetSequence -
                                     connection->Acked().latest),
                0);
    }
  }

  // Seeded loss and duplicates on our side's sends.
  online_test::SendFaults faults_{4242, {0.2, 0.1}};
  NetGameLink* link_ = nullptr;
};

TEST_F(GameConnectionLinkTest, LostStateArrivesOnceDirtiedAgainAndNoRecordOutlivesItsWindow) {
  GameConsole console;
  CommModule* module = CommUdpConstruct(600, 128, 128);
  ASSERT_NE(module, nullptr);
  const std::string port = std::to_string(kLinkTestPort);
  ASSERT_EQ(0, module->listen(module, ("0.0.0.0:" + port +
                                       "#$7f000001$7f000001-$7f000001$7f000001").c_str()));
  ASSERT_EQ("state 4", console.Ask("join " + port + " 9 0.2 0.1 0 30"));
  ASSERT_TRUE(WaitUntil([&] { return module->status(module) == kCommStatusOnline; }, 30));
  link_ = NetGameLinkCreate(module, true, 4096);
  ASSERT_NE(link_, nullptr);

  RecordingObject state(47, {16});
  LinkSenderState senderState;
  RecordingObject sender(1, {8});
  GetSessionManager().SetMessageSender(&sender, &senderState);
  const uint32_t id =
      GetSessionManager().AddConnection(PeerLinkRecord{link_, 0x7F000001, 0, 1}, 1, 3);
  GameConnection* connection = GetSessionManager().FindGameConnection(id);
  ASSERT_NE(connection, nullptr);
  connection->SetLevel(3);
  ASSERT_EQ("ok", console.Ask("widths " + std::to_string(state.netId) + " 16"));
  ASSERT_EQ("ok", console.Ask("widths " + std::to_string(sender.netId) + " 8"));

  for (uint32_t value = 1; value <= 15; ++value) {
    SCOPED_TRACE(value);
    state.values = {value};
    // Sent unreliably: a lost update comes again only because the state is dirtied again.
    ASSERT_TRUE(WaitUntil(
        [&] {
          state.dirtyMask = 1;
          sender.dirtyMask = 1;  // a message block every tick
          Tick(connection);
          return console.Poll().ids[state.netId].first == static_cast<long>(value);
        },
        60));
  }
  // Quiet now: every block's packet is acknowledged or lost and sent again, until none waits.
  ASSERT_TRUE(WaitUntil(
      [&] {
        Tick(connection);
        console.Poll();
        return connection->SendRecordCount() == 0;
      },
      60));
  // Nothing dirty: no further packet carries the state.
  const int carried = console.Poll().ids[state.netId].second;
  for (int i = 0; i < 10; ++i) Tick(connection);
  EXPECT_EQ(console.Poll().ids[state.netId].second, carried);
  EXPECT_GT(connection->Received().latest, 10u);
}

}  // namespace
