// The message-id registry and net id allocation: the program's ranges, first registration
// wins, a full registry and a full range refuse, serials continue and wrap.

#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/session/session_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/game/net_message_ids.h"
#include "net/game/net_spawns.h"
#include "net/game/net_use_triggers.h"
#include "net/wire/bit_stream.h"
#include "net_test_support.h"
#include "platform/print.h"

namespace {

using net_test::NetworkFixture;
using net_test::RecordingObject;

// Two handlers with empty bodies: the tests compare only their addresses, to see which
// registration an id leads to.
void IdRegistryHandlerA(uint8_t, BitStream*, NetObject*, bool) {}
void IdRegistryHandlerB(uint8_t, BitStream*, NetObject*, bool) {}

// The tests rely on starting with the message ids registered, the network active and the serials
// at the start of their ranges.
class IdRegistryTest : public NetworkFixture {};

TEST_F(IdRegistryTest, EveryIdOfTheTableButTheServersIsRegisteredAndRangesRunToTheNext) {
  NetIdRegistry& registry = GetNetIdRegistry();
  // 24 of the table, then the closing 512.
  EXPECT_EQ(registry.Count(), 25);
  for (const NetMessageId& id : kNetMessageIds) {
    // These two families are left to the server, so they stay unregistered until the test adds
    // them below, which takes the count from 25 to 27.
    const bool server = id.id == kNetMessageIdAdminCommands || id.id == kNetMessageIdChat;
    EXPECT_EQ(registry.IsRegistered(id.id), !server) << id.family;
  }
  EXPECT_EQ(registry.At(registry.Count() - 1).firstId, 512u);
  RegisterNetMessageHandler(kNetMessageIdAdminCommands, &IdRegistryHandlerA);
  RegisterNetMessageHandler(kNetMessageIdChat, &IdRegistryHandlerB);
  for (const NetMessageId& id : kNetMessageIds) EXPECT_TRUE(registry.IsRegistered(id.id));
  EXPECT_EQ(registry.Count(), 27);

  const struct {
    uint32_t netId;
    uint32_t firstId;
  } ranges[] = {{7, 1},      {100, 47},  {300, 254}, {511, 254}, {0, 0},
                {15, 15},    {146, 47},  {147, 147}, {148, 148}, {MakeNetId(3, 100), 47},
                {MakeNetId(255, 29), 20}};
  // An id belongs to the entry with the highest first id not above its serial: 146 still falls to
  // 47 because the next entry is 147. The owner byte plays no part, so serial 100 of owner 3 gives
  // 47 just as plain 100 does. 15 and 147 answer for themselves only because the server's two
  // families were registered above.
  for (const auto& r : ranges) {
    const NetIdRegistry::Entry* entry = registry.FindEntry(r.netId);
    ASSERT_NE(entry, nullptr) << r.netId;
    EXPECT_EQ(entry->firstId, r.firstId) << r.netId;
  }
  EXPECT_EQ(FindHandler(7), &DispatchMessageBlock);
  EXPECT_EQ(FindHandler(0), &SessionInfoMessage);
  EXPECT_EQ(FindHandler(100), &NetSpawnRecord::OnMessage);
  EXPECT_EQ(FindHandler(300), &NetBazookaTrigger::OnMessage);
  EXPECT_EQ(FindHandler(kNetMessageIdChat), &IdRegistryHandlerB);
}

TEST_F(IdRegistryTest, TheFirstRegistrationOfAnIdWins) {
  NetIdRegistry registry(8, 512);
  EXPECT_EQ(registry.Register(40, &IdRegistryHandlerA), NetIdRegistry::RegisterResult::kAdded);
  EXPECT_EQ(registry.Register(40, &IdRegistryHandlerB),
            NetIdRegistry::RegisterResult::kAlreadyPresent);
  // 45 was never registered itself; it lies in the range that 40 opens, and the refused second
  // call must not have replaced the handler there.
  EXPECT_EQ(registry.FindHandler(45), &IdRegistryHandlerA);
  // Below the first entry nothing answers.
  EXPECT_EQ(registry.FindHandler(39), nullptr);
}

TEST_F(IdRegistryTest, AFullRegistryAndIdsPastTheClosingOneAreRefused) {
  // The closing entry takes one of the three places, so 10 and 5 fill the registry and 7 is
  // refused. 5 comes after 10 on purpose: look-ups need the entries in id order, whatever the
  // order of registration.
  NetIdRegistry registry(3, 512);
  EXPECT_EQ(registry.Register(10, &IdRegistryHandlerA), NetIdRegistry::RegisterResult::kAdded);
  EXPECT_EQ(registry.Register(5, &IdRegistryHandlerA), NetIdRegistry::RegisterResult::kAdded);
  EXPECT_EQ(registry.Register(7, &IdRegistryHandlerB), NetIdRegistry::RegisterResult::kFull);
  EXPECT_EQ(registry.Count(), 3);
  EXPECT_EQ(registry.FindHandler(7), &IdRegistryHandlerA);  // still 5's range
  NetIdRegistry roomy(8, 512);
  // This registry has free places, yet the answer is kFull as well: a first id must lie below the
  // closing 512. The closing entry opens no range either, so asking for a net id of class 512
  // gives kNoNetId.
  EXPECT_EQ(roomy.Register(512, &IdRegistryHandlerA), NetIdRegistry::RegisterResult::kFull);
  EXPECT_EQ(roomy.Register(600, &IdRegistryHandlerA), NetIdRegistry::RegisterResult::kFull);
  EXPECT_EQ(roomy.AllocateNetId(512, 255), kNoNetId);
}

TEST_F(IdRegistryTest, BombsContinueAfterTheLastSerialAndWrapAfterTheRange) {
  auto first = std::make_unique<RecordingObject>(33, std::vector<int>{4});
  auto second = std::make_unique<RecordingObject>(33, std::vector<int>{4});
  EXPECT_EQ(first->netId, MakeNetId(255, 33));
  EXPECT_EQ(second->netId, MakeNetId(255, 34));
  // Destroying an object frees its id, but the next one does not take it at once: the serial goes
  // on at 35, and 33 comes back only after the range has wrapped.
  first.reset();
  second.reset();
  EXPECT_EQ(LookupNetObject(MakeNetId(255, 33)), nullptr);
  std::vector<std::unique_ptr<RecordingObject>> bombs;
  std::vector<uint32_t> serials;
  // The range holds ten serials, 33 to 42, so ten live bombs take every one of them exactly once.
  for (int i = 0; i < 10; ++i) {
    bombs.push_back(std::make_unique<RecordingObject>(33, std::vector<int>{4}));
    serials.push_back(NetIdSerial(bombs.back()->netId));
  }
  // 35 to 42, then round to 33 and 34, which are free again.
  EXPECT_EQ(serials, (std::vector<uint32_t>{35, 36, 37, 38, 39, 40, 41, 42, 33, 34}));
}

TEST_F(IdRegistryTest, OwnersShareARangeAndTheOwnerByteTellsTheirIdsApart) {
  RecordingObject server(33, {4});
  // The next serial is the class's, not the owner's: start the range again.
  GetNetIdRegistry().ResetSerials();
  RecordingObject player(33, {4}, 3);
  // The owner is the top byte and the serial the rest: 33 is 0x21, under 0xFF for owner 255 and
  // 0x03 for owner 3.
  EXPECT_EQ(server.netId, 0xFF000021u);
  EXPECT_EQ(player.netId, 0x03000021u);
  EXPECT_EQ(LookupNetObject(server.netId), &server);
  EXPECT_EQ(LookupNetObject(player.netId), &player);
  // A singleton's range holds one id: always its class id.
  RecordingObject clock(13, {4});
  EXPECT_EQ(clock.netId, MakeNetId(255, 13));
}

TEST_F(IdRegistryTest, AFullRangeGivesNoIdAndTheObjectStaysUnreplicated) {
  std::vector<std::unique_ptr<RecordingObject>> flags;
  // Three objects take every serial of class 43, so the next two of the same owner find none free.
  for (int i = 0; i < 3; ++i) flags.push_back(std::make_unique<RecordingObject>(43, std::vector<int>{4}));
  // The counter runs on across tests, so only its growth by two is checked.
  const uint32_t before = UnreplicatedNetObjects();
  // The warning is read from standard output, so its channel has to be on while the two objects
  // are made.
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  RecordingObject extra(43, {4});
  RecordingObject another(43, {4});
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);
  // One warning for the class, however many objects it refuses.
  EXPECT_EQ(printed.find("WARNING"), printed.rfind("WARNING")) << printed;
  EXPECT_NE(printed.find("WARNING: every net id of class 43"), std::string::npos) << printed;
  EXPECT_EQ(another.netId, kNoNetId);
  EXPECT_EQ(extra.netId, kNoNetId);
  EXPECT_FALSE(extra.IsRegistered());
  EXPECT_EQ(UnreplicatedNetObjects(), before + 2);
  // Without the fix the first id came back: the first flag would be hidden from look-ups.
  EXPECT_EQ(LookupNetObject(MakeNetId(255, 43)), flags[0].get());
  EXPECT_EQ(GetSessionManager().Objects().ActiveCount(), 3);
  // Another owner still has the whole range.
  RecordingObject other(43, {4}, 5);
  EXPECT_EQ(other.netId, MakeNetId(5, 43));
}

TEST_F(IdRegistryTest, WhileTheNetworkIsInactiveAnObjectTakesItsClassIdAndRegistersNowhere) {
  StopNetworkObjects();
  RecordingObject hill(20, {4}, 3);
  // The owner 3 passed in is not used here: the id is the bare class id, with a zero owner byte.
  EXPECT_EQ(hill.netId, 20u);
  EXPECT_FALSE(hill.IsRegistered());
  EXPECT_EQ(GetSessionManager().Objects().ActiveCount(), 0);
  // The network runs again before hill goes out of scope, so an object that was never registered
  // is destroyed while the network is active.
  ASSERT_TRUE(StartNetworkObjects(GetSessionManager()));
}

TEST_F(IdRegistryTest, ResettingTheSerialsStartsEveryRangeAgain) {
  {
    RecordingObject a(148, {4});
    RecordingObject b(148, {4});
    EXPECT_EQ(NetIdSerial(b.netId), 149u);
  }
  // Both objects are gone here, so 148 is free, but without the reset the serials would go on
  // after 149, as they do for the bombs above.
  GetNetIdRegistry().ResetSerials();
  RecordingObject c(148, {4});
  EXPECT_EQ(NetIdSerial(c.netId), 148u);
}

}  // namespace
