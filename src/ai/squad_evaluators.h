#pragma once

// The five squad evaluators and their selector's refresh timer. TODO(pending): the evaluators
// and their scores come with the squad evaluators; until then only their existence and the
// timer are kept. Main thread only.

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
