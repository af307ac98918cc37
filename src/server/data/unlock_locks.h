#pragma once

// The lock records that "data/locks.xml" builds: each holds an award or an appearance until
// its condition is met. The unlock table owns them once registered.

#include <cstdint>

class CLockRecord {
 public:
  virtual ~CLockRecord() = default;
  // Whether the lock still holds.
  virtual bool StillHolds() const = 0;

  uint8_t justUnlocked = 0;
  uint8_t locked = 1;
};

// Two counts of one kind of mission result; each count is a number, kAny or kAll.
class CCountLock final : public CLockRecord {
 public:
  static constexpr int32_t kAny = -1;
  static constexpr int32_t kAll = -2;

  CCountLock(int32_t kind, int32_t firstCount, int32_t secondCount)
      : kind(kind), firstCount(firstCount), secondCount(secondCount) {}
  bool StillHolds() const override;

  int32_t kind;
  int32_t firstCount;
  int32_t secondCount;
};

struct UnlockCondition {
  int32_t kind;
  int32_t value;
};

// Up to two conditions of one group; with the any-flag one met condition is enough.
class CConditionGroupLock final : public CLockRecord {
 public:
  static constexpr int32_t kMaxConditions = 2;

  CConditionGroupLock(int32_t kind, const UnlockCondition* conditions, int32_t count,
                      int32_t group);
  bool StillHolds() const override;

  int32_t kind;
  UnlockCondition conditions[kMaxConditions] = {};
  int32_t conditionCount = 0;
  int32_t group;
  bool any = false;
};

// One of the thirteen simple conditions, by its index.
class CSimpleLock final : public CLockRecord {
 public:
  explicit CSimpleLock(int32_t index) : index(index) {}
  bool StillHolds() const override;

  int32_t index;
};
