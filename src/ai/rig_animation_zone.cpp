/*
 * Makes soldiers that enter a zone play a rig animation of up to three poses, either at once or
 * after waiting in a fixed set of records. Messages reach the zone through a state table whose
 * handlers find the soldier concerned and call the zone's methods. Soldiers arriving while the
 * zone is inactive are recorded, then served on activation or by a serve event, depending on the
 * queue setting. Serving pushes a CRigAnimationAction on the soldier's stack, and that action
 * pushes the poses when it runs. Start has to come first, because it reads the filter, template,
 * serve count and hold time the other steps use.
 */
#include "ai/rig_animation_zone.h"

#include "ai/ai_state_actions.h"
#include "ai/soldier_ai.h"
#include "anim/runtime_rigs/rig_user.h"
#include "logic/node_framework.h"
#include "object/data/property_database.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/scene/world_update.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"

namespace {

namespace ZoneEv = RigZoneEvent;
namespace ZoneProp = RigZoneProperty;

constexpr float kZoneTicksPerSecond = 59.94f;

// The table handlers get an untyped owner. The zone's constructor attaches this table to the zone
// itself, so the cast back is to the right type.
CRigAnimationZone& ZoneOf(void* owner) {
  return *CReceiverFirstEntity::FromOwner<CRigAnimationZone>(owner);
}

// The soldier a zone message speaks of: the record of the object entering or leaving (the
// record's game object, or the soldier a spawner's record stands for), else the sender's (a
// soldier telling of its own end). Anything that is not a soldier (a player) is none.
CSoldier* ZoneEventSoldier(const CMessage& message) {
  const ScriptObject* record = Node_EventObject(message);
  if (record == nullptr) {
    if (const CObjectMessage* objectMessage = message.GetObjectMessage()) {
      record = objectMessage->m_sender;
    }
  }
  if (record == nullptr) return nullptr;
  const CObjectHandle handle(record->m_handle);
  CObservable* subject = handle.Subject();
  // A subject that is null or of another class makes both casts give null, and the message then
  // names no soldier.
  CGameObject* object = dynamic_cast<CGameObject*>(subject);
  if (object == nullptr) {
    if (const auto* spawned = dynamic_cast<const SpawnedSoldierNode*>(subject)) {
      object = spawned->Soldier();
    }
  }
  return object != nullptr ? object->AsSoldier() : nullptr;
}

ObjectFactory gRigAnimationZoneFactory;
bool gRigAnimationZoneRegistered = false;
// Has to stay below the two variables above: initializers in one source file run in order of
// declaration, and this one fills the factory.
[[maybe_unused]] const bool gRigAnimationZoneRegisteredAtStart = RigAnimationZone_RegisterClass();

}  // namespace

// ---- the action ----

bool CRigAnimationAction::Update(float, CSoldierAI* ai) {
  // Expands into the pose states on the soldier's own stack and returns false on every path, so
  // its work is done in a single update. Nothing is pushed when the soldier has no rig to select.
  if (ai == nullptr) return false;
  CSoldierRigUser* user = ai->GetRigUser();
  CRuntimeRig* rig = user != nullptr ? user->SelectRig(kRigFlag, nullptr) : nullptr;
  if (rig == nullptr) return false;
  user->EnterRig(rig, static_cast<uint32_t>(ai->GetTeam()));
  CAIActionStack* stack = ai->GetActionStack();
  // Null means the stack refused the state. Callers test for it before setting fields, and a
  // refused state is not touched again.
  auto push = [&](uint32_t pose) -> CAIStateAction* {
    CAIStateAction* state = new CAIStateAction();
    if (state == nullptr) return nullptr;
    state->Init(ai, rig, pose, rigTemplate);
    return stack->PushChain(state) ? state : nullptr;
  };
  if (playStart != 0) push(kStartPose);
  if (playHold != 0) {
    CAIStateAction* hold = push(kHoldPose);
    // Only a positive hold time makes the hold a timed loop. A time of 2 seconds gives 2 * 59.94 =
    // 119.88 ticks; at zero or below the state stays as Init left it.
    if (hold != nullptr && holdTime > 0.0f) {
      hold->timed = 1;
      hold->loop = 1;
      hold->timeLeft = holdTime * kZoneTicksPerSecond;
    }
  }
  if (playEnd != 0) {
    // The end pose carries the flag for leaving the rig, so it has to be pushed last.
    if (CAIStateAction* end = push(kEndPose)) end->leaveRigAtEnd = 1;
  }
  return false;
}

// ---- the zone ----

struct CRigAnimationZone::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  static void Start(void* owner, M, T) { ZoneOf(owner).Start(); }
  static void Collect(void* owner, M message, T) {
    ZoneOf(owner).CollectSoldier(ZoneEventSoldier(message));
  }
  static void Entered(void* owner, M message, T) {
    ZoneOf(owner).SoldierEntered(ZoneEventSoldier(message));
  }
  static void Left(void* owner, M message, T) {
    ZoneOf(owner).SoldierLeft(ZoneEventSoldier(message));
  }
  static void Gone(void* owner, M message, T) {
    ZoneOf(owner).SoldierGone(ZoneEventSoldier(message));
  }
  static void Activate(void* owner, M, T) { ZoneOf(owner).ActivateZone(); }
  static void Serve(void* owner, M, T) { ZoneOf(owner).ServeSoldiers(); }
};

namespace rig_animation_zone_table {

using P = CRigAnimationZone::Table;
enum Index { kAll, kDisabled, kActive, kInactive, kCount };
// Declared ahead because the rows point at states and the states point back at the rows. The
// extern is needed: a const array would otherwise have internal linkage and could not be declared
// without its values.
extern const StateDef kStates[kCount];
constexpr const StateDef* S(Index i) { return &kStates[i]; }

// Serving by event is possible only here. Entering soldiers go through Entered, which may start
// the animation at once; the row with event 0 ends the list.
const StateTransition kActiveRows[] = {
    {ZoneEv::kDeactivate, nullptr, S(kInactive), nullptr, 0},
    {ZoneEv::kDisable, nullptr, S(kDisabled), nullptr, 0},
    {ZoneEv::kSoldierEntered, nullptr, S(kActive), P::Entered, 0},
    {ZoneEv::kSoldierLeft, nullptr, S(kActive), P::Left, 0},
    {ZoneEv::kSoldierGone, nullptr, S(kActive), P::Gone, 0},
    {ZoneEv::kServe, nullptr, S(kActive), P::Serve, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The level start is handled only in this state. Entering soldiers are just collected, whatever
// the queue setting, so that activation can find them.
const StateTransition kInactiveRows[] = {
    {ZoneEv::kLevelStart, nullptr, S(kInactive), P::Start, 0},
    {ZoneEv::kActivate, nullptr, S(kActive), P::Activate, 0},
    {ZoneEv::kDisable, nullptr, S(kDisabled), nullptr, 0},
    {ZoneEv::kSoldierEntered, nullptr, S(kInactive), P::Collect, 0},
    {ZoneEv::kSoldierLeft, nullptr, S(kInactive), P::Left, 0},
    {ZoneEv::kSoldierGone, nullptr, S(kInactive), P::Gone, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// Neither Disabled nor its parent has rows, so no event in these tables leads out of Disabled.
const StateDef kStates[kCount] = {
    {"AllStates", nullptr, nullptr, nullptr, nullptr, 0},
    {"Disabled", &kStates[kAll], nullptr, nullptr, nullptr, 0},
    {"Active", &kStates[kAll], kActiveRows, nullptr, nullptr, 0},
    {"Inactive", &kStates[kAll], kInactiveRows, nullptr, nullptr, 0},
};

}  // namespace rig_animation_zone_table

// Begins in Inactive, the state whose rows handle the level start.
CRigAnimationZone::CRigAnimationZone(ScriptObject* object) {
  Attach(object, &rig_animation_zone_table::kStates[rig_animation_zone_table::kInactive]);
}

CRigAnimationZone::~CRigAnimationZone() = default;

FlexPropHandle CRigAnimationZone::Properties() const {
  return RigObject_Properties(GetInstance());
}

CSoldier* CRigAnimationZone::Record(int32_t i) const {
  if (i < 0 || i >= kRecords) return nullptr;
  CGameObject* object = records_[i].get();
  return object != nullptr ? object->AsSoldier() : nullptr;
}

// The null test matters: an empty record also reads as null and would otherwise match a null
// soldier.
bool CRigAnimationZone::Holds(const CSoldier* soldier) const {
  for (const CWeakRef<CGameObject>& record : records_) {
    if (soldier != nullptr && record.get() == soldier) return true;
  }
  return false;
}

// The filter value is either the special groups value, which compares the soldier's groups with
// the zone's properties, or a team number. In the team case a soldier without an AI is refused.
bool CRigAnimationZone::Accepts(CSoldier* soldier) const {
  if (soldier == nullptr) return false;
  if (teamFilter_ == kTeamFilterGroups) {
    return RigFilter_Matches(Properties(), RigFilter_SoldierGroups(soldier));
  }
  CSoldierAIInterface* ai = soldier->GetAI();
  return ai != nullptr && static_cast<uint32_t>(ai->GetTeam()) == teamFilter_;
}

void CRigAnimationZone::Start() {
  const FlexPropHandle properties = Properties();
  if (properties == nullptr) return;
  teamFilter_ = FlexProp_GetUInt(properties, ZoneProp::kTeamFilter);
  CRuntimeRigHandler* handler = RuntimeRig_Handler();
  // The definition is looked up by the hash of the template's base file name; without a handler
  // the template is 0.
  const uint32_t name = FileBaseNameHash(FlexProp_GetString(properties, ZoneProp::kRigTemplate));
  rigTemplate_ = handler != nullptr ? handler->GetDefinitionAnimGraph(name) : 0;
  serveCount_ = FlexProp_GetInt(properties, ZoneProp::kServeCount);
  holdTime_ = FlexProp_GetFloat(properties, ZoneProp::kHoldTime);
  queueSoldiers_ = FlexProp_GetBool(properties, ZoneProp::kQueueSoldiers) ? 1 : 0;
  // Comes after the settings are read, since activation may serve soldiers at once and needs the
  // serve count, hold time and template.
  if (FlexProp_GetBool(properties, RigTriggerProperty::kStartActive)) {
    HandleEvent(CSimpleMessage(ZoneEv::kActivate));
  }
}

void CRigAnimationZone::CollectSoldier(CSoldier* soldier) {
  // A soldier already held is not collected twice (it would be served twice).
  if (!Accepts(soldier) || Holds(soldier)) return;
  // Takes the first record that reads as null. When all are in use, the soldier is not collected.
  for (CWeakRef<CGameObject>& record : records_) {
    if (record.get() != nullptr) continue;
    record = soldier;
    ++count_;
    return;
  }
}

void CRigAnimationZone::SoldierEntered(CSoldier* soldier) {
  if (!Accepts(soldier)) return;
  if (queueSoldiers_ != 0) {
    CollectSoldier(soldier);
  } else {
    QueueAnimation(soldier);
  }
}

void CRigAnimationZone::SoldierLeft(CSoldier* soldier) {
  // Also keeps null out of the loop below, where it would match an empty record and lower the
  // count.
  if (!Accepts(soldier)) return;
  for (CWeakRef<CGameObject>& record : records_) {
    if (record.get() != soldier) continue;
    // The other records keep their places, so the gap is filled by the next soldier collected.
    record = nullptr;
    --count_;
    return;
  }
}

void CRigAnimationZone::SoldierGone(CSoldier* soldier) { SoldierLeft(soldier); }

// With queueing off, the soldiers collected while inactive play now; with it on, they wait for a
// serve event.
void CRigAnimationZone::ActivateZone() {
  if (queueSoldiers_ == 0) ServeSoldiers();
}

void CRigAnimationZone::ServeSoldiers() {
  // The limit counts records, not soldiers. With a serve count of 3 and records A, empty, B, C,
  // only A and B are served. Serving leaves the records filled.
  for (int32_t i = 0; i < serveCount_ && i < kRecords; ++i) {
    if (CSoldier* soldier = Record(i)) QueueAnimation(soldier);
  }
}

// Does not look at the zone's state. Mode 1 collects the soldier even when queueing is off.
void CRigAnimationZone::OfferSoldier(CSoldier* soldier, int32_t mode) {
  if (!Accepts(soldier)) return;
  if (mode == 1 || queueSoldiers_ != 0) {
    CollectSoldier(soldier);
  } else {
    QueueAnimation(soldier);
  }
}

void CRigAnimationZone::QueueAnimation(CSoldier* soldier) {
  CSoldierAIInterface* ai = soldier != nullptr ? soldier->GetAI() : nullptr;
  CAIActionStack* stack = ai != nullptr ? ai->GetActionStack() : nullptr;
  if (stack == nullptr) return;
  CRigAnimationAction* action = new CRigAnimationAction();
  if (action == nullptr) return;
  // The settings are copied into the action, which reads nothing from the zone when it later runs.
  // Without properties the three play flags keep their defaults.
  const FlexPropHandle properties = Properties();
  action->holdTime = holdTime_;
  action->rigTemplate = rigTemplate_;
  if (properties != nullptr) {
    action->playStart = FlexProp_GetBool(properties, ZoneProp::kPlayStart) ? 1 : 0;
    action->playHold = FlexProp_GetBool(properties, ZoneProp::kPlayHold) ? 1 : 0;
    action->playEnd = FlexProp_GetBool(properties, ZoneProp::kPlayEnd) ? 1 : 0;
  }
  stack->PushChain(action);
}

bool RigAnimationZone_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                              uintptr_t reserved) {
  return StateMachineEntity_Factory<CRigAnimationZone>(object, classHash, operation, reserved);
}

// Can be called repeatedly, as only the first call registers. The result tells whether the factory
// record holds this class's function.
bool RigAnimationZone_RegisterClass() {
  if (!gRigAnimationZoneRegistered) {
    ObjectFactory_Register(&gRigAnimationZoneFactory, kRigAnimationZoneClassHash,
                           RigAnimationZone_Factory, 1);
    gRigAnimationZoneRegistered = true;
  }
  return gRigAnimationZoneFactory.create == RigAnimationZone_Factory;
}
