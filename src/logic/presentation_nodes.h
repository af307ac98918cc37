#pragma once

// The level's presentation nodes that the server keeps beyond their state: the sound emitter's
// handle, the current sound zone, the music fade record, the slow-motion clock's owner, the
// particle emitter's timer, the map marker on the first player's markers, and the four cue
// nodes, which only keep their state here. Sound, zone, fade and clock are reached through the
// level-node services. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"
#include "object/entity/event_timer.h"

constexpr uint32_t kParticleEmitterTypeHash = 0xE10BBE11u;
constexpr uint32_t kMapMarkerTypeHash = 0x57414B37u;
constexpr uint32_t kCueZoneTypeHash = 0x5ED50D83u;
constexpr uint32_t kCuePulseTypeHash = 0x01C7BD67u;
constexpr uint32_t kCueGateTypeHash = 0xC664E021u;
constexpr uint32_t kCueSwitchTypeHash = 0xB29C5383u;

// What these nodes post to themselves when they are done.
constexpr uint32_t kNodeDoneMessage = 0xAC209B2Cu;
constexpr uint32_t kParticlePropInterval = 0x0E65886Au;  // int ticks
constexpr uint32_t kMarkerPropEntryStarts = 0xC500FB4Du;  // bool
constexpr uint32_t kCueGatePropEnabled = 0xB48929F3u;     // bool
constexpr uint32_t kCueSwitchPropStarts = 0x9E0864DFu;    // bool

constexpr uint32_t kSoundEmitterTypeHash = 0xCB5000FAu;
constexpr uint32_t kSoundZoneTypeHash = 0x54FC2A07u;
constexpr uint32_t kMusicFadeZoneTypeHash = 0x0133913Fu;
constexpr uint32_t kSlowMotionTypeHash = 0xC4A31B5Du;

// The sound emitter's properties and the codes it answers.
constexpr uint32_t kEmitterPropAlias = 0x2BBFA8F1u;         // int: the alias's name hash
constexpr uint32_t kEmitterPropEnabled = 0xB48929F3u;       // bool
constexpr uint32_t kEmitterPropRestarts = 0xD758F9D3u;      // bool: restarts on its message
constexpr uint32_t kEmitterPropIgnoreVolume = 0xC3539091u;  // bool: plays with nobody inside
constexpr uint32_t kEmitterPropPlaysToEnd = 0x7DE3CB58u;    // bool
constexpr uint32_t kEmitterPropRetrigger = 0x6A291F3Bu;     // bool
constexpr uint32_t kEmitterPropRetriggerDelay = 0x1C597AADu;  // float seconds
constexpr uint32_t kEmitterForgetMessage = 0x12773B86u;     // forget the handle, stop nothing
constexpr uint32_t kEmitterRestartMessage = 0xA5A50168u;
// The completion codes after which a sound that plays to its end may play again.
constexpr uint32_t kEmitterEndBits = 0x12u;
// The category an emitter's sound plays in.
constexpr uint32_t kEmitterSoundCategory = 19;

constexpr uint32_t kSoundZonePropNumber = 0x659C2B04u;  // int
constexpr int32_t kSoundZoneHighest = 99;

// The music fade zone's properties.
constexpr uint32_t kFadePropVolume = 0xF89E4BD3u;    // int per cent
constexpr uint32_t kFadePropSeconds = 0x458A3954u;   // int
constexpr uint32_t kFadePropRadius = 0x3CD06B6Cu;    // float: the sphere's, the capsule's first
constexpr uint32_t kFadePropCapsuleB = 0x5A5FC396u;  // float
constexpr uint32_t kFadePropCapsuleC = 0xC5AF0932u;  // float
constexpr uint32_t kFadePropHalfX = 0xD184E98Fu;     // float
constexpr uint32_t kFadePropHalfY = 0xA683D919u;
constexpr uint32_t kFadePropHalfZ = 0x3F8A88A3u;

// The slow-motion node's properties: seconds and a scale in per cent.
constexpr uint32_t kSlowPropRampIn = 0x42DAA93Fu;
constexpr uint32_t kSlowPropHold = 0x7F29E296u;
constexpr uint32_t kSlowPropRampOut = 0x9EF51A14u;
constexpr uint32_t kSlowPropScale = 0x88EEDF25u;

class SoundEmitterNode final : public CStateMachineEntity {
 public:
  explicit SoundEmitterNode(ScriptObject* object);
  // Its sound's later ends reach nobody.
  ~SoundEmitterNode() override;
  static const StateDef kAllStates, kIdleState, kDoneState, kCompleteState;

  void Enable();
  void Disable();
  void Entered();
  void Left();
  void Restart();
  void Replay();
  void ForgetHandle() { handle_ = -1; }
  // What the sound layer reports of the emitter's sound (its notification code).
  void SoundEnded(uint32_t flags);

  uint32_t Id() const { return id_; }
  int32_t Handle() const { return handle_; }
  bool Enabled() const { return enabled_; }
  bool PlayerInside() const { return playerInside_; }
  const CEventTimer& ReplayTimer() const { return replayTimer_; }

 private:
  void Play();
  void StopPlaying();

  uint32_t id_;
  uint32_t aliasHash_;
  bool enabled_;
  bool restartOnMessage_;
  bool ignoreVolume_;
  bool oneShot_;
  bool playsToEnd_;
  int32_t handle_ = -1;
  bool playerInside_;
  bool retrigger_;
  float retriggerDelay_;
  CEventTimer replayTimer_;
};

// The sound layer's report for the emitter of that id; an id no live emitter has is dropped.
void SoundEmitterNode_SoundEnded(uint32_t emitterId, uint32_t flags);

class SoundZoneNode final : public CStateMachineEntity {
 public:
  explicit SoundZoneNode(ScriptObject* object);
  static const StateDef kAllStates, kNotYetTriggeredState, kCompleteState;
  // The zone of the data becomes the current one; one outside 0..99 is refused.
  void Entered();
  int32_t ZoneNumber() const { return zoneNumber_; }

 private:
  int32_t zoneNumber_ = 0;
};

class MusicFadeZone final : public CStateMachineEntity {
 public:
  explicit MusicFadeZone(ScriptObject* object);
  static const StateDef kAllStates, kActiveState, kDoneState, kCompleteState;
  void FadeIn();
  void FadeOut();
};

class SlowMotionNode final : public CLightNode {
 public:
  explicit SlowMotionNode(ScriptObject* object);
  // The clock forgets it when it still holds it.
  ~SlowMotionNode() override;
  static const StateDef kInactiveState, kActiveState;
  void Start();
  // Cancels the clock only while this node holds it: a newer request stays.
  void Stop();
};

class ParticleEmitterNode final : public CStateMachineEntity {
 public:
  explicit ParticleEmitterNode(ScriptObject* object);
  ~ParticleEmitterNode() override;
  static const StateDef kEmitState;
  void Restart();
  const CEventTimer& Timer() const { return emitTimer_; }

 private:
  CEventTimer emitTimer_;
};

class MapMarkerNode final : public CLightNode {
 public:
  explicit MapMarkerNode(ScriptObject* object);
  // An active marker frees its slot.
  ~MapMarkerNode() override;
  static const StateDef kInactiveState, kActiveState, kPermanentlyDeactivatedState;
  void AddMarker();
  void RemoveMarker();
  int32_t MarkerSlot() const { return markerSlot_; }

 private:
  int32_t markerSlot_ = 0;
};

class CueZoneNode final : public CStateMachineEntity {
 public:
  explicit CueZoneNode(ScriptObject* object);
  static const StateDef kAllStates, kActiveState, kInActiveState, kDoneState, kCompleteState;
};

class CuePulseNode final : public CStateMachineEntity {
 public:
  explicit CuePulseNode(ScriptObject* object);
  static const StateDef kAllStates, kInActiveState, kActiveState, kCompleteState;
};

class CueGateNode final : public CStateMachineEntity {
 public:
  explicit CueGateNode(ScriptObject* object);
  static const StateDef kAllStates, kIdleState, kCompleteState;
  void SetEnabled(bool on);
  void SetInside(bool inside);
  bool Enabled() const { return enabled_; }
  bool PlayerInside() const { return playerInside_; }

 private:
  void FireIfOpen();
  bool enabled_ = false;
  bool playerInside_ = false;
};

class CueSwitchNode final : public CStateMachineEntity {
 public:
  explicit CueSwitchNode(ScriptObject* object);
  static const StateDef kInactiveState, kActiveState;
};
