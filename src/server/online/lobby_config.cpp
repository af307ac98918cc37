/*
 * Turns the command line and map list into the lobby's game settings, and the choices made there
 * into the SCoreGameSettings record. InitDerived picks the start map, sets up the settings with
 * their defaults and writes first values to the record; SetMap switches map and mode together;
 * Apply reads the choices back, makes the level current and fills in flags, limits and rotation.
 * The mode digit of a map code links these steps, since it selects the map table and the point
 * limit.
 */
#include "server/online/lobby_config.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "server/base/command_line.h"
#include "server/base/lobby_maps.h"
#include "server/base/server_log.h"
#include "server/data/core_game.h"
#include "server/data/core_game_settings.h"

namespace {

// Each value is a mode digit. Row order matters: InitDerived names defaults by position, so a
// digit without a row falls back to the first, mode 8.
constexpr NetCoreSettingsEnumEntry kModeChoices[] = {
    {8, "$FS_O_DM"}, {2, "$FS_O_CTF"}, {3, "$FS_O_DEM"},
    {4, "$FS_O_KOH"}, {5, "$FS_O_KOHM"}, {1, "$FS_O_CAP"},
};
constexpr NetCoreSettingsEnumEntry kFriendlyFireChoices[] = {
    {0, "$O_Off"}, {1, "$O_On"}, {2, "$O_Reflective"}};
constexpr NetCoreSettingsEnumEntry kOnOff[] = {{0, "$O_Off"}, {1, "$O_On"}};
// Infinite is -1, which the record's byte holds as 255 after the 0xFF mask.
constexpr NetCoreSettingsEnumEntry kRoundChoices[] = {
    {1, "1"}, {3, "3"}, {5, "5"}, {10, "10"}, {-1, "$O_Infinite"}};
constexpr NetCoreSettingsEnumEntry kMode2Points[] = {
    {0, "$O_Off"}, {1, "1"}, {3, "3"}, {5, "5"}, {10, "10"}, {20, "20"}};
constexpr NetCoreSettingsEnumEntry kOtherPoints[] = {
    {0, "$O_Off"}, {100, "100"}, {200, "200"}, {300, "300"}, {500, "500"}};
constexpr NetCoreSettingsEnumEntry kScoreLimits[] = {
    {0, "$O_Off"}, {10, "10"}, {20, "20"}, {30, "30"}, {40, "40"}, {50, "50"}, {100, "100"}};
constexpr NetCoreSettingsEnumEntry kRoundTimes[] = {
    {0, "$O_Off"}, {5, "5"}, {10, "10"}, {15, "15"}, {20, "20"}, {30, "30"}};

template <size_t N>
constexpr int32_t Count(const NetCoreSettingsEnumEntry (&)[N]) {
  return static_cast<int32_t>(N);
}

template <size_t N>
int32_t IndexOf(const NetCoreSettingsEnumEntry (&table)[N], int32_t value) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i].value == value) return static_cast<int32_t>(i);
  }
  return -1;
}

template <size_t N>
bool Holds(const NetCoreSettingsEnumEntry (&table)[N], int32_t value) {
  return IndexOf(table, value) >= 0;
}

// The map choices of each mode digit, as setting entries; built once, kept for the run.
const std::vector<NetCoreSettingsEnumEntry>& MapEntries(int digit) {
  // The settings are given data pointers into these vectors, so the tables must not change once
  // built.
  static const std::vector<std::vector<NetCoreSettingsEnumEntry>> tables = [] {
    std::vector<std::vector<NetCoreSettingsEnumEntry>> all(kMapModeDigits);
    for (int d = 0; d < kMapModeDigits; ++d) {
      const LobbyMapTable table = MapsOfModeDigit(d);
      for (int i = 0; i < table.count; ++i) {
        all[d].push_back({table.maps[i].code, table.maps[i].textId});
      }
    }
    return all;
  }();
  // The remainder wraps a digit of kMapModeDigits or more back into range; the digit must not be
  // negative.
  return tables[static_cast<size_t>(digit % kMapModeDigits)];
}

// The index of a value, else `fallback`.
template <size_t N>
int32_t ChoiceOr(const NetCoreSettingsEnumEntry (&table)[N], int32_t value, int32_t fallback) {
  const int32_t index = IndexOf(table, value);
  return index >= 0 ? index : fallback;
}

int32_t ReadMapId(const char* text) {
  int32_t value = 0;
  return ReadOptionNumber(text, &value) ? value : 0;
}

}  // namespace

LobbyConfig::LobbyConfig(const CommandLineValues* commandLine, const ServerMapList* mapList,
                         bool tamberServer, SCoreGameSettings* settings)
    : commandLine_(commandLine), mapList_(mapList), tamberServer_(tamberServer),
      record_(settings) {
  // The list points into this object's own settings_, so its entries are good only while the
  // object stays alive at the same address.
  for (int i = 0; i < kSettingCount; ++i) list_[i] = &settings_[i];
}

int32_t LobbyConfig::GetDerivedSettings(NetCoreSettingsList* list) {
  *list = list_;
  return kSettingCount;
}

void LobbyConfig::InitDerived() {
  const CommandLineValues& cl = *commandLine_;
  const bool hasList = mapList_->count > 0;
  // A start entry past the end of the rotation goes back to the first, before it is used as an
  // index below.
  if (startEntry_ >= RotationLength()) startEntry_ = 0;
  const char* startEntry = hasList ? mapList_->entries[startEntry_] : "";
  startMap_ = hasList ? ReadMapId(startEntry) : kDefaultMapCode;
  // The command line allows only lobby maps; anything else starts on the default map.
  if (!IsValidMapCode(startMap_)) startMap_ = kDefaultMapCode;
  const int digit = MapModeDigit(startMap_);
  const std::vector<NetCoreSettingsEnumEntry>& maps = MapEntries(digit);

  int32_t mapIndex = 0;
  for (size_t i = 0; i < maps.size(); ++i) {
    if (maps[i].value == startMap_) mapIndex = static_cast<int32_t>(i);
  }
  // SetupEnum is given positions in the tables, whereas SetDefault and SetValue in SetMap are
  // given values.
  settings_[kMode].SetupEnum(ChoiceOr(kModeChoices, digit, 0), "agfGameMode", "", Count(kModeChoices), kModeChoices,
                             true);
  settings_[kMap].SetupEnum(mapIndex, "agfMap", "", static_cast<int32_t>(maps.size()),
                            maps.data(), true);
  settings_[kFriendlyFire].SetupEnum(ChoiceOr(kFriendlyFireChoices, cl.friendlyFire, 0), "agfFF", "",
                                     Count(kFriendlyFireChoices), kFriendlyFireChoices, true);
  settings_[kSecondOption].SetupEnum(cl.aa != 0 ? 1 : 0, "agfAA", "", Count(kOnOff), kOnOff,
                                     true);
  // A count with no row defaults to position 2, so 4 on the command line becomes a default of 5
  // rounds.
  settings_[kRounds].SetupEnum(ChoiceOr(kRoundChoices, cl.rounds, 2), "agfRounds", "", Count(kRoundChoices),
                               kRoundChoices, true);
  if (digit == 2) {
    settings_[kPointLimit].SetupEnum(ChoiceOr(kMode2Points, cl.infLimit, 2), "agfPointLimit", "",
                                     Count(kMode2Points), kMode2Points, true);
  } else {
    // INT32_MIN matches no row, so modes other than 4 and 5 get position 2, the 200 entry.
    const int32_t limit = digit == 4 ? cl.htlLimit : digit == 5 ? cl.blLimit : INT32_MIN;
    settings_[kPointLimit].SetupEnum(ChoiceOr(kOtherPoints, limit, 2), "agfPointLimit", "",
                                     Count(kOtherPoints), kOtherPoints,
                                     digit == 4 || digit == 5);
  }
  settings_[kScoreLimit].SetupEnum(ChoiceOr(kScoreLimits, cl.dmLimit, 0), "agfScoreLimit", "",
                                   Count(kScoreLimits), kScoreLimits, digit == 7 || digit == 8);
  settings_[kRoundTime].SetupEnum(ChoiceOr(kRoundTimes, cl.timeLimit, 2), "agfRoundTime", "",
                                  Count(kRoundTimes), kRoundTimes, true);

  GetServerLog().Log(kLogSystem, "Starting with map '%s'\n", startEntry);

  SCoreGameSettings& r = *record_;
  r.flags = static_cast<uint8_t>((r.flags & ~kFlagFriendlyFireMask) |
                                 (cl.friendlyFire & kFlagFriendlyFireMask));
  r.lobbyConfigByte = cl.aa;
  r.roundsPerMap = static_cast<uint8_t>(cl.rounds & 0xFF);
  r.rotationIndex = static_cast<uint8_t>(startEntry_);
  // The record takes values where the settings took positions, so these fallbacks must match the
  // ones above: with infLimit 7 the setting falls to position 2 of kMode2Points, which is 3, and 3
  // is stored here.
  r.deathmatchLimit = static_cast<int16_t>(Holds(kScoreLimits, cl.dmLimit) ? cl.dmLimit : 0);
  r.mode2Limit = static_cast<int16_t>(Holds(kMode2Points, cl.infLimit) ? cl.infLimit : 3);
  r.mode4Limit = static_cast<int16_t>(Holds(kOtherPoints, cl.htlLimit) ? cl.htlLimit : 200);
  r.mode5Limit = static_cast<int16_t>(Holds(kOtherPoints, cl.blLimit) ? cl.blLimit : 200);
}

int32_t LobbyConfig::RotationLength() const {
  // A maker-hosted server's rotation is its one lobby map (see Apply).
  if (tamberServer_ || mapList_->count <= 0) return 1;
  return mapList_->count < kRotationCapacity ? mapList_->count : kRotationCapacity;
}

void LobbyConfig::SkipCurrentRotationMap() {
  const int32_t length = RotationLength();
  if (length < 2) return;
  // Only the start entry moves here; the next InitDerived turns it into a map. With three entries
  // and rotationIndex 2 it wraps to 0.
  startEntry_ = (record_->rotationIndex + 1) % length;
}

bool LobbyConfig::SetMap(int32_t code) {
  if (!IsValidMapCode(code)) return false;
  const int digit = MapModeDigit(code);
  const std::vector<NetCoreSettingsEnumEntry>& maps = MapEntries(digit);
  NetCoreSettingsIntQuantizer& map = settings_[kMap];
  // The entries are swapped first so that the code set next belongs to the table in place. The
  // default is set too, because ChosenValue falls back to it.
  map.SetEntries(maps.data(), static_cast<int32_t>(maps.size()));
  map.SetDefault(code);
  map.SetValue(code);
  NetCoreSettingsIntQuantizer& mode = settings_[kMode];
  mode.SetDefault(digit);
  mode.SetValue(digit);
  return true;
}

int32_t LobbyConfig::ChosenValue(Index index) {
  NetCoreSettingsIntQuantizer& setting = settings_[index];
  // A value that is not among the choices is replaced by the default in the setting itself, so
  // later reads agree with what Apply used.
  if (setting.EnumIndexOf(setting.GetValue()) < 0) setting.SetValue(setting.DefaultValue());
  return setting.GetValue();
}

bool LobbyConfig::Apply(CCoreGame& game, const MakeLevelCurrent& makeCurrent) {
  SCoreGameSettings& r = *record_;
  // Becomes -1 in the signed field, on each Apply, so an earlier value is not carried over.
  r.roundSecondsOverride = static_cast<int16_t>(0xFFFF);
  const int32_t mode = ChosenValue(kMode);
  const int32_t map = ChosenValue(kMap);
  r.flags = static_cast<uint8_t>((r.flags & ~kFlagFriendlyFireMask) |
                                 (ChosenValue(kFriendlyFire) & kFlagFriendlyFireMask));
  r.lobbyConfigByte = ChosenValue(kSecondOption) == 1 ? 1 : 0;
  r.roundsPerMap = static_cast<uint8_t>(ChosenValue(kRounds) & 0xFF);
  r.activePointLimit = static_cast<int16_t>(ChosenValue(kPointLimit));
  r.dmFragLimit = static_cast<int16_t>(ChosenValue(kScoreLimit));
  r.timeLimitMinutes = static_cast<uint8_t>(ChosenValue(kRoundTime));

  char level[16];
  // Map 1234 gives "2_1234". The longest int32_t takes 11 characters, so the text and its
  // terminator fit in 16.
  std::snprintf(level, sizeof level, "2_%d", map);
  // Without a callback, or when it returns false, the settings below are still written; the result
  // only tells the caller whether the level was made current.
  const bool found = makeCurrent ? makeCurrent(level) : false;
  r.flags = static_cast<uint8_t>(r.flags & ~kFlagMapCycle);
  if (mode != 8) {
    r.flags = static_cast<uint8_t>(r.flags | kFlagTeamGame);
  } else {
    r.flags = static_cast<uint8_t>(r.flags & ~kFlagTeamGame);
  }

  // With a list, the rotation comes from its entries and not from the map chosen in the lobby,
  // capped as in RotationLength; otherwise the chosen map is the whole rotation.
  if (mapList_->count > 0 && !tamberServer_) {
    const int32_t length = mapList_->count < kRotationCapacity ? mapList_->count
                                                               : kRotationCapacity;
    r.rotationLength = static_cast<uint8_t>(length);
    for (int32_t i = 0; i < length; ++i) {
      r.rotationMaps[i] = static_cast<uint32_t>(ReadMapId(mapList_->entries[i]));
    }
  } else {
    r.rotationLength = 1;
    r.rotationMaps[0] = static_cast<uint32_t>(map);
  }
  // Needs both limits already in the record: mode 8 plays to the frag limit, the others to the
  // point limit.
  game.SetScoreLimit(mode == 8 ? r.dmFragLimit : r.activePointLimit);
  return found;
}
