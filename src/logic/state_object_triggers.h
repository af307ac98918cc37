#pragma once

// Volume triggers built from state objects rather than tables: the irradiance volume tells
// objects entering and leaving it which volume they are in (the object's AddLight and
// RemoveLight with the trigger's volume index), and the level switch ends the
// level and names the next one when a player walks in. Each owns an active and an inactive
// child state; KillMessage makes it inactive for good. Also the state-object node with no
// behaviour. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"
#include "object/data/world_entry.h"

constexpr uint32_t kIrradianceVolumeTriggerTypeHash = 0x40B70819u;
constexpr uint32_t kSwitchLevelTriggerTypeHash = 0xA774BE4Cu;
constexpr uint32_t kAIComponentTestTypeHash = 0x842442CDu;
constexpr uint32_t kIrradiancePropVolumeId = 0x12CBEE6Au;  // int
constexpr uint32_t kSwitchLevelPropMapId = 0xEA0C9A57u;    // int: the next level's name hash

// The root of a state-object node: it keeps its level object's instance record, which every
// state below it reads through GetInstanceRef, and answers the level object's script object.
class NodeStateRoot : public NodeState {
 public:
  NodeStateRoot(FlexPropHandle instance, ScriptObject* object)
      : instance_(instance), object_(object) {}
  FlexPropHandle* GetInstanceRef(FlexPropHandle* out) const override {
    *out = instance_;
    return out;
  }
  ScriptObject* GetInstance() const override { return object_; }
  ScriptObject* GetScriptObject() const { return object_; }

 private:
  FlexPropHandle instance_;
  ScriptObject* object_;
};

// The states' ids.
uint32_t NodeState_ActiveId();
uint32_t NodeState_InactiveId();

// The irradiance volume and the level switch share this form: an own table with KillMessage,
// and the active child's handlers for the volume events.
class VolumeStateTrigger : public NodeStateRoot {
 public:
  VolumeStateTrigger(FlexPropHandle instance, ScriptObject* object, uint32_t typeHash);
  ~VolumeStateTrigger() override;
  void RegisterStates() override;
  uint32_t GetStateId() const override { return typeHash_; }
  void RegisterHandlers() override;
  void OnKill(const CMessage&) { ChangeState(NodeState_InactiveId()); }
  // What the active child does with a volume event.
  virtual void OnEnter(const CMessage& event) = 0;
  virtual void OnLeave(const CMessage& event) = 0;
  using NodeState::OnEnter;

  class ActiveState final : public NodeState {
   public:
    uint32_t GetStateId() const override { return NodeState_ActiveId(); }
    void RegisterHandlers() override;
    void Enter(const CMessage& event);
    void Leave(const CMessage& event);
  };
  class InactiveState final : public NodeState {
   public:
    uint32_t GetStateId() const override { return NodeState_InactiveId(); }
    void RegisterHandlers() override {}
  };

 protected:
  // The volume events the active state hears: all six, or only a player's entry.
  virtual bool HearsEvent(uint32_t eventId) const = 0;

 private:
  uint32_t typeHash_;
  ActiveState active_;
  InactiveState inactive_;
};

class IrradianceVolumeTrigger final : public VolumeStateTrigger {
 public:
  IrradianceVolumeTrigger(FlexPropHandle instance, ScriptObject* object)
      : VolumeStateTrigger(instance, object, kIrradianceVolumeTriggerTypeHash) {}
  void OnEnter(const CMessage& event) override;
  void OnLeave(const CMessage& event) override;

 protected:
  bool HearsEvent(uint32_t) const override { return true; }
};

class SwitchLevelTrigger final : public VolumeStateTrigger {
 public:
  SwitchLevelTrigger(FlexPropHandle instance, ScriptObject* object)
      : VolumeStateTrigger(instance, object, kSwitchLevelTriggerTypeHash) {}
  void OnEnter(const CMessage& event) override;
  void OnLeave(const CMessage&) override {}

 protected:
  bool HearsEvent(uint32_t eventId) const override { return eventId == kPlayerEnterEvent; }
};

// A state-object node that never reacts.
class AIComponentTest final : public NodeStateRoot {
 public:
  using NodeStateRoot::NodeStateRoot;
  uint32_t GetStateId() const override;
  void RegisterHandlers() override {}
};

// The factories: construct on the level object's instance, start as root, the triggers in
// their active state, and append to the holder; operation 1 deletes component 0.
bool IrradianceVolumeTrigger_Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                                     uintptr_t reserved);
bool SwitchLevelTrigger_Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                                uintptr_t reserved);
bool AIComponentTest_Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                             uintptr_t reserved);
// The "IrradianceNode" node type makes no node.
void IrradianceNode_Register(WorldEntry* entry);
