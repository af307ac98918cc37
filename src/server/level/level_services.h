/*
 * Gives level code one object through which it reaches the other subsystems. Operations without
 * arguments are rows of a macro table, which is expanded into the LevelOp values, their names and
 * the cases of LevelServices::Run, so the three cannot drift apart. Calls that need arguments or
 * give a result are virtual methods of their own. The level load receives the object by reference,
 * passes it to each set-up step and also asks it for the time, the quit request and the current
 * level.
 */
#pragma once

// What the level load, the world start, the level change and the teardown ask of the other
// subsystems, behind one interface: the default runs the real operations; tests replace it to
// see the order of the steps and to drive the load through its states.

#include <cstdint>

#include "engine/math/vector.h"

// Named only through pointers here, so a declaration is enough. Code that calls into the streamer,
// as FinishCompartments does, needs its full header.
class CCompartmentStreamer;
// Also used as an identity: the level's name is found by comparing the record's address with those
// in the level list.
struct LevelRecord;

// The operations without arguments, in the order in which the lists first name them, each with
// what the real services run for it. Only LevelServices::Run expands the second column, where
// what it names is declared; comments in the table are /* */, as a // would swallow the line's
// continuation.
#define AGFX_LEVEL_OPS(X)                                                                 \
  X(CreatePhysicsWorld, ::CreatePhysicsWorld(LevelWorldInfo()))                           \
  X(CreateLodManager, CLodManager::Create(GetCoreGame().IsNetworked()))                   \
  X(CreateRenderNodePools, RenderNodePools_Create())                                      \
  X(PrepareCharacterFactoryPools, CharacterFactory_PreparePools())                        \
  X(PrepareCharacterPools, Characters_PreparePools())                                     \
  X(PrepareWorldObjectPools,                                                              \
    WorldObjects_PreparePools();                                                          \
    StaticObjectTypes_PrintSummary(LevelNameOf(CurrentLevel())))                          \
  X(PrepareRenderPools, Render_PreparePools(StripPointPoolSizeOf(GetCommonData())))       \
  X(PrepareSmartObjectPools,                                                              \
    SmartObjects_PreparePools();                                                          \
    SmartObjectTypes_PrintSummary(LevelNameOf(CurrentLevel())))                           \
  X(ClearNodeValueTable, NodeValueTable_Clear())                                          \
  X(PrepareEffectObjectPool, EffectObjectPool_LevelBegin())                               \
  X(InitAnimLights, AnimLights_LevelInit(AnimLightPoolSizeOf(GetCommonData())))          \
  X(AttachSkybox, Skybox_Attach(SkyboxSettingsOf(GetCommonData())))                       \
  X(ReleaseRelocationBlock, RelocationTables_ReleaseBlock())                              \
  X(RelocateAnimationData, RelocateLevelAnimationData())                                  \
  X(ResetObjectiveList, ObjectiveList_Reset())                                            \
  X(StartAI, StartLevelAI(LevelNameOf(CurrentLevel())))                                  \
  X(StartScriptSystem, StartLevelScriptSystem())                                          \
  X(StartProjectiles, Projectiles_LevelBegin())                                           \
  X(SetScriptPoolMode2, ScriptObjectPool_SetMode2())                                      \
  X(SendEntriesMessage1, StartLevelEntries(*this))                                        \
  X(UpdateNavBlocking, SmartObjects_UpdateNavBlocking())                                  \
  X(QueueStreamerIntoScene, Scene_QueueCompartmentStreamer())                             \
  X(ObjectiveListLevelEnd, ObjectiveList_LevelEnd())                                      \
  X(UnloadStreamManager, GetStreamManager().Unload())                                     \
  X(ProjectilesLevelEnd, Projectiles_LevelEnd())                                          \
  X(PlatformLevelEnd, Platform_LevelEnd())                                                \
  X(RenderNodesLevelEnd, RenderNodes_End())                                               \
  X(FlushDeferredReleases, DeferredRelease::FlushAll())                                   \
  X(CameraSystemLevelEnd, CameraSystem_LevelEnd())                                        \
  X(AnimLightsLevelEnd, AnimLights_LevelEnd())                                            \
  X(CharactersLevelEnd, Characters_LevelEnd())                                            \
  X(StaticMeshesLevelEnd, StaticMeshes_LevelEnd())                                        \
  X(AvatarManagerLevelEnd, AvatarManager_LevelEnd())                                      \
  X(SceneLevelEnd, Scene_LevelEnd())                                                      \
  X(SceneObjectsLevelEnd, SceneObjects_LevelEnd())                                        \
  X(DeleteCompartmentStreamer, CompartmentStreamer_Delete())                              \
  X(AnimPlaybackLevelEnd, AnimPlayback_LevelEnd())                                        \
  X(CharacterFactoryLevelEnd, CharacterFactory_LevelEnd())                                \
  /* The level's weapon types go with it: no weapon change names them any more. */        \
  X(WeaponsLevelEnd, Weapons_LevelEnd(); ClearNetWeaponTypes())                           \
  X(ReleaseCharacterFactoryPools, CharacterFactory_ReleasePools())                        \
  X(WeaponObjectsLevelEnd, WeaponObjects_LevelEnd())                                      \
  X(SmartObjectsLevelEnd, SmartObjects_LevelEnd())                                        \
  X(MeshActorsLevelEnd, MeshActors_LevelEnd())                                            \
  X(EffectObjectPoolLevelEnd, EffectObjectPool_LevelEnd())                                \
  X(RelocationTablesLevelEnd, RelocationTables_LevelEnd())                                \
  X(LevelObjectsLevelEnd, LevelObjects_End())                                             \
  X(RelocationTableTypeLevelEnd, RelocationTableType_LevelEnd())                          \
  X(AnimDataLevelEnd, AnimData_LevelEnd())                                                \
  X(AnimBanksLevelEnd, AnimBanks_LevelEnd())                                              \
  X(ScriptSystemShutdown,                                                                 \
    ScriptSystem_Shutdown(); VolumeTree_Clear(); FlexProp_UnloadDatabase())               \
  X(AILevelEnd, AISystem_LevelShutdown())                                                 \
  X(ClearVolumeTrackers, VolumeTracker_ClearAll())                                        \
  X(CollisionPoolsLevelEnd, CollisionTypes_Clear())                                       \
  X(ReleaseHitZoneShapes, HitZoneSets_ReleaseAll())                                       \
  /* The session's kit memory ends with its world; it reports a world left behind. */     \
  X(ReleasePhysicsWorld, ReleasePhysicsWorld(); PhysicsMemory_Release())                  \
  X(AnimTracksLevelEnd, AnimTracks_LevelEnd(); AnimTrack_FreeAll())                       \
  X(ResetDefaultTypeCounters,                                                             \
    if (DefaultType* type = GetDefaultType()) type->ResetCounters())                      \
  X(NameRegistryLevelEnd, NameRegistry_LevelEnd())                                        \
  X(SoundEventsLevelEnd, SoundEvents_LevelEnd())                                          \
  X(ReleaseResourceTable, ResourceTable::ReleaseAll())                                    \
  X(DeleteTeamObjectiveLists, DeleteTeamObjectiveLists())                                 \
  X(BotSpawnerLevelEnd, BotSpawner_LevelEnd())                                            \
  X(EndGameConnections, GameConnections_End())                                            \
  /* The next level's objects take the same ids on every machine again. */                \
  X(ResetNetIdSerials, GetNetIdRegistry().ResetSerials())                                 \
  X(ClearAvatarNewLevelFlag, AvatarManager_ClearNewLevelFlag())                           \
  X(ClearRespawnSlots,                                                                    \
    if (MPGameMgr* manager = MPGameMgr::Instance()) manager->ClearSlots())                \
  X(NetSpawnManagerLevelEnd, NetSpawnManager_LevelEnd())                                  \
  X(NetPlayersLevelEnd, NetPlayers_LevelEnd())                                            \
  X(ObjectiveEntitiesLevelEnd, ObjectiveEntities_LevelEnd())                              \
  X(ClearWorldObjectFlag, WorldObjects_ClearLevelFlag())                                  \
  X(CompartmentsLevelEnd, Compartments_LevelEnd())                                        \
  /* The collision definitions and the physics world went earlier in the teardown. */     \
  X(CollisionLevelEnd, )                                                                  \
  X(CharacterFactoryFinalLevelEnd, CharacterFactory_FinalLevelEnd())                      \
  X(EventFrameworkLevelEnd, EventFramework_LevelEnd())                                    \
  X(ClearLevelData, ClearLevelData())                                                     \
  X(UpdateAvatarManager,                                                                  \
    if (AvatarManager* avatars = GetAvatarManager()) avatars->Update(0.0f))               \
  X(ResetCameras, CameraSystem_Reset())                                                   \
  X(ResetAnimLights, AnimLights_Reset())                                                  \
  X(ResetSmartObjects, SmartObjects_Reset())                                              \
  X(ResetRenderNodes, RenderNodes_Reset())                                                \
  X(ResetPlayerArms, PlayerArms_Reset())                                                  \
  X(ReattachWorldObjects, WorldObjects_Reattach())                                        \
  X(ResetStaticObjects, StaticObjects_Reset())                                            \
  X(ResetOccluders, SphericalCardOccluders_Reset())                                       \
  X(ResetCharacterFactory, CharacterFactory_Reset())                                      \
  X(ResetStaticObjectTypes, StaticObjectTypes_Reset())                                    \
  X(ResetCharacters, Characters_Reset())                                                  \
  X(ResetStaticMeshes, StaticMeshes_Reset())                                              \
  X(ResetProjectilesAndWeapons, ProjectilesAndWeapons_Reset())                            \
  X(ResetScenePlayers, ScenePlayers_Reset())                                              \
  X(ResetAnimTracks, AnimTracks_Reset())                                                  \
  /* TODO(pending): the file types keep nothing per level yet. */                         \
  X(ResetFileTypes, )                                                                     \
  X(PlatformStep, Platform_LevelRestart())                                                \
  X(ResetWorldObjectPool, WorldObjectPool_Reset())                                        \
  X(ResetAI, AISystem_LevelRestart())                                                     \
  X(ResetLevelObjects, LevelObjects_Reset())                                              \
  X(CompartmentStreamerFinalStep,                                                         \
    if (CCompartmentStreamer* streamer = GetCompartmentStreamer()) streamer->FinalStep()) \
  X(PlaceBots, BotSpawner_PlaceBots())

// Values follow the rows from 0, so CreatePhysicsWorld is 0 and CreateLodManager is 1. LevelOpName
// uses the value as an index into a name array built from the same rows, so a row can be added or
// moved without touching either. The row order does not decide when an operation runs; the lists
// in the calling code do. The 8-bit type has room for 256 rows.
enum class LevelOp : uint8_t {
// The row's name is pasted behind a k, and the dots take up the rest of the row. A row with an
// empty second column, such as CollisionLevelEnd, therefore still gets a value here, a name and a
// case that does nothing.
#define AGFX_LEVEL_OP_ENUM(name, ...) k##name,
  // Each row leaves a comma behind it, the last one too, which an enum allows.
  AGFX_LEVEL_OPS(AGFX_LEVEL_OP_ENUM)
#undef AGFX_LEVEL_OP_ENUM
};

// The operation's name without its "k".
const char* LevelOpName(LevelOp op);

// Holds no data of its own: the real methods pass each call on to the subsystem that keeps the
// state. A replacement may override just the methods it cares about and inherits the real
// behaviour of the others. Mind the kinds of player number: localIndex and localPlayer count
// players on this machine, scenePlayer is an index into the scene's players, and port names a
// controller port.
class LevelServices {
 public:
  // Virtual so that a replacement deleted through a LevelServices pointer is destroyed completely.
  virtual ~LevelServices() = default;

  // A switch with one case per table row, each in its own braces, so a row may hold several
  // statements or declare a variable. The rows run as part of this method and may use the object
  // itself: CurrentLevel() in a row reaches the override of a replacement. Nothing is returned; an
  // operation that cannot go on calls LevelLoad_Fail, as RelocateAnimationData does for damaged
  // data, and the load looks at that flag after the step. A value without a row matches no case
  // and does nothing.
  virtual void Run(LevelOp op);

  // World and players.
  virtual void SendMessageToObject(uint32_t objectId);
  // Takes the local number, not the scene index that PlaceAtStart and FinishPlayer expect.
  virtual void CreateLocalPlayer(int32_t localIndex);
  // Also makes the result the main view's camera, replacing the one set before. The view is left
  // with a null camera when the result is not a CCamera.
  virtual void CreateSinglePlayer(int32_t playerCount);
  virtual void ClearMainCameraController();
  // Works by local number, while RemoveFromAvatarManager below works by scene index; a caller that
  // ends both must not mix them.
  virtual void LocalPlayerLevelEnd(int32_t localIndex);
  virtual void RemoveFromAvatarManager(int32_t scenePlayer);
  // A start position of the player's team, then his camera set up and queued again.
  virtual void PlaceAtStart(int32_t scenePlayer);
  // The final load step calls this only in a networked game, and for each player before his
  // FinishPlayer.
  virtual void SendAvatarInfo(int32_t scenePlayer);
  // The last call the load's step table makes for a player, once the player and world steps are
  // over.
  virtual void FinishPlayer(int32_t scenePlayer);
  // Has no player or camera index: the two distances are handed to the cameras as a whole.
  virtual void SetCameraPlanes(float nearPlane, float farPlane);
  // Settles which port a local player uses; the configuration below is then addressed by that
  // port.
  virtual void AssignControllerPort(int32_t localPlayer, int32_t port);
  // Keyed by port and not by player, so the caller has to know the port that was assigned.
  virtual void ApplyControlConfiguration(int32_t port, uint32_t configuration);
  // The upper bound for scene indices: with 4 players the final step visits 0 to 3. That step
  // reads it once, before its loop.
  virtual int32_t ScenePlayerCount();
  // Without a player at index 0 the result is a default-constructed vector, and nothing tells the
  // caller that no player was there.
  virtual RQ::Vector3 FirstPlayerPosition();
  // Whether this side is the session's host player (a console hosting with a local player;
  // never the dedicated server).
  virtual bool IsSessionHostPlayer();
  // May be null, which the load takes as no compartment work left. Ask again instead of keeping
  // the pointer, since the DeleteCompartmentStreamer operation ends the streamer's life.
  virtual CCompartmentStreamer* Streamer();

  // The level load.
  virtual void RunTickTasks();
  // Does nothing when there is no network driver. The load calls it from its keep-alive and after
  // each set-up step that did not fail.
  virtual void NetworkTick();
  // Polled before each update, so a step already running is finished first. A load that has failed
  // reports the failure even when a quit is requested too.
  virtual bool QuitRequested();
  // Feeds the stages that have no measured fraction. At 40 ticks per call the sum reaches 120 on
  // the third, which is not yet over the limit, and the fourth adds a tenth.
  virtual float FrameDeltaTicks();
  // Has to run before the first StepSoundBanks of a load; the state machine gives it an update of
  // its own.
  virtual void ResetSoundBanks();
  // True while more steps remain. The first false moves the load on to opening the level stream,
  // so a replacement that returns true forever would hold the load there.
  virtual bool StepSoundBanks();
  // Must be the level list's own record, as a copy would not be found by address and the level
  // would go without a name. With null the load fails, because there is no folder to open the
  // stream from.
  virtual const LevelRecord* CurrentLevel();
};

// The real services.
LevelServices& DefaultLevelServices();
