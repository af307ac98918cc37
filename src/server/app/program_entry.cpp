#include "server/app/program_entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "anim/runtime_rigs/rig_grid.h"
#include "engine/ini_file.h"
#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "engine/random.h"
#include "engine/resource_types.h"
#include "host/process_signals.h"
#include "host/time_source.h"
#include "loading/xmlparser.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_managers.h"
#include "net/session/net_driver.h"
#include "object/compartments/detail_xml_vocabulary.h"
#include "physics/world_physics.h"
#include "physics/xml_havok_vocabulary.h"
#include "platform/async_file.h"
#include "platform/exit_callbacks.h"
#include "platform/filesys.h"
#include "platform/host_file.h"
#include "platform/print.h"
#include "platform/processor.h"
#include "platform/sync_task.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "player/controller.h"
#include "server/app/character_pool_settings.h"
#include "server/app/main_loop.h"
#include "server/app/module_list.h"
#include "server/app/settings_files.h"
#include "server/base/command_line.h"
#include "server/base/server_log.h"
#include "server/data/campaign_tables.h"
#include "server/data/core_game.h"
#include "server/data/game_loop_flags.h"
#include "server/data/game_xml_vocabulary.h"
#include "server/data/level_list.h"
#include "server/data/unlock_table.h"
#include "server/game_network/net_host_callbacks.h"
#include "server/game_network/player_list_object.h"
#include "server/level/application.h"
#include "server/level/loading_view.h"
#include "server/match/admin_commands.h"
#include "server/match/game_frame.h"
#include "server/match/game_mode_install.h"
#include "server/match/player_services_install.h"
#include "server/match/server_net_messages.h"
#include "server/match/spawned_object_net_install.h"
#include "server/match/weapon_services_install.h"
#include "server/match/world_update_services.h"
#include "server/online/online_server.h"
#include "server/online/region_identity.h"
#include "server/online/service_endpoint.h"
#include "system/memory_manager.h"
#include "system/sys_thread.h"

namespace {

constexpr int kBackgroundJobSlots = 3;
constexpr std::size_t kBackgroundStackSize = 262144;

// What the network tick runs of the server, after the game network's own step: the online
// service, then the vote and the kicks it enforces.
void RunNetworkTickServices() {
  OnlineServer::Update();
  AdminCommands_NetTick();
}

// The debug INI is held for the whole run; nothing reads this copy.
IniFile* gDebugIni = nullptr;

// The file layer's buffers come from the SYSTEM pool; of its allocation flags only the heap's
// placement flags mean anything here.
void* FileLayerAllocate(const char* tag, std::size_t size, uint32_t flags) {
  if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  return PoolAlloc(kPoolSystem, tag, static_cast<int32_t>(size),
                   flags & (kHeapFromTop | kHeapLargestBlock | kHeapBlockAlignment), 0, 0);
}
void FileLayerFree(void* address) { PoolFree(kPoolSystem, address); }

// The XML layer knows no vocabulary of its own: each owner's is registered before the first
// document is parsed.
void RegisterXmlVocabularies() {
  GameXmlVocabularies_Register();
  XmlDetail_Register();
  XmlHavok_Register();
}

}  // namespace

void PlatformStartup() {
  CPU_init();
  THREAD_init();
  TIMER_init(100);
  SYNCTASK_init();
  FILESYS_sethooks(FileLayerAllocate, FileLayerFree);

  // The data root is the folder the server was started in. It is read whole: cut to 128
  // characters, a longer path would name another folder or none.
  char directory[kDirectoryBufferSize] = "";
  getdirectory(directory);
  setdirectory(directory);

  // Without its file system the server would run on without any data: that is fatal.
  if (!FILESYS_init(0, 1500, 0)) PRINT_raise("PlatformStartup - FILE SYSTEM CANNOT START\n");
  ASYNCFILE_init(6, 0);
}

void InitGame() {
  NotifyProgramStep("InitGame");
  GetApplication()->Hook1();
  InstallPhysicsAllocHooks();
  InstallWorldUpdateServices();
  InstallGameModeServices();
  InstallPlayerServices();
  InstallWeaponServices();
  InstallSpawnedObjectNetHooks();
  InstallCharacterPoolSettings();
  // A soldier's rig messages go out only inside the frame loop.
  RigGrid_InstallFrameLoopFlag([] { return GetGameLoopFlags().inFrameLoop != 0; });
  RandomSeed(static_cast<uint32_t>(CurrentTimeSource().MonotonicNanoseconds()));
  NameRegistry::Init();
  GetBackgroundWorker().Start(kBackgroundJobSlots, kBackgroundStackSize);
  NotifyProgramStep("RegisterXmlVocabularies");
  RegisterXmlVocabularies();
  NotifyProgramStep("data/game.xml");
  XmlParser::ParseFile("data/game.xml");
  BuildCampaignMissionTables();
  NotifyProgramStep("LoadGameSettings");
  LoadGameSettings();
  if (!GetCoreGame().UsesMapCycle()) {
    NotifyProgramStep("ReadLevelIni");
    ReadLevelIni();
  }
  RQ::ResourceTypes_Init();
  Controller::RegisterTuningType();
  Controller::SetConfiguration(0, GetCoreGame().GetControlBlock().configuration);
  NotifyProgramStep("OnlineServer::Setup");
  OnlineServer::Setup();
  SetNetTickHook(&RunNetworkTickServices);
  NotifyProgramStep("RegisterServerNetMessages");
  InstallServerNetHooks();
  // A player the session removes takes his avatar with him.
  SetReleasePlayerAvatarHook(&OnNetPlayerRemoved);
  RegisterServerNetMessages();
  // The join handshake's names and level code: the session's player list, made and deleted
  // with the network singletons, answers stages 6 and 9 (after the singletons' makers above).
  InstallPlayerListObject();
  OnlineServer::SetNetworkStartHook(&CreateNetManagers);
  InitAllModules();
  NotifyProgramStep("data/locks.xml");
  ReadLocksXml();
  PrepareLoadingView();
}

void ShutdownProgram() {
  NotifyProgramStep("ShutdownProgram");
  delete gDebugIni;
  gDebugIni = nullptr;

  FreeUnlockLocks();
  ShutdownAllModules();
  RemoveCharacterPoolSettings();
  RemoveWeaponServices();
  RemoveSpawnedObjectNetHooks();
  NotifyProgramStep("ResourceTypes_Shutdown");
  Controller::UnregisterTuningType();
  RQ::ResourceTypes_Shutdown();
  NotifyProgramStep("Background worker stop");
  GetBackgroundWorker().Stop();
  GetLevelList().Free();
  NotifyProgramStep("OnlineServer::Shutdown");
  SetNetTickHook(nullptr);
  OnlineServer::Shutdown();
  OnlineServer::SetNetworkStartHook(nullptr);
  DestroyNetManagers();
  NotifyProgramStep("DestroyNetDriver");
  DestroyNetDriver();
  GetServerLog().Log(kLogSystem, "Server is shutting down\n");
  NotifyProgramStep("MemoryManager_Disable");
  MemoryManager_Disable();
  // What the platform registered to undo at exit (the timer thread among it).
  NotifyProgramStep("EXIT_callall");
  EXIT_callall();
  std::fflush(stdout);
  std::fflush(stderr);
}

int ProgramMain(int argc, char** argv) {
  InstallProcessSignalHandlers();
  if (ValidateCommandLine(argc, argv) == -1) return kExitRefusedCommandLine;
  if (!ValidateServiceEndpointSettings(DefaultServiceHost())) return kExitRefusedCommandLine;

  MemoryManager_Startup();
  PlatformStartup();
  MakeMainViewCurrent(0, 0, 0, 255);
  LoadRegionIni();

  gProgramArgumentCount = argc;
  gProgramArguments = argv;
  GetApplication();

  InitGame();

  gDebugIni = new IniFile(gDebugIniFileName);

  RunMainLoop();

  ShutdownProgram();
  // Other threads end with the process; no static destructors run under them.
  // A lost or failed online-service connection ends with a failure code for supervisors.
  _exit(OnlineServer::ConnectionFailed() ? kExitFatal : kExitNormal);
}
