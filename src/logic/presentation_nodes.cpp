#include "logic/presentation_nodes.h"

#include "object/data/world_entry.h"
#include "object/scene/scene_root.h"
#include "player/player.h"

namespace {

using Rows = StateTransition;
constexpr Rows kCueEnd = {0, nullptr, nullptr, nullptr, 0};

bool CueOneShot(void* owner) {
  return FlexProp_GetBool(CStateMachineEntity::FromOwner(owner)->GetProperties(),
                          kNodePropOneShot);
}
void CuePost(void* owner, uint32_t code) {
  Node_PostCode(CStateMachineEntity::FromOwner(owner)->GetReceiver(), code);
}

// ---- the particle emitter ----
void ParticleRestart(void* owner, const CMessage&, const StateTransition&) {
  static_cast<ParticleEmitterNode*>(CStateMachineEntity::FromOwner(owner))->Restart();
}
const Rows kParticleRows[] = {
    {kTimerEvent, nullptr, &ParticleEmitterNode::kEmitState, ParticleRestart, 0}, kCueEnd};

// ---- the map marker ----
MapMarkerNode* Marker(void* owner) { return CReceiverFirstEntity::FromOwner<MapMarkerNode>(owner); }
bool MarkerEntryStarts(void* owner, const CMessage&, const StateTransition&) {
  return FlexProp_GetBool(Marker(owner)->GetProperties(), kMarkerPropEntryStarts);
}
void MarkerLevelStart(void* owner, const CMessage&, const StateTransition&) {
  MapMarkerNode* node = Marker(owner);
  if (FlexProp_GetBool(node->GetProperties(), kNodePropStartsEnabled)) {
    Node_PostCode(*node, kStartEvent);
  }
}
void MarkerEnter(void* owner, const CMessage&, const StateTransition&) { Marker(owner)->AddMarker(); }
void MarkerExit(void* owner, const CMessage&, const StateTransition&) {
  Marker(owner)->RemoveMarker();
}
const Rows kMarkerInactiveRows[] = {
    {kPlayerEnterEvent, MarkerEntryStarts, &MapMarkerNode::kActiveState, nullptr, 0},
    {kStartEvent, nullptr, &MapMarkerNode::kActiveState, nullptr, 0},
    {kTriggerMessage, nullptr, &MapMarkerNode::kActiveState, nullptr, 0},
    {kKillMessage, nullptr, &MapMarkerNode::kPermanentlyDeactivatedState, nullptr, 0},
    {kLevelStartMessage, nullptr, &MapMarkerNode::kInactiveState, MarkerLevelStart, 0},
    kCueEnd};
const Rows kMarkerActiveRows[] = {
    {kStopMessage, nullptr, &MapMarkerNode::kInactiveState, nullptr, 0},
    {kKillMessage, nullptr, &MapMarkerNode::kPermanentlyDeactivatedState, nullptr, 0},
    kCueEnd};

// The first player: the local player of entry 0; none for an avatar there.
CPlayer* MarkerFirstPlayer() {
  CPlayer* player = SceneRoot::GetPlayerByIndex(0);
  return player != nullptr ? player->GetLocalPlayer() : nullptr;
}

// ---- the cue nodes ----
void CueZoneFire(void* owner, const CMessage&, const StateTransition&) {
  if (CueOneShot(owner)) CuePost(owner, kNodeDoneMessage);
}
const Rows kCueZoneAllRows[] = {{kKillMessage, nullptr, &CueZoneNode::kCompleteState, nullptr, 0},
                                kCueEnd};
const Rows kCueZoneActiveRows[] = {
    {kTriggerMessage, nullptr, &CueZoneNode::kActiveState, CueZoneFire, 0},
    {kPlayerEnterEvent, nullptr, &CueZoneNode::kActiveState, CueZoneFire, 0},
    {kStopMessage, nullptr, &CueZoneNode::kActiveState, nullptr, 0},
    {kPlayerLeaveEvent, nullptr, &CueZoneNode::kActiveState, nullptr, 0},
    {kNodeDoneMessage, nullptr, &CueZoneNode::kDoneState, nullptr, 0},
    kCueEnd};
const Rows kCueZoneInActiveRows[] = {
    {kTriggerMessage, nullptr, &CueZoneNode::kActiveState, nullptr, 0}, kCueEnd};

void CuePulseFire(void* owner, const CMessage&, const StateTransition&) {
  if (!CueOneShot(owner)) CuePost(owner, kStopMessage);
}
const Rows kCuePulseAllRows[] = {{kKillMessage, nullptr, &CuePulseNode::kCompleteState, nullptr, 0},
                                 kCueEnd};
const Rows kCuePulseInActiveRows[] = {
    {kTriggerMessage, nullptr, &CuePulseNode::kActiveState, CuePulseFire, 0},
    {kPlayerEnterEvent, nullptr, &CuePulseNode::kActiveState, CuePulseFire, 0},
    kCueEnd};
const Rows kCuePulseActiveRows[] = {
    {kStopMessage, nullptr, &CuePulseNode::kInActiveState, nullptr, 0}, kCueEnd};

CueGateNode* Gate(void* owner) {
  return static_cast<CueGateNode*>(CStateMachineEntity::FromOwner(owner));
}
void GateOn(void* owner, const CMessage&, const StateTransition&) { Gate(owner)->SetEnabled(true); }
void GateOff(void* owner, const CMessage&, const StateTransition&) { Gate(owner)->SetEnabled(false); }
void GateIn(void* owner, const CMessage&, const StateTransition&) { Gate(owner)->SetInside(true); }
void GateOut(void* owner, const CMessage&, const StateTransition&) { Gate(owner)->SetInside(false); }
const Rows kCueGateAllRows[] = {
    {kNodeDoneMessage, nullptr, &CueGateNode::kCompleteState, nullptr, 0},
    {kKillMessage, nullptr, &CueGateNode::kCompleteState, nullptr, 0},
    kCueEnd};
const Rows kCueGateIdleRows[] = {
    {kEnableMessage, nullptr, &CueGateNode::kIdleState, GateOn, 0},
    {kTriggerMessage, nullptr, &CueGateNode::kIdleState, GateOn, 0},
    {kDisableMessage, nullptr, &CueGateNode::kIdleState, GateOff, 0},
    {kStopMessage, nullptr, &CueGateNode::kIdleState, GateOff, 0},
    {kPlayerEnterEvent, nullptr, &CueGateNode::kIdleState, GateIn, 0},
    {kPlayerLeaveEvent, nullptr, &CueGateNode::kIdleState, GateOut, 0},
    kCueEnd};

const Rows kCueSwitchInactiveRows[] = {
    {kTriggerMessage, nullptr, &CueSwitchNode::kActiveState, nullptr, 0},
    {kStartEvent, nullptr, &CueSwitchNode::kActiveState, nullptr, 0},
    kCueEnd};
const Rows kCueSwitchActiveRows[] = {
    {kStopMessage, nullptr, &CueSwitchNode::kInactiveState, nullptr, 0},
    {kStopEvent, nullptr, &CueSwitchNode::kInactiveState, nullptr, 0},
    kCueEnd};

}  // namespace

const StateDef ParticleEmitterNode::kEmitState = {"EmitParticlesState", nullptr, kParticleRows,
                                                  nullptr, nullptr, 0};
ParticleEmitterNode::ParticleEmitterNode(ScriptObject* object) {
  Attach(object, &kEmitState);
  Restart();
}
ParticleEmitterNode::~ParticleEmitterNode() { emitTimer_.Stop(); }
void ParticleEmitterNode::Restart() {
  float ticks = static_cast<float>(FlexProp_GetInt(GetProperties(), kParticlePropInterval));
  // At least a tick: an interval of 0 would fire again inside its own step without end.
  if (!(ticks >= 1.0f)) ticks = 1.0f;
  emitTimer_.StartTimer(ticks, kTimerEvent, &GetReceiver());
}

const StateDef MapMarkerNode::kInactiveState = {"InactiveState", nullptr, kMarkerInactiveRows,
                                                nullptr, nullptr, 0};
const StateDef MapMarkerNode::kActiveState = {"ActiveState", nullptr, kMarkerActiveRows,
                                              MarkerEnter, MarkerExit, 0};
const StateDef MapMarkerNode::kPermanentlyDeactivatedState = {
    "PermanentlyDeactivatedState", nullptr, nullptr, nullptr, nullptr, 0};
MapMarkerNode::MapMarkerNode(ScriptObject* object) { Attach(object, &kInactiveState); }
MapMarkerNode::~MapMarkerNode() { RemoveMarker(); }
void MapMarkerNode::AddMarker() {
  CPlayer* player = MarkerFirstPlayer();
  if (player == nullptr) return;
  RQ::Vector3 position(0.0f, 0.0f, 0.0f);
  const ScriptObject* object = GetScriptObject();
  if (object != nullptr && object->m_pInstance != nullptr) object->m_pInstance->GetPosition(&position);
  markerSlot_ = player->m_markers.Add(position);
}
void MapMarkerNode::RemoveMarker() {
  if (markerSlot_ == 0) return;
  if (CPlayer* player = MarkerFirstPlayer()) player->m_markers.Remove(markerSlot_);
  markerSlot_ = 0;
}

const StateDef CueZoneNode::kAllStates = {"AllStates", nullptr, kCueZoneAllRows, nullptr, nullptr,
                                          0};
const StateDef CueZoneNode::kActiveState = {"Active", &kAllStates, kCueZoneActiveRows, nullptr,
                                            nullptr, 0};
const StateDef CueZoneNode::kInActiveState = {"InActive", &kAllStates, kCueZoneInActiveRows,
                                              nullptr, nullptr, 0};
const StateDef CueZoneNode::kDoneState = {"Done", &kAllStates, nullptr, nullptr, nullptr, 0};
const StateDef CueZoneNode::kCompleteState = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};
CueZoneNode::CueZoneNode(ScriptObject* object) { Attach(object, &kActiveState); }

const StateDef CuePulseNode::kAllStates = {"AllStates", nullptr, kCuePulseAllRows, nullptr,
                                           nullptr, 0};
const StateDef CuePulseNode::kInActiveState = {"InActive", &kAllStates, kCuePulseInActiveRows,
                                               nullptr, nullptr, 0};
const StateDef CuePulseNode::kActiveState = {"Active", &kAllStates, kCuePulseActiveRows, nullptr,
                                             nullptr, 0};
const StateDef CuePulseNode::kCompleteState = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};
CuePulseNode::CuePulseNode(ScriptObject* object) { Attach(object, &kInActiveState); }

const StateDef CueGateNode::kAllStates = {"AllStates", nullptr, kCueGateAllRows, nullptr, nullptr,
                                          0};
const StateDef CueGateNode::kIdleState = {"Idle", &kAllStates, kCueGateIdleRows, nullptr, nullptr,
                                          0};
const StateDef CueGateNode::kCompleteState = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};
CueGateNode::CueGateNode(ScriptObject* object)
    : enabled_(FlexProp_GetBool(Node_Properties(object), kCueGatePropEnabled)) {
  Attach(object, &kIdleState);
}
void CueGateNode::SetEnabled(bool on) {
  enabled_ = on;
  if (on && playerInside_) FireIfOpen();
}
void CueGateNode::SetInside(bool inside) {
  playerInside_ = inside;
  if (inside && enabled_) FireIfOpen();
}
void CueGateNode::FireIfOpen() {
  if (FlexProp_GetBool(GetProperties(), kNodePropOneShot)) {
    Node_PostCode(GetReceiver(), kNodeDoneMessage);
  }
}

const StateDef CueSwitchNode::kInactiveState = {"Inactive", nullptr, kCueSwitchInactiveRows,
                                                nullptr, nullptr, 0};
const StateDef CueSwitchNode::kActiveState = {"Active", nullptr, kCueSwitchActiveRows, nullptr,
                                              nullptr, 0};
CueSwitchNode::CueSwitchNode(ScriptObject* object) {
  Attach(object, &kInactiveState);
  if (FlexProp_GetBool(GetProperties(), kCueSwitchPropStarts)) {
    Node_PostCode(GetReceiver(), kStartEvent);
  }
}
