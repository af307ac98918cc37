#pragma once

// Volume trackers: an object that must know when it enters or leaves a trigger volume of the
// level carries one. Once a frame each tracker whose owner moved more than 0.3 m looks up the
// cell of the level's trigger-volume tree that holds the owner, tests the volumes the cell
// lists, and tells the script object of each volume whose state changed (enters before leaves).
//
// The tree lives in the level's script-data block as stored 32-bit offsets from the block's
// start; it is checked once per level and read through bounds-checked accessors, never
// rewritten. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"

struct WorldEntry;

// The block's word 9 is the root node's offset.
constexpr uint32_t kScriptDataRootOffset = 36;
constexpr uint32_t kVolumeNodeSize = 16;
constexpr uint32_t kVolumeCellSize = 56;
constexpr uint32_t kVolumeCellMaxEntries = 64;
// Low 14 bits of a cell entry: the world index; bits 15 and 14 both set: the whole cell lies
// inside that volume.
constexpr uint16_t kVolumeEntryIndexMask = 0x3FFF;
constexpr uint16_t kVolumeEntryWholeCell = 0xC000;
// An owner that moved this far (squared, m^2) since its last look-up looks up again.
constexpr float kVolumeTrackerMoveSquared = 0.09f;
constexpr float kVolumeTrackerFarAway = 1e7f;

// Enter and leave message ids of the owner kinds 0, 1 and 2; other kinds send nothing.
constexpr int32_t kVolumeEnterKind0 = 0x45;
constexpr int32_t kVolumeLeaveKind0 = 0x46;
constexpr int32_t kVolumeEnterKind1 = 0x47;
constexpr int32_t kVolumeLeaveKind1 = 0x48;
constexpr int32_t kVolumeEnterKind2 = 0x51;
constexpr int32_t kVolumeLeaveKind2 = 0x52;

class CVolumeTracker {
 public:
  CVolumeTracker() = default;
  // Leaves both sets at once, so that no later step reaches it.
  ~CVolumeTracker();
  CVolumeTracker(const CVolumeTracker&) = delete;
  CVolumeTracker& operator=(const CVolumeTracker&) = delete;

  void SetOwner(CGameObject* owner, int32_t kind);
  // Clears both masks and cells, forgets the last position and joins the active set (and
  // leaves a pending removal); the next update always looks up.
  void Register();
  // Leaves the active set at the next frame step.
  void Unregister();
  // Forgets the last position only, so that the next update looks up: the masks stay, and the
  // volumes the owner has left since are told.
  void ResetPosition() {
    m_lastPosition =
        RQ::Vector3(kVolumeTrackerFarAway, kVolumeTrackerFarAway, kVolumeTrackerFarAway);
  }

  CGameObject* Owner() const { return m_owner.get(); }
  int32_t Kind() const { return m_kind; }
  uint64_t PreviousMask() const { return m_previousMask; }
  uint64_t CurrentMask() const { return m_currentMask; }
  // Offsets of the cells in the script-data block; 0 for none.
  uint32_t PreviousCell() const { return m_previousCell; }
  uint32_t CurrentCell() const { return m_currentCell; }
  const RQ::Vector3& LastPosition() const { return m_lastPosition; }
  // How many look-ups the tracker has made.
  uint32_t LookupCount() const { return m_lookups; }

 private:
  friend void VolumeTracker_UpdateAll();
  void LookUp(const RQ::Vector3& position, CGameObject* owner);

  RQ::Vector3 m_lastPosition{kVolumeTrackerFarAway, kVolumeTrackerFarAway, kVolumeTrackerFarAway};
  int32_t m_kind = 2;
  uint64_t m_previousMask = 0;
  uint64_t m_currentMask = 0;
  uint32_t m_previousCell = 0;
  uint32_t m_currentCell = 0;
  uint32_t m_lookups = 0;
  uint32_t m_treeGeneration = 0;
  CWeakRef<CGameObject> m_owner;
};

// What the trackers need of the world build: the world entry of an index (null when none),
// and the delivery of a message to the volume entry's script object through its component
// holder (id, tracker, the owner's script object, 0). Either may be null: no entry, no message.
struct VolumeTrackerWorld {
  WorldEntry* (*entry)(uint32_t index) = nullptr;
  void (*send)(WorldEntry* volume, int32_t id, CVolumeTracker* tracker, ScriptObject* value) =
      nullptr;
};
void VolumeTracker_InstallWorld(const VolumeTrackerWorld& world);
const VolumeTrackerWorld& VolumeTracker_World();

// Checks the tree of a script-data block once, iteratively: every node and cell inside the
// block and reached once, axes 0 to 2, no child offset 0, at most 64 entries per cell, entries
// ascending by world index and each below worldCount. False, with the reason in error, for a
// damaged tree. A block without tree (word 9 zero) is sound.
bool VolumeTree_Validate(const uint8_t* block, std::size_t size, uint32_t worldCount,
                         std::string* error);
// Binds the level's script data. Null or a zero root: no tree. Unless already checked for this
// level (relocated), the tree is checked first; a damaged one is refused (false) and leaves no
// tree bound.
bool VolumeTree_Set(const uint8_t* block, std::size_t size, bool relocated, uint32_t worldCount,
                    std::string* error = nullptr);
// No tree (the level's data is gone).
void VolumeTree_Clear();
bool VolumeTree_IsSet();
// The bound block; null for none.
const uint8_t* VolumeTree_Block();
// The cell that holds the point (0 without tree): larger than a split goes right, equal or
// smaller left.
uint32_t VolumeTree_FindCell(const RQ::Vector3& point);

// The frame step: pending removals leave the active set, then every tracker of a snapshot of
// the active set that is still there updates, or leaves when its owner is gone.
void VolumeTracker_UpdateAll();
// Empties both sets (level unload).
void VolumeTracker_ClearAll();
std::size_t VolumeTracker_ActiveCount();
std::size_t VolumeTracker_PendingCount();
