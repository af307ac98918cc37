#pragma once

// The five squad evaluators, their selector's refresh timer, and the selector the squad
// manager runs on its time budget. TODO(pending): Tactical squad behaviour, squad evaluators,
// AI dangers, soldier AI death and queries: the evaluators and their scores; until then only
// their existence and the timer are kept, and EvaluateSquad does nothing. Main thread only.

#include <cstdint>

class CSquad;

constexpr int kSquadEvaluatorCount = 5;
constexpr float kSquadSelectorRefreshSeconds = 1.0f;

// Made when missing; the refresh timer set to 1.0 s.
void SquadEvaluators_Create();
// Made again, or reset when they exist.
void SquadEvaluators_Reset();
// The evaluators and the refresh timer deleted.
void SquadEvaluators_Delete();
bool SquadEvaluators_Exist();
float SquadEvaluators_RefreshTimer();

// The selector for one squad (its index among the manager's squads, dt in ticks). Nothing yet.
void EvaluateSquad(CSquad* squad, int32_t squadIndex, float dt, bool refresh);
// Tests learn of every evaluation (and may spend clock time in it); null for none.
using SquadEvaluationObserver = void (*)(CSquad* squad, int32_t squadIndex);
void SquadEvaluators_SetObserver(SquadEvaluationObserver observer);
