/*
 * Holds one current target for a soldier's AI or for the player and keeps its sight, distance and
 * timers. SelectTarget refreshes a target it still has; without one it filters the tracked objects
 * through IsCandidate, scores them and tests lines of sight from the best score down. SetTarget
 * links the choice and offers it to the squad, from where ShareSquadTarget can pick it up for
 * another member. The link drops the target when its object is deleted.
 */
#include "ai/ai_target_tracker.h"

#include <algorithm>
#include <cmath>

#include "ai/ai_events.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "ai/tactics.h"
#include "object/scene/game_object.h"
#include "physics/collision_queries.h"
#include "player/character/soldier.h"
#include "player/player_target_tracking.h"

namespace {

struct Candidate {
  CAITrackedObject* object;
  float score;
  int32_t index;
};
// Shared by every tracker: selections run one at a time on the main thread.
Candidate gCandidates[CAITargetTracker::kCandidates];

float TrackerPointDistance(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The limits belong to the nearer class: a distance of exactly kNearClass gives 0 and exactly
// kMiddleClass gives 1.
uint32_t ClassOf(float d) {
  if (d > CAITargetTracker::kMiddleClass) return 2;
  if (d > CAITargetTracker::kNearClass) return 1;
  return 0;
}

}  // namespace

void CAITargetTracker::TargetLink::OnNotify(CObservable*, int32_t code) {
  if ((code & kNotifyDeleted) != 0) m_tracker.Drop();
}

CAITargetTracker::CAITargetTracker() = default;
CAITargetTracker::~CAITargetTracker() { m_link.SetSubject(nullptr); }

CAITrackedObject* CAITargetTracker::GetTarget() const {
  return static_cast<CAITrackedObject*>(m_link.Subject());
}

// m_trackingTime is left alone: after a drop GetTarget is null, so the next SetTarget counts as a
// change and zeroes it, even for the same object.
void CAITargetTracker::Drop() {
  m_link.SetSubject(nullptr);
  m_visible = m_previouslyVisible = 0;
  m_timeSinceSeen = 0.0f;
  m_threat = 0.0f;
  m_distanceClass = 2;
  m_distance = 0.0f;
}

void CAITargetTracker::Init(int32_t team, float maximumRange, CAITrackedObject* owner,
                            CSoldierAI* ai) {
  Drop();
  m_aimTime = m_forgetTime = 1.0f;
  m_team = team;
  m_maximumRange = maximumRange;
  m_owner = owner;
  m_ai = ai;
  m_timeSinceAttacked = kNeverSeen;
  if (ai != nullptr) {
    if (const AIArchetype* archetype = ai->GetArchetype()) {
      m_aimTime = archetype->aimTime;
      m_forgetTime = archetype->forgetTime;
    }
  }
}

void CAITargetTracker::InitPlayer(int32_t team, CAITrackedObject* owner) {
  Init(team, kPlayerRange, owner, nullptr);
}

void CAITargetTracker::UpdateDistance(const CAITrackedObject* object) {
  m_distance = object != nullptr ? DistanceTo(object) : 0.0f;
  m_distanceClass = object != nullptr ? ClassOf(m_distance) : 2;
}

float CAITargetTracker::DistanceTo(const CAITrackedObject* object) const {
  if (m_owner == nullptr || object == nullptr) return 0.0f;
  return AITracked_Distance(*m_owner, *object);
}

void CAITargetTracker::SetTarget(CAITrackedObject* object, float threat, bool visible,
                                 int32_t registryIndex) {
  // Compared before the link is changed; afterwards the two would be equal and m_trackingTime
  // would never restart.
  const bool changed = object != GetTarget();
  m_link.SetSubject(object);
  m_threat = threat;
  m_timeSinceSeen = 0.0f;
  m_visible = m_previouslyVisible = visible ? 1 : 0;
  UpdateDistance(object);
  if (changed) m_trackingTime = 0.0f;
  // Without a squad (the player's tracker, a failed assignment) nothing is shared, no
  // tracker is added and no bit raised.
  CSquad* squad = Squad();
  if (squad == nullptr || object == nullptr) return;
  SquadSharedTarget& shared = squad->SharedTarget();
  // Only a higher threat replaces the squad's shared target; an equal one leaves it. An index of
  // -1, as OnAttackedBy passes, is looked up first.
  if (threat > shared.threat) {
    shared.index = registryIndex != -1 ? registryIndex : AITracked_IndexOf(object);
    shared.threat = threat;
    shared.visible = visible ? 1 : 0;
  }
  // The first of a squad to track an object tells the other side's soldiers it was spotted.
  if (object->AddTracker(squad)) {
    const int32_t team = object->GetSide();
    if (team == 1) AIEventFlags_Set(AIEVT_AXIS_ESPT);
    if (team == 2) AIEventFlags_Set(AIEVT_ALLIED_ESPT);
  }
}

CSquad* CAITargetTracker::Squad() const {
  SquadMember* member = m_ai != nullptr ? m_ai->GetSquadMember() : nullptr;
  return member != nullptr ? member->GetSquad() : nullptr;
}

CAITrackedObject* CAITargetTracker::Forget(CAITrackedObject* object) {
  CAITrackedObject* previous = GetTarget();
  if (object != nullptr && object == previous) Drop();
  return previous;
}

float CAITargetTracker::TimeSinceSeen(const CAITrackedObject* object) const {
  return IsTarget(object) ? m_timeSinceSeen : kNeverSeen;
}

float CAITargetTracker::TrackingFraction(const CAITrackedObject* object) const {
  if (!IsTarget(object)) return 1.0f;
  // Grows from 0 to 1 over the aim time: 0.5 tracked of an aim time of 2 gives 0.25. An aim time
  // of 0 counts as fully tracked, which avoids the division.
  const float f = m_aimTime > 0.0f ? m_trackingTime / m_aimTime : 1.0f;
  return f < 1.0f ? f : 1.0f;
}

void CAITargetTracker::Tick(float dt) {
  m_timeSinceSeen += dt;
  m_trackingTime += dt;
  m_timeSinceAttacked += dt;
  // A target unseen for longer than the forget time is kept, but its aiming progress is held at 0
  // until it is seen again.
  if (m_timeSinceSeen > m_forgetTime) m_trackingTime = 0.0f;
}

void CAITargetTracker::EyePoint(RQ::Vector3* out) const {
  if (m_ai != nullptr) {
    m_ai->GetHeadPosition(*out);
  } else if (m_owner != nullptr) {
    m_owner->GetPosition(out);
  }
}

bool CAITargetTracker::RayClear(CAITrackedObject* object) const {
  RQ::Vector3 eye(0.0f, 0.0f, 0.0f), aim(0.0f, 0.0f, 0.0f);
  EyePoint(&eye);
  object->GetAimPoint(0.0f, eye, &aim);
  const float from[3] = {eye.x, eye.y, eye.z};
  const float to[3] = {aim.x, aim.y, aim.z};
  const void* ignore = m_owner != nullptr ? m_owner->GetOwner() : nullptr;
  return !PhysicsRayCast(from, to, ignore, nullptr, nullptr, kVisibilityFilter);
}

bool CAITargetTracker::UpdateVisibility(CAITrackedObject* object) {
  if (object == nullptr) return false;
  const bool clear = RayClear(object);
  if (IsTarget(object)) {
    // Only the current target's state is written; for another object this is a plain ray test.
    // While the target is hidden its last threat stays and m_timeSinceSeen runs on through Tick.
    m_previouslyVisible = m_visible;
    m_visible = clear ? 1 : 0;
    if (clear) {
      m_threat = m_owner != nullptr ? object->Score(*m_owner) : m_threat;
      m_timeSinceSeen = 0.0f;
    }
  }
  return clear;
}

int32_t CAITargetTracker::Team() const {
  // A spawner may set the soldier's side after its AI was initialised.
  return m_ai != nullptr ? m_ai->GetTeam() : m_team;
}

bool CAITargetTracker::TeamAllows(const CAITrackedObject* object) const {
  const int32_t team = object->GetSide();
  if (team == 0) return false;
  // Side 3 has enemies within itself: two of its members may target each other, while a member of
  // side 1 may not target side 1. The next test keeps the owner from choosing itself.
  if (team == Team() && team != 3) return false;
  if (team == 3 && object == m_owner) return false;
  return true;
}

bool CAITargetTracker::IsAcceptable(const CAITrackedObject* object) const {
  if (object == nullptr) return false;
  const CSquad* squad = Squad();
  return squad == nullptr || squad->RouteObjectiveAccepts(object->GetGroupList());
}

bool CAITargetTracker::IsCandidate(const CAITrackedObject* object, bool checkFacing) const {
  if (object == nullptr || !TeamAllows(object)) return false;
  if (!(object->GetHealth() > 0.0f)) return false;
  const float d = DistanceTo(object);
  if (d > m_maximumRange) return false;
  CGameObject* owner = object->GetOwner();
  if (owner != nullptr && owner->AsSoldier() != nullptr && d < 0.25f) return false;
  if (!IsAcceptable(object)) return false;
  // The facing test applies only to far objects. DistanceTo gives 0 without an owner, so with a
  // limit that is not negative m_owner is set whenever this branch runs. For a unit head axis, a
  // dot below 0.25 means more than about 75 degrees off it; without a head matrix the object
  // passes.
  if (checkFacing && d > kMiddleClass && m_ai != nullptr && m_ai->GetOwner() != nullptr) {
    RQ::Matrix4 head;
    if (m_ai->GetOwner()->GetHeadMatrix(head)) {
      RQ::Vector3 from, to;
      m_owner->GetPosition(&from);
      object->GetPosition(&to);
      const float length = TrackerPointDistance(from, to);
      const float dot = length > 0.0f ? ((to.x - from.x) * head.m[4] + (to.y - from.y) * head.m[5] +
                                         (to.z - from.z) * head.m[6]) / length
                                      : 0.0f;
      if (dot < 0.25f) return false;
    }
  }
  return true;
}

void CAITargetTracker::SelectTarget() {
  if (m_dropRequest != 0 || m_dropAndResetRequest != 0) Drop();
  m_dropRequest = 0;
  if (CAITrackedObject* target = GetTarget()) {
    // A target still held is refreshed and kept, even if another object would score higher by now.
    UpdateVisibility(target);
    UpdateDistance(target);
    return;
  }
  int32_t count = 0;
  for (int32_t i = 0; i < AITrackedObjects_Count() && count < kCandidates; ++i) {
    CAITrackedObject* entry = AITracked_Get(i);
    if (entry == nullptr) break;
    if (!IsCandidate(entry, false)) continue;
    const float score = (m_owner != nullptr ? entry->Score(*m_owner) : 0.0f) + AIAttention_Bonus(entry);
    gCandidates[count++] = Candidate{entry, score, i};
  }
  // Having nothing to choose leaves the attention bonuses and a drop-and-reset request standing
  // for the next selection.
  if (count == 0) return;
  std::sort(gCandidates, gCandidates + count,
            [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // Only the best few get a ray; the first with a clear line wins even if it is not the top score.
  const int32_t n = std::min(count, kRayTested);
  bool seen = false;
  for (int32_t i = 0; i < n && !seen; ++i) {
    if (RayClear(gCandidates[i].object)) {
      SetTarget(gCandidates[i].object, gCandidates[i].score, true, gCandidates[i].index);
      seen = true;
    }
  }
  if (!seen) {
    const CSquad* squad = Squad();
    for (int32_t i = 0; i < n; ++i) {
      const bool tracked = squad != nullptr && gCandidates[i].object->IsTrackedBy(squad);
      if (tracked || ClassOf(DistanceTo(gCandidates[i].object)) != 2) {
        SetTarget(gCandidates[i].object, gCandidates[i].score, false, gCandidates[i].index);
      }
    }
  }
  AIAttention_Clear();
  // The reset comes after the choice, so whatever the AI starts afresh finds the new target in
  // place.
  if (m_dropAndResetRequest != 0 && m_ai != nullptr) m_ai->ResetActions();
  m_dropAndResetRequest = 0;
}

CAITrackedObject* CAITargetTracker::ShareSquadTarget() {
  CAITrackedObject* target = GetTarget();
  // A living target is returned as it is. Otherwise the request below makes the next SelectTarget
  // choose anew, and without a squad the dead or null target is returned meanwhile.
  if (target != nullptr && target->GetHealth() > 0.0f) return target;
  m_dropRequest = 1;
  CSquad* squad = Squad();
  if (squad == nullptr) return target;
  const int32_t i = squad->SharedTarget().index;
  CAITrackedObject* entry = AITracked_Get(i);
  if (entry == nullptr) {
    // Out of range or gone: nothing is shared any more.
    squad->ClearSharedTarget();
  } else if (IsCandidate(entry, false)) {
    SetTarget(entry, m_owner != nullptr ? entry->Score(*m_owner) : 0.0f, false, i);
  }
  return GetTarget();
}

void CAITargetTracker::OnAttackedBy(CAITrackedObject* object, float threat, int32_t level) {
  if (object == nullptr || m_ai == nullptr || level >= 2) return;
  // An attack replaces only a target in a farther class than level: level 0 replaces one of class
  // 1 or 2, level 1 only one of class 2. Range, side and health are not tested here.
  if (GetTarget() != nullptr && !(m_distanceClass > static_cast<uint32_t>(level))) return;
  CTactic* closeCombat = Tactic_FindByCrc(TacticHash::kCloseCombat);
  if (closeCombat != nullptr && m_ai->GetTacticsResult() == closeCombat) return;
  if (!IsAcceptable(object)) return;
  m_ai->ResetActions();
  m_timeSinceAttacked = 0.0f;
  SetTarget(object, threat, true, -1);
}

// Takes the first living enemy in registry order without testing range, sight or the squad's
// route. Its threat of 0 does not displace a shared target whose threat is 0 or more.
CAITrackedObject* CAITargetTracker::FindFirstEnemy() {
  for (int32_t i = 0; i < AITrackedObjects_Count(); ++i) {
    CAITrackedObject* entry = AITracked_Get(i);
    if (entry == nullptr) break;
    if (!TeamAllows(entry) || !(entry->GetHealth() > 0.0f)) continue;
    SetTarget(entry, 0.0f, false, i);
    return entry;
  }
  return nullptr;
}

// ---- the player's ----

bool CAIPlayerTargetTracker::IsCandidate(const CAITrackedObject* object, bool) const {
  // The player's rule is looser: health, facing, the squad's route and the minimum distance to a
  // soldier are not tested.
  if (object == nullptr) return false;
  const int32_t team = object->GetSide();
  if (team == 0) return false;
  if (team == Team() && Team() != 3) return false;
  return !(DistanceTo(object) > MaximumRange());
}

void CAIPlayerTargetTracker::GetAimPoint(RQ::Vector3* out) const {
  if (m_owner != nullptr && out != nullptr) m_owner->GetAimPoint(0.0f, RQ::Vector3(0, 0, 0), out);
}

void CAIPlayerTargetTracker::EyePoint(RQ::Vector3* out) const {
  if (m_owner != nullptr) m_owner->GetShotPoint(0.0f, RQ::Vector3(0, 0, 0), out);
}

namespace {

// Puts a tracker behind the PlayerTargetTracking interface. Init has to run before Select, since
// it gives the tracker its side, range and owner.
class PlayerTracking final : public PlayerTargetTracking {
 public:
  void Init(int32_t team, CAITrackedObject* owner) override { m_tracker.InitPlayer(team, owner); }
  void Select() override { m_tracker.SelectTarget(); }
  CAITrackedObject* Target() const override { return m_tracker.GetTarget(); }

 private:
  CAIPlayerTargetTracker m_tracker;
};

PlayerTargetTracking* MakePlayerTracking() { return new PlayerTracking(); }

}  // namespace

const PlayerTargetTrackingMaker& AIPlayerTargetTracking_Maker() {
  // Built on the first call, so it is ready however early in start-up it is asked for.
  static const PlayerTargetTrackingMaker maker{&MakePlayerTracking};
  return maker;
}
