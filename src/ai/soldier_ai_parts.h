#pragma once

// The parts of a soldier's AI that later work builds, each with the least behaviour the AI's
// updates need: its archetype, senses, path, fire control, behaviour machine and squad
// membership. Main thread only.

#include <cstdint>

#include "ai/ai_path.h"

class CGameObject;
class CSoldierAI;
class CSoldierAIInterface;
class ScriptObject;

// The data record that fixes a soldier's health and skill per difficulty.
// TODO(pending): Soldier perception, AI tracked objects, ...: the "ArchetypeType" records are
// looked up there; until then every soldier gets the default below.
struct AIArchetype {
  uint32_t id = 0;
  int32_t health[3] = {100, 100, 100};
  float difficulty[3] = {0.0f, 0.0f, 0.0f};
  uint8_t mayBecomeCritical = 0;
  uint8_t option = 0;
  uint8_t nemesis = 0;
  uint32_t tacticsListId = 0;
  int32_t burstMin = 0;
  int32_t burstMax = 0;
  float grenadeIntervalMin = 0.0f;
  float grenadeIntervalMax = 0.0f;
  float grenadeRange = 0.0f;
  float targetRange = 0.0f;
};

// The record of (key, variant), or null: the installed look-up's answer. TODO(pending):
// Soldier perception, AI tracked objects, ...: nothing installs one, so no record is found
// (tests install their own).
const AIArchetype* Archetype_Find(uint32_t key, uint32_t variant);
using ArchetypeLookup = const AIArchetype* (*)(uint32_t key, uint32_t variant);
void Archetype_InstallLookup(ArchetypeLookup lookup);
// The default a soldier without a record gets: health 100 on each difficulty, the rest 0.
const AIArchetype& Archetype_Default();
// One WARNING per level names the first soldier without a record; the level's end rearms it.
void Archetype_WarnMissing(uint32_t key);
void Archetype_RearmWarning();

// TODO(pending): Soldier perception, AI tracked objects, ...: nothing is visible, there is no
// target and no danger.
class CSoldierPerception {
 public:
  void Init(CSoldierAI* ai, int32_t team, float targetRange, CGameObject* trackable);
  void Update(float seconds) { (void)seconds; }
  bool IsVisible() const { return m_visible != 0; }
  // The nearest danger's kind hash and whether there is one.
  bool HasDanger() const { return false; }
  uint32_t DangerKind() const { return 0; }
  // Whether the tracker would take the object as a target: any object, while none is tracked.
  bool Accepts(const CGameObject* object) const { return object != nullptr; }
  int32_t State() const { return m_state; }

 private:
  CSoldierAI* m_ai = nullptr;
  int32_t m_state = 1;
  uint8_t m_visible = 0;
};

// Adds attention to a tracked object. TODO(pending): Soldier perception, AI tracked objects,
// ...: nothing is tracked; an observer (tests) learns of each addition.
void AIAttention_Add(CGameObject* object, float amount);
using AIAttentionObserver = void (*)(CGameObject* object, float amount);
void AIAttention_SetObserver(AIAttentionObserver observer);

// TODO(pending): State, locomotion and mounted-gun actions, ...: the throw interval drawn by
// the AI's Init, and the per-update step's clock, aimer and prepared byte.
class CAIFireControl {
 public:
  void SetOwner(CSoldierAI* ai) { m_ai = ai; m_aimerAI = ai; }
  void Update(float ticks);
  CSoldierAI* Owner() const { return m_ai; }
  float sinceThrow = 0.0f;
  float nextThrowInterval = 0.0f;
  uint8_t prepared = 0;
  float aimerTicks = 0.0f;

 private:
  CSoldierAI* m_ai = nullptr;
  CSoldierAI* m_aimerAI = nullptr;
};

// TODO(pending): Fire steps, turning and path moves; per-soldier state machine: made by Init
// with the owner's script object, it holds only its AI.
class CSoldierStateMachine {
 public:
  explicit CSoldierStateMachine(ScriptObject* owner) : m_owner(owner) {}
  CSoldierAI* soldierAI = nullptr;
  ScriptObject* Owner() const { return m_owner; }

 private:
  ScriptObject* m_owner;
};

// TODO(pending): Squads and the squad manager, ...: no squad takes a member.
class SquadMember {
 public:
  void LeaveSquad() {}
};
SquadMember* SquadManager_JoinSquad(uint32_t squadNameHash, CSoldierAI* ai);
