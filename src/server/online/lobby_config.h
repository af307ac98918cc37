#pragma once

#include <cstdint>
#include <functional>

#include "server/online/net_core_settings.h"

struct CommandLineValues;
struct ServerMapList;
struct SCoreGameSettings;
class CCoreGame;

// The eight settings of the hosted lobby game that players see before they join, filled
// from the command line, moved to another map by the server and copied into the game
// settings when the lobby game starts.
class LobbyConfig : public NetCoreSettings {
 public:
  static constexpr int32_t kSettingCount = 8;
  enum Index : int {
    kMode = 0,
    kMap,
    kFriendlyFire,
    kSecondOption,
    kRounds,
    kPointLimit,
    kScoreLimit,
    kRoundTime,
  };

  // Makes the level of a name current; false when there is no such level.
  using MakeLevelCurrent = std::function<bool(const char* levelName)>;

  // The inputs are the caller's and must outlive the object.
  LobbyConfig(const CommandLineValues* commandLine, const ServerMapList* mapList,
              bool tamberServer, SCoreGameSettings* settings);

  // Sets up the eight settings with their initial choices and writes the command-line
  // limits into the settings record.
  void InitDerived() override;
  int32_t GetDerivedSettings(NetCoreSettingsList* list) override;
  void ReleaseDerivedSettings(NetCoreSettingsList) override {}

  // The map setting lists the code's mode and selects it; the mode follows. A code that no
  // table holds changes nothing (false).
  bool SetMap(int32_t code);
  // Copies the settings into the game settings and the core game at the lobby game start,
  // and makes the map's level "2_<code>" current. A value that is not among its setting's
  // choices (PARAMS come from outside) is replaced by the setting's initial value. False
  // when the level does not exist.
  bool Apply(CCoreGame& game, const MakeLevelCurrent& makeCurrent);

  // After a map that could not be loaded: the next initialisation (the next lobby game)
  // starts on the rotation's entry after the current one, not on the failed map again.
  void SkipCurrentRotationMap();

  NetCoreSettingsIntQuantizer& Setting(Index index) { return settings_[index]; }
  // The start map (the "-mapList:" entry the rotation starts at, the first one unless a
  // failed map was skipped; else 182).
  int32_t StartMap() const { return startMap_; }

 private:
  int32_t ChosenValue(Index index);
  // The entries of the lobby's rotation (Apply copies as many).
  int32_t RotationLength() const;

  const CommandLineValues* commandLine_;
  const ServerMapList* mapList_;
  bool tamberServer_;
  SCoreGameSettings* record_;
  int32_t startMap_ = 0;
  int32_t startEntry_ = 0;  // of the rotation, where the next initialisation starts
  NetCoreSettingsIntQuantizer settings_[kSettingCount];
  NetCoreSettingsQuantizer* list_[kSettingCount];
};
