/*
 * Builds the settings record that the program starts with and resets its profile part on request.
 * Initial begins with a zeroed record, applies the profile defaults and then sets up the map
 * cycle.
 */
#include "server/data/core_game_settings.h"

#include "server/data/campaign_tables.h"

namespace {

constexpr float kDefaultVolume = 0.8f;
constexpr uint32_t kDefaultControlConfiguration = 2;
constexpr int32_t kDefaultDifficulty = 1;
constexpr int8_t kNoSharedModeFile = -1;

}  // namespace

SCoreGameSettings gCoreGameSettings = SCoreGameSettings::Initial();

// Leaves kind, stopped and hold as they are, which is why Initial sets the kind itself.
void MapCycle::Reset() {
  for (MapCycleEntry& entry : entries) {
    entry = MapCycleEntry{};
    entry.value = UINT32_MAX;
  }
  entryCount = 0;
  fileKind = kNoSharedModeFile;
  currentIndex = 0;
  finished = 0;
  levelsPlayed = 0;
  skip = 0;
}

SCoreGameSettings SCoreGameSettings::Initial() {
  SCoreGameSettings settings;
  settings.ApplyProfileDefaults();
  settings.mapCycle.Reset();
  settings.mapCycle.kind = kMapCycleSingleEntry;
  return settings;
}

// Scores, player slots, local statistics and the map cycle are outside the profile part and stay,
// but the current level hash is cleared.
void SCoreGameSettings::ApplyProfileDefaults() {
  for (float& volume : volumes) volume = kDefaultVolume;
  controls = ControlSettings{};
  controls.configuration = kDefaultControlConfiguration;
  controls.sensitivity[0] = 1.0f;
  controls.sensitivity[1] = 1.0f;
  controls.controlBytes[1] = 1;
  for (uint8_t& option : controls.options) option = 1;
  profileWord = 0;
  profileFlagWord = 1;
  // This is the stored form; CCoreGame reads it back as 1.
  threeValuedOption = 0;
  for (uint8_t& byte : profileBlock) byte = 0;
  debugOptionMask = 0;
  debugOptionValues = 0;
  // This wipes the campaign and mission numbers along with the values, so the numbering at the end
  // has to come after it.
  for (auto& difficultyRecords : missionRecords) {
    for (MissionRecord& record : difficultyRecords) record = MissionRecord{};
  }
  missionResultCampaign = -1;
  missionResultMission = -1;
  currentLevelHash = 0;
  for (PlayerStatRecord& record : difficultyStats) record.Reset();
  for (PlayerStatRecord& record : extraStats) record.Reset();
  for (uint8_t& flag : awardUnlocks) flag = 0;
  for (uint8_t& flag : appearanceUnlocks) flag = 0;
  for (auto& table : profileTables) {
    for (MissionRecord& record : table) record = MissionRecord{};
  }
  difficulty = kDefaultDifficulty;

  // The flag is 1 only while the numbering runs.
  numberingMissionRecords = 1;
  NumberMissionRecords(*this);
  numberingMissionRecords = 0;
}
