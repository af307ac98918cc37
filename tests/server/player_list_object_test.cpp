// The player-list object's messages, byte for byte. The expected bytes were made with
// tools/client/bitstream.py (the second implementation of the bit stream), from the message
// layouts: kind ranged 0-3, then a 6-bit count and per entry a 6-bit peer index and a string,
// or the map code in 10 bits.

#include "server/game_network/player_list_object.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/name_hash.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/wire/node_pool.h"
#include "server/game_network/net_host_callbacks.h"
#include "support/recorded_messages.h"

namespace player_list_object_test {
namespace {

struct PlayerListSentMessage {
  uint32_t mask;
  std::string hex;
};

class RecordingSender : public PlayerListSender {
 public:
  BitStream& BeginMessage(uint32_t peerMask) override {
    mask_ = peerMask;
    stream_.Reset();
    return stream_;
  }
  void SendMessage() override {
    std::string hex;
    char digits[3];
    for (int i = 0; i < stream_.GetByteLength(); ++i) {
      std::snprintf(digits, sizeof digits, "%02x", stream_.GetData()[i]);
      hex += digits;
    }
    EXPECT_FALSE(stream_.HasOverflowed());
    sent.push_back({mask_, hex});
  }
  std::vector<PlayerListSentMessage> sent;

 private:
  BitStream stream_;
  uint32_t mask_ = 0;
};

class TableScene : public PlayerListScene {
 public:
  int PlayerCount() const override { return static_cast<int>(players.size()); }
  uint32_t PlayerNetId(int slot) const override { return players[slot].first; }
  const char* PlayerName(int slot) const override { return players[slot].second.c_str(); }
  int32_t CurrentMapCode() const override { return mapCode; }
  void SetNameOfPlayerIndex(int32_t index, const char* name) override {
    renamed.emplace_back(index, name);
  }
  std::vector<std::pair<uint32_t, std::string>> players;
  int32_t mapCode = 182;
  std::vector<std::pair<int32_t, std::string>> renamed;
};

// Twelve players whose peer indexes are not their slots, one with a 16-character name.
TableScene TwelvePlayers() {
  TableScene scene;
  for (uint32_t i = 0; i < 12; ++i) {
    const uint32_t index = (i * 5 + 2) % 32;
    scene.players.emplace_back((index << 24) | (0x100u + i),
                               i == 4 ? "SixteenCharsName" : "p" + std::to_string(i));
  }
  return scene;
}

TEST(PlayerListObject, SendPlayerNamesGroupsOfEightWithoutTheReceiver) {
  struct Case {
    int32_t peer;
    std::vector<std::string> messages;
  } cases[] = {
      // Slot 3 (peer 17) in the first group: 7 entries, then 4.
      {17,
       {"1d82001ccc210017c308c0c958105369787465656e43686172734e616d659b005c0d2000675308c0dd00",
        "118a001cce230097430dc0c5c06403703131"}},
      // Slot 10 (peer 20) in the second group: 8 entries, then 3.
      {20,
       {"2182001ccc210017c308c0c94402703316c4541a1e5d5999db105a98dc9c53585bd92600570308c0d9140"
        "27037",
        "0d8a001cce230097930dc0c5c400"}},
  };
  for (const Case& c : cases) {
    TableScene scene = TwelvePlayers();
    RecordingSender sender;
    PlayerListObject list(sender, scene);
    list.SendPlayerNames(c.peer);
    ASSERT_EQ(sender.sent.size(), c.messages.size()) << c.peer;
    for (size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(sender.sent[i].hex, c.messages[i]) << c.peer << " message " << i;
      EXPECT_EQ(sender.sent[i].mask, 1u << c.peer);
    }
  }
}

TEST(PlayerListObject, SendPlayerNamesEdges) {
  RecordingSender sender;
  TableScene alone;
  alone.players.emplace_back(5u << 24, "solo");
  PlayerListObject list(sender, alone);
  list.SendPlayerNames(5);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].hex, "01");  // kind 1, count 0
  EXPECT_EQ(sender.sent[0].mask, 1u << 5);

  // No bit in a peer mask: nothing is sent (1 << 32 is undefined).
  sender.sent.clear();
  list.SendPlayerNames(32);
  list.SendPlayerNames(-1);
  list.SendMapCode(255);
  EXPECT_TRUE(sender.sent.empty());

  TableScene empty;
  PlayerListObject none(sender, empty);
  none.SendPlayerNames(0);
  EXPECT_TRUE(sender.sent.empty());
}

TEST(PlayerListObject, SendMapCode) {
  RecordingSender sender;
  TableScene scene;
  scene.mapCode = 245;
  PlayerListObject list(sender, scene);
  list.SendMapCode(31);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].hex, "d603");
  EXPECT_EQ(sender.sent[0].mask, 1u << 31);
}

// On the network the messages go to the game-events family's singleton.
TEST(PlayerListObject, TheNetworkSenderAddressesTheFamilySingleton) {
  TableScene scene;
  scene.mapCode = 245;
  {
    PlayerListObject offline(NetworkPlayerListSender(), scene);
    offline.SendMapCode(3);  // no network: nowhere, and nothing breaks
  }
  test_support::MessageRecording recording;
  PlayerListObject list(NetworkPlayerListSender(), scene);
  list.SendMapCode(31);
  ASSERT_EQ(test_support::RecordedMessages().size(), 1u);
  const ::SentMessage& m = test_support::RecordedMessages()[0];
  EXPECT_EQ(m.target, MakeNetId(255, kPlayerListFamily));
  EXPECT_EQ(m.mask, 1u << 31);
  EXPECT_EQ(m.bytes, (std::vector<uint8_t>{0xd6, 0x03}));
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

BitStream Received(const std::string& hex) {
  const std::vector<uint8_t> data = FromHex(hex);
  const uint32_t crc = RQ::Crc32Bytes(data.data(), static_cast<std::ptrdiff_t>(data.size()));
  std::vector<uint8_t> framed = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                 static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
  framed.insert(framed.end(), data.begin(), data.end());
  BitStream s;
  EXPECT_TRUE(s.LoadPacket(framed.data(), static_cast<int>(framed.size())));
  return s;
}

// Entries (0, "self"), (7, "Seven"), (9, a 20-byte name), (7, "again").
const char kReceivedList[] =
    "04403057c66676144c95d995b925144142434445464748494a4b4c4d4e4f50515253544741d859589a1b";

// No index is local on the server: player 0's entry is a player's like any other.
TEST(PlayerListObject, OnPlayerNamesRenamesEveryEntry) {
  RecordingSender sender;
  TableScene scene;
  PlayerListObject list(sender, scene);

  BitStream look = Received(kReceivedList);
  EXPECT_TRUE(list.OnPlayerNames(look, false));
  EXPECT_TRUE(scene.renamed.empty());

  BitStream s = Received(kReceivedList);
  EXPECT_TRUE(list.OnPlayerNames(s, true));
  EXPECT_EQ(scene.renamed, (std::vector<std::pair<int32_t, std::string>>{
                               {0, "self"}, {7, "Seven"}, {9, "ABCDEFGHIJKLMNOP"}, {7, "again"}}));
  EXPECT_EQ(s.GetBitsLeft(), 2);  // only the last byte's padding is left

  // Cut short inside the last name: nothing is applied.
  scene.renamed.clear();
  const std::string cut(kReceivedList, sizeof kReceivedList - 1 - 6);
  BitStream shortList = Received(cut);
  EXPECT_FALSE(list.OnPlayerNames(shortList, true));
  EXPECT_TRUE(scene.renamed.empty());
}

TEST(PlayerListObject, HandleMessageReadsWhatThePeerSentAndRefusesBadKinds) {
  RecordingSender sender;
  TableScene scene;
  PlayerListObject list(sender, scene);
  struct Case {
    const char* hex;
    bool ok;
  } cases[] = {
      {"d603", true},   // map code 245
      {"01", true},     // an empty name list
      {"00", false},    // kind 0
      {"03", false},    // kind 3
      {"d6", false},    // map code cut short
  };
  for (const Case& c : cases) {
    BitStream s = Received(c.hex);
    EXPECT_EQ(list.HandleMessage(s, false), c.ok) << c.hex;
  }
  EXPECT_TRUE(scene.renamed.empty());
}

TEST(PlayerListObject, SessionObjectAndAdmittedByte) {
  RecordingSender sender;
  TableScene scene;
  EXPECT_EQ(GetPlayerListObject(), nullptr);
  PlayerListObject& list = PlayerListObject::Create(sender, scene);
  EXPECT_EQ(GetPlayerListObject(), &list);
  EXPECT_EQ(list.admitted(), 0);
  list.set_admitted(1);
  EXPECT_EQ(GetPlayerListObject()->admitted(), 1);
  PlayerListObject::Delete();
  EXPECT_EQ(GetPlayerListObject(), nullptr);
}

// Twenty players with their peer indices apart from their slots.
TableScene TwentyPlayers() {
  TableScene scene;
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t index = (i * 7 + 3) % 32;
    scene.players.emplace_back((index << 24) | 19, "player" + std::to_string(index));
  }
  return scene;
}

// Twenty names go out as 8, 8 and 4 with the receiver's own left out of its message: slot 11
// (peer 16) in the second. An empty scene sends no message at all.
TEST(PlayerListObject, TwentyNamesGoInThreeMessagesWithoutTheReceiver) {
  TableScene scene = TwentyPlayers();
  RecordingSender sender;
  PlayerListObject list(sender, scene);
  list.SendPlayerNames(16);
  ASSERT_EQ(sender.sent.size(), 3u);
  const uint32_t counts[3] = {8, 7, 4};
  for (size_t i = 0; i < 3; ++i) {
    BitStream s = Received(sender.sent[i].hex);
    int32_t kind = 0;
    ASSERT_TRUE(s.ReadRangedInt(kind, 0, 3));
    EXPECT_EQ(kind, PlayerListObject::kPlayerNames);
    EXPECT_EQ(s.ReadBits(6), counts[i]) << i;
  }
}

// The names and the level code for tools/client/join.py to write again byte for byte (with
// AGFX_JOIN_NAMES_FILE set): "names RECEIVER TABLE" (owner:name,...), then each message's
// "message HEX BITS"; "level CODE" and its message.
TEST(PlayerListObjectOracle, WritesNamesForPython) {
  const char* path = std::getenv("AGFX_JOIN_NAMES_FILE");
  if (path == nullptr) GTEST_SKIP() << "AGFX_JOIN_NAMES_FILE is not set";
  std::FILE* out = std::fopen(path, "w");
  ASSERT_NE(out, nullptr);
  auto write = [out](const RecordingSender& sender) {
    for (const PlayerListSentMessage& m : sender.sent) {
      std::fprintf(out, "message %s\n", m.hex.empty() ? "-" : m.hex.c_str());
    }
  };
  const TableScene scenes[] = {TwentyPlayers(), TableScene{}, TwelvePlayers()};
  for (const TableScene& scene : scenes) {
    for (int32_t receiver : {16, 2, 31}) {
      std::string table;
      for (const auto& p : scene.players) {
        table += (table.empty() ? "" : ",") + std::to_string(p.first) + ":" + p.second;
      }
      std::fprintf(out, "names %d %s\n", receiver, table.empty() ? "-" : table.c_str());
      RecordingSender sender;
      TableScene copy = scene;
      PlayerListObject list(sender, copy);
      list.SendPlayerNames(receiver);
      write(sender);
    }
  }
  for (int32_t code : {182, 245, 0, 1023}) {
    std::fprintf(out, "level %d\n", code);
    RecordingSender sender;
    TableScene scene;
    scene.mapCode = code;
    PlayerListObject list(sender, scene);
    list.SendMapCode(5);
    write(sender);
  }
  std::fclose(out);
}

// Installed, the list is made with the session's singletons and gone with them, and the join's
// stages 6 and 9 reach it: the names and the level code go to the asking player on the game
// events.
TEST(PlayerListObject, InstalledItIsTheSessionsAndAnswersTheJoin) {
  test_support::MessageRecording recording;
  NetManagerMakers installed = InstalledNetManagerMakers();
  AddPlayerListMaker(&installed);
  InstallNetManagerMakers(installed);
  NetGameServices senders = GetNetGameServices();
  AddPlayerListSenders(&senders);
  InstallNetGameServices(senders);
  EXPECT_TRUE(PlayerListObjectInstalled());
  EXPECT_EQ(GetPlayerListObject(), nullptr);
  CreateNetManagers();
  ASSERT_NE(GetPlayerListObject(), nullptr);
  GetNetGameServices().sendLevelCode(4);
  GetNetGameServices().sendPlayerNames(4);  // an empty scene: no message
  ASSERT_EQ(test_support::RecordedMessages().size(), 1u);
  EXPECT_EQ(test_support::RecordedMessages()[0].target, MakeNetId(255, kPlayerListFamily));
  EXPECT_EQ(test_support::RecordedMessages()[0].mask, 1u << 4);
  DestroyNetManagers();
  EXPECT_EQ(GetPlayerListObject(), nullptr);
  NetGame::SendLevelCode(4);  // outside a session: nothing
  EXPECT_EQ(test_support::RecordedMessages().size(), 1u);
  NetManagerMakers makers = InstalledNetManagerMakers();
  makers.makePlayerList = nullptr;
  makers.destroyPlayerList = nullptr;
  InstallNetManagerMakers(makers);
  NetGameServices services = GetNetGameServices();
  services.sendPlayerNames = nullptr;
  services.sendLevelCode = nullptr;
  InstallNetGameServices(services);
  EXPECT_FALSE(PlayerListObjectInstalled());
}

TEST(PlayerListNodePool, ReleaseAllFreesEveryActiveNode) {
  NodePool<int> pool(3);
  auto* a = pool.Acquire();
  auto* b = pool.Acquire();
  auto* c = pool.Acquire();
  ASSERT_TRUE(a && b && c);
  a->value = 1;
  b->value = 2;
  c->value = 3;
  EXPECT_EQ(pool.Acquire(), nullptr);  // never grows
  pool.Release(b);
  pool.Release(b);  // a free node is not released twice
  EXPECT_EQ(pool.ActiveCount(), 2);
  std::vector<int> order;
  for (auto* n = pool.First(); n != nullptr; n = pool.Next(n)) order.push_back(n->value);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));

  pool.ReleaseAll();
  EXPECT_EQ(pool.ActiveCount(), 0);
  EXPECT_EQ(pool.FreeCount(), 3);
  EXPECT_EQ(pool.First(), nullptr);
  pool.Release(a);  // already free
  EXPECT_EQ(pool.ActiveCount(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NE(pool.Acquire(), nullptr);
  EXPECT_EQ(pool.Acquire(), nullptr);
  EXPECT_EQ(pool.ActiveCount(), 3);
}

}  // namespace
}  // namespace player_list_object_test
