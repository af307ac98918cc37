// The whole start-up and shutdown of the program over the sample data set of the data-set
// generator, run in a child process as the server runs them: the platform, InitGame (with
// both module lists) and ShutdownProgram. The child follows every step and writes down which
// probe of a registration changed at which step; the parent holds that record to the
// program's documented order, so a dropped or reordered row of a module list, a registration
// made at the wrong step or one that is never undone fails here. Each hook of the composition
// root has its probe, asked of the hook's owner: set by the wiring, and clear after shutdown
// where shutdown takes it back.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ai/ai_dangers.h"
#include "ai/ai_target_tracker.h"
#include "ai/lua_bindings/lua_bindings.h"
#include "ai/rig_trigger.h"
#include "ai/soldier_ai.h"
#include "ai/nav_regions.h"
#include "ai/soldier_lists.h"
#include "ai/soldier_voice.h"
#include "ai/squads.h"
#include "anim/runtime_rigs/rig_grid.h"
#include "audio/npc_vocals.h"
#include "audio/sound_banks.h"
#include "audio/sound_events.h"
#include "engine/name_registry.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/FileTypeAnimationGraph.h"
#include "loading/xmlparser.h"
#include "logic/flag_capture_trigger.h"
#include "logic/gag_actions.h"
#include "logic/game_mode_services.h"
#include "logic/net_objective_makers.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_chat.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/game/net_thrown_bullet.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "net/session/session_manager.h"
#include "object/data/property_database.h"
#include "object/level/script_system.h"
#include "object/render/render_node.h"
#include "object/scene/lod_manager.h"
#include "object/scene/world_update.h"
#include "object/spawning/spawned_objects.h"
#include "online/core/online_hooks.h"
#include "physics_kit/physics_kit.h"
#include "platform/filesys.h"
#include "player/bot_spawner.h"
#include "player/character/character_hooks.h"
#include "player/explosion_hooks.h"
#include "player/character_factory.h"
#include "player/player_target_tracking.h"
#include "player/soldier_spawner.h"
#include "render/camera.h"
#include "server/app/module_list.h"
#include "server/app/program_entry.h"
#include "server/base/command_line.h"
#include "server/data/core_game.h"
#include "server/data/unlock_table.h"
#include "server/game_network/net_host_callbacks.h"
#include "server/game_network/player_list_object.h"
#include "server/level/application.h"
#include "server/level/level_compartments.h"
#include "server/match/game_mode_install.h"
#include "server/match/hand_signal_install.h"
#include "server/match/level_node_install.h"
#include "server/match/mp_game_mgr.h"
#include "server/level/level_data.h"
#include "server/match/player_services_install.h"
#include "server/match/round_end.h"
#include "server/match/server_avatar_install.h"
#include "server/match/server_net_messages.h"
#include "server/match/smart_object_services_install.h"
#include "server/match/soldier_services_install.h"
#include "server/match/spawned_object_net_install.h"
#include "server/match/weapon_services_install.h"
#include "server/match/world_update_services.h"
#include "server/online/online_server.h"
#include "server/stats/score_report_tags.h"
#include "server/stats/stats_file.h"
#include "smart_object/smart_object_manager.h"
#include "system/memory_manager.h"
#include "weapons/explosion.h"
#include "weapons/player_weapon_types.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon_services.h"

namespace {

// --- the child --------------------------------------------------------------------------------

int TypeRegistered(const char* name) {
  // With a default handler registered, an unregistered name such as StripType comes back as that
  // default and has to read 0, while DefaultType itself has to read 1; the name comparison tells
  // the two apart. While no default is registered the lookup gives null for DefaultType, which
  // reads 0 as well.
  const uint32_t* key = nullptr;
  RQ::CResourceTypeHandler* handler = RQ::ResourceTypes_Find(RQ::NameKey(name).value, &key);
  // An unknown name finds the default handler.
  return handler != nullptr && (handler != RQ::ResourceTypes_GetDefault() ||
                                std::strcmp(name, "DefaultType") == 0);
}

// Every entry of the online library's hook table counts: a leftover one is a hook that
// shutdown did not take back.
int InstalledOnlineHooks() {
  const OnlineHookTable& t = GetOnlineHookTable();
  // The probe gives a count and not a flag, so that a partial take-back shows: kChanges expects
  // 0->10 at the wiring and 10->0 at UnwireService, and one entry left behind would read 10->1.
  // Two of the twelve entries stay null in the wired program. An entry added to the hook table
  // counts only once it is listed here.
  const bool installed[] = {
      t.taggedAlloc != nullptr,      t.taggedFree != nullptr,       t.plainAlloc != nullptr,
      t.plainFree != nullptr,        t.flaggedAlloc != nullptr,     t.flaggedFree != nullptr,
      t.secondPlainAlloc != nullptr, t.secondPlainFree != nullptr,  t.namedAlloc != nullptr,
      t.namedFree != nullptr,        t.tagOverrideAlloc != nullptr, t.tagOverrideFree != nullptr};
  int count = 0;
  for (bool entry : installed) count += entry ? 1 : 0;
  return count;
}

// The installed members are the server's, each of them.
int NetManagerMakersInstalled() {
  // ServerNetManagerMakers gives the pointers the wiring should have installed, and all six have
  // to match; a single different one reads 0. kChanges has a 0->1 for these makers and no way
  // back, so they are expected to outlast shutdown.
  const NetManagerMakers& installed = InstalledNetManagerMakers();
  const NetManagerMakers server = ServerNetManagerMakers();
  return installed.makeAdminCommands == server.makeAdminCommands &&
         installed.destroyAdminCommands == server.destroyAdminCommands &&
         installed.makeChat == server.makeChat && installed.destroyChat == server.destroyChat &&
         installed.makeVote == server.makeVote && installed.destroyVote == server.destroyVote;
}
// Fills a local table through AddServerJoinRules to learn which pointers to expect; the installed
// table is only read. Just the three join members are compared, so other services kept in the same
// table do not affect this probe.
int JoinRulesInstalled() {
  const NetGameServices& installed = GetNetGameServices();
  NetGameServices server;
  AddServerJoinRules(&server);
  return installed.isTeamGame == server.isTeamGame &&
         installed.isUniformAllowed == server.isUniformAllowed &&
         installed.refuseJoin == server.refuseJoin;
}
// Reads 1 only while all three members are the stats file's; one that differs is enough for 0,
// which is what kChanges expects from UnwireGame on.
int LostConnectionHooksInstalled() {
  const SessionManager::LostConnectionHooks& installed = SessionManager::GetLostConnectionHooks();
  const SessionManager::LostConnectionHooks server = StatsFileLostConnectionHooks();
  return installed.queueScoreReport == server.queueScoreReport &&
         installed.playerRemoved == server.playerRemoved &&
         installed.writeStats == server.writeStats;
}

// The reader is a plain function pointer, so the lambdas of the table must not capture anything.
// It is called before the memory manager starts, after every observed step and again when shutdown
// is done, so it has to give an answer at all these times and must not change what it looks at.
struct Probe {
  const char* name;
  int (*read)();
};

// The order of the rows matters: changes found after the same step are written in this order, and
// the parent compares the whole record with kChanges, so a row moved here has to be moved there
// too. The name is part of the compared text. Most rows read 0 or 1, but the XML vocabularies, the
// online hooks and the net message ids are counts.
const Probe kProbes[] = {
    {"DefaultType", [] { return TypeRegistered("DefaultType"); }},
    {"FileTypeAnimationGraph", [] { return TypeRegistered("FileTypeAnimationGraph"); }},
    {"FileTypeXML", [] { return TypeRegistered("FileTypeXML"); }},
    {"StripType", [] { return TypeRegistered("StripType"); }},
    {"NameTableType", [] { return TypeRegistered("NameTableType"); }},
    {"xml vocabularies", [] { return static_cast<int>(XmlTopLevelElementCount()); }},
    {"animation bank handler",
     [] { return static_cast<int>(FileTypeAnimationGraph::GetBankHandler() != nullptr); }},
    {"unlock table", [] { return static_cast<int>(GetUnlockTable() != nullptr); }},
    {"game manager", [] { return static_cast<int>(MPGameMgr::Instance() != nullptr); }},
    {"online hooks", [] { return InstalledOnlineHooks(); }},
    {"name registry", [] { return static_cast<int>(NameRegistry::GetRootTable() != nullptr); }},
    {"memory manager", [] { return static_cast<int>(GetMemoryManager().Enabled()); }},
    {"net message ids",
     [] {
       // Counts the ids of the program's own table that the registry knows. The expected value is
       // 26, so a single id that was not registered would show as 0->25 instead of passing
       // unnoticed.
       int registered = 0;
       for (const NetMessageId& id : kNetMessageIds) {
         registered += GetNetIdRegistry().IsRegistered(id.id) ? 1 : 0;
       }
       return registered;
     }},
    {"net host hooks",
     [] { return static_cast<int>(InstalledNetHostCallbacks() == &NetHostCallbacks()); }},
    {"smart object types",
     [] { return static_cast<int>(SmartObjectTypeManager::Get() != nullptr); }},
    {"character factory", [] { return static_cast<int>(CCharacterFactory::Instance() != nullptr); }},
    {"character pool settings",
     [] { return static_cast<int>(CharacterHooks_HasPoolSettingsSource()); }},
    {"character script hooks",
     [] {
       // Compares addresses, so hooks of the same shape from another owner would read 0.
       return static_cast<int>(CharacterHooks_ScriptHooks() == &LuaBindings_CharacterScriptHooks());
     }},
    {"rig grid", [] { return static_cast<int>(RigGrid_IsInstalled()); }},
    {"nav regions loader", [] { return static_cast<int>(NavRegionsLoaderInstalled()); }},
    // The composition root's hooks, by the folder that owns each.
    {"file layer hooks", [] { return static_cast<int>(FILESYS_hashooks()); }},
    {"physics kit memory", [] { return static_cast<int>(PhysicsKit::MemoryHooksInstalled()); }},
    {"world update services",
     [] { return static_cast<int>(&CurrentWorldUpdateServices() == &ServerWorldUpdateServices()); }},
    {"spawned object net hooks",
     [] { return static_cast<int>(&SpawnedObjects_NetHooks() == &ServerSpawnNetHooks()); }},
    {"dropped weapon models",
     [] {
       return static_cast<int>(SpawnedObjects_PlayerWeaponFinder() == &PlayerWeaponType::FindModel);
     }},
    {"level compartments", [] { return static_cast<int>(LevelCompartments_Installed()); }},
    {"camera field of view",
     [] { return static_cast<int>(CLodManager::InstalledFieldOfViewQuery() == &Camera_FieldOfView); }},
    {"camera wide screen", [] { return static_cast<int>(Camera_WideScreenQuery() != nullptr); }},
    {"script spawn queue",
     [] { return static_cast<int>(&ScriptSystem_SpawnQueue() == &PendingSpawns_ScriptHooks()); }},
    {"rig frame-loop flag", [] { return static_cast<int>(RigGrid_FrameLoopFlagInstalled()); }},
    {"weapon services",
     [] { return static_cast<int>(&CurrentWeaponServices() == &ServerWeaponServices()); }},
    {"explosion services",
     [] { return static_cast<int>(&CurrentExplosionServices() == &PlayerExplosionServices()); }},
    {"thrown bullet services",
     [] {
       // The current services come back by reference and so cannot be tested for null; only their
       // address tells the player's table from whatever stands there before the wiring and after
       // UnwireGame.
       return static_cast<int>(&CurrentThrownBulletServices() == &PlayerThrownBulletServices());
     }},
    {"networked thrown bullets",
     [] { return static_cast<int>(InstalledNetThrownBulletMaker() == &MakeNetThrownBullet); }},
    {"player services", [] { return static_cast<int>(PlayerServicesInstalled()); }},
    {"ammunition box drop tables",
     [] { return static_cast<int>(PlayerServices_DropItemChooser() == &ChooseDropItem); }},
    {"smart object services",
     [] { return static_cast<int>(SmartObjectServicesOfServerInstalled()); }},
    {"bot settings",
     [] { return static_cast<int>(BotSpawner_SettingsSource() == &ServerBotSettings); }},
    {"soldier lists",
     [] {
       // Five probes read this one hook table, each only the members one part of the wiring fills
       // in, so a failure names the part that is absent. None of the five is expected to return to
       // 0 at shutdown.
       const SoldierSpawnerHooks& hooks = SoldierSpawner_Hooks();
       return static_cast<int>(hooks.soldierListAdd == &SoldierLists_OnSpawned &&
                               hooks.soldierListRemove == &SoldierLists_OnRemoved &&
                               hooks.soldierListAt == &SoldierLists_At);
     }},
    {"spawn placement on the navigation regions",
     [] {
       return static_cast<int>(SoldierSpawner_Hooks().findNearestRegion ==
                               &NavRegions_PlaceOnNearestRegion);
     }},
    {"route point flags of a spawned soldier's squad",
     [] {
       return static_cast<int>(SoldierSpawner_Hooks().routePointFlags ==
                               &Squads_SoldierRoutePointFlags);
     }},
    {"soldier operations",
     [] {
       const SoldierSpawnerHooks& hooks = SoldierSpawner_Hooks();
       const SoldierSpawnerHooks own = SoldierSpawner_SoldierHooks();
       // The null test keeps two empty tables from comparing equal and passing for an
       // installation; with it, the member comparisons only count when there are operations to
       // install.
       return static_cast<int>(own.createWeapon != nullptr &&
                               hooks.createWeapon == own.createWeapon &&
                               hooks.attachProp == own.attachProp && hooks.initAI == own.initAI &&
                               hooks.attachWeaponsToHands == own.attachWeaponsToHands &&
                               hooks.setOrderMode == own.setOrderMode);
     }},
    {"soldier AI maker",
     [] { return static_cast<int>(SoldierAI_Maker() == &SoldierAI_AIMaker()); }},
    {"soldier services",
     [] {
       // Two conditions, because the first only tells that a drop table hook is present, while the
       // second tells that it is the level's SideDropTable and not some other function.
       return static_cast<int>(SoldierServicesOfServerInstalled() &&
                               SoldierServices_SideDropTable() == &SideDropTable);
     }},
    {"player target tracking maker",
     [] {
       return static_cast<int>(PlayerTargetTracking_Maker() == &AIPlayerTargetTracking_Maker());
     }},
    {"tracked-object removal hook",
     [] { return static_cast<int>(AITracked_RemovalHook() == &SquadManager_OnTrackedRemoved); }},
    {"grenade danger hooks",
     [] { return static_cast<int>(ThrownBullet_DangerHooks() == &AIDangers_ThrownBulletHooks()); }},
    {"capture points forget released soldiers",
     [] {
       return static_cast<int>(SoldierSpawner_Hooks().removeFromPlayerAreas ==
                               &CFlagCaptureTrigger::RemoveSoldierFromAll);
     }},
    {"game mode services", [] { return static_cast<int>(GameModeServicesInstalled()); }},
    {"level node services", [] { return static_cast<int>(LevelNodeServicesInstalled()); }},
    {"gag action rows",
     [] {
       // The count is tested before the row is read, so an empty table gives 0 without touching
       // row. Only the first row is looked up: finding its maker under its class hash shows that
       // the rows were registered.
       std::size_t rows = 0;
       const GagActionMakerRow* row = GagActions_Rows(&rows);
       return static_cast<int>(rows > 0 && GagAction_FindMaker(row->classHash) == row->make);
     }},
    {"server message handlers",
     [] {
       // Looks up the handler by message id and compares it with the server's function, so an id
       // that is registered but handled by something else still reads 0. Both messages have to be
       // right.
       return static_cast<int>(FindHandler(kNetMessageIdAdminCommands) ==
                                   &ServerAdminCommandsMessage &&
                               FindHandler(kNetMessageIdChat) == &ServerChatMessage);
     }},
    {"net manager makers", NetManagerMakersInstalled},
    {"player list object", [] { return static_cast<int>(PlayerListObjectInstalled()); }},
    {"join rules", JoinRulesInstalled},
    {"server avatars", [] { return static_cast<int>(ServerAvatarServicesOfServerInstalled()); }},
    {"networked objective makers",
     [] { return static_cast<int>(InstalledNetObjectiveMakers().bombTarget != nullptr); }},
    {"network tick", [] { return static_cast<int>(GetNetTickHook() != nullptr); }},
    {"lost connection hooks", LostConnectionHooksInstalled},
    {"stalled peer hook",
     [] { return static_cast<int>(SessionManager::GetStalledPeerHook() == &RemoveStalledPlayer); }},
    {"score report sink",
     [] { return static_cast<int>(GetScoreReportSink() == &OnlineServer::QueueScoreReport); }},
    {"round end score hooks", [] { return static_cast<int>(RoundEndScoreHooksInstalled()); }},
    {"release avatar hook",
     [] { return static_cast<int>(GetReleasePlayerAvatarHook() == &OnNetPlayerRemoved); }},
    {"network start hook",
     [] { return static_cast<int>(OnlineServer::GetNetworkStartHook() == &CreateNetManagers); }},
    {"lobby game start hook",
     [] { return static_cast<int>(OnlineServer::GetLobbyGameStartHook() == &StartLobbyGameRound); }},
    {"chat filter", [] { return static_cast<int>(NetChatFilterInstalled()); }},
    {"player stat counters",
     [] {
       return static_cast<int>(GetCoreGame().GetPlayerStatCounters() == &ServerPlayerStatCounters());
     }},
    {"soldier voice hooks",
     [] {
       // Starting a vocal and updating the running ones are separate hooks, and the probe wants
       // both.
       const SoldierVoiceHooks& hooks = SoldierVoice_Hooks();
       return static_cast<int>(hooks.playVocal == &PlayNPCVocal &&
                               hooks.updateVocals == &NPCVocalMan_UpdateAll);
     }},
    {"rig trigger sounds", [] { return static_cast<int>(RigTrigger_SoundPlayer() != nullptr); }},
    {"sound event game",
     [] {
       // Only asks whether the two questions can be answered at all, not by which function.
       const SoundEventGame& game = SoundEvents_Game();
       return static_cast<int>(game.isMultiplayer != nullptr && game.isNetworked != nullptr);
     }},
    {"hand signal voice", [] { return static_cast<int>(HandSignalMessageHooksInstalled()); }},
    {"sound bank level", [] { return static_cast<int>(SoundBank_LevelSourceInstalled()); }},
    {"render node lighting", [] { return static_cast<int>(RenderNode_LightingOpsInstalled()); }},
    {"irradiance volume table", [] { return static_cast<int>(CameraZoneReceiverInstalled()); }},
};
// Taken from the table, so a new probe sizes gLastValues and the loops over it without a count to
// keep in step.
constexpr size_t kProbeCount = std::size(kProbes);

FILE* gReport = nullptr;
// The value each probe had when last read, by its index in kProbes. RunProgram fills it before the
// program starts, and from then on ReadProbes alone writes it.
int gLastValues[kProbeCount];
// The step now running, as the observer last named it. The first text covers what happens before
// the first observed step: the memory manager and the file layer hooks come up there, and kChanges
// lists them as "at before start-up".
std::string gLastStep = "before start-up";

// Every change of a probe is charged to the step that ran last.
void ReadProbes() {
  // Runs when a new step is announced, which is when the effects of the one before it are
  // complete. The unlock table made by init row 41 is therefore noticed when data/locks.xml is
  // announced, and written as "at init 41 CreateUnlockTable".
  for (size_t i = 0; i < kProbeCount; ++i) {
    const int value = kProbes[i].read();
    if (value != gLastValues[i]) {
      std::fprintf(gReport, "change %s %d->%d at %s\n", kProbes[i].name, gLastValues[i], value,
                   gLastStep.c_str());
      // Without this the same change would be written again at each later step.
      gLastValues[i] = value;
    }
  }
}

// The observer the program calls as it comes to a step. The probes have to be read before
// gLastStep takes the new name; the other way round, each change would be charged to the step
// after the one that made it.
void OnStep(const char* step) {
  ReadProbes();
  std::fprintf(gReport, "step %s\n", step);
  // Flushed at each step, so if the child dies in the middle of one, the last step line in the
  // report names it.
  std::fflush(gReport);
  gLastStep = step;
}

// Whether "level.ini" was opened, by the kernel's own account.
bool OpenedLevelIni(int watch) {
  bool opened = false;
  // The kernel writes whole event records into the buffer, and their headers are read in place,
  // hence the alignment.
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    // The watch is non-blocking, so an empty queue ends the loop with an error return instead of
    // hanging the child. Reading takes the events out of the queue, so a second call would no
    // longer report what the first one saw.
    const ssize_t got = read(watch, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // An event about the watched folder itself carries no name and has length 0, so the length
      // is tested before the name is compared.
      if ((event->mask & IN_OPEN) != 0 && event->len > 0 &&
          std::strcmp(event->name, "level.ini") == 0) {
        opened = true;
      }
      // Records vary in size: a fixed header and then len bytes of name with its padding. Stepping
      // by the header alone would land inside a name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return opened;
}

// Runs the program from command line to shutdown inside the child and does not come back. Each
// failed preparation has its own exit code, 3 for the folder, 4 for the report, 5 for the watch
// and 6 for the command line, so the parent's failure message tells them apart; 0 means the
// program came through.
[[noreturn]] void RunProgram(const std::string& folder) {
  // The program looks for its data in the current folder, and report.txt, opened next, has to land
  // there too, where the parent reads it.
  if (chdir(folder.c_str()) != 0) _exit(3);
  // Log lines and the record share one stream, so their order is the order of events.
  if (std::freopen("report.txt", "w", stdout) == nullptr) _exit(4);
  gReport = stdout;
  // Set before any program code runs, so an open of level.ini during start-up is queued until it
  // is asked for. The watch covers files directly in the folder, not those in folders below it.
  const int watch = inotify_init1(IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_OPEN) < 0) _exit(5);

  // Arrays and not literals, because argv holds pointers to writable characters. The closing null
  // is not part of the count of 5 passed on below.
  char program[] = "agfx";
  char name[] = "-name:operator";
  char password[] = "-pwd:secret";
  char maps[] = "-mapList:182,245";
  char logging[] = "-logging";
  char* argv[] = {program, name, password, maps, logging, nullptr};
  if (ValidateCommandLine(5, argv) == -1) _exit(6);

  // The starting values are stored without being written, so the report holds only changes from
  // here on. This has to come before MemoryManager_Startup, or the memory manager would already
  // read 1 and its 0->1 would never appear.
  for (size_t i = 0; i < kProbeCount; ++i) gLastValues[i] = kProbes[i].read();
  // Installed once the starting values are known, since OnStep compares with them. The calls
  // before InitGame announce no step of their own in the expected order; what they change is found
  // at the first step, InitGame.
  SetProgramStepObserver(OnStep);
  MemoryManager_Startup();
  PlatformStartup();
  GetApplication();
  InitGame();
  // No step of the program follows start-up until shutdown begins, so this call reads the probes
  // for the last start-up step, data/locks.xml.
  OnStep("start-up done");
  // Asked between start-up and shutdown, so the answer covers start-up alone. The line starts with
  // neither "step " nor "change " and stays out of both comparisons.
  std::fprintf(gReport, "level.ini opened %d\n", OpenedLevelIni(watch) ? 1 : 0);
  ShutdownProgram();
  // Closes the record: anything changed by the last step, EXIT_callall, is only seen because the
  // probes are read once more here.
  OnStep("shutdown done");
  // _exit ends the process without flushing streams and without running exit handlers or static
  // destructors, so what is still buffered has to be written out first.
  std::fflush(gReport);
  _exit(0);
}

// --- the parent ---------------------------------------------------------------------------------

// The sample data set; with the map cycle, the debug INI turns it on.
std::string MakeDataSet(bool mapCycle) {
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
  // holds the real folder name afterwards. Each failure returns an empty string, which the test
  // asserts against.
  char pattern[] = "/tmp/agfx-startup-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return "";
  // Python finds the module datagen from the current folder, so the command changes to the tools
  // folder first; the folder to fill is passed as an absolute path and is not affected by that.
  const std::string command = "cd '" + datagen::ToolsFolder().string() +
                              "' && /usr/bin/python3 -m datagen.sample_data_set '" + pattern + "'";
  if (std::system(command.c_str()) != 0) return "";
  // This setting is what separates the two scenarios: with the map cycle on, the program is
  // expected to skip ReadLevelIni and leave level.ini unopened.
  if (mapCycle) {
    std::ofstream(std::string(pattern) + "/debug_REMOVE_FROM_FINAL.ini")
        << "[Multiplayer]\nbMultiplayer = true\nbUseMapCycle = true\nNumPlayers = 1\n";
  }
  return pattern;
}

std::vector<std::string> Lines(const std::string& path) {
  // A report that does not exist gives no lines at all, so a child that failed before opening it
  // shows up as a failed comparison.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that begin with the prefix, without it.
std::vector<std::string> WithPrefix(const std::vector<std::string>& lines,
                                    const std::string& prefix) {
  std::vector<std::string> picked;
  for (const std::string& line : lines) {
    // A line shorter than the prefix simply does not match, so substr never starts past its end.
    // "change rig grid 0->1 at X" with the prefix "change " becomes "rig grid 0->1 at X".
    if (line.compare(0, prefix.size(), prefix) == 0) picked.push_back(line.substr(prefix.size()));
  }
  return picked;
}

// The program's module lists as documented, row by row.
const char* const kInitRows[] = {
    "SceneRoot::ReserveOperations", "NodeTypeMap_Build", "Empty", "AnimSystem_Init",
    "CreateStartupCamera", "Empty", "Empty", "Empty", "CreateGamePoolReleaser",
    "RegisterFileTypes", "Empty", "Empty", "StaticObjectType_Register",
    "CreateMeshActorTypeHandler", "SmartObjectTypeManager::Create", "CreateFactory",
    "PlayerWeaponType::Register", "PlayerArmsType::Register", "DynamicLights_Init",
    "RegisterEnemyWeaponTypes", "Strips_Init", "CameraSystem_SetStarted",
    "SphericalCardOccluderType_Register", "CreateLevelDataTables", "RelocationTables_Init",
    "Empty", "WorldObjects_SetStarted", "RegisterProjectileBullets", "ThrownBulletType_Register",
    "AnimLights_SetStarted", "SmartObjectRegistries_Reserve", "HitZoneSets_Init",
    "CollisionTypes_Create", "DeferredRelease::Init", "AISystem_Init", "CreateStatisticsTables",
    "WorldObjectRegistry_Create", "Empty", "CreateStatsFileWriter", "MPGameMgr::Create",
    "CreateUnlockTable"};
// Roughly the start-up list backwards, but not a mirror of it: DeleteSkybox and
// UnloadStreamManager have no start-up row of that kind. The Empty rows have to stay, because a
// row's position is part of its step name; without the Empty in fourth place, AISystem_Shutdown
// would be expected as row 6 instead of 7.
const char* const kShutdownRows[] = {
    "DeleteUnlockTable", "MPGameMgr::Delete", "DeleteStatsFileWriter", "Empty",
    "WorldObjectRegistry_Delete", "DeleteNameTable", "AISystem_Shutdown",
    "DeferredRelease::Shutdown", "CollisionTypes_Destroy", "HitZoneSets_ReleaseAll", "Empty",
    "ThrownBulletType_Unregister", "ProjectileBulletType_Unregister", "DeleteSkybox", "Empty",
    "RelocationTables_Shutdown", "DeleteLevelDataTables", "SphericalCardOccluderType_Unregister",
    "CameraSystem_ClearStarted", "Strips_Shutdown", "UnregisterEnemyWeaponTypes",
    "DynamicLights_Shutdown", "PlayerArmsType::Unregister", "PlayerWeaponType::Unregister",
    "DestroyFactory", "SmartObjectTypeManager::Delete", "DeleteMeshActorTypeHandler",
    "StaticObjectType_Unregister", "UnloadStreamManager", "Empty", "UnregisterFileTypes",
    "FreeGamePoolReleaser", "Empty", "Empty", "Empty", "DeleteStartupCamera",
    "SceneRoot::FreeOperations", "AnimSystem_Shutdown", "Empty", "NameRegistry::Shutdown"};

std::string Row(const char* list, size_t index, const char* name) {
  // The index counts from 0 and the step names from 1: index 3 of the start-up list with
  // AnimSystem_Init gives "init 4 AnimSystem_Init", the text also used in kChanges.
  return std::string(list) + " " + std::to_string(index + 1) + " " + name;
}

// The steps and the shutdown line in the order the program must take them.
std::vector<std::string> ExpectedSteps(bool mapCycle) {
  // The wiring comes before the first data file is read, so whatever loading needs from a hook is
  // already in place.
  std::vector<std::string> steps = {"step InitGame", "step WireProgram", "step data/game.xml",
                                    "step LoadGameSettings"};
  // The only step that depends on the scenario; the rest of the sequence is the same with and
  // without the map cycle.
  if (!mapCycle) steps.push_back("step ReadLevelIni");
  steps.push_back("step OnlineServer::Setup");
  for (size_t i = 0; i < std::size(kInitRows); ++i) {
    steps.push_back("step " + Row("init", i, kInitRows[i]));
  }
  // data/locks.xml follows the last start-up row, which has just created the unlock table.
  // "start-up done" is the child's own mark, and ShutdownProgram is the first step after it.
  for (const char* step : {"data/locks.xml", "start-up done", "ShutdownProgram"}) {
    steps.push_back(std::string("step ") + step);
  }
  for (size_t i = 0; i < std::size(kShutdownRows); ++i) {
    steps.push_back("step " + Row("shutdown", i, kShutdownRows[i]));
  }
  // The order carries the dependencies: the game's hooks go once the shutdown list is through,
  // while the online library's memory hooks stay until OnlineServer::Shutdown has run and only
  // then go with UnwireService.
  for (const char* step : {"UnwireGame", "ResourceTypes_Shutdown", "Background worker stop",
                           "OnlineServer::Shutdown", "UnwireService", "DestroyNetDriver"}) {
    steps.push_back(std::string("step ") + step);
  }
  // A log line of the program and not a step, hence no "step " in front. It can be given a fixed
  // place because the log and the record share the child's stdout; it has to come after the
  // network driver is gone and before the memory manager is switched off.
  steps.push_back("SYSTEM:\tServer is shutting down");
  for (const char* step : {"MemoryManager_Disable", "EXIT_callall", "shutdown done"}) {
    steps.push_back(std::string("step ") + step);
  }
  return steps;
}

// Each registration and where it is made and undone: the step after which it shows.
const char* const kChanges[] = {
    "change memory manager 0->1 at before start-up",
    "change file layer hooks 0->1 at before start-up",
    "change name registry 0->1 at InitGame",
    // The composition root, all at once before the first data file.
    "change xml vocabularies 0->8 at WireProgram",
    "change online hooks 0->10 at WireProgram",
    "change net message ids 0->26 at WireProgram",
    "change net host hooks 0->1 at WireProgram",
    "change character pool settings 0->1 at WireProgram",
    "change character script hooks 0->1 at WireProgram",
    "change physics kit memory 0->1 at WireProgram",
    "change world update services 0->1 at WireProgram",
    "change spawned object net hooks 0->1 at WireProgram",
    "change dropped weapon models 0->1 at WireProgram",
    "change level compartments 0->1 at WireProgram",
    "change camera field of view 0->1 at WireProgram",
    "change camera wide screen 0->1 at WireProgram",
    "change script spawn queue 0->1 at WireProgram",
    "change rig frame-loop flag 0->1 at WireProgram",
    "change weapon services 0->1 at WireProgram",
    "change explosion services 0->1 at WireProgram",
    "change thrown bullet services 0->1 at WireProgram",
    "change networked thrown bullets 0->1 at WireProgram",
    "change player services 0->1 at WireProgram",
    "change ammunition box drop tables 0->1 at WireProgram",
    "change smart object services 0->1 at WireProgram",
    "change bot settings 0->1 at WireProgram",
    "change soldier lists 0->1 at WireProgram",
    "change spawn placement on the navigation regions 0->1 at WireProgram",
    "change route point flags of a spawned soldier's squad 0->1 at WireProgram",
    "change soldier operations 0->1 at WireProgram",
    "change soldier AI maker 0->1 at WireProgram",
    "change soldier services 0->1 at WireProgram",
    "change player target tracking maker 0->1 at WireProgram",
    "change tracked-object removal hook 0->1 at WireProgram",
    "change grenade danger hooks 0->1 at WireProgram",
    "change capture points forget released soldiers 0->1 at WireProgram",
    "change game mode services 0->1 at WireProgram",
    "change level node services 0->1 at WireProgram",
    "change gag action rows 0->1 at WireProgram",
    "change server message handlers 0->1 at WireProgram",
    "change net manager makers 0->1 at WireProgram",
    "change player list object 0->1 at WireProgram",
    "change join rules 0->1 at WireProgram",
    "change server avatars 0->1 at WireProgram",
    "change networked objective makers 0->1 at WireProgram",
    "change network tick 0->1 at WireProgram",
    "change lost connection hooks 0->1 at WireProgram",
    "change stalled peer hook 0->1 at WireProgram",
    "change score report sink 0->1 at WireProgram",
    "change round end score hooks 0->1 at WireProgram",
    "change release avatar hook 0->1 at WireProgram",
    "change network start hook 0->1 at WireProgram",
    "change lobby game start hook 0->1 at WireProgram",
    "change chat filter 0->1 at WireProgram",
    "change player stat counters 0->1 at WireProgram",
    "change soldier voice hooks 0->1 at WireProgram",
    "change rig trigger sounds 0->1 at WireProgram",
    "change sound event game 0->1 at WireProgram",
    "change hand signal voice 0->1 at WireProgram",
    "change sound bank level 0->1 at WireProgram",
    "change render node lighting 0->1 at WireProgram",
    "change irradiance volume table 0->1 at WireProgram",
    // Wired by their modules' own start-up.
    "change animation bank handler 0->1 at init 4 AnimSystem_Init",
    "change DefaultType 0->1 at init 10 RegisterFileTypes",
    "change FileTypeAnimationGraph 0->1 at init 10 RegisterFileTypes",
    "change FileTypeXML 0->1 at init 10 RegisterFileTypes",
    "change smart object types 0->1 at init 15 SmartObjectTypeManager::Create",
    "change character factory 0->1 at init 16 CreateFactory",
    "change StripType 0->1 at init 21 Strips_Init",
    "change rig grid 0->1 at init 35 AISystem_Init",
    "change nav regions loader 0->1 at init 35 AISystem_Init",
    "change NameTableType 0->1 at init 36 CreateStatisticsTables",
    "change game manager 0->1 at init 40 MPGameMgr::Create",
    "change unlock table 0->1 at init 41 CreateUnlockTable",
    "change unlock table 1->0 at shutdown 1 DeleteUnlockTable",
    "change game manager 1->0 at shutdown 2 MPGameMgr::Delete",
    "change NameTableType 1->0 at shutdown 6 DeleteNameTable",
    "change rig grid 1->0 at shutdown 7 AISystem_Shutdown",
    "change nav regions loader 1->0 at shutdown 7 AISystem_Shutdown",
    "change StripType 1->0 at shutdown 20 Strips_Shutdown",
    "change character factory 1->0 at shutdown 25 DestroyFactory",
    "change smart object types 1->0 at shutdown 26 SmartObjectTypeManager::Delete",
    "change DefaultType 1->0 at shutdown 31 UnregisterFileTypes",
    "change FileTypeAnimationGraph 1->0 at shutdown 31 UnregisterFileTypes",
    "change FileTypeXML 1->0 at shutdown 31 UnregisterFileTypes",
    "change animation bank handler 1->0 at shutdown 38 AnimSystem_Shutdown",
    "change name registry 1->0 at shutdown 40 NameRegistry::Shutdown",
    // The composition root takes back what the shutdown lists took away, before the service
    // ends ...
    "change character pool settings 1->0 at UnwireGame",
    "change character script hooks 1->0 at UnwireGame",
    "change spawned object net hooks 1->0 at UnwireGame",
    "change dropped weapon models 1->0 at UnwireGame",
    "change level compartments 1->0 at UnwireGame",
    "change camera field of view 1->0 at UnwireGame",
    "change camera wide screen 1->0 at UnwireGame",
    "change weapon services 1->0 at UnwireGame",
    "change explosion services 1->0 at UnwireGame",
    "change thrown bullet services 1->0 at UnwireGame",
    "change networked thrown bullets 1->0 at UnwireGame",
    "change ammunition box drop tables 1->0 at UnwireGame",
    "change smart object services 1->0 at UnwireGame",
    "change soldier AI maker 1->0 at UnwireGame",
    "change soldier services 1->0 at UnwireGame",
    "change player target tracking maker 1->0 at UnwireGame",
    "change tracked-object removal hook 1->0 at UnwireGame",
    "change grenade danger hooks 1->0 at UnwireGame",
    "change network tick 1->0 at UnwireGame",
    "change lost connection hooks 1->0 at UnwireGame",
    "change stalled peer hook 1->0 at UnwireGame",
    "change lobby game start hook 1->0 at UnwireGame",
    "change player stat counters 1->0 at UnwireGame",
    "change soldier voice hooks 1->0 at UnwireGame",
    "change rig trigger sounds 1->0 at UnwireGame",
    "change sound event game 1->0 at UnwireGame",
    "change hand signal voice 1->0 at UnwireGame",
    "change sound bank level 1->0 at UnwireGame",
    "change render node lighting 1->0 at UnwireGame",
    "change irradiance volume table 1->0 at UnwireGame",
    // ... and the library's memory and the network's start after it.
    "change online hooks 10->0 at UnwireService",
    "change network start hook 1->0 at UnwireService",
    "change chat filter 1->0 at UnwireService",
    "change memory manager 1->0 at MemoryManager_Disable",
};

// The name becomes the end of the test's name, where GoogleTest takes only letters, digits and
// underscores. The flag decides both what MakeDataSet writes and what ExpectedSteps leaves out, so
// the two always agree.
struct Scenario {
  const char* name;
  bool mapCycle;
};

class StartupShutdown : public testing::TestWithParam<Scenario> {};

// The parent makes the data set, lets the child run the program in it, reads the child's report
// and then holds three things against it: the order of the steps, the changes of the probes and
// whether level.ini was opened. All the knowledge of the run comes through that file and the exit
// code, since the child shares no memory with the parent.
TEST_P(StartupShutdown, EveryStepRunsInOrderAndEachRegistrationIsMadeAndUndoneAtItsStep) {
  // In this style the child is the test binary started anew and not just a fork, so the program
  // begins with untouched process-wide state and not with what earlier tests in this process
  // installed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bool mapCycle = GetParam().mapCycle;
  // The child runs this test again up to the death test: it takes the parent's folder.
  const char* inherited = std::getenv("AGFX_STARTUP_FOLDER");
  // Without the inherited folder the child would generate a data set of its own and write its
  // report where the parent does not look.
  const std::string folder = inherited != nullptr ? inherited : MakeDataSet(mapCycle);
  ASSERT_FALSE(folder.empty()) << "the data set could not be made";
  // Has to be set before the death test starts the child, which gets its environment at that
  // moment. In the child it only sets the same value again.
  setenv("AGFX_STARTUP_FOLDER", folder.c_str(), 1);

  // The empty pattern accepts any error output; the exit code alone decides. An EXPECT and not an
  // ASSERT, so that after a failure the report is still compared and the folder still removed.
  EXPECT_EXIT(RunProgram(folder), testing::ExitedWithCode(0), "");
  // Otherwise the next scenario would take over this folder, which is removed below, instead of
  // making its own.
  unsetenv("AGFX_STARTUP_FOLDER");
  // Read completely into memory first, because the folder goes away two lines further on.
  const std::vector<std::string> report = Lines(folder + "/report.txt");
  std::error_code ignored;
  // With the error code passed in, a folder that cannot be removed does not throw and does not
  // fail the test.
  std::filesystem::remove_all(folder, ignored);

  std::vector<std::string> steps;
  for (const std::string& line : report) {
    // Picks the steps and the system log lines in the order they were written and drops the other
    // log output. Since the whole list is compared, an additional line starting with "SYSTEM:"
    // would fail the test just like an additional step.
    if (line.rfind("step ", 0) == 0 || line.rfind("SYSTEM:\t", 0) == 0) steps.push_back(line);
  }
  EXPECT_EQ(steps, ExpectedSteps(mapCycle));
  // Compared as a whole, so a missing, an additional and a misplaced change all fail. A
  // registration expected to stay after shutdown, such as the player services, has only its 0->1
  // in kChanges; if shutdown starts to take it back, a 1->0 has to be added there.
  EXPECT_EQ(WithPrefix(report, "change "),
            WithPrefix(std::vector<std::string>(std::begin(kChanges), std::end(kChanges)),
                       "change "));
  // The kernel saw the open (or none), not the program's own account of it.
  EXPECT_EQ(WithPrefix(report, "level.ini opened "),
            std::vector<std::string>{mapCycle ? "0" : "1"});
}

INSTANTIATE_TEST_SUITE_P(Program, StartupShutdown,
                         testing::Values(Scenario{"LevelIni", false},
                                         Scenario{"MapCycle", true}),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           // Gives readable test names ending in LevelIni and MapCycle in place of
                           // the index GoogleTest would use.
                           return std::string(info.param.name);
                         });

}  // namespace
