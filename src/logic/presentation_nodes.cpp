/*
 * Runs the nodes behind a level's sound, music, slow motion, particles, map markers and cues as
 * small state machines. Each constructor attaches its node to a level object in a first state.
 * From then on a message or event is matched against the rows of the current state, and a row can
 * name a condition, a target state and an action. The actions are thin functions that recover the
 * node from the owner pointer and call its method, which reads the object's properties and acts
 * through the level-node services, a timer or the first player. Nodes also post codes to
 * themselves, so that finishing or starting goes through the same tables as outside messages. The
 * sound emitters share one list of live ids, through which sound reports find their way back.
 */
#include "logic/presentation_nodes.h"

#include <cmath>
#include <utility>
#include <vector>

#include "logic/level_node_services.h"
#include "object/data/world_entry.h"
#include "platform/print.h"
#include "object/scene/scene_root.h"
#include "player/player.h"

namespace {

using Rows = StateTransition;
// The row that closes a table. A StateDef gets only a pointer to its rows and no count, so a table
// without this last row would be read past its end.
constexpr Rows kCueEnd = {0, nullptr, nullptr, nullptr, 0};

// Reads the property from the level object at each call instead of keeping a copy in the node.
bool CueOneShot(void* owner) {
  return FlexProp_GetBool(CStateMachineEntity::FromOwner(owner)->GetProperties(),
                          kNodePropOneShot);
}
void CuePost(void* owner, uint32_t code) {
  Node_PostCode(CStateMachineEntity::FromOwner(owner)->GetReceiver(), code);
}

// The level object's place; the origin without an instance.
RQ::Vector3 NodePosition(const ScriptObject* object) {
  // Both the object and its instance can be null, so the origin is set first and stays as the
  // answer when either is.
  RQ::Vector3 position(0.0f, 0.0f, 0.0f);
  if (object != nullptr && object->m_pInstance != nullptr) object->m_pInstance->GetPosition(&position);
  return position;
}

// ---- the sound emitter ----
// The live emitters by id: the sound layer reports by id, so that an emitter gone before its
// sound ended is never called back.
std::vector<std::pair<uint32_t, SoundEmitterNode*>> gLiveEmitters;
// The id the next emitter takes. It starts at 1 and the constructor steps over 0 when the counter
// wraps, so 0 never names an emitter.
uint32_t gNextEmitterId = 1;

// The cast is unchecked. It holds because the actions that use it stand only in the emitter's own
// tables; the same goes for the other cast helpers below.
SoundEmitterNode* Emitter(void* owner) {
  return static_cast<SoundEmitterNode*>(CStateMachineEntity::FromOwner(owner));
}
void EmitterEnable(void* owner, const CMessage&, const StateTransition&) { Emitter(owner)->Enable(); }
void EmitterDisable(void* owner, const CMessage&, const StateTransition&) {
  Emitter(owner)->Disable();
}
void EmitterEntered(void* owner, const CMessage&, const StateTransition&) {
  Emitter(owner)->Entered();
}
void EmitterLeft(void* owner, const CMessage&, const StateTransition&) { Emitter(owner)->Left(); }
void EmitterRestart(void* owner, const CMessage&, const StateTransition&) {
  Emitter(owner)->Restart();
}
void EmitterReplay(void* owner, const CMessage&, const StateTransition&) { Emitter(owner)->Replay(); }
// Drops the handle without stopping the sound, so the next entry or enable can start another one.
void EmitterForget(void* owner, const CMessage&, const StateTransition&) {
  Emitter(owner)->ForgetHandle();
}
// Rows for the states that name kAllStates as their parent, Idle and Done. The forget row leads to
// Idle, so it also brings a finished one-shot emitter back from Done, where it can be triggered
// again.
const Rows kEmitterAllRows[] = {
    {kKillMessage, nullptr, &SoundEmitterNode::kCompleteState, nullptr, 0},
    {kEmitterForgetMessage, nullptr, &SoundEmitterNode::kIdleState, EmitterForget, 0},
    kCueEnd};
// Almost every row stays in Idle: whether a sound is playing is kept in the node's handle and
// flags, not in the state. Only the done message, which Play posts for a one-shot emitter, leads
// out.
const Rows kEmitterIdleRows[] = {
    {kEnableMessage, nullptr, &SoundEmitterNode::kIdleState, EmitterEnable, 0},
    {kDisableMessage, nullptr, &SoundEmitterNode::kIdleState, EmitterDisable, 0},
    {kTriggerMessage, nullptr, &SoundEmitterNode::kIdleState, EmitterEnable, 0},
    {kStopMessage, nullptr, &SoundEmitterNode::kIdleState, EmitterDisable, 0},
    {kPlayerEnterEvent, nullptr, &SoundEmitterNode::kIdleState, EmitterEntered, 0},
    {kEmitterRestartMessage, nullptr, &SoundEmitterNode::kIdleState, EmitterRestart, 0},
    {kTimerEvent, nullptr, &SoundEmitterNode::kIdleState, EmitterReplay, 0},
    {kPlayerLeaveEvent, nullptr, &SoundEmitterNode::kIdleState, EmitterLeft, 0},
    {kNodeDoneMessage, nullptr, &SoundEmitterNode::kDoneState, nullptr, 0},
    kCueEnd};

// ---- the sound zone ----
void ZoneEntered(void* owner, const CMessage&, const StateTransition&) {
  static_cast<SoundZoneNode*>(CStateMachineEntity::FromOwner(owner))->Entered();
}
const Rows kZoneAllRows[] = {{kKillMessage, nullptr, &SoundZoneNode::kCompleteState, nullptr, 0},
                             kCueEnd};
// The target is the waiting state itself, so the zone is never used up: each later entry of the
// player sets the zone number again until a kill message ends the node.
const Rows kZoneWaitingRows[] = {
    {kPlayerEnterEvent, nullptr, &SoundZoneNode::kNotYetTriggeredState, ZoneEntered, 0}, kCueEnd};

// ---- the music fade zone ----
MusicFadeZone* Fade(void* owner) {
  return static_cast<MusicFadeZone*>(CStateMachineEntity::FromOwner(owner));
}
void FadeIn(void* owner, const CMessage&, const StateTransition&) { Fade(owner)->FadeIn(); }
void FadeOut(void* owner, const CMessage&, const StateTransition&) { Fade(owner)->FadeOut(); }
const Rows kFadeAllRows[] = {{kKillMessage, nullptr, &MusicFadeZone::kCompleteState, nullptr, 0},
                             kCueEnd};
// Trigger and entry do the same, as do stop and leaving. Fading in does not change the state, so a
// second trigger writes the volume and the record again.
const Rows kFadeActiveRows[] = {
    {kTriggerMessage, nullptr, &MusicFadeZone::kActiveState, FadeIn, 0},
    {kStopMessage, nullptr, &MusicFadeZone::kActiveState, FadeOut, 0},
    {kPlayerEnterEvent, nullptr, &MusicFadeZone::kActiveState, FadeIn, 0},
    {kPlayerLeaveEvent, nullptr, &MusicFadeZone::kActiveState, FadeOut, 0},
    {kNodeDoneMessage, nullptr, &MusicFadeZone::kDoneState, nullptr, 0},
    kCueEnd};

// ---- the slow-motion node ----
SlowMotionNode* Slow(void* owner) { return CReceiverFirstEntity::FromOwner<SlowMotionNode>(owner); }
void SlowStart(void* owner, const CMessage&, const StateTransition&) { Slow(owner)->Start(); }
void SlowStop(void* owner, const CMessage&, const StateTransition&) { Slow(owner)->Stop(); }
const Rows kSlowInactiveRows[] = {
    {kTriggerMessage, nullptr, &SlowMotionNode::kActiveState, SlowStart, 0}, kCueEnd};
// There is no trigger row here, so a second trigger while Active does not start the clock again; a
// stop has to come first.
const Rows kSlowActiveRows[] = {
    {kStopMessage, nullptr, &SlowMotionNode::kInactiveState, SlowStop, 0},
    {kStopEvent, nullptr, &SlowMotionNode::kInactiveState, SlowStop, 0},
    kCueEnd};

// ---- the particle emitter ----
void ParticleRestart(void* owner, const CMessage&, const StateTransition&) {
  static_cast<ParticleEmitterNode*>(CStateMachineEntity::FromOwner(owner))->Restart();
}
// The timer event is the only code answered. Its action starts the timer again, which keeps the
// cycle going for as long as the node lives.
const Rows kParticleRows[] = {
    {kTimerEvent, nullptr, &ParticleEmitterNode::kEmitState, ParticleRestart, 0}, kCueEnd};

// ---- the map marker ----
MapMarkerNode* Marker(void* owner) { return CReceiverFirstEntity::FromOwner<MapMarkerNode>(owner); }
bool MarkerEntryStarts(void* owner, const CMessage&, const StateTransition&) {
  return FlexProp_GetBool(Marker(owner)->GetProperties(), kMarkerPropEntryStarts);
}
// The level's start does not switch the marker on directly. It posts the start event, and the
// Inactive row for that event makes the move to Active, so the marker is added by the state's
// enter function as on every other path.
void MarkerLevelStart(void* owner, const CMessage&, const StateTransition&) {
  MapMarkerNode* node = Marker(owner);
  if (FlexProp_GetBool(node->GetProperties(), kNodePropStartsEnabled)) {
    Node_PostCode(*node, kStartEvent);
  }
}
// Enter and exit functions of the Active state. As they hang on the state and not on single rows,
// each way in adds the marker and each way out, stop or kill, removes it.
void MarkerEnter(void* owner, const CMessage&, const StateTransition&) { Marker(owner)->AddMarker(); }
void MarkerExit(void* owner, const CMessage&, const StateTransition&) {
  Marker(owner)->RemoveMarker();
}
// The player's entry counts only when the property read by MarkerEntryStarts is set; a trigger
// message or the start event needs no condition.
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
// Stop and leaving keep the state and run no action; they are accepted without effect.
const Rows kCueZoneActiveRows[] = {
    {kTriggerMessage, nullptr, &CueZoneNode::kActiveState, CueZoneFire, 0},
    {kPlayerEnterEvent, nullptr, &CueZoneNode::kActiveState, CueZoneFire, 0},
    {kStopMessage, nullptr, &CueZoneNode::kActiveState, nullptr, 0},
    {kPlayerLeaveEvent, nullptr, &CueZoneNode::kActiveState, nullptr, 0},
    {kNodeDoneMessage, nullptr, &CueZoneNode::kDoneState, nullptr, 0},
    kCueEnd};
const Rows kCueZoneInActiveRows[] = {
    {kTriggerMessage, nullptr, &CueZoneNode::kActiveState, nullptr, 0}, kCueEnd};

// Without the one-shot flag the node posts a stop to itself, which takes it from Active back to
// InActive, ready for the next trigger. With the flag nothing is posted, and it stays Active until
// a stop message comes from elsewhere.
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
// The gate's two conditions live in the node's flags, so every row stays in Idle and only sets or
// clears one of them.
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

const StateDef SoundEmitterNode::kAllStates = {"AllStates", nullptr, kEmitterAllRows, nullptr,
                                               nullptr, 0};
const StateDef SoundEmitterNode::kIdleState = {"Idle", &kAllStates, kEmitterIdleRows, nullptr,
                                               nullptr, 0};
const StateDef SoundEmitterNode::kDoneState = {"Done", &kAllStates, nullptr, nullptr, nullptr, 0};
const StateDef SoundEmitterNode::kCompleteState = {"Complete", nullptr, nullptr, nullptr, nullptr,
                                                   0};

// The id is taken before anything else, since the list entry and each sound started later carry
// it. The constructor itself plays nothing, even when the emitter is enabled and ignores its
// volume: a message or an entry has to come first.
SoundEmitterNode::SoundEmitterNode(ScriptObject* object) : id_(gNextEmitterId++) {
  if (gNextEmitterId == 0) gNextEmitterId = 1;
  const FlexPropHandle properties = Node_Properties(object);
  aliasHash_ = FlexProp_GetUInt(properties, kEmitterPropAlias);
  enabled_ = FlexProp_GetBool(properties, kEmitterPropEnabled);
  restartOnMessage_ = FlexProp_GetBool(properties, kEmitterPropRestarts);
  ignoreVolume_ = FlexProp_GetBool(properties, kEmitterPropIgnoreVolume);
  oneShot_ = FlexProp_GetBool(properties, kNodePropOneShot);
  playsToEnd_ = FlexProp_GetBool(properties, kEmitterPropPlaysToEnd);
  // An emitter that ignores its volume counts the player as inside from the start, and Left never
  // clears that, so the checks on playerInside_ need no second case.
  playerInside_ = ignoreVolume_;
  retrigger_ = FlexProp_GetBool(properties, kEmitterPropRetrigger);
  retriggerDelay_ = FlexProp_GetFloat(properties, kEmitterPropRetriggerDelay);
  // The list holds a bare pointer, which is valid because the destructor takes the entry out
  // again.
  gLiveEmitters.emplace_back(id_, this);
  Attach(object, &kIdleState);
}

// The timer is stopped first because it holds a pointer to this node's receiver. With the list
// entry gone, a late report for this id finds no emitter.
SoundEmitterNode::~SoundEmitterNode() {
  replayTimer_.Stop();
  for (auto it = gLiveEmitters.begin(); it != gLiveEmitters.end(); ++it) {
    if (it->first == id_) {
      gLiveEmitters.erase(it);
      break;
    }
  }
}

// Enable and disable need a local player, which a networked server never has.
void SoundEmitterNode::Enable() {
  if (CurrentLevelNodeServices().IsNetworked()) return;
  enabled_ = true;
  // A handle of -1 means that no sound is held. The check keeps a repeated enable from starting a
  // second sound over the first.
  if (playerInside_ && handle_ == -1) {
    PRINT_print(kPrintChannelGeneral, "\tPlaying sound\n");
    Play();
  }
}

void SoundEmitterNode::Disable() {
  if (CurrentLevelNodeServices().IsNetworked()) return;
  enabled_ = false;
  if (handle_ != -1) StopPlaying();
}

// The entry is remembered even while the emitter is disabled, so a later Enable can start the
// sound with the player already inside.
void SoundEmitterNode::Entered() {
  playerInside_ = true;
  if (enabled_ && handle_ == -1) Play();
}

void SoundEmitterNode::Left() {
  if (ignoreVolume_) return;
  playerInside_ = false;
  // A sound that plays to its end keeps its handle here. Coming back in therefore does not start
  // it twice; SoundEnded clears the handle later.
  if (handle_ != -1 && !playsToEnd_) StopPlaying();
}

void SoundEmitterNode::Restart() {
  if (!restartOnMessage_ || !enabled_ || !playerInside_) return;
  StopPlaying();
  Play();
}

// The timer's answer. The timer is not stopped when the player leaves or the emitter is disabled;
// its event then ends at this check, and as Play is not reached, the chain of replays ends too.
void SoundEmitterNode::Replay() {
  if (!enabled_ || !playerInside_) return;
  StopPlaying();
  Play();
}

// Either bit of the mask is enough: flags of 0x02 or 0x10 clear the handle, flags of 0x04 do not.
// For other emitters the report changes nothing, as their handle is cleared by StopPlaying.
void SoundEmitterNode::SoundEnded(uint32_t flags) {
  if ((flags & kEmitterEndBits) != 0 && playsToEnd_) handle_ = -1;
}

// Only a handle above 0 names a sound that can be stopped. The handle goes back to -1 in each
// case, which is the value Enable and Entered test for.
void SoundEmitterNode::StopPlaying() {
  if (handle_ > 0) CurrentLevelNodeServices().StopSound(handle_);
  handle_ = -1;
}

void SoundEmitterNode::Play() {
  handle_ = CurrentLevelNodeServices().PlayEmitterSound(aliasHash_, NodePosition(GetScriptObject()),
                                                        kEmitterSoundCategory, id_);
  // No sound was started, so neither the replay timer nor the done message follows: a one-shot
  // emitter is not used up by a failed start.
  if (handle_ <= 0) return;
  if (retrigger_) {
    // At least a tick: a delay of 0 would replay inside its own step without end.
    float ticks = Node_SecondsToTicks(retriggerDelay_);
    // Written as a negated comparison so that a NaN also becomes 1, which a plain "less than 1"
    // test would let through.
    if (!(ticks >= 1.0f)) ticks = 1.0f;
    replayTimer_.StartTimer(ticks, kTimerEvent, &GetReceiver());
  }
  // This moves the node to Done, which has no row for the timer event, so a one-shot emitter with
  // a retrigger delay does not play again.
  if (oneShot_) Node_PostCode(GetReceiver(), kNodeDoneMessage);
}

void SoundEmitterNode_SoundEnded(uint32_t emitterId, uint32_t flags) {
  for (const auto& live : gLiveEmitters) {
    if (live.first == emitterId) {
      live.second->SoundEnded(flags);
      return;
    }
  }
}

const StateDef SoundZoneNode::kAllStates = {"AllStates", nullptr, kZoneAllRows, nullptr, nullptr,
                                            0};
const StateDef SoundZoneNode::kNotYetTriggeredState = {"NotYetTriggered", &kAllStates,
                                                       kZoneWaitingRows, nullptr, nullptr, 0};
const StateDef SoundZoneNode::kCompleteState = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};
SoundZoneNode::SoundZoneNode(ScriptObject* object) { Attach(object, &kNotYetTriggeredState); }

void SoundZoneNode::Entered() {
  // The number is read at each entry. With the limit of 99, zones 0 and 99 are taken, while -1 and
  // 100 are logged and leave both zoneNumber_ and the current zone as they were.
  const int32_t zone = FlexProp_GetInt(GetProperties(), kSoundZonePropNumber);
  // The sound layer refuses to play while a zone outside its range stands.
  if (zone < 0 || zone > kSoundZoneHighest) {
    const char* name = GetName();
    PRINT_print(kPrintChannelGeneral, "SoundZoneNode '%s': zone %d is outside 0..%d, ignored\n",
                name != nullptr ? name : "", zone, kSoundZoneHighest);
    return;
  }
  zoneNumber_ = zone;
  CurrentLevelNodeServices().SetSoundZone(zoneNumber_);
}

const StateDef MusicFadeZone::kAllStates = {"AllStates", nullptr, kFadeAllRows, nullptr, nullptr,
                                            0};
const StateDef MusicFadeZone::kActiveState = {"Active", &kAllStates, kFadeActiveRows, nullptr,
                                              nullptr, 0};
const StateDef MusicFadeZone::kDoneState = {"Done", &kAllStates, nullptr, nullptr, nullptr, 0};
const StateDef MusicFadeZone::kCompleteState = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};
MusicFadeZone::MusicFadeZone(ScriptObject* object) { Attach(object, &kActiveState); }

// Sets the volume, then publishes the zone's place and shape. The volume property is in per cent,
// so 40 becomes 0.4; the time is passed on in whole seconds, not turned into ticks as the
// slow-motion node does.
void MusicFadeZone::FadeIn() {
  const FlexPropHandle properties = GetProperties();
  LevelNodeServices& services = CurrentLevelNodeServices();
  services.SetMusicVolume(static_cast<float>(FlexProp_GetInt(properties, kFadePropVolume)) * 0.01f,
                          static_cast<float>(FlexProp_GetInt(properties, kFadePropSeconds)));
  // The current record is read, changed and written back whole. Fields that the chosen shape does
  // not use keep what an earlier zone put there, so volumeShape decides which of them mean
  // something.
  MusicFadeRecord fade = services.GetMusicFade();
  fade.active = true;
  fade.position = NodePosition(GetScriptObject());
  fade.volumeShape = FlexProp_GetUInt(properties, kNodePropVolumeShape);
  switch (fade.volumeShape) {
    case 0:
      fade.shape[0] = FlexProp_GetFloat(properties, kFadePropRadius);
      break;
    case 1:
      fade.shape[0] = FlexProp_GetFloat(properties, kFadePropRadius);
      fade.shape[1] = FlexProp_GetFloat(properties, kFadePropCapsuleB);
      fade.shape[2] = FlexProp_GetFloat(properties, kFadePropCapsuleC);
      break;
    case 2:
      // The identity stands in when there are no properties to read a transform from. The half
      // extents are made positive, so a value of -2 gives the same box as 2.
      fade.transform.Identity();
      if (properties != nullptr) FlexProp_GetTransform(properties, &fade.transform);
      fade.boxHalfExtents[0] = std::fabs(FlexProp_GetFloat(properties, kFadePropHalfX));
      fade.boxHalfExtents[1] = std::fabs(FlexProp_GetFloat(properties, kFadePropHalfY));
      fade.boxHalfExtents[2] = std::fabs(FlexProp_GetFloat(properties, kFadePropHalfZ));
      break;
    // An unknown shape number still makes the record active, with its position and number set but
    // no new sizes.
    default:
      break;
  }
  services.SetMusicFade(fade);
}

// Brings the volume back to full over the same property's seconds and clears only the active flag;
// the shape stays in the record. A one-shot zone is finished by fading out, not by fading in, so
// it gets one whole cycle.
void MusicFadeZone::FadeOut() {
  const FlexPropHandle properties = GetProperties();
  LevelNodeServices& services = CurrentLevelNodeServices();
  services.SetMusicVolume(1.0f, static_cast<float>(FlexProp_GetInt(properties, kFadePropSeconds)));
  MusicFadeRecord fade = services.GetMusicFade();
  fade.active = false;
  services.SetMusicFade(fade);
  if (FlexProp_GetBool(properties, kNodePropOneShot)) Node_PostCode(GetReceiver(), kNodeDoneMessage);
}

const StateDef SlowMotionNode::kInactiveState = {"Inactive", nullptr, kSlowInactiveRows, nullptr,
                                                 nullptr, 0};
const StateDef SlowMotionNode::kActiveState = {"Active", nullptr, kSlowActiveRows, nullptr,
                                               nullptr, 0};
SlowMotionNode::SlowMotionNode(ScriptObject* object) { Attach(object, &kInactiveState); }
SlowMotionNode::~SlowMotionNode() {
  LevelNodeServices& services = CurrentLevelNodeServices();
  ScriptObject* self = GetScriptObject();
  // The clock knows its owner by the level object. Comparing first leaves it alone when another
  // node has taken it over; forgetting drops the owner, while Stop cancels the slow motion itself.
  if (self != nullptr && services.SlowMotionOwner() == self) services.ForgetSlowMotionOwner(self);
}

// The three times are turned from seconds into ticks, and the scale from per cent into a factor:
// 25 becomes 0.25. The level object goes along as the owner, which Stop and the destructor compare
// with later.
void SlowMotionNode::Start() {
  const FlexPropHandle properties = GetProperties();
  CurrentLevelNodeServices().SetSlowMotionFor(
      Node_SecondsToTicks(FlexProp_GetFloat(properties, kSlowPropRampIn)),
      Node_SecondsToTicks(FlexProp_GetFloat(properties, kSlowPropHold)),
      Node_SecondsToTicks(FlexProp_GetFloat(properties, kSlowPropRampOut)),
      FlexProp_GetFloat(properties, kSlowPropScale) * 0.01f, GetScriptObject());
}

void SlowMotionNode::Stop() {
  LevelNodeServices& services = CurrentLevelNodeServices();
  ScriptObject* self = GetScriptObject();
  if (self != nullptr && services.SlowMotionOwner() == self) services.CancelSlowMotion();
}

const StateDef ParticleEmitterNode::kEmitState = {"EmitParticlesState", nullptr, kParticleRows,
                                                  nullptr, nullptr, 0};
// Attach has to come first, because Restart reads its interval from the attached object's
// properties and hands the timer this node's receiver.
ParticleEmitterNode::ParticleEmitterNode(ScriptObject* object) {
  Attach(object, &kEmitState);
  Restart();
}
ParticleEmitterNode::~ParticleEmitterNode() { emitTimer_.Stop(); }
void ParticleEmitterNode::Restart() {
  // The interval is already in ticks, so 30 waits 30 ticks; 0 or a negative number becomes 1.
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
// Covers a node destroyed while Active. After a normal exit the slot is already 0 and the call
// does nothing.
MapMarkerNode::~MapMarkerNode() { RemoveMarker(); }
void MapMarkerNode::AddMarker() {
  CPlayer* player = MarkerFirstPlayer();
  // Without a local first player the node still becomes Active, but its slot stays 0 and there is
  // nothing to remove later.
  if (player == nullptr) return;
  RQ::Vector3 position(0.0f, 0.0f, 0.0f);
  const ScriptObject* object = GetScriptObject();
  if (object != nullptr && object->m_pInstance != nullptr) object->m_pInstance->GetPosition(&position);
  // The place is read once, when the marker is added. The returned slot is the only link to it and
  // must be kept for Remove.
  markerSlot_ = player->m_markers.Add(position);
}
// Slot 0 stands for no marker, which makes a second call harmless. The slot is cleared even when
// the player is gone, so it is not used later on another player's markers.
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
// The enabled flag is read from the object passed in, as the node is not attached yet at this
// point.
CueGateNode::CueGateNode(ScriptObject* object)
    : enabled_(FlexProp_GetBool(Node_Properties(object), kCueGatePropEnabled)) {
  Attach(object, &kIdleState);
}
// Together with SetInside this fires when the second of the two conditions is met, in either
// order: enabled and then entered, or entered and then enabled. Clearing a flag never fires.
void CueGateNode::SetEnabled(bool on) {
  enabled_ = on;
  if (on && playerInside_) FireIfOpen();
}
void CueGateNode::SetInside(bool inside) {
  playerInside_ = inside;
  if (inside && enabled_) FireIfOpen();
}
// Firing shows only for a one-shot gate, which posts the done message and goes to Complete. Any
// other gate stays in Idle with its flags unchanged.
void CueGateNode::FireIfOpen() {
  if (FlexProp_GetBool(GetProperties(), kNodePropOneShot)) {
    Node_PostCode(GetReceiver(), kNodeDoneMessage);
  }
}

const StateDef CueSwitchNode::kInactiveState = {"Inactive", nullptr, kCueSwitchInactiveRows,
                                                nullptr, nullptr, 0};
const StateDef CueSwitchNode::kActiveState = {"Active", nullptr, kCueSwitchActiveRows, nullptr,
                                              nullptr, 0};
// A switch that starts on is still attached as Inactive and posts itself the start event, so it
// becomes Active through the same table as a triggered one. The property is read after Attach
// because GetProperties needs the level object.
CueSwitchNode::CueSwitchNode(ScriptObject* object) {
  Attach(object, &kInactiveState);
  if (FlexProp_GetBool(GetProperties(), kCueSwitchPropStarts)) {
    Node_PostCode(GetReceiver(), kStartEvent);
  }
}
