#pragma once

// The level designer's dispatcher: once active, any of its input messages makes it send its
// message list to its targets. It is started by a start event, a trigger message, or at
// initialisation when it starts enabled, and then stays active. Its two states are built from
// the level data when it is made: the active state has one transition per input id. Main
// thread only.

#include <cstdint>

#include "logic/node_framework.h"

constexpr uint32_t kDispatcherTypeHash = 0x4C80697Cu;  // "Dispatcher"

// Its properties.
constexpr uint32_t kDispatcherPropInputs = 0xCA878B73u;    // id list
constexpr uint32_t kDispatcherPropMessages = 0x697377CEu;  // id list
constexpr uint32_t kDispatcherPropTargets = 0x01EA1752u;   // id list (not the group)

class Dispatcher final : public CEventReceiver, public CStateMachineOwner {
 public:
  explicit Dispatcher(ScriptObject* object);
  ~Dispatcher() override;

  void HandleEvent(const CMessage& message) override { machine_.HandleEvent(message); }
  const char* GetName() const override { return machine_.GetName(); }
  ScriptObject* GetInstance() const override { return object_; }

  const CDynamicStateMachine& GetMachine() const { return machine_; }
  // Null when its memory could not be had (the dispatcher then hears nothing).
  const StateDef* InactiveState() const { return machine_.GetStateByHandle(kInactive); }
  const StateDef* ActiveState() const { return machine_.GetStateByHandle(kActive); }

  // What the factory appends to the holder, and the dispatcher behind it.
  CEventReceiver* ComponentPart() { return this; }
  static CStateMachineOwner* FromComponent(CEventReceiver* component);
  static Dispatcher* FromOwner(void* owner) {
    return static_cast<Dispatcher*>(static_cast<CStateMachineOwner*>(owner));
  }

  void Dispatch();
  bool StartsEnabled() const;

 private:
  static constexpr intptr_t kInactive = 0;
  static constexpr intptr_t kActive = 1;
  bool BuildStates();

  CDynamicStateMachine machine_;
  ScriptObject* object_;
};
