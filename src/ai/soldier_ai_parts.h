#pragma once

// The parts of a soldier's AI that later work builds, each with the least behaviour the AI's
// updates need: its archetype, senses, path, fire control and squad membership. Main thread
// only.

#include <cstdint>

#include "ai/ai_path.h"
#include "ai/soldier_perception.h"

class CGameObject;
class CSoldierAI;

// The data record that fixes a soldier's health and skill per difficulty: an "ArchetypeType"
// record (ai/ai_data_types.h) or the default below. Records never move once read.
struct AIArchetype {
  uint32_t id = 0;
  int32_t valueA = 0;
  int32_t health[3] = {100, 100, 100};
  float difficulty[3] = {0.0f, 0.0f, 0.0f};
  uint8_t mayBecomeCritical = 0;
  uint8_t option = 0;
  uint8_t nemesis = 0;
  uint8_t flagD = 0;
  uint32_t tacticsListId = 0;
  int32_t burstMin = 0;
  int32_t burstMax = 0;
  float grenadeIntervalMin = 0.0f;
  float grenadeIntervalMax = 0.0f;
  float grenadeRange = 0.0f;
  float targetRange = 0.0f;
  float valueB = 0.0f;
  float valueC = 0.0f;
  float aimTime = 0.0f;
  float forgetTime = 0.0f;
  uint32_t reserved = 0;
};

// The record of (key, variant), or null: the installed look-up's answer ("ArchetypeType"'s
// handler installs its own at registration; tests install theirs).
const AIArchetype* Archetype_Find(uint32_t key, uint32_t variant);
using ArchetypeLookup = const AIArchetype* (*)(uint32_t key, uint32_t variant);
void Archetype_InstallLookup(ArchetypeLookup lookup);
// The default a soldier without a record gets: health 100 on each difficulty, the rest 0.
const AIArchetype& Archetype_Default();
// One WARNING per level names the first soldier without a record; the level's end rearms it.
void Archetype_WarnMissing(uint32_t key);
void Archetype_RearmWarning();

// Adds attention to the object's tracked part (none: nothing); an observer (tests) learns of
// each addition.
void AIAttention_Add(CGameObject* object, float amount);
using AIAttentionObserver = void (*)(CGameObject* object, float amount);
void AIAttention_SetObserver(AIAttentionObserver observer);

// The record that ties a soldier AI to its squad is the squads' (ai/squads.h).
class SquadMember;
