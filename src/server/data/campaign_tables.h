#pragma once

// The single-player campaigns: three campaign mission tables (one per difficulty, built alike
// from the level list), each 3 campaigns x 5 missions of level records. Main thread only.

#include <cstdint>

class LevelList;
struct LevelRecord;
struct SCoreGameSettings;

class CampaignMissionTable {
 public:
  static constexpr int32_t kCampaigns = 3;
  static constexpr int32_t kMissions = 5;

  // The levels of the list that have both a campaign and a mission; a mission beyond the
  // table's five has no slot and is left out.
  void Build(const LevelList& levels);

  // The name hash of the mission's level; the idle level's for an invalid pair or an empty
  // slot.
  uint32_t GetCampaignMissionId(int32_t campaign, int32_t mission) const;
  // Campaign and mission of the first slot that holds the record; -1 and -1 when none does.
  void FindMission(const LevelRecord* record, int32_t* campaign, int32_t* mission) const;

  // None for an invalid pair or an empty slot.
  const LevelRecord* Slot(int32_t campaign, int32_t mission) const;
  int32_t CampaignCount() const { return campaignCount_; }
  // 0 for a campaign outside the table.
  int32_t MissionCount(int32_t campaign) const;

 private:
  const LevelRecord* slots_[kCampaigns][kMissions] = {};
  int32_t campaignCount_ = 0;
  int32_t missionCounts_[kCampaigns] = {};
};

// The table of a difficulty (0 to 2); none for another value.
CampaignMissionTable* GetCampaignMissionTable(int32_t difficulty);

// Builds the three tables from the program's level list, then numbers the settings' mission
// records.
void BuildCampaignMissionTables();
// Numbers the mission records of every difficulty from its table: the record of each present
// mission, in campaign and mission order, gets that campaign and mission.
void NumberMissionRecords(SCoreGameSettings& settings);
// Campaign and mission of the current level in the difficulty's campaign table; -1 and -1
// when it is none.
void FindCurrentMission(int32_t difficulty, int32_t* campaign, int32_t* mission);
