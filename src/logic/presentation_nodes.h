#pragma once

// The level's presentation nodes that the server keeps beyond their state: the particle
// emitter's timer, the map marker on the first player's markers, and the four cue nodes, which
// only keep their state here. Main thread only.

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
