#include "server/data/unlock_locks.h"

#include <algorithm>

CConditionGroupLock::CConditionGroupLock(int32_t kind, const UnlockCondition* list,
                                         int32_t count, int32_t group)
    : kind(kind), group(group) {
  conditionCount = std::clamp(count, 0, kMaxConditions);
  std::copy(list, list + conditionCount, conditions);
}

// Unspecified: the mission results (world_lifecycle.h) are kept, but nothing fixes how these
// conditions read them, so every lock keeps holding.
bool CCountLock::StillHolds() const { return true; }
bool CConditionGroupLock::StillHolds() const { return true; }
bool CSimpleLock::StillHolds() const { return true; }
