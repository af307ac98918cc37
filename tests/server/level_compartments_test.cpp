// The compartment streamer's side of the level, wired as the composition root wires it: it
// names the current level's folder, numbers and shared compartment data, stamps with the
// game's frame counter, and the session's streamer is made from it.

#include "server/level/level_compartments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "engine/resource_table.h"
#include "engine/resource_types.h"
#include "game_doubles.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_manager.h"
#include "object/compartments/compartment.h"
#include "object/compartments/compartment_streamer.h"
#include "object/compartments/detail_xml_vocabulary.h"
#include "object/compartments/world_session.h"
#include "object/level/level_world.h"
#include "server/base/frame_clock.h"
#include "server/data/level_list.h"
#include "server/level/level_data.h"
#include "system/memory_manager.h"

namespace {

// Checks that the compartment streamer gets its level, its shared data and its frame stamps from
// the server's own state. The fixture starts the registries, installs the hooks through Wire and
// fills the level list with two levels, neither of them current. The tests then take the hooks
// away and put them back, ask the source function directly, or make a level current and create a
// streamer from it. Hooks, level list, level data and streamer are global, so TearDown has to undo
// them for the next test.
class LevelCompartmentsTest : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    MemoryManager_Startup();
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    XmlDetail_Register();
    CreateLevelDataTables();
    Wire();
    GetLevelList().Create(4);
    for (const char* name : {"2_182", "2_121"}) GetLevelList().AddLevel(name, kLevelTypeMultiplayer);
  }
  void TearDown() override {
    // The streamer goes before the stream manager unloads, the same order as at the end of a pass
    // in the archive test. That test has already deleted its streamer by now, so both calls must
    // also work when nothing is left.
    CompartmentStreamer_Delete();
    GetStreamManager().Unload();
    GetLevelList().Free();
    DeleteLevelDataTables();
    Unwire();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
    GameStateTest::TearDown();
  }
  // What WireProgram and UnwireGame do of the compartments.
  static void Wire() {
    CompartmentStreamer_SetLevelSource(&LevelCompartments_Source);
    Compartment_SetFrameCounter(&GetFrameCount);
    Compartments_InstallWorldNodeHooks();
  }
  static void Unwire() {
    CompartmentStreamer_SetLevelSource(nullptr);
    Compartment_SetFrameCounter(nullptr);
    Compartment_SetAttachHook(nullptr);
    Compartment_SetDetachHook(nullptr);
  }
};

TEST_F(LevelCompartmentsTest, TheWiringStampsWithTheGamesFrameCounterUntilTakenBack) {
  EXPECT_TRUE(LevelCompartments_Installed());
  ResetGameTime();
  CountFrame();
  CountFrame();
  EXPECT_EQ(Compartment_FrameCount(), 2u) << "the game's frame counter";
  // The reading falls back to 0 with the clock, so the compartments call the counter on demand and
  // hold no copy of its value.
  ResetGameTime();
  EXPECT_EQ(Compartment_FrameCount(), 0u);

  Unwire();
  EXPECT_FALSE(LevelCompartments_Installed());
  EXPECT_EQ(CompartmentStreamer_LevelSource(), nullptr);
  EXPECT_FALSE(Compartment_WorldNodeHooksInstalled());
  Wire();
  EXPECT_TRUE(LevelCompartments_Installed());
}

TEST_F(LevelCompartmentsTest, TheSourceIsTheCurrentLevelWithTheLevelDatasSharedCompartment) {
  CompartmentLevelSource source;
  // SetUp lists two levels but makes neither current, which is the state this call must refuse.
  EXPECT_FALSE(LevelCompartments_Source(&source)) << "no current level";

  GetLevelList().MakeCurrentByName("2_182");
  uint8_t component[128] = {};
  uint8_t database[64] = {};
  // Both arrays live on this test's stack and the level data only points at them, so
  // ClearLevelData below drops the pointers while the arrays still exist.
  GetCommonData()->sharedComponents = {component, sizeof component};
  GetCommonData()->sharedDatabase = {database, sizeof database};
  ASSERT_TRUE(LevelCompartments_Source(&source));
  EXPECT_EQ(source.name, "2_182");
  EXPECT_EQ(source.folder, "data\\2\\2_182");
  EXPECT_EQ(source.kind, 2);
  EXPECT_EQ(source.number, 182);
  EXPECT_EQ(source.sharedComponents, component);
  EXPECT_EQ(source.sharedComponentsSize, sizeof component);
  EXPECT_EQ(source.sharedDatabase, database);
  EXPECT_EQ(source.sharedDatabaseSize, sizeof database);
  ClearLevelData();

  // The level data's fields, by the hashes of their names.
  EXPECT_EQ(kSharedComponentsField, Crc32String("SharedCPT"));
  EXPECT_EQ(kSharedDatabaseField, Crc32String("SharedCDB"));
}

TEST_F(LevelCompartmentsTest, TheSessionsStreamerReadsTheCurrentLevelsArchive) {
  TemporaryDataRoot root;
  // The module is found through the working directory, hence the cd, and the quotes keep a path
  // with spaces in one piece. If the cd fails, the generator is skipped and the shell's nonzero
  // status stops the test.
  const std::string command = "cd '" + datagen::ToolsFolder().string() +
                              "' && /usr/bin/python3 -m datagen.sample_data_set '" + root.path() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const struct {
    const char* level;
    const char* failure;  // null: the level can be streamed
  } cases[] = {{"2_182", nullptr}, {"2_121", "Can't find level, is it actually built?"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // The level has to be current before the create call, because the streamer learns its level
    // from the installed source.
    GetLevelList().MakeCurrentByName(c.level);
    CompartmentStreamer_Create();
    CCompartmentStreamer* streamer = GetCompartmentStreamer();
    ASSERT_NE(streamer, nullptr);
    if (c.failure == nullptr) {
      EXPECT_EQ(streamer->Failure(), nullptr) << streamer->Failure();
      EXPECT_EQ(streamer->DatabaseHash(), Crc32StringUpper("2_182_C_C0.cdb"));
      EXPECT_EQ(streamer->streamData().nameKeys[0], Crc32StringUpper("2_182_base.cpt"));
    } else {
      ASSERT_NE(streamer->Failure(), nullptr);
      EXPECT_NE(std::string(streamer->Failure()).find(c.failure), std::string::npos) << streamer->Failure();
    }
    CompartmentStreamer_Delete();
    GetStreamManager().Unload();
  }
}

}  // namespace
