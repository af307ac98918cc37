/*
 * Runs one objective of a level as a state machine and mirrors its progress into the shared
 * ObjectiveList. The initialise event runs Setup, which reads the properties, claims a list entry
 * and collects the markers; a start event or message then marks the entry started, and a complete
 * or fail message ends the objective with sounds and messages to the node's targets. entryIndex_
 * ties the node to its entry, and at 0 the list ignores its writes. Counter messages make the node
 * fetch its text again until it has finished.
 */
#include "logic/objective_node.h"

#include <cstring>

#include "engine/locale.h"
#include "logic/counter_node.h"
#include "logic/game_mode_services.h"
#include "logic/level_node_services.h"
#include "logic/objective_list.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/scene/game_object.h"
#include "platform/print.h"
#include "player/player_interface.h"

namespace {

using Rows = StateTransition;

constexpr char16_t kObjectiveUnknownText[] = u"SNF: Objective";

void ObjectiveSetup(void* owner, const CMessage&, const StateTransition&) {
  ObjectiveNode::FromOwner(owner)->Setup();
}
void ObjectiveRefresh(void* owner, const CMessage&, const StateTransition&) {
  ObjectiveNode::FromOwner(owner)->RefreshEntry();
}
void ObjectiveActivated(void* owner, const CMessage&, const StateTransition&) {
  ObjectiveNode::FromOwner(owner)->OnActivated();
}
void ObjectiveCompleted(void* owner, const CMessage&, const StateTransition&) {
  ObjectiveNode::FromOwner(owner)->OnFinished(true);
}
void ObjectiveFailed(void* owner, const CMessage&, const StateTransition&) {
  ObjectiveNode::FromOwner(owner)->OnFinished(false);
}
void ObjectiveLeaveInactive(void* owner, const CMessage&, const StateTransition&) {
  ObjectiveNode::FromOwner(owner)->ResetFields();
}

const Rows kObjectiveNodeInactiveRows[] = {
    {kInitialiseEvent, nullptr, &ObjectiveNode::kReady, ObjectiveSetup, 0},
    {kCounterIncrementedMessage, nullptr, &ObjectiveNode::kInactive, ObjectiveRefresh, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// An objective starts in two ways: by the start event that Setup posts for a node enabled from the
// beginning, or by a message from elsewhere. Both run the same action.
const Rows kObjectiveNodeReadyRows[] = {
    {kCounterIncrementedMessage, nullptr, &ObjectiveNode::kReady, ObjectiveRefresh, 0},
    {kStartEvent, nullptr, &ObjectiveNode::kActive, ObjectiveActivated, 0},
    {kObjectiveActivateMessage, nullptr, &ObjectiveNode::kActive, ObjectiveActivated, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kObjectiveNodeActiveRows[] = {
    {kCounterIncrementedMessage, nullptr, &ObjectiveNode::kActive, ObjectiveRefresh, 0},
    {kObjectiveCompleteMessage, nullptr, &ObjectiveNode::kComplete, ObjectiveCompleted, 0},
    {kObjectiveFailMessage, nullptr, &ObjectiveNode::kComplete, ObjectiveFailed, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

RQ::Vector3 ObjectivePosition(const ScriptObject* object) {
  RQ::Vector3 position(0.0f, 0.0f, 0.0f);
  if (object != nullptr && object->m_pInstance != nullptr) object->m_pInstance->GetPosition(&position);
  return position;
}

// An alias of 0 means that the level names no sound.
void ObjectivePlayAt(uint32_t alias, const ScriptObject* node) {
  if (alias != 0) CurrentLevelNodeServices().PlayScriptSoundAlias(alias, ObjectivePosition(node));
}

}  // namespace

const StateDef ObjectiveNode::kInactive = {"Inactive", nullptr, kObjectiveNodeInactiveRows, nullptr,
                                           ObjectiveLeaveInactive, 0};
const StateDef ObjectiveNode::kReady = {"Ready", nullptr, kObjectiveNodeReadyRows, nullptr, nullptr,
                                        0};
const StateDef ObjectiveNode::kActive = {"Active", nullptr, kObjectiveNodeActiveRows, nullptr,
                                         nullptr, 0};
// Without rows no message leads out of this state, so an objective finishes once, as completed or
// as failed.
const StateDef ObjectiveNode::kComplete = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};

ObjectiveNode::ObjectiveNode(ScriptObject* object) {
  NotifyGroup(object);
  Attach(object, &kInactive);
  NotifyGroup(object);
}

ObjectiveNode::~ObjectiveNode() = default;

void ObjectiveNode::NotifyGroup(ScriptObject* object) {
  // Counters grouped with the node answer with their targets.
  const FlexPropList* group = Node_GetList(object, kNodePropGroup);
  for (int32_t i = 0; !Node_ListIsEmpty(group) && i < group->count; ++i) {
    Message_SendToObject(kCounterReportMessage, group->ids[i], object, 0, 0, 0);
  }
}

// Has to run before Setup: afterwards it would wipe the entry index, flags and text ids that Setup
// stores, and the node would lose its list entry.
void ObjectiveNode::ResetFields() {
  entryIndex_ = 0;
  noMarkers_ = primary_ = complete_ = 0;
  for (WorldEntry*& marker : markers_) marker = nullptr;
  for (uint32_t& id : textIds_) id = 0;
  NotifyGroup(GetScriptObject());
}

// Null means that the node has no such text, and the two writers treat it differently: SetEntry
// stores the missing-string notice, SetText empties the entry. An id that the locale doesn't know
// gives the fixed fallback text instead.
const char16_t* ObjectiveNode::GetLocalizedName(int32_t i) const {
  if (i < 0 || i >= 6 || textIds_[i] == 0) return nullptr;
  // The text getter takes no id, so it depends on the lookup made just before it.
  if (Locale_FindStringIndex(textIds_[i]) >= 0) return Locale_GetWideTextById();
  return kObjectiveUnknownText;
}

int32_t ObjectiveNode::MarkerCount() const {
  int32_t count = 0;
  for (WorldEntry* marker : markers_) count += marker != nullptr ? 1 : 0;
  return count;
}

void ObjectiveNode::Setup() {
  const FlexPropHandle p = GetProperties();
  primary_ = FlexProp_GetBool(p, kObjectivePropPrimary) ? 1 : 0;
  complete_ = FlexProp_GetBool(p, kObjectivePropComplete) ? 1 : 0;
  noMarkers_ = FlexProp_GetBool(p, kObjectivePropNoMarkers) ? 1 : 0;
  for (int32_t i = 0; i < 6; ++i) {
    textIds_[i] = Locale_HashText(FlexProp_GetString(p, kObjectivePropTexts[i]));
  }
  // The objective number comes from the last character of the first text property: a name ending
  // in 3 gives '3' - '1' = 2, one ending in 1 gives 0.
  const char* first = FlexProp_GetString(p, kObjectivePropTexts[0]);
  const size_t length = first != nullptr ? std::strlen(first) : 0;
  // Without a text there is no last character: no number.
  objectiveNumber_ = length > 0 ? static_cast<int32_t>(first[length - 1]) - '1' : -1;
  // Comes after the reads above, since the entry is built from the flags, the first text id and
  // the number. It also precedes the start event, whose action marks the entry by entryIndex_.
  AddEntry();
  if (FlexProp_GetBool(p, kNodePropStartsEnabled)) {
    Node_PostCode(*this, kStartEvent);
  }
  if (noMarkers_ == 0) CollectMarkers();
}

// Entry 1 is kept for a primary objective, and the others fill up from 2 in the order in which the
// nodes are set up. A primary that finds entry 1 already active queues up with the others.
void ObjectiveNode::AddEntry() {
  ObjectiveList& list = ObjectiveList::Instance();
  uint32_t index = 2;
  if (primary_ != 0 && list.GetState(1) != kObjectiveActive) {
    index = 1;
  } else if (list.Count() > 0) {
    // The count of writes gives the next free entry. With entry 1 written and a count of 1, the
    // next is 1 + 1 = 2. With entry 1 still unset, the first node took 2 and the count is 1, so
    // the next is 1 + 2 = 3.
    index = static_cast<uint32_t>(list.Count()) + (list.GetState(1) != kObjectiveUnset ? 1 : 2);
  }
  // With entry 1 written, the eleventh objective is turned away, as 10 + 1 = 11. Without a primary
  // it is the tenth, as 9 + 2 = 11.
  if (index > static_cast<uint32_t>(kObjectiveListSize)) {
    // The list has no room: the node keeps index 0, so its later steps write nothing.
    if (list.TakeOverflowNotice()) {
      const WorldEntry* entry = GetScriptObject() != nullptr ? GetScriptObject()->m_pInstance : nullptr;
      const char* name = entry != nullptr ? entry->GetName() : nullptr;
      PRINT_print(kPrintChannelGeneral,
                  "ObjectiveNode '%s' - more objectives than the list's %d entries\n",
                  name != nullptr ? name : "", kObjectiveListSize);
    }
    return;
  }
  entryIndex_ = index;
  // The entry starts hidden and not started. A primary is stored as active, which makes AddEntry
  // send the next primary past entry 1, unless the complete flag outranks it. A number of -1 is
  // stored as the largest uint32_t.
  list.SetEntry(static_cast<int32_t>(index), GetLocalizedName(0), false, false, primary_ != 0,
                complete_ != 0, ObjectivePosition(GetScriptObject()),
                static_cast<uint32_t>(objectiveNumber_));
}

void ObjectiveNode::CollectMarkers() {
  WorldEntry* self = GetScriptObject() != nullptr ? GetScriptObject()->m_pInstance : nullptr;
  if (self == nullptr) return;
  const FlexPropList* own = Node_GetList(GetScriptObject(), kObjectivePropMarkerList);
  // A node without a marker list marks its own place.
  if (Node_ListIsEmpty(own)) {
    markers_[0] = self;
    return;
  }
  int32_t found = 0;
  const int32_t count = World_GetCount();
  for (int32_t i = 0; i < count && found < kObjectiveMarkerCapacity; ++i) {
    WorldEntry* entry = World_At(i);
    if (entry == nullptr || entry == self) continue;
    // An entry becomes a marker when its list shares a member with the node's own. The search ends
    // at the marker capacity, so further matches in the world are left out.
    if (Group_Intersects(entry->GetListProperty(kObjectivePropMarkerList), own)) {
      markers_[found++] = entry;
    }
  }
}

// Runs when a counter reports a change, so that the entry holds the text as the locale now gives
// it.
void ObjectiveNode::RefreshEntry() {
  ObjectiveList::Instance().SetText(static_cast<int32_t>(entryIndex_), GetLocalizedName(0));
}

void ObjectiveNode::OnActivated() {
  ObjectiveList::Instance().MarkStarted(static_cast<int32_t>(entryIndex_));
  // The start sound is kept for nodes with the primary or the complete flag; the targets below are
  // told for any node.
  if (primary_ != 0 || complete_ != 0) {
    ObjectivePlayAt(FlexProp_GetUInt(GetProperties(), kObjectivePropStartSound), GetScriptObject());
  }
  Node_SendListToTargets(GetScriptObject(), kObjectiveListStarted, kObjectiveTargetsStarted);
}

void ObjectiveNode::OnFinished(bool completed) {
  CGameObject* first = CurrentGameModeServices().ScenePlayer(0);
  // Without a first player nothing below happens: the entry isn't shown and no target gets a
  // message.
  if (first == nullptr) return;
  LevelNodeServices& services = CurrentLevelNodeServices();
  PlayerInterface* player = first->AsPlayerInterface();
  // A networked player's avatar has no local player: only the level's own player is told.
  if (player != nullptr && player->GetLocalPlayer() != nullptr) {
    player->GetPlayerObject()->SendScriptMessage(static_cast<int32_t>(kObjectivePlayerMessage), 0);
  }
  // Played for success and failure alike, and also when the object has no player interface.
  services.PlaySoundAliasOn(kObjectiveFinishedSound, first);
  const FlexPropHandle p = GetProperties();
  ScriptObject* node = GetScriptObject();
  if (completed) {
    // The shown flag is what AreAllComplete counts. A failed objective doesn't get it here, so its
    // entry keeps that check from passing.
    ObjectiveList::Instance().SetShown(static_cast<int32_t>(entryIndex_), true);
    ObjectivePlayAt(FlexProp_GetUInt(p, kObjectivePropCompleteSound), node);
    // The statistic counts optional objectives in single player: a node with the primary or
    // complete flag adds nothing.
    if (primary_ == 0 && complete_ == 0 && !services.IsMultiplayer() && player != nullptr) {
      services.AddPlayerStat(player->GetSlotIndex(), kObjectiveStatistic, 0, 1);
    }
    Node_SendListToTargets(node, kObjectiveListCompleted, kObjectiveTargetsCompleted);
    // A primary objective sends two lists, the general one for completion first and then its own.
    if (primary_ != 0) {
      Node_SendListToTargets(node, kObjectiveListPrimaryDone, kObjectiveTargetsPrimaryDone);
    }
  } else {
    ObjectivePlayAt(FlexProp_GetUInt(p, kObjectivePropFailSound), node);
    Node_SendListToTargets(node, kObjectiveListFailed, kObjectiveTargetsFailed);
  }
}
