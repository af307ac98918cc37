/*
 * Arranges the level list as a grid of campaign by mission for each difficulty, and numbers the
 * settings' mission records from it. BuildCampaignMissionTables needs a filled level list and must
 * finish building the tables before it numbers the records. The grids keep pointers to the list's
 * records, not copies, so those records must stay alive and in place while the tables are used.
 */
#include "server/data/campaign_tables.h"

#include "server/data/core_game.h"
#include "server/data/level_list.h"

namespace {

bool ValidPair(int32_t campaign, int32_t mission) {
  return campaign >= 0 && campaign < CampaignMissionTable::kCampaigns && mission >= 0 &&
         mission < CampaignMissionTable::kMissions;
}

CampaignMissionTable gTables[kDifficulties];

}  // namespace

void CampaignMissionTable::Build(const LevelList& levels) {
  *this = CampaignMissionTable{};
  for (uint32_t i = 0; i < levels.Count(); ++i) {
    const LevelRecord* record = levels.Record(i);
    // Levels whose campaign or mission number lies outside the grid are left out.
    if (!ValidPair(record->campaign, record->mission)) continue;
    int32_t& missions = missionCounts_[record->campaign];
    if (missions == 0) ++campaignCount_;
    // Keeps the highest mission number plus one, not the number of levels: missions 0 and 3 give a
    // count of 4, with null slots at 1 and 2.
    if (missions < record->mission + 1) missions = record->mission + 1;
    // If two levels carry the same pair, the later one in the list takes the slot.
    slots_[record->campaign][record->mission] = record;
  }
}

const LevelRecord* CampaignMissionTable::Slot(int32_t campaign, int32_t mission) const {
  return ValidPair(campaign, mission) ? slots_[campaign][mission] : nullptr;
}

int32_t CampaignMissionTable::MissionCount(int32_t campaign) const {
  return campaign >= 0 && campaign < kCampaigns ? missionCounts_[campaign] : 0;
}

// An empty slot and a pair outside the grid both give kIdleLevelHash, so callers need no null
// check.
uint32_t CampaignMissionTable::GetCampaignMissionId(int32_t campaign, int32_t mission) const {
  const LevelRecord* record = Slot(campaign, mission);
  return record != nullptr ? record->nameHash : kIdleLevelHash;
}

void CampaignMissionTable::FindMission(const LevelRecord* record, int32_t* campaign,
                                       int32_t* mission) const {
  *campaign = -1;
  *mission = -1;
  // Without this, a null record would match the first empty slot and report it as a mission.
  if (record == nullptr) return;
  for (int32_t c = 0; c < kCampaigns; ++c) {
    for (int32_t m = 0; m < kMissions; ++m) {
      if (slots_[c][m] != record) continue;
      *campaign = c;
      *mission = m;
      return;
    }
  }
}

CampaignMissionTable* GetCampaignMissionTable(int32_t difficulty) {
  return difficulty >= 0 && difficulty < kDifficulties ? &gTables[difficulty] : nullptr;
}

void BuildCampaignMissionTables() {
  for (CampaignMissionTable& table : gTables) table.Build(GetLevelList());
  SCoreGameSettings& settings = GetCoreGame().Settings();
  settings.numberingMissionRecords = 1;
  NumberMissionRecords(settings);
  settings.numberingMissionRecords = 0;
}

void NumberMissionRecords(SCoreGameSettings& settings) {
  // The other words of a mission record are the mission results that UpdateMissionRecord keeps
  // (MissionRecordWord); the level's index and the scoring values that numbering would give are
  // game data that nothing lists (unspecified), so they stay 0.
  for (int32_t difficulty = 0; difficulty < kDifficulties; ++difficulty) {
    const CampaignMissionTable& table = gTables[difficulty];
    int32_t next = 0;
    for (int32_t c = 0; c < CampaignMissionTable::kCampaigns; ++c) {
      for (int32_t m = 0; m < CampaignMissionTable::kMissions; ++m) {
        // Records are filled without gaps, by campaign and then mission: levels at (0,0), (0,2)
        // and (1,0) get records 0, 1 and 2. Once a difficulty's records are used up, its remaining
        // levels get none.
        if (table.Slot(c, m) == nullptr || next >= kMissionRecordsPerDifficulty) continue;
        MissionRecord& record = settings.missionRecords[difficulty][next++];
        record.campaign = c;
        record.mission = m;
      }
    }
  }
}

void FindCurrentMission(int32_t difficulty, int32_t* campaign, int32_t* mission) {
  *campaign = -1;
  *mission = -1;
  // An unknown difficulty has no table, so both results stay -1, as they do when the current level
  // is not in the grid.
  if (const CampaignMissionTable* table = GetCampaignMissionTable(difficulty)) {
    table->FindMission(GetLevelList().CurrentRecord(), campaign, mission);
  }
}
