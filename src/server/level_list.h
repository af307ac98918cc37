#pragma once

#include <cstdint>

struct SCoreGameSettings;

// TODO(pending): the level list, campaign tables, name table and unlock table. Declared with
// what start-up and the main loop use; the level-list module fills them in.

// The idle level "1_99", where the server waits in its lobby.
constexpr uint32_t kIdleLevelHash = 0x5FB22CE7u;

// Level types.
constexpr int32_t kLevelTypeByName = 0;
constexpr int32_t kLevelTypeMultiplayer = 3;
constexpr int32_t kLevelTypeIdle = 4;

struct LevelRecord {
  int32_t levelType = 0;
  int32_t gameModeIndex = 0;
  int32_t threeValuedSetting = 0;
  int32_t word = 0;
  uint32_t nameHash = 0;
  uint32_t folderKey = 0;
  uint32_t linkedLevelHash = 0;
};

class LevelList {
 public:
  // The record of the level, added under the level type when new; none when the list is full.
  LevelRecord* AddLevel(const char* name, int32_t levelType);
  // Makes the level with this name hash current (0: the first level); an unknown hash changes
  // nothing.
  void MakeCurrent(uint32_t nameHash);
  // None when no level is current.
  const LevelRecord* CurrentRecord() const;
  // Level type of the current record; -1 when there is none.
  int32_t CurrentLevelType() const;
  void Free();
};

LevelList& GetLevelList();

void BuildCampaignMissionTables();
// Numbers the settings' mission records from the campaign tables.
void NumberMissionRecords(SCoreGameSettings& settings);
// Campaign and mission of the current level in the difficulty's campaign table; -1 and -1
// when it is none.
void FindCurrentMission(int32_t difficulty, int32_t* campaign, int32_t* mission);
void CreateUnlockTable();
// After a single-player mission: the locks whose conditions are met open.
void EvaluateUnlocks();
void ReadLocksXml();
void FreeUnlockLocks();
void DeleteUnlockTable();
void CreateNameTable();
void DeleteNameTable();
// Resetting a statistics record also restarts the name table's reading.
void NameTable_ResetReadCounter();
