/*
 * Checks how a peer table hands out, reuses and frees indexes, and how the persona look-up reads
 * the shared table, which its test clears before and after so no peers leak between tests.
 */
#include "net/peer_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NetPeerTable, PeersTakeIndexesFromOneAndAClientKeepsItsIndex) {
  NetPeerTable table;
  EXPECT_EQ(table.Add(7, "alpha", nullptr), 1);
  EXPECT_EQ(table.Add(9, "beta", nullptr), 2);
  EXPECT_EQ(table.Add(7, "alpha2", nullptr), 1);  // the same client again
  EXPECT_STREQ(table.Find(1)->persona, "alpha2");
  EXPECT_EQ(table.RemoveByClientId(7), 1);
  EXPECT_EQ(table.Find(1), nullptr);
  EXPECT_EQ(table.RemoveByClientId(7), -1);
  EXPECT_EQ(table.Add(11, "gamma", nullptr), 1);  // the freed slot is taken again
  for (int32_t index : {-1, 0, 32, 255}) EXPECT_EQ(table.Find(index), nullptr) << index;
}

TEST(NetPeerTable, AFullTableRefusesAndLongAccountsAreCut) {
  NetPeerTable table;
  // Index 0 is not handed out, so kPeers - 1 clients fill the table.
  for (uint16_t id = 1; id < NetPeerTable::kPeers; ++id) ASSERT_EQ(table.Add(id, "p", nullptr), id);
  EXPECT_EQ(table.Add(500, "late", nullptr), -1);
  const std::string longName(100, 'x');
  // Client 5 already holds index 5, so even a full table accepts this as an update.
  EXPECT_EQ(table.Add(5, longName.c_str(), nullptr), 5);
  EXPECT_EQ(std::string(table.Find(5)->persona), longName.substr(0, sizeof(NetPeer::persona) - 1));
}

TEST(NetPeerTable, ThePersonaLookUpAnswersNullWithoutAnAccount) {
  GetNetPeerTable().Clear();
  const int32_t index = AddPeerConnection(3, "operator", nullptr);
  EXPECT_STREQ(FindPeerPersona(index), "operator");
  // An empty account still takes an index; only its look-up gives null.
  const int32_t anonymous = AddPeerConnection(4, "", nullptr);
  EXPECT_EQ(FindPeerPersona(anonymous), nullptr);
  EXPECT_EQ(FindPeerPersona(0), nullptr);  // the server's own player
  GetNetPeerTable().Clear();
}

}  // namespace
