/*
 * Runs one route point as a state machine with the states inactive, active, reached and expired.
 * At level start the point reads its properties, links to its squad and joins that squad's list,
 * so the squad must already exist by then. While it is active, a position inside its volume raises
 * the reached event, which sends the arrival messages and then either selects the next point at
 * once or starts a wait timer. The timer's event selects the next point later. All route changes
 * go through the squad's list, reached over a weak link that empties when the squad is deleted.
 */
#include "ai/squad_objective.h"

#include "ai/squad_objective_list.h"
#include "ai/squads.h"
#include "engine/math/scalar.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/message.h"
#include "object/entity/object_message.h"
#include "object/scene/scene_root.h"
#include "platform/print.h"
#include "player/player.h"
#include "player/player_services.h"

namespace {

namespace PointEv = SquadObjectiveEvent;
namespace PointProp = SquadObjectiveProperty;

// The state tables pass their owner as an untyped pointer, so this cast holds only for owners
// attached to the states below.
CSquadObjective& PointOf(void* owner) {
  return *CReceiverFirstEntity::FromOwner<CSquadObjective>(owner);
}

bool PointIdListHolds(const FlexPropList* list, uint32_t id) {
  if (list == nullptr || list->ids == nullptr) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->ids[i] == id) return true;
  }
  return false;
}

// A missing list, a list without an id array and a count of 0 or less all mean empty, so callers
// need no null test of their own.
bool PointIdListEmpty(const FlexPropList* list) {
  return list == nullptr || list->ids == nullptr || list->count <= 0;
}

// The factory record must stay declared above the start-up registration, which fills it in during
// static initialisation.
ObjectFactory gSquadObjectiveFactory;
bool gSquadObjectiveRegistered = false;
[[maybe_unused]] const bool gSquadObjectiveRegisteredAtStart = SquadObjective_RegisterClass();

}  // namespace

CPlayer* Squads_FirstPlayer() {
  CPlayer* first = SceneRoot::PlayerCount() > 0 ? GetPlayerByIndex(0) : nullptr;
  return first != nullptr ? first->GetLocalPlayer() : nullptr;
}

// Adapts the private methods to the table's handler signature, dropping message and transition. It
// is a nested friend so that it can reach them.
struct CSquadObjective::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  static void Start(void* owner, M, T) { PointOf(owner).Start(); }
  static void MakeCurrent(void* owner, M, T) { PointOf(owner).MakeCurrent(); }
  static void StopWait(void* owner, M, T) { PointOf(owner).StopWait(); }
  static void Arrive(void* owner, M, T) { PointOf(owner).Arrive(); }
  static void MoveOn(void* owner, M, T) { PointOf(owner).MoveOn(); }
};

namespace squad_objective_table {

using P = CSquadObjective::Table;
enum Index { kInactive, kActive, kReached, kExpired, kCount };
// Declared ahead of its definition because rows point at states and states point at rows.
extern const StateDef kStates[kCount];
constexpr const StateDef* S(Index i) { return &kStates[i]; }

// Level start leads back to the same state: a point loads its data but stays inactive until it is
// activated. The row with event 0 closes each table.
const StateTransition kInactiveRows[] = {
    {PointEv::kLevelStart, nullptr, S(kInactive), P::Start, 0},
    {PointEv::kActivate, nullptr, S(kActive), P::MakeCurrent, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Only this state has a row for the reached event. The manager tests the position every frame, yet
// a squad standing in the volume triggers a single arrival, because the point has then left this
// state.
const StateTransition kActiveRows[] = {
    {PointEv::kDeactivate, nullptr, S(kInactive), P::StopWait, 0},
    {PointEv::kReached, nullptr, S(kReached), P::Arrive, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Only this state has a row for the end of the wait, so a timer that runs out after the point was
// activated again moves nobody on.
const StateTransition kReachedRows[] = {
    {PointEv::kActivate, nullptr, S(kActive), P::MakeCurrent, 0},
    {PointEv::kDeactivate, nullptr, S(kInactive), P::StopWait, 0},
    {PointEv::kWaitExpired, nullptr, S(kExpired), P::MoveOn, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// An expired point can be activated again, which lets a route come back to it.
const StateTransition kExpiredRows[] = {
    {PointEv::kActivate, nullptr, S(kActive), P::MakeCurrent, 0},
    {PointEv::kDeactivate, nullptr, S(kInactive), P::StopWait, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// The order must match Index, since S() finds a state by its position here.
const StateDef kStates[kCount] = {
    {"Inactive", nullptr, kInactiveRows, nullptr, nullptr, 0},
    {"Active", nullptr, kActiveRows, nullptr, nullptr, 0},
    {"ObjectiveReached", nullptr, kReachedRows, nullptr, nullptr, 0},
    {"WaitTimerExpired", nullptr, kExpiredRows, nullptr, nullptr, 0},
};

}  // namespace squad_objective_table

// ---- the weak hold on the squad ----

void CSquadObjective::SquadLink::Set(CSquad* squad) {
  // The typed pointer and the observed subject must change together; otherwise Squad() could keep
  // returning a squad whose deletion is no longer reported.
  m_squad = squad;
  SetSubject(squad);
}

void CSquadObjective::SquadLink::OnNotify(CObservable*, int32_t code) {
  // The code is a set of bits, and only deletion matters here. Once the pointer is cleared, List()
  // gives null and the point's route actions do nothing.
  if ((code & kNotifyDeleted) == 0) return;
  m_squad = nullptr;
  SetSubject(nullptr);
}

// ---- the point ----

CSquadObjective::CSquadObjective(ScriptObject* object) {
  Attach(object, &squad_objective_table::kStates[squad_objective_table::kInactive]);
}

CSquadObjective::~CSquadObjective() {
  // The timer targets this object, so it is stopped before the object goes; leaving the list then
  // removes the list's pointer to it.
  m_waitTimer.Stop();
  if (SquadObjectiveList* list = List()) list->Forget(this);
}

CSquadObjective* CSquadObjective::FromReceiver(CEventReceiver* component) {
  return dynamic_cast<CSquadObjective*>(component);
}

// Looked up through the squad on every call instead of being stored, so a list cannot be used
// after its squad has gone.
SquadObjectiveList* CSquadObjective::List() const {
  CSquad* squad = m_squad.Squad();
  return squad != nullptr ? &squad->Objectives() : nullptr;
}

// Gives an empty string instead of null, because the result goes straight into a %s format.
const char* CSquadObjective::InstanceName() const {
  const ScriptObject* script = GetInstance();
  const WorldEntry* entry = script != nullptr ? script->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  return name != nullptr ? name : "";
}

void CSquadObjective::Start() {
  const ScriptObject* script = GetInstance();
  const WorldEntry* entry = script != nullptr ? script->m_pInstance : nullptr;
  const FlexPropHandle properties = entry != nullptr ? entry->instance : nullptr;
  if (entry != nullptr) {
    m_id = entry->GetIdProperty(PointProp::kId);
    m_nextId = entry->GetIdProperty(PointProp::kNextId);
    m_squadId = entry->GetIdProperty(PointProp::kSquadId);
    m_movementMode = entry->GetIdProperty(PointProp::kMovementMode);
    for (int32_t i = 0; i < 2; ++i) m_ids[i] = entry->GetIdProperty(PointProp::kIds[i]);
    m_extraId = entry->GetIdProperty(PointProp::kExtraId);
    entry->GetPosition(&m_position);
  }
  if (m_movementMode != kSquadMovementModeLow && m_movementMode != kSquadMovementModeNone) {
    m_movementMode = kSquadMovementModeDefault;
  }
  // Builds the mask from the bit and property pairs: with only the properties of 0x8 and 0x80 true
  // the flags become 0x88. HasFlags wants all bits of its mask, so asking for 0x88 needs both.
  m_flags = 0;
  for (const SquadObjectiveFlag::Bit& bit : SquadObjectiveFlag::kBits) {
    if (properties != nullptr && FlexProp_GetBool(properties, bit.property)) m_flags |= bit.bit;
  }
  for (int32_t i = 0; i < 5; ++i) {
    m_tuning[i] = properties != nullptr ? FlexProp_GetFloat(properties, PointProp::kTuning[i]) : 0.0f;
  }
  m_waitSeconds = properties != nullptr ? FlexProp_GetInt(properties, PointProp::kWaitSeconds) : 0;
  // Both lists are kept as pointers to the property data, not as copies, so that data must outlive
  // the point.
  m_inclusion = properties != nullptr ? FlexProp_GetList(properties, PointProp::kInclusion) : nullptr;
  m_exclusion = properties != nullptr ? FlexProp_GetList(properties, PointProp::kExclusion) : nullptr;

  // A point of a squad that no definition made takes part in no route.
  m_squad.Set(ObjectiveLists_FindSquad(m_squadId));
  SquadObjectiveList* list = List();
  if (list == nullptr || !list->Append(this)) return;
  // An id of 0 means no start point. Without the first test, a point whose own id is 0 would match
  // such a list and start a route that has none. Since each point checks itself as it joins, the
  // order in which points start does not matter.
  if (list->FirstId() != 0 && list->FirstId() == m_id) list->Select(m_id);
}

void CSquadObjective::MakeCurrent() {
  // Tells the list on every activation, so one that arrives as a message also makes this the
  // squad's current point.
  if (SquadObjectiveList* list = List()) list->Select(m_id);
}

// The messages go out before the route advances, so receivers act while this point is still the
// one reached. What follows depends on the next id and the wait: next id 0 ends the route here, a
// wait of 3 starts a three-second timer, and a wait of 0 advances immediately.
void CSquadObjective::Arrive() {
  ScriptObject* script = GetInstance();
  const WorldEntry* entry = script != nullptr ? script->m_pInstance : nullptr;
  const FlexPropList* messages =
      entry != nullptr ? FlexProp_GetList(entry->instance, PointProp::kArrivalMessages) : nullptr;
  PRINT_print(kPrintChannelGeneral,
              "CSquadObjective - point '%s' of squad 0x%08x reached at %.3f s: %d messages, "
              "wait %d s, next 0x%08x\n",
              InstanceName(), m_squadId, GetPlayerServices().GetGameTimeSeconds(),
              messages != nullptr ? messages->count : 0, m_waitSeconds, m_nextId);
  if (!PointIdListEmpty(messages)) {
    for (int32_t i = 0; i < messages->count; ++i) {
      Message_SendToGroup(messages->ids[i], script, 0, 0, PointProp::kArrivalTargets);
    }
  }
  if (m_nextId == 0) return;
  if (m_waitSeconds > 0) {
    // The timer sends its event back to this point, where the reached state's row turns it into
    // MoveOn.
    m_waitTimer.StartTimer(RQ::TicksFromSeconds(static_cast<float>(m_waitSeconds)),
                           PointEv::kWaitExpired, this);
    return;
  }
  if (SquadObjectiveList* list = List()) list->Select(m_nextId);
}

// Arrive starts the timer only after ruling out a next id of 0, so that timer always leads to a
// real id here.
void CSquadObjective::MoveOn() {
  if (SquadObjectiveList* list = List()) list->Select(m_nextId);
}

void CSquadObjective::IsReached(const RQ::Vector3& position) {
  const ScriptObject* script = GetInstance();
  const WorldEntry* entry = script != nullptr ? script->m_pInstance : nullptr;
  // Arrival is decided by the level object's volume, not by distance to the target position. A
  // follow-player point is thus still reached at its own place, not at the player's.
  if (entry != nullptr && entry->ContainsPoint(position)) {
    HandleEvent(CSimpleMessage(PointEv::kReached));
  }
}

// Worked out on each call, as a follow-player target moves; a stored result would go stale.
RQ::Vector3 CSquadObjective::GetTargetPosition() const {
  if (HasFlags(SquadObjectiveFlag::kFollowPlayer)) {
    if (CPlayer* player = Squads_FirstPlayer()) {
      RQ::Vector3 at;
      player->GetPosition(at);
      return at;
    }
  }
  return m_position;
}

// With only an exclusion list, one excluded id refuses the whole set. With only an inclusion list
// every id must be in it: for inclusion {7}, the ids {7, 9} fail at 9, and {9, 7} fail when the
// loop reaches 7 and finds the earlier result false. An empty id list never enters the loop and is
// accepted, even by a point with an inclusion list.
bool CSquadObjective::Accepts(const FlexPropList* ids) const {
  const bool noInclusion = PointIdListEmpty(m_inclusion);
  const bool noExclusion = PointIdListEmpty(m_exclusion);
  if (noInclusion && noExclusion) return true;
  bool result = true;
  const int32_t count = ids != nullptr && ids->ids != nullptr ? ids->count : 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t id = ids->ids[i];
    if (!noExclusion) result = !PointIdListHolds(m_exclusion, id);
    // Also catches a false inclusion result of the previous id when there is no exclusion.
    if (!result) return false;
    if (!noInclusion) result = PointIdListHolds(m_inclusion, id);
  }
  return result;
}

RQ::Matrix4 CSquadObjective::GetRotation() const {
  RQ::Matrix4 rotation;
  // Set first so that a point without a level object returns no rotation instead of an unset
  // matrix.
  rotation.Identity();
  const ScriptObject* script = GetInstance();
  if (script != nullptr && script->m_pInstance != nullptr) script->m_pInstance->GetRotation(&rotation);
  return rotation;
}

bool SquadObjective_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                            uintptr_t reserved) {
  return StateMachineEntity_Factory<CSquadObjective>(object, classHash, operation, reserved);
}

bool SquadObjective_RegisterClass() {
  if (!gSquadObjectiveRegistered) {
    ObjectFactory_Register(&gSquadObjectiveFactory, kSquadObjectiveClassHash,
                           SquadObjective_Factory, 1);
    gSquadObjectiveRegistered = true;
  }
  // The answer is read from the factory record itself, not from the flag.
  return gSquadObjectiveFactory.create == SquadObjective_Factory;
}
