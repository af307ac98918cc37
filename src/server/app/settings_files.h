#pragma once

// The settings files: "data/version.xml", the debug INI "debug_REMOVE_FROM_FINAL.ini"
// (sections "controls", "audio" and "Multiplayer") and "data/game.cfg" (the product variant).
// Each is optional; a server without them runs with the defaults. Main thread only.

#include <cstdint>

class CCoreGame;
class IniFile;
struct SCoreGameSettings;

// The debug INI's name.
extern const char* gDebugIniFileName;
// The debug INI's sound setting goes to the sound session (audio/sound_session.h).

// Product variants of "data/game.cfg".
enum ProductVariant : int32_t {
  kVariantUs = 0,
  kVariantMulti = 1,
  kVariantFre = 2,
  kVariantGer = 3,
  kVariantSpa = 4,
  kVariantKr = 5,
  kVariantTw = 6,
  kVariantJp = 7,
  kVariantIta = 8,
};

// Fills the settings record from the three files. The first call (before any session has
// run) also resets the game part of the record and reads the section "Multiplayer"; later
// calls read the other sections and files again.
void LoadGameSettings();

// The reset of the first call: flags, player slots, statistics, map-cycle kind, the profile
// defaults and the level counters.
void ResetGameSettings(SCoreGameSettings& settings);

// Section "game", key "sku", compared regardless of case: the product variant, 0 for an
// unknown text. A missing section or key leaves the variant alone.
void ReadGameCfgSku(CCoreGame& core, IniFile& gameCfg);

// "level.ini", section "Params", key "level": the level to start on. It is added to the level
// list and made current; a multiplayer level (type 3) turns the settings multiplayer. A
// missing file, section or key, or a name the list refuses, leaves the current level alone.
void ReadLevelIni();
