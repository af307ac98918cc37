#pragma once

// A level object that, while active, owns one runtime rig at its own place (a spot a soldier
// can take) and turns what happens there into level messages and sounds: when a soldier takes
// the rig or lets it go, or another rig event arrives, the trigger plays the configured sound
// on the soldier and sends the configured messages to the configured objects. It can disable
// itself after one use, or release its rig and come back after a delay. Tactics that lead
// soldiers to rigs ask the rig's listener for its trigger (CRigTriggerQuery) and test the
// soldier's groups against the trigger's filter. A table-driven entity from the AI pool.
// Main thread only.

#include <cstdint>

#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/base/weak_ref.h"
#include "object/entity/event_timer.h"
#include "object/entity/message.h"
#include "object/entity/state_machine_entity.h"
#include "object/scene/game_object.h"

class CSoldier;
class CSoldierAIInterface;
struct FlexPropList;

namespace RigTriggerEvent {
constexpr uint32_t kLevelStart = 1;
constexpr uint32_t kActivate = 0x4f1066fbu;
constexpr uint32_t kDeactivate = 0xb16bd083u;
constexpr uint32_t kDisable = 0x80f874cdu;
constexpr uint32_t kRigTaken = 0xf1014d1du;
constexpr uint32_t kRigLetGo = 0x9cd82900u;
constexpr uint32_t kQuery = 0x480947d2u;
constexpr uint32_t kClearUsedMark = 0xfebb7184u;
constexpr uint32_t kRelayA = 0xe8869a14u;
constexpr uint32_t kRelayB = 0x718fcbaeu;
constexpr uint32_t kRelayC = 0x0688fb38u;
constexpr uint32_t kRelayD = 0x98ec6e9bu;
constexpr uint32_t kRelayE = 0xefeb5e0du;
}  // namespace RigTriggerEvent

namespace RigTriggerProperty {
constexpr uint32_t kRigDefinition = 0x7369cabcu;
constexpr uint32_t kOneShot = 0x6672b460u;
constexpr uint32_t kOption = 0x016db2d0u;
constexpr uint32_t kMarkOnUse = 0x5e695e6bu;
constexpr uint32_t kDelay = 0x9bdb212cu;
constexpr uint32_t kHoldSoldier = 0x65b3fb76u;
constexpr uint32_t kExtraList = 0x56caf643u;
constexpr uint32_t kStartActive = 0x3543808eu;
constexpr uint32_t kFilter = 0x78685a2bu;  // "Filter"
}  // namespace RigTriggerProperty

constexpr uint32_t kRigTriggerClassHash = 0x1c4f382fu;

// One relay: the message list, the target list and the sound id property of an event.
struct RigRelayTriple {
  uint32_t event;
  uint32_t messages;
  uint32_t targets;
  uint32_t sound;
};
// The taken, let-go and A to E triples, in that order.
extern const RigRelayTriple kRigRelayTriples[7];
const RigRelayTriple* RigRelayTriple_For(uint32_t event);

// The "Filter" rule of the rig objects: true when the object has no filter ids; otherwise
// false for no ids, and true when any of the ids is in the filter list.
bool RigFilter_Matches(FlexPropHandle properties, const FlexPropList* ids);
// The soldier's group list (its level object's "Group" ids), or null.
const FlexPropList* RigFilter_SoldierGroups(CSoldier* soldier);
// Clearing a soldier's gun link: its mounted-gun flag false and its link words empty.
void RigTrigger_ClearGunLink(CSoldier* soldier);
// A level object's transform (identity without one) and properties (null without one).
RQ::Matrix4 RigObject_Transform(const ScriptObject* object);
FlexPropHandle RigObject_Properties(const ScriptObject* object);

// Plays a sound alias on a source that follows the object; `marked` sets the event's first
// flag byte. The handle, 0 when nothing played. The audio layer installs it; without it the
// relays are silent.
using RigTriggerSoundPlayer = uint32_t (*)(uint32_t aliasHash, CGameObject* object, bool marked);
void RigTrigger_InstallSoundPlayer(RigTriggerSoundPlayer player);
RigTriggerSoundPlayer RigTrigger_SoundPlayer();
// The relay's sound step, shared by both triggers: nothing for sound 0 or no soldier.
void RigTrigger_PlayRelaySound(uint32_t soundId, CGameObject* soldier, bool marked);
// The rig's events carry the soldier's AI; a bare message of that id carries none.
CSoldierAIInterface* RigEvent_SoldierAI(const CMessage& message);

class CRigTrigger;

// Asked of a rig's listener: a trigger that is active writes itself into the result.
class CRigTriggerQuery final : public CMessage {
 public:
  static constexpr uint32_t kTypeId = RigTriggerEvent::kQuery;
  uint32_t GetTypeId() const override { return kTypeId; }
  CRigTrigger* result = nullptr;
};

class CRigTrigger final : public CReceiverFirstEntity, public CRigListener, public CAiPoolEntity {
 public:
  // The trigger as a game object: what a held soldier's gun link names.
  class ScenePart final : public CGameObject {
   public:
    explicit ScenePart(CRigTrigger& trigger) : trigger_(trigger) {}
    CEventReceiver* GetEventReceiver() override { return &trigger_; }
    using CGameObject::GetEventReceiver;
    ScriptObject* GetScriptObjectRef() override { return trigger_.GetInstance(); }
    CRigTrigger& Trigger() const { return trigger_; }

   private:
    CRigTrigger& trigger_;
  };

  // The ticks of one second.
  static constexpr float kTicksPerSecond = 59.94f;

  explicit CRigTrigger(ScriptObject* object);
  ~CRigTrigger() override;

  // The rig's events go to the machine as they are; nothing is answered.
  uintptr_t OnRigMessage(const CMessage& message) override;
  void OnRigDestroyed(CRuntimeRig* rig) override;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CReceiverFirstEntity::FromComponent(component);
  }

  bool MatchesFilter(const FlexPropList* ids) const;
  bool OptionByte() const { return option_ != 0; }
  bool UsedMark() const { return usedMark_ != 0; }
  bool HasStarted() const { return started_ != 0; }

  const char* StateName() const { return GetMachine().GetName(); }
  CRuntimeRig* Rig() const { return rig_; }
  CSoldier* Soldier() const;
  uint32_t RigDefinition() const { return rigDefinition_; }
  bool OneShot() const { return oneShot_ != 0; }
  bool MarkOnUse() const { return markOnUse_ != 0; }
  bool HoldSoldier() const { return holdSoldier_ != 0; }
  // Ticks.
  float ReactivationDelay() const { return delayTicks_; }
  const FlexPropList* ExtraList() const { return extraList_; }
  const CEventTimer& ReactivationTimer() const { return timer_; }
  CGameObject* GameObject() { return &scenePart_; }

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
  void ForgetSoldier(bool clearLink);

  CEventTimer timer_;
  ScenePart scenePart_;
  CRuntimeRig* rig_ = nullptr;
  uint32_t rigDefinition_ = 0;
  uint8_t oneShot_ = 0;
  uint8_t option_ = 0;
  uint8_t markOnUse_ = 0;
  uint8_t usedMark_ = 0;
  float delayTicks_ = 0.0f;
  uint32_t started_ = 0;
  uint8_t holdSoldier_ = 0;
  const FlexPropList* extraList_ = nullptr;
  CWeakRef<CGameObject> soldier_;
};

bool RigTrigger_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                        uintptr_t reserved);
// Registers the class once; true once it is (a call keeps the registration in the link).
bool RigTrigger_RegisterClass();
