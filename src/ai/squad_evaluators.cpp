#include "ai/squad_evaluators.h"

namespace {

bool gEvaluatorsMade = false;
float gSelectorRefresh = 0.0f;

}  // namespace

void SquadEvaluators_Create() {
  gEvaluatorsMade = true;
  gSelectorRefresh = kSquadSelectorRefreshSeconds;
}

void SquadEvaluators_Reset() { SquadEvaluators_Create(); }

void SquadEvaluators_Delete() {
  gEvaluatorsMade = false;
  gSelectorRefresh = 0.0f;
}

bool SquadEvaluators_Exist() { return gEvaluatorsMade; }
float SquadEvaluators_RefreshTimer() { return gSelectorRefresh; }

namespace {
SquadEvaluationObserver gEvaluationObserver = nullptr;
}  // namespace

void EvaluateSquad(CSquad* squad, int32_t squadIndex, float /*dt*/, bool /*refresh*/) {
  if (gEvaluationObserver != nullptr) gEvaluationObserver(squad, squadIndex);
}

void SquadEvaluators_SetObserver(SquadEvaluationObserver observer) {
  gEvaluationObserver = observer;
}
