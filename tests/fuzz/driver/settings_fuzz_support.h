#pragma once

// The settings list that the published-settings fuzz targets decode into: enumerations (one
// with -1 among its choices), ranges up to the whole 32-bit span and two text settings,
// followed by small ranges up to 31 settings, one more than either plain form may hold.

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "server/online/net_core_settings.h"

namespace settings_fuzz {

inline void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "published settings check failed: %s\n", what);
    abort();
  }
}

constexpr size_t kListSize = 31;

class FuzzSettings {
 public:
  FuzzSettings() : settings_(kListSize) {
    static const NetCoreSettingsEnumEntry kModes[] = {{8, "dm"}, {2, "ctf"}, {3, "dem"}};
    static const NetCoreSettingsEnumEntry kRounds[] = {{1, "1"}, {5, "5"}, {-1, "infinite"}};
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    settings_[0].SetupEnum(0, "mode", "", 3, kModes, true);
    settings_[1].SetupEnum(1, "rounds", "", 3, kRounds, true);
    settings_[2].SetupRange(0, "small", "", -1000, 1000, 0, true);
    settings_[3].SetupText("text", "", 0, 0, 0, true, false);
    settings_[3].SetText("before");
    settings_[4].SetupRange(3658, "port", "", 0, 65535, 0, true);
    settings_[5].SetupRange(0, "whole", "", kMin, kMax, 0, true);
    settings_[6].SetupText("text2", "", 0, 0, 0, true, true);
    settings_[7].SetupRange(0, "time-out", "", 0, kMax, 0, true);
    for (size_t i = 8; i < kListSize; ++i) {
      settings_[i].SetupRange(7, "n", "", 0, 100, 0, true);
    }
    for (auto& setting : settings_) list_.push_back(&setting);
  }

  NetCoreSettingsList List() const { return list_.data(); }

  std::vector<std::string> State() const {
    std::vector<std::string> state;
    for (const auto* setting : list_) {
      state.push_back(setting->IsText() ? std::string("t:") + setting->GetText()
                                        : std::to_string(setting->GetValue()));
    }
    return state;
  }

  // Every setting holds what it held before or a value it accepts; texts stay within 255
  // characters and text settings' values stay 0.
  void CheckAgainst(const std::vector<std::string>& before) const {
    const std::vector<std::string> now = State();
    for (size_t i = 0; i < list_.size(); ++i) {
      const NetCoreSettingsQuantizer& setting = *list_[i];
      if (setting.IsText()) {
        Check(setting.GetValue() == 0, "a text setting's value stays 0");
        Check(std::string(setting.GetText()).size() <= 255, "texts hold at most 255");
      } else if (now[i] != before[i]) {
        const int32_t value = setting.GetValue();
        if (setting.GetKind() == SettingKind::kRange) {
          Check(value >= setting.GetMinimum() && value <= setting.GetMaximum(),
                "a stored value lies in its range");
        } else {
          Check(setting.EnumIndexOf(value) >= 0, "a stored value is one of its choices");
        }
      }
    }
  }

 private:
  std::vector<NetCoreSettingsIntQuantizer> settings_;
  std::vector<NetCoreSettingsQuantizer*> list_;
};

}  // namespace settings_fuzz
