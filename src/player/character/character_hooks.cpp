/*
 * Keeps two global pointers through which higher layers answer the characters' questions about
 * pool sizes and animation scripts. The setters overwrite a pointer without taking ownership, and
 * the forwarding calls test it first, so characters also work with nothing installed. No lock
 * guards either pointer.
 */
#include "player/character/character_hooks.h"

namespace {
CharacterPoolSettingsSource gCharacterPoolSettingsSource = nullptr;
const CharacterScriptHooks* gCharacterScriptHooks = nullptr;
}  // namespace

void CharacterHooks_SetPoolSettingsSource(CharacterPoolSettingsSource source) {
  gCharacterPoolSettingsSource = source;
}

CharacterPoolSettings CharacterHooks_PoolSettings() {
  // The source is called again on every query and nothing is cached, so its answer may change
  // between calls.
  return gCharacterPoolSettingsSource != nullptr ? gCharacterPoolSettingsSource()
                                                 : CharacterPoolSettings();
}

bool CharacterHooks_HasPoolSettingsSource() { return gCharacterPoolSettingsSource != nullptr; }

void CharacterHooks_SetScriptHooks(const CharacterScriptHooks* hooks) {
  gCharacterScriptHooks = hooks;
}

bool CharacterHooks_HasScriptHooks() { return gCharacterScriptHooks != nullptr; }

const CharacterScriptHooks* CharacterHooks_ScriptHooks() { return gCharacterScriptHooks; }

int32_t CharacterHooks_RunStateChoiceScript(CCharacter* context, const char* buffer, uint32_t size,
                                            const char* name) {
  // The table and its entry are tested separately, because a table may fill in just one of its two
  // hooks.
  if (gCharacterScriptHooks == nullptr || gCharacterScriptHooks->runStateChoiceScript == nullptr) {
    return 0;
  }
  return gCharacterScriptHooks->runStateChoiceScript(context, buffer, size, name);
}

float CharacterHooks_EvaluateScriptExpression(CCharacter* context,
                                              const AnimExpressionRecord& expression,
                                              const char* name) {
  if (gCharacterScriptHooks == nullptr ||
      gCharacterScriptHooks->evaluateScriptExpression == nullptr) {
    return 0.0f;
  }
  return gCharacterScriptHooks->evaluateScriptExpression(context, expression, name);
}
