#include "server/app/module_list.h"

#include "ai/ai_system.h"
#include "anim/anim_system.h"
#include "engine/name_registry.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_manager.h"
#include "object/deferred_release.h"
#include "object/mesh_actor.h"
#include "object/mod_type_table.h"
#include "object/object_registries.h"
#include "object/occluders.h"
#include "object/scene_root.h"
#include "object/skybox.h"
#include "object/static_object.h"
#include "physics/collision_types.h"
#include "physics/hit_zone_shapes.h"
#include "player/character_factory.h"
#include "render/anim_lights.h"
#include "render/camera.h"
#include "render/relocation_tables.h"
#include "render/strips.h"
#include "render/world_object_registry.h"
#include "server/level/level_data.h"
#include "server/data/name_table.h"
#include "server/match/mp_game_mgr.h"
#include "server/data/stats_file.h"
#include "server/data/unlock_table.h"
#include "smart_object/smart_object_manager.h"
#include "smart_object/smart_object_registries.h"
#include "system/pool_allocators.h"
#include "weapons/player_weapon_types.h"
#include "weapons/weapon_types.h"

namespace {

using ModuleStep = void (*)();

void Empty() {}

// The projectile type keeps a level-loading context that nothing reads; it gets none.
void RegisterProjectileBullets() { ProjectileBulletType_Register(nullptr); }

void RegisterEnemyWeaponTypes() {
  WeaponTypes_Register();
  ModTable_Register();
}

void UnregisterEnemyWeaponTypes() {
  WeaponTypes_Unregister();
  ModTable_Unregister();
  ModTable_Destroy();
}

// The statistics records' detail counts are fixed with their layout; only the name table is
// made here.
void CreateStatisticsTables() { CreateNameTable(); }

void DeleteSkybox() { Skybox_Release(); }

void UnloadStreamManager() { GetStreamManager().Unload(); }

const ModuleStep kInitialisers[] = {
    SceneRoot::ReserveOperations,           // 1
    NodeTypeMap_Build,                      // 2
    Empty,                                  // 3
    AnimSystem_Init,                        // 4
    CreateStartupCamera,                    // 5
    Empty,                                  // 6
    Empty,                                  // 7
    Empty,                                  // 8
    CreateGamePoolReleaser,                 // 9
    RegisterFileTypes,                      // 10
    Empty,                                  // 11
    Empty,                                  // 12
    StaticObjectType_Register,              // 13
    CreateMeshActorTypeHandler,             // 14
    SmartObjectTypeManager::Create,         // 15
    CreateFactory,                          // 16
    PlayerWeaponType::Register,             // 17
    PlayerArmsType::Register,               // 18
    DynamicLights_Init,                     // 19
    RegisterEnemyWeaponTypes,               // 20
    Strips_Init,                            // 21
    CameraSystem_SetStarted,                // 22
    SphericalCardOccluderType_Register,     // 23
    CreateLevelDataTables,                  // 24
    RelocationTables_Init,                  // 25
    Empty,                                  // 26
    WorldObjects_SetStarted,                // 27
    RegisterProjectileBullets,              // 28
    ThrownBulletType_Register,              // 29
    AnimLights_SetStarted,                  // 30
    SmartObjectRegistries_Reserve,          // 31
    HitZoneSets_Init,                       // 32
    CollisionTypes_Create,                  // 33
    DeferredRelease::Init,                  // 34
    AISystem_Init,                          // 35
    CreateStatisticsTables,                 // 36
    WorldObjectFactory_Create,              // 37
    Empty,                                  // 38
    CreateStatsFileWriter,                  // 39
    MPGameMgr::Create,                      // 40
    CreateUnlockTable,                      // 41
};
static_assert(sizeof kInitialisers / sizeof kInitialisers[0] == 41, "41 module initialisers");

const ModuleStep kShutdowns[] = {
    DeleteUnlockTable,                      // 1
    MPGameMgr::Delete,                      // 2
    DeleteStatsFileWriter,                  // 3
    Empty,                                  // 4
    WorldObjectFactory_Delete,              // 5
    DeleteNameTable,                        // 6
    AISystem_Shutdown,                      // 7
    DeferredRelease::Shutdown,              // 8
    CollisionTypes_Destroy,                 // 9
    HitZoneSets_ReleaseAll,                 // 10
    Empty,                                  // 11
    ThrownBulletType_Unregister,            // 12
    ProjectileBulletType_Unregister,        // 13
    DeleteSkybox,                           // 14
    Empty,                                  // 15
    RelocationTables_Shutdown,              // 16
    DeleteLevelDataTables,                  // 17
    SphericalCardOccluderType_Unregister,   // 18
    CameraSystem_ClearStarted,              // 19
    Strips_Shutdown,                        // 20
    UnregisterEnemyWeaponTypes,             // 21
    DynamicLights_Shutdown,                 // 22
    PlayerArmsType::Unregister,             // 23
    PlayerWeaponType::Unregister,           // 24
    DestroyFactory,                         // 25
    SmartObjectTypeManager::Delete,         // 26
    DeleteMeshActorTypeHandler,             // 27
    StaticObjectType_Unregister,            // 28
    UnloadStreamManager,                    // 29
    Empty,                                  // 30
    UnregisterFileTypes,                    // 31
    FreeGamePoolReleaser,                   // 32
    Empty,                                  // 33
    Empty,                                  // 34
    Empty,                                  // 35
    DeleteStartupCamera,                    // 36
    SceneRoot::FreeOperations,              // 37
    AnimSystem_Shutdown,                    // 38
    Empty,                                  // 39
    NameRegistry::Shutdown,                 // 40
};
static_assert(sizeof kShutdowns / sizeof kShutdowns[0] == 40, "40 shutdown operations");

}  // namespace

void InitAllModules() {
  for (ModuleStep step : kInitialisers) step();
}

void ShutdownAllModules() {
  for (ModuleStep step : kShutdowns) step();
}
