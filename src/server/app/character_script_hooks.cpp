/*
 * Bundles the AI's two script functions into one hook table, which is handed to the character code
 * on install and withdrawn with null on removal.
 */
#include "server/app/character_script_hooks.h"

#include "ai/script_queries.h"
#include "player/character/character_hooks.h"

namespace {

CharacterScriptHooks MakeCharacterScriptHooks() {
  CharacterScriptHooks hooks;
  hooks.runStateChoiceScript = &RunStateChoiceScript;
  hooks.evaluateScriptExpression = &EvaluateScriptExpression;
  return hooks;
}

// Installed by address, hence its static lifetime.
const CharacterScriptHooks gCharacterScriptHooks = MakeCharacterScriptHooks();

}  // namespace

void InstallCharacterScriptHooks() { CharacterHooks_SetScriptHooks(&gCharacterScriptHooks); }

void RemoveCharacterScriptHooks() { CharacterHooks_SetScriptHooks(nullptr); }
