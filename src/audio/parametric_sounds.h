#pragma once

// The parametric sound events: a shot, an impact, a footstep, a reload, a weapon select, a
// bullet passing the listener and the music fade, each described by indices into fixed name
// tables and by flags, from which the event builds its sound-alias name. Each class keeps
// its playing handles in a small array of its own with its own eviction rule; the callbacks
// they install forget a handle when its sound ends. In this server only the movement event
// (the player's footsteps and stance changes) and the one fade event exist. Main thread only.

#include <cstddef>
#include <cstdint>

#include "audio/sound_events.h"
#include "engine/math/matrix4.h"
#include "engine/math/vector.h"

// ---- the name tables ----

constexpr int32_t kSoundWeaponCount = 94;
constexpr int32_t kSoundReloadPartCount = 45;
// Projectile types are 1..9; 0 is none.
constexpr int32_t kSoundProjectileTypeLast = 9;
// Surfaces are 1..43; 0 and below mean no surface.
constexpr int32_t kSoundSurfaceLast = 43;
constexpr int32_t kSoundMovementKindCount = 21;

// The name of each index; null outside the table. An empty surface name is "".
const char* SoundNames_Weapon(int32_t index);
const char* SoundNames_ReloadPart(int32_t index);
const char* SoundNames_ProjectileType(int32_t type);
const char* SoundNames_Surface(int32_t surface);
const char* SoundNames_MovementKind(int32_t kind);
// The entry priority of a movement kind (197 past the table).
uint8_t SoundNames_MovementPriority(int32_t kind);

// The direction of a world position around the listener, 65,536 units a turn, from the
// listener's forward axis (its second row) toward its first: atan2(x, y) of the offset in the
// listener's frame, truncated (a sound to the left is a negative angle in two's complement);
// 0 when the offset is within 0.01 of the listener's vertical axis.
uint32_t SoundEvents_DirectionAngle(const RQ::Vector3& position, const RQ::Matrix4& listener);

// ---- the classes' handle arrays ----

// a to i: the NPC's and the player's one-shot and looping shots, impacts, footsteps, passing
// bullets, NPC reloads and the fade's two sounds. Every array is registered with the tables,
// so that SoundEvents_ResetAll empties it.
struct ParametricHandleArrays {
  SoundHandleArray npcShot{3};
  SoundHandleArray npcLoop{4};
  SoundHandleArray playerShot{2};
  SoundHandleArray playerLoop{2};
  SoundHandleArray projectile{3};
  SoundHandleArray movement{3};
  SoundHandleArray whizBy{3};
  SoundHandleArray npcReload{1};
  SoundHandleArray fade{2};
};
ParametricHandleArrays& ParametricSounds_Arrays();

// The entry priorities of the classes.
constexpr uint8_t kGunshotPriority = 231;
constexpr uint8_t kProjectilePriority = 212;
constexpr uint8_t kReloadPriority = 197;
constexpr uint8_t kWeaponSelectPriority = 197;
constexpr uint8_t kNPCReloadPriority = 133;
constexpr uint8_t kWhizByPriority = 204;
constexpr uint8_t kFadePriority = 255;
// A shot farther than this plays nothing, and so does an NPC's impact farther than that.
constexpr float kGunshotMaxDistance = 60.0f;
constexpr float kProjectileNPCMaxDistance = 20.0f;
// What the callbacks want: the ends (and the started notice, for 19), and the whiz-by's tick.
constexpr uint32_t kParametricEndMask = 18;
constexpr uint32_t kParametricEndAndStartMask = 19;
constexpr uint32_t kWhizByMask = 26;

// A weapon's shot: word3 is the player flag (0 for an NPC's weapon).
class GunshotSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override;
  // A looping shot's handle is removed and stopped; a one-shot's only removed. 0.
  uint32_t Stop(uint32_t handle) override;

  int32_t weaponIndex = 0;
  // What a descriptor carries beyond the index; the play reads none of it.
  uint32_t descriptorWords[3] = {0, 0, 0};
  uint8_t looping = 0;
  uint8_t end = 0;
  uint8_t unusedFlag = 0;
  uint8_t dryFire = 0;
};
void GunshotSoundEvent_Callback(RQSoundEntry* instance, uint32_t code);

// A projectile's impact on a surface: word1 is the surface.
class ProjectileSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override;

  int32_t type = 1;
  uint8_t player = 0;
};
void ProjectileSoundEvent_Callback(RQSoundEntry* instance, uint32_t code);

// Footsteps, stance changes and falls: word1 the surface, word2 the movement kind, word3 the
// player flag (0 for a soldier).
class MovementSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override;
};
void MovementSoundEvent_Callback(RQSoundEntry* instance, uint32_t code);

// A part of a weapon's reload: word2 is the part. It keeps no handle.
class WeaponReloadSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override;
};

// A weapon taken in hand. It keeps no handle.
class WeaponSelectSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override;

  int32_t weaponIndex = 0;
};

// One of the five sounds of an NPC's reload of a weapon.
class NPCReloadSoundEvent : public ParametricSoundEvent {
 public:
  uint32_t Play() override;

  int32_t soundNumber = 1;
  int32_t weaponIndex = 0;
};
void NPCReloadSoundEvent_Callback(RQSoundEntry* instance, uint32_t code);

// A bullet or a rocket passing the listener: its sound sweeps from the start angle to the end
// angle, the shorter way round, and its distance runs down and past the listener, over a
// flight of 5 to 15 ticks. The flight of each playing sound is kept by its handle.
class WhizBySoundEvent : public ParametricSoundEvent {
 public:
  static constexpr uint32_t kRocketKind = 0x7110F75Eu;  // "WhizBy_Rocket"
  static constexpr int32_t kAngleWrap = 65535;

  uint32_t Play() override;

  uint32_t startAngle = 0;
  uint32_t endAngle = 0;
  int32_t angleStep = 0;
  float distanceStep = 0.0f;
  float ticksLeft = 0.0f;
  uint32_t kind = 0;
};
void WhizBySoundEvent_Callback(RQSoundEntry* instance, uint32_t code);

// The flight of a playing whiz-by; null when the handle has none.
struct WhizByFlight {
  uint32_t handle = 0;
  int32_t angle = 0;
  int32_t endAngle = 0;
  int32_t angleStep = 0;
  float distance = 0.0f;
  float distanceStep = 0.0f;
  float ticksLeft = 0.0f;
};
const WhizByFlight* WhizBy_Flight(uint32_t handle);
// The step of a sweep from start to end in whole units a tick, the shorter way round (a turn
// counted as 65535 units).
int32_t WhizBy_AngleStep(int32_t start, int32_t end, float ticks);
// One tick of the flight: the angle moves on by its step and stops at the end angle, the
// distance runs down by its step; false once the flight is over.
bool WhizBy_Advance(WhizByFlight& flight, float elapsed);

// The music fade: one object for the program. Its current alias plays and fades in; a new
// alias fades the current one out, becomes current and plays. While its two places are taken
// a new alias waits as the pending one.
class FadeSoundEvent : public ParametricSoundEvent {
 public:
  // What the fields hold before anything played.
  static constexpr uint32_t kNothing = static_cast<uint32_t>(-12);

  uint32_t Play() override;
  void SetAlias(uint32_t alias);
  // Every instance of the current handle fades in (0, 1, 1, 0) or out (0, 0, 1, 1).
  void FadeAll(bool in);
  // The fade in of the alias that SetAlias made current.
  void FinishFade();

  uint8_t fading = 0;
  uint32_t currentAlias = kNothing;
  uint32_t pendingAlias = 0;
  uint32_t currentHandle = kNothing;
};
FadeSoundEvent& FadeSoundEvent_Get();
void FadeSoundEvent_Callback(RQSoundEntry* instance, uint32_t code);
