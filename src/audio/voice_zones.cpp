/*
 * Runs two level nodes from state tables: a row names an event, an optional guard, the next state
 * and an action, and the action turns the owner pointer back into its zone and calls a method.
 * Events keep a player counter and an array of weak references to characters, and neither zone
 * starts anything without at least one of each. The speaker zone starts a gag and answers queries
 * for the speaker; the voice-line zone plays the sound and learns of its end through a callback or
 * a timer. Properties are read in Inactive, before the first trigger.
 */
#include "audio/voice_zones.h"

#include <algorithm>
#include <vector>

#include "audio/sound_events.h"
#include "audio/sound_sources.h"
#include "logic/gag_nodes.h"
#include "object/data/object_registries.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "platform/print.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "player/player.h"
#include "player/player_services.h"

namespace {

using Rows = StateTransition;

// ---- what both zones share ----

// The character a volume event names, or the sender an object message names.
CGameObject* ZoneEventCharacter(const CMessage& message) {
  const ScriptObject* record = Node_EventObject(message);
  if (record == nullptr) {
    if (const CObjectMessage* objectMessage = message.GetObjectMessage()) {
      record = objectMessage->m_sender;
    }
  }
  if (record == nullptr) return nullptr;
  const CObjectHandle handle(record->m_handle);
  CObservable* subject = handle.Subject();
  if (auto* object = dynamic_cast<CGameObject*>(subject)) return object;
  // A spawned soldier's script object stands for its spawner's record of it.
  if (const auto* spawned = dynamic_cast<const SpawnedSoldierNode*>(subject)) {
    return spawned->Soldier();
  }
  return nullptr;
}

const FlexPropList* ZoneCharacterGroups(const CGameObject* character) {
  auto* object = const_cast<CGameObject*>(character);
  return Node_GetList(object->GetScriptObjectRef(), kNodePropGroup);
}

// The team of the character's controller: a soldier's AI, else the object's own (a player's).
int32_t ZoneCharacterTeam(const CGameObject* character) {
  auto* object = const_cast<CGameObject*>(character);
  if (object->AsSoldier() != nullptr) {
    if (const CSoldierAIInterface* ai = object->GetAI()) return ai->GetTeam();
  }
  return character->GetTeam();
}

// An empty filter: the team decides; otherwise a shared group.
bool ZoneQualifies(const CGameObject* character, int32_t team, const FlexPropList* filter) {
  if (character == nullptr) return false;
  // The team and the filter are never combined: with a filter set, a character of another team
  // still qualifies when it shares one group.
  if (Node_ListIsEmpty(filter)) return ZoneCharacterTeam(character) == team;
  return Group_Intersects(ZoneCharacterGroups(character), filter);
}

// Puts the character into the first empty slot and counts it; false when all slots are taken, so a
// 33rd character in a speaker zone's 32 slots is dropped. There is no search for the character
// first: entering twice takes two slots and counts 2, which two leave events undo. Deletion
// empties a slot by itself and leaves the count as it was.
template <int32_t kSlots>
bool ZoneTrack(CWeakRef<CGameObject> (&slots)[kSlots], int32_t* count, CGameObject* character) {
  if (character == nullptr) return false;
  for (CWeakRef<CGameObject>& slot : slots) {
    if (slot.get() != nullptr) continue;
    slot = character;
    ++*count;
    return true;
  }
  return false;
}

// Clears one slot that holds the character; one that was never tracked leaves the count alone.
template <int32_t kSlots>
void ZoneForget(CWeakRef<CGameObject> (&slots)[kSlots], int32_t* count,
                const CGameObject* character) {
  // An empty slot also reads as null, so without this test a null character would match one and
  // take 1 off the count.
  if (character == nullptr) return;
  for (CWeakRef<CGameObject>& slot : slots) {
    if (slot.get() != character) continue;
    slot = nullptr;
    --*count;
    return;
  }
}

void ZoneSendList(ScriptObject* zone, uint32_t messages, uint32_t targets) {
  Message_SendListToGroup(zone, Node_GetList(zone, messages), Node_GetList(zone, targets), 0, 0);
}

void ClearVoiceLine(CSoldier* soldier) {
  if (soldier == nullptr) return;
  soldier->voiceLine.zone = nullptr;
  soldier->voiceLine.state = 0;
  soldier->voiceLine.positionSet = 0;
}

// Gives an empty string instead of null, since the result goes to a %s in the print calls.
const char* ZoneName(const ScriptObject* object) {
  const WorldEntry* entry = object != nullptr ? object->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  return name != nullptr ? name : "";
}

// ---- the speaker zone's table ----

SpeakerZone* Speaker(void* owner) { return SpeakerZone::FromOwner(owner); }

void SpeakerRead(void* owner, const CMessage&, const Rows&) { Speaker(owner)->ReadProperties(); }
void SpeakerCountUp(void* owner, const CMessage&, const Rows&) { Speaker(owner)->AddToCounter(1); }
void SpeakerCountDown(void* owner, const CMessage&, const Rows&) {
  Speaker(owner)->AddToCounter(-1);
}
// The counter goes up first because TakeSpeaker gives up below 1: the first player to enter takes
// it from 0 to 1 and, with a qualifying character tracked, starts the gag at once.
void SpeakerCountUpAndTake(void* owner, const CMessage&, const Rows&) {
  Speaker(owner)->AddToCounter(1);
  Speaker(owner)->TakeSpeaker();
}
void SpeakerTrack(void* owner, const CMessage& m, const Rows&) { Speaker(owner)->Track(m, false); }
void SpeakerTrackAndTake(void* owner, const CMessage& m, const Rows&) {
  Speaker(owner)->Track(m, true);
}
void SpeakerForget(void* owner, const CMessage& m, const Rows&) { Speaker(owner)->Forget(m); }
void SpeakerForgetRemoved(void* owner, const CMessage& m, const Rows&) {
  Speaker(owner)->ForgetRemoved(m);
}
void SpeakerTake(void* owner, const CMessage&, const Rows&) { Speaker(owner)->TakeSpeaker(); }
void SpeakerAnswer(void* owner, const CMessage& m, const Rows&) { Speaker(owner)->AnswerQuery(m); }
void SpeakerSendTaken(void* owner, const CMessage&, const Rows&) { Speaker(owner)->SendTaken(); }
void SpeakerRearm(void* owner, const CMessage&, const Rows&) {
  Speaker(owner)->SendRearmed();
  Speaker(owner)->ReleaseSpeaker();
}
bool SpeakerIsOnce(void* owner, const CMessage&, const Rows&) { return Speaker(owner)->Once(); }

// Disabled still counts players, tracks characters and answers queries, so its numbers stay
// current, but no row leads to another state. The row of zeros ends the table.
const Rows kSpeakerDisabledRows[] = {
    {kSpeakerQueryEvent, nullptr, &SpeakerZone::kDisabledState, SpeakerAnswer, 0},
    {kPlayerEnterEvent, nullptr, &SpeakerZone::kDisabledState, SpeakerCountUp, 0},
    {kPlayerLeaveEvent, nullptr, &SpeakerZone::kDisabledState, SpeakerCountDown, 0},
    {kCharacterEnterEvent, nullptr, &SpeakerZone::kDisabledState, SpeakerTrack, 0},
    {kCharacterLeaveEvent, nullptr, &SpeakerZone::kDisabledState, SpeakerForget, 0},
    {kZoneObjectRemovedEvent, nullptr, &SpeakerZone::kDisabledState, SpeakerForgetRemoved, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// A rearm event has two rows, the guarded one ahead: a once zone goes to Disabled, while the
// unguarded row takes the others to Active. Only this state reads the properties and reacts to the
// trigger, so a zone already Active ignores a second one.
const Rows kSpeakerInactiveRows[] = {
    {kPlayerEnterEvent, nullptr, &SpeakerZone::kInactiveState, SpeakerCountUp, 0},
    {kPlayerLeaveEvent, nullptr, &SpeakerZone::kInactiveState, SpeakerCountDown, 0},
    {kCharacterEnterEvent, nullptr, &SpeakerZone::kInactiveState, SpeakerTrack, 0},
    {kCharacterLeaveEvent, nullptr, &SpeakerZone::kInactiveState, SpeakerForget, 0},
    {kZoneObjectRemovedEvent, nullptr, &SpeakerZone::kInactiveState, SpeakerForgetRemoved, 0},
    {kDisableMessage, nullptr, &SpeakerZone::kDisabledState, nullptr, 0},
    {kSpeakerQueryEvent, nullptr, &SpeakerZone::kInactiveState, SpeakerAnswer, 0},
    {kKillMessage, nullptr, &SpeakerZone::kDisabledState, nullptr, 0},
    {kInitialiseEvent, nullptr, &SpeakerZone::kInactiveState, SpeakerRead, 0},
    {kTriggerMessage, nullptr, &SpeakerZone::kActiveState, SpeakerTake, 0},
    {kZoneRearmEvent, SpeakerIsOnce, &SpeakerZone::kDisabledState, SpeakerRearm, 0},
    {kZoneRearmEvent, nullptr, &SpeakerZone::kActiveState, SpeakerRearm, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Here an arrival can start the gag, which the same events in the other two tables can't.
// kSpeakerTakenEvent, posted by TakeSpeaker, moves the zone to Inactive and tells the targets, so
// later arrivals start no second gag until a trigger or a rearm.
const Rows kSpeakerActiveRows[] = {
    {kZoneObjectRemovedEvent, nullptr, &SpeakerZone::kActiveState, SpeakerForgetRemoved, 0},
    {kStopMessage, nullptr, &SpeakerZone::kInactiveState, nullptr, 0},
    {kDisableMessage, nullptr, &SpeakerZone::kDisabledState, nullptr, 0},
    {kPlayerEnterEvent, nullptr, &SpeakerZone::kActiveState, SpeakerCountUpAndTake, 0},
    {kPlayerLeaveEvent, nullptr, &SpeakerZone::kActiveState, SpeakerCountDown, 0},
    {kCharacterEnterEvent, nullptr, &SpeakerZone::kActiveState, SpeakerTrackAndTake, 0},
    {kCharacterLeaveEvent, nullptr, &SpeakerZone::kActiveState, SpeakerForget, 0},
    {kSpeakerTakenEvent, nullptr, &SpeakerZone::kInactiveState, SpeakerSendTaken, 0},
    {kSpeakerQueryEvent, nullptr, &SpeakerZone::kActiveState, SpeakerAnswer, 0},
    {kKillMessage, nullptr, &SpeakerZone::kDisabledState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// ---- the voice-line zone's table ----

VoiceLineZone* Voice(void* owner) { return VoiceLineZone::FromOwner(owner); }

void VoiceRead(void* owner, const CMessage&, const Rows&) { Voice(owner)->ReadProperties(); }
void VoiceDelayOver(void* owner, const CMessage&, const Rows&) { Voice(owner)->DelayOver(); }
// Both bits go, not just the wish to speak: LineOver copies the starts-active bit back into it, so
// leaving that bit would make a stopped zone want to speak again.
void VoiceStandDown(void* owner, const CMessage&, const Rows&) {
  Voice(owner)->ClearFlags(VoiceLineZone::kWantsToSpeakBit | VoiceLineZone::kStartsActiveBit);
}
// A player's arrival speaks only while the zone still wants to; the count goes up first, since
// TrySpeak needs at least 1.
void VoiceCountUp(void* owner, const CMessage&, const Rows&) {
  VoiceLineZone* zone = Voice(owner);
  zone->AddToCounter(1);
  if ((zone->Flags() & VoiceLineZone::kWantsToSpeakBit) != 0) zone->TrySpeak();
}
void VoiceCountDown(void* owner, const CMessage&, const Rows&) { Voice(owner)->AddToCounter(-1); }
// Unlike a player's arrival, a character's leads to TrySpeak whatever the wants-to-speak bit says.
void VoiceTrack(void* owner, const CMessage& m, const Rows&) {
  Voice(owner)->Track(m);
  Voice(owner)->TrySpeak();
}
void VoiceForget(void* owner, const CMessage& m, const Rows&) { Voice(owner)->Forget(m); }
void VoiceForgetRemoved(void* owner, const CMessage& m, const Rows&) {
  Voice(owner)->ForgetRemoved(m);
}
void VoiceSendStarted(void* owner, const CMessage&, const Rows&) { Voice(owner)->SendStarted(); }
// Sets 0x04 and 0x08 together: the first is used up by TrySpeak, the second stays and gives the
// first back when the line is over.
void VoiceActivate(void* owner, const CMessage&, const Rows&) {
  VoiceLineZone* zone = Voice(owner);
  zone->SetFlags(VoiceLineZone::kWantsToSpeakBit | VoiceLineZone::kStartsActiveBit);
  zone->TrySpeak();
}
void VoiceLineOver(void* owner, const CMessage&, const Rows&) { Voice(owner)->LineOver(); }
bool VoiceIsOnce(void* owner, const CMessage&, const Rows&) {
  return (Voice(owner)->Flags() & VoiceLineZone::kOnceBit) != 0;
}

// Arrivals and leaves are not followed here, so the counts stand still while disabled; only a
// delay that was already running is still heard.
const Rows kVoiceDisabledRows[] = {
    {kVoiceDelayOverEvent, nullptr, &VoiceLineZone::kDisabledState, VoiceDelayOver, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kVoiceActiveRows[] = {
    {kStopMessage, nullptr, &VoiceLineZone::kInactiveState, VoiceStandDown, 0},
    {kDisableMessage, nullptr, &VoiceLineZone::kDisabledState, VoiceStandDown, 0},
    {kPlayerEnterEvent, nullptr, &VoiceLineZone::kActiveState, VoiceCountUp, 0},
    {kPlayerLeaveEvent, nullptr, &VoiceLineZone::kActiveState, VoiceCountDown, 0},
    {kCharacterEnterEvent, nullptr, &VoiceLineZone::kActiveState, VoiceTrack, 0},
    {kCharacterLeaveEvent, nullptr, &VoiceLineZone::kActiveState, VoiceForget, 0},
    {kZoneObjectRemovedEvent, nullptr, &VoiceLineZone::kActiveState, VoiceForgetRemoved, 0},
    {kVoiceLineStartedEvent, nullptr, &VoiceLineZone::kInactiveState, VoiceSendStarted, 0},
    {kKillMessage, nullptr, &VoiceLineZone::kDisabledState, nullptr, 0},
    {kVoiceDelayOverEvent, nullptr, &VoiceLineZone::kActiveState, VoiceDelayOver, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// kVoiceLineOverEvent has rows in this table alone, the guarded one ahead: after its line a once
// zone goes to Disabled, another back to Active to speak again.
const Rows kVoiceInactiveRows[] = {
    {kDisableMessage, nullptr, &VoiceLineZone::kDisabledState, VoiceStandDown, 0},
    {kPlayerEnterEvent, nullptr, &VoiceLineZone::kInactiveState, VoiceCountUp, 0},
    {kPlayerLeaveEvent, nullptr, &VoiceLineZone::kInactiveState, VoiceCountDown, 0},
    {kCharacterEnterEvent, nullptr, &VoiceLineZone::kInactiveState, VoiceTrack, 0},
    {kCharacterLeaveEvent, nullptr, &VoiceLineZone::kInactiveState, VoiceForget, 0},
    {kZoneObjectRemovedEvent, nullptr, &VoiceLineZone::kInactiveState, VoiceForgetRemoved, 0},
    {kKillMessage, nullptr, &VoiceLineZone::kDisabledState, nullptr, 0},
    {kVoiceDelayOverEvent, nullptr, &VoiceLineZone::kInactiveState, VoiceDelayOver, 0},
    {kInitialiseEvent, nullptr, &VoiceLineZone::kInactiveState, VoiceRead, 0},
    {kTriggerMessage, nullptr, &VoiceLineZone::kActiveState, VoiceActivate, 0},
    {kVoiceLineOverEvent, VoiceIsOnce, &VoiceLineZone::kDisabledState, VoiceLineOver, 0},
    {kVoiceLineOverEvent, nullptr, &VoiceLineZone::kActiveState, VoiceLineOver, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// A function's static is built at the first call, so the list exists before the first zone adds
// itself, whatever the order of start-up. The pointers are only compared, not followed.
std::vector<const VoiceLineZone*>& LiveVoiceLineZones() {
  static std::vector<const VoiceLineZone*> zones;
  return zones;
}

ObjectFactory gSpeakerZoneFactory;
ObjectFactory gVoiceLineZoneFactory;
// Before main, as every level class: the world build finds them by their type hashes.
[[maybe_unused]] const bool gVoiceZonesRegistered = [] {
  ObjectFactory_Register(&gSpeakerZoneFactory, kSpeakerZoneTypeHash, Node_Factory<SpeakerZone>,
                         kNodeFactoryKind);
  ObjectFactory_Register(&gVoiceLineZoneFactory, kVoiceLineZoneTypeHash,
                         Node_Factory<VoiceLineZone>, kNodeFactoryKind);
  return true;
}();

}  // namespace

// ---- the speaker zone ----

const StateDef SpeakerZone::kAllStates = {"AllStates", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef SpeakerZone::kDisabledState = {"Disabled", &kAllStates, kSpeakerDisabledRows,
                                              nullptr, nullptr, 0};
const StateDef SpeakerZone::kInactiveState = {"Inactive", &kAllStates, kSpeakerInactiveRows,
                                              nullptr, nullptr, 0};
const StateDef SpeakerZone::kActiveState = {"Active", &kAllStates, kSpeakerActiveRows, nullptr,
                                            nullptr, 0};

// Starts in Inactive, the only state whose table has the initialise row that reads the properties.
SpeakerZone::SpeakerZone(ScriptObject* object) { Attach(object, &kInactiveState); }

SpeakerZone::~SpeakerZone() {
  waitTimer_.Stop();
  for (CWeakRef<CGameObject>& slot : slots_) slot = nullptr;
  trackedCount_ = 0;
  speaker_ = nullptr;
}

void SpeakerZone::ReadProperties() {
  const FlexPropHandle properties = GetProperties();
  once_ = FlexProp_GetBool(properties, VoiceZoneProp::kOnce) ? 1 : 0;
  team_ = FlexProp_GetInt(properties, VoiceZoneProp::kTeam);
  filter_ = Node_GetList(GetScriptObject(), VoiceZoneProp::kFilter);
  secondList_ = Node_GetList(GetScriptObject(), VoiceZoneProp::kGroups);
  // This must come last: the trigger's row runs TakeSpeaker, which needs the team and the filter
  // already read.
  if (FlexProp_GetBool(properties, VoiceZoneProp::kStartsActive)) {
    Node_PostCode(*this, kTriggerMessage);
  }
}

bool SpeakerZone::Qualifies(const CGameObject* character) const {
  return ZoneQualifies(character, team_, filter_);
}

// Goes by slot, not by time of arrival. With A, B and C in slots 0 to 2, A leaves and D takes slot
// 0, so D is found before B.
CGameObject* SpeakerZone::FirstQualifying(int32_t team, const FlexPropList* filter) const {
  for (const CWeakRef<CGameObject>& slot : slots_) {
    CGameObject* character = slot.get();
    if (ZoneQualifies(character, team, filter)) return character;
  }
  return nullptr;
}

void SpeakerZone::Track(const CMessage& event, bool takeWhenQualifies) {
  CGameObject* character = ZoneEventCharacter(event);
  ZoneTrack(slots_, &trackedCount_, character);
  if (takeWhenQualifies && Qualifies(character)) TakeSpeaker();
}

void SpeakerZone::Forget(const CMessage& event) {
  ZoneForget(slots_, &trackedCount_, ZoneEventCharacter(event));
}

// Unlike Forget, also drops the speaker: one who only walks out of the zone stays the speaker, one
// whose object is removed doesn't.
void SpeakerZone::ForgetRemoved(const CMessage& message) {
  CGameObject* object = ZoneEventCharacter(message);
  ZoneForget(slots_, &trackedCount_, object);
  if (object != nullptr && speaker_.get() == object) speaker_ = nullptr;
}

void SpeakerZone::TakeSpeaker() {
  // Somebody must qualify and a player must be inside, but whoever is found is not stored:
  // speaker_ is set in AnswerQuery, when a node asks who speaks.
  if (FirstQualifying(team_, filter_) == nullptr || counter_ < 1) return;
  GagNode_StartByName(*this, FlexProp_GetString(GetProperties(), VoiceZoneProp::kGag));
  // The zone hears of its own speaker first, so that its targets do; only then does a once
  // zone stand down for good.
  Node_PostCode(*this, kSpeakerTakenEvent);
  if (once_ != 0) GetMachine().SetState(&kDisabledState);
}

// The team and groups are the asker's, not the zone's: a zone of team 1 asked for team 2 with no
// groups gives its first tracked character of team 2. The result also becomes speaker_, so a query
// that finds nobody answers 0 and clears the earlier speaker.
void SpeakerZone::AnswerQuery(const CMessage& message) {
  auto* query = const_cast<SpeakerQueryMessage*>(dynamic_cast<const SpeakerQueryMessage*>(&message));
  if (query == nullptr) return;
  CGameObject* speaker = FirstQualifying(query->Team(), query->Groups());
  speaker_ = speaker;
  query->answer = reinterpret_cast<uintptr_t>(speaker);
}

void SpeakerZone::ReleaseSpeaker() {
  if (CGameObject* speaker = speaker_.get()) ClearVoiceLine(speaker->AsSoldier());
  speaker_ = nullptr;
}

void SpeakerZone::SendTaken() {
  ZoneSendList(GetScriptObject(), VoiceZoneProp::kTakenMessages, VoiceZoneProp::kTakenTargets);
}

void SpeakerZone::SendRearmed() {
  ZoneSendList(GetScriptObject(), VoiceZoneProp::kRearmMessages, VoiceZoneProp::kRearmTargets);
}

void SpeakerZone::GetPosition(RQ::Vector3* out) {
  *out = RQ::Vector3(0.0f, 0.0f, 0.0f);
  if (const ScriptObject* object = GetScriptObject()) {
    if (object->m_pInstance != nullptr) object->m_pInstance->GetPosition(out);
  }
}

void SpeakerZone::GetTransform(RQ::Matrix4* out) {
  out->Identity();
  if (const ScriptObject* object = GetScriptObject()) {
    if (object->m_pInstance != nullptr) object->m_pInstance->GetTransform(out);
  }
}

// The end of the wait comes back to this zone as a message, which HandleEvent catches before the
// table.
void SpeakerZone::Wait(float ticks) { WaitWithTimer(waitTimer_, ticks, this); }

void SpeakerZone::HandleEvent(const CMessage& message) {
  // The end of a wait of the zone's gag goes on with the gag; the table never sees it.
  if (HandleWaitMessage(message)) return;
  CLightNode::HandleEvent(message);
}

// ---- the voice-line zone ----

const StateDef VoiceLineZone::kAllStates = {"AllStates", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef VoiceLineZone::kDisabledState = {"Disabled", &kAllStates, kVoiceDisabledRows,
                                                nullptr, nullptr, 0};
const StateDef VoiceLineZone::kInactiveState = {"Inactive", &kAllStates, kVoiceInactiveRows,
                                                nullptr, nullptr, 0};
const StateDef VoiceLineZone::kActiveState = {"Active", &kAllStates, kVoiceActiveRows, nullptr,
                                              nullptr, 0};

VoiceLineZone::VoiceLineZone(ScriptObject* object) {
  LiveVoiceLineZones().push_back(this);
  Attach(object, &kInactiveState);
}

VoiceLineZone::~VoiceLineZone() {
  // Leaving the list comes first, so from here on IsLive says no and a late sound callback posts
  // nothing.
  std::vector<const VoiceLineZone*>& live = LiveVoiceLineZones();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  delayTimer_.Stop();
  lineTimer_.Stop();
  // A soldier still speaking for the zone would keep a zone that is gone.
  if (CSoldier* soldier = SpeakingSoldier()) {
    // By now the soldier may be speaking for another zone, whose fields must stay.
    if (soldier->voiceLine.zone == this) ClearVoiceLine(soldier);
  }
  for (CWeakRef<CGameObject>& slot : slots_) slot = nullptr;
  trackedCount_ = 0;
  chosen_ = nullptr;
  speaking_ = nullptr;
}

// Compares addresses only, so the argument may be a pointer to a zone already deleted.
bool VoiceLineZone::IsLive(const VoiceLineZone* zone) {
  const std::vector<const VoiceLineZone*>& live = LiveVoiceLineZones();
  return zone != nullptr && std::find(live.begin(), live.end(), zone) != live.end();
}

void VoiceLineZone::ReadProperties() {
  const FlexPropHandle properties = GetProperties();
  if (FlexProp_GetBool(properties, VoiceZoneProp::kOnce)) SetFlags(kOnceBit);
  team_ = FlexProp_GetInt(properties, VoiceZoneProp::kTeam);
  groups_ = Node_GetList(GetScriptObject(), VoiceZoneProp::kGroups);
  number_ = FlexProp_GetInt(properties, VoiceZoneProp::kNumber);
  if (FlexProp_GetBool(properties, VoiceZoneProp::kMarkSpeaker)) SetFlags(kMarkSpeakerBit);
  if (FlexProp_GetBool(properties, VoiceZoneProp::kStartsActive)) {
    SetFlags(kWantsToSpeakBit | kStartsActiveBit);
    Node_PostCode(*this, kTriggerMessage);
  }
}

bool VoiceLineZone::Qualifies(const CGameObject* character) const {
  // Only soldiers carry the fields of a voice line.
  if (character == nullptr || const_cast<CGameObject*>(character)->AsSoldier() == nullptr) {
    return false;
  }
  // Here the team number picks the test, unlike in ZoneQualifies: with 3 the groups decide, with 1
  // only soldiers whose team is 1 pass and groups_ is not looked at.
  if (team_ != kVoiceZoneGroupTeam) return ZoneCharacterTeam(character) == team_;
  return Group_Intersects(ZoneCharacterGroups(character), groups_);
}

void VoiceLineZone::Track(const CMessage& event) {
  CGameObject* character = ZoneEventCharacter(event);
  // Only soldiers who qualify take a slot, so TrySpeak can use the first one it finds without
  // testing again.
  if (Qualifies(character)) ZoneTrack(slots_, &trackedCount_, character);
}

void VoiceLineZone::Forget(const CMessage& event) {
  CGameObject* character = ZoneEventCharacter(event);
  if (Qualifies(character)) ZoneForget(slots_, &trackedCount_, character);
}

void VoiceLineZone::ForgetRemoved(const CMessage& message) {
  CGameObject* object = ZoneEventCharacter(message);
  if (Qualifies(object)) ZoneForget(slots_, &trackedCount_, object);
  // A delay already running is left to run; DelayOver then finds no chosen soldier and decides
  // anew.
  if (object != nullptr && chosen_.get() == object) chosen_ = nullptr;
}

CSoldier* VoiceLineZone::ChosenSpeaker() const {
  CGameObject* object = chosen_.get();
  return object != nullptr ? object->AsSoldier() : nullptr;
}

CSoldier* VoiceLineZone::SpeakingSoldier() const {
  CGameObject* object = speaking_.get();
  return object != nullptr ? object->AsSoldier() : nullptr;
}

void VoiceLineZone::WantToSpeakAs(uint8_t bit) {
  if ((flags_ & bit) != 0) {
    SetFlags(kWantsToSpeakBit);
  } else {
    ClearFlags(kWantsToSpeakBit);
  }
}

void VoiceLineZone::TrySpeak() {
  if (trackedCount_ < 1 || counter_ < 1) return;
  CGameObject* first = nullptr;
  // The count can be higher than the number of live soldiers, as a deletion empties a slot without
  // lowering it; hence the search for a live one.
  for (const CWeakRef<CGameObject>& slot : slots_) {
    first = slot.get();
    if (first != nullptr) break;
  }
  if (first == nullptr) {
    // Every tracked soldier is gone.
    trackedCount_ = 0;
    return;
  }
  // Cleared before the delay or the line starts, so more players coming in start nothing further
  // until the wish is set again.
  ClearFlags(kWantsToSpeakBit);
  const float delay = Node_SecondsToTicks(FlexProp_GetFloat(GetProperties(), VoiceZoneProp::kDelay));
  // With kVoiceLineSilentTicks at 600 for 10 s, a delay of 1.5 s makes 90 ticks. The choice is
  // made now and held weakly, as the soldier may be gone by the time DelayOver runs; a delay of
  // zero speaks at once.
  if (delay > 0.0f) {
    chosen_ = first;
    delayTimer_.StartTimer(delay, kVoiceDelayOverEvent, this);
    return;
  }
  Speak(first->AsSoldier());
}

void VoiceLineZone::DelayOver() {
  if (CSoldier* soldier = ChosenSpeaker()) {
    Speak(soldier);
    return;
  }
  // The chosen soldier went during the delay. The wish to speak now follows the mark-speaker bit:
  // flags 0x02 become 0x06 and the search starts over, flags 0x08 stay 0x08 and nothing is tried.
  WantToSpeakAs(kMarkSpeakerBit);
  if ((flags_ & kWantsToSpeakBit) != 0) TrySpeak();
}

void VoiceLineZone::Speak(CSoldier* soldier) {
  if (soldier == nullptr) return;
  speaking_ = soldier;
  const ScriptObject* script = GetScriptObject();
  const uint32_t alias =
      script != nullptr && script->m_pInstance != nullptr
          ? script->m_pInstance->GetIdProperty(VoiceZoneProp::kAlias)
          : 0;
  soldier->voiceLine.zone = this;
  soldier->voiceLine.state = kVoiceLineSpeaking;

  CSoundObjectSource source(soldier);
  SoundAliasEvent event(alias);
  event.SetSource(&source);
  event.volume = 1.0f;
  event.announcer = 1;
  event.callback = &VoiceLineZone_LineCallback;
  event.callbackArg1 = reinterpret_cast<uintptr_t>(this);
  // 19 is 1 + 2 + 16: the callback takes 2 and 16 as the end of the line and returns without
  // effect for 1.
  event.callbackMask = kVoiceLineCallbackMask;
  if ((flags_ & kMarkSpeakerBit) != 0) {
    soldier->AnimController()->SetSpeedParam(0.0f);
    event.entryMarker = 1;
  }
  PRINT_print(kPrintChannelGeneral, "VoiceLineZone - '%s' speaks 0x%08x at %.3f s\n",
              ZoneName(script), alias, GetPlayerServices().GetGameTimeSeconds());
  if (event.Play() == 0) {
    // Nothing plays: the line counts as 600 ticks long.
    WantToSpeakAs(kStartsActiveBit);
    // The timer posts the same event as the sound's callback, so a silent line ends through
    // LineOver like one that played.
    lineTimer_.StartTimer(kVoiceLineSilentTicks, kVoiceLineOverEvent, this);
  }
  Node_PostCode(*this, kVoiceLineStartedEvent);
  // Any number but 0 works as a switch and is turned into 1, so a zone set to 5 reports 1 after
  // its first line.
  if (number_ != 0) {
    number_ = 1;
    // Without a first player there is no position to keep.
    if (CPlayer* player = GetPlayerByIndex(0)) {
      player->GetPosition(soldier->voiceLine.position);
      soldier->voiceLine.positionSet = 1;
    }
  }
}

void VoiceLineZone::ReleaseSpeakingSoldier() {
  CSoldier* soldier = SpeakingSoldier();
  if (soldier != nullptr && soldier->voiceLine.zone == this) ClearVoiceLine(soldier);
  speaking_ = nullptr;
}

// The soldier is freed and the wish to speak set from the starts-active bit before the targets are
// told, so whatever they do in answer meets a finished line. No attempt to speak follows here: the
// next arrival makes it.
void VoiceLineZone::LineOver() {
  lineTimer_.Stop();
  PRINT_print(kPrintChannelGeneral, "VoiceLineZone - '%s' line over at %.3f s\n",
              ZoneName(GetScriptObject()), GetPlayerServices().GetGameTimeSeconds());
  ReleaseSpeakingSoldier();
  WantToSpeakAs(kStartsActiveBit);
  ZoneSendList(GetScriptObject(), VoiceZoneProp::kRearmMessages, VoiceZoneProp::kRearmTargets);
}

void VoiceLineZone::SendStarted() {
  ZoneSendList(GetScriptObject(), VoiceZoneProp::kTakenMessages, VoiceZoneProp::kTakenTargets);
}

void VoiceLineZone_LineCallback(RQSoundEntry* instance, uint32_t code) {
  if (instance == nullptr || !SoundEvents_IsEndCode(code)) return;
  auto* zone = reinterpret_cast<VoiceLineZone*>(instance->callbackArgs[1]);
  // The sound may outlive its zone (the level ended under it).
  if (!VoiceLineZone::IsLive(zone)) return;
  // Goes through the table rather than calling LineOver, since the rows decide between Disabled
  // and Active and ignore the event in a state that does not expect it.
  Node_PostCode(*zone, kVoiceLineOverEvent);
}

bool VoiceZones_FactoriesRegistered() {
  return gVoiceZonesRegistered && gSpeakerZoneFactory.classHash == kSpeakerZoneTypeHash &&
         gSpeakerZoneFactory.create == &Node_Factory<SpeakerZone> &&
         gVoiceLineZoneFactory.classHash == kVoiceLineZoneTypeHash &&
         gVoiceLineZoneFactory.create == &Node_Factory<VoiceLineZone>;
}
