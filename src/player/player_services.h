#pragma once

// What the player asks of the layers above it: the game settings and slots, the difficulty,
// the main loop's flags, the multiplayer game manager, the network role, statistics, the kill
// and HUD messages, the game-mode hooks, the camera, sound and the AI. Every answer has an
// inert default (a single-player game of difficulty 1 with nothing above it); the server
// installs its own at start-up and tests install fakes. Main thread only.

#include <cstdint>
#include <vector>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"

class CCharacter;
class CDamageMessage;
class CGameObject;
class CPlayer;
class CSoldier;
class CSquad;
class CountedHitClock;
class PlayerInterface;
struct SpawnedSlot;
struct StaticCollisionDescription;

// A camera's preset shake: the three values the shake starts with.
struct CameraShakeSettings {
  float values[3] = {};
};

// A networked player's record of the session, as the hit response counts into it: his score
// counters and the time his hits last counted.
class NetPlayerScore {
 public:
  virtual ~NetPlayerScore() = default;
  // An event (1 hit, 3 kill, 10 death) with a weapon category and a zone group (-1: none).
  virtual void Record(int32_t event, int32_t weaponCategory, int32_t zoneGroup) = 0;
  virtual CountedHitClock& LastCountedHit() = 0;
};

// What a used-up pickup's script holder is sent.
constexpr int32_t kPickupUsedMessage = static_cast<int32_t>(0xE360809Fu);

// The events a networked player's score counters take from the hit response.
constexpr int32_t kNetScoreHit = 1;
constexpr int32_t kNetScoreKill = 3;
constexpr int32_t kNetScoreDeath = 10;
// The statistics the hit response adds to: hits by zone group, hits by weapon category (the
// local record), kills by weapon category, kills in the head (sub-index 0).
constexpr int32_t kStatHitsByZoneGroup = 1;
constexpr int32_t kStatHitsByWeapon = 2;
constexpr int32_t kStatKillsByWeapon = 3;
constexpr int32_t kStatHeadKills = 6;

// The feat bits the hit response sets in a player's feat word.
constexpr uint32_t kFeatHeadOrFarHit = 0x80;
constexpr uint32_t kFeatCloseKill = 0x1000;

// The switches of the controls record that the look and the controller input read.
struct PlayerControlSwitches {
  bool invertPitch = false;   // the invert-Y-axis byte
  bool invertYaw = false;     // control byte 0
  bool pitchAutoCentre = true;  // control byte 1
  bool aimAssist = true;      // option 1
};

class PlayerServices {
 public:
  virtual ~PlayerServices() = default;

  // Settings and slots.
  virtual bool IsMultiplayer() const { return false; }  // bit 0x08 of the settings' flag byte
  virtual bool IsNetworked() const { return false; }
  // The signed team byte of a player slot (-1, 0 or 1); 0 outside the slots.
  virtual int32_t GetSlotTeamByte(int32_t /*slot*/) const { return 0; }
  // The name of a player slot; "" outside the slots. Data, never a format.
  virtual const char* GetSlotName(int32_t /*slot*/) const { return ""; }
  // The uniform (appearance) of the slot: the placement record of its avatar body.
  virtual uint32_t GetSlotUniform(int32_t /*slot*/) const { return 0x50B61AB4u; }
  virtual int32_t GetDifficulty() const { return 1; }
  virtual int32_t GetGameMode() const { return 0; }
  virtual int32_t GetUnlockBonus(int32_t /*kind*/) const { return 0; }
  // The controls record's sensitivities and its aim-point tracking byte.
  virtual float GetYawSensitivity() const { return 1.0f; }
  virtual float GetPitchSensitivity() const { return 1.0f; }
  virtual bool IsAimPointTrackingOn() const { return true; }
  virtual PlayerControlSwitches GetControlSwitches() const { return PlayerControlSwitches(); }

  // The main loop: the lobby flag (nothing of the player runs), its idle state and a pending
  // round end.
  virtual bool IsLobby() const { return false; }
  virtual bool IsMainLoopIdle() const { return false; }
  virtual bool IsRoundEndPending() const { return false; }

  // Network role: true when this side hosts the session (the driver's host byte and the
  // session info's server flag).
  virtual bool IsSessionHost() const { return false; }

  // The multiplayer game manager books a kill; the kill message is posted; HUD texts.
  virtual void OnPlayerKilled(CGameObject* /*attacker*/, CGameObject* /*victim*/,
                              const CDamageMessage& /*record*/) {}
  virtual void PostKillMessage(CGameObject* /*victim*/, CGameObject* /*attacker*/) {}
  virtual void SendPlayerMessage(CPlayer* /*player*/, const char* /*text*/) {}
  virtual void AddPlayerStat(int32_t /*playerIndex*/, int32_t /*stat*/, int32_t /*sub*/,
                             int32_t /*amount*/) {}

  // Game-mode hooks of the marked-player mode (game mode 11).
  virtual void SetMarkedPlayer(CPlayer* /*player*/, bool /*notify*/) {}
  virtual void OnMarkedPlayerKill(CPlayer* /*attacker*/, CPlayer* /*victim*/) {}
  // The bot spawner counts a kill for a soldier attacker.
  virtual void AddBotKill(CGameObject* /*attacker*/) {}
  // A player's kill of a computer-controlled soldier: one score, one kill and one of the
  // fourth field in both score tables of the player's slot; a slot outside them gets nothing.
  virtual void CreditPlayerKill(int32_t /*playerIndex*/) {}

  // The camera: its preset shake of an index (false when it has none), a shake, its field of
  // view (radians) and its per-frame update.
  virtual bool GetCameraShake(CGameObject* /*camera*/, int32_t /*index*/,
                              CameraShakeSettings* /*out*/) const {
    return false;
  }
  virtual void ShakeCamera(CGameObject* /*camera*/, const CameraShakeSettings& /*settings*/,
                           const RQ::Matrix4* /*rotated*/) {}
  virtual void SetCameraFieldOfView(CGameObject* /*camera*/, float /*radians*/) {}
  virtual void UpdateCamera(CGameObject* /*camera*/, float /*ticks*/) {}
  // The placement of the level's camera attach node of that number (its orientation and
  // position); false without one.
  virtual bool FindCameraAttachNode(uint32_t /*number*/, RQ::Matrix4* /*out*/) { return false; }
  // The camera's near plane back to the level's default distance.
  virtual void SetCameraDefaultNearPlane(CGameObject* /*camera*/) {}
  // The camera's running shake ends (the player's pause: a shake started before it would
  // otherwise outlast it).
  virtual void StopCameraShake(CGameObject* /*camera*/) {}
  // A new camera for the off-line game's player (near 0.4, far 200, half angle 0.6108652),
  // not yet in the scene; null where none is made (a hosted game has no local player).
  virtual CGameObject* MakePlayerCamera() { return nullptr; }
  // The camera's controller value 0: its field of view may change again.
  virtual void ClearCameraController(CGameObject* /*camera*/) {}

  // Sound: every feedback cue the player plays (before it resolves), and the stop of a looping
  // sound.
  virtual void PlaySoundCue(CPlayer* /*player*/, int32_t /*cue*/) {}
  virtual void StopSound(uint32_t /*handle*/) {}

  // The AI: the player registered as a tracked object, the per-frame update of its record.
  virtual void RegisterTrackable(CPlayer* /*player*/) {}
  virtual void UpdateAIRecord(CPlayer* /*player*/, float /*ticks*/) {}

  // The player's squad: whether it names a squad with members, its order position, the follow
  // order (8 with the zero vector) and the call-out of the member nearest the order position.
  virtual bool SquadHasMembers() const { return false; }
  virtual RQ::Vector3 SquadOrderPosition() const { return RQ::Vector3(); }
  virtual void SquadIssueFollowOrder() {}
  virtual void SquadCallOut(const RQ::Vector3& /*orderPosition*/) {}

  // --- Sound cues, health and damage, the player's states ---
  // A cue's sound: a movement sound of a kind on a surface, or a sound alias (volume and the
  // event's four flag bytes) that answers its playing instance's handle, 0 when there is no
  // such alias. The dedicated server keeps books of both and plays nothing.
  virtual uint32_t PlaySoundAlias(CPlayer* /*player*/, uint32_t /*aliasHash*/, float /*volume*/,
                                  const uint8_t (& /*flags*/)[4]) {
    return 0;
  }
  // A sound alias at an object that is no player (a thrown bullet's bounce), at full volume.
  virtual void PlaySoundAliasAt(CGameObject* /*object*/, uint32_t /*aliasHash*/) {}
  // The game's invulnerability option (health never drops below 5).
  virtual bool IsInvulnerabilityOn() const { return false; }
  // Bit 0x10 of the settings' flag byte.
  virtual bool IsTeamGame() const { return false; }
  // The number of players in the game's settings.
  virtual int32_t GetPlayerCount() const { return 1; }
  // A player's statistic set to a value (the counterpart of AddPlayerStat).
  virtual void SetPlayerStat(int32_t /*playerIndex*/, int32_t /*stat*/, int32_t /*sub*/,
                             int32_t /*value*/) {}
  virtual int32_t GetPlayerStat(int32_t /*playerIndex*/, int32_t /*stat*/,
                                int32_t /*sub*/) const {
    return 0;
  }
  // A soldier voice event for the player from a voice set.
  virtual void FireVoiceEvent(CPlayer* /*player*/, int32_t /*event*/, uint32_t /*voiceSet*/) {}
  // A camera's preset shake of a kind.
  virtual void ShakeCameraByKind(CGameObject* /*camera*/, int32_t /*kind*/) {}
  // A localized text by string id shown to the player.
  virtual void SendPlayerTextId(CPlayer* /*player*/, uint32_t /*stringId*/) {}
  // Splits a team-mate's hit by the friendly-fire type (answered); inert: the victim takes it.
  virtual int32_t ApplyFriendlyFire(float damage, int32_t /*attackerIndex*/,
                                    int32_t /*victimIndex*/, float* victimShare,
                                    float* attackerShare) {
    if (victimShare != nullptr) *victimShare = damage;
    if (attackerShare != nullptr) *attackerShare = 0.0f;
    return 1;
  }
  // The AI's hint flags learn of a hit on the player.
  virtual void ReportDamageHint(uint32_t /*kind*/, uint32_t /*side*/) {}
  // The main loop: the level ends; a pending level change is taken (true once when set).
  virtual void SetLevelEnded() {}
  virtual bool TakePendingLevelChange() { return false; }
  // The multiplayer game manager places the player; false when there is no manager.
  virtual bool AddPlayerToGame(CPlayer* /*player*/) { return false; }
  // --- The player's physics step, landing and pickups ---
  // The frame's phase (the phantom's overlaps are not listed in phases 1 and 4).
  virtual int32_t GetGamePhase() const { return 0; }
  // The soldier voice event of a player.
  virtual void PlaySoldierVoiceEvent(CPlayer* /*player*/, uint32_t /*event*/) {}
  // The networked player's dirty bits.
  virtual void MarkNetworkPlayerDirty(CPlayer* /*player*/, uint32_t /*bits*/) {}
  // The spawned-object pool (the pickups): whether any slot is active; an object's slot with
  // a copy of its description (null, and the copy empty, when the object has none); the reach
  // check's start (every slot's reach mark cleared) and end (each slot's reach mark copied to
  // its near mark); a used-up pickup's end: the holder the copy names (a live script object)
  // is sent kPickupUsedMessage and the copy forgets it, then the slot is released, which
  // destroys the pickup.
  virtual bool HasActiveSpawnedObjects() const { return false; }
  virtual SpawnedSlot* FindSpawnedObject(const CGameObject* /*object*/,
                                         StaticCollisionDescription* info) const;
  virtual void BeginSpawnedReachCheck() {}
  virtual void EndSpawnedReachCheck() {}
  virtual void UseUpSpawnedObject(SpawnedSlot* /*slot*/, StaticCollisionDescription& /*info*/) {}
  // A movement sound event (footsteps, stance changes and the movement cues) at the player.
  virtual void PlayMovementSound(CPlayer* /*player*/, int32_t /*kind*/, uint16_t /*surface*/,
                                 float /*volume*/, float /*pitch*/) {}
  // --- Character hit response and the bullet volume ---
  // The debug switches: every hit on a bullet volume goes to its callback; every bullet hit
  // on a soldier does 1000.0; a soldier hit outside the head does nothing.
  virtual bool BulletVolumeDebug() const { return false; }
  virtual bool OneShotDebug() const { return false; }
  virtual bool HeadOnlyDebug() const { return false; }
  // The game time in seconds (it starts again with each level).
  virtual double GetGameTimeSeconds() const { return 0.0; }
  // The statistics category 0-15 of a weapon type (4 for one without a category).
  virtual int32_t GetWeaponStatCategory(uint32_t /*typeId*/) const { return 4; }
  // A player hosts the session on this machine (the network driver's local host).
  virtual bool HasLocalHost() const { return false; }
  // Networked, without a local host, and the session's server: the dedicated server.
  bool IsDedicatedServer() const { return IsNetworked() && !HasLocalHost() && IsSessionHost(); }
  // Record 0 of the statistics table (the local player's) gains an amount.
  virtual void AddLocalPlayerStat(int32_t /*stat*/, int32_t /*sub*/, int32_t /*amount*/) {}
  // TODO(pending): the feat word lives with the level logic's players; nothing keeps it yet.
  virtual void SetFeatFlags(CPlayer* /*player*/, uint32_t /*bits*/) {}
  // The local player's squad-command mode (2: a hit soldier takes its fixed damage).
  // TODO(pending): the player keeps no squad-command mode yet (nothing sets one); 0 until then.
  virtual int32_t GetSquadCommandMode() const { return 0; }
  // The soldier voice events (a character's voice set, or a soldier's own).
  virtual void FireCharacterVoiceEvent(int32_t /*event*/, CCharacter* /*character*/,
                                       uint32_t /*voiceSet*/) {}
  virtual void FireSoldierVoiceEvent(int32_t /*event*/, CSoldier* /*soldier*/) {}
  // A networked player's session record (by his network part and index); null for a player
  // without one.
  virtual NetPlayerScore* FindNetPlayerScore(PlayerInterface* /*player*/) { return nullptr; }
  // --- The first-person weapon's muzzle light ---
  // An animated light of the definition at the matrix, or null (the weapon then skips it); the
  // restart of its animation. The inert answers spawn none.
  virtual CGameObject* SpawnAnimLight(uint32_t /*definition*/, const RQ::Matrix4& /*matrix*/) {
    return nullptr;
  }
  virtual void RestartAnimLight(CGameObject* /*light*/) {}
  // --- The held weapons ---
  // Play is suspended: in multiplayer while a pending round end shows its round over; off-line
  // while the level has ended or counts down to its end. No gun reloads by itself then.
  virtual bool IsPlaySuspended() const { return false; }
  // The multiplayer loadout's weapon ids of the game settings (0 primary, 1 secondary,
  // 2 grenade); 0 for none.
  virtual uint32_t GetLoadoutWeaponId(int32_t /*index*/) const { return 0; }
  // The game-wide special item type the activatable level entity sets; 0 for none.
  // TODO(pending): Context-action list, context actions, demolition charges, pickups and
  // health regeneration; no item type until then.
  virtual uint32_t GetSpecialItemType() const { return 0; }
  // --- Spawn, death, placement and the squad ---
  // The side byte of a player slot; 0 outside the slots.
  virtual uint8_t GetSlotSide(int32_t /*slot*/) const { return 0; }
  // The class value of a player slot (its uniform: GetSlotUniform above).
  virtual int32_t GetSlotClassValue(int32_t /*slot*/) const { return 0; }
  // A sound event at the player.
  virtual void PlaySoundEvent(CPlayer* /*player*/, uint32_t /*event*/) {}
  // The game mode's hooks of a dying player: the carrier of the mode's item, a body action
  // that was running, and the holder of the carried item in game mode 11.
  virtual void OnItemCarrierDied(CPlayer* /*player*/) {}
  virtual void OnBodyActionDied(CPlayer* /*player*/) {}
  virtual CGameObject* GetModeItemHolder() { return nullptr; }
  // A networked player's class follows the first slot's and his information goes out with
  // field 8 and the notice.
  virtual void SendClassChange(CPlayer* /*player*/, uint8_t /*notice*/) {}
  // The scene's list of the players and soldiers that take part in the game, in list order
  // (the spectate search walks it). The default lists the spawned soldiers.
  virtual void GetScenePlayerList(std::vector<CGameObject*>* out);
  // The camera's re-attach once it has moved under the scene root: its world follows its local
  // matrix under the new parent.
  virtual void ReattachCamera(CGameObject* /*camera*/) {}
  // The level's squads: the one of a name hash, its leader and orders, the stop of its
  // soldiers' following, whether a member has that AI. These defaults find no squad.
  virtual CSquad* FindSquad(uint32_t /*nameHash*/) { return nullptr; }
  virtual void SquadSetLeader(CSquad* /*squad*/, CPlayer* /*leader*/) {}
  virtual void SquadIssueOrder(CSquad* /*squad*/, int32_t /*order*/,
                               const RQ::Vector3& /*position*/) {}
  // Its soldiers stop following.
  virtual void SquadStopFollowing(CSquad* /*squad*/) {}
  virtual bool SquadHasMember(const CSquad* /*squad*/, const void* /*ai*/) const {
    return false;
  }
  // --- Pickups and context actions ---
  // Of two weapon type ids, the one the side's drop table favours by weight (the Axis table,
  // else the Allied one); the first without a table.
  virtual uint32_t ChooseDropItem(bool /*axis*/, uint32_t typeA, uint32_t /*typeB*/) const {
    return typeA;
  }
  // TODO(pending): the game modes' item interfaces. The objective interface's may-take query
  // and hand-over of a game-mode item (kinds 6, 8 and 9), and the player-item interface's take
  // (kind 7, true when it took the player); until the modes come every item is refused.
  virtual bool ModeMayTakeItem(int32_t /*kind*/, CPlayer* /*player*/) { return false; }
  virtual void ModeHandOverItem(int32_t /*kind*/, CPlayer* /*player*/, CGameObject* /*pickup*/) {}
  virtual bool ModeTakePlayerItem(CPlayer* /*player*/) { return false; }
  // --- Spread, zoom, sights, the held item and the squad-command meter ---
  // The camera's near plane distance.
  virtual void SetCameraNearPlane(CGameObject* /*camera*/, float /*distance*/) {}
  // The count the game-mode object of game mode 11 gives its item; false when it gives none.
  // TODO(pending): the game modes' item interfaces; no count until then.
  virtual bool GetModeItemCount(int32_t* /*count*/) const { return false; }
  // The player's squad follows him, or stops (the record's follow switch).
  virtual void SetSquadFollow(CPlayer* /*player*/, bool /*on*/) {}
  // TODO(pending): the announcer's voice events for a number; none until then.
  virtual void PlayAnnouncerNumber(int32_t /*number*/) {}
  // The squad-command meter value of a weapon type (what a kill with it earns, times the
  // tuning's meter per kill). TODO(pending): the weapon records carry no such value yet: 1.
  virtual float GetWeaponMeterValue(uint32_t /*typeId*/) const { return 1.0f; }
  // The part of a shared meter addition that did not fit, for another player. TODO(pending):
  // no networked player runs here; nothing receives it.
  virtual void PassMeterRest(uint32_t /*playerId*/, float /*amount*/) {}
};

// The installed services; the inert defaults until something is installed.
PlayerServices& GetPlayerServices();
// Installs services (null puts the defaults back). The caller keeps them alive.
void SetPlayerServices(PlayerServices* services);
bool PlayerServices_IsInstalled();
