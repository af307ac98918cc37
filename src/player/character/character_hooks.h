#pragma once

// What the characters need to know from the layers above them (the game settings, the
// common game data). The server installs a source at start-up; without one every answer is
// the inert default (an off-line game with the default pool sizes).

#include <cstdint>

#include "anim/anim_context.h"

class CCharacter;

// The pool sizes of the common game data and the game's network role, as the factory sizes
// its pools from them. A size of 0 (or below) keeps that pool's default.
struct CharacterPoolSettings {
  bool networked = false;
  int32_t soldierPoolSize = 0;
  int32_t avatarBodyPoolSize = 0;
  int32_t playerWeaponPoolSize = 0;
};

using CharacterPoolSettingsSource = CharacterPoolSettings (*)();
// Null restores the inert default.
void CharacterHooks_SetPoolSettingsSource(CharacterPoolSettingsSource source);
CharacterPoolSettings CharacterHooks_PoolSettings();
// Whether a source is installed (start-up checks).
bool CharacterHooks_HasPoolSettingsSource();

// The AI's answers to what a character's animation graph asks of its owner: a state-choice
// script run, or an expression evaluated, with the character as the script's context. Without
// hooks both answer 0.
struct CharacterScriptHooks {
  int32_t (*runStateChoiceScript)(CCharacter* context, const char* buffer, uint32_t size,
                                  const char* name) = nullptr;
  float (*evaluateScriptExpression)(CCharacter* context, const AnimExpressionRecord& expression,
                                    const char* name) = nullptr;
};
// Null removes them. The table must outlive its use.
void CharacterHooks_SetScriptHooks(const CharacterScriptHooks* hooks);
bool CharacterHooks_HasScriptHooks();
const CharacterScriptHooks* CharacterHooks_ScriptHooks();
int32_t CharacterHooks_RunStateChoiceScript(CCharacter* context, const char* buffer, uint32_t size,
                                            const char* name);
float CharacterHooks_EvaluateScriptExpression(CCharacter* context,
                                              const AnimExpressionRecord& expression,
                                              const char* name);
