// The session singletons: fixed net ids on every machine, the creation and deletion order
// (the server's makers called at their places), the levels and handlers of their families,
// and nothing left behind once they are gone.

#include "net/game/net_managers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/game/avatar_manager.h"
#include "net/game/net_chat.h"
#include "net/game/net_message_ids.h"
#include "net/objects/net_host_hooks.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"

namespace {

// The singletons that exist, as one letter each in the creation order.
std::string ManagersPresentNow() {
  std::string out;
  out += GetAvatarManager() != nullptr ? 'A' : '-';
  out += GetNetJoinHandshake() != nullptr ? 'J' : '-';
  out += GetNetWeaponFire() != nullptr ? 'W' : '-';
  out += GetNetSpawnManager() != nullptr ? 'S' : '-';
  out += GetNetChat() != nullptr ? 'C' : '-';
  out += GetNetRoundEnd() != nullptr ? 'R' : '-';
  out += GetNetClock() != nullptr ? 'K' : '-';
  out += GetNetGameEvents() != nullptr ? 'E' : '-';
  out += GetAdminCommandObject() != nullptr ? 'M' : '-';
  return out;
}

std::vector<std::string> gManagersCalls;

class ManagersTestCommands : public NetFamilyObject {
 public:
  ManagersTestCommands()
      : NetFamilyObject(kFamilyPriorityQuiet, kNetMessageIdAdminCommands, kNetOwnerNobody,
                        nullptr, kFamilyLevelJoined) {}
};

NetManagerMakers ManagersRecordingMakers() {
  NetManagerMakers m;
  m.makeAdminCommands = []() -> NetObject* {
    gManagersCalls.push_back("make commands " + ManagersPresentNow());
    return new ManagersTestCommands();
  };
  m.destroyAdminCommands = [](NetObject* o) {
    gManagersCalls.push_back("destroy commands " + ManagersPresentNow());
    delete o;
  };
  m.makeChat = []() -> NetChat* {
    gManagersCalls.push_back("make chat " + ManagersPresentNow());
    return new NetChat();
  };
  m.destroyChat = [](NetChat* c) {
    gManagersCalls.push_back("destroy chat " + ManagersPresentNow());
    delete c;
  };
  m.makeVote = [] { gManagersCalls.push_back("make vote " + ManagersPresentNow()); };
  m.destroyVote = [] { gManagersCalls.push_back("destroy vote " + ManagersPresentNow()); };
  return m;
}

class NetManagersFixture : public testing::Test {
 protected:
  void SetUp() override {
    DestroyNetManagers();
    DestroyNetDriver();
    ResetNetIdRegistry();
    RegisterNetMessageIds();
    // As the server does at start-up for the families it owns.
    RegisterNetMessageHandler(kNetMessageIdAdminCommands, &RefuseUnbuiltFamily);
    RegisterNetMessageHandler(kNetMessageIdChat, &RefuseUnbuiltFamily);
    gManagersCalls.clear();
    saved_ = InstalledNetManagerMakers();
    InstallNetManagerMakers(ManagersRecordingMakers());
    ASSERT_NE(CreateNetDriver(), nullptr);
  }
  void TearDown() override {
    DestroyNetManagers();
    InstallNetManagerMakers(saved_);
    DestroyNetDriver();
    ResetNetIdRegistry();
  }
  NetManagerMakers saved_;
};

TEST_F(NetManagersFixture, MadeInOrderAndDeletedInTheOppositeOrder) {
  CreateNetManagers();
  EXPECT_EQ(ManagersPresentNow(), "AJWSCRKEM");
  DestroyNetManagers();
  EXPECT_EQ(ManagersPresentNow(), "---------");
  const std::vector<std::string> expected = {
      "make chat AJWS-----",        "make commands AJWSCRKE-", "make vote AJWSCRKEM",
      "destroy vote AJWSCRKEM",     "destroy commands AJWSCRKEM",
      "destroy chat AJWSC----",
  };
  EXPECT_EQ(gManagersCalls, expected);
}

// Every singleton is owner 255 with its family id as serial, whatever was made first, and a
// message addressed to that id finds it.
TEST_F(NetManagersFixture, EverySingletonHasItsFamilysFixedId) {
  // The weapon fire made on first use, before the others, changes no singleton's id.
  ASSERT_NE(GetOrCreateNetWeaponFire(), nullptr);
  CreateNetManagers();
  const struct {
    const char* family;
    NetObject* object;
    uint32_t id;
    uint32_t level;
  } cases[] = {
      {"AvatarManager", GetAvatarManager(), 0xFF000008, 3},
      {"NetSpawnManager", GetNetSpawnManager(), 0xFF000009, 3},
      {"NetWeaponFire", GetNetWeaponFire(), 0xFF00000A, 3},
      {"NetJoinHandshake", GetNetJoinHandshake(), 0xFF00000B, 3},
      {"NetRoundEnd", GetNetRoundEnd(), 0xFF00000C, 3},
      {"NetClock", GetNetClock(), 0xFF00000D, 1},
      {"NetGameEvents", GetNetGameEvents(), 0xFF00000E, 1},
      {"commands", GetAdminCommandObject(), 0xFF00000F, 1},
      {"NetChat", GetNetChat(), 0xFF000093, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    ASSERT_NE(c.object, nullptr);
    EXPECT_EQ(c.object->NetId(), c.id);
    EXPECT_EQ(LookupNetObject(c.id), c.object);
    EXPECT_EQ(c.object->GetRequiredLevel(), c.level);
    EXPECT_TRUE(c.object->IsRegistered());
  }
}

// The weapon fire and the round end speak only in messages and pack nothing; their handlers
// are the registered ones (net_throw_test.cpp, net_round_clock_test.cpp); the clock stays
// pending for everybody.
TEST_F(NetManagersFixture, TheMessageSingletonsPackNothingAndTheClockStaysPending) {
  CreateNetManagers();
  NetObject* quiet[] = {GetNetWeaponFire(), GetNetRoundEnd()};
  for (NetObject* object : quiet) {
    SCOPED_TRACE(object->NetId());
    BitStream stream;
    EXPECT_EQ(object->PackUpdate(1, stream, 0x5u, false), 0x5u);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(object->GetHandler(), FindHandler(object->NetId()));
  }
  EXPECT_EQ(GetNetClock()->GetHandler(), FindHandler(GetNetClock()->NetId()));
  EXPECT_EQ(GetNetClock()->InitialMask(), 0xFFFFFFFFu);
  EXPECT_EQ(GetNetClock()->ResetDirtyMask(), 0xFFFFFFFFu);
  EXPECT_EQ(GetNetClock()->dirtyMask, 0xFFFFFFFFu);
  GetNetSpawnManager()->dirtyMask = 6;
  EXPECT_EQ(GetNetSpawnManager()->ResetDirtyMask(), 0u);
  EXPECT_EQ(GetNetSpawnManager()->dirtyMask, 0u);
  EXPECT_EQ(NetAvatarKindBits(), 2);
}

// The join's families pack nothing too, and their handlers are the registered ones, which
// read a message whole (a stage request of a console without an avatar, an empty name list).
TEST_F(NetManagersFixture, TheJoinSingletonsPackNothingAndReadTheirMessagesWhole) {
  CreateNetManagers();
  const struct {
    NetObject* object;
    uint32_t body;
    int bits;
  } cases[] = {{GetNetJoinHandshake(), 0x0u | (12u << 1), 5}, {GetNetGameEvents(), 0x1u, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object->NetId());
    BitStream stream;
    EXPECT_EQ(c.object->PackUpdate(1, stream, 0x5u, false), 0x5u);
    EXPECT_EQ(stream.GetPosition(), 0);
    BitStream message;
    message.WriteBits(c.body, c.bits);
    message.SetPosition(0);
    c.object->GetHandler()(1, &message, c.object, false);
    EXPECT_FALSE(message.HasReadError());
    EXPECT_EQ(message.GetPosition(), c.bits);
    EXPECT_EQ(c.object->GetHandler(), FindHandler(c.object->NetId()));
  }
}

// Each lobby game makes what is absent; what exists stays, and the spawn manager starts empty.
TEST_F(NetManagersFixture, ASecondCreateMakesOnlyWhatIsAbsent) {
  CreateNetManagers();
  AvatarManager* avatars = GetAvatarManager();
  NetChat* chat = GetNetChat();
  GetNetSpawnManager()->entryCount = 7;
  CreateNetManagers();
  EXPECT_EQ(GetAvatarManager(), avatars);
  EXPECT_EQ(GetNetChat(), chat);
  EXPECT_EQ(GetNetSpawnManager()->entryCount, 0);
  EXPECT_EQ(gManagersCalls.size(), 3u) << "chat, commands and vote made once";
  DestroyNetManagers();
  DestroyNetManagers();
  EXPECT_EQ(gManagersCalls.size(), 6u) << "deleted once";
  for (uint32_t id : {0xFF000008u, 0xFF00000Du, 0xFF00000Fu, 0xFF000093u}) {
    EXPECT_EQ(LookupNetObject(id), nullptr) << id;
  }
}

// A NETWORK pool without room leaves the singletons null, and nothing else breaks.
TEST(NetManagersNoMemory, AFailedAllocationLeavesTheGlobalNull) {
  DestroyNetManagers();
  DestroyNetDriver();
  const NetManagerMakers saved = InstalledNetManagerMakers();
  InstallNetManagerMakers({});
  static const NetHostCallbackTable kNoMemory = {
      nullptr, nullptr, [](size_t, uint32_t) -> void* { return nullptr; }, nullptr, nullptr,
      nullptr, [](void*) { return true; }};
  const NetHostCallbackTable* before = InstalledNetHostCallbacks();
  InstallNetHostHooks(nullptr, &kNoMemory);
  CreateNetManagers();
  EXPECT_EQ(ManagersPresentNow(), "---------");
  EXPECT_EQ(GetOrCreateNetWeaponFire(), nullptr);
  DestroyNetManagers();
  InstallNetHostHooks(nullptr, before);
  InstallNetManagerMakers(saved);
}

}  // namespace
