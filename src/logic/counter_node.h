#pragma once

// The level designer's counter: increment and decrement messages move its count, each change
// is told to its group, and when the count reaches the target the counter sends its message
// list to its targets, starts again from 0 and, unless it keeps counting, goes deaf. It
// answers a report request with its target. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"

constexpr uint32_t kCounterTypeHash = 0x16FE7A5Eu;

// Its properties.
constexpr uint32_t kCounterPropTarget = 0x52B9821Bu;        // int
constexpr uint32_t kCounterPropKeepCounting = 0xAFFBB6F6u;  // bool
constexpr uint32_t kCounterPropMessages = 0x8C0360FBu;      // id list
constexpr uint32_t kCounterPropTargets = 0xE3EB9CCDu;       // id list (not the group)

// What it hears.
// Carries the count to add as the message's amount (1 without one).
constexpr uint32_t kCounterIncrementMessage = 0xA9D0350Fu;
constexpr uint32_t kCounterDecrementMessage = 0x7E6ED1A8u;
constexpr uint32_t kCounterResetMessage = 0x915C9049u;
constexpr uint32_t kCounterReportMessage = 0x6B32E8CDu;
// What it tells each id of its group.
constexpr uint32_t kCounterIncrementedMessage = 0xA26181F2u;
constexpr uint32_t kCounterDecrementedMessage = 0x0E447AF3u;
// Carries the target as the message's amount.
constexpr uint32_t kCounterTargetMessage = 0xAB1CF481u;

class CounterNode final : public CStateMachineEntity {
 public:
  explicit CounterNode(ScriptObject* object);
  ~CounterNode() override;

  // The machine's states: Listening holds Disabled and Enabled.
  static const StateDef kDeafState;
  static const StateDef kListeningState;
  static const StateDef kDisabledState;
  static const StateDef kEnabledState;

  static CounterNode* FromOwner(void* owner) {
    return static_cast<CounterNode*>(CStateMachineEntity::FromOwner(owner));
  }

  // The table's actions. The count saturates at the ends of 32 bits.
  void Increment(int32_t amount);
  void Decrement();
  void Report();
  void Reset() { count_ = 0; }

  int32_t Count() const { return count_; }
  int32_t Target() const { return target_; }
  bool KeepsCounting() const { return keepCounting_ != 0; }

 private:
  void TellGroup(uint32_t message);
  void Check();

  int32_t count_ = 0;
  int32_t target_ = 0;
  uint8_t keepCounting_ = 0;
};
