/*
 * Reads and writes the settings record through one shared object that also holds the state of the
 * running level. Team, slot, bit and difficulty indexes are checked before they reach an array: a
 * bad one reads as zero, false, an empty name, null or -1, and a write through it does nothing.
 * Names, flags and data of players go from slot to selector to record, always by way of
 * GetPlayerRecord. BeginLevel decides by the current level hash, so the hash must be set before it
 * is called.
 */
#include "server/data/core_game.h"

#include <cstring>

#include "server/data/level_list.h"
#include "server/data/name_table.h"

namespace {

bool IsTeamIndex(int teamIndex) { return teamIndex == 0 || teamIndex == 1; }
// Shifting a 32-bit value by a negative count or by 32 and more is undefined, so the debug option
// calls test the bit before they shift.
bool IsDebugBit(int bit) { return bit >= 0 && bit < 32; }

// The statistic that also counts as another: kind 3 with detail 0 is kind 6 with detail 1.
constexpr int kDoubledKind = 3;
constexpr int kDoubledDetail = 0;
constexpr int kAlsoKind = 6;
constexpr int kAlsoDetail = 1;
// The statistic that each player slot also keeps in the core game's per-player values.
constexpr int kSlotValueKind = 1;
// The statistic that a player's own counters may be set to leave out.
constexpr int kSkippableKind = 3;
// Only the local player has a statistics record in the settings.
constexpr int32_t kLocalPlayer = 0;

}  // namespace

CCoreGame::CCoreGame(SCoreGameSettings* settings) : settings_(settings) {}

// Made at the first call. It keeps only a pointer to the settings, so assigning a whole new record
// to them leaves it valid.
CCoreGame& GetCoreGame() {
  static CCoreGame coreGame(&gCoreGameSettings);
  return coreGame;
}

void CCoreGame::SetFlag(uint8_t bit, bool on) {
  if (on) {
    settings_->flags = static_cast<uint8_t>(settings_->flags | bit);
  } else {
    settings_->flags = static_cast<uint8_t>(settings_->flags & ~bit);
  }
}

// Only the two low bits of the type are kept, so the other flags survive whatever is passed: 5 is
// stored as 1.
void CCoreGame::SetFriendlyFireType(int32_t type) {
  settings_->flags = static_cast<uint8_t>((settings_->flags & ~kFlagFriendlyFireMask) |
                                          (type & kFlagFriendlyFireMask));
}

// Stores 0 as 2, 2 as 1 and anything else as 0, so a zeroed record reads back as 1, and so does a
// value out of range such as 7. GetThreeValuedOption is the inverse; the two switches must change
// together.
void CCoreGame::SetThreeValuedOption(int32_t value) {
  switch (value) {
    case 0:
      settings_->threeValuedOption = 2;
      break;
    case 2:
      settings_->threeValuedOption = 1;
      break;
    default:
      settings_->threeValuedOption = 0;
      break;
  }
}

int32_t CCoreGame::GetThreeValuedOption() const {
  switch (settings_->threeValuedOption) {
    case 1:
      return 2;
    case 2:
      return 0;
    default:
      return 1;
  }
}

ControlSettings& CCoreGame::GetControlSettings(int32_t) { return settings_->controls; }

// The team totals and the accumulated scores keep their values.
void CCoreGame::ResetScores() {
  for (ScoreRecord& record : settings_->playerScores) record = ScoreRecord{};
  settings_->teamScores[0] = 0;
  settings_->teamScores[1] = 0;
}

// For player 0, kind 3 with detail 0 and amount 2 adds 2 to the local record under 3/0 and 2 more
// under 6/1, while the installed counters are given the 3/0 entry alone.
void CCoreGame::AddPlayerStat(int32_t playerIndex, int kind, int detail, int32_t amount) {
  if (playerIndex < 0 || playerIndex >= kMaxPlayers) return;
  if (kind == kSlotValueKind) {
    // Unsigned addition wraps, so a negative amount subtracts: 5 with an amount of -2 becomes 3.
    perPlayerValues[playerIndex] += static_cast<uint32_t>(amount);
  }
  if (playerIndex == kLocalPlayer) {
    settings_->localStats.Add(kind, detail, amount);
    if (kind == kDoubledKind && detail == kDoubledDetail) {
      settings_->localStats.Add(kAlsoKind, kAlsoDetail, amount);
    }
  }
  if (statCounters_ == nullptr) return;
  // Tested after the local record is updated, so skipping holds back only the player's own
  // counters.
  if (kind == kSkippableKind && statCounters_->SkipsKind3(playerIndex)) return;
  statCounters_->Add(playerIndex, kind, detail, amount);
}

int32_t CCoreGame::GetTeamScore(int teamIndex) const {
  return IsTeamIndex(teamIndex) ? settings_->teamScores[teamIndex] : 0;
}

void CCoreGame::SetTeamScore(int teamIndex, int32_t score) {
  if (IsTeamIndex(teamIndex)) settings_->teamScores[teamIndex] = score;
}

int32_t CCoreGame::GetTeamTotal(int teamIndex) const {
  return IsTeamIndex(teamIndex) ? settings_->teamTotals[teamIndex] : 0;
}

void CCoreGame::SetTeamTotal(int teamIndex, int32_t total) {
  if (IsTeamIndex(teamIndex)) settings_->teamTotals[teamIndex] = total;
}

void CCoreGame::SetServerGameName(const char* name) {
  if (name == nullptr) name = "";
  // A short name is padded with zeros, but one of 32 characters or more gets no terminator from
  // strncpy; the next line writes it into the array's extra byte.
  std::strncpy(settings_->gameName, name, kGameNameLength);
  settings_->gameName[kGameNameLength] = '\0';
}

void CCoreGame::SetMissionResult(int32_t campaign, int32_t mission) {
  settings_->missionResultCampaign = campaign;
  settings_->missionResultMission = mission;
}

PlayerRecord* CCoreGame::GetPlayerRecord(int slot) {
  if (slot < 0 || slot >= kMaxPlayers) return nullptr;
  const uint8_t selector = settings_->slots[slot].playerRecordIndex;
  // The selector is unsigned, so the upper bound is enough. Slots with equal selectors share one
  // record, and since selectors start at 0, every slot leads to record 0 until they are set.
  if (selector >= kMaxPlayers) return nullptr;
  return &settings_->playerRecords[selector];
}

const char* CCoreGame::GetPlayerName(int slot) {
  PlayerRecord* record = GetPlayerRecord(slot);
  return record != nullptr ? record->name : "";
}

void CCoreGame::SetPlayerName(int slot, const char* name) {
  PlayerRecord* record = GetPlayerRecord(slot);
  if (record == nullptr) return;
  if (name == nullptr) name = "";
  std::strncpy(record->name, name, kPlayerNameLength);
  record->name[kPlayerNameLength] = '\0';
}

uint8_t CCoreGame::GetPlayerFlag(int slot) {
  PlayerRecord* record = GetPlayerRecord(slot);
  return record != nullptr ? record->flag : 0;
}

// The name and the flag in the passed record are ignored.
void CCoreGame::SetPlayerData(int slot, const PlayerRecord& data) {
  PlayerRecord* record = GetPlayerRecord(slot);
  if (record == nullptr) return;
  std::memcpy(record->dataWords, data.dataWords, sizeof record->dataWords);
  std::memcpy(record->dataBytes, data.dataBytes, sizeof record->dataBytes);
}

void CCoreGame::SetDebugOptionMaskBit(int bit) {
  if (IsDebugBit(bit)) settings_->debugOptionMask |= 1u << bit;
}

bool CCoreGame::TestDebugOptionMaskBit(int bit) const {
  return IsDebugBit(bit) && (settings_->debugOptionMask & (1u << bit)) != 0;
}

bool CCoreGame::TestDebugOptionValueBit(int bit) const {
  return IsDebugBit(bit) && (settings_->debugOptionValues & (1u << bit)) != 0;
}

void CCoreGame::SetDebugOptionValueBit(int bit, bool on) {
  if (!IsDebugBit(bit)) return;
  if (on) {
    settings_->debugOptionValues |= 1u << bit;
  } else {
    settings_->debugOptionValues &= ~(1u << bit);
  }
}

namespace {

// The first match wins. Taking the array by reference ties the loop bound to the table's size: a
// table of another length does not compile.
int32_t FindRecordIndex(const MissionRecord (&records)[kMissionRecordsPerDifficulty],
                        int32_t campaign, int32_t mission) {
  for (int32_t i = 0; i < kMissionRecordsPerDifficulty; ++i) {
    if (records[i].campaign == campaign && records[i].mission == mission) return i;
  }
  return -1;
}

}  // namespace

MissionRecord* CCoreGame::FindMissionRecord(int32_t difficulty, int32_t campaign,
                                            int32_t mission) {
  if (difficulty < 0 || difficulty >= kDifficulties) return nullptr;
  auto& records = settings_->missionRecords[difficulty];
  const int32_t index = FindRecordIndex(records, campaign, mission);
  // Without a match this is record 0, so a non-null result does not prove that the mission exists,
  // and writing through it would change another mission's values. FindMissionRecordIndex tells the
  // two cases apart.
  return &records[index < 0 ? 0 : index];
}

MissionRecord* CCoreGame::FindProfileRecord(int32_t table, int32_t campaign, int32_t mission) {
  if (table < 0 || table >= 2) return nullptr;
  auto& records = settings_->profileTables[table];
  const int32_t index = FindRecordIndex(records, campaign, mission);
  return &records[index < 0 ? 0 : index];
}

int32_t CCoreGame::FindMissionRecordIndex(int32_t difficulty, int32_t campaign,
                                          int32_t mission) const {
  if (difficulty < 0 || difficulty >= kDifficulties) return -1;
  return FindRecordIndex(settings_->missionRecords[difficulty], campaign, mission);
}

// On the idle level the local statistics of the level before remain, while the per-player values
// are cleared either way. Game mode, score limit, round flags and the next and previous level
// hashes are not touched.
void CCoreGame::BeginLevel() {
  ClearOutcome();
  if (settings_->currentLevelHash != kIdleLevelHash) ResetMissionStats();
  levelStateWords[0] = levelStateWords[1] = 0;
  for (uint8_t& byte : levelStateBytes) byte = 0;
  for (int32_t& marker : levelMarkers) marker = -1;
  for (uint32_t& value : perPlayerValues) value = 0;
}

void CCoreGame::ResetMissionStats() {
  settings_->localStats.Reset();
  NameTable_ResetReadCounter();
}
