#pragma once

// What the level load, the world start, the level change and the teardown ask of the other
// subsystems, behind one interface: the default runs the real operations; tests replace it to
// see the order of the steps and to drive the load through its states.

#include <cstdint>

#include "engine/math/vector.h"

class CCompartmentStreamer;
struct LevelRecord;

// The operations without arguments, in the order in which the lists first name them.
#define AGFX_LEVEL_OPS(X)          \
  X(CreatePhysicsWorld)            \
  X(CreateLodManager)              \
  X(CreateRenderNodePools)         \
  X(PrepareCharacterFactoryPools)  \
  X(PrepareCharacterPools)         \
  X(PrepareWorldObjectPools)       \
  X(PrepareRenderPools)            \
  X(PrepareSmartObjectPools)       \
  X(ClearNodeValueTable)           \
  X(PrepareEffectObjectPool)       \
  X(InitAnimLights)                \
  X(AttachSkybox)                  \
  X(ReleaseRelocationBlock)        \
  X(RelocateAnimationData)         \
  X(ResetObjectiveList)            \
  X(StartAI)                       \
  X(StartScriptSystem)             \
  X(StartProjectiles)              \
  X(SetScriptPoolMode2)            \
  X(SendEntriesMessage1)           \
  X(UpdateNavBlocking)             \
  X(QueueStreamerIntoScene)        \
  X(ObjectiveListLevelEnd)         \
  X(UnloadStreamManager)           \
  X(ProjectilesLevelEnd)           \
  X(PlatformLevelEnd)              \
  X(RenderNodesLevelEnd)           \
  X(FlushDeferredReleases)         \
  X(CameraSystemLevelEnd)          \
  X(AnimLightsLevelEnd)            \
  X(CharactersLevelEnd)            \
  X(StaticMeshesLevelEnd)          \
  X(AvatarManagerLevelEnd)         \
  X(SceneLevelEnd)                 \
  X(SceneObjectsLevelEnd)          \
  X(DeleteCompartmentStreamer)     \
  X(AnimPlaybackLevelEnd)          \
  X(CharacterFactoryLevelEnd)      \
  X(WeaponsLevelEnd)               \
  X(ReleaseCharacterFactoryPools)  \
  X(WeaponObjectsLevelEnd)         \
  X(SmartObjectsLevelEnd)          \
  X(MeshActorsLevelEnd)            \
  X(EffectObjectPoolLevelEnd)      \
  X(RelocationTablesLevelEnd)      \
  X(LevelObjectsLevelEnd)          \
  X(RelocationTableTypeLevelEnd)   \
  X(AnimDataLevelEnd)              \
  X(AnimBanksLevelEnd)             \
  X(ScriptSystemShutdown)          \
  X(AILevelEnd)                    \
  X(ClearVolumeTrackers)           \
  X(CollisionPoolsLevelEnd)        \
  X(ReleaseHitZoneShapes)          \
  X(ReleasePhysicsWorld)           \
  X(AnimTracksLevelEnd)            \
  X(ResetDefaultTypeCounters)      \
  X(NameRegistryLevelEnd)          \
  X(SoundEventsLevelEnd)           \
  X(ReleaseResourceTable)          \
  X(DeleteTeamObjectiveLists)      \
  X(BotSpawnerLevelEnd)            \
  X(EndGameConnections)            \
  X(ResetNetIdSerials)             \
  X(ClearAvatarNewLevelFlag)       \
  X(ClearRespawnSlots)             \
  X(NetSpawnManagerLevelEnd)       \
  X(NetPlayersLevelEnd)            \
  X(ObjectiveEntitiesLevelEnd)     \
  X(ClearWorldObjectFlag)          \
  X(CompartmentsLevelEnd)          \
  X(CollisionLevelEnd)             \
  X(CharacterFactoryFinalLevelEnd) \
  X(EventFrameworkLevelEnd)        \
  X(ClearLevelData)                \
  X(UpdateAvatarManager)           \
  X(ResetCameras)                  \
  X(ResetAnimLights)               \
  X(ResetSmartObjects)             \
  X(ResetRenderNodes)              \
  X(ResetPlayerArms)               \
  X(ReattachWorldObjects)          \
  X(ResetStaticObjects)            \
  X(ResetOccluders)                \
  X(ResetCharacterFactory)         \
  X(ResetStaticObjectTypes)        \
  X(ResetCharacters)               \
  X(ResetStaticMeshes)             \
  X(ResetProjectilesAndWeapons)    \
  X(ResetScenePlayers)             \
  X(ResetAnimTracks)               \
  X(ResetFileTypes)                \
  X(PlatformStep)                  \
  X(ResetWorldObjectPool)          \
  X(ResetAI)                       \
  X(ResetLevelObjects)             \
  X(CompartmentStreamerFinalStep)  \
  X(PlaceBots)

enum class LevelOp : uint8_t {
#define AGFX_LEVEL_OP_ENUM(name) k##name,
  AGFX_LEVEL_OPS(AGFX_LEVEL_OP_ENUM)
#undef AGFX_LEVEL_OP_ENUM
};

// The operation's name without its "k".
const char* LevelOpName(LevelOp op);

class LevelServices {
 public:
  virtual ~LevelServices() = default;

  virtual void Run(LevelOp op);

  // World and players.
  virtual void SendMessageToObject(uint32_t objectId);
  virtual void CreateLocalPlayer(int32_t localIndex);
  virtual void CreateSinglePlayer(int32_t playerCount);
  virtual void ClearMainCameraController();
  virtual void LocalPlayerLevelEnd(int32_t localIndex);
  virtual void RemoveFromAvatarManager(int32_t scenePlayer);
  // A start position of the player's team, then his camera set up and queued again.
  virtual void PlaceAtStart(int32_t scenePlayer);
  virtual void SendAvatarInfo(int32_t scenePlayer);
  virtual void FinishPlayer(int32_t scenePlayer);
  virtual void SetCameraPlanes(float nearPlane, float farPlane);
  virtual void AssignControllerPort(int32_t localPlayer, int32_t port);
  virtual void ApplyControlConfiguration(int32_t port, uint32_t configuration);
  virtual int32_t ScenePlayerCount();
  virtual RQ::Vector3 FirstPlayerPosition();
  // Whether this side is the session's host player (a console hosting with a local player;
  // never the dedicated server).
  virtual bool IsSessionHostPlayer();
  virtual CCompartmentStreamer* Streamer();

  // The level load.
  virtual void RunTickTasks();
  virtual void NetworkTick();
  virtual bool QuitRequested();
  virtual float FrameDeltaTicks();
  virtual void ResetSoundBanks();
  virtual bool StepSoundBanks();
  virtual const LevelRecord* CurrentLevel();
};

// The real services.
LevelServices& DefaultLevelServices();
