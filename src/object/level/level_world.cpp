#include "object/level/level_world.h"

#include "object/compartments/compartment.h"
#include "object/compartments/compartment_streamer.h"
#include "object/compartments/occluders.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/props/mesh_actor.h"
#include "object/props/skybox.h"
#include "object/props/static_object.h"
#include "object/props/static_object_types.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "platform/print.h"

namespace {

// A compartment's node comes from the level's world-node pool; the shared compartment's is the
// program's shared-compartment node, which replaces the one it had.
void LevelWorldAttachCompartment(CCompartment& compartment) {
  if (compartment.IsShared()) {
    CreateSharedCompartmentNode(&compartment);
    compartment.m_pRenderNode = RenderNodeRef(SharedCompartmentNode());
    return;
  }
  compartment.m_pRenderNode = CreateWorldRenderNode(&compartment, static_cast<uint32_t>(compartment.m_cellX),
                                                    static_cast<uint32_t>(compartment.m_cellY));
}

// A node that a pool reset took since is only forgotten.
void LevelWorldDetachCompartment(CCompartment& compartment) { compartment.m_pRenderNode.Release(); }

}  // namespace

void Compartments_InstallWorldNodeHooks() {
  Compartment_SetAttachHook(&LevelWorldAttachCompartment);
  Compartment_SetDetachHook(&LevelWorldDetachCompartment);
}

// The steps whose objects are built call them; the empty ones stay TODO(pending) until theirs
// come. The script system's start and shutdown are in entity/script_system.cpp.

void WorldObjects_PreparePools() {
  StaticObjectTypes_FixUp();
  MeshActorTypes_Finalise();
  StaticObjectPools_Create();
}
void Skybox_Attach(const SkyboxSettings& settings) {
  // The main view keeps no render-side camera yet: the skybox has no view to switch.
  if (Skybox_AttachWith(nullptr, settings) == nullptr) {
    PRINT_print(kPrintChannelGeneral, "Skybox - the RENDER pool refused the sky box\n");
  }
}
void ScriptObjectPool_SetMode2() { ScriptObjectPool_SetMode(kScriptPoolModePooled); }
int32_t WorldEntries_SendMessage1() { return World_SendStartMessages(); }
void Scene_QueueCompartmentStreamer() {
  if (CCompartmentStreamer* streamer = GetCompartmentStreamer()) QueueSetWorldObject(streamer);
}
// The shared compartment's node goes back first, so that no reference outlives its block.
void RenderNodes_End() {
  // The skybox goes with the level, before the level's resources that its models are.
  Skybox_LevelEnd();
  ReleaseSharedCompartmentNode();
  RenderNodePools_Destroy();
}
void SceneObjects_LevelEnd() {}
// The records point at the level's resources, and a second level would find the room full.
void MeshActors_LevelEnd() {
  if (CMeshActorTypeHandler* handler = MeshActorTypes_Handler()) handler->LevelEnd();
}
void LevelObjects_End() {
  StaticObjectPools_Destroy();
  StaticObjectTypes_Clear();
}
void WorldObjects_ClearLevelFlag() {}
void Compartments_LevelEnd() {}
void EventFramework_LevelEnd() {}
// The shared compartment's node goes back before the pools reset; the next QueueLoads gives the
// shared compartment a new one.
void RenderNodes_Reset() {
  ReleaseSharedCompartmentNode();
  RenderNodePools_Reset();
}
void WorldObjects_Reattach() {}
void StaticObjects_Reset() { StaticObjectPools_Reset(); }
void SphericalCardOccluders_Reset() { ResetOccluders(); }
void StaticObjectTypes_Reset() {}
void ScenePlayers_Reset() {}
void WorldObjectPool_Reset() {}
void LevelObjects_Reset() {}
void Message_SendToObject(uint32_t typeId) { Message_SendToObject(typeId, 0, nullptr, 0, 0, 0); }
int32_t PlayerStart_PlacePlayer(CGameObject* player, int32_t team) {
  if (player == nullptr) return -1;
  const uint8_t side = static_cast<uint8_t>(team);
  const int32_t start = PlayerStart_Pick(side, side == 1 && PlayerStart_ForcedApplies());
  const int32_t index = PlayerStart_WorldIndex(start);
  WorldEntry* entry = index >= 0 ? World_At(index) : nullptr;
  if (entry == nullptr) return -1;
  RQ::Matrix4 transform;
  entry->GetTransform(&transform);
  player->SetWorldMatrix(transform);
  return index;
}
