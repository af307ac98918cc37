#pragma once

// A test of the game's start-up data: a fresh data root that the data-set generator fills,
// the name registry, an empty level list and the game state as at program start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_registry.h"
#include "game_doubles.h"
#include "loading/datagen_files.h"
#include "loading/xmlparser.h"
#include "server/data/campaign_tables.h"
#include "server/data/game_xml_vocabulary.h"
#include "server/data/level_list.h"
#include "server/data/name_table.h"
#include "server/data/unlock_table.h"
#include "server/level/application.h"
#include "system/memory_manager.h"

namespace gamedata {

// One element of a generator description, as JSON.
inline std::string El(const std::string& name, const std::string& attributes = "{}",
                      const std::vector<std::string>& children = {}) {
  std::string json = "{\"name\": \"" + name + "\", \"attributes\": " + attributes;
  if (!children.empty()) {
    json += ", \"children\": [";
    for (std::size_t i = 0; i < children.size(); ++i) json += (i ? ", " : "") + children[i];
    json += "]";
  }
  return json + "}";
}

// A level element of "data/game.xml"; a mission of 0 writes none.
inline std::string Level(const std::string& name, const std::string& type, int mission = 0) {
  std::vector<std::string> children = {El("@level.type", "{\"@value\": \"" + type + "\"}")};
  if (mission != 0) {
    children.push_back(El("@level.mission", "{\"@value\": " + std::to_string(mission) + "}"));
  }
  return El("level", "{\"NAME\": \"" + name + "\"}", children);
}

class GameDataTest : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    // Made before the state is reset: making it clears the settings record.
    GetApplication();
    GameStateTest::SetUp();
    NameRegistry::Init();
    ForgetLevels();
    // As the start-up does before the first document.
    GameXmlVocabularies_Register();
  }

  void TearDown() override {
    DeleteUnlockTable();
    DeleteNameTable();
    ForgetLevels();
    NameRegistry::Shutdown();
    GameStateTest::TearDown();
  }

  // The level list emptied, and the campaign tables that point into it with it.
  static void ForgetLevels() {
    GetLevelList().Free();
    BuildCampaignMissionTables();
  }

  // Writes "data/game.xml" with the level elements under a "game" element announcing them,
  // and parses it as the start-up does.
  void LoadGameXml(const std::vector<std::string>& levels) {
    const std::string root =
        El("game", "{\"@game.level_count\": " + std::to_string(levels.size()) + "}", levels);
    data_.Generate("{\"data/game.xml\": {\"xml\": {\"root\": " + root + "}}}");
    ASSERT_TRUE(XmlParser::ParseFile("data/game.xml"));
  }

  datagen::GeneratedDataRoot data_;
};

}  // namespace gamedata
