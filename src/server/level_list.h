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

// One level. The level settings of "data/game.xml" fill most fields (the XML layer's level
// vocabulary); the level list initialises a record from its name.
struct LevelRecord {
  int32_t levelType = 0;
  int32_t gameModeIndex = 0;
  int32_t threeValuedSetting = 0;
  int32_t word = 0;
  uint32_t nameHash = 0;
  uint32_t folderKey = 0;
  uint32_t linkedLevelHash = 0;
  uint32_t key = 0;
  uint32_t nameKeys[2] = {};
  int32_t levelKind = 0;
  int32_t secondWord = 0;
  float floatPairs[4][2] = {};
  int32_t levelNumber = 0;
  int32_t campaign = -1;
  int32_t mission = -1;
  int32_t intPair[2] = {};
  uint32_t moreNameKeys[2] = {};
  // One value per difficulty: the mission's accuracy in percent and its score value are
  // compared with them.
  int32_t accuracyThresholds[3] = {-1, -1, -1};
  int32_t scoreThresholds[3] = {-1, -1, -1};

  void SetAccuracyThresholds(int32_t easy, int32_t normal, int32_t hard) {
    accuracyThresholds[0] = easy;
    accuracyThresholds[1] = normal;
    accuracyThresholds[2] = hard;
  }
  void SetScoreThresholds(int32_t easy, int32_t normal, int32_t hard) {
    scoreThresholds[0] = easy;
    scoreThresholds[1] = normal;
    scoreThresholds[2] = hard;
  }
};

class LevelList {
 public:
  // Made for the number of levels that "data/game.xml" announces (and the idle level).
  void Create(int32_t levelCount);
  // The key that the "game" element of "data/game.xml" gives.
  void SetGameKey(uint32_t key);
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
// Parses "data/locks.xml" after making the mission and campaign locks.
void ReadLocksXml();
class CLockRecord;
// "data/locks.xml": award lock i takes the lock and award number i the number when the slot
// is empty; true when the table took the lock.
bool UnlockTable_RegisterAwardLock(int32_t index, CLockRecord* lock, int32_t awardNumber);
// The lock of an appearance hash; true when the table took the lock.
bool UnlockTable_RegisterAppearanceLock(uint32_t appearanceHash, CLockRecord* lock);
// The detail index (0 to 15) of statistic kind 0 for a weapon name hash; 4 for any other.
int32_t GetWeaponStatCategory(uint32_t weaponHash);
void FreeUnlockLocks();
void DeleteUnlockTable();
void CreateNameTable();
void DeleteNameTable();
// Resetting a statistics record also restarts the name table's reading.
void NameTable_ResetReadCounter();
