#pragma once

#include <cstdint>

#include "server/data/player_stats.h"

// The settings record: everything that a configuration, the lobby or a level may change, read
// program-wide. Every field starts at zero (value-initialised), so that assigning
// SCoreGameSettings{} clears the whole record.

constexpr int kMaxPlayers = 32;
constexpr int kCampaigns = 3;
constexpr int kDifficulties = 3;
constexpr int kMissionRecordsPerDifficulty = 15;
constexpr int kRotationCapacity = 100;
constexpr int kMapCycleEntries = 9;
constexpr int kPlayerNameLength = 12;  // characters, without the terminating zero
constexpr int kGameNameLength = 32;
constexpr int kProfileBlockSize = 1200;
constexpr int kAwardUnlocks = 44;
constexpr int kAppearanceUnlocks = 36;
constexpr int kObjectiveStates = 10;

constexpr uint8_t kRoundsPerMapNeverChange = 0xFF;
// The one-shot round length is signed 16-bit seconds; this value (0xFFFF) means not set.
constexpr int16_t kRoundSecondsNotSet = -1;

// Team codes; a team index is the code minus 1.
constexpr int32_t kTeamNone = 0;
constexpr int32_t kTeamAllied = 1;
constexpr int32_t kTeamAxis = 2;
constexpr int32_t kTeamEveryPlayerForHimself = 3;

// Bits of the flag byte.
constexpr uint8_t kFlagFriendlyFireMask = 0x03;
constexpr uint8_t kFlagVerticalSplit = 0x04;
constexpr uint8_t kFlagMultiplayer = 0x08;
constexpr uint8_t kFlagTeamGame = 0x10;
constexpr uint8_t kFlagMapCycle = 0x80;

// One record of the campaign tables: campaign, mission number, then the mission's values.
struct MissionRecord {
  int32_t campaign = 0;
  int32_t mission = 0;
  int32_t values[9] = {};
};

struct ControlSettings {
  uint32_t configuration = 0;
  float sensitivity[2] = {};
  uint8_t invertYAxis = 0;
  uint8_t controlBytes[2] = {};
  uint8_t options[3] = {};
};

struct MissionSummary {
  int32_t campaign = 0;
  int32_t mission = 0;
  int32_t summaryWords[3] = {};
  float gameTimeSeconds = 0.0f;
  float statisticsTotal = 0.0f;
  uint8_t summaryBytes[5] = {};
  int32_t extraWords[2] = {};
};

struct PlayerSlot {
  uint8_t playerRecordIndex = 0;  // which of the 32 player records is this slot's
  uint8_t side = 0;
  int32_t classId = 0;
  uint32_t appearanceHash = 0;
  uint8_t playerData[12] = {};
  uint8_t controllerPort = 0;
  uint8_t slotIndexes[2] = {};
};

struct ScoreRecord {
  int32_t score = 0;
  int32_t deaths = 0;
  int32_t kills = 0;
  int32_t extra = 0;
};

struct PlayerRecord {
  char name[kPlayerNameLength + 1] = {};
  uint8_t flag = 0;
  int32_t dataWords[2] = {};
  uint8_t dataBytes[3] = {};
};

struct LevelCounters {
  uint8_t sceneBytes[2] = {};
  uint8_t counterByte = 0;
  uint8_t moreBytes[4] = {};
  int32_t lastWinningTeam = kTeamNone;
  int32_t primaryObjectiveCount = 0;
  uint8_t primaryObjectiveStates[kObjectiveStates] = {};
  int32_t secondaryObjectiveCount = 0;
  uint8_t secondaryObjectiveStates[kObjectiveStates] = {};
};

// How the map cycle moves on (`MapCycle::kind`, the debug INI's "FlowType").
constexpr uint8_t kMapCycleByWinner = 0;
constexpr uint8_t kMapCycleInOrder = 1;
constexpr uint8_t kMapCycleSingleEntry = 2;

struct MapCycleEntry {
  char name[8] = {};
  uint32_t nameHash = 0;
  uint8_t alliedSuccessor = 0;  // 0xFF: none
  uint8_t axisSuccessor = 0;
  uint32_t value = 0;
};

// The map cycle of a configured rotation: up to nine levels, each naming its successor after an
// Allied and after an Axis win.
class MapCycle {
 public:
  static constexpr uint8_t kNoSuccessor = 0xFF;

  // Empties every entry and the cycle state; file kind -1.
  void Reset();
  // Moves to the successor of the last winning team; finished after 6 levels, at no
  // successor or at one outside the entries.
  void AdvanceByWinner();
  // Moves to the next entry; finished at an empty entry or past the last.
  void AdvanceNext();
  // Entry i (0 to 8; others ignored) with its successors (-1: none); the cycle goes by winner.
  void SetEntry(int32_t index, const char* name, int32_t axisSuccessor, int32_t alliedSuccessor);
  // The next entry (at most nine), its own successor, with the value.
  void AppendEntry(const char* name, int32_t value);
  // Stores the kind and the file kind, then fills the cycle from its shared mode file.
  void SetKindAndLoad(uint8_t newKind, int8_t newFileKind);
  // All entries and the cycle state.
  void Copy(const MapCycle& other) { *this = other; }
  void SetHold() { hold = 1; }
  void ClearHold() { hold = 0; }

  MapCycleEntry entries[kMapCycleEntries];
  uint8_t currentIndex = 0;
  uint8_t finished = 0;
  uint8_t stopped = 0;
  uint8_t levelsPlayed = 0;
  uint8_t kind = 0;      // FlowType: 0 by winner, 1 in order, 2 single entries
  int8_t fileKind = 0;   // MapCycleFileType: which shared mode file fills the cycle
  uint8_t entryCount = 0;
  uint8_t hold = 0;
  uint8_t skip = 0;
};

// Fills the map cycle from the shared mode file of its kind and file kind (the map-cycle
// module), then rewinds it.
void LoadSharedModeXml(MapCycle& cycle);

struct SCoreGameSettings {
  // The record as it exists before main: the profile defaults, the map cycle reset and
  // difficulty 1.
  static SCoreGameSettings Initial();

  // The reset of the profile part.
  void ApplyProfileDefaults();

  uint8_t leadByte = 0;
  uint8_t outcome = 0;
  uint32_t currentLevelHash = 0;

  PlayerStatRecord difficultyStats[kDifficulties];
  PlayerStatRecord extraStats[2];

  MissionRecord profileTables[2][kMissionRecordsPerDifficulty];

  int32_t profileLevelWord = 0;
  uint32_t profileWord = 0;
  uint32_t profileFlagWord = 0;
  float volumes[4] = {};
  int32_t threeValuedOption = 0;  // stored form, see CCoreGame
  // The profile's wide-screen option: the cameras widen their horizontal view. Nothing on a
  // dedicated server sets it.
  uint8_t wideScreen = 0;

  ControlSettings controls;
  uint8_t profileBlock[kProfileBlockSize] = {};

  uint32_t debugOptionMask = 0;
  uint32_t debugOptionValues = 0;

  MissionRecord missionRecords[kDifficulties][kMissionRecordsPerDifficulty];

  int32_t missionResultCampaign = 0;
  int32_t missionResultMission = 0;
  uint8_t missionResultByte = 0;
  uint8_t numberingMissionRecords = 0;

  uint8_t awardUnlocks[kAwardUnlocks] = {};
  uint8_t appearanceUnlocks[kAppearanceUnlocks] = {};

  int32_t difficulty = 0;

  PlayerStatRecord localStats;
  MissionSummary missionSummary;

  PlayerSlot slots[kMaxPlayers];
  // The multiplayer loadout: primary, secondary and grenade weapon ids; 0 for none. Nothing
  // on a dedicated server chooses them, so they stay 0.
  uint32_t loadoutWeaponIds[3] = {};

  uint8_t numPlayers = 0;
  uint8_t cycleEntryByte = 0;

  uint8_t rotationIndex = 0;
  uint8_t rotationLength = 0;
  uint32_t rotationMaps[kRotationCapacity] = {};

  uint8_t lobbyGameRunning = 0;
  uint8_t networked = 0;     // bRQNetworking
  uint8_t lanNetworking = 0; // bRQLANNetworking
  uint8_t isServer = 0;      // bIsServer
  uint8_t onlineBytes[2] = {};
  uint8_t networkLayerByte = 0;
  uint8_t numConsoles = 0;   // NumConsoles
  char gameName[kGameNameLength + 1] = {};

  uint8_t flags = 0;
  uint8_t worldStartByte = 0;
  uint8_t roundsPlayed = 0;
  uint8_t lobbyConfigByte = 0;
  uint8_t roundsPerMap = 0;
  uint8_t flagTailByte = 0;

  int16_t activePointLimit = 0;
  int16_t dmFragLimit = 0;  // DMFragLimit
  int16_t roundSecondsOverride = 0;
  int16_t deathmatchLimit = 0;
  int16_t mode2Limit = 0;
  int16_t mode4Limit = 0;
  int16_t mode5Limit = 0;
  uint8_t timeLimitMinutes = 0;

  MapCycle mapCycle;

  int32_t teamScores[2] = {};
  int32_t teamTotals[2] = {};
  ScoreRecord playerScores[kMaxPlayers];
  ScoreRecord accumulatedScores[kMaxPlayers];

  PlayerRecord playerRecords[kMaxPlayers];

  LevelCounters levelCounters;
};

extern SCoreGameSettings gCoreGameSettings;
