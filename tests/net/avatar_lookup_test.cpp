/*
 * Exercises the server's avatar table, the peer masks and the chat filter's request text without
 * any network messages. Avatars go straight into an AvatarManager through AddAvatar and are then
 * looked up by name, id, player index or join serial. The player index is the top byte of a net
 * id, so the ids built here also choose the owner. The table keeps join order, which decides who
 * is found first when two players share a name.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/game/avatar_manager.h"
#include "net/game/net_chat.h"
#include "net/link/net_sender.h"

namespace {

uint32_t NetId(uint32_t owner, uint32_t serial) { return (owner << 24) | serial; }

class AvatarTable : public testing::Test {
 protected:
  void SetUp() override { avatars.Reset(); }
  AvatarManager avatars;
};

TEST_F(AvatarTable, LooksUpInJoinOrderAndKeepsOrderAfterALeave) {
  avatars.AddAvatar(NetId(4, 1), "same", 1);
  avatars.AddAvatar(NetId(2, 2), "other", 2);
  avatars.AddAvatar(NetId(7, 3), "same", 1);
  EXPECT_EQ(avatars.FindByName("same")->netId, NetId(4, 1));
  EXPECT_EQ(avatars.FindByName("Same"), nullptr) << "byte for byte";
  EXPECT_EQ(avatars.FindByName(nullptr), nullptr);
  EXPECT_EQ(avatars.FindByPlayerIndex(2)->Name(), std::string("other"));
  EXPECT_EQ(avatars.FindByPlayerIndex(3), nullptr);
  // Removing player 4 closes the gap without reordering: player 2 moves to the front, and the name
  // now finds player 7.
  avatars.RemoveByPlayerIndex(4);
  EXPECT_EQ(avatars.FindByName("same")->netId, NetId(7, 3));
  EXPECT_EQ(avatars.At(0)->netId, NetId(2, 2));
  EXPECT_EQ(avatars.Count(), 2);
}

TEST_F(AvatarTable, RefusesWhatWouldOverrunOrConfuseTheTable) {
  EXPECT_EQ(avatars.AddAvatar(NetId(32, 1), "x", 1), nullptr) << "no player index";
  EXPECT_EQ(avatars.AddAvatar(NetId(255, 1), "x", 1), nullptr);
  ASSERT_NE(avatars.AddAvatar(NetId(1, 1), "abcdefghijklmnopqrst", 1), nullptr);
  EXPECT_EQ(avatars.FindByNetId(NetId(1, 1))->Name(), std::string("abcdefghijkl"));
  EXPECT_EQ(avatars.AddAvatar(NetId(1, 1), "again", 1), nullptr) << "id taken";
  // One avatar is already in, so the loop starts at 1. The modulo keeps the player index below 32,
  // while 100 + i keeps each id distinct.
  for (uint32_t i = 1; i < AvatarManager::kMaxAvatars; ++i) {
    ASSERT_NE(avatars.AddAvatar(NetId(i % 32, 100 + i), "p", 1), nullptr) << i;
  }
  EXPECT_EQ(avatars.AddAvatar(NetId(0, 500), "33rd", 1), nullptr);
  EXPECT_EQ(avatars.Count(), AvatarManager::kMaxAvatars);
}

// Both the stored and the asked name are cut to 12 characters before comparing, so a different
// tail still matches. A shorter name must match in full.
TEST_F(AvatarTable, NamesCompareOnTheirFirstTwelveCharacters) {
  avatars.AddAvatar(NetId(1, 1), "abcdefghijklmnop", 1);
  avatars.AddAvatar(NetId(2, 2), "short", 1);
  const struct {
    const char* asked;
    int32_t owner;  // -1: none
  } cases[] = {
      {"abcdefghijkl", 1},      {"abcdefghijklXYZ", 1}, {"abcdefghijklmnopqrstu", 1},
      {"abcdefghijk", -1},      {"short", 2},           {"shorter", -1},
      {"shor", -1},             {"", -1},
  };
  for (const auto& c : cases) {
    ServerAvatar* found = avatars.FindByName(c.asked);
    EXPECT_EQ(found == nullptr ? -1 : found->PlayerIndex(), c.owner) << c.asked;
  }
}

TEST_F(AvatarTable, AJoinIsTellableFromALaterOneOfTheSameId) {
  // The serial is copied out at once, because the entry is removed before the serial is used.
  const uint32_t first = avatars.AddAvatar(NetId(3, 9), "a", 1)->joinSerial;
  EXPECT_NE(avatars.FindByJoin(NetId(3, 9), first), nullptr);
  avatars.RemoveByNetId(NetId(3, 9));
  const uint32_t second = avatars.AddAvatar(NetId(3, 9), "a", 1)->joinSerial;
  EXPECT_NE(first, second);
  EXPECT_EQ(avatars.FindByJoin(NetId(3, 9), first), nullptr);
}

// An index outside 0 to 31 has no bit: its own mask is empty and excepting it leaves everyone in.
TEST(PeerMasks, OnlyPlayersZeroToThirtyOneHaveAMask) {
  const struct {
    int32_t index;
    PeerMask of;
    PeerMask except;
  } cases[] = {{0, 1u, 0xFFFFFFFEu},  {4, 0x10u, 0xFFFFFFEFu}, {31, 0x80000000u, 0x7FFFFFFFu},
               {32, 0, 0xFFFFFFFFu},  {255, 0, 0xFFFFFFFFu},   {-1, 0, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    EXPECT_EQ(PeerMaskOf(c.index), c.of) << c.index;
    EXPECT_EQ(PeerMaskExcept(c.index), c.except) << c.index;
  }
}

TEST(NetChatFilter, RequestTextOfTheLongestLineAndRefusedLengths) {
  NetChat chat;
  std::string request;
  chat.SetFilterRequestHook([&](const char* text, uint32_t) {
    request = text;
    return 1;
  });
  ServerAvatar sender;
  sender.netId = NetId(3, 19);
  EXPECT_FALSE(chat.SendText("", false, sender));
  EXPECT_FALSE(chat.SendText(std::string(256, 'y').c_str(), false, sender));
  EXPECT_TRUE(request.empty());
  ASSERT_TRUE(chat.SendText(std::string(255, 'y').c_str(), true, sender));
  // Ten characters of prefix and 255 of text. The prefix holds the sender's id, 0x03000013, as
  // eight hex digits and ends in a space.
  EXPECT_EQ(request.size(), 265u);
  EXPECT_EQ(request.substr(0, 10), "103000013 ");
}

}  // namespace
