/*
 * Fills the game's settings from built-in defaults and small configuration files, and can pick the
 * starting level. LoadGameSettings is the main path: its first call resets the settings and
 * applies the debug INI's "Multiplayer" section, while each call rereads the controls, the sound
 * settings and the product variant. The section is first read into a plain struct, where bad
 * numbers are refused, and then applied in an order that matters, since later assignments override
 * earlier ones. ReadLevelIni stands apart; InitGame calls it after LoadGameSettings, and just when
 * no map cycle is in use.
 */
#include "server/app/settings_files.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "audio/sound_session.h"
#include "engine/ini_file.h"
#include "loading/xmlparser.h"
#include "platform/print.h"
#include "server/data/appearance_tables.h"
#include "server/data/core_game.h"
#include "server/data/game_loop_flags.h"
#include "server/data/level_list.h"
#include "server/data/name_table.h"
#include "server/level/application.h"

// Also used by ProgramMain, which opens the same file again after InitGame.
const char* gDebugIniFileName = "debug_REMOVE_FROM_FINAL.ini";

namespace {

// "level.ini"'s level name, at most 127 characters.
constexpr int kLevelIniNameLength = 128;

// The INI can describe this many slots, Player1 to Player4. Slots beyond them keep what
// ResetGameSettings gave them.
constexpr int kLocalSlots = 4;
// A larger limit is lowered to this, not refused, which also keeps it within the 8-bit setting.
constexpr int kMaxTimeLimitMinutes = 99;
constexpr int kSkuLength = 40;
// Every slot starts with the first appearance of side 1.
constexpr uint32_t kSlotAppearance = kAppearanceSlotsOneAndThree;
constexpr uint8_t kFirstLevelCounter = 15;

// The index is the value stored in productVariant, so the order is data: "ger" is stored as 3.
// Inserting a name in the middle would renumber those after it.
const char* const kVariantNames[] = {"us", "multi", "fre", "ger", "spa", "kr", "tw", "jp", "ita"};

// The section "Multiplayer" as read, with its defaults.
struct MultiplayerKeys {
  // While this is false, just the names and the player count are applied and the remaining keys
  // have no effect.
  bool multiplayer = false;
  bool rqNetworking = false;
  bool rqLanNetworking = false;
  bool isServer = false;
  bool teamDM = true;
  int32_t fragLimit = 0;
  // Applied along with rqLanNetworking, and just when rqNetworking is set.
  int32_t numConsoles = 2;
  int32_t numPlayers = 1;
  int32_t flowType = 0;
  bool useMapCycle = false;
  int32_t mapCycleFileType = 0;
  char playerName[kPlayerNameLength + 1] = {};
  char gameName[kGameNameLength + 1] = {};
  int32_t friendlyFireType = 0;
  // These end up as the slots' sides, despite the key's name. The defaults put neighbouring slots
  // on opposite sides.
  int32_t playerIds[kLocalSlots] = {0, 1, 0, 1};
  int32_t playerClasses[kLocalSlots] = {0, 1, 2, 3};
  bool verticalSplit = false;
  // False when the file's time limit is refused; the setting then stays.
  bool timeLimitValid = true;
  int32_t timeLimit = 0;
};

// "TimeLimit": minutes from 0 up; a negative number or one beyond 32 bits is refused rather
// than wrapped into the 8-bit field.
void ReadTimeLimit(const IniFile& ini, MultiplayerKeys& keys) {
  char text[32];
  // A missing key is not a refusal: timeLimitValid stays true and the default of 0 minutes is
  // applied later.
  if (!ini.GetStringIfSet("TimeLimit", text, sizeof text)) return;
  int32_t minutes = 0;
  if (!ini.ReadInt("TimeLimit", minutes) || minutes < 0) {
    PRINT_alert("LoadGameSettings - TimeLimit '%s' refused\n", text);
    keys.timeLimitValid = false;
    return;
  }
  // Capped before the value is narrowed to 8 bits. 300 becomes 99 here; narrowed uncapped, it
  // would wrap to 44.
  keys.timeLimit = std::min(minutes, kMaxTimeLimitMinutes);
}

// A whole number that must fit the field it goes to; one outside [low, high] is refused with
// an alert line and the value stays as it was.
int32_t ReadIntInRange(const IniFile& ini, const char* key, int32_t low, int32_t high,
                       int32_t current) {
  char text[32];
  // Presence is tested first, so a missing key quietly gives the current value and an alert is
  // kept for one that is there but unusable.
  if (!ini.GetStringIfSet(key, text, sizeof text)) return current;
  int32_t value = 0;
  // Both bounds are allowed values. "NumPlayers" of 0 falls below its low bound of 1, so the
  // default of 1 stays.
  if (!ini.ReadInt(key, value) || value < low || value > high) {
    PRINT_alert("LoadGameSettings - %s '%s' refused\n", key, text);
    return current;
  }
  return value;
}

// The caller must have selected the section already. Each field serves as its own default, so a
// missing key leaves the struct's initial value.
MultiplayerKeys ReadMultiplayerKeys(const IniFile& ini) {
  MultiplayerKeys keys;
  keys.multiplayer = ini.GetBool("bMultiplayer", keys.multiplayer);
  keys.rqNetworking = ini.GetBool("bRQNetworking", keys.rqNetworking);
  keys.rqLanNetworking = ini.GetBool("bRQLANNetworking", keys.rqLanNetworking);
  keys.isServer = ini.GetBool("bIsServer", keys.isServer);
  keys.teamDM = ini.GetBool("bTeamDM", keys.teamDM);
  keys.fragLimit = ReadIntInRange(ini, "DMFragLimit", INT16_MIN, INT16_MAX, keys.fragLimit);
  keys.numConsoles = ReadIntInRange(ini, "NumConsoles", 0, UINT8_MAX, keys.numConsoles);
  keys.numPlayers = ReadIntInRange(ini, "NumPlayers", 1, kMaxPlayers, keys.numPlayers);
  // No range is needed: the switch in ApplyMultiplayerKeys treats an unknown value as a
  // single-entry cycle.
  keys.flowType = ini.GetInt("FlowType", keys.flowType);
  keys.useMapCycle = ini.GetBool("bUseMapCycle", keys.useMapCycle);
  keys.mapCycleFileType =
      ReadIntInRange(ini, "MapCycleFileType", INT8_MIN, INT8_MAX, keys.mapCycleFileType);
  ini.GetString("PlayerName", keys.playerName, sizeof keys.playerName);
  ini.GetString("GameName", keys.gameName, sizeof keys.gameName);
  keys.friendlyFireType = ini.GetInt("FriendlyFireType", keys.friendlyFireType);
  for (int i = 0; i < kLocalSlots; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "Player%dID", i + 1);
    // Limited to 0 to 255 because the value is later narrowed into the slot's 8-bit side.
    keys.playerIds[i] = ReadIntInRange(ini, key, 0, UINT8_MAX, keys.playerIds[i]);
    std::snprintf(key, sizeof key, "Player%dClass", i + 1);
    keys.playerClasses[i] = ReadIntInRange(ini, key, 0, INT32_MAX, keys.playerClasses[i]);
  }
  keys.verticalSplit = ini.GetBool("bVerticalSplit", keys.verticalSplit);
  ReadTimeLimit(ini, keys);
  return keys;
}

// Expects the settings to have just been reset, since several branches leave fields untouched and
// rely on their defaults.
void ApplyMultiplayerKeys(const MultiplayerKeys& keys, CCoreGame& core) {
  SCoreGameSettings& settings = core.Settings();
  PlayerRecord& firstPlayer = settings.playerRecords[0];
  std::snprintf(firstPlayer.name, sizeof firstPlayer.name, "%s", keys.playerName);
  core.SetServerGameName(keys.gameName);
  core.SetNumPlayers(static_cast<uint8_t>(keys.numPlayers));
  if (!keys.multiplayer) return;

  if (keys.rqNetworking) {
    // Replaces the file's NumPlayers, set a few lines above: a networked session starts with one
    // player here, whatever the key says.
    core.SetNumPlayers(1);
    core.SetNumConsoles(static_cast<uint8_t>(keys.numConsoles));
    settings.networked = 1;
    settings.lanNetworking = keys.rqLanNetworking ? 1 : 0;
  }
  switch (keys.flowType) {
    case kMapCycleByWinner:
    case kMapCycleInOrder:
      settings.mapCycle.kind = static_cast<uint8_t>(keys.flowType);
      core.SetGameMode(kGameModeTeamPoints);
      break;
    default:
      settings.mapCycle.kind = kMapCycleSingleEntry;
      core.SetGameMode(kGameModeDeathmatch);
      break;
  }
  settings.isServer = keys.isServer ? 1 : 0;
  core.SetFriendlyFireType(keys.friendlyFireType);
  core.SetVerticalSplit(keys.verticalSplit);
  core.SetMultiplayer(true);
  settings.dmFragLimit = static_cast<int16_t>(keys.fragLimit);
  if (keys.timeLimitValid) settings.timeLimitMinutes = static_cast<uint8_t>(keys.timeLimit);
  core.SetTeamGame(keys.teamDM);
  // Overrides the mode chosen by the switch. Deathmatch therefore remains only when bTeamDM is
  // false and the cycle is the single-entry kind.
  if (keys.teamDM) core.SetGameMode(kGameModeTeamPoints);
  core.SetMapCycle(keys.useMapCycle);
  settings.mapCycle.fileKind = static_cast<int8_t>(keys.mapCycleFileType);
  // Record 0 is renamed as well, so with several players "Player 1" replaces the file's
  // PlayerName.
  if (core.HasMoreThanOnePlayer()) {
    for (int i = 0; i < kLocalSlots; ++i) {
      std::snprintf(settings.playerRecords[i].name, sizeof settings.playerRecords[i].name,
                    "Player %d", i + 1);
    }
  }
  for (int i = 0; i < kLocalSlots; ++i) {
    PlayerSlot& slot = settings.slots[i];
    // Without teams, side and appearance keep their reset values, and just the class is taken from
    // the file.
    if (keys.teamDM) {
      slot.side = static_cast<uint8_t>(keys.playerIds[i]);
      slot.appearanceHash = i % 2 == 0 ? kAppearanceSlotsOneAndThree : kAppearanceSlotsTwoAndFour;
    }
    slot.classId = keys.playerClasses[i];
  }
}

}  // namespace

// Resets chosen fields, not the whole record; whatever isn't touched here keeps its value.
void ResetGameSettings(SCoreGameSettings& settings) {
  // Clears a single bit and leaves the other flags alone. The next line does the same with bit 0,
  // so 7 would become 6.
  settings.flags = static_cast<uint8_t>(settings.flags & ~kFlagMultiplayer);
  settings.worldStartByte = static_cast<uint8_t>(settings.worldStartByte & ~1u);
  settings.roundsPlayed = 0;
  // The record starts cleared; 0 would read as a round of 0 seconds.
  settings.roundSecondsOverride = kRoundSecondsNotSet;
  settings.teamScores[0] = 0;
  settings.teamScores[1] = 0;

  for (int i = 0; i < kMaxPlayers; ++i) {
    PlayerSlot& slot = settings.slots[i];
    const uint8_t index = static_cast<uint8_t>(i);
    // Each slot starts out mapped to itself: slot 3 uses player record 3 and controller port 3.
    slot.playerRecordIndex = index;
    slot.controllerPort = index;
    slot.slotIndexes[0] = index;
    slot.slotIndexes[1] = index;
    slot.side = 0;
    slot.classId = 0;
    slot.appearanceHash = kSlotAppearance;
  }

  settings.localStats.Reset();
  NameTable_ResetReadCounter();

  settings.mapCycle.kind = kMapCycleSingleEntry;
  settings.ApplyProfileDefaults();

  settings.levelCounters.sceneBytes[0] = kFirstLevelCounter;
  settings.levelCounters.moreBytes[0] = 0;
  settings.missionSummary = MissionSummary{};
  std::fill(std::begin(settings.levelCounters.primaryObjectiveStates),
            std::end(settings.levelCounters.primaryObjectiveStates), 0);
  std::fill(std::begin(settings.levelCounters.secondaryObjectiveStates),
            std::end(settings.levelCounters.secondaryObjectiveStates), 0);
}

void ReadGameCfgSku(CCoreGame& core, IniFile& gameCfg) {
  if (!gameCfg.SelectSection("game")) return;
  char sku[kSkuLength + 1];
  if (!gameCfg.GetString("sku", sku, sizeof sku)) return;
  // Set before the search, so an unlisted sku ends up as this variant. A missing section or key
  // has already returned and leaves the variant as it was. Case is ignored, so "GER" matches
  // "ger".
  core.productVariant = kVariantUs;
  for (std::size_t i = 0; i < std::size(kVariantNames); ++i) {
    if (strcasecmp(sku, kVariantNames[i]) == 0) core.productVariant = static_cast<int32_t>(i);
  }
}

void LoadGameSettings() {
  CCoreGame& core = GetCoreGame();
  const CApplication* application = GetApplication();
  // Once sessionRun is nonzero, a repeated call must not wipe the settings, so the reset and the
  // multiplayer keys are skipped.
  const bool firstCall = application == nullptr || application->sessionRun == 0;
  if (firstCall) {
    ResetGameSettings(core.Settings());
    core.flagA = 1;
    core.flagB = 0;
    core.SetScoreLimit(CCoreGame::kNoScoreLimit);
    std::fill(std::begin(core.levelMarkers), std::end(core.levelMarkers), -1);
  }

  XmlParser::ParseFile("data/version.xml");

  IniFile debugIni(gDebugIniFileName);
  // Without this section the stored choice stays; with the section but no key, the axis goes back
  // to not inverted.
  if (debugIni.SelectSection("controls")) {
    core.GetControlBlock().invertYAxis = debugIni.GetBool("invertYAxis", false) ? 1 : 0;
  }
  SoundSession_ReadSettings(debugIni);

  if (const LevelRecord* current = GetLevelList().CurrentRecord()) {
    core.SetCurrentLevelHash(current->nameHash);
  }
  GetGameLoopFlags().idle = 0;

  // Applied after the reset above, which would otherwise undo it. Later calls skip it, so names,
  // sides and cycle settings changed since start-up aren't overwritten from the file.
  if (firstCall && debugIni.SelectSection("Multiplayer")) {
    ApplyMultiplayerKeys(ReadMultiplayerKeys(debugIni), core);
  }

  IniFile gameCfg("data/game.cfg");
  ReadGameCfgSku(core, gameCfg);

  // Done on each call, so the markers are cleared on repeated calls too, where the first-call
  // block is skipped.
  core.settingsRead = 0;
  std::fill(std::begin(core.levelMarkers), std::end(core.levelMarkers), -1);
}

// Must follow LoadGameSettings, whose first-call reset would clear the multiplayer flag this can
// set. A missing section or key leaves the level list as it is.
void ReadLevelIni() {
  IniFile levelIni("level.ini");
  if (!levelIni.SelectSection("Params")) return;
  char levelName[kLevelIniNameLength] = "";
  if (!levelIni.GetString("level", levelName, sizeof levelName)) return;
  LevelList& levels = GetLevelList();
  // Made current by the record's own hash: the list cuts long names before hashing them.
  LevelRecord* record = levels.AddLevel(levelName, kLevelTypeByName);
  if (record == nullptr) return;
  levels.MakeCurrent(record->nameHash);
  // Can turn multiplayer on but not off: a level of another type keeps whatever the debug INI
  // chose.
  if (levels.CurrentLevelType() == kLevelTypeMultiplayer) GetCoreGame().SetMultiplayer(true);
}
