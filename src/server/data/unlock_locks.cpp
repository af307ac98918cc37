#include "server/data/unlock_locks.h"

#include <algorithm>

CConditionGroupLock::CConditionGroupLock(int32_t kind, const UnlockCondition* list,
                                         int32_t count, int32_t group)
    : kind(kind), group(group) {
  conditionCount = std::clamp(count, 0, kMaxConditions);
  std::copy(list, list + conditionCount, conditions);
}

// TODO(pending): world start-up, level change and teardown: the mission results that decide
// these conditions. Until then every lock holds.
bool CCountLock::StillHolds() const { return true; }
bool CConditionGroupLock::StillHolds() const { return true; }
bool CSimpleLock::StillHolds() const { return true; }
