// The service interface's tables: the lobby client's configuration taken from the service
// identity by field, and the presence text of every service state.

#include <gtest/gtest.h>

#include <string>

#include "server/online/net_core_service_interface.h"

namespace {

TEST(NetCoreServiceInterfaceTables, LobbyConfigTakesEachIdentityFieldByName) {
  // Every field distinct, so a field taken from its neighbour shows.
  ServiceIdentity identity{};
  identity.serviceHost = "*lobby.example";
  identity.servicePort = 10901;
  identity.language = "en";
  identity.platform = "pc";
  identity.seriesPrefix = "AGF";
  identity.versionText = "HHC/AGFGPS071";
  identity.productCode = "AGFX";
  identity.regionProductCode = "SLUS-20653";
  identity.maxPlayers = 24;
  identity.peerTimeoutMilliseconds = 10001;
  identity.linkBufferSize = 8192;
  identity.inputBufferPackets = 13;
  identity.outputBufferPackets = 15;
  identity.maxPacketSize = 512;
  identity.gameVersion = 0x10022;  // only the low 16 bits are the game version
  const LobbyClientConfig config = LobbyClientConfigFromIdentity(identity);
  EXPECT_STREQ(config.vers, "HHC/AGFGPS071");
  EXPECT_STREQ(config.sku, "AGFX");
  EXPECT_STREQ(config.slus, "SLUS-20653");
  EXPECT_STREQ(config.language, "en");
  EXPECT_STREQ(config.lobbyServer, "*lobby.example");
  EXPECT_EQ(config.lobbyPort, 10901u);
  EXPECT_EQ(config.maxPlayers, 24u);
  EXPECT_EQ(config.peerTimeout, 10001u);
  EXPECT_EQ(config.linkBufferSize, 8192u);
  EXPECT_EQ(config.inputBufferPackets, 13u);
  EXPECT_EQ(config.outputBufferPackets, 15u);
  EXPECT_EQ(config.maxPacketSize, 512u);
  EXPECT_EQ(config.gameVersion, 0x22);

  // Absent texts become empty, never a crash.
  const LobbyClientConfig empty = LobbyClientConfigFromIdentity(ServiceIdentity{});
  EXPECT_STREQ(empty.vers, "");
  EXPECT_STREQ(empty.lobbyServer, "");
}

TEST(NetCoreServiceInterfaceTables, EveryStateHasItsPresenceText) {
  std::string expected[32];
  for (int s = 1; s <= 10; ++s) expected[s] = "Starting";
  for (int s : {12, 13, 14, 16, 17, 18, 19, 20}) expected[s] = "Starting Game";
  for (int s : {15, 21, 22, 23, 25, 26}) expected[s] = "In Game";
  for (int s : {24, 27, 28, 31}) expected[s] = "Game over";
  expected[0] = "Offline";
  expected[11] = "Idle";
  expected[29] = "Error";
  expected[30] = "Disconnected";
  for (int s = 0; s < 32; ++s) EXPECT_EQ(ServicePresenceText(s), expected[s]) << "state " << s;
  EXPECT_STREQ(ServicePresenceText(-1), "Error");
  EXPECT_STREQ(ServicePresenceText(32), "Error");
}

}  // namespace
