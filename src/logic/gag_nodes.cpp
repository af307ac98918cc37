/*
 * Plays scripted gags for two kinds of level node, each a small state machine built from the row
 * tables below. The free functions named in the rows turn the owner pointer back into the node and
 * call its method. Starts by name or by hash end in GagNode_StartByHash, which shares one nesting
 * counter with the entity's Show. A wait comes back as a timer message that continues the gag, and
 * a gag's end is posted as a message, so the tables decide the next state.
 */
#include "logic/gag_nodes.h"

#include "engine/name_hash.h"
#include "object/data/world_entry.h"
#include "object/entity/gag_registry.h"
#include "platform/print.h"

namespace {

using Rows = StateTransition;

// Shared by both node kinds, so a chain of starts that passes from one to the other is still
// bounded. A plain integer is enough on the one thread.
int32_t gGagStartDepth = 0;

// Holds one level of nesting while a start runs.
class GagStartScope {
 public:
  GagStartScope() { ++gGagStartDepth; }
  ~GagStartScope() { --gGagStartDepth; }
  GagStartScope(const GagStartScope&) = delete;
  GagStartScope& operator=(const GagStartScope&) = delete;
  // The scope has already counted itself: with a limit of 16, the sixteenth nested start sees 16
  // and runs, the seventeenth sees 17 and is refused.
  bool Allowed() const { return gGagStartDepth <= kGagStartDepthLimit; }
};

GagActionNode* GagNode(void* owner) { return GagActionNode::FromOwner(owner); }

// Only the message class carries a gag: any other message of the id changes nothing.
bool GagStartIsTyped(void*, const CMessage& message, const StateTransition&) {
  // The hash is dropped here because a condition only answers yes or no; the row's action reads it
  // from the message again.
  uint32_t gagHash = 0;
  return GagNode_StartGagHash(message, &gagHash);
}

// Binds the action number at compile time, so each table row gets a condition of its own with the
// common signature.
template <int32_t kAction>
bool GagNodeActionIs(void* owner, const CMessage&, const StateTransition&) {
  return GagNode(owner)->ActionIs(kAction);
}
bool GagNodeFinished(void* owner, const CMessage&, const StateTransition&) {
  return GagNode(owner)->Finished();
}
bool GagNodeHeldBack(void* owner, const CMessage&, const StateTransition&) {
  return GagNode(owner)->HeldBack();
}
void GagNodeStart(void* owner, const CMessage&, const StateTransition&) { GagNode(owner)->Start(); }
void GagNodeStartGag(void* owner, const CMessage& message, const StateTransition&) {
  GagNode(owner)->StartGag(message);
}
void GagNodeStopGag(void* owner, const CMessage&, const StateTransition&) {
  GagNode(owner)->StopGag();
}
void GagNodeContinue(void* owner, const CMessage&, const StateTransition&) {
  GagNode(owner)->ContinueGag();
}
void GagNodeEnterActive(void* owner, const CMessage&, const StateTransition&) {
  GagActionNode* node = GagNode(owner);
  // Only a node that started inactive plays on entry, since the trigger that woke it is its cue.
  // One that begins in Active waits for its volume event instead.
  if (node->StartsInactive()) node->Start();
}

// Parent rows of Inactive, Active and Done, so a kill ends the node from any of the three.
const Rows kGagNodeAllRows[] = {
    {kKillMessage, nullptr, &GagActionNode::kCompleteState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kGagNodeInactiveRows[] = {
    {kTriggerMessage, nullptr, &GagActionNode::kActiveState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// For the stop and finish messages the order of rows matters: the unguarded row is the fallback
// and must stay last. A started one-shot node goes to Done, one that began inactive goes back to
// wait for a trigger, and others stay Active. The finish rows stop nothing, because a one-shot
// node posts that message while its gag has only just begun.
const Rows kGagNodeActiveRows[] = {
    {kCharacterEnterEvent, GagNodeActionIs<0>, &GagActionNode::kActiveState, GagNodeStart, 0},
    {kCharacterLeaveEvent, GagNodeActionIs<1>, &GagActionNode::kActiveState, GagNodeStart, 0},
    {kPlayerEnterEvent, GagNodeActionIs<2>, &GagActionNode::kActiveState, GagNodeStart, 0},
    {kPlayerLeaveEvent, GagNodeActionIs<3>, &GagActionNode::kActiveState, GagNodeStart, 0},
    {kGagActionEvent, GagNodeActionIs<4>, &GagActionNode::kActiveState, GagNodeStart, 0},
    {kStartGagMessageId, GagStartIsTyped, &GagActionNode::kActiveState, GagNodeStartGag, 0},
    {kStopMessage, GagNodeFinished, &GagActionNode::kDoneState, GagNodeStopGag, 0},
    {kStopMessage, GagNodeHeldBack, &GagActionNode::kInactiveState, GagNodeStopGag, 0},
    {kStopMessage, nullptr, &GagActionNode::kActiveState, GagNodeStopGag, 0},
    {kGagFinishedMessage, GagNodeFinished, &GagActionNode::kDoneState, nullptr, 0},
    {kGagFinishedMessage, GagNodeHeldBack, &GagActionNode::kInactiveState, nullptr, 0},
    {kGagFinishedMessage, nullptr, &GagActionNode::kActiveState, nullptr, 0},
    {kMsgWaitTimerExpired, nullptr, &GagActionNode::kActiveState, GagNodeContinue, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// A one-shot node gets here while its gag is still playing; without this row the gag would hang at
// its next wait. Triggers, volume events and gag starts have no row, so the node cannot play
// again.
const Rows kGagNodeDoneRows[] = {
    {kMsgWaitTimerExpired, nullptr, &GagActionNode::kDoneState, GagNodeContinue, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

GagEntityNode* GagEntity(void* owner) { return GagEntityNode::FromOwner(owner); }

bool GagEntityFinished(void* owner, const CMessage&, const StateTransition&) {
  return GagEntity(owner)->Finished();
}
void GagEntityAppearIfEnabled(void* owner, const CMessage&, const StateTransition&) {
  GagEntityNode* node = GagEntity(owner);
  if (node->StartsEnabled()) node->Appear();
}
void GagEntityAppear(void* owner, const CMessage&, const StateTransition&) {
  GagEntity(owner)->Appear();
}
void GagEntityShow(void* owner, const CMessage&, const StateTransition&) {
  GagEntity(owner)->Show();
}
void GagEntityStartGag(void* owner, const CMessage& message, const StateTransition&) {
  GagEntity(owner)->StartGag(message);
}
void GagEntityContinue(void* owner, const CMessage& message, const StateTransition&) {
  GagEntity(owner)->ContinueGag(message);
}
void GagEntityStopGag(void* owner, const CMessage&, const StateTransition&) {
  GagEntity(owner)->StopGag();
}

const Rows kGagEntityInactiveRows[] = {
    {kInitialiseEvent, nullptr, &GagEntityNode::kInactiveState, GagEntityAppearIfEnabled, 0},
    {kTriggerMessage, nullptr, &GagEntityNode::kActiveState, nullptr, 0},
    {kStartEvent, nullptr, &GagEntityNode::kActiveState, nullptr, 0},
    {kStartGagMessageId, GagStartIsTyped, &GagEntityNode::kActiveState, GagEntityStartGag, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The only table that answers the end of the appear delay: if it runs out after a stop, in
// Inactive or Done, the entity is not shown by it.
const Rows kGagEntityActiveRows[] = {
    {kInitialiseEvent, nullptr, &GagEntityNode::kActiveState, GagEntityAppearIfEnabled, 0},
    {kAppearDelayOverMessage, nullptr, &GagEntityNode::kActiveState, GagEntityShow, 0},
    {kStartGagMessageId, GagStartIsTyped, &GagEntityNode::kActiveState, GagEntityStartGag, 0},
    {kGagFinishedMessage, GagEntityFinished, &GagEntityNode::kDoneState, nullptr, 0},
    {kGagFinishedMessage, nullptr, &GagEntityNode::kInactiveState, nullptr, 0},
    {kStopMessage, GagEntityFinished, &GagEntityNode::kDoneState, GagEntityStopGag, 0},
    {kStopMessage, nullptr, &GagEntityNode::kInactiveState, GagEntityStopGag, 0},
    {kStopEvent, GagEntityFinished, &GagEntityNode::kDoneState, GagEntityStopGag, 0},
    {kStopEvent, nullptr, &GagEntityNode::kInactiveState, GagEntityStopGag, 0},
    {kMsgWaitTimerExpired, nullptr, &GagEntityNode::kActiveState, GagEntityContinue, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The gag can still be continued or stopped here, but no row leads out of the state.
const Rows kGagEntityDoneRows[] = {
    {kMsgWaitTimerExpired, nullptr, &GagEntityNode::kDoneState, GagEntityContinue, 0},
    {kStopMessage, nullptr, &GagEntityNode::kDoneState, GagEntityStopGag, 0},
    {kStopEvent, nullptr, &GagEntityNode::kDoneState, GagEntityStopGag, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// The property that names a gag on the action node is read here as a file name, whose base name
// hash is the model. A missing or empty name gives 0.
uint32_t GagEntityModel(ScriptObject* object) {
  const char* name = FlexProp_GetString(Node_Properties(object), kGagNodePropGagName);
  return name != nullptr && name[0] != '\0' ? FileBaseNameHash(name) : 0;
}

}  // namespace

// The out value is written only when the answer is true, so callers must test the result before
// using it.
bool GagNode_StartGagHash(const CMessage& message, uint32_t* gagHash) {
  if (const auto* start = dynamic_cast<const StartGagMessage*>(&message)) {
    *gagHash = start->GagHash();
    return true;
  }
  // A dispatcher or trigger wired to this id passes words that hold no gag name.
  PRINT_print(kPrintChannelGeneral, "StartGagMessage without a gag name ignored\n");
  return false;
}

void GagNode_StartByHash(CScriptEntity& entity, uint32_t gagHash) {
  // Must live until the function returns: starts made by the gag's own actions during the run
  // below then count as one level deeper. The early return gives its level back too.
  const GagStartScope scope;
  if (!scope.Allowed()) {
    PRINT_print(kPrintChannelGeneral,
                "Gag 0x%08X not started: gag starts nest deeper than %d\n", gagHash,
                kGagStartDepthLimit);
    // A refusal also ends the gag the entity already has, which breaks a chain of gags that start
    // each other.
    entity.StopGag();
    return;
  }
  entity.RunGagByHash(gagHash, 0);
}

void GagNode_StartByName(CScriptEntity& entity, const char* gagName) {
  // A null name is hashed as an empty text, so both take the same path.
  GagNode_StartByHash(entity, Crc32String(gagName != nullptr ? gagName : ""));
}

int32_t GagNode_StartDepth() { return gGagStartDepth; }

// Final state: with neither rows nor a parent, it answers no message.
const StateDef GagActionNode::kCompleteState = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef GagActionNode::kAllStates = {"AllStates", nullptr, kGagNodeAllRows, nullptr,
                                            nullptr, 0};
const StateDef GagActionNode::kDoneState = {"Done", &kAllStates, kGagNodeDoneRows, nullptr,
                                            nullptr, 0};
const StateDef GagActionNode::kActiveState = {"Active", &kAllStates, kGagNodeActiveRows,
                                              GagNodeEnterActive, nullptr, 0};
const StateDef GagActionNode::kInactiveState = {"Inactive", &kAllStates, kGagNodeInactiveRows,
                                                nullptr, nullptr, 0};

GagActionNode::GagActionNode(ScriptObject* object) {
  Attach(object, FlexProp_GetBool(Node_Properties(object), kGagNodePropStartsInactive)
                     ? &kInactiveState
                     : &kActiveState);
}

// Wait hands this node to the timer as receiver, so a pending wait must not outlive it.
GagActionNode::~GagActionNode() { timer_.Stop(); }

bool GagActionNode::ActionIs(int32_t action) const {
  return FlexProp_GetInt(GetProperties(), kGagNodePropAction) == action;
}

// Only Start sets the started flag and nothing clears it. A gag sent by hash through StartGag
// leaves it alone, so it does not use up a one-shot node.
bool GagActionNode::Finished() const {
  return FlexProp_GetBool(GetProperties(), kNodePropOneShot) && started_ != 0;
}

bool GagActionNode::StartsInactive() const {
  return FlexProp_GetBool(GetProperties(), kGagNodePropStartsInactive);
}

// Excludes a spent one-shot node, so this and Finished are never both true.
bool GagActionNode::HeldBack() const { return StartsInactive() && !Finished(); }

void GagActionNode::Start() {
  m_actionIndex = 0;
  // Set before the post below, so that Finished already holds when the table handles the message.
  started_ = 1;
  if (FlexProp_GetBool(GetProperties(), kNodePropOneShot)) {
    // Moves a one-shot node to Done at its start, which shuts out further volume events while the
    // gag plays on. The second finish message, from the gag's real end, finds no row in Done.
    Node_PostCode(*this, kGagFinishedMessage);
  }
  GagNode_StartByName(*this, FlexProp_GetString(GetProperties(), kGagNodePropGagName));
}

void GagActionNode::StartGag(const CMessage& message) {
  uint32_t gagHash = 0;
  if (GagNode_StartGagHash(message, &gagHash)) GagNode_StartByHash(*this, gagHash);
}

void GagActionNode::ContinueGag() {
  // An expiry that arrives after StopGag finds no gag and does nothing.
  if (m_pGag != nullptr) RunNext();
}

void GagActionNode::StopGag() {
  ClearGag();
  // A wait left running could expire during a later gag and push it on too early.
  timer_.Stop();
}

void GagActionNode::OnGagFinished() { Node_PostCode(*this, kGagFinishedMessage); }

// Gives the origin when there is no level object or it has no instance.
void GagActionNode::GetPosition(RQ::Vector3* out) {
  *out = RQ::Vector3(0.0f, 0.0f, 0.0f);
  if (const ScriptObject* object = GetScriptObject()) {
    if (object->m_pInstance != nullptr) object->m_pInstance->GetPosition(out);
  }
}

void GagActionNode::GetTransform(RQ::Matrix4* out) {
  out->Identity();
  if (const ScriptObject* object = GetScriptObject()) {
    if (object->m_pInstance != nullptr) object->m_pInstance->GetTransform(out);
  }
}

// The timer reports to this node, whose Active and Done rows answer the expiry with ContinueGag.
void GagActionNode::Wait(float ticks) { WaitWithTimer(timer_, ticks, this); }

// ---- the scripted entity ----

const StateDef GagEntityNode::kDoneState = {"Done", nullptr, kGagEntityDoneRows, nullptr,
                                            nullptr, 0};
// Entering runs Appear, so the trigger and start rows of Inactive need no action of their own.
const StateDef GagEntityNode::kActiveState = {"Active", nullptr, kGagEntityActiveRows,
                                              GagEntityAppear, nullptr, 0};
const StateDef GagEntityNode::kInactiveState = {"Inactive", nullptr, kGagEntityInactiveRows,
                                                nullptr, nullptr, 0};

// Sends everything to the node's machine first. Messages meant for the entity itself come back
// through ContinueWait, which calls the base handler directly; going through here again would
// loop.
void GagEntityNode::Entity::HandleEvent(const CMessage& message) {
  node_.GetReceiver().HandleEvent(message);
}

void GagEntityNode::Entity::OnGagFinished() {
  Node_PostCode(node_.GetReceiver(), kGagFinishedMessage);
}

GagEntityNode::GagEntityNode(ScriptObject* object) : entity_(*this, GagEntityModel(object)) {
  entity_.SetMeshActorType(entity_.EntityId());
  RQ::Matrix4 transform;
  transform.Identity();
  if (object != nullptr && object->m_pInstance != nullptr) {
    object->m_pInstance->GetTransform(&transform);
  }
  // Placed before Attach picks the state, so the entity stands at its level position before the
  // machine can show it. Without an instance the matrix stays identity.
  entity_.SetWorldMatrix(transform);
  Attach(object, FlexProp_GetBool(Node_Properties(object), kNodePropStartsEnabled)
                     ? &kActiveState
                     : &kInactiveState);
}

GagEntityNode::~GagEntityNode() {
  // The timer's receiver is the entity member, so it is stopped while that still exists.
  appearTimer_.Stop();
  entity_.StopGag();
}

// Null for a null component or one that is not this node's entity class.
CStateMachineOwner* GagEntityNode::FromComponent(CEventReceiver* component) {
  auto* entity = dynamic_cast<Entity*>(component);
  return entity != nullptr ? &entity->Node() : nullptr;
}

// The flag is set in Show, not in Appear: a one-shot entity stopped during its delay is not
// finished, goes to Inactive and can be triggered again.
bool GagEntityNode::Finished() const {
  return FlexProp_GetBool(GetProperties(), kNodePropOneShot) && started_ != 0;
}

bool GagEntityNode::StartsEnabled() const {
  return FlexProp_GetBool(GetProperties(), kNodePropStartsEnabled);
}

void GagEntityNode::Appear() {
  const float delay = Node_SecondsToTicks(FlexProp_GetFloat(GetProperties(), kGagEntityPropDelay));
  // A zero or negative delay shows the entity at once. Otherwise the message reaches the node by
  // way of the entity, and the Active row calls Show.
  if (delay > 0.0f) {
    appearTimer_.StartTimer(delay, kAppearDelayOverMessage, &entity_);
    return;
  }
  Show();
}

void GagEntityNode::Show() {
  entity_.m_actionIndex = 0;
  started_ = 1;
  // Activate does not pass through GagNode_StartByHash, so the nesting level is taken here.
  const GagStartScope scope;
  if (!scope.Allowed()) {
    entity_.StopGag();
    return;
  }
  entity_.Activate();
}

void GagEntityNode::StartGag(const CMessage& message) {
  uint32_t gagHash = 0;
  if (GagNode_StartGagHash(message, &gagHash)) GagNode_StartByHash(entity_, gagHash);
}

void GagEntityNode::ContinueGag(const CMessage& message) { entity_.ContinueWait(message); }

void GagEntityNode::StopGag() { entity_.StopGag(); }
