/*
 * Runs a squad from setup to destruction: its member list, its script object, its route and its
 * behaviour. Initialise must come before members join, since the constructor leaves no room to
 * list any. Membership is tied both ways: the squad lists records, and each record leads from a
 * soldier AI back to the squad through a weak link that clears itself when the squad goes.
 * Messages sent to the script object pass through its link to HandleEvent, which relays them to
 * the soldiers and then updates the player's command. Changes of members, leader or behaviour are
 * told to the behaviour through Notify, while ApplyObjectiveSettings carries the current route
 * point's settings to the members.
 */
#include "ai/squads.h"

#include <new>

#include "ai/soldier_ai.h"
#include "ai/squad_behaviours.h"
#include "ai/squad_objective.h"
#include "ai/tactics.h"
#include "object/base/weak_ref.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/entity/damage_message.h"
#include "object/entity/script_entity.h"
#include "object/entity/script_object.h"
#include "object/entity/state_machine_entity.h"
#include "object/entity/world.h"
#include "object/scene/game_object.h"
#include "object/scene/lod_manager.h"
#include "player/character/soldier.h"
#include "player/player.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

constexpr char kSquadMemberTag[] = "SquadMember";
constexpr char kSquadMembersTag[] = "SquadMembers";
constexpr float kSquadDefaultSpread = 8.0f;
constexpr float kSquadLevel2Distance = 15.0f;

SquadAllocationFilter gSquadAllocationFilter = nullptr;

// The player whose command names the squad: the level's own player in the first slot.
PlayerSquad* SquadCommandRecord() {
  CPlayer* player = Squads_FirstPlayer();
  return player != nullptr ? &player->Squad() : nullptr;
}

// The component of a "Squad" object: what its holder is handed goes on to the squad.
class SquadObjectLink final : public CEventReceiver, public CAiPoolEntity {
 public:
  void Bind(CSquad* squad) { m_link.Set(squad); }
  void HandleEvent(const CMessage& message) override {
    // Before Bind, and after the bound squad is deleted, there is no squad here and the message is
    // dropped.
    if (CSquad* squad = m_link.Squad()) squad->HandleEvent(message);
  }

 private:
  class Link final : public CObserverLink {
   public:
    void Set(CSquad* squad) {
      m_squad = squad;
      SetSubject(squad);
    }
    CSquad* Squad() const { return m_squad; }
    void OnNotify(CObservable*, int32_t code) override {
      // Only deletion breaks the link; other notifications leave the squad bound.
      if ((code & kNotifyDeleted) != 0) Set(nullptr);
    }

   private:
    CSquad* m_squad = nullptr;
  };
  Link m_link;
};

}  // namespace

void Squads_SetAllocationFilter(SquadAllocationFilter filter) { gSquadAllocationFilter = filter; }
bool Squads_AllocationRefused(const char* what) {
  return gSquadAllocationFilter != nullptr && gSquadAllocationFilter(what);
}

uint32_t Squads_SoldierRoutePointFlags(CGameObject* soldier) {
  CSoldierAIInterface* ai = soldier != nullptr ? soldier->GetAI() : nullptr;
  const SquadMember* member = ai != nullptr ? ai->GetSquadMember() : nullptr;
  const CSquad* squad = member != nullptr ? member->GetSquad() : nullptr;
  const CSquadObjective* point = squad != nullptr ? squad->Objectives().Current() : nullptr;
  return point != nullptr ? point->Flags() : 0u;
}

bool Squad_ObjectFactory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return true;
  if (operation == kFactoryCreate) {
    auto* link = new (std::nothrow) SquadObjectLink();
    // A holder that refuses the component does not own it, so it is deleted here. The object then
    // exists without a link, and Initialise finds nothing to bind.
    if (link != nullptr && !holder->Append(link)) delete link;
  } else if (operation == kFactoryRelease) {
    // Slot 0 is also where Initialise looks for the link. A component of another type casts to
    // null, and deleting null does nothing.
    delete dynamic_cast<SquadObjectLink*>(holder->Get(0));
  }
  return true;
}

// ---- membership records ----

void SquadMember::SquadLink::Set(CSquad* squad) {
  m_squad = squad;
  SetSubject(squad);
}

void SquadMember::SquadLink::OnNotify(CObservable*, int32_t code) {
  if ((code & kNotifyDeleted) == 0) return;
  m_squad = nullptr;
  SetSubject(nullptr);
}

SquadMember::SquadMember(CSoldierAI* ai, CSquad* squad) : m_ai(ai) { m_link.Set(squad); }

SquadMember::~SquadMember() { m_link.Set(nullptr); }

void SquadMember::LeaveSquad() {
  // A squad that went before its soldier has left the record naming none.
  if (CSquad* squad = m_link.Squad()) squad->RemoveMember(this);
  SquadMember* self = this;
  // The record's memory goes here, after RemoveMember has taken it off the squad's list; neither
  // this object nor a pointer to it may be used afterwards.
  DestroyInPool(kPoolAi, self);
}

RQ::Vector3 SquadMember::GetPosition() const {
  if (assignedValid != 0) return assignedPosition;
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  if (m_ai != nullptr) m_ai->GetEffectivePosition(at);
  return at;
}

const RQ::Vector3& SquadMember::GetStartPosition() {
  // The first call fixes the answer, and later movement of the soldier does not change it.
  // RemoveMember clears the flag.
  if (startRemembered == 0) {
    CSoldier* owner = m_ai != nullptr ? m_ai->GetOwner() : nullptr;
    if (owner != nullptr) owner->GetPosition(startPosition);
    startRemembered = 1;
  }
  return startPosition;
}

float SquadMember::GetSquadDistance(int32_t level) const {
  const CSquad* squad = GetSquad();
  return squad != nullptr ? squad->GetDistanceForLevel(level) : -1.0f;
}

float SquadMember::GetSquadDistanceSq(int32_t level) const {
  const float d = GetSquadDistance(level);
  // The sign is lost: -1.0 for no squad or an unknown level comes out as 1.0, the same as a level
  // 1 distance of 1.0. A test for a missing squad needs GetSquadDistance.
  return d * d;
}

float SquadMember::GetFacing() const {
  const CSquad* squad = GetSquad();
  const CSquadBehaviour* behaviour = squad != nullptr ? squad->Behaviour() : nullptr;
  return behaviour != nullptr ? behaviour->GetFacing() : 0.0f;
}

// ---- the squad ----

CSquad::CSquad() { m_objectives.SetOwner(this); }

CSquad::~CSquad() {
  // Subscriptions are made only when Initialise got an object, so only then are there any to
  // remove.
  if (m_instance != nullptr) UnsubscribeAll(this);
  m_instance = nullptr;
  CSquadBehaviour* behaviour = m_behaviour;
  // Cleared before the delete, so that anything the behaviour's destructor calls on this squad
  // finds no behaviour instead of one half destroyed.
  m_behaviour = nullptr;
  delete behaviour;
  // The listed records stay with their soldier AIs; the observable part leaves every record
  // and point naming no squad as it goes.
  PoolFreeIfSet(kPoolAi, m_members);
  m_members = nullptr;
  m_memberCount = 0;
  m_memberCapacity = 0;
  ObjectiveLists_Unregister(this);
  // A new squad in this slot must not pass for this one with the objects this one tracked.
  AITracked_ForgetTracker(this);
  if (PlayerSquad* command = SquadCommandRecord()) {
    // The player may command another squad by now, and that command must stay.
    if (command->squad == this) command->squad = nullptr;
  }
}

void CSquad::Initialise(uint32_t squadId, WorldEntry* entry, uint32_t startId, int32_t kind) {
  m_squadId = squadId;
  // Frees the buffer of an earlier call, so a repeated Initialise starts with an empty member list
  // and does not leak.
  PoolFreeIfSet(kPoolAi, m_members);
  m_members = nullptr;
  m_memberCount = 0;
  m_memberCapacity = 0;
  if (!Squads_AllocationRefused(kSquadMembersTag)) {
    void* block = PoolAlloc(kPoolAi, "", static_cast<int32_t>(sizeof(SquadMember*)) * kMembers,
                            0, 16, 0);
    if (block != nullptr) {
      m_members = static_cast<SquadMember**>(block);
      // Raised only with a buffer in hand. At 0, AddMember still hands out records but lists none,
      // so the loops over members find nobody.
      m_memberCapacity = kMembers;
    }
  }
  if (entry != nullptr) {
    ScriptObject* object = nullptr;
    ScriptObject_Create(kSquadClassName, &object, nullptr, entry);
    m_instance = object;
    if (m_instance != nullptr) {
      SubscribeEvent(this);
      // A group broadcast reaches the object's holder, and through its link this squad.
      CComponentHolder* holder = m_instance->m_pHolder;
      if (auto* link = holder != nullptr ? dynamic_cast<SquadObjectLink*>(holder->Get(0)) : nullptr) {
        link->Bind(this);
      }
    }
  }
  m_objectives.SetName(entry != nullptr ? entry->GetName() : nullptr);
  ObjectiveLists_Register(squadId, this);
  m_objectives.SetChanged(false);
  // AddPoint compares each point added from now on with this id and makes the matching one
  // current; points already listed are not looked at again.
  m_objectives.SetFirstId(startId);
  // Comes last, so that the new behaviour's Init and Notify meet a squad whose id, name and start
  // point id are already in place.
  SetBehaviour(kind);
}

void CSquad::HandleEvent(const CMessage& message) {
  const uint32_t type = message.GetTypeId();
  // The members as the message found them; one that an earlier delivery destroyed is skipped,
  // one that an earlier delivery took out of the list still hears it.
  CWeakRef<CSoldierAI> members[kMembers];
  // Cannot exceed the array: AddMember stops at the capacity, which is 0 or kMembers.
  const int32_t count = m_memberCount;
  for (int32_t i = 0; i < count; ++i) members[i] = m_members[i] != nullptr ? m_members[i]->AI() : nullptr;
  // Walks the copy because a delivery can shorten m_members: with entry 0 taken out, entry 1 would
  // move to slot 0 while i went on to 1, and that soldier would miss the message.
  for (int32_t i = 0; i < count; ++i) {
    CSoldierAI* ai = members[i].get();
    if (ai == nullptr) continue;
    if (type == kRelayAssign) {
      const auto* assignment = dynamic_cast<const CNameHashMessage*>(&message);
      // A bare message of the id names no squad; it leaves the soldier in none as an unknown id.
      ai->JoinSquad(assignment != nullptr ? assignment->m_nameHash : 0);
      // An assignment ends here for this member; its soldier's own receiver does not get the
      // message.
      continue;
    }
    CSoldier* soldier = ai->GetOwner();
    CEventReceiver* receiver = soldier != nullptr ? soldier->GetEventReceiver() : nullptr;
    if (receiver == nullptr) continue;
    if (type == kRelayKill) {
      const AIDamageRecord* record = ai->GetDamageRecord();
      // Members without a damage record or with no health left get no hit. The negated comparison
      // also turns away a health that is not a number.
      if (record == nullptr || !(record->health > 0.0f)) continue;
      CDamageMessage hit;
      // The hit is as large as the health that remains: a member at 35.0 gets a hit of 35.0.
      hit.InitKind6(record->health);
      receiver->HandleEvent(hit);
    } else if (type == kRelayKind8) {
      CDamageMessage hit;
      hit.InitKind8();
      receiver->HandleEvent(hit);
    } else if (type == kRelayKind7) {
      CDamageMessage hit;
      hit.InitKind7();
      receiver->HandleEvent(hit);
    } else {
      // Every other id is passed on unchanged, including the two player command messages handled
      // after the loop.
      receiver->HandleEvent(message);
    }
  }
  // Outside the loop, so it happens once per message and also for a squad without members.
  if (type == kPlayerTakesCommand) {
    if (PlayerSquad* command = SquadCommandRecord()) command->SetSquad(this);
  } else if (type == kPlayerReleases) {
    if (PlayerSquad* command = SquadCommandRecord()) {
      // A release that reaches a squad the player does not command leaves the command as it is.
      if (command->squad == this) command->Release();
    }
  }
}

SquadMember* CSquad::AddMember(CSoldierAI* ai) {
  SquadMember* member = nullptr;
  if (!Squads_AllocationRefused(kSquadMemberTag)) {
    member = CreateInPool<SquadMember>(kPoolAi, "", ai, this);
  }
  // With a full list the record is still returned and still names this squad, but relays, settings
  // and counts pass it over.
  if (member != nullptr && m_memberCount < m_memberCapacity) m_members[m_memberCount++] = member;
  if (m_behaviour != nullptr) m_behaviour->Notify(SquadNotify::kMemberAdded);
  return member;
}

void CSquad::RemoveMember(SquadMember* member) {
  // Told before anything is changed, so the behaviour still finds the member listed and its record
  // intact. AddMember does the reverse and notifies once the member is in.
  if (m_behaviour != nullptr) m_behaviour->Notify(SquadNotify::kMemberRemoved);
  if (member == nullptr) return;
  member->m_ai = nullptr;
  member->m_link.Set(nullptr);
  // The position flags are dropped with the membership, so GetPosition no longer answers with a
  // place this squad assigned.
  member->assignedValid = member->slotAssigned = member->startRemembered = 0;
  for (int32_t i = 0; i < m_memberCount; ++i) {
    if (m_members[i] != member) continue;
    // Keeps the joining order, on which GetSpreadRadius (first member) and GetTeam (last member)
    // depend. A, B, C without A becomes B, C and an empty slot, with a count of 2.
    for (int32_t j = i + 1; j < m_memberCount; ++j) m_members[j - 1] = m_members[j];
    m_members[--m_memberCount] = nullptr;
    break;
  }
}

SquadMember* CSquad::Member(int32_t i) const {
  return i >= 0 && i < m_memberCount ? m_members[i] : nullptr;
}

bool CSquad::Lists(const SquadMember* member) const {
  for (int32_t i = 0; i < m_memberCount; ++i) {
    if (m_members[i] == member) return true;
  }
  return false;
}

void CSquad::SetBehaviour(int32_t kind) {
  if (kind < SquadBehaviourKind::kTactical || kind > SquadBehaviourKind::kGather) {
    kind = SquadBehaviourKind::kTactical;
  }
  // Asking again for the same kind keeps the running behaviour and its state, with no new Init or
  // Notify.
  if (m_behaviour != nullptr && m_behaviour->Kind() == kind) return;
  // The new one first: a squad keeps a behaviour when the pool refuses a new one.
  CSquadBehaviour* next = SquadBehaviour_Make(kind);
  if (next == nullptr) return;
  CSquadBehaviour* old = m_behaviour;
  // The new behaviour is already in place when the old one's destructor runs, but its Init comes
  // only after that.
  m_behaviour = next;
  delete old;
  next->Init(this, kind);
  next->Notify(SquadNotify::kAssigned);
}

void CSquad::SetLeader(CGameObject* leader) {
  if (m_behaviour == nullptr) return;
  m_behaviour->SetLeader(leader);
  if (leader != nullptr) m_behaviour->Notify(SquadNotify::kLeaderSet);
}

void CSquad::IssueOrder(int32_t code, const RQ::Vector3& position) {
  if (m_behaviour != nullptr) m_behaviour->IssueOrder(code, position);
}

RQ::Vector3 CSquad::GetOrderPosition() const {
  return m_behaviour != nullptr ? m_behaviour->GetOrderPosition() : RQ::Vector3(0.0f, 0.0f, 0.0f);
}

bool CSquad::IsInactive() const {
  // Without a behaviour to ask, a squad counts as inactive exactly when it lists no members.
  return m_behaviour != nullptr ? m_behaviour->IsInactive() : m_memberCount == 0;
}

int32_t CSquad::GetTeam() const {
  if (m_behaviour != nullptr) return m_behaviour->GetTeam();
  // An empty squad asks for member -1, which Member answers with null, and the team is then 0.
  const SquadMember* last = Member(m_memberCount - 1);
  return last != nullptr && last->AI() != nullptr ? last->AI()->GetTeam() : 0;
}

bool CSquad::IsTacticalInState2() const {
  // The cast gives null for a squad without a behaviour as well as for one of another kind, so
  // both answer false.
  const auto* tactical = dynamic_cast<const CTacticalSquadBehaviour*>(m_behaviour);
  return tactical != nullptr && tactical->State() == 2;
}

float CSquad::GetDistanceForLevel(int32_t level) const {
  const CSquadObjective* point = m_objectives.Current();
  // A second parameter of 0.5 gives 0.5 at levels 0 and 1; 12.0 gives 12.0 and 1.0; no point at
  // all gives 8.0 and 1.0.
  const float second = point != nullptr ? point->SecondParameter() : 0.0f;
  switch (level) {
    case 0:
      return second > 0.0f ? second : SquadObjectiveList::kDefaultSecondParameter;
    case 1:
      return second > 0.0f && second < 1.0f ? second : 1.0f;
    case 2:
      return kSquadLevel2Distance;
    default:
      return -1.0f;
  }
}

float CSquad::GetSpreadRadius() const {
  float radius = m_objectives.GetRadius();
  if (!(radius > 0.0f)) radius = kSquadDefaultSpread;
  const SquadMember* first = Member(0);
  CSoldierAI* ai = first != nullptr ? first->AI() : nullptr;
  // Doubling comes after the default: a route radius of 0.0 becomes 8.0 and then 16.0, and a
  // follow-player point of radius 3.0 gives 7.0 and then 14.0.
  if (!IsInactive() && ai != nullptr && ai->Perception().HasThreatBit1()) radius *= 2.0f;
  return radius;
}

bool CSquad::NoMemberSuspended() const {
  for (int32_t i = 0; i < m_memberCount; ++i) {
    // Entries below the count are never null, because AddMember lists only records it got and
    // RemoveMember closes the gap; only the AI needs a test.
    const CSoldierAI* ai = m_members[i]->AI();
    // Combat level 3 is what counts as suspended. A squad without members answers true.
    if (ai != nullptr && ai->GetCombatLevel() == 3) return false;
  }
  return true;
}

void CSquad::ClearMemberMarks() {
  for (int32_t i = 0; i < m_memberCount; ++i) {
    if (CSoldierAI* ai = m_members[i]->AI()) ai->orderMode = 0;
  }
}

void CSquad::ApplyObjectiveSettings() {
  const CSquadObjective* point = m_objectives.Current();
  // The tactics list: only for a point that names one, and only when the level has lists.
  const uint32_t tacticsId = point != nullptr ? point->TacticsListId() : 0;
  // Without a tactics id the members keep the lists they hold, unlike the damage bit and the
  // movement mode below, which go back to their defaults when there is no point.
  if (tacticsId != 0) {
    TacticsList* list = TacticsList_Choose(tacticsId);
    // With no list to give, the loop does not start and nobody's list is replaced.
    for (int32_t i = 0; i < m_memberCount && list != nullptr; ++i) {
      CSoldierAI* ai = m_members[i]->AI();
      if (ai == nullptr) continue;
      const TacticsList* held = ai->GetTacticsList();
      // A member already holding a list with this id is left alone, so applying the same point
      // again does not reset it.
      if (held == nullptr || held->GetId() != tacticsId) ai->SetTacticsList(list);
    }
  }
  const bool ignore = point != nullptr && point->HasFlags(SquadObjectiveFlag::kIgnoreDamage);
  for (int32_t i = 0; i < m_memberCount; ++i) {
    CSoldierAI* ai = m_members[i]->AI();
    AIDamageRecord* record = ai != nullptr ? ai->GetDamageRecord() : nullptr;
    if (record == nullptr) continue;
    if (ignore) {
      record->flags |= AIDamageRecord::kIgnoresDamage;
    } else {
      // Clearing matters as much as setting: members that leave an ignore-damage point would
      // otherwise keep the bit at the next one.
      record->flags &= ~AIDamageRecord::kIgnoresDamage;
    }
  }
  const uint32_t mode = point != nullptr ? point->MovementMode() : kSquadMovementModeDefault;
  for (int32_t i = 0; i < m_memberCount; ++i) {
    CSoldierAI* ai = m_members[i]->AI();
    CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
    CLodClient* component = soldier != nullptr ? soldier->GetDetailRegistration() : nullptr;
    if (component == nullptr) break;
    SquadOrderFlags_Set(component, mode);
  }
}

bool CSquad::RouteObjectiveAccepts(const FlexPropList* groupList) const {
  const CSquadObjective* point = m_objectives.Current();
  return point == nullptr || point->Accepts(groupList);
}

void CSquad::OnTrackedRemoved(int32_t removed) {
  // With a shared index of 5, removing 5 clears the target, removing 3 makes it 4, and removing 7
  // changes nothing. An index of -1 is below every valid entry and stays.
  if (m_shared.index == removed) {
    ClearSharedTarget();
  } else if (m_shared.index > removed) {
    --m_shared.index;
  }
}
