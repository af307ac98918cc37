/*
 * Two table-driven nodes for level objects. MPObject queues a scene part and asks the spawner for
 * the model its properties name; MPIndexNode keeps a zero-based index and hands out a pointer to
 * itself when queried. The query is a message that doubles as the reply: the row's action writes
 * the node into it, and the caller reads it back after HandleEvent returns.
 */
#include "logic/mp_prop_nodes.h"

#include "logic/game_mode_services.h"
#include "object/data/world_entry.h"
#include "object/spawning/spawned_objects.h"
#include "player/soldier_spawner.h"

namespace {

// One-way: kActive has no transition table, so a second level start finds no row.
const StateTransition kMPObjectInactiveRows[] = {
    {kLevelStartMessage, nullptr, &MPObject::kActive, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

void MPIndexRead(void* owner, const CMessage&, const StateTransition&) {
  MPIndexNode::FromOwner(owner)->ReadProperties();
}
// The cast away from const is legal because MPIndexNode_Query sends a non-const local object.
void MPIndexAnswer(void* owner, const CMessage& message, const StateTransition&) {
  // Only the typed query carries a field to answer in.
  if (const auto* query = dynamic_cast<const MPIndexQuery*>(&message)) {
    const_cast<MPIndexQuery*>(query)->answer = MPIndexNode::FromOwner(owner);
  }
}

// The read and query rows name kInactive itself as the target, so neither one activates the node.
const StateTransition kMPIndexInactiveRows[] = {
    {kInitialiseEvent, nullptr, &MPIndexNode::kInactive, MPIndexRead, 0},
    {kStartEvent, nullptr, &MPIndexNode::kActive, nullptr, 0},
    {kTriggerMessage, nullptr, &MPIndexNode::kActive, nullptr, 0},
    {kMPIndexQueryMessage, nullptr, &MPIndexNode::kInactive, MPIndexAnswer, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Has no kInitialiseEvent row, so the index and flag aren't read again while the node is active.
const StateTransition kMPIndexActiveRows[] = {
    {kStopEvent, nullptr, &MPIndexNode::kInactive, nullptr, 0},
    {kStopMessage, nullptr, &MPIndexNode::kInactive, nullptr, 0},
    {kMPIndexQueryMessage, nullptr, &MPIndexNode::kActive, MPIndexAnswer, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

const StateDef MPObject::kInactive = {"Inactive", nullptr, kMPObjectInactiveRows, nullptr, nullptr,
                                      0};
const StateDef MPObject::kActive = {"Active", nullptr, nullptr, nullptr, nullptr, 0};

MPObject::MPObject(ScriptObject* object) : scenePart_(*this) {
  Attach(object, &kInactive);
  CurrentGameModeServices().QueueIntoScene(&scenePart_);
  const char* model = FlexProp_GetString(GetProperties(), kPropChildType);
  // A node without a model stays attached and queued; it just spawns nothing.
  if (model == nullptr || model[0] == '\0') return;
  spawnedModel_ = FileBaseNameHash(model);
  Spawner_HandleMessage(GetWorldEntry(), kSpawnerSpawnMessageA, spawnedModel_);
}

MPObject::~MPObject() = default;

const StateDef MPIndexNode::kInactive = {"Inactive", nullptr, kMPIndexInactiveRows, nullptr,
                                         nullptr, 0};
const StateDef MPIndexNode::kActive = {"Active", nullptr, kMPIndexActiveRows, nullptr, nullptr,
                                       0};

MPIndexNode::MPIndexNode(ScriptObject* object) { Attach(object, &kInactive); }

MPIndexNode::~MPIndexNode() = default;

// The property counts from 1: 3 is stored as 2, and 0 wraps round to -1. The enabled flag is only
// recorded here; the state doesn't change.
void MPIndexNode::ReadProperties() {
  const FlexPropHandle properties = GetProperties();
  index_ = static_cast<int32_t>(FlexProp_GetUInt(properties, kMPIndexPropIndex) - 1u);
  startsEnabled_ = FlexProp_GetBool(properties, kNodePropStartsEnabled) ? 1 : 0;
}

// The query lives on this stack frame, so the answer must be written during HandleEvent. If no row
// answers, the result is whatever the query was initialised with.
MPIndexNode* MPIndexNode_Query(CEventReceiver& receiver) {
  MPIndexQuery query;
  receiver.HandleEvent(query);
  return query.answer;
}
