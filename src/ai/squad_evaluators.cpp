/*
 * Decides for one squad at a time what it should do next, and where. EvaluateSquad scores each
 * evaluator between 0 and 1, takes the highest and applies it, which may replace the squad's
 * objectives with a single point of the tactical squad's route. Scoring also stores the chosen
 * point in shared state that applying reads, so both steps must run for one squad before another
 * is scored. Component scores are cached, and a timer decides when they and the knowledge about
 * the player are renewed. SquadEvaluators_Create has to run first, since it marks the caches as
 * empty.
 */
#include "ai/squad_evaluators.h"

#include <cmath>

#include "ai/ai_random.h"
#include "ai/soldier_ai.h"
#include "ai/squad_behaviours.h"
#include "ai/squad_manager.h"
#include "ai/squad_objective.h"
#include "ai/squad_objective_list.h"
#include "ai/squads.h"
#include "logic/objective_list.h"
#include "player/player.h"
#include "player/player_services.h"

namespace {

constexpr float kEvaluatorSecondsPerTick = 0.016683351f;
constexpr float kNearPlayerRouteSq = 400.0f;   // 20
constexpr float kHoldDistanceSq = 625.0f;      // 25
constexpr float kRoamNearSq = 900.0f;          // 30
constexpr float kRoamFarSq = 4225.0f;          // 65
constexpr float kAttackFloor = 0.25f;
constexpr float kRoamChance = 40.0f;
constexpr float kEscortTieChance = 25.0f;
constexpr int32_t kRouteEnemyOdds = 0;
constexpr int32_t kRouteFriendly = 3;
constexpr int32_t kRouteNearPlayer = 4;

// State shared between scoring, applying and the timer. A cache entry below 0 has not been
// computed, which works because real scores are not negative. The chosen pointers are borrowed
// from the route's list and are not freed here.
struct EvaluatorState {
  bool made = false;
  float refresh = 0.0f;
  SquadKnowledge knowledge;
  float squadCache[kSquadScoreCacheSquads][2];
  float routeCache[kSquadScoreCachePoints][5];
  // The evaluators' own fields: B, C, D and E's chosen points; E's last and applied scores.
  CSquadObjective* chosen[kSquadEvaluatorCount] = {};
  float escortLast = 0.0f;
  float escortApplied = 0.0f;
};
EvaluatorState gEvaluators;
SquadEvaluationObserver gEvaluationObserver = nullptr;

float EvaluatorDistSq(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

void ClearEvaluatorCaches() {
  for (auto& entry : gEvaluators.squadCache) entry[0] = entry[1] = -1.0f;
  for (auto& entry : gEvaluators.routeCache) {
    for (float& v : entry) v = -1.0f;
  }
}

CSquad* TacticalSquadOfManager() {
  const CSquadManager* manager = SquadManager_Get();
  return manager != nullptr ? manager->TacticalSquad() : nullptr;
}

// The searches below run over the points of the manager's tactical squad, not of the squad being
// scored. Null without such a squad, and the search loops then do not run.
const SquadObjectiveList* TacticalRoute() {
  const CSquad* tactical = TacticalSquadOfManager();
  return tactical != nullptr ? &tactical->Objectives() : nullptr;
}

bool SinglePlayer() { return !GetPlayerServices().IsMultiplayer(); }
bool MissionOneActive() { return ObjectiveList::Instance().GetState(1) == kObjectiveActive; }

bool FirstPlayerAt(RQ::Vector3* at, int32_t* team) {
  CPlayer* player = Squads_FirstPlayer();
  if (player == nullptr) return false;
  player->GetPosition(*at);
  if (team != nullptr) *team = player->GetTeam();
  return true;
}

// ---- the squads' own scores ----

float ComputeSquadScore(const CSquad* squad, int32_t kind) {
  // Averages the members that have an AI and turns the mean into a score. Health ratios of 1.0 and
  // 0.5 average 0.75, which Health turns into about 0.55.
  float sum = 0.0f;
  int32_t counted = 0;
  for (int32_t i = 0; i < squad->MemberCount(); ++i) {
    const SquadMember* member = squad->Member(i);
    const CSoldierAI* ai = member != nullptr ? member->AI() : nullptr;
    if (ai == nullptr) continue;
    const AIDamageRecord* record = ai->GetDamageRecord();
    // The damage score reads raw health, as the data of the level expect it.
    if (kind == 0) {
      sum += record->maxHealth > 0.0f ? record->health / record->maxHealth : 0.0f;
    } else {
      sum += record->health;
    }
    ++counted;
  }
  const float mean = counted > 0 ? sum / static_cast<float>(counted) : 0.0f;
  return kind == 0 ? SquadScore::Health(mean, counted) : SquadScore::Damage(mean, counted);
}

float CachedSquadScore(const CSquad* squad, int32_t squadIndex, int32_t kind, bool refresh) {
  if (squadIndex < 0 || squadIndex >= kSquadScoreCacheSquads) return ComputeSquadScore(squad, kind);
  float& entry = gEvaluators.squadCache[squadIndex][kind];
  if (entry < 0.0f || refresh) {
    entry = 1.0f;
    entry = ComputeSquadScore(squad, kind);
  }
  return entry;
}

// ---- the route points' scores ----

// Members of the active squads other than this one that head for the point: of another team
// (`enemies`), or of the same (friendlies); every other squad counts as an enemy of team 3.
float HeadingFor(const CSquad* squad, const CSquadObjective* point, bool enemies) {
  // Points are compared by address, so a squad counts only if its current objective is this very
  // object. The scan stops at the first null squad. For team 3 the friendly count stays 0.
  const CSquadManager* manager = SquadManager_Get();
  if (manager == nullptr || point == nullptr) return 0.0f;
  const int32_t team = squad->GetTeam();
  float count = 0.0f;
  for (int32_t i = 0;; ++i) {
    const CSquad* other = manager->SquadAt(i);
    if (other == nullptr) break;
    if (other == squad || other->IsInactive() || other->Objectives().Current() != point) continue;
    const bool otherTeam = team == 3 || other->GetTeam() != team;
    if (otherTeam == enemies) count += static_cast<float>(other->MemberCount());
  }
  return count;
}

float ComputeRouteScore(const CSquad* squad, int32_t j, int32_t kind) {
  const SquadObjectiveList* route = TacticalRoute();
  const CSquadObjective* point = route != nullptr ? route->At(j) : nullptr;
  const int32_t team = squad->GetTeam();
  const SquadKnowledge& k = gEvaluators.knowledge;
  RQ::Vector3 player;
  int32_t playerTeam = 0;
  const bool hasPlayer = FirstPlayerAt(&player, &playerTeam);
  switch (kind) {
    case kRouteEnemyOdds: {
      float enemies = HeadingFor(squad, point, true);
      // The player adds one enemy at the route point nearest to them. Two enemies and the player
      // against 2 members give a ratio of 1.5 and a score of about 0.33; higher means better odds
      // for the squad.
      if (j == k.routeNearPlayer && hasPlayer && (playerTeam != team || team == 3)) enemies += 1.0f;
      return SquadScore::EnemyOdds(enemies, squad->MemberCount());
    }
    case kRouteFriendly: {
      if (team == 3) return 0.0f;
      float friendlies = HeadingFor(squad, point, false);
      if (j == k.routeNearPlayer && hasPlayer && playerTeam == team) friendlies += 1.0f;
      return SquadScore::FriendlyPresence(friendlies, false);
    }
    case kRouteNearPlayer: {
      if (k.missionObjective < 0 || !hasPlayer || point == nullptr) return 0.0f;
      RQ::Vector3 objective;
      ObjectiveList::Instance().GetPosition(k.missionObjective, &objective);
      return SquadScore::NearPlayer(player, objective, point->GetTargetPosition());
    }
    default:
      return 0.0f;
  }
}

float CachedRouteScore(const CSquad* squad, int32_t j, int32_t kind, bool refresh) {
  if (j < 0 || j >= kSquadScoreCachePoints) return ComputeRouteScore(squad, j, kind);
  // A row belongs to a route point, not to a squad: without refresh, a score computed for one
  // squad is what the next squad reads.
  float& entry = gEvaluators.routeCache[j][kind];
  if (entry < 0.0f || refresh) {
    entry = 1.0f;
    entry = ComputeRouteScore(squad, j, kind);
  }
  return entry;
}

// ---- gates ----

SquadGateInputs GateInputsOf(const CSquad* squad) {
  SquadGateInputs in;
  in.singlePlayer = SinglePlayer();
  in.gameMode = GetPlayerServices().GetGameMode();
  in.missionActive = MissionOneActive();
  in.team = squad->GetTeam();
  in.missionOverride = squad->MissionOverride();
  in.tacticalSquad = TacticalSquadOfManager() != nullptr;
  return in;
}

// ---- the five ----

float KeepRouteScore(const CSquad* squad) {
  const CSquadObjective* current = squad->Objectives().Current();
  if (current == nullptr) return 0.0f;
  // A route that goes on, or follows the player, scores 1. As this evaluator is tried first and a
  // later one must score strictly higher, nothing can then displace it.
  return current->NextId() != 0 || current->HasFlags(SquadObjectiveFlag::kFollowPlayer) ? 1.0f : 0.0f;
}

// A route point is worth the smaller of its enemy odds and the room left by friendlies, and the
// squad's health caps the best one. Odds of 0.67 with two friendlies (0.4) give 0.6; a health
// score of 0.5 lowers that to 0.5.
float AttackScore(const CSquad* squad, int32_t squadIndex, bool refresh) {
  const SquadObjectiveList* route = TacticalRoute();
  CSquadObjective*& chosen = gEvaluators.chosen[SquadEvaluator::kAttack];
  chosen = route != nullptr ? route->At(0) : nullptr;
  const float s0 = CachedSquadScore(squad, squadIndex, 0, refresh);
  float best = 0.0f;
  for (int32_t j = 0; route != nullptr && j < route->Count(); ++j) {
    const float odds = CachedRouteScore(squad, j, kRouteEnemyOdds, refresh);
    const float friendly = CachedRouteScore(squad, j, kRouteFriendly, refresh);
    const float v = std::fmin(odds, 1.0f - friendly);
    if (v > best) {
      best = v;
      chosen = route->At(j);
    }
  }
  const float score = std::fmin(s0, best);
  return score < kAttackFloor ? 0.0f : score;
}

float HoldScore(const CSquad* squad, int32_t squadIndex, bool refresh) {
  const float d = CachedSquadScore(squad, squadIndex, 1, refresh);
  return d * d;
}

float RoamScore(CSquad* squad, int32_t squadIndex, bool refresh) {
  const float score = std::sqrt(CachedSquadScore(squad, squadIndex, 0, refresh));
  CSquadObjective*& chosen = gEvaluators.chosen[SquadEvaluator::kRoam];
  const RQ::Vector3 order = squad->GetOrderPosition();
  CSquadObjective* current = squad->Objectives().Current();
  // A squad still more than 25 from its current point keeps heading there, unless it reports state
  // 2, so the random pick below is not redrawn on the way.
  if (current != nullptr && EvaluatorDistSq(current->GetTargetPosition(), order) > kHoldDistanceSq &&
      !squad->IsTacticalInState2()) {
    chosen = current;
    return score;
  }
  chosen = nullptr;
  const SquadObjectiveList* route = TacticalRoute();
  for (int32_t j = 0; route != nullptr && j < route->Count(); ++j) {
    CSquadObjective* point = route->At(j);
    if (point == nullptr) continue;
    const float d2 = EvaluatorDistSq(point->GetTargetPosition(), order);
    if (d2 < kRoamNearSq || d2 > kRoamFarSq) continue;
    // The first point in range is taken and each later one replaces it with a 40 percent chance.
    // With three in range and an even draw the chances are 0.36, 0.24 and 0.4 in route order. With
    // none in range the choice stays null, and applying it changes nothing.
    if (chosen == nullptr || AIRandom_RangeFloat(0.0f, 100.0f) < kRoamChance) chosen = point;
  }
  return score;
}

float EscortScore(const CSquad* squad, bool refresh) {
  const SquadObjectiveList* route = TacticalRoute();
  CSquadObjective*& chosen = gEvaluators.chosen[SquadEvaluator::kEscort];
  chosen = route != nullptr ? route->At(0) : nullptr;
  float best = 0.0f;
  for (int32_t j = 0; route != nullptr && j < route->Count(); ++j) {
    const float near = CachedRouteScore(squad, j, kRouteNearPlayer, refresh);
    const float friendly = CachedRouteScore(squad, j, kRouteFriendly, refresh);
    const float v = std::fmin(near, 1.0f - friendly);
    if (v > best) {
      chosen = route->At(j);
      best = v;
    } else if (v == best && AIRandom_RangeFloat(0.0f, 100.0f) < kEscortTieChance) {
      // Equal points take over a quarter of the time, also while the best is still 0, so the pick
      // can vary between calls with equal scores.
      chosen = route->At(j);
    }
  }
  gEvaluators.escortLast = best;
  return best;
}

// The squad's list then holds only that point; the squad update hears of the change.
void SwitchToPoint(CSquad* squad, CSquadObjective* point) {
  SquadObjectiveList& list = squad->Objectives();
  // Reselecting the current point returns early, which leaves the list and its changed flag
  // untouched when an evaluation repeats its result.
  if (point == nullptr || point == list.Current()) return;
  list.ClearPoints();
  list.AddPoint(point);
  list.Select(point->Id());
  list.SetChanged(true);
}

void HoldApply(CSquad* squad, int32_t squadIndex) {
  const CSquadObjective* current = squad->Objectives().Current();
  if (current != nullptr &&
      EvaluatorDistSq(squad->GetOrderPosition(), current->GetTargetPosition()) > kHoldDistanceSq &&
      !squad->IsTacticalInState2()) {
    return;
  }
  const SquadObjectiveList* route = TacticalRoute();
  if (route == nullptr) return;
  CSquadObjective* chosen = route->At(0);
  float best = 0.0f;
  for (int32_t j = 0; j < route->Count(); ++j) {
    // Recomputed every time, and kept for the others.
    float odds = ComputeRouteScore(squad, j, kRouteEnemyOdds);
    if (j < kSquadScoreCachePoints) gEvaluators.routeCache[j][kRouteEnemyOdds] = odds;
    const float v = odds * odds;
    if (v > best) {
      chosen = route->At(j);
      best = v;
      // No odds exceed 1, so later points cannot do better; their cache rows keep their old
      // values.
      if (v >= 1.0f) break;
    }
  }
  (void)squadIndex;
  SwitchToPoint(squad, chosen);
}

}  // namespace

// ---- the component scores ----

namespace SquadScore {

// Both ends return before the division, so equal bounds do not divide by zero. RampUp(5, 0, 20) is
// 0.25.
float RampUp(float x, float lo, float hi) {
  if (x <= lo) return 0.0f;
  if (x >= hi) return 1.0f;
  return (x - lo) / (hi - lo);
}

// Takes the upper bound first, and falls as x grows: RampDown(8, 10, 5) is 0.4.
float RampDown(float x, float hi, float lo) {
  if (x >= hi) return 0.0f;
  if (x <= lo) return 1.0f;
  return (hi - x) / (hi - lo);
}

// Expects the bounds in ascending order: rises from a to b, stays 1 up to c and falls to 0 at d.
// The outer ends are tested first, so they win where bounds coincide.
float Trapezoid(float x, float a, float b, float c, float d) {
  if (x <= a || x >= d) return 0.0f;
  if (x >= b && x <= c) return 1.0f;
  if (x < b) return RampUp(x, a, b);
  return RampDown(x, d, c);
}

float Health(float h, int32_t counted) {
  if (counted <= 0) return 0.0f;
  if (h <= 0.45f) return 0.0f;
  if (h >= 1.0f) return 1.0f;
  // The line through 0 at 0.45 and 1 at 1.0; a mean ratio of 0.725 gives 0.5.
  return 1.8181818f * h - 0.81818175f;
}

float Damage(float m, int32_t counted) {
  if (counted <= 0) return 1.0f;
  if (m >= 0.6f) return 0.0f;
  if (m <= 0.0f) return 1.0f;
  return 1.0f - 1.6666666f * m;
}

float EnemyOdds(float enemies, int32_t members) {
  if (members <= 0) return enemies > 0.0f ? 0.0f : 1.0f;
  const float ratio = enemies / static_cast<float>(members);
  if (ratio >= 2.0f) return 0.0f;
  if (ratio <= 0.5f) return 1.0f;
  // Joins 1 at a ratio of 0.5 to 0 at 2.0: four enemies against four members score about 0.67.
  return 1.3333334f - 0.6666667f * ratio;
}

float FriendlyPresence(float count, bool teamThree) {
  if (teamThree || count <= 0.0f) return 0.0f;
  if (count >= 5.0f) return 1.0f;
  return 0.2f * count;
}

float NearPlayer(const RQ::Vector3& p, const RQ::Vector3& m, const RQ::Vector3& t) {
  // All distances here are squared. A player 20 from the objective gives 400 + 25 = 425; a point
  // farther from the objective than that is worth 0.
  float dPM = EvaluatorDistSq(p, m) + 25.0f;
  const float dTM = EvaluatorDistSq(t, m);
  if (dTM > dPM) return 0.0f;
  const float dPT = EvaluatorDistSq(p, t);
  // Keeps the outer edge from lying below 225, where the fall begins; it comes after the test
  // above, which uses the unraised value. With an edge of 425, a point 18 from the player (324)
  // scores 101 / 200, about 0.5.
  if (dPM < 225.0f) dPM = 226.0f;
  return Trapezoid(dPT, 0.0f, 9.0f, 225.0f, dPM);
}

}  // namespace SquadScore

// ---- the set ----

void SquadEvaluators_Create() {
  gEvaluators = EvaluatorState();
  gEvaluators.made = true;
  gEvaluators.refresh = kSquadSelectorRefreshSeconds;
  // Needed after the assignment above: a fresh state holds 0 in the caches, which would pass for a
  // computed score. The observer lives outside this state and survives.
  ClearEvaluatorCaches();
}

void SquadEvaluators_Reset() { SquadEvaluators_Create(); }

void SquadEvaluators_Delete() {
  gEvaluators = EvaluatorState();
  ClearEvaluatorCaches();
}

bool SquadEvaluators_Exist() { return gEvaluators.made; }
float SquadEvaluators_RefreshTimer() { return gEvaluators.refresh; }
const SquadKnowledge& SquadEvaluators_Knowledge() { return gEvaluators.knowledge; }

float SquadEvaluators_SquadCache(int32_t squadIndex, int32_t kind) {
  if (squadIndex < 0 || squadIndex >= kSquadScoreCacheSquads || kind < 0 || kind > 1) return -1.0f;
  return gEvaluators.squadCache[squadIndex][kind];
}

float SquadEvaluators_RouteCache(int32_t routeIndex, int32_t kind) {
  if (routeIndex < 0 || routeIndex >= kSquadScoreCachePoints || kind < 0 || kind > 4) return -1.0f;
  return gEvaluators.routeCache[routeIndex][kind];
}

void SquadEvaluators_RecomputeKnowledge() {
  SquadKnowledge& k = gEvaluators.knowledge;
  RQ::Vector3 player;
  // Without a first player both stay as they were.
  if (!FirstPlayerAt(&player, nullptr)) return;
  ObjectiveList& objectives = ObjectiveList::Instance();
  k.missionObjective = -1;
  if (objectives.GetState(1) == kObjectiveActive && !objectives.AreAllComplete()) {
    float best = 0.0f;
    const int32_t count = objectives.Count() < kObjectiveListSize ? objectives.Count() : kObjectiveListSize;
    for (int32_t i = 1; i <= count; ++i) {
      const int32_t state = objectives.GetState(i);
      if (state != kObjectiveActive && state != kObjectiveComplete) continue;
      RQ::Vector3 at;
      objectives.GetPosition(i, &at);
      const float d = EvaluatorDistSq(player, at);
      // The test for a negative index lets the first candidate in whatever its distance, since
      // best starts at 0.
      if (k.missionObjective < 0 || d < best) {
        k.missionObjective = i;
        best = d;
      }
    }
  }
  k.routeNearPlayer = -1;
  const SquadObjectiveList* route = TacticalRoute();
  if (route == nullptr) return;
  float best = 0.0f;
  for (int32_t j = 0; j < route->Count(); ++j) {
    const CSquadObjective* point = route->At(j);
    if (point == nullptr) continue;
    const float d = EvaluatorDistSq(point->GetTargetPosition(), player);
    if (k.routeNearPlayer < 0 || d < best) {
      k.routeNearPlayer = j;
      best = d;
    }
  }
  // Nearest is not enough: past 20 units the player counts as being at no point, and then adds to
  // neither side in ComputeRouteScore.
  if (k.routeNearPlayer >= 0 && best > kNearPlayerRouteSq) k.routeNearPlayer = -1;
}

bool SquadEvaluator_GateOpen(int32_t evaluator, const SquadGateInputs& in) {
  const bool deathmatch = in.gameMode == 1 || in.gameMode == 2;
  switch (evaluator) {
    case SquadEvaluator::kKeepRoute:
      return true;
    case SquadEvaluator::kAttack:
      return in.singlePlayer && in.missionActive && in.team != 2 && in.tacticalSquad;
    case SquadEvaluator::kHoldWhenHurt:
      if (!in.singlePlayer) return deathmatch;
      // In single player this is closed in one case only: team 2, mission active, no override.
      return !(in.missionActive && in.team == 2 && !in.missionOverride);
    case SquadEvaluator::kRoam:
      if (!in.singlePlayer && !deathmatch) return false;
      if (in.team != 3 && in.missionActive && !in.missionOverride) return false;
      return in.tacticalSquad;
    case SquadEvaluator::kEscort:
      return in.singlePlayer && !(in.missionActive && in.team == 1 && !in.missionOverride) && !deathmatch &&
             in.tacticalSquad;
    default:
      return false;
  }
}

float SquadEvaluators_Score(int32_t evaluator, CSquad* squad, int32_t squadIndex, bool refresh) {
  // A closed gate skips the scorer, so its chosen point stays from an earlier call. EvaluateSquad
  // does not apply that one, because 0 cannot beat its starting score.
  if (squad == nullptr || !SquadEvaluator_GateOpen(evaluator, GateInputsOf(squad))) return 0.0f;
  switch (evaluator) {
    case SquadEvaluator::kKeepRoute:
      return KeepRouteScore(squad);
    case SquadEvaluator::kAttack:
      return AttackScore(squad, squadIndex, refresh);
    case SquadEvaluator::kHoldWhenHurt:
      return HoldScore(squad, squadIndex, refresh);
    case SquadEvaluator::kRoam:
      return RoamScore(squad, squadIndex, refresh);
    case SquadEvaluator::kEscort:
      return EscortScore(squad, refresh);
    default:
      return 0.0f;
  }
}

void SquadEvaluators_Apply(int32_t evaluator, CSquad* squad, int32_t squadIndex) {
  if (squad == nullptr) return;
  switch (evaluator) {
    case SquadEvaluator::kAttack:
    case SquadEvaluator::kRoam:
      SwitchToPoint(squad, gEvaluators.chosen[evaluator]);
      return;
    case SquadEvaluator::kHoldWhenHurt:
      HoldApply(squad, squadIndex);
      return;
    case SquadEvaluator::kEscort:
      // Acts only on a changed score, so a new random pick among equal points does not move the
      // squad by itself. The applied value is shared by the squads, not kept for each.
      if (gEvaluators.escortLast == gEvaluators.escortApplied) return;
      gEvaluators.escortApplied = gEvaluators.escortLast;
      SwitchToPoint(squad, gEvaluators.chosen[evaluator]);
      return;
    default:
      return;
  }
}

int32_t EvaluateSquad(CSquad* squad, int32_t squadIndex, float dt, bool refresh) {
  // Called before the early return, so the observer also hears of null and inactive squads.
  if (gEvaluationObserver != nullptr) gEvaluationObserver(squad, squadIndex);
  if (squad == nullptr || squad->IsInactive()) return -1;
  // A refresh asked for by the caller skips this block: scores are recomputed, but the timer and
  // the knowledge stay as they are.
  if (!refresh) {
    // Run down once per evaluated squad, not once per frame.
    gEvaluators.refresh -= dt * kEvaluatorSecondsPerTick;
    if (gEvaluators.refresh <= 0.0f) {
      // Must precede the scoring below, which reads the new knowledge.
      SquadEvaluators_RecomputeKnowledge();
      refresh = true;
      gEvaluators.refresh = kSquadSelectorRefreshSeconds;
    }
  }
  int32_t best = SquadEvaluator::kKeepRoute;
  float bestScore = 0.0f;
  for (int32_t e = 0; e < kSquadEvaluatorCount; ++e) {
    const float score = SquadEvaluators_Score(e, squad, squadIndex, refresh);
    // Strictly greater, so ties go to the lower evaluator and a squad with no score above 0 keeps
    // its route.
    if (score > bestScore) {
      bestScore = score;
      best = e;
    }
  }
  SquadEvaluators_Apply(best, squad, squadIndex);
  return best;
}

// Holds one observer at a time; null turns the calls off.
void SquadEvaluators_SetObserver(SquadEvaluationObserver observer) { gEvaluationObserver = observer; }
