#pragma once

#include <cstdint>

// The statistics of one player: a total per statistic kind, and for five kinds a detail array
// (kind 0 by weapon category, for example). The details live in one array addressed by index,
// so that a record can be copied and cleared as a plain value.
class PlayerStatRecord {
 public:
  static constexpr int kKinds = 18;
  static constexpr int kDetailEntries = 61;

  // Detail entries of a kind: 16 for kinds 0, 2 and 3, 7 for kind 1, 6 for kind 6, else 0.
  static constexpr int DetailCount(int kind) {
    switch (kind) {
      case 0:
      case 2:
      case 3:
        return 16;
      case 1:
        return 7;
      case 6:
        return 6;
      default:
        return 0;
    }
  }

  void Reset();
  // The total grows by the amount, and the detail entry too when the kind has one there.
  // Kinds and details outside the record are ignored.
  void Add(int kind, int detail, int32_t amount);
  // A detail below 0 gives the total; anything outside the record gives 0.
  int32_t Get(int kind, int detail) const;
  // The total, and the detail entry when the kind has one there, keep the larger value.
  void KeepMaximum(int kind, int detail, int32_t value);
  // A finished mission's record joins this one: totals and details add, except kind 14,
  // whose total keeps the larger value; kind 17 also counts the game time in whole seconds.
  void AddRecord(const PlayerStatRecord& other, float gameTimeTicks);

 private:
  // Where a kind's details start: the arrays follow in the order of kinds 0, 2, 1, 3, 6.
  static int DetailOffset(int kind);

  int32_t totals_[kKinds] = {};
  int32_t details_[kDetailEntries] = {};
};
