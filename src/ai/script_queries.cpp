/*
 * Answers every query with zero, whatever character, script or expression it is asked about.
 */
#include "ai/script_queries.h"

int32_t RunStateChoiceScript(CGameObject* /*context*/, uint32_t /*scriptHash*/) { return 0; }

float EvaluateScriptExpression(CGameObject* /*context*/, const AnimExpressionRecord& /*expression*/,
                               const char* /*defaultName*/) {
  return 0.0f;
}
