#pragma once

// The level designer's general-purpose volume trigger: players and characters entering or
// leaving its volume make it send its message lists to its group. Players are heard while it
// is inactive too (and make it active); characters only while it is active. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"

constexpr uint32_t kBasicTriggerTypeHash = 0xCDB7E17Bu;  // "BasicTrigger"

// Its message lists.
constexpr uint32_t kBasicTriggerPropPlayerEnter = 0x3E7F4C73u;
constexpr uint32_t kBasicTriggerPropPlayerLeave = 0x93264B9Fu;
constexpr uint32_t kBasicTriggerPropCharacterEnter = 0x300737B0u;
constexpr uint32_t kBasicTriggerPropCharacterLeave = 0x30D5BA97u;

// What the trigger posts to itself once it has sent: back to active, or dead after a one shot.
constexpr uint32_t kBasicTriggerSentCode = 0x896C77D0u;

class BasicTrigger final : public CLightNode {
 public:
  explicit BasicTrigger(ScriptObject* object);
  ~BasicTrigger() override;

  bool Occupied() const { return occupied_ != 0; }

  // The machine's states.
  static const StateDef kInactiveState;
  static const StateDef kActiveState;
  static const StateDef kSentMessages;
  static const StateDef kPermanentlyDeactivatedState;

  static BasicTrigger* FromOwner(void* owner) {
    return CReceiverFirstEntity::FromOwner<BasicTrigger>(owner);
  }

  // The table's conditions and actions, on the properties as they read now.
  bool FilteredOut(const CMessage& event) const;
  bool ListEmpty(uint32_t listHash) const;
  void SendList(uint32_t listHash, const CMessage& event);
  void SetOccupied(bool on) { occupied_ = on ? 1 : 0; }
  bool OneShot() const;

 private:
  uint8_t occupied_ = 0;
};
