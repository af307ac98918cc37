#pragma once

// The squad evaluators: five scorers of which point of the tactical squad's route each squad
// goes for (A keep the route, B attack with support, C hold when hurt, D roam, E escort the
// player), and the selector that the squad manager runs on its time budget: it scores all five
// for a squad and applies the best (strictly greater wins, so ties and nothing above 0 go to
// A). Scores are fuzzy values in [0, 1] built from the squads' health, how many friendly and
// enemy members already head for a point, and where the first player and the mission
// objectives are; the costly ones are cached per squad index and per route index and
// recomputed when the selector's one-second refresh falls due. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"

class CSquad;
class CSquadObjective;

constexpr int kSquadEvaluatorCount = 5;
constexpr float kSquadSelectorRefreshSeconds = 1.0f;
constexpr int32_t kSquadScoreCacheSquads = 31;
constexpr int32_t kSquadScoreCachePoints = 40;

namespace SquadEvaluator {
constexpr int32_t kKeepRoute = 0;
constexpr int32_t kAttack = 1;
constexpr int32_t kHoldWhenHurt = 2;
constexpr int32_t kRoam = 3;
constexpr int32_t kEscort = 4;
}  // namespace SquadEvaluator

// The component scores, each in [0, 1].
namespace SquadScore {
float RampUp(float x, float lo, float hi);
float RampDown(float x, float hi, float lo);
float Trapezoid(float x, float a, float b, float c, float d);
// Of the mean health ratio of the counted members (none counted: 0).
float Health(float meanRatio, int32_t counted);
// Of the mean raw health (none counted: 1).
float Damage(float meanHealth, int32_t counted);
// Of enemies heading for a point against the squad's members. A squad of no member (a leader
// only) is at 0 odds when any enemy heads there, else at full odds.
float EnemyOdds(float enemies, int32_t members);
float FriendlyPresence(float friendlies, bool teamThree);
// P the player, M the mission objective, T the point's target.
float NearPlayer(const RQ::Vector3& player, const RQ::Vector3& objective, const RQ::Vector3& target);
}  // namespace SquadScore

// What the gates read. Single player: the settings' multiplayer bit clear; mission active:
// mission objective 1 in state 1; the override: the squad's mission flag.
struct SquadGateInputs {
  bool singlePlayer = true;
  int32_t gameMode = 0;
  bool missionActive = false;
  int32_t team = 0;
  bool missionOverride = false;
  bool tacticalSquad = false;
};
// A works in every game; B and E only in single play; C and D also in multiplayer modes 1
// and 2.
bool SquadEvaluator_GateOpen(int32_t evaluator, const SquadGateInputs& in);

// What the selector last learned: the nearest active or complete mission objective to the
// first player (1-based, -1 none) and the tactical route's point nearest the player within 20
// (-1 none).
struct SquadKnowledge {
  int32_t missionObjective = -1;
  int32_t routeNearPlayer = -1;
};

// Made when missing: the refresh timer 1.0 s, the knowledge -1/-1, every cache entry -1.
void SquadEvaluators_Create();
// Made again, or reset when they exist.
void SquadEvaluators_Reset();
// The evaluators and the refresh timer deleted.
void SquadEvaluators_Delete();
bool SquadEvaluators_Exist();
float SquadEvaluators_RefreshTimer();
const SquadKnowledge& SquadEvaluators_Knowledge();
void SquadEvaluators_RecomputeKnowledge();
// A cache entry (kind 0 health, 1 damage; the route's 0 enemy odds, 3 friendly presence, 4
// near player); -1 outside the caches.
float SquadEvaluators_SquadCache(int32_t squadIndex, int32_t kind);
float SquadEvaluators_RouteCache(int32_t routeIndex, int32_t kind);
// One evaluator's score for the squad, its gate included (0 when it fails), and its Apply.
float SquadEvaluators_Score(int32_t evaluator, CSquad* squad, int32_t squadIndex, bool refresh);
void SquadEvaluators_Apply(int32_t evaluator, CSquad* squad, int32_t squadIndex);

// The selector for one squad (its index among the manager's squads, dt in ticks); the index of
// the evaluator applied, -1 for an inactive squad.
int32_t EvaluateSquad(CSquad* squad, int32_t squadIndex, float dt, bool refresh);
// Tests learn of every evaluation (and may spend clock time in it); null for none.
using SquadEvaluationObserver = void (*)(CSquad* squad, int32_t squadIndex);
void SquadEvaluators_SetObserver(SquadEvaluationObserver observer);
