#include "server/level/level_services.h"

#include <string>

#include "ai/level_ai.h"
#include "ai/nav_regions.h"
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
#include "object/base/deferred_release.h"
#include "object/compartments/anim_track.h"
#include "object/compartments/compartment_streamer.h"
#include "object/compartments/world_session.h"
#include "object/data/property_database.h"
#include "object/entity/gag_registry.h"
#include "object/entity/volume_tracker.h"
#include "object/entity/world.h"
#include "object/level/level_world.h"
#include "object/level/script_system.h"
#include "object/props/skybox.h"
#include "object/props/static_object_types.h"
#include "object/scene/scene_root.h"
#include "online/core/sdk_core.h"
#include "physics/collision_types.h"
#include "physics/hit_zone_shapes.h"
#include "physics/world_physics.h"
#include "platform/print.h"
#include "platform/sync_task.h"
#include "player/controller.h"
#include "player/level_players.h"
#include "player/player.h"
#include "render/camera.h"
#include "render/level_render.h"
#include "render/relocation_tables.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/data/level_list.h"
#include "server/level/level_data.h"
#include "server/level/level_load.h"
#include "server/level/loading_view.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/server_avatar_install.h"
#include "server/match/session_services.h"
#include "smart_object/level_smart_objects.h"
#include "smart_object/smart_object_manager.h"
#include "weapons/level_weapons.h"

namespace {

// The common data's pool sizes; none outside a loaded level.
uint32_t StripPointPoolSizeOf(const LevelData* data) {
  return data != nullptr ? data->stripPointPoolSize : 0u;
}
uint32_t AnimLightPoolSizeOf(const LevelData* data) {
  return data != nullptr ? data->animLightPoolSize : 0u;
}

// The common data's sky words; no sky outside a loaded level.
SkyboxSettings SkyboxSettingsOf(const LevelData* data) {
  SkyboxSettings settings;
  if (data == nullptr) return settings;
  settings.skyModel = data->skyModel.data;
  settings.skyModelSize = data->skyModel.size;
  settings.secondSkyModel = data->secondSkyModel.data;
  settings.secondSkyModelSize = data->secondSkyModel.size;
  settings.position = RQ::Vector3(data->skyPositionX, data->skyPositionY, data->skyPositionZ);
  settings.firstRate = data->skyFirstRate;
  settings.secondRate = data->skySecondRate;
  return settings;
}

const char* const kOpNames[] = {
#define AGFX_LEVEL_OP_NAME(name, ...) #name,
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

// The level's AI set-up, with the navigation regions of its database loaded first, so that the
// rigs it prepares link into them; a damaged section fails the load as a damaged database. A
// level with regions says how many.
void StartLevelAI(const char* levelName) {
  const LevelData* data = GetCommonData();
  if (data != nullptr && data->propertyDatabase.data != nullptr &&
      !FlexProp_LoadNavigation(data->propertyDatabase.data, data->propertyDatabase.size,
                               data->navigation.data, data->navigation.size)) {
    LevelLoad_Fail("its property database is damaged");
  } else if (NavRegions_Count() > 0) {
    PRINT_print(kPrintChannelGeneral, "NavRegions_Load - level '%s': %d regions\n",
                levelName != nullptr ? levelName : "", NavRegions_Count());
  }
  AISystem_LevelInit(levelName);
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

// The level's animation data relocated in place; without common data there is none to move.
void RelocateLevelAnimationData() {
  const LevelData* data = GetCommonData();
  const bool relocated =
      data != nullptr ? AnimRelocation_Apply(data->animationData.data, data->animationData.size)
                      : AnimRelocation_Apply(nullptr, 0);
  if (!relocated) LevelLoad_Fail("its animation data is damaged");
}

// The built world's entries started, and what was built logged under the level's name.
void StartLevelEntries(LevelServices& services) {
  // A load that failed already starts nothing.
  if (LevelLoadFailure() != nullptr) return;
  const int32_t started = WorldEntries_SendMessage1();
  const WorldBuildCounts& built = World_LastBuild();
  PRINT_print(kPrintChannelGeneral,
              "World_BuildObjects - level '%s': %d entries, %d by node type, %d script "
              "objects, %d started\n",
              LevelNameOf(services.CurrentLevel()), built.entries, built.byNodeType,
              built.scriptObjects, started);
  GagRegistry_PrintSummary(LevelNameOf(services.CurrentLevel()));
}

}  // namespace

const char* LevelOpName(LevelOp op) {
  const auto index = static_cast<std::size_t>(op);
  return index < sizeof kOpNames / sizeof kOpNames[0] ? kOpNames[index] : "?";
}

void LevelServices::Run(LevelOp op) {
  switch (op) {
#define AGFX_LEVEL_OP_RUN(name, ...) \
  case LevelOp::k##name: {           \
    __VA_ARGS__;                     \
    break;                           \
  }
    AGFX_LEVEL_OPS(AGFX_LEVEL_OP_RUN)
#undef AGFX_LEVEL_OP_RUN
  }
}

void LevelServices::SendMessageToObject(uint32_t objectId) { Message_SendToObject(objectId); }
void LevelServices::CreateLocalPlayer(int32_t localIndex) { LocalPlayer_Create(localIndex); }
// The main view looks through the single player's camera.
void LevelServices::CreateSinglePlayer(int32_t playerCount) {
  GetMainView().camera = dynamic_cast<CCamera*>(SinglePlayer_Create(playerCount));
}
void LevelServices::ClearMainCameraController() { MainCamera_ClearController(); }
void LevelServices::LocalPlayerLevelEnd(int32_t localIndex) { LocalPlayer_LevelEnd(localIndex); }
void LevelServices::RemoveFromAvatarManager(int32_t scenePlayer) {
  AvatarManager_RemovePlayer(scenePlayer);
}
void LevelServices::PlaceAtStart(int32_t scenePlayer) {
  if (CPlayer* player = GetPlayerByIndex(scenePlayer)) {
    PlayerStart_PlacePlayer(player,
                            Player_GetSpawnTeam(GetCoreGame().Settings().flags, player->GetTeam()));
  }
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
