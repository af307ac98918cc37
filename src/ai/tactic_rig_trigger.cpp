/*
 * Runs a script-placed trigger as a three-state machine that owns a runtime rig while active.
 * Script events and the rig's own messages both enter through HandleEvent; the state's row picks a
 * static handler in Table, which forwards to the object. Activation creates the rig and makes the
 * trigger its listener, and deactivation or disabling destroys it again. Taking and letting go of
 * the rig update the weak soldier reference that the relayed sounds use. The class registers its
 * factory during static initialisation.
 */
#include "ai/tactic_rig_trigger.h"

#include "ai/ai_events.h"
#include "object/data/property_database.h"
#include "object/entity/object_message.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"

namespace {

namespace TacEv = RigTriggerEvent;
namespace TacProp = RigTriggerProperty;

constexpr uint32_t kTacticRigFlagsSet = 2;
constexpr int32_t kTacticAxisTeam = 2;

// The class has several bases, so the untyped owner goes through FromOwner instead of a plain
// cast.
CTacticRigTrigger& TacticTriggerOf(void* owner) {
  return *CReceiverFirstEntity::FromOwner<CTacticRigTrigger>(owner);
}

ObjectFactory gTacticRigTriggerFactory;
bool gTacticRigTriggerRegistered = false;
// Nothing reads this value; it exists so that its initialiser registers the class. It must stay
// below the factory and the flag, because globals in one source file are initialised in order of
// definition.
[[maybe_unused]] const bool gTacticRigTriggerRegisteredAtStart = TacticRigTrigger_RegisterClass();

}  // namespace

struct CTacticRigTrigger::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  static void Start(void* owner, M, T) { TacticTriggerOf(owner).Start(); }
  static void Activate(void* owner, M, T) { TacticTriggerOf(owner).Activate(); }
  static void Release(void* owner, M, T) { TacticTriggerOf(owner).Release(); }
  static void OnRigTaken(void* owner, M message, T) { TacticTriggerOf(owner).OnRigTaken(message); }
  static void OnRigReleased(void* owner, M message, T) {
    TacticTriggerOf(owner).OnRigReleased(message);
  }
  static void AnswerQuery(void* owner, M message, T) {
    if (const auto* query = dynamic_cast<const CTacticRigTriggerQuery*>(&message)) {
      // Messages arrive const, so the answer is written through a cast into the sender's own query
      // object, which must therefore not be defined const. Only the Active rows list the query; in
      // the other states the result stays as the sender set it.
      const_cast<CTacticRigTriggerQuery*>(query)->result = &TacticTriggerOf(owner);
    }
  }
  static void Relay(void* owner, M message, T) {
    if (const RigRelayTriple* triple = RigRelayTriple_For(message.GetTypeId())) {
      TacticTriggerOf(owner).RelayEvent(*triple);
    }
  }
};

namespace tactic_rig_trigger_table {

using P = CTacticRigTrigger::Table;
enum Index { kInactive, kActive, kDisabled, kCount };
// Declared ahead because rows point at states and states point at rows. The entries of kStates
// must keep the order of Index, since S turns an index straight into an address.
extern const StateDef kStates[kCount];
constexpr const StateDef* S(Index i) { return &kStates[i]; }

const StateTransition kInactiveRows[] = {
    {TacEv::kLevelStart, nullptr, S(kInactive), P::Start, 0},
    {TacEv::kActivate, nullptr, S(kActive), P::Activate, 0},
    {TacEv::kDisable, nullptr, S(kDisabled), P::Release, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Rig events, the query and the relays have rows only here, and the zero row ends the list.
const StateTransition kActiveRows[] = {
    {TacEv::kDeactivate, nullptr, S(kInactive), P::Release, 0},
    {TacEv::kDisable, nullptr, S(kDisabled), P::Release, 0},
    {TacEv::kRigTaken, nullptr, S(kActive), P::OnRigTaken, 0},
    {TacEv::kRigLetGo, nullptr, S(kActive), P::OnRigReleased, 0},
    {CTacticRigTriggerQuery::kTypeId, nullptr, S(kActive), P::AnswerQuery, 0},
    {TacEv::kRelayA, nullptr, S(kActive), P::Relay, 0},
    {TacEv::kRelayB, nullptr, S(kActive), P::Relay, 0},
    {TacEv::kRelayC, nullptr, S(kActive), P::Relay, 0},
    {TacEv::kRelayD, nullptr, S(kActive), P::Relay, 0},
    {TacEv::kRelayE, nullptr, S(kActive), P::Relay, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// Disabled has no rows, so no event leads out of it: a disabled trigger cannot be activated again.
const StateDef kStates[kCount] = {
    {"Inactive", nullptr, kInactiveRows, nullptr, nullptr, 0},
    {"Active", nullptr, kActiveRows, nullptr, nullptr, 0},
    {"Disabled", nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace tactic_rig_trigger_table

CTacticRigTrigger::CTacticRigTrigger(ScriptObject* object) {
  Attach(object, &tactic_rig_trigger_table::kStates[tactic_rig_trigger_table::kInactive]);
}

CTacticRigTrigger::~CTacticRigTrigger() {
  if (rig_ != nullptr) {
    CRuntimeRig* rig = rig_;
    // The pointer and the listener are cleared before the rig is destroyed, so its end is not
    // reported back to an object that is itself going away.
    rig_ = nullptr;
    rig->SetListener(nullptr);
    if (CRuntimeRigHandler* handler = RuntimeRig_Handler()) handler->DestroyRig(rig);
  }
}

uintptr_t CTacticRigTrigger::OnRigMessage(const CMessage& message) {
  HandleEvent(message);
  return 0;
}

void CTacticRigTrigger::OnRigDestroyed(CRuntimeRig* rig) {
  // The rig has ended by other means, so it is only forgotten; keeping the pointer would make a
  // later Release destroy it a second time.
  if (rig == rig_) rig_ = nullptr;
}

bool CTacticRigTrigger::MatchesFilter(const FlexPropList* ids) const {
  return RigFilter_Matches(Properties(), ids);
}

CSoldier* CTacticRigTrigger::Soldier() const {
  CGameObject* object = soldier_.get();
  return object != nullptr ? object->AsSoldier() : nullptr;
}

void CTacticRigTrigger::Start() {
  const FlexPropHandle properties = Properties();
  if (properties == nullptr) return;
  // The definition is stored before the activate event is sent, because Activate, run from inside
  // that call, creates the rig from it.
  rigDefinition_ = FileBaseNameHash(FlexProp_GetString(properties, TacProp::kRigDefinition));
  if (FlexProp_GetBool(properties, TacProp::kStartActive)) {
    HandleEvent(CSimpleMessage(TacEv::kActivate));
  }
}

void CTacticRigTrigger::Activate() {
  // A trigger that still has its rig keeps it, so a repeated activation cannot leave a second one
  // behind.
  if (rig_ != nullptr) return;
  CRuntimeRigHandler* handler = RuntimeRig_Handler();
  rig_ = handler != nullptr ? handler->CreateRig(rigDefinition_) : nullptr;
  const FlexPropHandle properties = Properties();
  // Read again at each activation that needs a rig, even when creating the rig then fails.
  oneShot_ = properties != nullptr && FlexProp_GetBool(properties, TacProp::kOneShot) ? 1 : 0;
  if (rig_ == nullptr) return;
  rig_->SetListener(this);
  rig_->SetTransform(RigObject_Transform(GetInstance()));
  rig_->SetFlags(kTacticRigFlagsSet);
}

void CTacticRigTrigger::Release() {
  if (rig_ == nullptr) return;
  CRuntimeRig* rig = rig_;
  rig_ = nullptr;
  rig->SetListener(nullptr);
  if (CRuntimeRigHandler* handler = RuntimeRig_Handler()) handler->DestroyRig(rig);
}

void CTacticRigTrigger::OnRigTaken(const CMessage& message) {
  CSoldierAIInterface* ai = RigEvent_SoldierAI(message);
  // Set before the relay, which plays its sound with Soldier().
  soldier_ = ai != nullptr ? ai->GetOwner() : nullptr;
  RelayEvent(*RigRelayTriple_For(TacEv::kRigTaken));
  if (ai != nullptr && rigDefinition_ == kTacticRigVoiceDefinition &&
      ai->GetTeam() == kTacticAxisTeam) {
    AIEventFlags_Set(AIEVT_NEAREST_2SWN);
  }
}

void CTacticRigTrigger::OnRigReleased(const CMessage& message) {
  CSoldierAIInterface* ai = RigEvent_SoldierAI(message);
  // A message that names no soldier clears the reference early, so the sound plays without one.
  // Otherwise the soldier who let go stays known through the relay and is forgotten on the last
  // line.
  if (ai == nullptr || ai->GetOwner() == nullptr) soldier_ = nullptr;
  RelayEvent(*RigRelayTriple_For(TacEv::kRigLetGo));
  // Comes after the relay, so a one-shot trigger still sends its sound and messages for the use
  // that ends it. The event moves it to Disabled and runs Release.
  if (oneShot_ != 0) HandleEvent(CSimpleMessage(TacEv::kDisable));
  soldier_ = nullptr;
}

void CTacticRigTrigger::RelayEvent(const RigRelayTriple& triple) {
  const FlexPropHandle properties = Properties();
  if (properties == nullptr) return;
  // The triple holds property keys, not values: the sound, the message list and the target list
  // are looked up in this trigger's own properties.
  const uint32_t sound = static_cast<uint32_t>(FlexProp_GetInt(properties, triple.sound));
  RigTrigger_PlayRelaySound(sound, Soldier(), false);
  Message_SendListToGroup(GetInstance(), FlexProp_GetList(properties, triple.messages),
                          FlexProp_GetList(properties, triple.targets), 0, 0);
}

bool TacticRigTrigger_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                              uintptr_t reserved) {
  return StateMachineEntity_Factory<CTacticRigTrigger>(object, classHash, operation, reserved);
}

bool TacticRigTrigger_RegisterClass() {
  // The flag makes repeated calls harmless: the first registers, later ones only report whether
  // the factory holds this class's create function.
  if (!gTacticRigTriggerRegistered) {
    ObjectFactory_Register(&gTacticRigTriggerFactory, kTacticRigTriggerClassHash,
                           TacticRigTrigger_Factory, 1);
    gTacticRigTriggerRegistered = true;
  }
  return gTacticRigTriggerFactory.create == TacticRigTrigger_Factory;
}
