/*
 * Turns volume events into light changes on objects or into a level switch. An event reaches the
 * active child state, which finds its trigger through Parent(), asks HearsEvent, and hands the
 * event to the trigger's virtual OnEnter or OnLeave. The root itself handles KillMessage and moves
 * to the inactive child, which has no handlers. The factories build the node, start it as a root,
 * put the volume triggers in their active state and append the node to the object's holder.
 */
#include "logic/state_object_triggers.h"

#include <new>

#include "engine/name_hash.h"
#include "logic/level_node_services.h"
#include "object/entity/world.h"
#include "object/scene/game_object.h"
#include "object/scene/world_update.h"

namespace {

const NodeStateHandler<VolumeStateTrigger> kVolumeTriggerHandlers[] = {
    {kKillMessage, &VolumeStateTrigger::OnKill},
    {0, nullptr},
};

using ActiveHandler = NodeStateHandler<VolumeStateTrigger::ActiveState>;
// Six events fold into two methods. Which of them count is left to the trigger's HearsEvent, so
// the level switch can share this table and still react to a player's entry alone. The zero row
// ends the table.
const ActiveHandler kVolumeActiveHandlers[] = {
    {kPlayerEnterEvent, &VolumeStateTrigger::ActiveState::Enter},
    {kPlayerLeaveEvent, &VolumeStateTrigger::ActiveState::Leave},
    {kCharacterEnterEvent, &VolumeStateTrigger::ActiveState::Enter},
    {kCharacterLeaveEvent, &VolumeStateTrigger::ActiveState::Leave},
    {kObjectEnterEvent, &VolumeStateTrigger::ActiveState::Enter},
    {kObjectLeaveEvent, &VolumeStateTrigger::ActiveState::Leave},
    {0, nullptr},
};

int32_t TriggerInt(const NodeState& state, uint32_t hash) {
  FlexPropHandle instance = nullptr;
  return FlexProp_GetInt(*state.GetInstanceRef(&instance), hash);
}

// Creation and release share one body for each node class. An object without a holder, or an
// operation other than these two, changes nothing, and the result is true in those cases too.
template <typename Trigger>
bool StateTrigger_Factory(ScriptObject* object, bool activate, int32_t operation) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return true;
  if (operation == kFactoryCreate) {
    Trigger* trigger = new (std::nothrow) Trigger(Node_Properties(object), object);
    if (trigger != nullptr) {
      // The tree is started before ChangeState, which picks a child state by its id.
      trigger->StartAsRoot(trigger);
      if (activate) trigger->ChangeState(NodeState_ActiveId());
    }
    holder->Append(trigger);
  } else if (operation == kFactoryRelease) {
    // If component 0 is of another type, the cast gives null and delete does nothing.
    delete dynamic_cast<Trigger*>(holder->Get(0));
  }
  return true;
}

}  // namespace

uint32_t NodeState_ActiveId() {
  static const uint32_t id = Crc32String("ActiveState");
  return id;
}

uint32_t NodeState_InactiveId() {
  static const uint32_t id = Crc32String("InactiveState");
  return id;
}

VolumeStateTrigger::VolumeStateTrigger(FlexPropHandle instance, ScriptObject* object,
                                       uint32_t typeHash)
    : NodeStateRoot(instance, object), typeHash_(typeHash) {}

// The children leave the tree before the root goes.
VolumeStateTrigger::~VolumeStateTrigger() = default;

void VolumeStateTrigger::RegisterStates() {
  active_.AttachToParent(this);
  inactive_.AttachToParent(this);
}

void VolumeStateTrigger::RegisterHandlers() { NodeState_AddHandlers(*this, kVolumeTriggerHandlers); }

void VolumeStateTrigger::ActiveState::RegisterHandlers() {
  NodeState_AddHandlers(*this, kVolumeActiveHandlers);
}

// The cast gives null when the parent is not a volume trigger, and the event is then dropped.
void VolumeStateTrigger::ActiveState::Enter(const CMessage& event) {
  auto* trigger = dynamic_cast<VolumeStateTrigger*>(Parent());
  if (trigger != nullptr && trigger->HearsEvent(event.GetTypeId())) trigger->OnEnter(event);
}

void VolumeStateTrigger::ActiveState::Leave(const CMessage& event) {
  auto* trigger = dynamic_cast<VolumeStateTrigger*>(Parent());
  if (trigger != nullptr && trigger->HearsEvent(event.GetTypeId())) trigger->OnLeave(event);
}

namespace {

// The object of the event's record; null for a record without one. A spawned soldier's record
// stands for its spawner's record of it.
CGameObject* IrradianceEventObject(const CMessage& event) {
  const ScriptObject* record = Node_EventObject(event);
  if (record == nullptr) return nullptr;
  CObservable* subject = record->m_handle.Subject();
  if (auto* object = dynamic_cast<CGameObject*>(subject)) return object;
  const auto* spawned = dynamic_cast<const SpawnedSoldierNode*>(subject);
  return spawned != nullptr ? spawned->Soldier() : nullptr;
}

}  // namespace

// OnLeave reads the same property, so the index added here is the one removed there.
void IrradianceVolumeTrigger::OnEnter(const CMessage& event) {
  if (CGameObject* object = IrradianceEventObject(event)) {
    object->AddLight(TriggerInt(*this, kIrradiancePropVolumeId));
  }
}

void IrradianceVolumeTrigger::OnLeave(const CMessage& event) {
  if (CGameObject* object = IrradianceEventObject(event)) {
    object->RemoveLight(TriggerInt(*this, kIrradiancePropVolumeId));
  }
}

// The property is read as a signed int but holds a hash, so the cast brings back the unsigned
// value: -1 becomes 0xFFFFFFFF.
void SwitchLevelTrigger::OnEnter(const CMessage&) {
  CurrentLevelNodeServices().SwitchLevel(
      static_cast<uint32_t>(TriggerInt(*this, kSwitchLevelPropMapId)));
}

uint32_t AIComponentTest::GetStateId() const {
  static const uint32_t id = Crc32String("AIComponentTest");
  return id;
}

bool IrradianceVolumeTrigger_Factory(ScriptObject* object, uint32_t, int32_t operation,
                                     uintptr_t) {
  return StateTrigger_Factory<IrradianceVolumeTrigger>(object, true, operation);
}

bool SwitchLevelTrigger_Factory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  return StateTrigger_Factory<SwitchLevelTrigger>(object, true, operation);
}

// Passes false because this node attaches no child states, so there is no active state to change
// to.
bool AIComponentTest_Factory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  return StateTrigger_Factory<AIComponentTest>(object, false, operation);
}

void IrradianceNode_Register(WorldEntry*) {}
