#include "object/scene_root.h"

#include "object/deferred_release.h"

// TODO(pending): the scene root, its player table and the world update.
void SceneRoot::ReserveOperations() {}
void SceneRoot::FreeOperations() {}
int32_t GetPlayerCount() { return 0; }
CPlayer* GetPlayerByIndex(int32_t) { return nullptr; }
// The frame's world service ends by releasing the objects whose delay has run out, just before
// the world update.
void WorldFrameService() { DeferredRelease::Tick(); }
void UpdateWorld(float) {}
void ScriptObject_SendMessage(CGameObject*, int32_t, uintptr_t, uintptr_t) {}
