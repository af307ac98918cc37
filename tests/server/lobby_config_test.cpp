/*
 * Checks how a lobby's settings are built from the command line and a map rotation, and how they
 * reach the game record when a game starts. The fixture owns the inputs, the record and the game
 * object. Build makes a new LobbyConfig over them and runs Init, which fills the settings and the
 * record; tests then change settings, and Apply writes the final values and asks a callback
 * whether the level exists. Map codes carry their mode in the tens digit, so 245 belongs to mode 4
 * and loads level 2_245.
 */
#include "server/online/lobby_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/base/command_line.h"
#include "server/data/core_game.h"
#include "server/data/core_game_settings.h"

namespace {

std::vector<int32_t> Choices(const NetCoreSettingsQuantizer& setting) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < setting.GetEntryCount(); ++i) {
    values.push_back(setting.GetEntryTable()[i].value);
  }
  return values;
}

class LobbyConfigTest : public ::testing::Test {
 protected:
  // Starts from an empty list, so a second call in a loop replaces the earlier rotation instead of
  // appending to it.
  void SetMaps(std::vector<const char*> ids) {
    mapList = ServerMapList{};
    for (const char* id : ids) std::strcpy(mapList.entries[mapList.count++], id);
  }
  // Init reads the fixture's values and mapList as they are now, so a test must fill them before
  // this call. A second call replaces the config but keeps the same record and game, which still
  // hold what the previous case wrote.
  LobbyConfig& Build(bool tamber = false) {
    config = std::make_unique<LobbyConfig>(&values, &mapList, tamber, record.get());
    config->Init();
    return *config;
  }
  int32_t Value(LobbyConfig::Index index) { return config->Setting(index).GetValue(); }
  bool Published(LobbyConfig::Index index) { return config->Setting(index).IsPublished(); }
  // The callback notes the level name it is asked about and answers with levelExists, so a test
  // can see which level was chosen and can make the lookup fail.
  bool Apply() {
    return config->Apply(game, [this](const char* name) {
      levels.push_back(name);
      return levelExists;
    });
  }

  // The config receives pointers to values, mapList and record, so it is declared after them and
  // destroyed before them. For the same reason record comes before game.
  CommandLineValues values;
  ServerMapList mapList{};
  std::unique_ptr<SCoreGameSettings> record = std::make_unique<SCoreGameSettings>();
  CCoreGame game{record.get()};
  std::unique_ptr<LobbyConfig> config;
  std::vector<std::string> levels;
  bool levelExists = true;
};

TEST_F(LobbyConfigTest, NoMapListStartsOnTheDefaultDeathmatchMap) {
  LobbyConfig& c = Build(true);
  EXPECT_EQ(c.StartMap(), 182);
  EXPECT_EQ(Value(LobbyConfig::kMode), 8);
  EXPECT_EQ(Value(LobbyConfig::kMap), 182);
  EXPECT_EQ(Choices(c.Setting(LobbyConfig::kMap)).size(), 15u);
  EXPECT_FALSE(Published(LobbyConfig::kPointLimit));
  EXPECT_TRUE(Published(LobbyConfig::kScoreLimit));
  // The published list is the eight, then the service's four.
  NetCoreSettingsList list = nullptr;
  ASSERT_EQ(c.GetPublishedList(&list), 12);
  EXPECT_EQ(list[0]->GetName(), "agfGameMode");
  EXPECT_EQ(list[7]->GetName(), "agfRoundTime");
  c.ReleasePublishedList(list);

  ASSERT_TRUE(Apply());
  EXPECT_EQ(levels, std::vector<std::string>{"2_182"});
  EXPECT_EQ(record->rotationLength, 1);
  EXPECT_EQ(record->rotationMaps[0], 182u);
  EXPECT_FALSE(game.IsTeamGame());
}

TEST_F(LobbyConfigTest, CommandLineValuesOutsideTheChoicesKeepTheDefaults) {
  struct Case {
    const char* map;
    int32_t rounds, infLimit, htlLimit, blLimit, dmLimit, timeLimit;
    // Expected setting values and record fields.
    int32_t roundsShown, pointShown, scoreShown, timeShown;
    int16_t mode2, mode4, mode5, deathmatch;
    bool pointPublished;
  };
  // In the first row 7 rounds is not a choice and shows as 5, a limit of 4 becomes 3, 250 becomes
  // 200 and 99 minutes becomes 10, while 100 is a choice and stays.
  const Case cases[] = {
      {"182", 7, 4, 250, 100, 15, 99, 5, 200, 0, 10, 3, 200, 100, 0, false},
      {"245", 10, 1, 300, 0, 20, 30, 10, 300, 20, 30, 1, 300, 0, 20, true},
      {"124", -1, 20, 0, 0, 0, 0, -1, 20, 0, 0, 20, 0, 0, 0, true},
      {"124", 0, 2, 0, 0, 0, 0, 5, 3, 0, 0, 3, 0, 0, 0, true},
      {"352", 3, 0, 0, 500, 0, 5, 3, 500, 0, 5, 0, 0, 500, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.map);
    SetMaps({k.map});
    values.rounds = k.rounds;
    values.infLimit = k.infLimit;
    values.htlLimit = k.htlLimit;
    values.blLimit = k.blLimit;
    values.dmLimit = k.dmLimit;
    values.timeLimit = k.timeLimit;
    Build();
    EXPECT_EQ(Value(LobbyConfig::kRounds), k.roundsShown);
    EXPECT_EQ(Value(LobbyConfig::kPointLimit), k.pointShown);
    EXPECT_EQ(Value(LobbyConfig::kScoreLimit), k.scoreShown);
    EXPECT_EQ(Value(LobbyConfig::kRoundTime), k.timeShown);
    EXPECT_EQ(Published(LobbyConfig::kPointLimit), k.pointPublished);
    // Init stores the raw command-line number, cut to a byte, even when the setting refused it: 7
    // is stored as 7 though the setting shows 5, and -1 is stored as 255.
    EXPECT_EQ(record->roundsPerMap, static_cast<uint8_t>(k.rounds & 0xFF));
    EXPECT_EQ(record->mode2Limit, k.mode2);
    EXPECT_EQ(record->mode4Limit, k.mode4);
    EXPECT_EQ(record->mode5Limit, k.mode5);
    EXPECT_EQ(record->deathmatchLimit, k.deathmatch);
    // At the game start the setting's value wins over the command line.
    ASSERT_TRUE(Apply());
    EXPECT_EQ(record->roundsPerMap, static_cast<uint8_t>(k.roundsShown & 0xFF));
  }
}

TEST_F(LobbyConfigTest, ModeTwoShowsItsPointLimits) {
  SetMaps({"124"});
  LobbyConfig& c = Build();
  EXPECT_EQ(Choices(c.Setting(LobbyConfig::kPointLimit)),
            (std::vector<int32_t>{0, 1, 3, 5, 10, 20}));
  EXPECT_FALSE(Published(LobbyConfig::kScoreLimit));
}

TEST_F(LobbyConfigTest, SetMapMovesTheMapAndModeAndRefusesUnknownCodes) {
  SetMaps({"182", "245"});
  LobbyConfig& c = Build();
  EXPECT_TRUE(c.SetMap(245));
  EXPECT_EQ(Choices(c.Setting(LobbyConfig::kMap)), (std::vector<int32_t>{245, 341}));
  EXPECT_EQ(Value(LobbyConfig::kMap), 245);
  EXPECT_EQ(Value(LobbyConfig::kMode), 4);
  // 246 has the same mode digit as the current map, and 1182 ends in the digits of a listed one,
  // so neither the mode digit nor the last three digits are enough to accept a code.
  for (int32_t code : {0, 999, 246, -182, 1182}) {
    EXPECT_FALSE(c.SetMap(code)) << code;
    EXPECT_EQ(Value(LobbyConfig::kMap), 245);
    EXPECT_EQ(Value(LobbyConfig::kMode), 4);
  }
}

TEST_F(LobbyConfigTest, ApplyReplacesHostileValuesWithTheInitialOnes) {
  SetMaps({"182", "245"});
  values.friendlyFire = 2;
  values.aa = 1;
  values.dmLimit = 30;
  values.timeLimit = 15;
  LobbyConfig& c = Build();
  // PARAMS from outside that slipped past the decoder, or were set directly.
  c.Setting(LobbyConfig::kMap).SetValue(999);
  c.Setting(LobbyConfig::kRounds).SetValue(7);
  c.Setting(LobbyConfig::kFriendlyFire).SetValue(3);
  c.Setting(LobbyConfig::kRoundTime).SetValue(-5);
  ASSERT_TRUE(Apply());
  EXPECT_EQ(levels, std::vector<std::string>{"2_182"});
  EXPECT_EQ(record->roundsPerMap, 5);
  EXPECT_EQ(game.GetFriendlyFireType(), 2);
  EXPECT_EQ(record->lobbyConfigByte, 1);
  EXPECT_EQ(record->timeLimitMinutes, 15);
  // 0xFFFF is -1 as a signed 16-bit value and means that no one-shot round time is set; the
  // refused -5 must not end up here.
  EXPECT_EQ(record->roundSecondsOverride, static_cast<int16_t>(0xFFFF));
  EXPECT_EQ(record->rotationLength, 2);
  EXPECT_EQ(record->rotationMaps[0], 182u);
  EXPECT_EQ(record->rotationMaps[1], 245u);
  EXPECT_FALSE(game.IsTeamGame());
  EXPECT_FALSE(game.UsesMapCycle());
  EXPECT_EQ(game.GetScoreLimit(), 30);

  // Another mode: a team game whose score limit is the point limit.
  levels.clear();
  ASSERT_TRUE(c.SetMap(245));
  levelExists = false;
  // Apply reports the missing level, yet the game has already taken over the new mode, as the
  // checks below show.
  EXPECT_FALSE(Apply());
  EXPECT_EQ(levels, std::vector<std::string>{"2_245"});
  EXPECT_TRUE(game.IsTeamGame());
  EXPECT_EQ(game.GetScoreLimit(), record->activePointLimit);
}

// After a map that could not be loaded the next lobby game starts on the rotation's entry
// after the current one (which a round end may have moved), wrapping at the end; a rotation
// of one map, or a maker-hosted server's, has nothing to skip to.
TEST_F(LobbyConfigTest, ASkippedMapStartsTheNextLobbyGameOnTheFollowingEntry) {
  struct Case {
    const char* name;
    std::vector<const char*> maps;
    bool tamber;
    uint8_t indexAtFailure;
    int32_t startMap;
    uint8_t startIndex;
  } const cases[] = {
      {"the first map failed", {"182", "245", "132"}, false, 0, 245, 1},
      {"a round end had moved on", {"182", "245", "132"}, false, 1, 132, 2},
      {"the last map wraps", {"182", "245", "132"}, false, 2, 182, 0},
      {"a rotation of one map", {"245"}, false, 0, 245, 0},
      {"maker-hosted", {"182", "245"}, true, 0, 182, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMaps(c.maps);
    LobbyConfig& config = Build(c.tamber);
    // Set after Build, so that it stands for where the rotation was when the load failed. The skip
    // shows in the Init that follows: index 1 of three entries gives 2, and index 2 wraps to 0.
    record->rotationIndex = c.indexAtFailure;
    config.SkipCurrentRotationMap();
    config.Init();
    EXPECT_EQ(config.StartMap(), c.startMap);
    EXPECT_EQ(Value(LobbyConfig::kMap), c.startMap);
    EXPECT_EQ(Value(LobbyConfig::kMode), c.startMap / 10 % 10);
    EXPECT_EQ(record->rotationIndex, c.startIndex);
    levels.clear();
    ASSERT_TRUE(Apply());
    EXPECT_EQ(levels, std::vector<std::string>{"2_" + std::to_string(c.startMap)});
    // Later lobby games go on from there until another map fails.
    config.Init();
    // The skip is used up by the first Init, so a second one stays on the same entry.
    EXPECT_EQ(config.StartMap(), c.startMap);
  }
}

}  // namespace
