#include "player/character/character_hooks.h"

namespace {
CharacterPoolSettingsSource gCharacterPoolSettingsSource = nullptr;
const CharacterScriptHooks* gCharacterScriptHooks = nullptr;
}  // namespace

void CharacterHooks_SetPoolSettingsSource(CharacterPoolSettingsSource source) {
  gCharacterPoolSettingsSource = source;
}

CharacterPoolSettings CharacterHooks_PoolSettings() {
  return gCharacterPoolSettingsSource != nullptr ? gCharacterPoolSettingsSource()
                                                 : CharacterPoolSettings();
}

bool CharacterHooks_HasPoolSettingsSource() { return gCharacterPoolSettingsSource != nullptr; }

void CharacterHooks_SetScriptHooks(const CharacterScriptHooks* hooks) {
  gCharacterScriptHooks = hooks;
}

bool CharacterHooks_HasScriptHooks() { return gCharacterScriptHooks != nullptr; }

int32_t CharacterHooks_RunStateChoiceScript(CGameObject* context, uint32_t scriptHash) {
  if (gCharacterScriptHooks == nullptr || gCharacterScriptHooks->runStateChoiceScript == nullptr) {
    return 0;
  }
  return gCharacterScriptHooks->runStateChoiceScript(context, scriptHash);
}

float CharacterHooks_EvaluateScriptExpression(CGameObject* context,
                                              const AnimExpressionRecord& expression,
                                              const char* defaultName) {
  if (gCharacterScriptHooks == nullptr ||
      gCharacterScriptHooks->evaluateScriptExpression == nullptr) {
    return 0.0f;
  }
  return gCharacterScriptHooks->evaluateScriptExpression(context, expression, defaultName);
}
