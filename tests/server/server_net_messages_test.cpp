// The start-up's registration of the message ids (the composition root's game network): with
// the network's own ids and the server's of the families it owns, every id of the table has a
// handler, and the handlers of 15 and 147 read their messages whole (ending the packet only
// where a body's length is unknown).

#include "server/match/server_net_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_chat.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/objects/net_object.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"
#include "server/app/composition_root.h"
#include "server/data/core_game.h"
#include "server/match/admin_commands.h"
#include "server/match/server_avatar_install.h"
#include "server/match/vote_state.h"

namespace {

TEST(ServerNetMessages, EveryIdOfTheTableIsRegisteredOnce) {
  ResetNetIdRegistry();
  WireGameNetwork();
  WireGameNetwork();  // harmless again
  NetIdRegistry& registry = GetNetIdRegistry();
  EXPECT_EQ(registry.Count(), kNetMessageIdCount + 1);
  for (const NetMessageId& id : kNetMessageIds) {
    EXPECT_TRUE(registry.IsRegistered(id.id)) << id.family;
    EXPECT_NE(registry.FindHandler(id.id), nullptr) << id.family;
  }
  EXPECT_NE(FindHandler(kNetMessageIdAdminCommands), &RefuseUnbuiltFamily);
  EXPECT_NE(FindHandler(kNetMessageIdChat), &RefuseUnbuiltFamily);
  // The server avatars' answers and pool come with the messages.
  EXPECT_TRUE(ServerAvatarServicesOfServerInstalled());
  ResetNetIdRegistry();
}

TEST(ServerNetMessages, TheServersHandlersReadWholeMessagesOrEndThePacket) {
  ResetNetIdRegistry();
  WireGameNetwork();
  const struct {
    const char* what;
    uint32_t id;
    void (*write)(BitStream&);
    bool ends;
  } cases[] = {
      {"a login", kNetMessageIdAdminCommands,
       [](BitStream& s) {
         s.WriteBits(uint32_t{kAdminLogin}, 8);
         s.WriteString("secret");
       },
       false},
      {"a server-only subcommand", kNetMessageIdAdminCommands,
       [](BitStream& s) { s.WriteBits(uint32_t{kAdminBanned}, 8); }, true},
      {"a cut command", kNetMessageIdAdminCommands, [](BitStream&) {}, true},
      {"a vote of a type with no known fields", kNetMessageIdAdminCommands,
       [](BitStream& s) {
         s.WriteBits(uint32_t{kAdminCallVote}, 8);
         s.WriteBits(3u, 8);
       },
       true},
      {"a map vote", kNetMessageIdAdminCommands,
       [](BitStream& s) {
         s.WriteBits(uint32_t{kAdminCallVote}, 8);
         s.WriteBits(uint32_t{VoteState::kMapChange}, 8);
         s.WriteString("245");
       },
       false},
      {"a chat line", kNetMessageIdChat,
       [](BitStream& s) {
         s.WriteNetId(0x03000013);
         s.WriteBool(true);
         s.WriteBool(false);
         s.WriteString("hello");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BitStream written;
    c.write(written);
    written.WriteBits(0x2AAu, 10);  // what follows the message
    std::vector<uint8_t> framed(4 + static_cast<size_t>(written.GetByteLength()));
    const uint32_t crc = RQ::Crc32Bytes(written.GetData(), written.GetByteLength());
    std::memcpy(framed.data(), &crc, 4);
    std::memcpy(framed.data() + 4, written.GetData(), framed.size() - 4);
    BitStream stream;
    ASSERT_TRUE(stream.LoadPacket(framed.data(), static_cast<int>(framed.size())));
    if (std::string(c.what) == "a cut command") stream.SetPosition(stream.GetHighestBit() + 1);
    FindHandler(c.id)(3, &stream, nullptr, false);
    EXPECT_EQ(stream.HasReadError(), c.ends);
    if (!c.ends) {
      EXPECT_EQ(stream.ReadBits(10), 0x2AAu);
    }
  }
  ResetNetIdRegistry();
}

// The two families' singletons are made by the network's managers through the makers the
// server installs, and live under their fixed ids; a console's message to one reaches its
// object (a log-in is answered), and without them the same message is read and acts on nothing.
TEST(ServerNetMessages, TheFamilySingletonsTakeTheConsolesMessages) {
  DestroyNetManagers();
  DestroyNetDriver();
  ResetNetIdRegistry();
  WireGameNetwork();
  ASSERT_NE(CreateNetDriver(), nullptr);
  std::vector<SentMessage> sent;
  NetSender::SetObserver([&](const SentMessage& m) { sent.push_back(m); });
  auto login = [] {
    BitStream written;
    written.WriteBits(uint32_t{kAdminLogin}, 8);
    written.WriteString("wrong");
    std::vector<uint8_t> framed(4 + static_cast<size_t>(written.GetByteLength()));
    const uint32_t crc = RQ::Crc32Bytes(written.GetData(), written.GetByteLength());
    std::memcpy(framed.data(), &crc, 4);
    std::memcpy(framed.data() + 4, written.GetData(), framed.size() - 4);
    BitStream stream;
    EXPECT_TRUE(stream.LoadPacket(framed.data(), static_cast<int>(framed.size())));
    const uint32_t id = FamilySingletonNetId(kNetMessageIdAdminCommands);
    NetObject* target = LookupNetObject(id);
    NetMessageHandler handler = target != nullptr ? target->GetHandler() : FindHandler(id);
    handler(2, &stream, target, false);
    EXPECT_FALSE(stream.HasReadError());
  };
  login();
  EXPECT_TRUE(sent.empty());
  CreateNetManagers();
  ASSERT_NE(GetAdminCommandObject(), nullptr);
  EXPECT_EQ(LookupNetObject(FamilySingletonNetId(kNetMessageIdAdminCommands)),
            GetAdminCommandObject());
  ASSERT_NE(GetNetChat(), nullptr);
  EXPECT_EQ(LookupNetObject(FamilySingletonNetId(kNetMessageIdChat)),
            static_cast<NetObject*>(GetNetChat()));
  EXPECT_NE(GetVoteState(), nullptr) << "the session's vote comes with the managers";
  ASSERT_NE(GetAvatarManager()->AddAvatar(MakeNetId(2, 22), "two", 1), nullptr);
  login();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, FamilySingletonNetId(kNetMessageIdAdminCommands));
  EXPECT_EQ(sent[0].mask, PeerMaskOf(2));
  ASSERT_FALSE(sent[0].bytes.empty());
  EXPECT_EQ(sent[0].bytes[0], kAdminLoginRefused);
  DestroyNetManagers();
  EXPECT_EQ(LookupNetObject(FamilySingletonNetId(kNetMessageIdChat)), nullptr);
  EXPECT_EQ(LookupNetObject(FamilySingletonNetId(kNetMessageIdAdminCommands)), nullptr);
  EXPECT_EQ(GetVoteState(), nullptr);
  sent.clear();
  login();
  EXPECT_TRUE(sent.empty()) << "a late message for a gone singleton is read and dropped";
  NetSender::SetObserver(nullptr);
  DestroyNetDriver();
  ResetNetIdRegistry();
}

// The join's rules come from the server: the team game flag, the current map's uniforms, and
// the refusal as the game event with the map id, to the sender alone.
TEST(ServerNetMessages, TheJoinRulesAreTheServers) {
  DestroyNetManagers();
  DestroyNetDriver();
  ResetNetIdRegistry();
  WireGameNetwork();
  ASSERT_NE(CreateNetDriver(), nullptr);
  const NetGameServices& services = GetNetGameServices();
  ASSERT_NE(services.isTeamGame, nullptr);
  ASSERT_NE(services.isUniformAllowed, nullptr);
  ASSERT_NE(services.refuseJoin, nullptr);
  const bool before = GetCoreGame().IsTeamGame();
  for (bool team : {true, false}) {
    GetCoreGame().SetTeamGame(team);
    EXPECT_EQ(services.isTeamGame(), team);
  }
  GetCoreGame().SetTeamGame(before);
  EXPECT_FALSE(services.isUniformAllowed(0x12345678u)) << "no such uniform";
  std::vector<SentMessage> sent;
  NetSender::SetObserver([&](const SentMessage& m) { sent.push_back(m); });
  services.refuseJoin(3);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, FamilySingletonNetId(kNetMessageIdAdminCommands));
  EXPECT_EQ(sent[0].mask, PeerMaskOf(3));
  ASSERT_FALSE(sent[0].bytes.empty());
  EXPECT_EQ(sent[0].bytes[0], kAdminMapCode);
  NetSender::SetObserver(nullptr);
  InstallNetGameServices({});
  DestroyNetDriver();
  ResetNetIdRegistry();
}

}  // namespace

namespace {

TEST(ServerAvatarSlots, ALeaversScoreRecordGoesAndTheLaterOnesMoveUp) {
  ScoreRecord* scores = GetCoreGame().Settings().playerScores;
  const ScoreRecord saved[4] = {scores[0], scores[1], scores[2], scores[3]};
  const struct {
    int32_t slot;
    int32_t used;
    int32_t after[4];  // the kill scores afterwards
  } cases[] = {
      {1, 3, {10, 30, 0, 40}},   // the third player moves up to slot 1; record 2 is cleared
      {0, 1, {0, 20, 30, 40}},   // the only player leaves
      {2, 3, {10, 20, 0, 40}},   // the last one leaves
      {3, 3, {10, 20, 30, 40}},  // not a used slot: nothing moves
      {-1, 3, {10, 20, 30, 40}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) {
      scores[i] = ScoreRecord{};
      scores[i].score = 10 * (i + 1);
      scores[i].deaths = i;
    }
    CloseServerAvatarSlot(c.slot, c.used);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(scores[i].score, c.after[i]) << c.slot << " of " << c.used << " record " << i;
    }
    if (c.slot == 1 && c.used == 3) {
      EXPECT_EQ(scores[1].deaths, 2);
      EXPECT_EQ(scores[2].deaths, 0);
    }
  }
  for (int i = 0; i < 4; ++i) scores[i] = saved[i];
}

}  // namespace
