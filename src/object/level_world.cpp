#include "object/level_world.h"

#include "object/compartment_streamer.h"
#include "object/entity/object_message.h"
#include "object/occluders.h"
#include "object/scene_root.h"
#include "object/world.h"

// TODO(pending): nothing to start, reset or release yet. The script system's start and shutdown
// are in entity/script_system.cpp.

void RenderNodePools_Create() {}
void WorldObjects_PreparePools() {}
void Skybox_Attach() {}
void ScriptObjectPool_SetMode2() { ScriptObjectPool_SetMode(kScriptPoolModePooled); }
int32_t WorldEntries_SendMessage1() { return World_SendStartMessages(); }
void Scene_QueueCompartmentStreamer() {
  if (CCompartmentStreamer* streamer = GetCompartmentStreamer()) QueueSetWorldObject(streamer);
}
void RenderNodes_End() {}
void SceneObjects_LevelEnd() {}
void MeshActors_LevelEnd() {}
void LevelObjects_End() {}
void WorldObjects_ClearLevelFlag() {}
void Compartments_LevelEnd() {}
void EventFramework_LevelEnd() {}
void RenderNodes_Reset() {}
void WorldObjects_Reattach() {}
void StaticObjects_Reset() {}
void SphericalCardOccluders_Reset() { ResetOccluders(); }
void StaticObjectTypes_Reset() {}
void ScenePlayers_Reset() {}
void WorldObjectPool_Reset() {}
void LevelObjects_Reset() {}
void Message_SendToObject(uint32_t typeId) { Message_SendToObject(typeId, 0, nullptr, 0, 0, 0); }
// TODO(pending): the player's team query and physics reset; until then every player is of team 0
// and the forced start never applies.
int32_t PlayerStart_PlacePlayer(int32_t) {
  const int32_t start = PlayerStart_Pick(0, false);
  return PlayerStart_WorldIndex(start);
}
