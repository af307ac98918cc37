/*
 * Defines small level nodes as state machines driven by messages. Each node class is a set of
 * static states, and each state has a table of rows giving a message, an optional guard, the next
 * state and an optional action. A state may name a parent, which holds the rows its children
 * share, such as the one for the kill message. Constructors read the node's properties and attach
 * it to its first state; some then post themselves a message to move on. Most tables only change
 * state, while the soldier signal also heals the first player and messages soldiers.
 */
#include "logic/hint_nodes.h"

#include "object/entity/damage_message.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "player/character/soldier_ai_interface.h"
#include "player/player.h"

namespace {

using Rows = StateTransition;
// A table carries no row count, so this zero row marks its end and has to be the last row of every
// table that uses it.
constexpr Rows kHintEnd = {0, nullptr, nullptr, nullptr, 0};

bool OneShotOf(const ScriptObject* object) {
  return FlexProp_GetBool(Node_Properties(object), kNodePropOneShot);
}

// The owner arrives as a void pointer that does not tell which base it points to. A guard or
// action must therefore use the helper that fits its node: Entity_ goes through
// CStateMachineEntity, Light_ through CReceiverFirstEntity.
template <typename Entity>
Entity* Entity_(void* owner) {
  return static_cast<Entity*>(CStateMachineEntity::FromOwner(owner));
}
template <typename Entity>
Entity* Light_(void* owner) {
  return CReceiverFirstEntity::FromOwner<Entity>(owner);
}

// ---- the hint ----
bool HintOneShot(void* owner, const CMessage&, const StateTransition&) {
  return OneShotOf(Entity_<PlayerHintNode>(owner)->GetScriptObject());
}
const Rows kHintListeningRows[] = {{kKillMessage, nullptr, &PlayerHintNode::kDeafState, nullptr, 0},
                                   kHintEnd};
const Rows kHintDisabledRows[] = {
    {kEnableMessage, nullptr, &PlayerHintNode::kEnabledState, nullptr, 0}, kHintEnd};
// The two rows for an entering player differ only in the guard, and the guarded one has to come
// first, or the plain row would take the event for one-shot hints too. A one-shot hint goes deaf
// on the first entry; any other stays enabled.
const Rows kHintEnabledRows[] = {
    {kPlayerEnterEvent, HintOneShot, &PlayerHintNode::kDeafState, nullptr, 0},
    {kPlayerEnterEvent, nullptr, &PlayerHintNode::kEnabledState, nullptr, 0},
    {kDisableMessage, nullptr, &PlayerHintNode::kDisabledState, nullptr, 0},
    kHintEnd};

// ---- the note ----
const Rows kNoteAllRows[] = {{kKillMessage, nullptr, &PlayerNoteNode::kCompleteState, nullptr, 0},
                             kHintEnd};
// An entering player leaves the note in this same state. Only the kill row of the parent leads on
// to Complete.
const Rows kNoteWaitingRows[] = {
    {kPlayerEnterEvent, nullptr, &PlayerNoteNode::kNotYetTriggeredState, nullptr, 0}, kHintEnd};

// ---- the entry nodes ----
bool EntryFlagSet(void* owner, const CMessage&, const StateTransition&) {
  return Entity_<PlayerEntryNode>(owner)->EntryFlag();
}
const Rows kEntryListeningRows[] = {
    {kKillMessage, nullptr, &PlayerEntryNode::kDeafState, nullptr, 0}, kHintEnd};
const Rows kEntryDisabledRows[] = {
    {kEnableMessage, nullptr, &PlayerEntryNode::kEnabledState, nullptr, 0}, kHintEnd};
// The entry flag guards only the entering player. With the flag clear that event finds no row here
// or in the parent, while the trigger message is accepted either way.
const Rows kEntryEnabledRows[] = {
    {kPlayerEnterEvent, EntryFlagSet, &PlayerEntryNode::kEnabledState, nullptr, 0},
    {kTriggerMessage, nullptr, &PlayerEntryNode::kEnabledState, nullptr, 0},
    {kDisableMessage, nullptr, &PlayerEntryNode::kDisabledState, nullptr, 0},
    kHintEnd};

bool OnceFlagSet(void* owner, const CMessage&, const StateTransition&) {
  return Entity_<PlayerEntryOnceNode>(owner)->EntryFlag();
}
// The one-shot property read as an integer.
bool OnceIsOneShot(void* owner, const CMessage&, const StateTransition&) {
  return FlexProp_GetInt(Entity_<PlayerEntryOnceNode>(owner)->GetProperties(),
                         kNodePropOneShot) != 0;
}
const Rows kOnceListeningRows[] = {
    {kKillMessage, nullptr, &PlayerEntryOnceNode::kDeafState, nullptr, 0}, kHintEnd};
// The one-shot choice is made at the moment of enabling, and the state then remembers it, so the
// enabled tables need no one-shot guard. A node that is disabled and enabled again passes through
// this choice again.
const Rows kOnceDisabledRows[] = {
    {kEnableMessage, OnceIsOneShot, &PlayerEntryOnceNode::kEnabledOneShotState, nullptr, 0},
    {kEnableMessage, nullptr, &PlayerEntryOnceNode::kEnabledState, nullptr, 0},
    kHintEnd};
const Rows kOnceEnabledRows[] = {
    {kPlayerEnterEvent, OnceFlagSet, &PlayerEntryOnceNode::kEnabledState, nullptr, 0},
    {kTriggerMessage, nullptr, &PlayerEntryOnceNode::kEnabledState, nullptr, 0},
    {kDisableMessage, nullptr, &PlayerEntryOnceNode::kDisabledState, nullptr, 0},
    kHintEnd};
// Either accepted event uses up the node for good, since Deaf has no rows and no parent. A player
// entering while the flag is clear does not use it up, and a disable message before that still
// allows a later enable.
const Rows kOnceEnabledOneShotRows[] = {
    {kPlayerEnterEvent, OnceFlagSet, &PlayerEntryOnceNode::kDeafState, nullptr, 0},
    {kTriggerMessage, nullptr, &PlayerEntryOnceNode::kDeafState, nullptr, 0},
    {kDisableMessage, nullptr, &PlayerEntryOnceNode::kDisabledState, nullptr, 0},
    kHintEnd};

// ---- the touch node ----
bool TouchOneShot(void* owner, const CMessage&, const StateTransition&) {
  return OneShotOf(Light_<TouchNode>(owner)->GetScriptObject());
}
const Rows kTouchListeningRows[] = {{kKillMessage, nullptr, &TouchNode::kDeafState, nullptr, 0},
                                    kHintEnd};
const Rows kTouchDisabledRows[] = {{kEnableMessage, nullptr, &TouchNode::kEnabledState, nullptr, 0},
                                   kHintEnd};
// Entry and trigger are treated alike, so whichever comes first spends a one-shot node. Each
// guarded row stands before its plain twin for the same message.
const Rows kTouchEnabledRows[] = {
    {kPlayerEnterEvent, TouchOneShot, &TouchNode::kDeafState, nullptr, 0},
    {kPlayerEnterEvent, nullptr, &TouchNode::kEnabledState, nullptr, 0},
    {kTriggerMessage, TouchOneShot, &TouchNode::kDeafState, nullptr, 0},
    {kTriggerMessage, nullptr, &TouchNode::kEnabledState, nullptr, 0},
    {kDisableMessage, nullptr, &TouchNode::kDisabledState, nullptr, 0},
    kHintEnd};

// ---- the start-stop node ----
const Rows kStartStopInactiveRows[] = {
    {kInitialiseEvent, nullptr, &StartStopNode::kActiveState, nullptr, 0}, kHintEnd};
// Each of these rows stays in Active, so once initialised the node does not go back to Inactive.
// Before that, start and stop codes have no row.
const Rows kStartStopActiveRows[] = {
    {kStartEvent, nullptr, &StartStopNode::kActiveState, nullptr, 0},
    {kTriggerMessage, nullptr, &StartStopNode::kActiveState, nullptr, 0},
    {kStopEvent, nullptr, &StartStopNode::kActiveState, nullptr, 0},
    {kStopMessage, nullptr, &StartStopNode::kActiveState, nullptr, 0},
    kHintEnd};

// ---- the colour zone ----
bool ColourOneShot(void* owner, const CMessage&, const StateTransition&) {
  return Light_<ColourZoneNode>(owner)->OneShot();
}
const Rows kColourAllRows[] = {{kKillMessage, nullptr, &ColourZoneNode::kCompleteState, nullptr, 0},
                               kHintEnd};
const Rows kColourInactiveRows[] = {
    {kInitialiseEvent, nullptr, &ColourZoneNode::kInactiveState, nullptr, 0},
    {kPlayerEnterEvent, nullptr, &ColourZoneNode::kActiveState, nullptr, 0},
    kHintEnd};
// A one-shot zone is spent when the player leaves, not when he enters, so its single visit lasts
// until then. No players are counted here: one leave event ends Active however many enter events
// came before it.
const Rows kColourActiveRows[] = {
    {kPlayerLeaveEvent, ColourOneShot, &ColourZoneNode::kDoneState, nullptr, 0},
    {kPlayerLeaveEvent, nullptr, &ColourZoneNode::kInactiveState, nullptr, 0},
    kHintEnd};

// ---- the soldier signal ----
void SignalStartsEnabled(void* owner, const CMessage&, const StateTransition&) {
  SoldierSignalNode* node = Light_<SoldierSignalNode>(owner);
  // The initialise row leads back to Inactive, and the start event posted here is then matched by
  // that state's own start row. A node without the property waits in Inactive for a trigger.
  if (FlexProp_GetBool(node->GetProperties(), kNodePropStartsEnabled)) {
    Node_PostCode(*node, kStartEvent);
  }
}
void SignalEnter(void* owner, const CMessage&, const StateTransition&) {
  Light_<SoldierSignalNode>(owner)->Signal();
}
const Rows kSignalInactiveRows[] = {
    {kTriggerMessage, nullptr, &SoldierSignalNode::kActiveState, nullptr, 0},
    {kStartEvent, nullptr, &SoldierSignalNode::kActiveState, nullptr, 0},
    {kInitialiseEvent, nullptr, &SoldierSignalNode::kInactiveState, SignalStartsEnabled, 0},
    kHintEnd};
// Only the stop message leads out of Active. A second trigger has no row here, so the node must be
// stopped before it can signal again.
const Rows kSignalActiveRows[] = {
    {kStopMessage, nullptr, &SoldierSignalNode::kInactiveState, nullptr, 0}, kHintEnd};

// TODO(pending): the value comes from the soldier's AI parameter block, which no service
// hands to the level logic yet; 0 until one does.
constexpr float kSignalParameterValue = 0.0f;

}  // namespace

// States and rows point at each other, but only their addresses are taken, so a table may name a
// state that is defined further down.
const StateDef PlayerHintNode::kDeafState = {"Deaf", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef PlayerHintNode::kListeningState = {"Listening", nullptr, kHintListeningRows,
                                                  nullptr, nullptr, 0};
const StateDef PlayerHintNode::kDisabledState = {"Disabled", &kListeningState, kHintDisabledRows,
                                                 nullptr, nullptr, 0};
const StateDef PlayerHintNode::kEnabledState = {"Enabled", &kListeningState, kHintEnabledRows,
                                                nullptr, nullptr, 0};
PlayerHintNode::PlayerHintNode(ScriptObject* object) {
  Attach(object, &kDisabledState);
  // Every hint is attached as Disabled first, so that the enable message finds a row waiting for
  // it. Starting enabled thus takes the same path as being enabled later by another node.
  if (FlexProp_GetBool(GetProperties(), kHintPropStartsEnabled)) {
    Node_PostCode(GetReceiver(), kEnableMessage);
  }
}

const StateDef PlayerNoteNode::kCompleteState = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef PlayerNoteNode::kAllStates = {"AllStates", nullptr, kNoteAllRows, nullptr, nullptr,
                                             0};
const StateDef PlayerNoteNode::kNotYetTriggeredState = {
    "NotYetTriggered", &kAllStates, kNoteWaitingRows, nullptr, nullptr, 0};
PlayerNoteNode::PlayerNoteNode(ScriptObject* object) { Attach(object, &kNotYetTriggeredState); }

const StateDef PlayerEntryNode::kDeafState = {"Deaf", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef PlayerEntryNode::kListeningState = {"Listening", nullptr, kEntryListeningRows,
                                                   nullptr, nullptr, 0};
const StateDef PlayerEntryNode::kDisabledState = {"Disabled", &kListeningState,
                                                  kEntryDisabledRows, nullptr, nullptr, 0};
const StateDef PlayerEntryNode::kEnabledState = {"Enabled", &kListeningState, kEntryEnabledRows,
                                                 nullptr, nullptr, 0};
PlayerEntryNode::PlayerEntryNode(ScriptObject* object)
    : entryFlag_(FlexProp_GetBool(Node_Properties(object), kEntryPropFlag)) {
  Attach(object, &kEnabledState);
}

const StateDef PlayerEntryOnceNode::kDeafState = {"Deaf", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef PlayerEntryOnceNode::kListeningState = {"Listening", nullptr, kOnceListeningRows,
                                                       nullptr, nullptr, 0};
const StateDef PlayerEntryOnceNode::kEnabledOneShotState = {
    "EnabledOneShot", &kListeningState, kOnceEnabledOneShotRows, nullptr, nullptr, 0};
const StateDef PlayerEntryOnceNode::kEnabledState = {"Enabled", &kListeningState,
                                                     kOnceEnabledRows, nullptr, nullptr, 0};
const StateDef PlayerEntryOnceNode::kDisabledState = {"Disabled", &kListeningState,
                                                      kOnceDisabledRows, nullptr, nullptr, 0};
PlayerEntryOnceNode::PlayerEntryOnceNode(ScriptObject* object)
    : entryFlag_(FlexProp_GetBool(Node_Properties(object), kEntryPropFlag)) {
  Attach(object, &kDisabledState);
  // Attaching straight to Enabled would skip the one-shot choice, which only the Disabled table
  // makes. The node therefore starts disabled and always enables itself by message.
  Node_PostCode(GetReceiver(), kEnableMessage);
}

const StateDef TouchNode::kDeafState = {"Deaf", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef TouchNode::kListeningState = {"Listening", nullptr, kTouchListeningRows, nullptr,
                                             nullptr, 0};
const StateDef TouchNode::kDisabledState = {"Disabled", &kListeningState, kTouchDisabledRows,
                                            nullptr, nullptr, 0};
const StateDef TouchNode::kEnabledState = {"Enabled", &kListeningState, kTouchEnabledRows,
                                           nullptr, nullptr, 0};
TouchNode::TouchNode(ScriptObject* object) { Attach(object, &kEnabledState); }

const StateDef StartStopNode::kActiveState = {"Active", nullptr, kStartStopActiveRows, nullptr,
                                              nullptr, 0};
const StateDef StartStopNode::kInactiveState = {"Inactive", nullptr, kStartStopInactiveRows,
                                                nullptr, nullptr, 0};
StartStopNode::StartStopNode(ScriptObject* object) { Attach(object, &kInactiveState); }

const StateDef ColourZoneNode::kCompleteState = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef ColourZoneNode::kAllStates = {"AllStates", nullptr, kColourAllRows, nullptr,
                                             nullptr, 0};
// Done has no rows of its own, so entering players no longer matter, but through its parent the
// kill message still leads to Complete.
const StateDef ColourZoneNode::kDoneState = {"Done", &kAllStates, nullptr, nullptr, nullptr, 0};
const StateDef ColourZoneNode::kActiveState = {"Active", &kAllStates, kColourActiveRows, nullptr,
                                               nullptr, 0};
const StateDef ColourZoneNode::kInactiveState = {"Inactive", &kAllStates, kColourInactiveRows,
                                                 nullptr, nullptr, 0};
ColourZoneNode::ColourZoneNode(ScriptObject* object) {
  const FlexPropHandle properties = Node_Properties(object);
  // Read once here, before Attach, so the guard on leaving has its value from the first event on.
  // The hint and touch nodes look the property up at each event instead.
  oneShot_ = FlexProp_GetBool(properties, kNodePropOneShot);
  // The cast keeps only the low eight bits, so the three properties have to lie in 0 to 255: 300
  // would be stored as 44. The fourth byte is fixed and has no property.
  colour_[0] = static_cast<uint8_t>(FlexProp_GetInt(properties, kColourPropRed));
  colour_[1] = static_cast<uint8_t>(FlexProp_GetInt(properties, kColourPropGreen));
  colour_[2] = static_cast<uint8_t>(FlexProp_GetInt(properties, kColourPropBlue));
  colour_[3] = 255;
  for (int i = 0; i < 5; ++i) values_[i] = FlexProp_GetFloat(properties, kColourPropFloats[i]);
  Attach(object, &kInactiveState);
}

// The signal is tied to entering Active rather than to a row, so the trigger message and the start
// event both send it without naming an action.
const StateDef SoldierSignalNode::kActiveState = {"Active", nullptr, kSignalActiveRows,
                                                  SignalEnter, nullptr, 0};
const StateDef SoldierSignalNode::kInactiveState = {"Inactive", nullptr, kSignalInactiveRows,
                                                    nullptr, nullptr, 0};
SoldierSignalNode::SoldierSignalNode(ScriptObject* object) { Attach(object, &kInactiveState); }

int32_t SoldierSignalNode::Signal() {
  // The first player is healed even when no soldier is found, and a scene without that player just
  // skips this step.
  if (CPlayer* player = SceneRoot::GetPlayerByIndex(0)) player->SetHealth(player->GetMaxHealth());
  int32_t count = 0;
  // The walk begins after the root. The next object is looked up from the current one after its
  // handler has run, so a handler must leave that object alive.
  for (CGameObject* object = SceneIterator::Advance(SceneRoot::RootPointer()); object != nullptr;
       object = SceneIterator::Advance(object)) {
    // Only soldiers are asked for their AI; anything else counts as having none and is passed
    // over, as are soldiers of other teams.
    CSoldierAIInterface* ai = object->AsSoldier() != nullptr ? object->GetAI() : nullptr;
    if (ai == nullptr || ai->GetTeam() != 1) continue;
    CEventReceiver* receiver = object->GetEventReceiver();
    if (receiver == nullptr) continue;
    // The message lives on the stack for this one call, so a receiver must not keep a pointer to
    // it.
    CFloatMessage message(kSignalParameterValue);
    receiver->HandleEvent(message);
    ++count;
  }
  // Adds to a running total over all signals, while the return value covers this one. With 3
  // soldiers reached, then 2, the calls return 3 and 2 and the total grows by 5.
  signalled_ += count;
  return count;
}
