/*
 * Turns counter messages into calls on the node through state tables: the current state's rows
 * choose the action, and the action changes the count, tells the group and tests the target.
 * Disabled and Enabled share the Listening parent, which holds the one row leading to Deaf.
 * Construction reads the properties, enters Disabled, posts an enable message if asked and then
 * reports the target to the group.
 */
#include "logic/counter_node.h"

#include <algorithm>
#include <limits>

#include "object/entity/object_message.h"

namespace {

using Rows = StateTransition;

// The sum is formed in 64 bits, where two 32-bit values cannot overflow, and then clamped:
// 2147483647 plus 1 stays 2147483647 instead of wrapping to a negative count.
int32_t CounterSaturatingAdd(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(sum, std::numeric_limits<int32_t>::min()),
      std::numeric_limits<int32_t>::max()));
}

CounterNode* Counter(void* owner) { return CounterNode::FromOwner(owner); }

void CounterIncrement(void* owner, const CMessage& message, const StateTransition&) {
  Counter(owner)->Increment(Node_MessageAmount(message, 1));
}
void CounterDecrement(void* owner, const CMessage&, const StateTransition&) {
  Counter(owner)->Decrement();
}
void CounterReport(void* owner, const CMessage&, const StateTransition&) {
  Counter(owner)->Report();
}
void CounterReset(void* owner, const CMessage&, const StateTransition&) {
  Counter(owner)->Reset();
}

const Rows kCounterListeningRows[] = {
    {kKillMessage, nullptr, &CounterNode::kDeafState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// Increment and decrement have no row here or in the parent, so a disabled counter keeps its
// count; report and reset still work.
const Rows kCounterDisabledRows[] = {
    {kEnableMessage, nullptr, &CounterNode::kEnabledState, nullptr, 0},
    {kCounterReportMessage, nullptr, &CounterNode::kDisabledState, CounterReport, 0},
    {kCounterResetMessage, nullptr, &CounterNode::kDisabledState, CounterReset, 0},
    {kLevelStartMessage, nullptr, &CounterNode::kDisabledState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

const Rows kCounterEnabledRows[] = {
    {kCounterIncrementMessage, nullptr, &CounterNode::kEnabledState, CounterIncrement, 0},
    {kCounterDecrementMessage, nullptr, &CounterNode::kEnabledState, CounterDecrement, 0},
    {kCounterReportMessage, nullptr, &CounterNode::kEnabledState, CounterReport, 0},
    {kCounterResetMessage, nullptr, &CounterNode::kEnabledState, CounterReset, 0},
    {kDisableMessage, nullptr, &CounterNode::kDisabledState, nullptr, 0},
    {kLevelStartMessage, nullptr, &CounterNode::kEnabledState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// With no rows and no parent, no message leads out of this state.
const StateDef CounterNode::kDeafState = {"Deaf", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef CounterNode::kListeningState = {"Listening", nullptr, kCounterListeningRows,
                                               nullptr, nullptr, 0};
const StateDef CounterNode::kDisabledState = {"Disabled", &kListeningState, kCounterDisabledRows,
                                              nullptr, nullptr, 0};
const StateDef CounterNode::kEnabledState = {"Enabled", &kListeningState, kCounterEnabledRows,
                                             nullptr, nullptr, 0};

CounterNode::CounterNode(ScriptObject* object) {
  const FlexPropHandle properties = Node_Properties(object);
  target_ = FlexProp_GetInt(properties, kCounterPropTarget);
  keepCounting_ = FlexProp_GetBool(properties, kCounterPropKeepCounting) ? 1 : 0;
  Attach(object, &kDisabledState);
  if (FlexProp_GetBool(properties, kNodePropStartsEnabled)) {
    Node_PostCode(GetReceiver(), kEnableMessage);
  }
  Report();
}

CounterNode::~CounterNode() = default;

void CounterNode::Increment(int32_t amount) {
  // The order matters to listeners: the group hears of the change before the check can send the
  // target's messages and zero the count.
  count_ = CounterSaturatingAdd(count_, amount);
  TellGroup(kCounterIncrementedMessage);
  Check();
}

void CounterNode::Decrement() {
  // A decrement can pass the check too when the target is negative: with target -5, going from 0
  // to -1 sends the list and resets the count.
  count_ = CounterSaturatingAdd(count_, -1);
  TellGroup(kCounterDecrementedMessage);
  Check();
}

void CounterNode::Report() {
  // The property as it reads now, which may differ from the target read at construction.
  const int32_t target = FlexProp_GetInt(GetProperties(), kCounterPropTarget);
  const FlexPropList* group = Node_GetList(GetScriptObject(), kNodePropGroup);
  for (int32_t i = 0; !Node_ListIsEmpty(group) && i < group->count; ++i) {
    Message_SendAmountToObject(kCounterTargetMessage, group->ids[i], GetScriptObject(), target);
  }
}

void CounterNode::TellGroup(uint32_t message) {
  const FlexPropList* group = Node_GetList(GetScriptObject(), kNodePropGroup);
  for (int32_t i = 0; !Node_ListIsEmpty(group) && i < group->count; ++i) {
    Message_SendToObject(message, group->ids[i], GetScriptObject(), 0, 0, 0);
  }
}

void CounterNode::Check() {
  // Any surplus is lost: with target 3, two increments of 2 reach 4, send the list once and leave
  // 0, not 1.
  if (count_ < target_) return;
  Node_SendListToTargets(GetScriptObject(), kCounterPropMessages, kCounterPropTargets);
  count_ = 0;
  // The posted kill is handled by the Listening row, which moves the node to Deaf.
  if (keepCounting_ == 0) Node_PostCode(GetReceiver(), kKillMessage);
}
