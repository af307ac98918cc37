/*
 * Runs a trigger as a three-state table whose rows route level events and the rig's own messages
 * to CRigTrigger's methods. Start copies the settings into members, Activate creates the rig, the
 * taken and let-go handlers record or drop the soldier and relay the event, and Release gives the
 * rig back and may arm the timer that activates the trigger again. A relay looks up its messages,
 * targets and sound in the properties each time it runs. The filter and property helpers are free
 * functions that need no trigger.
 */
#include "ai/rig_trigger.h"

#include <cmath>

#include "anim/runtime_rigs/rig_user.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"

namespace {

namespace TrigEv = RigTriggerEvent;
namespace TrigProp = RigTriggerProperty;

constexpr uint32_t kTriggerRigFlagsSet = 2;

CRigTrigger& TriggerOf(void* owner) { return *CReceiverFirstEntity::FromOwner<CRigTrigger>(owner); }

RigTriggerSoundPlayer gRigTriggerSoundPlayer = nullptr;

ObjectFactory gRigTriggerFactory;
bool gRigTriggerRegistered = false;
// Registers the class during static initialisation; it stands after the factory record and the
// flag, so both are initialised before the call uses them.
[[maybe_unused]] const bool gRigTriggerRegisteredAtStart = RigTrigger_RegisterClass();

bool ListHolds(const FlexPropList* list, uint32_t id) {
  if (list == nullptr || list->ids == nullptr) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->ids[i] == id) return true;
  }
  return false;
}

bool ListEmpty(const FlexPropList* list) {
  return list == nullptr || list->ids == nullptr || list->count <= 0;
}

}  // namespace

const RigRelayTriple kRigRelayTriples[7] = {
    {TrigEv::kRigTaken, 0xf2be3c91u, 0x219931c1u, 0x54244391u},
    {TrigEv::kRigLetGo, 0x34133109u, 0x24207560u, 0x519d0730u},
    {TrigEv::kRelayA, 0x70ef3faau, 0x655e70bdu, 0x10e302edu},
    {TrigEv::kRelayB, 0x4962036fu, 0x54b66a20u, 0x210b1870u},
    {TrigEv::kRelayC, 0x5e19172cu, 0xf2c16194u, 0x877c13c4u},
    {TrigEv::kRelayD, 0x3a787ae5u, 0x37665f1au, 0x42db2d4au},
    {TrigEv::kRelayE, 0x2d036ea6u, 0x911154aeu, 0xe4ac26feu},
};

// OnRigTaken and OnRigReleased dereference this result directly, so the table must keep its rows
// for kRigTaken and kRigLetGo.
const RigRelayTriple* RigRelayTriple_For(uint32_t event) {
  for (const RigRelayTriple& triple : kRigRelayTriples) {
    if (triple.event == event) return &triple;
  }
  return nullptr;
}

// The empty filter is tested first, so it accepts a soldier with no groups as well. With filter
// {7, 9} and ids {3, 9}, 3 misses and 9 matches, which gives true.
bool RigFilter_Matches(FlexPropHandle properties, const FlexPropList* ids) {
  const FlexPropList* filter =
      properties != nullptr ? FlexProp_GetList(properties, TrigProp::kFilter) : nullptr;
  if (ListEmpty(filter)) return true;
  if (ListEmpty(ids)) return false;
  for (int32_t i = 0; i < ids->count; ++i) {
    if (ListHolds(filter, ids->ids[i])) return true;
  }
  return false;
}

const FlexPropList* RigFilter_SoldierGroups(CSoldier* soldier) {
  if (soldier == nullptr) return nullptr;
  const FlexPropHandle properties = RigObject_Properties(soldier->GetScriptObjectRef());
  return properties != nullptr ? FlexProp_GetList(properties, kPropGroup) : nullptr;
}

void RigTrigger_ClearGunLink(CSoldier* soldier) {
  if (soldier != nullptr) soldier->SetUsingMountedGun(false);
}

// The payload is taken as it is, so a RigMessage passed here must carry a CSoldierAIInterface
// pointer or null; another message type gives null.
CSoldierAIInterface* RigEvent_SoldierAI(const CMessage& message) {
  const auto* rig = dynamic_cast<const RigMessage*>(&message);
  return rig != nullptr ? reinterpret_cast<CSoldierAIInterface*>(rig->Payload()) : nullptr;
}

RQ::Matrix4 RigObject_Transform(const ScriptObject* object) {
  RQ::Matrix4 m;
  m.Identity();
  if (object != nullptr && object->m_pInstance != nullptr) object->m_pInstance->GetTransform(&m);
  return m;
}

FlexPropHandle RigObject_Properties(const ScriptObject* object) {
  return object != nullptr && object->m_pInstance != nullptr ? object->m_pInstance->instance
                                                             : nullptr;
}

void RigTrigger_InstallSoundPlayer(RigTriggerSoundPlayer player) {
  gRigTriggerSoundPlayer = player;
}
RigTriggerSoundPlayer RigTrigger_SoundPlayer() { return gRigTriggerSoundPlayer; }

void RigTrigger_PlayRelaySound(uint32_t soundId, CGameObject* soldier, bool marked) {
  if (soundId == 0 || soldier == nullptr || gRigTriggerSoundPlayer == nullptr) return;
  gRigTriggerSoundPlayer(soundId, soldier, marked);
}

struct CRigTrigger::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  static void Start(void* owner, M, T) { TriggerOf(owner).Start(); }
  static void Activate(void* owner, M, T) { TriggerOf(owner).Activate(); }
  static void Release(void* owner, M, T) { TriggerOf(owner).Release(); }
  static void OnRigTaken(void* owner, M message, T) { TriggerOf(owner).OnRigTaken(message); }
  static void OnRigReleased(void* owner, M message, T) {
    TriggerOf(owner).OnRigReleased(message);
  }
  // Only a query of the trigger's own class is answered: the id is shared.
  static void AnswerQuery(void* owner, M message, T) {
    if (const auto* query = dynamic_cast<const CRigTriggerQuery*>(&message)) {
      const_cast<CRigTriggerQuery*>(query)->result = &TriggerOf(owner);
    }
  }
  static void ClearUsedMark(void* owner, M, T) { TriggerOf(owner).usedMark_ = 0; }
  static void Relay(void* owner, M message, T) {
    if (const RigRelayTriple* triple = RigRelayTriple_For(message.GetTypeId())) {
      TriggerOf(owner).RelayEvent(*triple);
    }
  }
};

namespace rig_trigger_table {

using P = CRigTrigger::Table;
// The order must match kStates, because S() turns an index into an address in that array.
enum Index { kInactive, kActive, kDisabled, kCount };
extern const StateDef kStates[kCount];
constexpr const StateDef* S(Index i) { return &kStates[i]; }

const StateTransition kInactiveRows[] = {
    {TrigEv::kLevelStart, nullptr, S(kInactive), P::Start, 0},
    {TrigEv::kActivate, nullptr, S(kActive), P::Activate, 0},
    {TrigEv::kDisable, nullptr, S(kDisabled), P::Release, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kActiveRows[] = {
    {TrigEv::kDeactivate, nullptr, S(kInactive), P::Release, 0},
    {TrigEv::kDisable, nullptr, S(kDisabled), P::Release, 0},
    {TrigEv::kRigTaken, nullptr, S(kActive), P::OnRigTaken, 0},
    {TrigEv::kRigLetGo, nullptr, S(kActive), P::OnRigReleased, 0},
    {TrigEv::kQuery, nullptr, S(kActive), P::AnswerQuery, 0},
    {TrigEv::kClearUsedMark, nullptr, S(kActive), P::ClearUsedMark, 0},
    {TrigEv::kRelayA, nullptr, S(kActive), P::Relay, 0},
    {TrigEv::kRelayB, nullptr, S(kActive), P::Relay, 0},
    {TrigEv::kRelayC, nullptr, S(kActive), P::Relay, 0},
    {TrigEv::kRelayD, nullptr, S(kActive), P::Relay, 0},
    {TrigEv::kRelayE, nullptr, S(kActive), P::Relay, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// Disabled has no rows, so no event leads out of it; a kActivate from a timer still running finds
// nothing to do there.
const StateDef kStates[kCount] = {
    {"Inactive", nullptr, kInactiveRows, nullptr, nullptr, 0},
    {"Active", nullptr, kActiveRows, nullptr, nullptr, 0},
    {"Disabled", nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace rig_trigger_table

CRigTrigger::CRigTrigger(ScriptObject* object) : scenePart_(*this) {
  Attach(object, &rig_trigger_table::kStates[rig_trigger_table::kInactive]);
  scenePart_.SetWorldMatrix(RigObject_Transform(object));
}

CRigTrigger::~CRigTrigger() {
  timer_.Stop();
  if (rig_ != nullptr) {
    // The pointer and the listener are cleared before DestroyRig, so the rig's end is not reported
    // back to this trigger. Release keeps the same order.
    CRuntimeRig* rig = rig_;
    rig_ = nullptr;
    rig->SetListener(nullptr);
    if (CRuntimeRigHandler* handler = RuntimeRig_Handler()) handler->DestroyRig(rig);
  }
}

uintptr_t CRigTrigger::OnRigMessage(const CMessage& message) {
  HandleEvent(message);
  return 0;
}

void CRigTrigger::OnRigDestroyed(CRuntimeRig* rig) {
  // Forgetting a rig that was destroyed elsewhere keeps Release and the destructor from destroying
  // it a second time.
  if (rig == rig_) rig_ = nullptr;
}

bool CRigTrigger::MatchesFilter(const FlexPropList* ids) const {
  return RigFilter_Matches(Properties(), ids);
}

CSoldier* CRigTrigger::Soldier() const {
  CGameObject* object = soldier_.get();
  return object != nullptr ? object->AsSoldier() : nullptr;
}

void CRigTrigger::Start() {
  const FlexPropHandle properties = Properties();
  if (properties != nullptr) {
    rigDefinition_ = FileBaseNameHash(FlexProp_GetString(properties, TrigProp::kRigDefinition));
    oneShot_ = FlexProp_GetBool(properties, TrigProp::kOneShot) ? 1 : 0;
    option_ = FlexProp_GetBool(properties, TrigProp::kOption) ? 1 : 0;
    markOnUse_ = FlexProp_GetBool(properties, TrigProp::kMarkOnUse) ? 1 : 0;
    // Seconds become ticks here: a delay of 2 gives 2 * 59.94 = 119.88.
    delayTicks_ = FlexProp_GetFloat(properties, TrigProp::kDelay) * kTicksPerSecond;
    holdSoldier_ = FlexProp_GetBool(properties, TrigProp::kHoldSoldier) ? 1 : 0;
    extraList_ = FlexProp_GetList(properties, TrigProp::kExtraList);
  }
  started_ = 1;
  scenePart_.SetWorldMatrix(RigObject_Transform(GetInstance()));
  // This comes last because Activate needs the rig definition read above. It goes through the
  // machine instead of calling Activate directly, so that the state changes along with the rig's
  // creation.
  if (properties != nullptr && FlexProp_GetBool(properties, TrigProp::kStartActive)) {
    HandleEvent(CSimpleMessage(TrigEv::kActivate));
  }
}

void CRigTrigger::Activate() {
  // An existing rig is kept. With no handler, or when creation fails, the trigger is active
  // without a rig, so other code must allow for a null rig_.
  if (rig_ == nullptr) {
    CRuntimeRigHandler* handler = RuntimeRig_Handler();
    rig_ = handler != nullptr ? handler->CreateRig(rigDefinition_) : nullptr;
    if (rig_ != nullptr) {
      rig_->SetListener(this);
      rig_->SetTransform(RigObject_Transform(GetInstance()));
      rig_->SetFlags(kTriggerRigFlagsSet);
    }
  }
  if (markOnUse_ != 0) usedMark_ = 1;
}

void CRigTrigger::Release() {
  if (rig_ != nullptr) {
    CRuntimeRig* rig = rig_;
    rig_ = nullptr;
    rig->SetListener(nullptr);
    if (CRuntimeRigHandler* handler = RuntimeRig_Handler()) handler->DestroyRig(rig);
  }
  ForgetSoldier(true);
  // A delay that is no number or infinite would fire at once or never: no timer.
  if (oneShot_ == 0 && delayTicks_ > 0.0f && std::isfinite(delayTicks_)) {
    timer_.StartTimer(delayTicks_, TrigEv::kActivate, this);
  }
}

void CRigTrigger::OnRigTaken(const CMessage& message) {
  CSoldierAIInterface* ai = RigEvent_SoldierAI(message);
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  // Stored before the relay, which plays its sound on the recorded soldier. A message without an
  // AI clears the record, and then only the level messages go out.
  soldier_ = soldier;
  RelayEvent(*RigRelayTriple_For(TrigEv::kRigTaken));
}

void CRigTrigger::OnRigReleased(const CMessage& message) {
  CSoldierAIInterface* ai = RigEvent_SoldierAI(message);
  if (ai == nullptr || ai->GetOwner() == nullptr) soldier_ = nullptr;
  // The relay must run before the soldier is forgotten, or its sound would have nobody to play on.
  RelayEvent(*RigRelayTriple_For(TrigEv::kRigLetGo));
  // One-shot wins over a delay. With a delay of 0 and no one-shot neither branch runs, so the
  // trigger stays active and keeps its rig for the next soldier. An infinite delay does
  // deactivate, but Release then arms no timer, so the trigger waits for another kActivate.
  if (oneShot_ != 0) {
    HandleEvent(CSimpleMessage(TrigEv::kDisable));
  } else if (delayTicks_ > 0.0f) {
    HandleEvent(CSimpleMessage(TrigEv::kDeactivate));
  }
  if (markOnUse_ != 0) usedMark_ = 1;
  // Needed when neither event above led to Release; once the reference is empty, this changes
  // nothing.
  ForgetSoldier(true);
}

void CRigTrigger::RelayEvent(const RigRelayTriple& triple) {
  const FlexPropHandle properties = Properties();
  if (properties == nullptr) return;
  const FlexPropList* messages = FlexProp_GetList(properties, triple.messages);
  const FlexPropList* targets = FlexProp_GetList(properties, triple.targets);
  const uint32_t sound = static_cast<uint32_t>(FlexProp_GetInt(properties, triple.sound));
  CSoldier* soldier = Soldier();
  // Holding is part of the sound step: with sound 0 the soldier is neither stopped nor linked,
  // while the messages below are sent either way.
  if (sound != 0 && soldier != nullptr) {
    if (holdSoldier_ != 0) {
      soldier->AnimController()->SetSpeedParam(0.0f);
      // The link names scenePart_ because the trigger itself is not a CGameObject; ForgetSoldier
      // takes it back through RigTrigger_ClearGunLink.
      soldier->SetMountedGunLink(&scenePart_, 1);
    }
    RigTrigger_PlayRelaySound(sound, soldier, holdSoldier_ != 0);
  }
  Message_SendListToGroup(GetInstance(), messages, targets, 0, 0);
}

void CRigTrigger::ForgetSoldier(bool clearLink) {
  CSoldier* soldier = Soldier();
  if (clearLink && soldier != nullptr) RigTrigger_ClearGunLink(soldier);
  soldier_ = nullptr;
}

bool RigTrigger_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                        uintptr_t reserved) {
  return StateMachineEntity_Factory<CRigTrigger>(object, classHash, operation, reserved);
}

bool RigTrigger_RegisterClass() {
  // The flag keeps the one static record from being registered twice, whether the first call came
  // from static initialisation or from elsewhere.
  if (!gRigTriggerRegistered) {
    ObjectFactory_Register(&gRigTriggerFactory, kRigTriggerClassHash, RigTrigger_Factory, 1);
    gRigTriggerRegistered = true;
  }
  return gRigTriggerFactory.create == RigTrigger_Factory;
}
