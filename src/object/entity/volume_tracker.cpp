/*
 * Tells moving objects which volumes they enter and leave. A binary tree stored in a level block
 * splits space into cells, each listing the volumes that may matter there. The tree is checked
 * once when bound, and later reads rely on that check. Each step drops unregistered trackers, then
 * looks up those whose owner has moved far enough; a lookup finds the cell, builds a bit mask of
 * the volumes around the point, compares it with the previous one and sends the differences
 * through the installed world services.
 */
#include "object/entity/volume_tracker.h"

#include <set>
#include <unordered_set>
#include <vector>

#include "engine/image/image_view.h"
#include "object/data/world_entry.h"

namespace {

// ---- the stored tree ----

// Field places of a node and a cell.
constexpr uint32_t kNodeSplit = 0;
// Child offsets count from the start of the block; the flag bytes at 12 and 13 tell whether each
// child is a cell or another node.
constexpr uint32_t kNodeLeft = 4;
constexpr uint32_t kNodeRight = 8;
constexpr uint32_t kNodeLeftIsCell = 12;
constexpr uint32_t kNodeRightIsCell = 13;
constexpr uint32_t kNodeAxis = 14;
// The axis byte at 14 is the last one read, so 15 bytes of a node must lie inside the block.
constexpr uint32_t kNodeBytesRead = 15;
constexpr uint32_t kCellCount = 0;
// Six floats in the order low x, high x, low y, high y, low z, high z.
constexpr uint32_t kCellBox = 12;
constexpr uint32_t kCellEntries = 40;

struct Tree {
  ImageView image;
  uint32_t root = 0;
};

Tree gTree;
// Counts the bindings, so that a tracker never reads a cell offset of another block.
uint32_t gTreeGeneration = 1;

// Fields of the stored tree, read through the block's view. Past the one check every read
// lies inside the block; one that did not would read 0 (no child, no entry), never outside it.
uint8_t ReadU8(const ImageView& image, uint64_t at) { return image.Get<uint8_t>(at).value_or(0); }
uint16_t ReadU16(const ImageView& image, uint64_t at) {
  return image.Get<uint16_t>(at).value_or(0);
}
uint32_t ReadU32(const ImageView& image, uint64_t at) {
  return image.Get<uint32_t>(at).value_or(0);
}
float ReadF32(const ImageView& image, uint64_t at) { return image.Get<float>(at).value_or(0.0f); }

// A bound cell of the checked tree.
struct CellView {
  const ImageView& image;
  uint32_t at;

  uint32_t Count() const { return ReadU32(image, uint64_t{at} + kCellCount); }
  uint16_t Entry(uint32_t i) const {
    // Entries are 2 bytes each: with the list at offset 200, entry 3 is read at 206. The sum is
    // 64-bit, so it cannot wrap.
    return ReadU16(image, uint64_t{ReadU32(image, uint64_t{at} + kCellEntries)} + 2ull * i);
  }
  float Box(int i) const {
    return ReadF32(image, uint64_t{at} + kCellBox + 4 * static_cast<uint64_t>(i));
  }
  bool Contains(const RQ::Vector3& p) const {
    // Both bounds are inclusive, and a NaN coordinate is outside.
    return p.x >= Box(0) && p.x <= Box(1) && p.y >= Box(2) && p.y <= Box(3) && p.z >= Box(4) &&
           p.z <= Box(5);
  }
};

uint16_t IndexOf(uint16_t entry) { return entry & kVolumeEntryIndexMask; }

// ---- the tracker sets ----

VolumeTrackerWorld gTrackerWorld;
std::set<CVolumeTracker*> gActive;
// Trackers that leave at the start of the next step; until then they are still in gActive too.
std::set<CVolumeTracker*> gPending;
// The tracker sending messages now, and whether a handler destroyed it meanwhile.
CVolumeTracker* gSending = nullptr;
bool gSendingDestroyed = false;

struct Change {
  uint16_t index;
  bool enter;
};

// Both ids stay 0 for an unknown kind, which LookUp takes as no messages.
void EnterIds(int32_t kind, int32_t* enter, int32_t* leave) {
  *enter = *leave = 0;
  switch (kind) {
    case 0: *enter = kVolumeEnterKind0; *leave = kVolumeLeaveKind0; break;
    case 1: *enter = kVolumeEnterKind1; *leave = kVolumeLeaveKind1; break;
    case 2: *enter = kVolumeEnterKind2; *leave = kVolumeLeaveKind2; break;
    default: break;
  }
}

}  // namespace

// ---- checking and binding the tree ----

bool VolumeTree_Validate(const uint8_t* block, std::size_t size, uint32_t worldCount,
                         std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // No block at all is valid, as is a root of 0: both mean a level without a tree.
  if (block == nullptr) return true;
  const ImageView image(block, size);
  if (!image.Contains(kScriptDataRootOffset, 4)) {
    return fail("the block is too short for its root");
  }
  const uint32_t root = ReadU32(image, kScriptDataRootOffset);
  if (root == 0) return true;
  struct Item {
    uint32_t at;
    bool isCell;
  };
  // An explicit stack, so a deep tree in the data cannot exhaust the call stack.
  std::vector<Item> stack{{root, false}};
  std::unordered_set<uint32_t> seen;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const std::string where = " at " + std::to_string(item.at);
    // Refuses loops as well as shared children, which is also what guarantees that this walk and
    // VolumeTree_FindCell end.
    if (!seen.insert(item.at).second) return fail("a node or cell is reached twice" + where);
    const uint64_t at = item.at;
    if (!item.isCell) {
      if (!image.Contains(at, kNodeBytesRead)) {
        return fail("a node lies outside the block" + where);
      }
      if (ReadU8(image, at + kNodeAxis) > 2) return fail("a node has an axis above 2" + where);
      const uint32_t left = ReadU32(image, at + kNodeLeft);
      const uint32_t right = ReadU32(image, at + kNodeRight);
      if (left == 0 || right == 0) return fail("a node has a child offset 0" + where);
      // Right first onto the stack, so that the left child is checked first.
      stack.push_back({right, ReadU8(image, at + kNodeRightIsCell) != 0});
      stack.push_back({left, ReadU8(image, at + kNodeLeftIsCell) != 0});
      continue;
    }
    if (!image.Contains(at, kVolumeCellSize)) {
      return fail("a cell lies outside the block" + where);
    }
    const uint32_t count = ReadU32(image, at + kCellCount);
    // One mask bit stands for each entry, and the mask has 64 bits.
    if (count > kVolumeCellMaxEntries) return fail("a cell has more than 64 entries" + where);
    if (count == 0) continue;
    const uint32_t list = ReadU32(image, at + kCellEntries);
    if (list == 0 || !image.Contains(list, 2ull * count)) {
      return fail("a cell's entry list lies outside the block" + where);
    }
    // Starting at -1 lets index 0 come first. The order must be strict: 3, 5 passes and 3, 3
    // fails, because the merge in LookUp needs sorted lists without duplicates.
    int32_t previous = -1;
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t index = IndexOf(ReadU16(image, uint64_t{list} + 2ull * i));
      if (static_cast<int32_t>(index) <= previous) {
        return fail("a cell's entries are not ascending" + where);
      }
      if (index >= worldCount) return fail("a cell names a world entry past the world" + where);
      previous = index;
    }
  }
  return true;
}

bool VolumeTree_Set(const uint8_t* block, std::size_t size, bool relocated, uint32_t worldCount,
                    std::string* error) {
  // The bound block at its same address, marked relocated, skips the check and keeps the
  // generation, so trackers keep their cells. In the other cases the old tree is cleared first,
  // and it stays cleared when the check fails.
  if (!relocated || block != gTree.image.bytes) {
    VolumeTree_Clear();
    if (!VolumeTree_Validate(block, size, worldCount, error)) return false;
  }
  gTree.image = ImageView(block, size);
  gTree.root = ReadU32(gTree.image, kScriptDataRootOffset);
  return true;
}

void VolumeTree_Clear() {
  gTree = Tree();
  ++gTreeGeneration;
}

const uint8_t* VolumeTree_Block() { return gTree.image.bytes; }

bool VolumeTree_IsSet() { return gTree.image.bytes != nullptr && gTree.root != 0; }

// Gives the offset of the cell for the point, or 0 without a tree.
uint32_t VolumeTree_FindCell(const RQ::Vector3& point) {
  if (!VolumeTree_IsSet()) return 0;
  const ImageView& image = gTree.image;
  uint64_t at = gTree.root;
  // A checked tree reaches each node once, so the descent ends within the block's nodes.
  for (;;) {
    const uint8_t axis = ReadU8(image, at + kNodeAxis);
    const float coordinate = axis == 0 ? point.x : axis == 1 ? point.y : point.z;
    // A point exactly on the split goes left: with a split of 10, 10 goes left and 10.5 goes
    // right.
    const bool right = coordinate > ReadF32(image, at + kNodeSplit);
    const uint32_t child = ReadU32(image, at + (right ? kNodeRight : kNodeLeft));
    if (ReadU8(image, at + (right ? kNodeRightIsCell : kNodeLeftIsCell)) != 0) return child;
    at = child;
  }
}

// ---- the world's services ----

void VolumeTracker_InstallWorld(const VolumeTrackerWorld& world) { gTrackerWorld = world; }
const VolumeTrackerWorld& VolumeTracker_World() { return gTrackerWorld; }

// ---- trackers ----

CVolumeTracker::~CVolumeTracker() {
  gActive.erase(this);
  gPending.erase(this);
  // Tells the sending loop in LookUp, which is still running on this object, to stop touching it.
  if (gSending == this) gSendingDestroyed = true;
}

void CVolumeTracker::SetOwner(CGameObject* owner, int32_t kind) {
  m_owner.Assign(owner);
  m_kind = kind;
}

void CVolumeTracker::Register() {
  // With an empty mask, volumes the owner already stands in are reported as entered at the first
  // lookup.
  m_previousMask = m_currentMask = 0;
  m_previousCell = m_currentCell = 0;
  // A tracker registered again where it stood still looks up at once.
  m_lastPosition = RQ::Vector3(kVolumeTrackerFarAway, kVolumeTrackerFarAway, kVolumeTrackerFarAway);
  // Unregistered and registered again within one frame: it stays.
  gPending.erase(this);
  gActive.insert(this);
}

// Takes effect at the start of the next step, so the tracker may still be looked up in the current
// one. No leave messages are sent.
void CVolumeTracker::Unregister() { gPending.insert(this); }

void CVolumeTracker::LookUp(const RQ::Vector3& position, CGameObject* owner) {
  ++m_lookups;
  if (!VolumeTree_IsSet()) return;
  // Cell offsets from an earlier binding mean nothing in this tree, so they are dropped before one
  // is read.
  if (m_treeGeneration != gTreeGeneration) {
    m_previousCell = m_currentCell = 0;
    m_treeGeneration = gTreeGeneration;
  }
  const ImageView& image = gTree.image;
  uint32_t cell = m_currentCell;
  // While the point stays in the box of the last cell, the descent through the tree is saved.
  if (cell == 0 || !CellView{image, cell}.Contains(position)) cell = VolumeTree_FindCell(position);
  const CellView now{image, cell};

  m_previousMask = m_currentMask;
  m_previousCell = m_currentCell;
  uint64_t mask = 0;
  const uint32_t count = now.Count();
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t entry = now.Entry(i);
    // An entry marked as covering the whole cell needs no geometry test.
    bool inside = (entry & kVolumeEntryWholeCell) == kVolumeEntryWholeCell;
    if (!inside && gTrackerWorld.entry != nullptr) {
      const WorldEntry* volume = gTrackerWorld.entry(IndexOf(entry));
      inside = volume != nullptr && volume->ContainsPoint(position);
    }
    // Bit i is the place in this cell's list, not a world index, so a mask can only be read
    // together with its cell.
    if (inside) mask |= uint64_t{1} << i;
  }
  m_currentMask = mask;
  m_currentCell = cell;

  int32_t enterId = 0;
  int32_t leaveId = 0;
  EnterIds(m_kind, &enterId, &leaveId);
  // The masks and cells above are kept up to date even for a kind that sends nothing.
  if (enterId == 0) return;

  // Room for one change per entry of two full cells, the most the merge below can produce.
  Change changes[2 * kVolumeCellMaxEntries];
  uint32_t changeCount = 0;
  const uint64_t before = m_previousMask;
  // Both masks refer to the same list here, so plain bit operations give the differences. Enters
  // are stored before leaves.
  if (m_previousCell == 0 || m_previousCell == cell) {
    const uint64_t entered = mask & ~before;
    const uint64_t left = before & ~mask;
    for (uint32_t i = 0; i < count; ++i) {
      if ((entered >> i) & 1) changes[changeCount++] = {IndexOf(now.Entry(i)), true};
    }
    for (uint32_t i = 0; i < count; ++i) {
      if ((left >> i) & 1) changes[changeCount++] = {IndexOf(now.Entry(i)), false};
    }
  } else {
    // The cells differ, so equal bits may mean different volumes, and the two sorted lists are
    // merged by world index. Example: the new cell lists 2, 5 with the point in 5, the old one
    // listed 2, 7 with both inside. The result is leave 2, enter 5, leave 7.
    const CellView old{image, m_previousCell};
    const uint32_t oldCount = old.Count();
    uint32_t i = 0;
    uint32_t j = 0;
    while (i < count || j < oldCount) {
      // A finished list counts as the largest index, so the other one is drained. The comparison
      // below then also keeps its mask from being shifted by 64.
      const int32_t newIndex = i < count ? IndexOf(now.Entry(i)) : INT32_MAX;
      const int32_t oldIndex = j < oldCount ? IndexOf(old.Entry(j)) : INT32_MAX;
      const bool isNow = newIndex <= oldIndex && ((mask >> i) & 1) != 0;
      const bool wasBefore = oldIndex <= newIndex && ((before >> j) & 1) != 0;
      const uint16_t index = static_cast<uint16_t>(newIndex <= oldIndex ? newIndex : oldIndex);
      if (isNow && !wasBefore) changes[changeCount++] = {index, true};
      if (wasBefore && !isNow) changes[changeCount++] = {index, false};
      // An index found in both lists advances both, so a volume that was and still is around the
      // point gives no change.
      if (newIndex <= oldIndex) ++i;
      if (oldIndex <= newIndex) ++j;
    }
  }
  if (changeCount == 0 || gTrackerWorld.send == nullptr || gTrackerWorld.entry == nullptr) return;

  ScriptObject* value = owner->GetScriptObjectRef();
  CVolumeTracker* const self = this;
  // Changes are complete before the first message goes out, so the loop works from local copies
  // and not from the tracker's fields.
  gSending = self;
  gSendingDestroyed = false;
  for (uint32_t k = 0; k < changeCount; ++k) {
    WorldEntry* volume = gTrackerWorld.entry(changes[k].index);
    if (volume != nullptr) gTrackerWorld.send(volume, changes[k].enter ? enterId : leaveId, self, value);
    // A handler may destroy the tracker; its remaining messages have no sender then.
    if (gSendingDestroyed) break;
  }
  gSending = nullptr;
}

void VolumeTracker_UpdateAll() {
  // Done before the snapshot, so a tracker unregistered since the last step gets no further
  // lookup.
  for (CVolumeTracker* tracker : gPending) gActive.erase(tracker);
  gPending.clear();
  // The snapshot keeps its storage from frame to frame, so that a frame allocates nothing; a
  // message handler that runs the step again gets a buffer of its own.
  static std::vector<CVolumeTracker*> kept;
  static bool keptInUse = false;
  std::vector<CVolumeTracker*> nested;
  std::vector<CVolumeTracker*>& snapshot = keptInUse ? nested : kept;
  const bool ownsKept = !keptInUse;
  keptInUse = true;
  // Handlers may register or destroy trackers, which changes gActive, so the loop must not walk
  // the set itself.
  snapshot.assign(gActive.begin(), gActive.end());
  struct Release {
    bool owns;
    // Gives the shared buffer back on each way out, and only from the call that took it.
    ~Release() {
      if (owns) keptInUse = false;
    }
  } release{ownsKept};
  for (CVolumeTracker* tracker : snapshot) {
    // Skipped when destroyed by an earlier tracker's message.
    if (gActive.count(tracker) == 0) continue;
    CGameObject* owner = tracker->m_owner.get();
    if (owner == nullptr) {
      // A tracker without an owner is left for the next step to remove.
      gPending.insert(tracker);
      continue;
    }
    RQ::Vector3 position;
    owner->GetPosition(position);
    const float dx = position.x - tracker->m_lastPosition.x;
    const float dy = position.y - tracker->m_lastPosition.y;
    const float dz = position.z - tracker->m_lastPosition.z;
    // The distance is measured from the last lookup and not from the last frame, so small moves
    // add up until they pass the limit.
    if (dx * dx + dy * dy + dz * dz > kVolumeTrackerMoveSquared) {
      // Stored before the lookup, because a message sent there may destroy the tracker.
      tracker->m_lastPosition = position;
      tracker->LookUp(position, owner);
    }
  }
}

// Only forgets the trackers: none is deleted and no leave messages go out.
void VolumeTracker_ClearAll() {
  gActive.clear();
  gPending.clear();
}

std::size_t VolumeTracker_ActiveCount() { return gActive.size(); }
std::size_t VolumeTracker_PendingCount() { return gPending.size(); }
