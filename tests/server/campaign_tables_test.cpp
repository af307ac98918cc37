// The campaign mission tables, built from a level list that a generated "data/game.xml"
// fills, and the mission records numbered from them.

#include "server/data/campaign_tables.h"

#include <gtest/gtest.h>

#include "engine/name_hash.h"
#include "game_data_fixture.h"
#include "server/data/core_game.h"

namespace {

using gamedata::GameDataTest;
using gamedata::Level;

constexpr const char* kCampaignType = "#d75d02b1";

class CampaignTablesTest : public GameDataTest {
 protected:
  void SetUp() override {
    GameDataTest::SetUp();
    // Missions are counted from 1 in the file.
    LoadGameXml({Level("1_101", kCampaignType, 1), Level("1_102", kCampaignType, 2),
                 Level("1_105", kCampaignType, 5), Level("1_201", kCampaignType, 1),
                 Level("1_301", kCampaignType, 6),  // beyond the five missions
                 Level("1_302", kCampaignType),     // no mission
                 Level("2_182", "Multiplayer", 1),  // no campaign
                 Level("1_99", "Shell")});
    // The tables are built from the level list, so this has to follow LoadGameXml. Slots count
    // from 0: "1_105" with mission 5 lands in campaign 0, slot 4, and "1_201" with mission 1 in
    // campaign 1, slot 0.
    BuildCampaignMissionTables();
  }

  static uint32_t Hash(const char* name) { return Crc32StringUpper(name); }
};

TEST_F(CampaignTablesTest, EveryTableHoldsTheLevelsWithACampaignAndAMission) {
  for (int32_t difficulty = 0; difficulty < 3; ++difficulty) {
    SCOPED_TRACE(difficulty);
    const CampaignMissionTable* table = GetCampaignMissionTable(difficulty);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->CampaignCount(), 2);
    // The count reaches up to the last filled slot and includes gaps: missions 1, 2 and 5 exist,
    // which gives 5 and not 3, and slot 2 stays null.
    EXPECT_EQ(table->MissionCount(0), 5);
    EXPECT_EQ(table->MissionCount(1), 1);
    EXPECT_EQ(table->MissionCount(2), 0) << "mission 6 has no slot";
    EXPECT_EQ(table->GetCampaignMissionId(0, 0), Hash("1_101"));
    EXPECT_EQ(table->GetCampaignMissionId(0, 1), Hash("1_102"));
    EXPECT_EQ(table->GetCampaignMissionId(0, 4), Hash("1_105"));
    EXPECT_EQ(table->GetCampaignMissionId(1, 0), Hash("1_201"));
    EXPECT_EQ(table->Slot(0, 2), nullptr);
  }
  EXPECT_EQ(GetCampaignMissionTable(3), nullptr);
  EXPECT_EQ(GetCampaignMissionTable(-1), nullptr);
}

TEST_F(CampaignTablesTest, AnInvalidPairOrAnEmptySlotAnswersTheIdleLevel) {
  const CampaignMissionTable& table = *GetCampaignMissionTable(1);
  // The first four pairs lie outside the table. {0, 2} is the gap between missions 2 and 5, and
  // {2, 0} belongs to the campaign whose two levels got no slot.
  const int32_t pairs[][2] = {{3, 0}, {-1, 0}, {0, 5}, {0, -1}, {0, 2}, {2, 0}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(table.GetCampaignMissionId(pair[0], pair[1]), kIdleLevelHash)
        << pair[0] << "," << pair[1];
  }
}

TEST_F(CampaignTablesTest, TheCurrentLevelsCampaignAndMission) {
  // 7 is neither a result expected here nor the -1 for "not found", so the checks prove that both
  // outputs are written even when nothing matches.
  int32_t campaign = 7;
  int32_t mission = 7;
  FindCurrentMission(1, &campaign, &mission);
  EXPECT_EQ(campaign, -1) << "no level is current";
  EXPECT_EQ(mission, -1);

  GetLevelList().MakeCurrentByName("1_105");
  FindCurrentMission(1, &campaign, &mission);
  EXPECT_EQ(campaign, 0);
  EXPECT_EQ(mission, 4);
  // The outputs still hold 0 and 4 from the call before, so -1 shows that a bad difficulty
  // overwrites them too.
  FindCurrentMission(3, &campaign, &mission);
  EXPECT_EQ(campaign, -1) << "no table for that difficulty";

  // This level is current but has no slot in the tables, which gives the same answer as having no
  // current level.
  GetLevelList().MakeCurrentByName("2_182");
  FindCurrentMission(0, &campaign, &mission);
  EXPECT_EQ(campaign, -1);
  EXPECT_EQ(mission, -1);
}

TEST_F(CampaignTablesTest, MissionRecordsAreNumberedInCampaignAndMissionOrder) {
  // Records are packed: empty slots get no number. Mission 4 of campaign 0 therefore has index 2,
  // and the first mission of campaign 1 follows at index 3.
  const int32_t expected[][2] = {{0, 0}, {0, 1}, {0, 4}, {1, 0}};
  for (int32_t difficulty = 0; difficulty < 3; ++difficulty) {
    for (int32_t i = 0; i < 4; ++i) {
      const MissionRecord& record = Settings().missionRecords[difficulty][i];
      EXPECT_EQ(record.campaign, expected[i][0]) << difficulty << " " << i;
      EXPECT_EQ(record.mission, expected[i][1]) << difficulty << " " << i;
    }
  }
  EXPECT_EQ(Settings().numberingMissionRecords, 0);
  EXPECT_EQ(Core().FindMissionRecordIndex(2, 0, 4), 2);
  EXPECT_EQ(Core().FindMissionRecordIndex(2, 1, 0), 3);

  // The profile defaults number them again.
  Settings().ApplyProfileDefaults();
  EXPECT_EQ(Core().FindMissionRecordIndex(0, 1, 0), 3);
}

}  // namespace
