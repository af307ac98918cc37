// The level's property database as the level load meets it: the sample set's level "2_182"
// carries its placed objects as a resource that the level data names, read by the real
// resource stream reader and bound when the script system starts; a level without one gets
// an empty world, and a damaged one fails the load with its reason.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "engine/resource_table.h"
#include "level_data_fixture.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_reading.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "platform/file_blocking.h"
#include "server/level/level_data.h"
#include "server/level/level_load.h"
#include "server/level/level_services.h"

namespace {

class LevelPropertyDatabase : public LevelDataFixture {
 protected:
  // Reads a level stream of the data root to its end.
  void Read(const char* path) {
    int32_t file = 0;
    ASSERT_TRUE(FILE_openblocking(path, kFileModeRead, kFilePriorityDefault, &file)) << path;
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    ASSERT_NE(reader, nullptr);
    streamtest::UpdateUntilDone(reader);
    EXPECT_FALSE(reader->Failed());
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
  }

  void WriteSampleSet() {
    const std::string command = "cd '" + datagen::ToolsFolder().string() +
                                "' && /usr/bin/python3 -m datagen.sample_data_set '" +
                                data_.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  datagen::GeneratedDataRoot data_;
};

TEST_F(LevelPropertyDatabase, TheSampleLevelsObjectsBindWhenTheScriptSystemStarts) {
  WriteSampleSet();
  Read("data/2/2_182/level_a.str");
  const LevelData& level = *GetCommonData();
  ASSERT_NE(level.propertyDatabase.data, nullptr);
  ASSERT_GT(level.propertyDatabase.size, 0x58u);

  DefaultLevelServices().Run(LevelOp::kStartScriptSystem);
  EXPECT_EQ(LevelLoadFailure(), nullptr);
  ASSERT_TRUE(FlexProp_Database().IsLoaded());
  EXPECT_EQ(FlexProp_Database().Block(), level.propertyDatabase.data);
  ASSERT_EQ(FlexProp_GetInstanceCount(), 21);

  FlexPropHandle flag = nullptr;
  ASSERT_TRUE(FindInstanceByName(&flag, "flag_a"));
  const WorldEntry flagEntry{0, nullptr, flag};
  EXPECT_TRUE(flagEntry.IsFlagSpawn());
  EXPECT_EQ(flagEntry.GetId(), 2);
  EXPECT_EQ(flagEntry.GetIdProperty("Model"), Crc32String("flag_axis"));
  EXPECT_EQ(flagEntry.GetListProperty(kPropGroup)->count, 2);
  RQ::Vector3 position;
  flagEntry.GetPosition(&position);
  EXPECT_EQ(position.x, 50.0f);

  FlexPropHandle zone = nullptr;
  ASSERT_TRUE(FindInstanceByName(&zone, "capture_zone_a"));
  const WorldEntry zoneEntry{0, nullptr, zone};
  EXPECT_STREQ(zoneEntry.GetTypeName(), "Squad");
  EXPECT_TRUE(zoneEntry.ContainsPoint(RQ::Vector3(58.0f, 60.0f, 4.0f)));
  EXPECT_FALSE(zoneEntry.ContainsPoint(RQ::Vector3(50.0f, 60.0f, 4.5f)));
  EXPECT_STREQ(GetParentClassName("BasicTrigger"), "WorldObject");

  // The restart of the level finds the block bound and keeps it.
  DefaultLevelServices().Run(LevelOp::kStartScriptSystem);
  FlexPropHandle again = nullptr;
  ASSERT_TRUE(FindInstanceByName(&again, "flag_a"));
  EXPECT_EQ(again, flag);

  DefaultLevelServices().Run(LevelOp::kScriptSystemShutdown);
  EXPECT_FALSE(FlexProp_Database().IsLoaded());
}

TEST_F(LevelPropertyDatabase, ALevelWithoutOneGetsAnEmptyWorld) {
  data_.Generate(R"({"level_a.str": {"stream": {"entries": [
      {"name": "Level", "type": "LevelSpecificDataType",
       "fields": [{"key": "#97192eed", "type": 5, "u32": [1]}]}]}}})");
  Read("level_a.str");
  EXPECT_EQ(GetCommonData()->propertyDatabase.data, nullptr);
  DefaultLevelServices().Run(LevelOp::kStartScriptSystem);
  EXPECT_EQ(LevelLoadFailure(), nullptr);
  EXPECT_FALSE(FlexProp_Database().IsLoaded());
  EXPECT_EQ(FlexProp_GetInstanceCount(), 0);
}

TEST_F(LevelPropertyDatabase, ADamagedOneFailsTheLoad) {
  // A database that counts a class record but has no class table, as the level data's field
  // names it.
  data_.Generate(R"({"level_a.str": {"stream": {"entries": [
      {"name": "Objects", "type": "DefaultType",
       "fields": [{"key": "Data", "type": 9, "hex": "0c000000)" +
                 std::string(200, '0') + R"("}]},
      {"name": "Level", "type": "LevelSpecificDataType",
       "fields": [{"key": "#c734ef5b", "type": 5, "u32": [)" +
                 std::to_string(RQ::NameKey("Objects").value) + R"(]}]}]}}})");
  Read("level_a.str");
  ASSERT_NE(GetCommonData()->propertyDatabase.data, nullptr);
  auto* header = static_cast<uint8_t*>(GetCommonData()->propertyDatabase.data);
  header[0x44] = 1;
  DefaultLevelServices().Run(LevelOp::kStartScriptSystem);
  ASSERT_NE(LevelLoadFailure(), nullptr);
  EXPECT_STREQ(LevelLoadFailure(), "its property database is damaged");
  EXPECT_FALSE(FlexProp_Database().IsLoaded());
}

}  // namespace
