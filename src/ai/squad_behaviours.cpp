/*
 * Creates squad behaviours and works out where the members of the formation and gather kinds
 * should stand. A new behaviour is bound to its squad by Init; after that Notify only raises
 * flags, and the next Update acts on them and clears them. Replanning writes a snapped position
 * into each member, while the order position follows the first member's soldier between plans.
 */
#include "ai/squad_behaviours.h"

#include <new>

#include "ai/nav_regions.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "engine/math/scalar.h"
#include "player/character/soldier.h"

namespace {

constexpr char kSquadBehaviourTag[] = "CSquadBehaviour";

RQ::Vector3 BehaviourSnapped(const RQ::Vector3& point) {
  float p[3] = {point.x, point.y, point.z};
  // The search works in place on the array: what it leaves there is the snapped point.
  NavRegions_FindNearestRegion(p);
  return RQ::Vector3(p[0], p[1], p[2]);
}

}  // namespace

// ---- the base ----

CSquadBehaviour::~CSquadBehaviour() = default;

void CSquadBehaviour::Init(CSquad* squad, int32_t kind) {
  m_squad = squad;
  m_kind = kind;
}

void CSquadBehaviour::Update(float) {}

float CSquadBehaviour::GetFacing() const {
  const RQ::Vector3 facing =
      m_squad != nullptr ? m_squad->Objectives().GetTargetFacing() : RQ::Vector3(0.0f, 0.0f, 0.0f);
  return RQ::Heading(facing.x, facing.y);
}

bool CSquadBehaviour::IsInactive() const { return m_squad == nullptr || m_squad->MemberCount() == 0; }

int32_t CSquadBehaviour::GetTeam() const {
  const SquadMember* last = m_squad != nullptr ? m_squad->Member(m_squad->MemberCount() - 1) : nullptr;
  return last != nullptr && last->AI() != nullptr ? last->AI()->GetTeam() : 0;
}

// ---- the follow kinds ----

void CFollowSquadBehaviour::Notify(int32_t code) {
  switch (code) {
    case SquadNotify::kMemberAdded:
      // A newcomer needs a place and also the objective's settings, so only this notification
      // raises both flags.
      m_replan = 1;
      m_reapply = 1;
      return;
    case SquadNotify::kMemberRemoved:
    case SquadNotify::kPointChanged:
    case SquadNotify::kAssigned:
      m_replan = 1;
      return;
    default:
      return;
  }
}

void CFollowSquadBehaviour::Update(float) {
  // An empty squad drops its pending changes. Past this test there is a squad with at least one
  // member, which Replan depends on: it uses the squad unchecked, and the formation kind divides
  // by the member count.
  if (IsInactive()) {
    m_replan = 0;
    m_reapply = 0;
    return;
  }
  const bool replanned = m_replan != 0;
  if (replanned) Replan();
  if (m_reapply != 0) Squad()->ApplyObjectiveSettings();
  // Replan has already stored the leader's position, so it is read here only when no plan ran.
  if (!replanned) m_orderPosition = LeaderPosition();
  m_replan = 0;
  m_reapply = 0;
}

RQ::Vector3 CFollowSquadBehaviour::LeaderPosition() const {
  // These kinds never have a leader: the first member leads.
  const SquadMember* first = Squad() != nullptr ? Squad()->Member(0) : nullptr;
  CSoldierAI* ai = first != nullptr ? first->AI() : nullptr;
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  if (soldier == nullptr) return m_orderPosition;
  RQ::Vector3 at;
  soldier->GetPosition(at);
  return at;
}

void CFormationSquadBehaviour::Replan() {
  CSquad* squad = Squad();
  m_orderPosition = LeaderPosition();
  const int32_t n = squad->MemberCount();
  RQ::Vector3 centroid(0.0f, 0.0f, 0.0f);
  for (int32_t i = 0; i < n; ++i) centroid += squad->Member(i)->GetStartPosition();
  centroid *= 1.0f / static_cast<float>(n);
  const RQ::Vector3 target = squad->Objectives().GetTargetPosition();
  for (int32_t i = 0; i < n; ++i) {
    SquadMember* member = squad->Member(i);
    // With start x of 0 and 4 the centroid is 2, so a target x of 10 gives places 8 and 12 before
    // snapping.
    RQ::Vector3 place = target;
    place += member->GetStartPosition();
    place -= centroid;
    member->assignedPosition = BehaviourSnapped(place);
    member->assignedValid = 1;
  }
}

void CGatherSquadBehaviour::Replan() {
  CSquad* squad = Squad();
  m_orderPosition = LeaderPosition();
  // Snapped once, before the loop, so the members share one identical point.
  const RQ::Vector3 target = BehaviourSnapped(squad->Objectives().GetTargetPosition());
  for (int32_t i = 0; i < squad->MemberCount(); ++i) {
    SquadMember* member = squad->Member(i);
    member->assignedPosition = target;
    member->assignedValid = 1;
  }
}

CSquadBehaviour* SquadBehaviour_Make(int32_t kind) {
  if (Squads_AllocationRefused(kSquadBehaviourTag)) return nullptr;
  switch (kind) {
    case SquadBehaviourKind::kKeepFormation:
      return new (std::nothrow) CFormationSquadBehaviour();
    case SquadBehaviourKind::kGather:
      return new (std::nothrow) CGatherSquadBehaviour();
    default:
      return new (std::nothrow) CTacticalSquadBehaviour();
  }
}
