#include "server/level/level_services.h"

#include <string>

#include "ai/level_ai.h"
#include "anim/level_anim.h"
#include "audio/level_sound.h"
#include "audio/sound_banks.h"
#include "engine/level_engine.h"
#include "engine/resource_table.h"
#include "host/process_signals.h"
#include "loading/resourcemanager/DefaultType.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_manager.h"
#include "logic/level_logic.h"
#include "net/game/avatar_manager.h"
#include "net/game/level_net.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "object/anim_track.h"
#include "object/compartment_streamer.h"
#include "object/deferred_release.h"
#include "object/entity/script_system.h"
#include "object/gag_registry.h"
#include "object/level_world.h"
#include "object/property_database.h"
#include "object/static_object_types.h"
#include "object/scene_root.h"
#include "object/skybox.h"
#include "object/volume_tracker.h"
#include "object/world.h"
#include "object/world_session.h"
#include "online/core/sdk_core.h"
#include "physics/hit_zone_shapes.h"
#include "physics/collision_types.h"
#include "physics/world_physics.h"
#include "platform/print.h"
#include "platform/sync_task.h"
#include "player/controller.h"
#include "player/level_players.h"
#include "player/player.h"
#include "render/level_render.h"
#include "render/relocation_tables.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/data/level_list.h"
#include "server/level/level_data.h"
#include "server/level/level_load.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/server_avatar_install.h"
#include "server/match/session_services.h"
#include "smart_object/level_smart_objects.h"
#include "weapons/level_weapons.h"

namespace {

// The common data's sky words; no sky outside a loaded level.
SkyboxSettings SkyboxSettingsOf(const LevelData* data) {
  SkyboxSettings settings;
  if (data == nullptr) return settings;
  settings.skyModel = data->skyModel;
  settings.secondSkyModel = data->secondSkyModel;
  settings.position = RQ::Vector3(data->skyPositionX, data->skyPositionY, data->skyPositionZ);
  settings.firstRate = data->skyFirstRate;
  settings.secondRate = data->skySecondRate;
  return settings;
}

const char* const kOpNames[] = {
#define AGFX_LEVEL_OP_NAME(name) #name,
    AGFX_LEVEL_OPS(AGFX_LEVEL_OP_NAME)
#undef AGFX_LEVEL_OP_NAME
};

// The level data's property database, bound before the script system starts. A level restart
// finds its block bound already and only rebuilds the world; a level without one gets an empty
// world, and a damaged one fails the load (false).
bool BindLevelPropertyDatabase() {
  const LevelData* data = GetCommonData();
  if (data == nullptr || data->propertyDatabase.data == nullptr) {
    FlexProp_UnloadDatabase();
    PRINT_print(kPrintChannelGeneral,
                "LevelDatabase_Bind - the level has no property database; its world is empty\n");
    return true;
  }
  const ResourceSpan& block = data->propertyDatabase;
  const bool reload = FlexProp_Database().Block() == block.data;
  if (!LevelDatabase_Bind(block.data, block.size, data->navigation.data, data->navigation.size,
                          reload)) {
    LevelLoad_Fail("its property database is damaged");
    return false;
  }
  if (FlexProp_GetInstanceCount() > kWorldCapacity) {
    LevelLoad_Fail("its property database holds more than 500 objects");
    return false;
  }
  return true;
}

// The name of the current level as the level list keeps it; empty when it has none.
const char* LevelNameOf(const LevelRecord* current) {
  const LevelList& list = GetLevelList();
  for (uint32_t i = 0; i < list.Count(); ++i) {
    if (list.Record(i) == current) return list.Name(i);
  }
  return "";
}

// The trigger-volume tree of the level's script data, checked against the world's entries on
// the level's first binding; a level without script data has no tree.
void BindLevelScriptData() {
  const LevelData* data = GetCommonData();
  const ResourceSpan* block = data != nullptr ? &data->scriptData : nullptr;
  if (block == nullptr || block->data == nullptr) {
    VolumeTree_Clear();
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(block->data);
  const uint32_t worldCount = static_cast<uint32_t>(FlexProp_GetInstanceCount());
  std::string error;
  if (!VolumeTree_Set(bytes, block->size, VolumeTree_Block() == bytes, worldCount, &error)) {
    PRINT_print(kPrintChannelGeneral, "VolumeTree_Set - %s\n", error.c_str());
    LevelLoad_Fail("its script data is damaged");
  }
}

// The level's script system: its start, then the level's data bound to it, which builds the
// world. A running system restarts (a reload) and keeps its block.
void StartLevelScriptSystem() {
  if (!ScriptSystem_Init(ScriptSystem_IsStarted())) {
    LevelLoad_Fail("its script memory could not be had");
    return;
  }
  if (BindLevelPropertyDatabase()) BindLevelScriptData();
}

}  // namespace

const char* LevelOpName(LevelOp op) {
  const auto index = static_cast<std::size_t>(op);
  return index < sizeof kOpNames / sizeof kOpNames[0] ? kOpNames[index] : "?";
}

void LevelServices::Run(LevelOp op) {
  switch (op) {
    case LevelOp::kCreatePhysicsWorld:
      ::CreatePhysicsWorld(LevelWorldInfo());
      break;
    case LevelOp::kCreateLodManager:
      CLodManager::Create(GetCoreGame().IsNetworked());
      break;
    case LevelOp::kCreateRenderNodePools:
      RenderNodePools_Create();
      break;
    case LevelOp::kPrepareCharacterFactoryPools:
      CharacterFactory_PreparePools();
      break;
    case LevelOp::kPrepareCharacterPools:
      Characters_PreparePools();
      break;
    case LevelOp::kPrepareWorldObjectPools:
      WorldObjects_PreparePools();
      StaticObjectTypes_PrintSummary(LevelNameOf(CurrentLevel()));
      break;
    case LevelOp::kPrepareRenderPools:
      Render_PreparePools();
      break;
    case LevelOp::kPrepareSmartObjectPools:
      SmartObjects_PreparePools();
      break;
    case LevelOp::kClearNodeValueTable:
      NodeValueTable_Clear();
      break;
    case LevelOp::kPrepareEffectObjectPool:
      EffectObjectPool_LevelBegin();
      break;
    case LevelOp::kInitAnimLights:
      AnimLights_LevelInit();
      break;
    case LevelOp::kAttachSkybox:
      Skybox_Attach(SkyboxSettingsOf(GetCommonData()));
      break;
    case LevelOp::kReleaseRelocationBlock:
      RelocationTables_ReleaseBlock();
      break;
    case LevelOp::kRelocateAnimationData: {
      const LevelData* data = GetCommonData();
      const bool relocated = data != nullptr ? AnimRelocation_Apply(data->animationData.data, data->animationData.size)
                                             : AnimRelocation_Apply(nullptr, 0);
      if (!relocated) LevelLoad_Fail("its animation data is damaged");
      break;
    }
    case LevelOp::kResetObjectiveList:
      ObjectiveList_Reset();
      break;
    case LevelOp::kStartAI:
      AISystem_LevelInit(LevelNameOf(CurrentLevel()));
      break;
    case LevelOp::kStartScriptSystem:
      StartLevelScriptSystem();
      break;
    case LevelOp::kStartProjectiles:
      Projectiles_LevelBegin();
      break;
    case LevelOp::kSetScriptPoolMode2:
      ScriptObjectPool_SetMode2();
      break;
    case LevelOp::kSendEntriesMessage1: {
      // A load that failed already starts nothing.
      if (LevelLoadFailure() != nullptr) break;
      const int32_t started = WorldEntries_SendMessage1();
      const WorldBuildCounts& built = World_LastBuild();
      PRINT_print(kPrintChannelGeneral,
                  "World_BuildObjects - level '%s': %d entries, %d by node type, %d script "
                  "objects, %d started\n",
                  LevelNameOf(CurrentLevel()), built.entries, built.byNodeType,
                  built.scriptObjects, started);
      GagRegistry_PrintSummary(LevelNameOf(CurrentLevel()));
      break;
    }
    case LevelOp::kUpdateNavBlocking:
      SmartObjects_UpdateNavBlocking();
      break;
    case LevelOp::kQueueStreamerIntoScene:
      Scene_QueueCompartmentStreamer();
      break;
    case LevelOp::kObjectiveListLevelEnd:
      ObjectiveList_LevelEnd();
      break;
    case LevelOp::kUnloadStreamManager:
      GetStreamManager().Unload();
      break;
    case LevelOp::kProjectilesLevelEnd:
      Projectiles_LevelEnd();
      break;
    case LevelOp::kPlatformLevelEnd:
      Platform_LevelEnd();
      break;
    case LevelOp::kRenderNodesLevelEnd:
      RenderNodes_End();
      break;
    case LevelOp::kFlushDeferredReleases:
      DeferredRelease::FlushAll();
      break;
    case LevelOp::kCameraSystemLevelEnd:
      CameraSystem_LevelEnd();
      break;
    case LevelOp::kAnimLightsLevelEnd:
      AnimLights_LevelEnd();
      break;
    case LevelOp::kCharactersLevelEnd:
      Characters_LevelEnd();
      break;
    case LevelOp::kStaticMeshesLevelEnd:
      StaticMeshes_LevelEnd();
      break;
    case LevelOp::kAvatarManagerLevelEnd:
      AvatarManager_LevelEnd();
      break;
    case LevelOp::kSceneLevelEnd:
      Scene_LevelEnd();
      break;
    case LevelOp::kSceneObjectsLevelEnd:
      SceneObjects_LevelEnd();
      break;
    case LevelOp::kDeleteCompartmentStreamer:
      CompartmentStreamer_Delete();
      break;
    case LevelOp::kAnimPlaybackLevelEnd:
      AnimPlayback_LevelEnd();
      break;
    case LevelOp::kCharacterFactoryLevelEnd:
      CharacterFactory_LevelEnd();
      break;
    case LevelOp::kWeaponsLevelEnd:
      Weapons_LevelEnd();
      // The level's weapon types go with it: no weapon change names them any more.
      ClearNetWeaponTypes();
      break;
    case LevelOp::kReleaseCharacterFactoryPools:
      CharacterFactory_ReleasePools();
      break;
    case LevelOp::kWeaponObjectsLevelEnd:
      WeaponObjects_LevelEnd();
      break;
    case LevelOp::kSmartObjectsLevelEnd:
      SmartObjects_LevelEnd();
      break;
    case LevelOp::kMeshActorsLevelEnd:
      MeshActors_LevelEnd();
      break;
    case LevelOp::kEffectObjectPoolLevelEnd:
      EffectObjectPool_LevelEnd();
      break;
    case LevelOp::kRelocationTablesLevelEnd:
      RelocationTables_LevelEnd();
      break;
    case LevelOp::kLevelObjectsLevelEnd:
      LevelObjects_End();
      break;
    case LevelOp::kRelocationTableTypeLevelEnd:
      RelocationTableType_LevelEnd();
      break;
    case LevelOp::kAnimDataLevelEnd:
      AnimData_LevelEnd();
      break;
    case LevelOp::kAnimBanksLevelEnd:
      AnimBanks_LevelEnd();
      break;
    case LevelOp::kScriptSystemShutdown:
      ScriptSystem_Shutdown();
      VolumeTree_Clear();
      FlexProp_UnloadDatabase();
      break;
    case LevelOp::kAILevelEnd:
      AISystem_LevelShutdown();
      break;
    case LevelOp::kClearVolumeTrackers:
      VolumeTracker_ClearAll();
      break;
    case LevelOp::kCollisionPoolsLevelEnd:
      CollisionTypes_Clear();
      break;
    case LevelOp::kReleaseHitZoneShapes:
      HitZoneSets_ReleaseAll();
      break;
    case LevelOp::kReleasePhysicsWorld:
      ReleasePhysicsWorld();
      // The session's kit memory ends with its world; it reports a world left behind.
      PhysicsMemory_Release();
      break;
    case LevelOp::kAnimTracksLevelEnd:
      AnimTracks_LevelEnd();
      AnimTrack_FreeAll();
      break;
    case LevelOp::kResetDefaultTypeCounters:
      if (DefaultType* type = GetDefaultType()) type->ResetCounters();
      break;
    case LevelOp::kNameRegistryLevelEnd:
      NameRegistry_LevelEnd();
      break;
    case LevelOp::kSoundEventsLevelEnd:
      SoundEvents_LevelEnd();
      break;
    case LevelOp::kReleaseResourceTable:
      ResourceTable::ReleaseAll();
      break;
    case LevelOp::kDeleteTeamObjectiveLists:
      DeleteTeamObjectiveLists();
      break;
    case LevelOp::kBotSpawnerLevelEnd:
      BotSpawner_LevelEnd();
      break;
    case LevelOp::kEndGameConnections:
      GameConnections_End();
      break;
    case LevelOp::kResetNetIdSerials:
      // The next level's objects take the same ids on every machine again.
      GetNetIdRegistry().ResetSerials();
      break;
    case LevelOp::kClearAvatarNewLevelFlag:
      AvatarManager_ClearNewLevelFlag();
      break;
    case LevelOp::kClearRespawnSlots:
      if (MPGameMgr* manager = MPGameMgr::Instance()) manager->ClearSlots();
      break;
    case LevelOp::kNetSpawnManagerLevelEnd:
      NetSpawnManager_LevelEnd();
      break;
    case LevelOp::kNetPlayersLevelEnd:
      NetPlayers_LevelEnd();
      break;
    case LevelOp::kObjectiveEntitiesLevelEnd:
      ObjectiveEntities_LevelEnd();
      break;
    case LevelOp::kClearWorldObjectFlag:
      WorldObjects_ClearLevelFlag();
      break;
    case LevelOp::kCompartmentsLevelEnd:
      Compartments_LevelEnd();
      break;
    case LevelOp::kCollisionLevelEnd:
      // The collision definitions and the physics world went earlier in the teardown.
      break;
    case LevelOp::kCharacterFactoryFinalLevelEnd:
      CharacterFactory_FinalLevelEnd();
      break;
    case LevelOp::kEventFrameworkLevelEnd:
      EventFramework_LevelEnd();
      break;
    case LevelOp::kClearLevelData:
      ClearLevelData();
      break;
    case LevelOp::kUpdateAvatarManager:
      if (AvatarManager* avatars = GetAvatarManager()) avatars->Update(0.0f);
      break;
    case LevelOp::kResetCameras:
      CameraSystem_Reset();
      break;
    case LevelOp::kResetAnimLights:
      AnimLights_Reset();
      break;
    case LevelOp::kResetSmartObjects:
      SmartObjects_Reset();
      break;
    case LevelOp::kResetRenderNodes:
      RenderNodes_Reset();
      break;
    case LevelOp::kResetPlayerArms:
      PlayerArms_Reset();
      break;
    case LevelOp::kReattachWorldObjects:
      WorldObjects_Reattach();
      break;
    case LevelOp::kResetStaticObjects:
      StaticObjects_Reset();
      break;
    case LevelOp::kResetOccluders:
      SphericalCardOccluders_Reset();
      break;
    case LevelOp::kResetCharacterFactory:
      CharacterFactory_Reset();
      break;
    case LevelOp::kResetStaticObjectTypes:
      StaticObjectTypes_Reset();
      break;
    case LevelOp::kResetCharacters:
      Characters_Reset();
      break;
    case LevelOp::kResetStaticMeshes:
      StaticMeshes_Reset();
      break;
    case LevelOp::kResetProjectilesAndWeapons:
      ProjectilesAndWeapons_Reset();
      break;
    case LevelOp::kResetScenePlayers:
      ScenePlayers_Reset();
      break;
    case LevelOp::kResetAnimTracks:
      AnimTracks_Reset();
      break;
    case LevelOp::kResetFileTypes:
      // TODO(pending): the file types keep nothing per level yet.
      break;
    case LevelOp::kPlatformStep:
      Platform_LevelRestart();
      break;
    case LevelOp::kResetWorldObjectPool:
      WorldObjectPool_Reset();
      break;
    case LevelOp::kResetAI:
      AISystem_LevelRestart();
      break;
    case LevelOp::kResetLevelObjects:
      LevelObjects_Reset();
      break;
    case LevelOp::kCompartmentStreamerFinalStep:
      if (CCompartmentStreamer* streamer = GetCompartmentStreamer()) streamer->FinalStep();
      break;
    case LevelOp::kPlaceBots:
      BotSpawner_PlaceBots();
      break;
  }
}

void LevelServices::SendMessageToObject(uint32_t objectId) { Message_SendToObject(objectId); }
void LevelServices::CreateLocalPlayer(int32_t localIndex) { LocalPlayer_Create(localIndex); }
void LevelServices::CreateSinglePlayer(int32_t playerCount) { SinglePlayer_Create(playerCount); }
void LevelServices::ClearMainCameraController() { MainCamera_ClearController(); }
void LevelServices::LocalPlayerLevelEnd(int32_t localIndex) { LocalPlayer_LevelEnd(localIndex); }
void LevelServices::RemoveFromAvatarManager(int32_t scenePlayer) {
  AvatarManager_RemovePlayer(scenePlayer);
}
void LevelServices::PlaceAtStart(int32_t scenePlayer) {
  PlayerStart_PlacePlayer(scenePlayer);
  PlayerCamera_Setup(scenePlayer);
}
void LevelServices::SendAvatarInfo(int32_t scenePlayer) { NetAvatar_SendInfo(scenePlayer); }
void LevelServices::FinishPlayer(int32_t scenePlayer) { Player_FinalSetup(scenePlayer); }
void LevelServices::SetCameraPlanes(float nearPlane, float farPlane) {
  Cameras_SetPlanes(nearPlane, farPlane);
}
void LevelServices::AssignControllerPort(int32_t localPlayer, int32_t port) {
  Controller_AssignPort(localPlayer, port);
}
void LevelServices::ApplyControlConfiguration(int32_t port, uint32_t configuration) {
  Controller::SetConfiguration(port, configuration);
}
int32_t LevelServices::ScenePlayerCount() { return GetPlayerCount(); }
RQ::Vector3 LevelServices::FirstPlayerPosition() {
  CPlayer* first = GetPlayerByIndex(0);
  RQ::Vector3 position;
  if (first != nullptr) first->GetPosition(position);
  return position;
}
bool LevelServices::IsSessionHostPlayer() { return false; }
CCompartmentStreamer* LevelServices::Streamer() { return GetCompartmentStreamer(); }

void LevelServices::RunTickTasks() { SYNCTASK_run(0); }
void LevelServices::NetworkTick() {
  if (NetDriver* driver = GetNetDriver()) driver->Tick();
}
bool LevelServices::QuitRequested() { return QuitSignalReceived(); }
float LevelServices::FrameDeltaTicks() { return GetFrameDelta(); }
void LevelServices::ResetSoundBanks() { SoundBank_ResetSteps(); }
bool LevelServices::StepSoundBanks() { return SoundBank_Step(); }
const LevelRecord* LevelServices::CurrentLevel() { return GetLevelList().CurrentRecord(); }

LevelServices& DefaultLevelServices() {
  static LevelServices services;
  return services;
}
