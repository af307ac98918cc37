/*
 * Keeps a running total for each statistic kind and, next to it, finer counts by detail that share
 * one packed array. Add and Get both find a detail's cell as DetailOffset of the kind plus the
 * detail number, so the two stay in step as long as the blocks do not overlap.
 */
#include "server/player_stats.h"

static_assert(PlayerStatRecord::DetailCount(0) + PlayerStatRecord::DetailCount(1) +
                      PlayerStatRecord::DetailCount(2) + PlayerStatRecord::DetailCount(3) +
                      PlayerStatRecord::DetailCount(6) ==
                  PlayerStatRecord::kDetailEntries,
              "every detail entry belongs to one kind");

// The blocks lie in the order 0, 2, 1, 3, 6, and each starts at the sum of the counts before it.
int PlayerStatRecord::DetailOffset(int kind) {
  switch (kind) {
    case 0:
      return 0;
    case 2:
      return DetailCount(0);
    case 1:
      return DetailCount(0) + DetailCount(2);
    case 3:
      return DetailCount(0) + DetailCount(2) + DetailCount(1);
    case 6:
      return DetailCount(0) + DetailCount(2) + DetailCount(1) + DetailCount(3);
    default:
      return -1;
  }
}

void PlayerStatRecord::Reset() { *this = PlayerStatRecord{}; }

void PlayerStatRecord::Add(int kind, int detail, int32_t amount) {
  if (kind < 0 || kind >= kKinds) return;
  // The total also grows when the detail is out of range.
  totals_[kind] += amount;
  if (detail >= 0 && detail < DetailCount(kind)) details_[DetailOffset(kind) + detail] += amount;
}

int32_t PlayerStatRecord::Get(int kind, int detail) const {
  if (kind < 0 || kind >= kKinds) return 0;
  // A negative detail asks for the kind's total.
  if (detail < 0) return totals_[kind];
  if (detail >= DetailCount(kind)) return 0;
  return details_[DetailOffset(kind) + detail];
}
