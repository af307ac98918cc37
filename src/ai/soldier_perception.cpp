/*
 * Senses for one soldier on two timers, a short one for being noticed and a longer one for
 * choosing a target and a danger. Update runs whichever passes are due, then classifies the
 * target's weapon and lets the tracker tick. Components find each other through a shared registry,
 * and one soldier's check can settle another's result for the same frame, so ResetFrameVisibility
 * has to run between frames for new answers. The nearest enemy squad is stored on the squad
 * itself, and threat flags are pushed into each member's component.
 */
#include "ai/soldier_perception.h"

#include <cmath>
#include <cstring>

#include "ai/ai_dangers.h"
#include "ai/damage_record.h"
#include "ai/soldier_ai.h"
#include "ai/squad_objective.h"
#include "ai/squads.h"
#include "engine/math/scalar.h"
#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/scene/scene_root.h"
#include "player/character/soldier.h"
#include "player/player.h"

namespace {

// Slots are freed in place, so there may be gaps between entries. Scans therefore count the
// entries they meet and stop at gRegistryCount: with components in slots 0, 4 and 9, a scan ends
// after slot 9.
CSoldierPerception* gRegistry[CSoldierPerception::kRegistrySize] = {};
int32_t gRegistryCount = 0;

constexpr uint32_t kDemoCharge = 0xB73A8280u;  // "DemoCharge"

float DistanceSq(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Compares addresses only and never reads through the pointer, so it may be asked about a danger
// that no longer exists.
bool DangerListed(const CAIDanger* danger) {
  if (danger == nullptr) return false;
  const AIDangerList& list = AIDangerList_Get();
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list[i] == danger) return true;
  }
  return false;
}

}  // namespace

CSoldierPerception::CSoldierPerception() {
  if (gRegistryCount == 0) std::memset(gRegistry, 0, sizeof gRegistry);
  for (int32_t i = 0; i < kRegistrySize; ++i) {
    if (gRegistry[i] != nullptr) continue;
    gRegistry[i] = this;
    // The slot is remembered so that the destructor can free it without a search; it stays -1 when
    // no slot was free.
    m_registryIndex = i;
    ++gRegistryCount;
    return;
  }
  // Full: not listed; the destructor then leaves every entry and the count alone.
}

CSoldierPerception::~CSoldierPerception() {
  if (m_registryIndex < 0 || gRegistry[m_registryIndex] != this) return;
  gRegistry[m_registryIndex] = nullptr;
  if (--gRegistryCount == 0) std::memset(gRegistry, 0, sizeof gRegistry);
}

int32_t CSoldierPerception::RegistryCount() { return gRegistryCount; }

CSoldierPerception* CSoldierPerception::RegistryEntry(int32_t i) {
  return i >= 0 && i < kRegistrySize ? gRegistry[i] : nullptr;
}

void CSoldierPerception::ResetFrameVisibility() {
  int32_t seen = 0;
  for (int32_t i = 0; i < kRegistrySize && seen < gRegistryCount; ++i) {
    if (gRegistry[i] == nullptr) continue;
    ++seen;
    gRegistry[i]->m_visibilityDone = 0;
  }
}

void CSoldierPerception::Init(CSoldierAI* ai, int32_t team, float targetRange,
                              CAITrackedObject* trackable) {
  m_ai = ai;
  m_tracker.Init(team, targetRange, trackable, ai);
  // Leaves the stopped state a new component starts in. Both timers start at their full period, so
  // the first Update runs both passes.
  m_state = 0;
}

void CSoldierPerception::Update(float seconds) {
  if (m_state == 1 || m_ai == nullptr) return;
  // The timer is tested before time is added, so a pass falls on the update after the period is
  // reached. With updates of 0.02 s, one update runs the pass, the next only adds 0.02, and the
  // third runs it again.
  if (m_visibilityTimer >= kVisibilityPeriod) {
    ComputeVisibility();
    m_visibilityTimer = 0.0f;
    FindNearestEnemySquad();
  } else {
    m_visibilityTimer += seconds;
  }
  // State 2 is a request for a full pass now, whatever the timer says; the reset to 0 further down
  // uses it up.
  if (m_senseTimer >= kSensePeriod || m_state == 2) {
    m_tracker.SelectTarget();
    FindNearestDanger(m_ai->GetOwnerPosition(), 0);
    m_senseTimer = 0.0f;
  } else {
    m_senseTimer += seconds;
    // Between full passes the soldier can still take part in its squad's choice of target without
    // a selection of its own.
    m_tracker.ShareSquadTarget();
  }
  // Runs after the target may have changed, so the flags describe the target held now.
  ClassifyTargetThreat();
  m_state = 0;
  m_tracker.Tick(seconds);
}

void CSoldierPerception::ComputeVisibility() {
  if (m_visibilityDone != 0 || m_ai == nullptr) return;
  m_visible = 0;
  int32_t seen = 0;
  for (int32_t i = 0; i < kRegistrySize && seen < gRegistryCount; ++i) {
    CSoldierPerception* c = gRegistry[i];
    if (c == nullptr) continue;
    ++seen;
    // A component already done this frame is passed over. Since this one is marked done at the
    // end, a pair of soldiers gets at most one draw between resets.
    if (c == this || c->m_visibilityDone != 0 || c->m_ai == nullptr) continue;
    // The other soldier does the noticing here and this one is noticed.
    if (SoldierNotices(*c, *m_ai)) {
      m_visible = 1;
      break;
    }
  }
  if (m_visible == 0) {
    const int32_t players = GetPlayerCount();
    for (int32_t i = 0; i < players; ++i) {
      CPlayer* player = GetPlayerByIndex(i);
      if (player == nullptr) break;
      if (player->GetAvatarBody() != nullptr && PlayerNotices(*player)) {
        m_visible = 1;
        break;
      }
    }
  }
  m_visibilityDone = 1;
}

bool CSoldierPerception::SoldierNotices(CSoldierPerception& c, CSoldierAI& a) {
  if (a.DamageState() == AIDamageRecord::kDead || !(a.Health() > 0.0f)) return false;
  if (!CSoldierAI::AreEnemyTeams(c.m_ai->GetTeam(), a.GetTeam())) return false;
  const RQ::Vector3 from = c.m_ai->GetOwnerPosition();
  const RQ::Vector3 to = a.GetOwnerPosition();
  const float d = std::sqrt(DistanceSq(from, to));
  const float r = RandomRangeFloat(kSoldierNoticeMin, kSoldierNoticeMax);
  // The draw lies in [5, 9), so an enemy at 4 always notices and one at 9 never does; at 7 it
  // takes a draw of 7 or more.
  if (!(r >= d)) return false;
  // Noticing works both ways: c is settled as visible too, and its own ComputeVisibility then
  // returns at once this frame.
  c.m_visibilityDone = 1;
  c.m_visible = 1;
  return true;
}

bool CSoldierPerception::PlayerNotices(CPlayer& p) {
  if (!(p.GetHealth() > 0.0f)) return false;
  if (!CSoldierAI::AreEnemyTeams(m_ai->GetTeam(), p.GetTeam())) return false;
  RQ::Vector3 at;
  p.GetPosition(at);
  // Squares are compared to spare the root: up to 49 counts, so exactly 7 is still noticed. Unlike
  // between soldiers, there is no draw.
  return DistanceSq(m_ai->GetOwnerPosition(), at) <= kPlayerNoticeRange * kPlayerNoticeRange;
}

bool CSoldierPerception::Accepts(const CGameObject* object) const {
  if (object == nullptr) return false;
  if (const CAITrackedObject* tracked = object->GetAITrackable()) {
    return m_tracker.IsAcceptable(tracked);
  }
  // An object outside the registry has no group list.
  const CSquad* squad = Squad();
  return squad == nullptr || squad->RouteObjectiveAccepts(nullptr);
}

CSquad* CSoldierPerception::Squad() const {
  SquadMember* member = m_ai != nullptr ? m_ai->GetSquadMember() : nullptr;
  return member != nullptr ? member->GetSquad() : nullptr;
}

float CSoldierPerception::SquadThreatHeading() const {
  const CSoldier* soldier = m_ai != nullptr ? m_ai->GetOwner() : nullptr;
  if (soldier == nullptr) return 0.0f;
  const RQ::Vector3 forward = soldier->WorldMatrix().Row(1);
  const float own = RQ::Heading(forward.x, forward.y);
  // Without a squad, or with no enemy squad and no player to face, the soldier keeps its own.
  CSquad* squad = Squad();
  if (squad == nullptr) return own;
  const RQ::Vector3 from = squad->GetOrderPosition();
  RQ::Vector3 to;
  if (const CSquad* enemy = squad->NearestEnemySquad()) {
    to = enemy->GetOrderPosition();
  } else if (CPlayer* player = Squads_FirstPlayer()) {
    player->GetPosition(to);
  } else {
    return own;
  }
  return RQ::Heading(to.x - from.x, to.y - from.y);
}

void CSoldierPerception::FindNearestEnemySquad() {
  // A soldier without a squad has no nearest enemy squad to keep.
  CSquad* own = Squad();
  const CSquadManager* manager = SquadManager_Get();
  // The answer belongs to the squad, so the first member to get here does the scan and the others
  // return while it is known. Finding no enemy is stored as well, as null.
  if (own == nullptr || own->NearestEnemySquadKnown()) return;
  const int32_t team = own->GetTeam();
  const RQ::Vector3 at = own->GetOrderPosition();
  CSquad* best = nullptr;
  float bestD = 3.4028235e38f;
  for (int32_t i = 0; manager != nullptr; ++i) {
    CSquad* q = manager->SquadAt(i);
    if (q == nullptr) break;
    // A squad of team 3 counts every other active squad as an enemy, even another of team 3; other
    // teams skip their own side.
    if (q == own || q->IsInactive() || (team != 3 && q->GetTeam() == team)) continue;
    const float d = DistanceSq(q->GetOrderPosition(), at);
    if (d < bestD) {
      best = q;
      bestD = d;
    }
  }
  own->SetNearestEnemySquad(best);
}

void CSoldierPerception::ClassifyTargetThreat() {
  // Starting from zero drops bits that squadmates added earlier, so a shared flag lasts only until
  // this soldier's next classification. A rapid-fire weapon of the mounted class gives 0x2 | 0x8 =
  // 0xA.
  m_threatFlags = 0;
  const CAITrackedObject* target = m_tracker.GetTarget();
  if (target == nullptr) return;
  uint32_t weaponClass = 0, weaponType = 0;
  if (target->GetWeapon(&weaponClass, &weaponType)) {
    if (AITracked_IsRapidWeapon(weaponType)) m_threatFlags |= kThreatRapidFire;
    if (AITracked_IsExplosiveWeapon(weaponType)) m_threatFlags |= kThreatExplosive;
    if (weaponClass == kAIMountedGunClass) m_threatFlags |= kThreatMounted;
  }
  // Every member of the squad, this soldier included, ORs them in; without a squad the flags
  // stay the soldier's own.
  const CSquad* squad = Squad();
  if (squad == nullptr) return;
  for (int32_t i = 0; i < squad->MemberCount(); ++i) {
    const SquadMember* member = squad->Member(i);
    if (member != nullptr && member->AI() != nullptr) {
      member->AI()->Perception().OrThreatFlags(m_threatFlags);
    }
  }
}

// The previous danger is dropped first, so the result is null when none is in range. Kind 0
// accepts any kind.
void CSoldierPerception::FindNearestDanger(const RQ::Vector3& position, uint32_t kind) {
  m_danger = nullptr;
  const AIDangerList& list = AIDangerList_Get();
  float best = 0.0f;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const CAIDanger* danger = list[i];
    if (danger == nullptr) break;
    if (kind != 0 && danger->kind != kind) continue;
    const float d = DistanceSq(danger->position, position);
    // The position must be strictly inside the danger's own radius: with radius 5, a squared
    // distance of 24 counts and 25 does not.
    if (!(d < danger->radius * danger->radius)) continue;
    // Ends the search at once, even if a nearer danger of another kind was already found.
    if (kind == 0 && danger->kind == kDemoCharge) {
      m_danger = danger;
      return;
    }
    // The null test lets the first danger in range through, since best starts at 0 and no distance
    // could be below it.
    if (m_danger == nullptr || d < best) {
      m_danger = danger;
      best = d;
    }
  }
}

const CAIDanger* CSoldierPerception::Danger() const {
  // A danger may expire between two sensing passes; one that left the list is no reference.
  return DangerListed(m_danger) ? m_danger : nullptr;
}

uint32_t CSoldierPerception::DangerKind() const {
  const CAIDanger* danger = Danger();
  return danger != nullptr ? danger->kind : 0;
}
