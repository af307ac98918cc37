#pragma once

// What the AI's scripts answer for a character: the state a state-choice script chooses, and
// the value of an expression, with the character as the script's context.
// TODO(pending): both answer 0 until the AI's Lua bindings run the scripts.

#include <cstdint>

#include "anim/anim_context.h"

class CGameObject;

int32_t RunStateChoiceScript(CGameObject* context, uint32_t scriptHash);
float EvaluateScriptExpression(CGameObject* context, const AnimExpressionRecord& expression,
                               const char* defaultName);
