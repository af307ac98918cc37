/*
 * Brings the game's modules up and takes them down by walking two fixed tables of named steps.
 * Both entry points hand their table to RunList, which tells an optional observer about each step
 * and then calls it. NotifyProgramStep sends the program's own steps through the same observer
 * pointer, the one piece of state here that changes. Small wrappers give calls that need an
 * argument, an object or several parts the plain shape the tables hold. Steps return no result, so
 * a list goes on to its end unless a step itself stops the program.
 */
#include "server/app/module_list.h"

#include <cstddef>
#include <cstdio>
#include <iterator>

#include "ai/ai_system.h"
#include "anim/anim_system.h"
#include "engine/name_registry.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_manager.h"
#include "object/base/deferred_release.h"
#include "object/compartments/occluders.h"
#include "object/data/mod_type_table.h"
#include "object/data/object_registries.h"
#include "object/props/mesh_actor.h"
#include "object/props/skybox.h"
#include "object/props/static_object.h"
#include "object/scene/scene_root.h"
#include "physics/collision_types.h"
#include "physics/hit_zone_shapes.h"
#include "player/character_factory.h"
#include "render/anim_lights.h"
#include "render/camera.h"
#include "render/relocation_tables.h"
#include "render/strips.h"
#include "render/world_object_registry.h"
#include "server/data/name_table.h"
#include "server/data/unlock_table.h"
#include "server/level/level_data.h"
#include "server/match/mp_game_mgr.h"
#include "server/stats/stats_file.h"
#include "smart_object/smart_object_manager.h"
#include "smart_object/smart_object_registries.h"
#include "system/pool_allocators.h"
#include "weapons/player_weapon_types.h"
#include "weapons/weapon_types.h"

namespace {

// The name goes to the observer alone, while run is called without a null check. A place with
// nothing to do therefore needs Empty, not nullptr.
struct ModuleStep {
  const char* name;
  void (*run)();
};

// Null means nobody listens, and the steps then run without any text being built. It must be set
// before InitAllModules for the observer to see the first entries.
ProgramStepObserver gObserver = nullptr;

// Goes through the table from front to back, so the array order is the call order. Positions are
// reported from 1: index 4 of the start-up table comes out as "init 5 CreateStartupCamera".
void RunList(const char* list, const ModuleStep* steps, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (gObserver != nullptr) {
      // The longest text at present, "shutdown 18 SphericalCardOccluderType_Unregister", takes 48
      // characters and a terminator. A longer one would be cut by snprintf, not written past the
      // end. The buffer lasts for one pass, so an observer that keeps the text must copy it.
      char step[96];
      std::snprintf(step, sizeof step, "%s %zu %s", list, i + 1, steps[i].name);
      // Reported ahead of the call, so when a step hangs or crashes the last text seen names it.
      gObserver(step);
    }
    steps[i].run();
  }
}

// Fills a numbered place that has no work. Dropping entry 3 of the start-up table, for instance,
// would turn "init 4 AnimSystem_Init" into "init 3" and break the count asserted below the table.
void Empty() {}

// The projectile type keeps a level-loading context that nothing reads; it gets none.
void RegisterProjectileBullets() { ProjectileBulletType_Register(nullptr); }

// Two registrations share one table place, the weapon types ahead of the mod table.
void RegisterEnemyWeaponTypes() {
  WeaponTypes_Register();
  ModTable_Register();
}

// Undoes RegisterEnemyWeaponTypes in the same order, not in reverse. The mod table is destroyed
// last, after its unregistration.
void UnregisterEnemyWeaponTypes() {
  WeaponTypes_Unregister();
  ModTable_Unregister();
  ModTable_Destroy();
}

// The statistics records' detail counts are fixed with their layout; only the name table is
// made here.
void CreateStatisticsTables() { CreateNameTable(); }

// The start-up table has no entry that makes a skybox, so this step has no partner there.
void DeleteSkybox() { Skybox_Release(); }

// Unload is a member function, so it needs this wrapper to fit the table. It runs as shutdown 29,
// after the object types are unregistered and before UnregisterFileTypes at 31.
void UnloadStreamManager() { GetStreamManager().Unload(); }

// Position decides when a module starts, so moving a line changes behaviour as well as the
// reported number. CreateUnlockTable stands last, and InitGame calls ReadLocksXml once the list is
// done.
const ModuleStep kInitialisers[] = {
    {"SceneRoot::ReserveOperations", SceneRoot::ReserveOperations},             // 1
    {"NodeTypeMap_Build", NodeTypeMap_Build},                                   // 2
    {"Empty", Empty},                                                           // 3
    {"AnimSystem_Init", AnimSystem_Init},                                       // 4
    {"CreateStartupCamera", CreateStartupCamera},                               // 5
    {"Empty", Empty},                                                           // 6
    {"Empty", Empty},                                                           // 7
    {"Empty", Empty},                                                           // 8
    {"CreateGamePoolReleaser", CreateGamePoolReleaser},                         // 9
    {"RegisterFileTypes", RegisterFileTypes},                                   // 10
    {"Empty", Empty},                                                           // 11
    {"Empty", Empty},                                                           // 12
    {"StaticObjectType_Register", StaticObjectType_Register},                   // 13
    {"CreateMeshActorTypeHandler", CreateMeshActorTypeHandler},                 // 14
    {"SmartObjectTypeManager::Create", SmartObjectTypeManager::Create},         // 15
    {"CreateFactory", CreateFactory},                                           // 16
    {"PlayerWeaponType::Register", PlayerWeaponType::Register},                 // 17
    {"PlayerArmsType::Register", PlayerArmsType::Register},                     // 18
    {"DynamicLights_Init", DynamicLights_Init},                                 // 19
    {"RegisterEnemyWeaponTypes", RegisterEnemyWeaponTypes},                     // 20
    {"Strips_Init", Strips_Init},                                               // 21
    {"CameraSystem_SetStarted", CameraSystem_SetStarted},                       // 22
    {"SphericalCardOccluderType_Register", SphericalCardOccluderType_Register}, // 23
    {"CreateLevelDataTables", CreateLevelDataTables},                           // 24
    {"RelocationTables_Init", RelocationTables_Init},                           // 25
    {"Empty", Empty},                                                           // 26
    {"WorldObjects_SetStarted", WorldObjects_SetStarted},                       // 27
    {"RegisterProjectileBullets", RegisterProjectileBullets},                   // 28
    {"ThrownBulletType_Register", ThrownBulletType_Register},                   // 29
    {"AnimLights_SetStarted", AnimLights_SetStarted},                           // 30
    {"SmartObjectRegistries_Reserve", SmartObjectRegistries_Reserve},           // 31
    {"HitZoneSets_Init", HitZoneSets_Init},                                     // 32
    {"CollisionTypes_Create", CollisionTypes_Create},                           // 33
    {"DeferredRelease::Init", DeferredRelease::Init},                           // 34
    {"AISystem_Init", AISystem_Init},                                           // 35
    {"CreateStatisticsTables", CreateStatisticsTables},                         // 36
    {"WorldObjectRegistry_Create", WorldObjectRegistry_Create},                 // 37
    {"Empty", Empty},                                                           // 38
    {"CreateStatsFileWriter", CreateStatsFileWriter},                           // 39
    {"MPGameMgr::Create", MPGameMgr::Create},                                   // 40
    {"CreateUnlockTable", CreateUnlockTable},                                   // 41
};
// Adding or removing an entry stops the build until this count is changed too; the trailing
// numbers in the table must be updated by hand.
static_assert(sizeof kInitialisers / sizeof kInitialisers[0] == 41, "41 module initialisers");

// Mostly the start-up order backwards, but not an exact mirror. AnimSystem starts after SceneRoot,
// yet it also shuts down after it, as 38 against 37. NameRegistry::Shutdown closes the list
// without a start-up entry, because InitGame calls NameRegistry::Init itself before the modules
// start.
const ModuleStep kShutdowns[] = {
    {"DeleteUnlockTable", DeleteUnlockTable},                                   // 1
    {"MPGameMgr::Delete", MPGameMgr::Delete},                                   // 2
    {"DeleteStatsFileWriter", DeleteStatsFileWriter},                           // 3
    {"Empty", Empty},                                                           // 4
    {"WorldObjectRegistry_Delete", WorldObjectRegistry_Delete},                 // 5
    {"DeleteNameTable", DeleteNameTable},                                       // 6
    {"AISystem_Shutdown", AISystem_Shutdown},                                   // 7
    {"DeferredRelease::Shutdown", DeferredRelease::Shutdown},                   // 8
    {"CollisionTypes_Destroy", CollisionTypes_Destroy},                         // 9
    {"HitZoneSets_ReleaseAll", HitZoneSets_ReleaseAll},                         // 10
    {"Empty", Empty},                                                           // 11
    {"ThrownBulletType_Unregister", ThrownBulletType_Unregister},               // 12
    {"ProjectileBulletType_Unregister", ProjectileBulletType_Unregister},       // 13
    {"DeleteSkybox", DeleteSkybox},                                             // 14
    {"Empty", Empty},                                                           // 15
    {"RelocationTables_Shutdown", RelocationTables_Shutdown},                   // 16
    {"DeleteLevelDataTables", DeleteLevelDataTables},                           // 17
    {"SphericalCardOccluderType_Unregister", SphericalCardOccluderType_Unregister}, // 18
    {"CameraSystem_ClearStarted", CameraSystem_ClearStarted},                   // 19
    {"Strips_Shutdown", Strips_Shutdown},                                       // 20
    {"UnregisterEnemyWeaponTypes", UnregisterEnemyWeaponTypes},                 // 21
    {"DynamicLights_Shutdown", DynamicLights_Shutdown},                         // 22
    {"PlayerArmsType::Unregister", PlayerArmsType::Unregister},                 // 23
    {"PlayerWeaponType::Unregister", PlayerWeaponType::Unregister},             // 24
    {"DestroyFactory", DestroyFactory},                                         // 25
    {"SmartObjectTypeManager::Delete", SmartObjectTypeManager::Delete},         // 26
    {"DeleteMeshActorTypeHandler", DeleteMeshActorTypeHandler},                 // 27
    {"StaticObjectType_Unregister", StaticObjectType_Unregister},               // 28
    {"UnloadStreamManager", UnloadStreamManager},                               // 29
    {"Empty", Empty},                                                           // 30
    {"UnregisterFileTypes", UnregisterFileTypes},                               // 31
    {"FreeGamePoolReleaser", FreeGamePoolReleaser},                             // 32
    {"Empty", Empty},                                                           // 33
    {"Empty", Empty},                                                           // 34
    {"Empty", Empty},                                                           // 35
    {"DeleteStartupCamera", DeleteStartupCamera},                               // 36
    {"SceneRoot::FreeOperations", SceneRoot::FreeOperations},                   // 37
    {"AnimSystem_Shutdown", AnimSystem_Shutdown},                               // 38
    {"Empty", Empty},                                                           // 39
    {"NameRegistry::Shutdown", NameRegistry::Shutdown},                         // 40
};
// The two lengths differ, so a partner can't be found by arithmetic alone. Start-up 32 pairs with
// shutdown 10, which add up to 42, while ThrownBulletType is 29 and 12, which add up to 41.
static_assert(sizeof kShutdowns / sizeof kShutdowns[0] == 40, "40 shutdown operations");

}  // namespace

// InitGame calls this after NameRegistry::Init, the parse of data/game.xml and
// RQ::ResourceTypes_Init, so the steps can count on those having run.
void InitAllModules() { RunList("init", kInitialisers, std::size(kInitialisers)); }

// ShutdownProgram calls this before it shuts down the resource types and stops the background
// worker, so both are still there while the modules go.
void ShutdownAllModules() { RunList("shutdown", kShutdowns, std::size(kShutdowns)); }

// Replaces the previous observer without chaining to it; null turns reporting off.
void SetProgramStepObserver(ProgramStepObserver observer) { gObserver = observer; }

// Passes the text on unchanged, without the list word and number that RunList adds. InitGame's own
// steps therefore arrive as plain names such as "LoadGameSettings".
void NotifyProgramStep(const char* step) {
  if (gObserver != nullptr) gObserver(step);
}
