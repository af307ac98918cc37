#pragma once

#include <cstdint>

class CGameObject;
class CPlayer;

// TODO(pending): the scene root: its scene-operation buffer, the scene's player table and the
// per-frame world update; declared for the start-up and shutdown lists and the frame.
class SceneRoot {
 public:
  static void ReserveOperations();
  static void FreeOperations();
};

// The scene's players; none past the count.
int32_t GetPlayerCount();
CPlayer* GetPlayerByIndex(int32_t index);

// The per-frame world service that runs just before the world update.
void WorldFrameService();
// The per-frame world update (scene walk, time-sliced pass, physics sub-steps, deferred scene
// operations, projectiles), given the frame delta in ticks.
void UpdateWorld(float deltaTicks);

// Delivers a message to a script object; message 3 tells a slow-motion owner that it has
// been released.
void ScriptObject_SendMessage(CGameObject* object, int32_t message, uintptr_t word1,
                              uintptr_t word2);
