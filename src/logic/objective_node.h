#pragma once

// The objective node: a level object that is one entry of the mission's objective list. When
// the level is built it writes its text, position and flags into the list; the level's logic
// then activates it and finishes it as completed or failed. Each step plays its sounds, tells
// the first player and sends the message lists its properties name, so that the rest of the
// level reacts. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"

struct WorldEntry;

constexpr uint32_t kObjectiveNodeTypeHash = 0x0A644C06u;

// Its properties.
constexpr uint32_t kObjectivePropNoMarkers = 0x8E7EA704u;  // bool
constexpr uint32_t kObjectivePropPrimary = 0xDDE7592Cu;    // bool
constexpr uint32_t kObjectivePropComplete = 0x788F282Bu;   // bool
constexpr uint32_t kObjectivePropMarkerList = 0x5AE10731u;  // id list
constexpr uint32_t kObjectivePropStartSound = 0x66933264u;     // uint: alias hash
constexpr uint32_t kObjectivePropCompleteSound = 0x842B8CD8u;  // uint
constexpr uint32_t kObjectivePropFailSound = 0xFD9724C2u;      // uint
constexpr uint32_t kObjectiveListStarted = 0x3AE0B032u;      // message ids, to the group below
constexpr uint32_t kObjectiveTargetsStarted = 0xF3DDB525u;
constexpr uint32_t kObjectiveListCompleted = 0x04947073u;
constexpr uint32_t kObjectiveTargetsCompleted = 0x2E376A99u;
constexpr uint32_t kObjectiveListFailed = 0x61759627u;
constexpr uint32_t kObjectiveTargetsFailed = 0x68D9A383u;
constexpr uint32_t kObjectiveListPrimaryDone = 0x5EC43F01u;
constexpr uint32_t kObjectiveTargetsPrimaryDone = 0x2CD4C099u;
// The six text properties (strings); the first also gives the objective number.
constexpr uint32_t kObjectivePropTexts[6] = {0x59E4DAC6u, 0x96B10DE5u, 0xC911F410u,
                                             0x9107CE09u, 0xE1B13194u, 0x340EDB3Fu};

// What it hears besides the engine's events.
constexpr uint32_t kObjectiveActivateMessage = 0xC86F62FCu;
constexpr uint32_t kObjectiveCompleteMessage = 0xF5D8C22Au;
constexpr uint32_t kObjectiveFailMessage = 0xFD4E4970u;
// The script message the first player gets for either outcome, and the sound on him.
constexpr uint32_t kObjectivePlayerMessage = 0xF5D8C22Au;
constexpr uint32_t kObjectiveFinishedSound = 0xE15C0226u;
// The statistic a finished secondary objective adds to.
constexpr int32_t kObjectiveStatistic = 4;
constexpr int32_t kObjectiveMarkerCapacity = 5;

class ObjectiveNode final : public CLightNode {
 public:
  explicit ObjectiveNode(ScriptObject* object);
  ~ObjectiveNode() override;

  static const StateDef kInactive;
  static const StateDef kReady;
  static const StateDef kActive;
  static const StateDef kComplete;

  static ObjectiveNode* FromOwner(void* owner) {
    return CReceiverFirstEntity::FromOwner<ObjectiveNode>(owner);
  }

  // --- the table's actions ---
  void Setup();
  void RefreshEntry();
  void OnActivated();
  void OnFinished(bool completed);
  // Leaving Inactive.
  void ResetFields();

  // The locale text of text id i (0..5): null for id 0, "SNF: Objective" for an id the
  // locale does not know.
  const char16_t* GetLocalizedName(int32_t i) const;

  uint32_t EntryIndex() const { return entryIndex_; }
  bool Primary() const { return primary_ != 0; }
  bool StartsComplete() const { return complete_ != 0; }
  int32_t ObjectiveNumber() const { return objectiveNumber_; }
  uint32_t TextId(int32_t i) const { return textIds_[i]; }
  int32_t MarkerCount() const;
  WorldEntry* Marker(int32_t i) const { return markers_[i]; }

 private:
  void AddEntry();
  void CollectMarkers();
  void NotifyGroup(ScriptObject* object);

  uint32_t entryIndex_ = 0;
  uint8_t noMarkers_ = 0;
  uint8_t primary_ = 0;
  uint8_t complete_ = 0;
  WorldEntry* markers_[kObjectiveMarkerCapacity] = {};
  uint32_t textIds_[6] = {};
  int32_t objectiveNumber_ = 0;
};
