#pragma once

// What the nodes that hurt, end the level or block the AI's paths ask of the layers above
// this folder and of subsystems not built yet. The server installs its own at start-up;
// tests install fakes. The defaults are those of a game with no core: frame 0, no level end,
// no danger, no sound, explosions as the weapon layer applies them; the station's weapons,
// pickups and the gags' modifiers go to the player's inventory and the spawned-object pool.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"

class CExplosion;
class CGameObject;
class CPlayer;
class CSAEntry;
class ScriptObject;

// The scripted music fade as the music fade zone writes it (the sound layer's fade record).
struct MusicFadeRecord {
  uint32_t volumeShape = 0;  // 0 sphere, 1 capsule, 2 box
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  RQ::Matrix4 transform;
  float shape[3] = {0.0f, 0.0f, 0.0f};
  float boxHalfExtents[3] = {0.0f, 0.0f, 0.0f};
  bool active = false;
};

class LevelNodeServices {
 public:
  virtual ~LevelNodeServices();

  // The game's frame counter, advanced once per frame.
  virtual uint32_t FrameCount();
  // A uniform draw in [lo, hi].
  virtual float RandomRange(float lo, float hi);

  // A networked session: the server of consoles.
  virtual bool IsNetworked();
  // The level-result byte of the game settings, written before the level is ended.
  virtual void SetLevelResult(bool result);
  // Ends the level (the main loop ends it on its next pass).
  virtual void SetLevelEnded(bool ended);

  // The level of that map id (its name hash) ends and becomes the current one; in a
  // multiplayer game inside the running lobby game. An id the level list lacks changes nothing.
  virtual void SwitchLevel(uint32_t mapId);

  // Applies an explosion to the world; the default lets it explode itself.
  virtual void Explode(CExplosion& explosion);
  // Plays a sound alias (CRC-32 of its name) at a place; the handle, 0 or less when silent.
  virtual int32_t PlaySoundAlias(uint32_t aliasHash, const RQ::Vector3& position);
  virtual void StopSound(int32_t handle);

  // An explosive danger for the AI: position, radius, kind hash, seconds, its source. The
  // default posts nothing.
  virtual void PostDanger(const RQ::Vector3& position, float radius, uint32_t kind,
                          float seconds, CGameObject* source);

  // Marks every navigation region overlapping the box (world bounds) as blocked to the AI.
  virtual void CloseNavRegions(const RQ::Vector3& min, const RQ::Vector3& max);

  // --- What the gag actions ask ---
  // A multiplayer game (local or networked); the debug invulnerability switch.
  virtual bool IsMultiplayer();
  virtual bool DebugInvulnerable();
  // The game's slow motion: ramp-in, hold and ramp-out ticks, the time scale.
  virtual void SetSlowMotion(float rampInTicks, float holdTicks, float rampOutTicks,
                             float timeScale);
  // Shakes the scene's first camera (amplitude, frequency, ticks); nothing without one.
  virtual void ShakeFirstCamera(float strength, float rate, float ticks);
  // Gives the squad of that name the behaviour; false when no squad has the name (the
  // default finds none).
  virtual bool SetSquadBehaviour(uint32_t squadName, uint32_t behaviour);
  // The player's pick-up item counter back to 0.
  // TODO(pending): the player keeps no item counter yet (its spawn and placement built none).
  virtual void ClearItemCounter(CPlayer& player);
  // The player's weapon holder back to its raised or lowered state, and the stand-up
  // animation of its arms.
  // TODO(pending): Avatar body, ...: nothing plays.
  virtual void RecoverPose(CPlayer& player, bool raised, bool standUp);
  // Ends the player's squad-command mode.
  // TODO(pending): Weapon spread, zoom ...: the player has no squad-command mode yet.
  virtual void EndSquadCommand(CPlayer& player);
  // Adds the weapon modifier of that id to the player's weapon of its type (the record's
  // valueE); nothing when no record has the id or the player carries no such weapon.
  virtual void GiveWeaponModifier(CPlayer& player, uint32_t modifierId);

  // --- What the weapon station asks ---
  // The player carries a weapon of the type whose weapon flag bit 0 (shown) is set.
  virtual bool HasStationWeapon(CPlayer& player, uint32_t weaponType);
  // The player's weapon of the type (made with 50 rounds when it has none) becomes the one
  // it asks for and switches to; nothing when none can be made or listed.
  virtual void GiveStationWeapon(CPlayer& player, uint32_t weaponType);
  // Shows the station's pickup of the type at the transform, owned by the station: a spawn
  // of the level's pool with 50 rounds and its phantom, announced to the peers when hosted.
  virtual void SpawnStationPickup(uint32_t weaponType, const RQ::Matrix4& transform,
                                  ScriptObject* owner);

  // Offers a context action to the local player, and withdraws it by its id (the player's own
  // list).
  virtual void OfferAction(CPlayer& player, const CSAEntry& entry);
  virtual void WithdrawAction(CPlayer& player, uintptr_t id);

  // --- What the objective nodes ask ---
  // A level object's sound alias at a place (the script sound event), and one that follows
  // an object; the handle, 0 or less when silent.
  virtual int32_t PlayScriptSoundAlias(uint32_t aliasHash, const RQ::Vector3& position);
  virtual int32_t PlaySoundAliasOn(uint32_t aliasHash, CGameObject* object);
  // Adds to a statistic of the player of that slot.
  virtual void AddPlayerStat(int32_t slot, int32_t statistic, int32_t sub, int32_t amount);

  // --- What the presentation nodes ask ---
  // A sound emitter's alias at a fixed place (its category), whose ends the sound layer
  // reports to SoundEmitterNode_SoundEnded with the emitter's id; the handle, 0 or less when
  // silent. The default plays nothing.
  virtual int32_t PlayEmitterSound(uint32_t aliasHash, const RQ::Vector3& position,
                                   uint32_t category, uint32_t emitterId);
  // The sound layer's current sound zone (0..99).
  virtual void SetSoundZone(int32_t zone);
  virtual void SetMusicVolume(float volume, float seconds);
  // The sound layer's music fade record; the default keeps one of its own.
  virtual MusicFadeRecord GetMusicFade();
  virtual void SetMusicFade(const MusicFadeRecord& record);
  // The slow-motion clock for an owner, told StopEvent when it runs out or is replaced; the
  // default has no clock.
  virtual void SetSlowMotionFor(float rampInTicks, float holdTicks, float rampOutTicks,
                                float timeScale, ScriptObject* owner);
  virtual void CancelSlowMotion();
  virtual ScriptObject* SlowMotionOwner();
  // The clock forgets the owner without telling it (one that goes away).
  virtual void ForgetSlowMotionOwner(ScriptObject* owner);
};

LevelNodeServices& CurrentLevelNodeServices();
// Null restores the defaults. The services must outlive their use.
void SetLevelNodeServices(LevelNodeServices* services);
