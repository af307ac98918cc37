#include "server/match/player_services_install.h"

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "ai/ai_events.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_lists.h"
#include "ai/soldier_voice.h"
#include "ai/squad_manager.h"
#include "ai/squad_objective.h"
#include "ai/squads.h"
#include "audio/npc_vocals.h"
#include "audio/parametric_sounds.h"
#include "audio/sound_events.h"
#include "audio/sound_sources.h"
#include "net/game/net_avatar.h"
#include "net/session/session_info.h"
#include "object/base/weak_ref.h"
#include "object/entity/damage_message.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/props/static_object_types.h"
#include "object/spawning/spawned_objects.h"
#include "platform/print.h"
#include "player/character/avatar_body.h"
#include "player/character/player_weapon.h"
#include "player/character/soldier.h"
#include "player/gun_script.h"
#include "player/hit_zones.h"
#include "player/player.h"
#include "player/player_interface.h"
#include "player/player_services.h"
#include "player/player_state.h"
#include "player/player_tuning.h"
#include "player/squad_command.h"
#include "render/anim_lights.h"
#include "render/camera.h"
#include "render/level_render.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/data/game_loop_flags.h"
#include "server/data/weapon_stat_categories.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/mp_game_services.h"
#include "server/match/round_end.h"
#include "server/match/session_services.h"
#include "server/stats/score_counters.h"
#include "weapons/player_weapon_types.h"

namespace {

DropItemChooser gDropItemChooser = nullptr;

CCamera* AsCamera(CGameObject* object) { return dynamic_cast<CCamera*>(object); }
constexpr int32_t kPlayerDropSideAllied = 1;
constexpr int32_t kPlayerDropSideAxis = 2;

// A networked player's session record as the hit response sees it: the score counters of his
// index, and the time his hits last counted, which starts afresh for another player there.
class ServerNetPlayerScore final : public NetPlayerScore {
 public:
  void Bind(CGameObject* player, ScoreCounters* counters) {
    if (player_.get() != player) {
      player_ = player;
      clock_.Clear();
    }
    counters_ = counters;
  }
  void Record(int32_t event, int32_t weaponCategory, int32_t zoneGroup) override {
    if (counters_ != nullptr) counters_->Record(event, weaponCategory, zoneGroup);
  }
  CountedHitClock& LastCountedHit() override { return clock_; }

 private:
  CWeakRef<CGameObject> player_;
  ScoreCounters* counters_ = nullptr;
  CountedHitClock clock_;
};

class ServerPlayerAnswers final : public PlayerServices {
 public:
  // The soldier voice event of the squad member who answers the player's follow order.
  static constexpr int32_t kSquadCallOutVoiceEvent = 0x1A;
  bool IsMultiplayer() const override { return GetCoreGame().IsMultiplayer(); }
  bool IsNetworked() const override { return GetCoreGame().IsNetworked(); }
  int32_t GetSlotTeamByte(int32_t slot) const override {
    if (slot < 0 || slot >= kMaxPlayers) return 0;
    return static_cast<int8_t>(GetCoreGame().Settings().slots[slot].side);
  }
  uint32_t GetSlotUniform(int32_t slot) const override {
    if (slot < 0 || slot >= kMaxPlayers) return CharacterHandle::kDefaultRecordId;
    return GetCoreGame().Settings().slots[slot].appearanceHash;
  }
  int32_t GetDifficulty() const override { return GetCoreGame().GetDifficulty(); }
  // The spawn's slot answers and the settings' loadout.
  uint8_t GetSlotSide(int32_t slot) const override {
    if (slot < 0 || slot >= kMaxPlayers) return 0;
    return GetCoreGame().Settings().slots[slot].side;
  }
  int32_t GetSlotClassValue(int32_t slot) const override {
    if (slot < 0 || slot >= kMaxPlayers) return 0;
    return GetCoreGame().Settings().slots[slot].classId;
  }
  uint32_t GetLoadoutWeaponId(int32_t index) const override {
    if (index < 0 || index >= 3) return 0;
    return GetCoreGame().Settings().loadoutWeaponIds[index];
  }
  int32_t GetGameMode() const override { return GetCoreGame().GetGameMode(); }
  float GetYawSensitivity() const override {
    return GetCoreGame().GetControlSettings(0).sensitivity[0];
  }
  float GetPitchSensitivity() const override {
    return GetCoreGame().GetControlSettings(0).sensitivity[1];
  }
  bool IsAimPointTrackingOn() const override {
    return GetCoreGame().GetControlSettings(0).options[0] != 0;
  }
  PlayerControlSwitches GetControlSwitches() const override {
    const ControlSettings& controls = GetCoreGame().GetControlSettings(0);
    PlayerControlSwitches switches;
    switches.invertPitch = controls.invertYAxis != 0;
    switches.invertYaw = controls.controlBytes[0] != 0;
    switches.pitchAutoCentre = controls.controlBytes[1] != 0;
    switches.aimAssist = controls.options[1] != 0;
    return switches;
  }
  // The lobby phase is the main loop's idle level.
  bool IsLobby() const override { return GetGameLoopFlags().idle != 0; }
  bool IsMainLoopIdle() const override { return GetGameLoopFlags().idle != 0; }
  bool IsRoundEndPending() const override { return CurrentMPGameServices().IsRoundEndPending(); }
  bool IsPlaySuspended() const override {
    if (GetCoreGame().IsMultiplayer()) return IsRoundOverStarted();
    const GameLoopFlags& flags = GetGameLoopFlags();
    return flags.levelEnded != 0 || flags.pendingLevelEndDelayTicks > 0.0f;
  }
  bool IsSessionHost() const override {
    const SessionInfo* session = GetSessionInfo();
    return session != nullptr && session->IsServer();
  }
  // The camera: only the off-line game's player has one (a hosted game none), a CCamera.
  bool GetCameraShake(CGameObject*, int32_t index, CameraShakeSettings* out) const override {
    if (out == nullptr || index < 0 || index >= kCameraShakePresets) return false;
    GetShakePreset(index, &out->values[0], &out->values[1], &out->values[2]);
    return true;
  }
  // With a turned placement the shake comes from its forward axis.
  void ShakeCamera(CGameObject* camera, const CameraShakeSettings& settings,
                   const RQ::Matrix4* rotated) override {
    if (CCamera* c = AsCamera(camera)) {
      const RQ::Vector3 direction = rotated != nullptr ? rotated->Row(1) : RQ::Vector3();
      c->Shake(settings.values[0], settings.values[1], settings.values[2],
               rotated != nullptr ? &direction : nullptr);
    }
  }
  void ShakeCameraByKind(CGameObject* camera, int32_t kind) override {
    if (CCamera* c = AsCamera(camera)) c->ShakeByKind(kind, nullptr);
  }
  void StopCameraShake(CGameObject* camera) override {
    if (CCamera* c = AsCamera(camera)) c->StopShake();
  }
  void SetCameraFieldOfView(CGameObject* camera, float radians) override {
    if (CCamera* c = AsCamera(camera)) c->SetFieldOfView(radians);
  }
  void UpdateCamera(CGameObject* camera, float ticks) override {
    if (CCamera* c = AsCamera(camera)) c->UpdateWithShake(ticks);
  }
  bool FindCameraAttachNode(uint32_t number, RQ::Matrix4* out) override {
    const CameraAttachNode* node = ::FindCameraAttachNode(static_cast<int32_t>(number));
    if (node == nullptr || out == nullptr) return false;
    CameraAttachNode::GetMatrix(*node, out);
    return true;
  }
  void SetCameraNearPlane(CGameObject* camera, float distance) override {
    if (CCamera* c = AsCamera(camera)) c->SetNearPlane(distance);
  }
  void SetCameraDefaultNearPlane(CGameObject* camera) override {
    if (CCamera* c = AsCamera(camera)) c->SetNearPlane(Cameras_DefaultNearPlane());
  }
  void ReattachCamera(CGameObject* camera) override {
    if (CCamera* c = AsCamera(camera)) c->SetLocalMatrix(c->LocalMatrix());
  }
  void ClearCameraController(CGameObject* camera) override {
    if (CCamera* c = AsCamera(camera)) c->SetController(0);
  }
  CGameObject* MakePlayerCamera() override {
    auto* camera = new CCamera();
    camera->SetController(0);
    camera->SetNearPlane(kPlayerCameraNear);
    camera->SetFarPlane(kPlayerCameraFar);
    camera->SetFieldOfView(kPlayerCameraHalfAngle);
    return camera;
  }

  // The round's books of the off-line player's kills go where an avatar's go.
  void OnPlayerKilled(CGameObject* attacker, CGameObject* victim,
                      const CDamageMessage& record) override {
    MPGameMgr::OnPlayerKilled(attacker, victim, record);
  }
  void PostKillMessage(CGameObject* victim, CGameObject* attacker) override {
    ::PostKillMessage(attacker, victim);
  }
  void CreditPlayerKill(int32_t playerIndex) override {
    if (playerIndex < 0 || playerIndex >= kMaxPlayers) return;
    SCoreGameSettings& settings = GetCoreGame().Settings();
    for (ScoreRecord* record : {&settings.playerScores[playerIndex], &settings.accumulatedScores[playerIndex]}) {
      record->score += 1;
      record->kills += 1;
      record->extra += 1;
    }
  }
  // Every player update asks for its AI record's update.
  void UpdateAIRecord(CPlayer* player, float /*ticks*/) override {
#if defined(AGFX_TEST_HOOKS)
    ReportTestPlayerUpdates(player);
#else
    (void)player;
#endif
  }

  // --- Sound cues, health and damage, the player's states ---
  // The sound events at the player: the audio layer finds no entry in the dedicated server,
  // so nothing is heard and an alias answers handle 0.
  void PlayMovementSound(CPlayer* player, int32_t kind, uint16_t surface, float volume,
                         float pitch) override {
    CSoundObjectSource source(player);
    MovementSoundEvent event;
    event.SetSource(&source);
    event.word1 = surface;
    event.word2 = kind;
    event.volumeScale = volume;
    event.levelScale = pitch;
    event.Play();
  }
  uint32_t PlaySoundAlias(CPlayer* player, uint32_t aliasHash, float volume,
                          const uint8_t (&flags)[4]) override {
    CSoundObjectSource source(player);
    SoundAliasEvent event(aliasHash);
    event.SetSource(&source);
    event.volume = volume;
    event.entryMarker = flags[0];
    event.announcer = flags[1];
    event.clearEntryFlag = flags[2];
    event.setEntryFlag = flags[3];
    return event.Play();
  }
  void PlaySoundAliasAt(CGameObject* object, uint32_t aliasHash) override {
    CSoundObjectSource source(object);
    SoundAliasEvent event(aliasHash);
    event.SetSource(&source);
    event.Play();
  }
  void StopSound(uint32_t handle) override { StopSoundEvent(handle); }
  // The soldier voice events; a player's own are spoken in the voice set given.
  void FireVoiceEvent(CPlayer* player, int32_t voiceEvent, uint32_t voiceSet) override {
    SoldierVoiceEvent_Fire(static_cast<uint32_t>(voiceEvent), player, voiceSet);
  }
  void PlaySoldierVoiceEvent(CPlayer* player, uint32_t voiceEvent) override {
    SoldierVoiceEvent_Fire(voiceEvent, player, 0);
  }
  void FireCharacterVoiceEvent(int32_t voiceEvent, CCharacter* character,
                               uint32_t voiceSet) override {
    SoldierVoiceEvent_Fire(static_cast<uint32_t>(voiceEvent), character, voiceSet);
  }
  void FireSoldierVoiceEvent(int32_t voiceEvent, CSoldier* soldier) override {
    SoldierVoiceEvent_Say(static_cast<uint32_t>(voiceEvent), soldier);
  }
  // --- The squads: the level's own, which exist only off-line. A squad pointer a player kept
  // is used only while the manager still holds it. ---
  CSquad* FindSquad(uint32_t nameHash) override { return SquadManager_FindSquad(nameHash); }
  void SquadSetLeader(CSquad* squad, CPlayer* leader) override {
    if (SquadManager_Holds(squad)) squad->SetLeader(leader);
  }
  void SquadIssueOrder(CSquad* squad, int32_t order, const RQ::Vector3& position) override {
    if (SquadManager_Holds(squad)) squad->IssueOrder(order, position);
  }
  void SquadStopFollowing(CSquad* squad) override {
    if (!SquadManager_Holds(squad)) return;
    for (int32_t i = 0; i < squad->MemberCount(); ++i) {
      CSoldierAI* ai = squad->Member(i)->AI();
      if (CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr) soldier->followFlags = 0;
    }
  }
  bool SquadHasMember(const CSquad* squad, const void* ai) const override {
    if (ai == nullptr || !SquadManager_Holds(squad)) return false;
    for (int32_t i = 0; i < squad->MemberCount(); ++i) {
      const CSoldierAIInterface* member = squad->Member(i)->AI();
      if (member != nullptr && static_cast<const void*>(member) == ai) return true;
    }
    return false;
  }
  // The local player's squad.
  bool SquadHasMembers() const override {
    const CSquad* squad = LocalPlayerSquad();
    return squad != nullptr && squad->MemberCount() > 0;
  }
  RQ::Vector3 SquadOrderPosition() const override {
    const CSquad* squad = LocalPlayerSquad();
    return squad != nullptr ? squad->GetOrderPosition() : RQ::Vector3(0.0f, 0.0f, 0.0f);
  }
  void SquadIssueFollowOrder() override {
    if (CSquad* squad = LocalPlayerSquad()) {
      squad->IssueOrder(PlayerSquad::kFollowOrder, RQ::Vector3(0.0f, 0.0f, 0.0f));
    }
  }
  // The member nearest the order position (the first of equals) calls out.
  void SquadCallOut(const RQ::Vector3& orderPosition) override {
    const CSquad* squad = LocalPlayerSquad();
    if (squad == nullptr) return;
    CSoldier* nearest = nullptr;
    float best = 0.0f;
    for (int32_t i = 0; i < squad->MemberCount(); ++i) {
      CSoldierAI* ai = squad->Member(i)->AI();
      CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
      if (soldier == nullptr) continue;
      RQ::Vector3 at;
      soldier->GetPosition(at);
      const float dx = at.x - orderPosition.x;
      const float dy = at.y - orderPosition.y;
      const float dz = at.z - orderPosition.z;
      const float d = dx * dx + dy * dy + dz * dz;
      if (nearest == nullptr || d < best) {
        nearest = soldier;
        best = d;
      }
    }
    if (nearest != nullptr) FireSoldierVoiceEvent(kSquadCallOutVoiceEvent, nearest);
  }
  void SetSquadFollow(CPlayer* player, bool on) override {
    if (player != nullptr) player->Squad().follow = on ? 1 : 0;
  }
  // The battle chatter learns of the player's hit.
  void ReportDamageHint(uint32_t kind, uint32_t side) override {
    AIEvents_OnPlayerDamaged(kind, side);
  }
  // The settings keep no option word yet, so the invulnerability option stays off.
  bool IsTeamGame() const override { return GetCoreGame().IsTeamGame(); }
  int32_t GetPlayerCount() const override { return GetCoreGame().GetNumPlayers(); }
  void AddPlayerStat(int32_t playerIndex, int32_t stat, int32_t sub, int32_t amount) override {
    GetCoreGame().AddPlayerStat(playerIndex, stat, sub, amount);
  }
  // Only the local player (index 0) keeps a statistics record. A statistic without a detail
  // entry there is its total.
  void SetPlayerStat(int32_t playerIndex, int32_t stat, int32_t sub, int32_t value) override {
    if (playerIndex != 0) return;
    PlayerStatRecord& record = GetCoreGame().GetPlayerStats();
    record.Add(stat, sub, value - GetPlayerStat(playerIndex, stat, sub));
  }
  int32_t GetPlayerStat(int32_t playerIndex, int32_t stat, int32_t sub) const override {
    if (playerIndex != 0) return 0;
    const bool detailed = sub >= 0 && sub < PlayerStatRecord::DetailCount(stat);
    return GetCoreGame().GetPlayerStats().Get(stat, detailed ? sub : -1);
  }
  int32_t ApplyFriendlyFire(float damage, int32_t attackerIndex, int32_t victimIndex,
                            float* victimShare, float* attackerShare) override {
    return ::ApplyFriendlyFire(damage, attackerIndex, victimIndex, victimShare, attackerShare);
  }
  void SetLevelEnded() override { GetGameLoopFlags().SetLevelEnded(1); }
  bool TakePendingLevelChange() override {
    GameLoopFlags& flags = GetGameLoopFlags();
    if (flags.levelChangeRequested == 0) return false;
    flags.levelChangeRequested = 0;
    return true;
  }
  bool AddPlayerToGame(CPlayer* player) override {
    MPGameMgr* manager = MPGameMgr::Instance();
    if (manager == nullptr) return false;
    manager->AddPlayer(player);
    return true;
  }

  // --- The pickups: the level's spawned-object pool ---
  bool HasActiveSpawnedObjects() const override {
    return SpawnedObjectPool::Exists() && SpawnedObjectPool::ActiveCount() > 0;
  }
  SpawnedSlot* FindSpawnedObject(const CGameObject* object,
                                 StaticCollisionDescription* info) const override {
    return SpawnedObjectPool::FindByObject(object, info);
  }
  void BeginSpawnedReachCheck() override { SpawnedObjectPool::ClearMarks(); }
  void EndSpawnedReachCheck() override { SpawnedObjectPool::CopyMarks(); }
  void UseUpSpawnedObject(SpawnedSlot* slot, StaticCollisionDescription& info) override {
    // The owner word holds a script object of the current level, or 0.
    ScriptObject* holder = reinterpret_cast<ScriptObject*>(info.owner);
    if (holder != nullptr && ScriptObject_IsLive(holder)) {
      ScriptObject_SendMessage(&holder, kPickupUsedMessage, 0, 0);
    }
    info.owner = 0;
    SpawnedObjectPool::Release(slot);
  }
  // The drop tables weigh the weapons by their network index.
  uint32_t ChooseDropItem(bool axis, uint32_t typeA, uint32_t typeB) const override {
    const int32_t a = PlayerWeaponType::GetNetIndex(typeA);
    const int32_t b = PlayerWeaponType::GetNetIndex(typeB);
    if (gDropItemChooser == nullptr || a < 0 || b < 0) return typeA;
    const int32_t chosen = gDropItemChooser(axis ? kPlayerDropSideAxis : kPlayerDropSideAllied, a, b);
    return chosen == b ? typeB : typeA;
  }

  // --- The hit response ---
  // The settings keep the debug option words, but which of their bits stand for the hit
  // switches is not known: the switches stay off.
  double GetGameTimeSeconds() const override { return ::GetGameTimeSeconds(); }
  int32_t GetWeaponStatCategory(uint32_t typeId) const override {
    return ::GetWeaponStatCategory(typeId);
  }
  void AddLocalPlayerStat(int32_t stat, int32_t sub, int32_t amount) override {
    GetCoreGame().GetPlayerStats().Add(stat, sub, amount);
  }
  // The animated-light manager's light (null while no definition is loaded, as in every
  // level of this server); a light kept by its weapon starts its animation again.
  CGameObject* SpawnAnimLight(uint32_t definition, const RQ::Matrix4& matrix) override {
    return CAnimLightManager::Get().SpawnLight(definition, matrix);
  }
  void RestartAnimLight(CGameObject* light) override {
    if (CAnimLight* animated = light != nullptr ? light->AsAnimLight() : nullptr) {
      animated->ResetAnimation();
    }
  }
  // Through the player's network part to the counters of its index; none without either.
  NetPlayerScore* FindNetPlayerScore(PlayerInterface* player) override {
    NetAvatar* net = player != nullptr ? player->GetNetAvatar() : nullptr;
    if (net == nullptr) return nullptr;
    const int32_t index = net->GetPlayerIndex();
    if (index < 0 || index >= ScoreCounterTable::kPlayers) return nullptr;
    ScoreCounters* counters = GetScoreCounterTable().Find(index);
    if (counters == nullptr) return nullptr;
    netScores_[index].Bind(player->GetPlayerObject(), counters);
    return &netScores_[index];
  }

 private:
  // The squad the local player commands, while the manager holds it.
  static CSquad* LocalPlayerSquad() {
    CPlayer* player = Squads_FirstPlayer();
    CSquad* squad = player != nullptr ? player->Squad().Squad() : nullptr;
    return SquadManager_Holds(squad) ? squad : nullptr;
  }
  ServerNetPlayerScore netScores_[ScoreCounterTable::kPlayers];
#if defined(AGFX_TEST_HOOKS)
  // Test builds only: with AGFX_TEST_PLAYER_UPDATES=N set, the N-th update of the first
  // player says once what the player was tuned with, so that the tests of the real program
  // see the level's player built, tuned and updated. Its first update dead says so too: off-line
  // the death ends the level after a delay, which may come before the N-th update.
  void ReportTestPlayerUpdates(CPlayer* player) {
    static const long limit = [] {
      const char* text = std::getenv("AGFX_TEST_PLAYER_UPDATES");
      return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
    }();
    if (limit <= 0 || player == nullptr || player->GetPlayerIndex() != 0) return;
    if (++testUpdates_ == 1) {
      RQ::Vector3 start;
      player->GetPosition(start);
      PRINT_print(kPrintChannelGeneral, "PlayerStart - player 0: position %.9g %.9g %.9g\n",
                  static_cast<double>(start.x), static_cast<double>(start.y),
                  static_cast<double>(start.z));
      ReportTestPlayerSpawn(player);
    }
    if (!testDeathReported_ && (player->m_flags & PlayerFlag::kDead) != 0) {
      testDeathReported_ = true;
      PRINT_print(kPrintChannelGeneral,
                  "PlayerDeath - player 0: dead at update %ld, health %g, maximum health %g\n",
                  testUpdates_, static_cast<double>(player->GetHealth()),
                  static_cast<double>(player->GetMaxHealth()));
    }
    if (testUpdates_ != limit) return;
    const PlayerTuning& tuning = GetPlayerTuning();
    PRINT_print(kPrintChannelGeneral,
                "PlayerUpdates - player 0: %ld updates, forward speed %g, medkits %d, "
                "maximum health %g\n",
                limit, static_cast<double>(tuning.forwardSpeed), tuning.medkitMax,
                static_cast<double>(player->GetMaxHealth()));
    ReportTestPlayerHand(player);
    ReportTestPlayerDamage(player);
    // The look: the response curves' inner points and where the view has come to.
    const TuningCurve& pitchCurve = tuning.lookPitchCurve;
    const TuningCurve& yawCurve = tuning.lookYawCurve;
    RQ::Vector3 position;
    player->GetPosition(position);
    PRINT_print(kPrintChannelGeneral,
                "PlayerLook - player 0: pitch curve %g %g %g, yaw curve %g %g %g, pitch %.9g, "
                "pitch rate %.9g, yaw %.9g, yaw rate %.9g, position %.9g %.9g %.9g\n",
                static_cast<double>(pitchCurve.ControlPoint(1).y),
                static_cast<double>(pitchCurve.ControlPoint(2).y),
                static_cast<double>(pitchCurve.ControlPoint(3).y),
                static_cast<double>(yawCurve.ControlPoint(1).y),
                static_cast<double>(yawCurve.ControlPoint(2).y),
                static_cast<double>(yawCurve.ControlPoint(3).y),
                static_cast<double>(player->m_pitch), static_cast<double>(player->m_pitchRate),
                static_cast<double>(player->m_yaw), static_cast<double>(player->m_yawRate),
                static_cast<double>(position.x), static_cast<double>(position.y),
                static_cast<double>(position.z));
  }
  // Where the player's life began and what it holds: its position, kits, the inventory's
  // weapon types and the type in hand (0 for none).
  static void ReportTestPlayerSpawn(CPlayer* player) {
    RQ::Vector3 position;
    player->GetPosition(position);
    const std::string types = InventoryTypes(player);
    const CPlayerWeapon* inHand = player->m_currentWeapon;
    PRINT_print(kPrintChannelGeneral,
                "PlayerSpawn - player 0: position %.9g %.9g %.9g, medkits %d, script %d, "
                "inventory [%s], in hand %u\n",
                static_cast<double>(position.x), static_cast<double>(position.y),
                static_cast<double>(position.z), player->m_medkitCount,
                player->m_scriptHolder != nullptr ? 1 : 0, types.c_str(),
                inHand != nullptr ? inHand->TypeId() : 0u);
  }
  // What the player holds by now: the inventory's weapon types, the type in hand and the
  // state of its script ("none" without one).
  static void ReportTestPlayerHand(CPlayer* player) {
    const CPlayerWeapon* inHand = player->m_currentWeapon;
    ScriptObject* script = inHand != nullptr ? inHand->Script() : nullptr;
    CComponentHolder* holder = script != nullptr ? script->m_pHolder : nullptr;
    CEventReceiver* component = holder != nullptr ? holder->Get(0) : nullptr;
    // The holder keeps the entity's receiver part; another class's script (a grenade's) is
    // not a gun's.
    const auto* gun = component != nullptr
                          ? dynamic_cast<const WeaponScript*>(WeaponScript::FromComponent(component))
                          : nullptr;
    PRINT_print(kPrintChannelGeneral,
                "PlayerHand - player 0: inventory [%s], in hand %u, script state %s\n",
                InventoryTypes(player).c_str(), inHand != nullptr ? inHand->TypeId() : 0u,
                gun != nullptr ? gun->StateName() : "none");
    // Its rounds: a reload that never filled the clip would only show here.
    if (const CWeapon* weapon = inHand != nullptr ? inHand->Weapon() : nullptr) {
      PRINT_print(kPrintChannelGeneral, "PlayerClip - player 0: clip %d of %d, reserve %d\n",
                  weapon->Clip(), static_cast<int>(weapon->Working().clipSize), weapon->Reserve());
    }
  }
  // The player's health and the damage record its avatar body keeps of the last hit ("no
  // body" for a life without one, as a single-player life is): how much, of which kind, and
  // whether it had a source.
  static void ReportTestPlayerDamage(CPlayer* player) {
    const CAvatarBody* body = player->GetAvatarBody();
    if (body == nullptr) {
      PRINT_print(kPrintChannelGeneral, "PlayerDamage - player 0: health %g, no body\n",
                  static_cast<double>(player->GetHealth()));
      return;
    }
    const CDamageMessage& record = body->DamageRecord();
    PRINT_print(kPrintChannelGeneral,
                "PlayerDamage - player 0: health %g, last hit %g of kind %u, %s\n",
                static_cast<double>(player->GetHealth()), static_cast<double>(record.amount),
                record.kind, record.GetSource() != nullptr ? "with a source" : "no source");
  }
  static std::string InventoryTypes(const CPlayer* player) {
    std::string types;
    for (int32_t i = 0; i < player->InventoryCount(); ++i) {
      const CPlayerWeapon* weapon = player->m_inventory[static_cast<size_t>(i)];
      if (!types.empty()) types += ' ';
      types += std::to_string(weapon != nullptr ? weapon->TypeId() : 0u);
    }
    return types;
  }
  long testUpdates_ = 0;
  bool testDeathReported_ = false;
#endif
};

ServerPlayerAnswers gServerPlayerServices;

}  // namespace

PlayerServices& ServerPlayerServices() { return gServerPlayerServices; }

bool PlayerServicesInstalled() {
  return PlayerTuning_NodeTypeRegistered() && PlayerState_FactoryRegistered() &&
         WeaponScript_FactoryRegistered() &&
         &GetPlayerServices() == &gServerPlayerServices;
}

void PlayerServices_InstallDropItemChooser(DropItemChooser chooser) { gDropItemChooser = chooser; }
DropItemChooser PlayerServices_DropItemChooser() { return gDropItemChooser; }

namespace {

class ServerStatCounters final : public PlayerStatCounters {
 public:
  bool SkipsKind3(int32_t) const override { return false; }
  void Add(int32_t playerIndex, int kind, int detail, int32_t) override {
    SquadCommand_RecordPlayerStat(playerIndex, kind, detail);
  }
};

ServerStatCounters gServerStatCounters;

}  // namespace

PlayerStatCounters& ServerPlayerStatCounters() { return gServerStatCounters; }
