#pragma once

#include <gtest/gtest.h>

#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "engine/resource_table.h"
#include "loading/resourcemanager/file_types.h"
#include "server/level/level_data.h"
#include "server/level/level_load.h"
#include "server/level/level_services.h"

// The resource layer and the level data's tables as a level load needs them, torn down
// after the script system's shutdown so that each test starts from no level.
class LevelDataFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    CreateLevelDataTables();
    ResetLevelLoad();
  }
  void TearDown() override {
    DefaultLevelServices().Run(LevelOp::kScriptSystemShutdown);
    ResetLevelLoad();
    DeleteLevelDataTables();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
  }
};
