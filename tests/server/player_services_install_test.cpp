/*
 * Checks the server's player services against the live state they answer from: the core game, the
 * settings, the loop flags and the spawned object pool. The tests install the services, change
 * that state directly and ask the same object again, so an answer has to be worked out at the time
 * of the call. The pickup test also builds a script object pool and a spawned object pool on top
 * of it, and takes them down in reverse order. TearDown uninstalls the services so that the next
 * test starts without them.
 */
#include "server/match/player_services_install.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game_doubles.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/props/static_object.h"
#include "object/props/static_object_types.h"
#include "object/scene/game_object.h"
#include "object/spawning/spawned_objects.h"
#include "player/player_services.h"
#include "server/data/game_loop_flags.h"
#include "system/memory_manager.h"

namespace {

class PlayerServicesInstallTest : public testdoubles::GameStateTest {
 protected:
  void TearDown() override {
    // The first test leaves this flag at 1, which makes IsLobby answer true, so it is cleared here
    // together with the installed services.
    GetGameLoopFlags().idle = 0;
    SetPlayerServices(nullptr);
    testdoubles::GameStateTest::TearDown();
  }
};

TEST_F(PlayerServicesInstallTest, TheInstalledServicesAnswerFromTheCoreGameAndTheLoop) {
  SetPlayerServices(&ServerPlayerServices());
  ASSERT_TRUE(PlayerServicesInstalled());
  PlayerServices& services = GetPlayerServices();
  Core().SetMultiplayer(true);
  EXPECT_TRUE(services.IsMultiplayer());
  Core().SetMultiplayer(false);
  EXPECT_FALSE(services.IsMultiplayer());
  Settings().difficulty = 2;
  EXPECT_EQ(services.GetDifficulty(), 2);
  Settings().slots[3].side = 0xFF;  // the stored -1
  // The byte is read as signed: 0xFF comes back as -1, not 255.
  EXPECT_EQ(services.GetSlotTeamByte(3), -1);
  // Indexes 32 and -1 answer 0, which stays distinct from the -1 that a slot can really hold.
  EXPECT_EQ(services.GetSlotTeamByte(32), 0);
  EXPECT_EQ(services.GetSlotTeamByte(-1), 0);
  EXPECT_FALSE(services.IsLobby());
  GetGameLoopFlags().idle = 1;
  EXPECT_TRUE(services.IsLobby());
  SetPlayerServices(nullptr);
  EXPECT_FALSE(PlayerServicesInstalled());
}

// Off-line play stops with the level's end and its countdown; in multiplayer only a round
// over that has begun stops it.
TEST_F(PlayerServicesInstallTest, PlayIsSuspendedByTheLevelsEndOrTheRoundOver) {
  SetPlayerServices(&ServerPlayerServices());
  PlayerServices& services = GetPlayerServices();
  GameLoopFlags& flags = GetGameLoopFlags();
  Core().SetMultiplayer(false);
  EXPECT_FALSE(services.IsPlaySuspended());
  // A countdown that is still running suspends play by itself, before levelEnded is set.
  flags.pendingLevelEndDelayTicks = 30.0f;
  EXPECT_TRUE(services.IsPlaySuspended());
  // Cleared so that the next answer rests on levelEnded alone.
  flags.pendingLevelEndDelayTicks = 0.0f;
  flags.levelEnded = 1;
  EXPECT_TRUE(services.IsPlaySuspended());
  // The loop's flags say nothing in multiplayer.
  Core().SetMultiplayer(true);
  EXPECT_FALSE(services.IsPlaySuspended());
  flags.levelEnded = 0;
  Core().SetMultiplayer(false);
}

// The pickup's holder: a script object whose runtime part records what it is sent.
std::vector<int32_t>* gPickupHolderLog = nullptr;
// SendMessage keeps the message id, drops the parameters and returns true. With a null log it
// records nothing, which matters because the holder is static and outlives the test's local
// vector.
class PickupHolder final : public CComponentHolder {
 public:
  PickupHolder() : CComponentHolder("Holder") {}
  bool SendMessage(int32_t id, uintptr_t, uintptr_t, uintptr_t) override {
    if (gPickupHolderLog != nullptr) gPickupHolderLog->push_back(id);
    return true;
  }
};
PickupHolder gPickupHolder;
const ScriptObjectServices& PickupScriptServices() {
  // Built once on the first call and kept, so the address handed to ScriptObject_InstallServices
  // stays valid between tests.
  static const ScriptObjectServices services = [] {
    ScriptObjectServices s;
    s.getKind = [](const char* name) { return std::string(name) == "Holder" ? 1 : 0; };
    s.create = [](const char*, ScriptObject*) { return true; };
    s.release = [](const char*, ScriptObject*) { return true; };
    s.newHolder = [](const char*) -> CComponentHolder* { return &gPickupHolder; };
    // The holder is a static object, so there is nothing to free here.
    s.deleteHolder = [](CComponentHolder*) {};
    return s;
  }();
  return services;
}

// The pickups are the level's spawned objects: the installed services find an object's slot
// with its description, frame the reach check with the pool's marks, and end a used-up pickup
// with its holder's message and the slot's release.
TEST_F(PlayerServicesInstallTest, ThePickupsAreTheLevelsSpawnedObjects) {
  MemoryManager_Startup();
  SetPlayerServices(&ServerPlayerServices());
  PlayerServices& services = GetPlayerServices();
  EXPECT_FALSE(services.HasActiveSpawnedObjects()) << "no pool";
  ScriptObject_InstallServices(&PickupScriptServices());
  // The division cuts toward zero, so the extra element makes sure the area holds at least
  // kScriptObjectPoolBytes; the element type gives it the strictest ordinary alignment.
  std::unique_ptr<std::max_align_t[]> area(
      new std::max_align_t[kScriptObjectPoolBytes / sizeof(std::max_align_t) + 1]);
  ScriptObjectPool_Init(area.get(), kScriptObjectPoolBytes);
  std::vector<int32_t> log;
  gPickupHolderLog = &log;
  ScriptObject* holder = nullptr;
  ASSERT_EQ(ScriptObject_Create("Holder", &holder, nullptr, nullptr), 0);
  ASSERT_TRUE(SpawnedObjectPool::Create(2));
  EXPECT_FALSE(services.HasActiveSpawnedObjects()) << "an empty pool";
  {
    CStaticObject pickup;
    SpawnedSlot* slot = SpawnedObjectPool::Acquire();
    ASSERT_NE(slot, nullptr);
    StaticCollisionDescription description;
    description.words[0] = 30;
    // The owner travels as an integer holding the script object's address; it leads the used-up
    // message to the holder.
    description.owner = reinterpret_cast<uintptr_t>(holder);
    description.category = 8;
    SpawnedObjectPool::Insert(slot, &pickup, description, false);
    EXPECT_TRUE(services.HasActiveSpawnedObjects());

    StaticCollisionDescription info;
    CGameObject stranger;
    EXPECT_EQ(services.FindSpawnedObject(&stranger, &info), nullptr);
    // A search that finds nothing leaves the caller's description at its defaults.
    EXPECT_EQ(info.category, 0u);
    ASSERT_EQ(services.FindSpawnedObject(&pickup, &info), slot);
    EXPECT_EQ(info.category, 8u);
    EXPECT_EQ(info.words[0], 30u);

    // The mark is set by hand before both calls: Begin has to clear it, End has to carry it over
    // to the copied bit.
    slot->flags |= SpawnedSlot::kMarkBit;
    services.BeginSpawnedReachCheck();
    EXPECT_EQ(slot->flags & SpawnedSlot::kMarkBit, 0);
    slot->flags |= SpawnedSlot::kMarkBit;
    services.EndSpawnedReachCheck();
    EXPECT_NE(slot->flags & SpawnedSlot::kCopiedMarkBit, 0);

    // Used up: the holder hears it first, then the release tells it the spawn has gone.
    services.UseUpSpawnedObject(slot, info);
    EXPECT_EQ(log, (std::vector<int32_t>{kPickupUsedMessage, kSpawnReleasedMessage}));
    // The caller's own copy of the description loses its owner too, so it no longer refers to the
    // holder.
    EXPECT_EQ(info.owner, 0u);
    EXPECT_FALSE(slot->InUse());
    EXPECT_FALSE(services.HasActiveSpawnedObjects());
  }
  SpawnedObjectPool::Destroy();
  DestroyAllScriptObjects();
  ScriptObjectPool_Shutdown();
  ScriptObject_InstallServices(nullptr);
  gPickupHolderLog = nullptr;
}

}  // namespace
