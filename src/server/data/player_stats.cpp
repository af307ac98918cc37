/*
 * Keeps a player's statistics as one total per kind, plus detail counters for some kinds, packed
 * into a single array. Add and KeepMaximum update the total and, for a valid detail, its counter,
 * which DetailOffset locates. AddRecord merges another record and adds the elapsed game time.
 */
#include "server/data/player_stats.h"

#include <algorithm>
#include <cmath>

#include "server/base/frame_clock.h"

namespace {

// The kind whose total is a best value rather than a sum, and the kind that counts time.
constexpr int kLargestKind = 14;
constexpr int kTimeKind = 17;

// Whole seconds of a game time, cut toward zero; a time no counter could hold counts none.
int32_t WholeSeconds(float gameTimeTicks) {
  const float seconds = std::trunc(gameTimeTicks * (1.0f / kTicksPerSecond));
  // Written as a negated range so that NaN fails it as well. The upper bound is 2 to the power of
  // 31, the first value too large for the result.
  if (!(seconds >= 0.0f && seconds < 2147483648.0f)) return 0;
  return static_cast<int32_t>(seconds);
}

}  // namespace

static_assert(PlayerStatRecord::DetailCount(0) + PlayerStatRecord::DetailCount(1) +
                      PlayerStatRecord::DetailCount(2) + PlayerStatRecord::DetailCount(3) +
                      PlayerStatRecord::DetailCount(6) ==
                  PlayerStatRecord::kDetailEntries,
              "every detail entry belongs to one kind");

// Kind 2 lies before kind 1 in the array. Kinds without a case give -1, so callers check the
// detail against DetailCount before using the offset.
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
  // The total grows even when the detail is out of range; a detail of -1 changes the total alone.
  totals_[kind] += amount;
  if (detail >= 0 && detail < DetailCount(kind)) details_[DetailOffset(kind) + detail] += amount;
}

void PlayerStatRecord::KeepMaximum(int kind, int detail, int32_t value) {
  if (kind < 0 || kind >= kKinds) return;
  totals_[kind] = std::max(totals_[kind], value);
  if (detail >= 0 && detail < DetailCount(kind)) {
    int32_t& entry = details_[DetailOffset(kind) + detail];
    entry = std::max(entry, value);
  }
}

void PlayerStatRecord::AddRecord(const PlayerStatRecord& other, float gameTimeTicks) {
  for (int kind = 0; kind < kKinds; ++kind) {
    // Two best values must not be summed: 5 merged with 8 gives 8. The details of this kind are
    // not merged.
    if (kind == kLargestKind) {
      totals_[kind] = std::max(totals_[kind], other.totals_[kind]);
      continue;
    }
    totals_[kind] += other.totals_[kind];
    for (int detail = 0; detail < DetailCount(kind); ++detail) {
      details_[DetailOffset(kind) + detail] += other.details_[DetailOffset(kind) + detail];
    }
  }
  // Comes on top of the other record's own time total, which the loop has already added.
  totals_[kTimeKind] += WholeSeconds(gameTimeTicks);
}

int32_t PlayerStatRecord::Get(int kind, int detail) const {
  if (kind < 0 || kind >= kKinds) return 0;
  // A negative detail asks for the total, while one past the kind's last detail gives 0.
  if (detail < 0) return totals_[kind];
  if (detail >= DetailCount(kind)) return 0;
  return details_[DetailOffset(kind) + detail];
}
