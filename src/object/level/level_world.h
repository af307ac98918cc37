#pragma once

#include <cstdint>

class CGameObject;

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

// Compartments take their world nodes from the render-node pools (installed at start-up).
void Compartments_InstallWorldNodeHooks();
// The four render node pools.
void RenderNodePools_Create();
void WorldObjects_PreparePools();
struct SkyboxSettings;
// The level's sky box, made for the main view from the common data's sky words and handed to
// the scene as its current camera.
void Skybox_Attach(const SkyboxSettings& settings);
// The script-object pool's mode 2, before the entries' messages.
void ScriptObjectPool_SetMode2();
// Script message 1 to every world entry with a runtime object and a type name; how many got it.
int32_t WorldEntries_SendMessage1();
// The compartment streamer becomes the scene's world object.
void Scene_QueueCompartmentStreamer();
void RenderNodes_End();
void Scene_LevelEnd();
// The scene's second level end.
void SceneObjects_LevelEnd();
void MeshActors_LevelEnd();
void LevelObjects_End();
void VolumeTracker_ClearAll();
// A world-object flag of the level.
void WorldObjects_ClearLevelFlag();
void Compartments_LevelEnd();
void EventFramework_LevelEnd();
void RenderNodes_Reset();
// The world objects queued into the scene again.
void WorldObjects_Reattach();
void StaticObjects_Reset();
void SphericalCardOccluders_Reset();
void StaticObjectTypes_Reset();
void ScenePlayers_Reset();
void WorldObjectPool_Reset();
void LevelObjects_Reset();

// One message to the object with that id.
void Message_SendToObject(uint32_t objectId);
// Puts the player on the start of its spawn team (the forced start where the session's rules
// give it to team 1): the start's transform becomes its world matrix. The world index of the
// start, -1 (nothing moved) without one or without a player. The player resets its own
// physics.
int32_t PlayerStart_PlacePlayer(CGameObject* player, int32_t team);
