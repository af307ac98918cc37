#pragma once

// The level's hint, note, entry, touch, start-stop and colour-zone nodes, whose effect is the
// players' presentation: the server keeps only their state logic, so that they take their
// transitions, go deaf and answer GetName with the right state. And the soldier signal node,
// which restores the local player's health and signals every soldier of side 1 each time it
// becomes active. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"

constexpr uint32_t kPlayerHintNodeTypeHash = 0x1F529134u;
constexpr uint32_t kPlayerNoteNodeTypeHash = 0xE236819Du;
constexpr uint32_t kPlayerEntryNodeTypeHash = 0x32830CF4u;
constexpr uint32_t kPlayerEntryOnceNodeTypeHash = 0x42FA126Fu;
constexpr uint32_t kTouchNodeTypeHash = 0x1EEA0D80u;
constexpr uint32_t kStartStopNodeTypeHash = 0x2F157A14u;
constexpr uint32_t kColourZoneNodeTypeHash = 0x616011F9u;
constexpr uint32_t kSoldierSignalNodeTypeHash = 0x6F4899C8u;

constexpr uint32_t kHintPropStartsEnabled = 0xB48929F3u;  // bool
constexpr uint32_t kEntryPropFlag = 0xC500FB4Du;          // bool: player entries count
constexpr uint32_t kColourPropRed = 0x90786E43u;          // int
constexpr uint32_t kColourPropGreen = 0xE60B1C40u;        // int
constexpr uint32_t kColourPropBlue = 0x0C8E5D1Eu;         // int
constexpr uint32_t kColourPropFloats[5] = {0x5EB87A8Bu, 0x38B17551u, 0xD1C7A7ABu, 0xB164150Eu,
                                           0x686DC93Au};

class PlayerHintNode final : public CStateMachineEntity {
 public:
  explicit PlayerHintNode(ScriptObject* object);
  static const StateDef kDeafState, kListeningState, kDisabledState, kEnabledState;
};

class PlayerNoteNode final : public CStateMachineEntity {
 public:
  explicit PlayerNoteNode(ScriptObject* object);
  static const StateDef kCompleteState, kAllStates, kNotYetTriggeredState;
};

class PlayerEntryNode final : public CStateMachineEntity {
 public:
  explicit PlayerEntryNode(ScriptObject* object);
  static const StateDef kDeafState, kListeningState, kDisabledState, kEnabledState;
  bool EntryFlag() const { return entryFlag_; }

 private:
  bool entryFlag_ = false;
};

class PlayerEntryOnceNode final : public CStateMachineEntity {
 public:
  explicit PlayerEntryOnceNode(ScriptObject* object);
  static const StateDef kDeafState, kListeningState, kEnabledOneShotState, kEnabledState,
      kDisabledState;
  bool EntryFlag() const { return entryFlag_; }

 private:
  bool entryFlag_ = false;
};

class TouchNode final : public CLightNode {
 public:
  explicit TouchNode(ScriptObject* object);
  static const StateDef kDeafState, kListeningState, kDisabledState, kEnabledState;
};

class StartStopNode final : public CLightNode {
 public:
  explicit StartStopNode(ScriptObject* object);
  static const StateDef kActiveState, kInactiveState;
};

class ColourZoneNode final : public CLightNode {
 public:
  explicit ColourZoneNode(ScriptObject* object);
  static const StateDef kCompleteState, kAllStates, kDoneState, kActiveState, kInactiveState;
  bool OneShot() const { return oneShot_; }
  const uint8_t* Colour() const { return colour_; }
  float Value(int index) const { return values_[index % 5]; }

 private:
  bool oneShot_ = false;
  uint8_t colour_[4] = {0, 0, 0, 255};
  float values_[5] = {0, 0, 0, 0, 0};
};

class SoldierSignalNode final : public CLightNode {
 public:
  explicit SoldierSignalNode(ScriptObject* object);
  static const StateDef kActiveState, kInactiveState;
  // The local player 0's health to its maximum, and every soldier of side 1 its float message;
  // how many soldiers were signalled.
  int32_t Signal();
  int32_t Signalled() const { return signalled_; }

 private:
  int32_t signalled_ = 0;
};
