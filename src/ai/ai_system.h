#pragma once

// The AI system frame: what the AI registers and creates at start-up and releases at the
// end, and the AI-wide share of every frame (the squad manager, the navigation cost decay,
// the dangers and the battle-chatter dispatch). Each soldier's own AI is stepped by the
// soldier inside the world update, not here. The level steps are in ai/level_ai.h. Main
// thread only.

#include <cstddef>

class CSquadManager;

// The start-up module list's initialiser and the shutdown list's counterpart.
void AISystem_Init();
void AISystem_Shutdown();

// dt in ticks of 1/59.94 s; once a frame before the time-sliced pass, while the spawner has
// soldiers out and no multiplayer round end is pending. Without a squad manager its update
// is skipped.
void AISystem_Update(float dt);

CSquadManager* AISystem_SquadManager();

// The AI's courses run as named steps; an observer (tests) learns each step's name before it
// runs.
using AISystemStepObserver = void (*)(const char* step);
void AISystem_SetStepObserver(AISystemStepObserver observer);

struct AISystemStep {
  const char* name;
  void (*run)();
};
void AISystem_RunSteps(const AISystemStep* steps, std::size_t count);
