#include "object/scene_root.h"

// TODO(pending): the scene root, its player table and the world update.
void SceneRoot::ReserveOperations() {}
void SceneRoot::FreeOperations() {}
int32_t GetPlayerCount() { return 0; }
CPlayer* GetPlayerByIndex(int32_t) { return nullptr; }
void WorldFrameService() {}
void UpdateWorld(float) {}
void ScriptObject_SendMessage(CGameObject*, int32_t, uintptr_t, uintptr_t) {}
