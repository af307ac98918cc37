#include "server/app/composition_root.h"

#include <cstdint>
#include <cstdlib>

#include "ai/ai_dangers.h"
#include "ai/ai_target_tracker.h"
#include "ai/nav_regions.h"
#include "ai/rig_trigger.h"
#include "ai/lua_bindings/lua_bindings.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_lists.h"
#include "ai/soldier_voice.h"
#include "ai/squads.h"
#include "anim/runtime_rigs/rig_grid.h"
#include "audio/npc_vocals.h"
#include "audio/sound_banks.h"
#include "audio/sound_events.h"
#include "audio/sound_sources.h"
#include "audio/voice_zones.h"
#include "engine/name_registry.h"
#include "logic/flag_capture_trigger.h"
#include "logic/gag_actions.h"
#include "logic/game_mode_services.h"
#include "logic/level_node_services.h"
#include "logic/node_framework.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/game/net_objectives.h"
#include "net/game/net_thrown_bullet.h"
#include "net/game/server_avatar.h"
#include "net/objects/net_host_hooks.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "net/session/session_manager.h"
#include "object/compartments/compartment.h"
#include "object/compartments/compartment_streamer.h"
#include "object/compartments/detail_xml_vocabulary.h"
#include "object/level/level_world.h"
#include "object/level/script_system.h"
#include "object/scene/lod_manager.h"
#include "object/scene/world_update.h"
#include "object/spawning/spawned_objects.h"
#include "online/core/online_hooks.h"
#include "physics/world_physics.h"
#include "physics/xml_havok_vocabulary.h"
#include "platform/filesys.h"
#include "platform/host_file.h"
#include "player/bot_spawner.h"
#include "player/character/character_hooks.h"
#include "player/character/soldier_services.h"
#include "player/explosion_hooks.h"
#include "player/grenade_script.h"
#include "player/gun_script.h"
#include "player/inventory_script.h"
#include "player/map_scripts.h"
#include "player/mmg_script.h"
#include "player/player_services.h"
#include "player/player_state.h"
#include "player/player_target_tracking.h"
#include "player/player_tuning.h"
#include "player/soldier_spawner.h"
#include "object/data/property_database.h"
#include "object/render/render_node.h"
#include "render/anim_lights.h"
#include "render/camera.h"
#include "render/irradiance_lighting.h"
#include "render/mesh_actor_emitter.h"
#include "server/app/character_pool_settings.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/data/game_loop_flags.h"
#include "server/data/game_xml_vocabulary.h"
#include "server/game_network/net_host_callbacks.h"
#include "server/game_network/player_list_object.h"
#include "server/level/level_compartments.h"
#include "server/data/level_list.h"
#include "server/level/level_data.h"
#include "server/match/admin_commands.h"
#include "server/match/game_mode_install.h"
#include "server/match/hand_signal_install.h"
#include "server/match/level_node_install.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/player_services_install.h"
#include "server/match/round_end_score_install.h"
#include "server/match/server_avatar_install.h"
#include "server/match/server_net_messages.h"
#include "server/match/spawned_object_net_install.h"
#include "server/match/smart_object_services_install.h"
#include "server/match/soldier_services_install.h"
#include "server/match/weapon_services_install.h"
#include "server/match/world_update_services.h"
#include "server/online/online_chat_filter.h"
#include "server/online/online_pool_hooks.h"
#include "server/online/online_server.h"
#include "server/stats/score_report_tags.h"
#include "server/stats/stats_file.h"
#include "system/memory_manager.h"
#include "smart_object/smart_object_services.h"
#include "system/pool_table.h"
#include "weapons/explosion.h"
#include "weapons/player_weapon_types.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon_services.h"

// The services of the program itself, which no lower folder could hold.
namespace {

// The file layer's buffers come from the SYSTEM pool; of its allocation flags only the heap's
// placement flags mean anything here.
void* FileLayerAllocate(const char* tag, std::size_t size, uint32_t flags) {
  if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  return PoolAlloc(kPoolSystem, tag, static_cast<int32_t>(size),
                   flags & (kHeapFromTop | kHeapLargestBlock | kHeapBlockAlignment), 0, 0);
}
void FileLayerFree(void* address) { PoolFree(kPoolSystem, address); }

// What the network tick runs of the server, after the game network's own step: the online
// service, then the vote and the kicks it enforces.
void RunNetworkTickServices() {
  OnlineServer::Update();
  AdminCommands_NetTick();
}

// A soldier's rig messages go out only inside the frame loop.
bool InFrameLoop() { return GetGameLoopFlags().inFrameLoop != 0; }

// The settings' wide-screen byte.
bool SettingsWideScreen() { return GetCoreGame().Settings().wideScreen != 0; }

// The online library copies the table it is given.
OnlineHookTable gOnlineHooks;

// What the soldier (player), the AI and the level logic answer of the soldier spawner's hooks:
// the soldier's own operations, the team soldier lists, the navigation regions a spawned
// soldier is placed on, its squad's route point, and the capture points that forget a released soldier.
SoldierSpawnerHooks AISoldierSpawnerHooks() {
  SoldierSpawnerHooks hooks = SoldierSpawner_SoldierHooks();
  hooks.soldierListAdd = &SoldierLists_OnSpawned;
  hooks.soldierListRemove = &SoldierLists_OnRemoved;
  hooks.findNearestRegion = &NavRegions_PlaceOnNearestRegion;
  hooks.routePointFlags = &Squads_SoldierRoutePointFlags;
  hooks.removeFromPlayerAreas = &CFlagCaptureTrigger::RemoveSoldierFromAll;
  hooks.soldierListAt = &SoldierLists_At;
  return hooks;
}
const SoldierSpawnerHooks gSoldierSpawnerHooks = AISoldierSpawnerHooks();

// What the sound events answer of the soldiers' voice: the NPC vocal of a voice request, and
// the vocal manager's update, which the AI frame runs.
SoldierVoiceHooks AudioSoldierVoiceHooks() {
  SoldierVoiceHooks hooks;
  hooks.playVocal = &PlayNPCVocal;
  hooks.updateVocals = &NPCVocalMan_UpdateAll;
  return hooks;
}

// A rig trigger's relayed sound: the alias on a source that follows the soldier.
uint32_t PlayRigTriggerSound(uint32_t aliasHash, CGameObject* object, bool marked) {
  CSoundObjectSource source(object);
  SoundAliasEvent event(aliasHash);
  event.SetSource(&source);
  event.entryMarker = marked ? 1 : 0;
  return event.Play();
}

bool IsMultiplayerGame() { return GetCoreGame().IsMultiplayer(); }
bool IsNetworkedGame() { return GetCoreGame().IsNetworked(); }

// What the sound banks know of the current level: its type and its folder, which the name
// registry holds under the record's folder key (both folder texts are that one).
int32_t SoundBankLevelKind() {
  const LevelRecord* level = GetLevelList().CurrentRecord();
  return level != nullptr ? level->levelType : 0;
}
const char* SoundBankLevelFolder() {
  const LevelRecord* level = GetLevelList().CurrentRecord();
  return level != nullptr ? NameRegistry::LookupString(level->folderKey) : nullptr;
}
SoundBankLevelSource ServerSoundBankLevelSource() {
  SoundBankLevelSource source;
  source.kind = &SoundBankLevelKind;
  source.registryFolder = &SoundBankLevelFolder;
  source.folderName = &SoundBankLevelFolder;
  return source;
}

}  // namespace

// ---- the map: each hook by the folder that owns it, lowest first -------------------------------

void WirePlatform() {
  // platform, the file layer's buffers <- app (the SYSTEM pool).
  FILESYS_sethooks(&FileLayerAllocate, &FileLayerFree);
}

void WireGameNetwork() {
  // net/objects, the message-id registry <- net/game (the network's own families' handlers)
  // and server/match (administrator commands and chat, whose families the server owns).
  RegisterNetMessageIds();
  RegisterNetMessageHandler(kNetMessageIdAdminCommands, &ServerAdminCommandsMessage);
  RegisterNetMessageHandler(kNetMessageIdChat, &ServerChatMessage);
  // net/game, the session singletons' makers <- server/match (the command object, the chat,
  // the vote) and server/game_network (the player list).
  NetManagerMakers makers = ServerNetManagerMakers();
  AddPlayerListMaker(&makers);
  InstallNetManagerMakers(makers);
  // net/game, the chat's text filter <- server/online (a 'filt' request on the server
  // lobby's lobby-API handle).
  InstallNetChatFilter(OnlineChatFilter());
  // net/game, the game's rules <- server/match: the join's teams, uniforms and refusal, and
  // the avatars' players, kills, deaths and respawns by the multiplayer game manager; the
  // join handshake's names and level code <- server/game_network (the player list).
  NetGameServices rules = GetNetGameServices();
  AddServerJoinRules(&rules);
  AddServerAvatarRules(&rules);
  AddPlayerListSenders(&rules);
  InstallNetGameServices(rules);
  // net/game, the server avatars' world <- server/match (rays, bodies, weapons, clock, start
  // points, a dying carrier's flag to the live mode of src/logic); their pool as the avatar
  // manager's factory <- net/game's own avatars; the bounds of networked positions <-
  // server/match (the level's base compartment). A finished leave also makes the live mode
  // forget the player (server/match's removePlayer).
  InstallServerAvatarServices(ServerAvatarServicesOfServer());
  InstallServerAvatars();
  SetBaseCompartmentHook(&ServerBaseCompartment);
  // logic, the networked objectives' makers <- net/game (the bomb targets, the objective,
  // flag and zone modes, the hills, the capture points and the use triggers).
  InstallNetObjectives();
}

void WireProgram() {
  // loading, the XML layer's top-level elements <- server/data (the game, level, version,
  // name-table and unlock documents), object (detail levels), physics (shapes).
  GameXmlVocabularies_Register();
  XmlDetail_Register();
  XmlHavok_Register();

  // online, the library's memory <- server/online (the NETWORK and GUI pools).
  InstallOnlineHooks(&gOnlineHooks);
  InstallOnlineHookTable(&gOnlineHooks);

  // physics_kit, Bullet's memory <- physics (the PHYSICS pool).
  InstallPhysicsAllocHooks();

  // object, the world update's game <- server/match (the multiplayer flag, the round end).
  SetWorldUpdateServices(&ServerWorldUpdateServices());
  // object, the spawned objects' session <- server/match (networked, server, announcements);
  // the models of dropped weapons, which have no static type record <- weapons (the player
  // weapon types).
  SpawnedObjects_InstallNetHooks(&ServerSpawnNetHooks());
  SpawnedObjects_InstallPlayerWeaponFinder(&PlayerWeaponType::FindModel);
  // object, the compartment streamer's level <- server/level; the compartments' frame counter
  // <- server/base (the game's frames); their world nodes <- object (the level world's
  // render-node pools).
  CompartmentStreamer_SetLevelSource(&LevelCompartments_Source);
  Compartment_SetFrameCounter(&GetFrameCount);
  // object, the level of detail's camera field of view <- render (the cameras); render, the
  // cameras' wide-screen switch <- server/data (the settings).
  CLodManager::SetFieldOfViewQuery(&Camera_FieldOfView);
  Camera_SetWideScreenQuery(&SettingsWideScreen);
  Compartments_InstallWorldNodeHooks();
  // object, the script system's queue of held-back soldier spawns <- player (the soldier
  // spawner).
  ScriptSystem_InstallSpawnQueue(&PendingSpawns_ScriptHooks());

  // anim, the runtime rigs' frame-loop flag <- server/data (the main loop's flags).
  RigGrid_InstallFrameLoopFlag(&InFrameLoop);

  // weapons, the game kind and time <- server/match.
  SetWeaponServices(&ServerWeaponServices());
  // weapons, what explosions and thrown bullets ask of players and soldiers <- player.
  SetExplosionServices(&PlayerExplosionServices());
  SetThrownBulletServices(&PlayerThrownBulletServices());
  // weapons, the networked game's thrown bullets <- net/game (their networked class).
  InstallNetThrownBulletMaker(&MakeNetThrownBullet);

  // player, the player's game <- server/match (settings, slots, flags, role, hit response).
  SetPlayerServices(&ServerPlayerServices());
  // server/data, the core game's player counters <- server/match (the squad-command meter).
  GetCoreGame().SetPlayerStatCounters(&ServerPlayerStatCounters());
  // server/match, the player services' ammunition-box choice <- server/level (drop tables).
  PlayerServices_InstallDropItemChooser(&ChooseDropItem);
  // player, the character factory's pool sizes and role <- app.
  CharacterHooks_SetPoolSettingsSource(&ServerCharacterPoolSettings);
  // player, every character's graph's script questions <- ai (the session's Lua bindings).
  CharacterHooks_SetScriptHooks(&LuaBindings_CharacterScriptHooks());
  // player, the bot roster's game settings <- server/match.
  BotSpawner_InstallServices(&ServerBotSettings);
  // player, the soldier spawner's soldier operations <- player (the soldier's weapons, prop,
  // AI set-up and hands); its soldier lists <- ai (each side's list hears what the spawner
  // makes and removes, and is walked in order for a far soldier); its player areas <- logic
  // (the capture points forget a released soldier). Its population limiter is the level's
  // own limiter node, which installs itself while it lives.
  SoldierSpawner_InstallHooks(&gSoldierSpawnerHooks);
  // player, the maker of each soldier's AI <- ai (the full AI from the AI pool).
  SoldierAI_InstallMaker(&SoldierAI_AIMaker());
  // player, the computer soldier's game <- server/match (camera, player 0's weapon, texts,
  // navigation regions, switch 8, sound events); its side's drop table <- server/level.
  SoldierServices_InstallSideDropTable(&SideDropTable);
  Soldier_InstallServices(&ServerSoldierServices());
  // player, the maker of the player's target choice <- ai (the player's target tracker).
  PlayerTargetTracking_InstallMaker(&AIPlayerTargetTracking_Maker());
  // weapons, a live grenade's warning to the soldiers <- ai (navigation, the danger list).
  ThrownBullet_InstallDangerHooks(&AIDangers_ThrownBulletHooks());
  // object, the tracked-object registry's removal hook <- ai (the squads' shared indices).
  AITracked_InstallRemovalHook(&SquadManager_OnTrackedRemoved);
  // player, the player tuning's node type, the player states' and the gun's weapon script's
  // class factories register themselves before main: asking for them keeps them linked.
  PlayerTuning_NodeTypeRegistered();
  PlayerState_FactoryRegistered();
  WeaponScript_FactoryRegistered();
  GrenadeScript_FactoryRegistered();
  MapScripts_FactoriesRegistered();
  InventoryScript_FactoryRegistered();
  MMGScript_FactoryRegistered();

  // ai, the soldiers' voice <- audio (the NPC vocals and their manager's update).
  SoldierVoice_InstallHooks(AudioSoldierVoiceHooks());
  // ai, the rig triggers' relayed sounds <- audio.
  RigTrigger_InstallSoundPlayer(&PlayRigTriggerSound);
  // audio, whether the game is multiplayer (the vocals) and networked (looping shots) <-
  // server/data; the sound banks' level (its type and folder) <- server/data (the level list,
  // the name registry). The speaker and voice-line zones' factories register themselves
  // before main: asked for, they stay linked.
  SoundEvents_InstallGame({&IsMultiplayerGame, &IsNetworkedGame});
  SoundBank_InstallLevelSource(ServerSoundBankLevelSource());
  VoiceZones_FactoriesRegistered();

  // object, the rigid render nodes' irradiance lighting, and the level database's irradiance
  // volume table <- render (the irradiance volumes). The animated lights' node types, the
  // mesh-actor emitter's factory and "WeatherNode" register themselves before main.
  RenderNode_SetLightingOps(IrradianceLighting_Ops());
  SetCameraZoneReceiver(&IrradianceVolumes_Receive);
  AnimLights_NodeTypesRegistered();
  MeshActorEmitter_Registered();

  // smart_object, the navigation regions and sounds <- server/match (the AI's regions, the
  // sound events); the "SOBMinimumHits" node type registers itself before main.
  SetSmartObjectServices(&ServerSmartObjectServices());

  // logic, the game modes' round rules <- server/match (limits, scores, round end).
  SetGameModeServices(&ServerGameModeServices());
  // logic, the damage, explosion, level-end and blocker nodes' game <- server/match (frame
  // count, session kind, level end and result, sounds, the slow-motion clock).
  SetLevelNodeServices(&ServerLevelNodeServices());
  // logic, the node types register themselves before main: asked for, they stay linked.
  int32_t nodeTypes = 0;
  LevelLogic_NodeTypes(&nodeTypes);
  // object/entity, the gag registry's action makers <- logic (the gag actions it lacks).
  GagActions_Register();

  // net/objects, the game network's tuning and NETWORK-pool hooks <- server/game_network.
  InstallNetHostHooks(&NetTuning(), &NetHostCallbacks());
  WireGameNetwork();
  // net/session, the server's part of each network tick <- app (the service, the vote).
  SetNetTickHook(&RunNetworkTickServices);
  // net/session, a lost connection's report, counters and file <- server/stats.
  SessionManager::SetLostConnectionHooks(StatsFileLostConnectionHooks());
  // net/session, a stalled peer's removal <- server/online (through the lobby).
  SessionManager::SetStalledPeerHook(&RemoveStalledPlayer);

  // server/stats, the score reports' sink <- server/online (the report queue).
  SetScoreReportSink(&OnlineServer::QueueScoreReport);
  // server/match, the round end's wins, losses, map rounds and reports <- server/stats (the
  // networked players' counters).
  InstallRoundEndScoreHooks(RoundEndScoreHooksOfServer());
  // server/game_network, the text-message log's players, team game and hand-signal voice <-
  // server/match (the scene's players, the sound events); no message hook is answered.
  InstallPlayerMessageHooks(HandSignalMessageHooks());
  // server/game_network, a removed peer's avatar <- net/game (the avatar manager).
  SetReleasePlayerAvatarHook(&OnNetPlayerRemoved);
  // server/online, the network's start <- net/game (the session singletons); a lobby game's
  // start <- server/match (the multiplayer round).
  OnlineServer::SetNetworkStartHook(&CreateNetManagers);
  OnlineServer::SetLobbyGameStartHook(&StartLobbyGameRound);
}

void UnwireGame() {
  SetNetTickHook(nullptr);
  SessionManager::SetStalledPeerHook(nullptr);
  SessionManager::SetLostConnectionHooks({});
  OnlineServer::SetLobbyGameStartHook(nullptr);
  CharacterHooks_SetPoolSettingsSource(nullptr);
  CharacterHooks_SetScriptHooks(nullptr);
  SoldierAI_InstallMaker(nullptr);
  Soldier_InstallServices(nullptr);
  SoldierServices_InstallSideDropTable(nullptr);
  PlayerTargetTracking_InstallMaker(nullptr);
  AITracked_InstallRemovalHook(nullptr);
  ThrownBullet_InstallDangerHooks(nullptr);
  SetWeaponServices(nullptr);
  SetExplosionServices(nullptr);
  SetThrownBulletServices(nullptr);
  SetSmartObjectServices(nullptr);
  SoldierVoice_InstallHooks({});
  RigTrigger_InstallSoundPlayer(nullptr);
  SoundEvents_InstallGame({});
  SoundBank_InstallLevelSource({});
  RenderNode_SetLightingOps(nullptr);
  SetCameraZoneReceiver(nullptr);
  InstallPlayerMessageHooks({});
  InstallNetThrownBulletMaker(nullptr);
  SpawnedObjects_InstallNetHooks(nullptr);
  SpawnedObjects_InstallPlayerWeaponFinder(nullptr);
  PlayerServices_InstallDropItemChooser(nullptr);
  GetCoreGame().SetPlayerStatCounters(nullptr);
  CompartmentStreamer_SetLevelSource(nullptr);
  Compartment_SetFrameCounter(nullptr);
  CLodManager::SetFieldOfViewQuery(nullptr);
  Camera_SetWideScreenQuery(nullptr);
  Compartment_SetAttachHook(nullptr);
  Compartment_SetDetachHook(nullptr);
}

void UnwireService() {
  // Nothing of the online library reaches the pools after this.
  gOnlineHooks = OnlineHookTable{};
  InstallOnlineHookTable(&gOnlineHooks);
  OnlineServer::SetNetworkStartHook(nullptr);
  InstallNetChatFilter({});
}

// ---- wired elsewhere, and why ------------------------------------------------------------------
//
// By a module's own start-up, because every user of the module needs them with it (its
// tests, the fuzz targets), called from this folder's module lists:
// - loading, the animation-graph file type's bank handler and the resource table's insert
//   callback of animation data <- anim: AnimSystem_Init (init row 4), taken back by
//   AnimSystem_Shutdown.
// - anim, the runtime rigs' grid (their link into the navigation regions and the rig
//   collection) and ground probe <- ai: AISystem_Init (init row 35), taken back by
//   AISystem_Shutdown.
// - object, the property database's navigation-region loader <- ai: AISystem_Init (init row
//   35), taken back by AISystem_Shutdown.
// - platform, the heap's out-of-memory hook <- system: MemoryManager_Startup.
// - physics_kit, the collision definition finder <- physics: the collision type handler's
//   creation (CollisionTypes_Create, init row 33).
// - engine, the resource types' handlers: each registered by the module-list row that makes
//   it (RegisterFileTypes, CreateLevelDataTables, CreateStatisticsTables, the type
//   registrations of objects and weapons) and unregistered by its shutdown row, as the
//   handler lives and dies with it; the controller's tuning type by InitGame once the table
//   exists.
// - object, the object factory's classes and node types: every folder's register before main
//   (the gags' "Action" and "NavPoint", the AI's "Squad", the level logic's nodes, the player
//   tuning and the player states), since a class must exist before any level names it;
//   init row 2 (NodeTypeMap_Build) only builds the look-up map of what registered.
// Inside one folder its modules wire each other (the object layer's script system installs
// the world's script-object services, volume trackers and gag look-up): not listed here.
//
// For a phase:
// - physics_kit, the pair and ray filters and the shape-resource reader <- physics, with each
//   level's physics world.
// - physics, the hit zones' scale factors <- player: the level's player tuning, when its node
//   is read.
// - net/game, the weapon types a weapon change names by index <- server/match: the main
//   loop's round preparation installs the round's (InstallNetWeaponTypes), the level's end
//   clears them (ClearNetWeaponTypes), since they are the level's types.
// - server/data, the XML name table of the game modes <- server/match: the map cycle's read
//   of a mode list sets it while it parses.
// - server/match, the session vote's result, kick and map change <- server/match's
//   administrator commands, when the session makes its vote.
//
// Not answered (the lower folder's default stands): server/game_network's text-message
// log's message hook (the server shows no player a message), so its message functions send
// nothing; net/session's engine-clock step, the
// chat's filter request (free chat is not relayed), physics' camera and first-player hooks,
// object's sky-box background, light order key, static objects' motion clips and player
// starts' settings, and player's soldier spawner: the spawners' removal event (the level
// logic's spawners hear it through their own receiver), regions and route points (the AI) and the
// soldier's operations not built yet (computer-controlled soldiers exist only off-line).
