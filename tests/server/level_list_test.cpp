// The level list: records made from level names, additions, the room after "data/game.xml",
// making levels current, and the list as "data/game.xml" fills it.

#include "server/data/level_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "game_data_fixture.h"
#include "server/data/core_game.h"

namespace {

using gamedata::GameDataTest;
using gamedata::Level;

// Covers the level list from a single record up to the list that the game file fills. Init is
// checked against a table of names and the values they must give; the later tests create a list,
// add levels and make them current, then look at the records and at the hashes kept in Core and
// Settings. A list has to be created before levels can be added, and a level is found by the hash
// of its name in uppercase, cut to 63 characters.
struct NameCase {
  const char* name;
  int32_t kind;
  int32_t number;
  int32_t gameModeIndex;
  int32_t campaign;
  const char* folder;
};

class LevelListTest : public GameDataTest {};

TEST_F(LevelListTest, RecordsAreInitialisedFromTheirNames) {
  // The name splits at the underscore into kind and number, and the folder is rebuilt from the
  // two, so "Shell" ends up in 0_0. For kind 2 the tens digit picks the game mode index: 182 has 8
  // and gives 0, 245 has 4 and gives 3, while 0, 6, 7 and 9 give -1. For kind 1 the campaign is
  // the hundreds digit less one, so 101, 250 and 399 give 0, 1 and 2, while 50, 99 and 499 give
  // -1. A kind too big for 32 bits turns both parts into 0.
  const std::vector<NameCase> cases = {
      {"2_182", 2, 182, 0, -1, "data\\2\\2_182"},
      {"2_112", 2, 112, 5, -1, "data\\2\\2_112"},
      {"2_121", 2, 121, 1, -1, "data\\2\\2_121"},
      {"2_131", 2, 131, 2, -1, "data\\2\\2_131"},
      {"2_245", 2, 245, 3, -1, "data\\2\\2_245"},
      {"2_351", 2, 351, 4, -1, "data\\2\\2_351"},
      {"2_105", 2, 105, -1, -1, "data\\2\\2_105"},
      {"2_160", 2, 160, -1, -1, "data\\2\\2_160"},
      {"2_172", 2, 172, -1, -1, "data\\2\\2_172"},
      {"2_199", 2, 199, -1, -1, "data\\2\\2_199"},
      {"1_99", 1, 99, 0, -1, "data\\1\\1_99"},
      {"1_101", 1, 101, 0, 0, "data\\1\\1_101"},
      {"1_250", 1, 250, 0, 1, "data\\1\\1_250"},
      {"1_399", 1, 399, 0, 2, "data\\1\\1_399"},
      {"1_499", 1, 499, 0, -1, "data\\1\\1_499"},
      {"1_50", 1, 50, 0, -1, "data\\1\\1_50"},
      {"3_7", 3, 7, 0, -1, "data\\3\\3_7"},
      {"-1_-150", -1, -150, 0, -1, "data\\-1\\-1_-150"},
      {"12", 12, 0, 0, -1, "data\\12\\12_0"},
      {"Shell", 0, 0, 0, -1, "data\\0\\0_0"},
      {"99999999999_1", 0, 0, 0, -1, "data\\0\\0_0"},
  };
  for (const NameCase& c : cases) {
    LevelRecord record;
    // Values that Init has to overwrite with 0 and -1, so that a reused record keeps nothing of
    // its former level.
    record.levelType = 7;
    record.mission = 3;
    record.Init(c.name);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record.levelKind, c.kind);
    EXPECT_EQ(record.levelNumber, c.number);
    EXPECT_EQ(record.gameModeIndex, c.gameModeIndex);
    EXPECT_EQ(record.campaign, c.campaign);
    EXPECT_EQ(record.mission, -1);
    EXPECT_EQ(record.levelType, 0);
    EXPECT_EQ(record.accuracyThresholds[2], -1);
    EXPECT_EQ(record.scoreThresholds[0], -1);
    // The name is hashed in uppercase and the folder as spelled, so case matters only for the
    // folder's key.
    EXPECT_EQ(record.nameHash, Crc32StringUpper(c.name));
    EXPECT_EQ(record.folderKey, Crc32String(c.folder));
    const char* registered = NameRegistry::LookupString(Crc32String(c.folder));
    ASSERT_NE(registered, nullptr);
    EXPECT_STREQ(registered, c.folder);
  }
  LevelRecord idle;
  idle.Init("1_99");
  EXPECT_EQ(idle.nameHash, kIdleLevelHash);
}

TEST_F(LevelListTest, ANewListHoldsTheIdleLevelAndRoomForLaterLevels) {
  GetLevelList().Create(2);
  LevelList& list = GetLevelList();
  ASSERT_TRUE(list.Exists());
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_STREQ(list.Name(0), "1_99");
  EXPECT_EQ(list.Record(0)->levelType, kLevelTypeIdle);
  EXPECT_EQ(list.FindByHash(kIdleLevelHash), list.Record(0));
  EXPECT_EQ(list.CurrentRecord(), nullptr) << "nothing is current yet";

  // The file's two levels, "level.ini" and a full map cycle.
  const uint32_t room = 2 + 1 + LevelList::kRoomAfterGameXml;
  ASSERT_EQ(list.Capacity(), room);
  // Starts at 1 because Create has already put the idle level at index 0; the names run from 2_101
  // up to the last free place.
  for (uint32_t i = 1; i < room; ++i) {
    const std::string name = "2_" + std::to_string(100 + i);
    ASSERT_NE(list.AddLevel(name.c_str(), kLevelTypeMultiplayer), nullptr) << name;
  }
  EXPECT_EQ(list.AddLevel("2_999", kLevelTypeMultiplayer), nullptr) << "the list is full";
  EXPECT_NE(list.AddLevel("2_101", kLevelTypeByName), nullptr) << "a known level still is";
  EXPECT_EQ(list.Count(), room);
  EXPECT_EQ(list.Record(room), nullptr);
  EXPECT_STREQ(list.Name(room), "");
}

TEST_F(LevelListTest, ALevelAddedTwiceIsOneRecordWhateverTheCaseOfItsName) {
  LevelList& list = GetLevelList();
  list.Create(0);
  LevelRecord* map = list.AddLevel("2_182", kLevelTypeMultiplayer);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(list.AddLevel("2_182", kLevelTypeByName), map);
  EXPECT_EQ(map->levelType, kLevelTypeMultiplayer) << "the record keeps its type";

  LevelRecord* shell = list.AddLevel("shell_a", kLevelTypeByName);
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(list.AddLevel("SHELL_A", kLevelTypeByName), shell);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_STREQ(list.Name(2), "shell_a") << "the name as added";

  list.MakeCurrentByName("Shell_A");
  EXPECT_EQ(list.CurrentRecord(), shell);
  list.MakeCurrent(Crc32StringUpper("shell_a"));
  EXPECT_EQ(list.CurrentRecord(), shell);

  EXPECT_EQ(list.AddLevel("", kLevelTypeByName), nullptr);
  EXPECT_EQ(list.AddLevel(nullptr, kLevelTypeByName), nullptr);
  EXPECT_EQ(list.Count(), 3u);
}

TEST_F(LevelListTest, ALongNameIsKeptAndFoundCutTo63Characters) {
  LevelList& list = GetLevelList();
  list.Create(0);
  // 86 characters, so the last 23 are cut. The hash is made from the cut name, which means that a
  // search must cut its text the same way before hashing it.
  const std::string name = "2_182_" + std::string(80, 'x');
  LevelRecord* record = list.AddLevel(name.c_str(), kLevelTypeByName);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::string(list.Name(1)), name.substr(0, 63));
  EXPECT_EQ(record->nameHash, Crc32StringUpper(name.substr(0, 63).c_str()));
  EXPECT_EQ(list.AddLevel(name.c_str(), kLevelTypeByName), record);
  list.MakeCurrentByName(name.c_str());
  EXPECT_EQ(list.CurrentRecord(), record);
}

TEST_F(LevelListTest, ACountNoPoolCanHoldLeavesTheListWithoutRecords) {
  LevelList& list = GetLevelList();
  testing::internal::CaptureStdout();
  list.Create(INT32_MAX);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(list.Exists());
  EXPECT_NE(output.find("LevelList::Create - 2147483647 levels do not fit"), std::string::npos)
      << output;
  EXPECT_EQ(list.AddLevel("2_182", kLevelTypeMultiplayer), nullptr);
  // 0 stands for the first level, which does not exist here, so nothing may become current.
  list.MakeCurrent(0);
  EXPECT_EQ(list.CurrentRecord(), nullptr);

  // A negative count is taken as 0, and the failed call before it does not keep a list from being
  // made.
  list.Create(-5);
  ASSERT_TRUE(list.Exists());
  EXPECT_EQ(list.Capacity(), 1 + LevelList::kRoomAfterGameXml);
}

TEST_F(LevelListTest, MakingALevelCurrentMovesTheLevelHashesAlong) {
  LevelList& list = GetLevelList();
  list.Create(3);
  LevelRecord* first = list.AddLevel("2_182", kLevelTypeMultiplayer);
  LevelRecord* second = list.AddLevel("2_245", kLevelTypeMultiplayer);
  first->linkedLevelHash = Crc32StringUpper("2_245");
  second->linkedLevelHash = Crc32StringUpper("2_999");  // not in the list

  list.MakeCurrent(0);
  EXPECT_EQ(list.CurrentRecord(), list.Record(0)) << "0 names the first level";
  EXPECT_EQ(Settings().currentLevelHash, kIdleLevelHash);

  list.MakeCurrentByName("2_182");
  EXPECT_EQ(list.CurrentRecord(), first);
  // The level that was current moves to previous, and the linked level's hash goes to Core as the
  // next level.
  EXPECT_EQ(list.PreviousRecord(), list.Record(0));
  EXPECT_EQ(list.LinkedRecord(), second);
  EXPECT_EQ(Core().nextLevelHash, second->nameHash);
  EXPECT_EQ(Core().previousLevelHash, kIdleLevelHash);
  EXPECT_EQ(Settings().currentLevelHash, first->nameHash);
  EXPECT_EQ(list.CurrentLevelType(), kLevelTypeMultiplayer);

  list.MakeCurrent(second->nameHash);
  EXPECT_EQ(list.CurrentRecord(), second);
  // 2_245 links to a level the list lacks, so the link set by 2_182 stays, and here it points at
  // the current level itself.
  EXPECT_EQ(list.LinkedRecord(), second) << "an unknown linked level changes nothing";
  EXPECT_EQ(Core().nextLevelHash, second->nameHash);
  EXPECT_EQ(Core().previousLevelHash, first->nameHash);

  list.MakeCurrent(Crc32StringUpper("2_999"));
  EXPECT_EQ(list.CurrentRecord(), second) << "an unknown level changes nothing";
  EXPECT_EQ(list.PreviousRecord(), first);
  EXPECT_EQ(Settings().currentLevelHash, second->nameHash);

  list.SetLinkedLevel(kIdleLevelHash);
  EXPECT_EQ(list.LinkedRecord(), list.Record(0));
}

TEST_F(LevelListTest, GameXmlFillsTheListOnceAndLevelsKeepTheirRecords) {
  LoadGameXml({Level("1_99", "Shell"), Level("2_182", "Multiplayer"),
               Level("2_182", "Multiplayer", 2), Level("2_245", "Multiplayer"),
               gamedata::El("game", R"({"@game.level_count": 50})"),
               Level("1_101", "#d75d02b1", 1)});
  LevelList& list = GetLevelList();
  ASSERT_TRUE(list.Exists());
  // The 6 is the number of elements loaded here; the 50 in the second game element would have
  // shown in the capacity.
  EXPECT_EQ(list.Capacity(), 6 + 1 + LevelList::kRoomAfterGameXml)
      << "a second game element does not make the list anew";
  // 2_182 appears twice and the game element is no level, which leaves four records out of six
  // elements.
  ASSERT_EQ(list.Count(), 4u);
  EXPECT_STREQ(list.Name(0), "1_99");
  EXPECT_EQ(list.Record(0)->levelType, kLevelTypeIdle);
  const LevelRecord* map = list.FindByHash(Crc32StringUpper("2_182"));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->levelType, kLevelTypeMultiplayer);
  // The 2 given with the element is stored as 1, and the 1 of 1_101 below as 0: missions count
  // from 1 in the file and from 0 in the record.
  EXPECT_EQ(map->mission, 1) << "the level's second element only added its settings";
  const LevelRecord* mission = list.FindByHash(Crc32StringUpper("1_101"));
  ASSERT_NE(mission, nullptr);
  EXPECT_EQ(mission->levelType, 1);
  EXPECT_EQ(mission->campaign, 0);
  EXPECT_EQ(mission->mission, 0);
}

}  // namespace
