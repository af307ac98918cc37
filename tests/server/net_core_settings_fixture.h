/*
 * Builds a settings object with known defaults, so tests can check a published list word by word.
 * Init leads to InitDerived, which gives the members their tables and defaults. GetPublishedList
 * then asks GetDerivedSettings for pointers to those same members, so a later change to a member
 * shows through the list. Call counters and the last released pointer record how lists are fetched
 * and given back, and Snapshot turns a list into strings so that two states compare in one step.
 */
#pragma once

// A small lobby configuration for the published-settings tests: eight enumeration settings as
// the lobby publishes them (mode, map, friendly fire, second option, rounds, point limit,
// score limit, round time), optionally followed by text settings, behind the service
// interface's four.

#include <string>
#include <vector>

#include "server/online/net_core_settings.h"

namespace settings_test {

// A value is not its index: index 0 holds 8, so a default index of 0 makes the mode 8.
inline const NetCoreSettingsEnumEntry kModes[] = {{8, "dm"}, {2, "ctf"}, {3, "dem"},
                                                  {4, "koh"}, {5, "kohm"}, {1, "cap"}};
inline const NetCoreSettingsEnumEntry kMaps[] = {{181, "101"}, {182, "102"}, {183, "103"}};
inline const NetCoreSettingsEnumEntry kFriendlyFire[] = {{0, "off"}, {1, "on"}, {2, "refl"}};
inline const NetCoreSettingsEnumEntry kOnOff[] = {{0, "off"}, {1, "on"}};
inline const NetCoreSettingsEnumEntry kRounds[] = {{1, "1"}, {3, "3"}, {5, "5"}, {10, "10"},
                                                   {-1, "infinite"}};
inline const NetCoreSettingsEnumEntry kPointLimits[] = {{0, "off"},   {100, "100"}, {200, "200"},
                                                        {300, "300"}, {500, "500"}};
inline const NetCoreSettingsEnumEntry kScoreLimits[] = {{0, "off"}, {10, "10"}, {20, "20"},
                                                        {30, "30"}, {40, "40"}, {50, "50"},
                                                        {100, "100"}};
inline const NetCoreSettingsEnumEntry kRoundTimes[] = {{0, "off"},  {5, "5"},   {10, "10"},
                                                       {15, "15"}, {20, "20"}, {30, "30"}};

// N is deduced from the array, so a table can grow with no count to update; a plain pointer does
// not compile.
template <size_t N>
constexpr int32_t Count(const NetCoreSettingsEnumEntry (&)[N]) {
  return static_cast<int32_t>(N);
}

class TestLobbySettings : public NetCoreSettings {
 public:
  // The texts get their final number here, so the pointers to them in derived_ stay valid.
  explicit TestLobbySettings(int textSettings = 0) : texts_(static_cast<size_t>(textSettings)) {}

  void InitDerived() override {
    ++initDerivedCalls;
    // The first argument is a table index, not a value: map takes index 1 and starts at 182,
    // pointLimit takes index 2 and starts at 200.
    mode.SetupEnum(0, "agfGameMode", "", Count(kModes), kModes, true);
    map.SetupEnum(1, "agfMap", "", Count(kMaps), kMaps, true);
    friendlyFire.SetupEnum(0, "agfFF", "", Count(kFriendlyFire), kFriendlyFire, true);
    second.SetupEnum(0, "agfAA", "", Count(kOnOff), kOnOff, true);
    rounds.SetupEnum(2, "agfRounds", "", Count(kRounds), kRounds, true);
    pointLimit.SetupEnum(2, "agfPointLimit", "", Count(kPointLimits), kPointLimits, false);
    scoreLimit.SetupEnum(0, "agfScoreLimit", "", Count(kScoreLimits), kScoreLimits, true);
    roundTime.SetupEnum(2, "agfRoundTime", "", Count(kRoundTimes), kRoundTimes, true);
    for (NetCoreSettingsIntQuantizer& text : texts_) {
      text.SetupText("text", "", 0, 0, 0, true, false);
    }
  }

  // Rebuilds derived_ on each call and hands out its storage, so an earlier list must not be used
  // after a new request.
  int32_t GetDerivedSettings(NetCoreSettingsList* list) override {
    ++getDerivedCalls;
    derived_ = {&mode, &map, &friendlyFire, &second, &rounds, &pointLimit, &scoreLimit,
                &roundTime};
    for (NetCoreSettingsIntQuantizer& text : texts_) derived_.push_back(&text);
    if (withoutGameSettings) derived_.clear();
    *list = derived_.empty() ? nullptr : derived_.data();
    return static_cast<int32_t>(derived_.size());
  }

  // Frees nothing, since derived_ owns the storage; it just records the call.
  void ReleaseDerivedSettings(NetCoreSettingsList list) override {
    ++releaseCalls;
    lastReleased = list;
  }

  NetCoreSettingsIntQuantizer& Text(size_t i) { return texts_[i]; }

  NetCoreSettingsIntQuantizer mode, map, friendlyFire, second, rounds, pointLimit, scoreLimit,
      roundTime;
  bool withoutGameSettings = false;
  int initDerivedCalls = 0;
  int getDerivedCalls = 0;
  int releaseCalls = 0;
  NetCoreSettingsList lastReleased = nullptr;

 private:
  std::vector<NetCoreSettingsIntQuantizer> texts_;
  std::vector<NetCoreSettingsQuantizer*> derived_;
};

// The values (or texts) of a list, for comparing whole states.
inline std::vector<std::string> Snapshot(int32_t count, NetCoreSettingsList list) {
  std::vector<std::string> state;
  for (int32_t i = 0; i < count; ++i) {
    state.push_back(list[i]->IsText() ? std::string("text:") + list[i]->GetText()
                                      : std::to_string(list[i]->GetValue()));
  }
  return state;
}

}  // namespace settings_test
