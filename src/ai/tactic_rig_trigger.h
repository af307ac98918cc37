#pragma once

// The rig trigger the death-from-above tactic looks for: while active it owns one runtime rig
// at its own place, relays the rig's events as sounds and messages as the generic rig trigger
// does (without holding the soldier), answers its own query, may disable itself after one use,
// and for the balcony rig raises the voice flag when an Axis soldier takes it. A table-driven
// entity from the AI pool. Main thread only.

#include <cstdint>

#include "ai/rig_trigger.h"

class CTacticRigTrigger;

// Asked of a rig's listener: an active tactic rig trigger writes itself into the result.
class CTacticRigTriggerQuery final : public CMessage {
 public:
  static constexpr uint32_t kTypeId = 0xc3b1af65u;
  uint32_t GetTypeId() const override { return kTypeId; }
  CTacticRigTrigger* result = nullptr;
};

constexpr uint32_t kTacticRigTriggerClassHash = 0xd3204aafu;
// The rig whose Axis taker raises the voice flag.
constexpr uint32_t kTacticRigVoiceDefinition = 0x5700884eu;

class CTacticRigTrigger final : public CReceiverFirstEntity,
                                public CRigListener,
                                public CAiPoolEntity {
 public:
  explicit CTacticRigTrigger(ScriptObject* object);
  ~CTacticRigTrigger() override;

  uintptr_t OnRigMessage(const CMessage& message) override;
  void OnRigDestroyed(CRuntimeRig* rig) override;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CReceiverFirstEntity::FromComponent(component);
  }

  bool MatchesFilter(const FlexPropList* ids) const;

  const char* StateName() const { return GetMachine().GetName(); }
  CRuntimeRig* Rig() const { return rig_; }
  CSoldier* Soldier() const;
  uint32_t RigDefinition() const { return rigDefinition_; }
  bool OneShot() const { return oneShot_ != 0; }

  struct Table;

 private:
  friend struct Table;
  FlexPropHandle Properties() const { return RigObject_Properties(GetInstance()); }

  void Start();
  void Activate();
  void Release();
  void OnRigTaken(const CMessage& message);
  void OnRigReleased(const CMessage& message);
  void RelayEvent(const RigRelayTriple& triple);

  // Made and ended with the object; never started.
  CEventTimer timer_;
  CRuntimeRig* rig_ = nullptr;
  uint32_t rigDefinition_ = 0;
  uint8_t oneShot_ = 0;
  CWeakRef<CGameObject> soldier_;
};

bool TacticRigTrigger_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                              uintptr_t reserved);
bool TacticRigTrigger_RegisterClass();
