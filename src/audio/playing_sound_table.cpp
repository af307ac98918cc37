/*
 * Hands out up to four stream buffers by key and queues play requests. Partition cuts the block
 * into slots, Acquire gives a slot's buffer to a key, and Release queues the slot's id so that a
 * later Acquire can take the buffer again; Free empties the slot and takes its id out of the
 * queue. The id queue and the pending requests are one state shared by every table object, while
 * the slots belong to each table. A small registry beside them records table pointers and owns
 * none.
 */
#include "audio/playing_sound_table.h"

#include <cstring>

namespace {

// What every table shares: the released slot ids, oldest first, and the pending requests.
struct StreamSharedState {
  uint32_t released[PlayingSoundTable::kSlots] = {};
  int32_t releasedCount = 0;
  StreamSlotRecord pending[PlayingSoundTable::kPendingRequests];
  int32_t pendingCount = 0;
};
StreamSharedState gStreamShared;

PlayingSoundTableBase* gStreamRegistry[kStreamTableRegistryPlaces] = {};
int32_t gStreamRegistryCount = 0;

// The whole array is zeroed first and at most 511 characters are copied, so the last byte stays
// NUL however long the name is.
void StreamCopyName(char (&to)[StreamSlotRecord::kNameBytes], const char* from) {
  std::memset(to, 0, sizeof to);
  if (from == nullptr) return;
  std::strncpy(to, from, sizeof to - 1);
}

bool StreamQueueHolds(uint32_t slotId) {
  for (int32_t i = 0; i < gStreamShared.releasedCount; ++i) {
    if (gStreamShared.released[i] == slotId) return true;
  }
  return false;
}

void StreamQueueRemove(uint32_t slotId) {
  int32_t kept = 0;
  for (int32_t i = 0; i < gStreamShared.releasedCount; ++i) {
    if (gStreamShared.released[i] != slotId) gStreamShared.released[kept++] = gStreamShared.released[i];
  }
  gStreamShared.releasedCount = kept;
}

// The queue must not be empty: the first entry is read and the count lowered without a check, so
// Acquire tests the count before the call.
uint32_t StreamQueuePop() {
  const uint32_t oldest = gStreamShared.released[0];
  for (int32_t i = 1; i < gStreamShared.releasedCount; ++i) gStreamShared.released[i - 1] = gStreamShared.released[i];
  --gStreamShared.releasedCount;
  return oldest;
}

void StreamEmptyShared() {
  gStreamShared.releasedCount = 0;
  gStreamShared.pendingCount = 0;
}

}  // namespace

PlayingSoundTableBase::~PlayingSoundTableBase() = default;

StreamSlotRecord* PlayingSoundTable::FindByKey(uint32_t key) {
  // A free slot carries the free marker as its key: that key names no stream.
  if (key == StreamSlotRecord::kFree) return nullptr;
  for (StreamSlotRecord& slot : m_slots) {
    if (slot.key == key) return &slot;
  }
  return nullptr;
}

// Leaves slotId as it is, so a reused slot keeps the id of its last release until Release or Free
// writes another.
uintptr_t PlayingSoundTable::Take(StreamSlotRecord& slot, const char* name, uint32_t key,
                                  uintptr_t user, uint32_t* size) {
  slot.state = StreamSlotRecord::kStateInUse;
  StreamCopyName(slot.name, name);
  slot.key = key;
  slot.user = user;
  if (size != nullptr) *size = slot.bufferSize;
  return slot.buffer;
}

uintptr_t PlayingSoundTable::Acquire(const char* name, uint32_t key, uintptr_t user,
                                     uint32_t* size, uint32_t* slotId) {
  if (size != nullptr) *size = 0;
  // Released slots are reused only when the queue is as long as the slot count. With four slots,
  // three released and one in use, no slot is free and the answer is 0.
  if (gStreamShared.releasedCount != m_slotCount) {
    for (int32_t i = 0; i < m_slotCount; ++i) {
      if (m_slots[i].state == StreamSlotRecord::kStateFree) {
        return Take(m_slots[i], name, key, user, size);
      }
    }
    return 0;
  }
  // Every slot waits in the released queue: the oldest is taken again.
  if (gStreamShared.releasedCount == 0) return 0;
  const uint32_t id = StreamQueuePop();
  if (slotId != nullptr) *slotId = id;
  for (int32_t i = 0; i < m_slotCount; ++i) {
    // The id has already left the queue here, so when no released slot carries it the answer is 0
    // and the id is gone.
    if (m_slots[i].slotId == id && m_slots[i].state == StreamSlotRecord::kStateReleased) {
      return Take(m_slots[i], name, key, user, size);
    }
  }
  return 0;
}

int32_t PlayingSoundTable::Free(uint32_t key) {
  StreamSlotRecord* slot = FindByKey(key);
  if (slot == nullptr) return -1;
  // Read before the slot is wiped. A slot that was never released still holds kFree, which comes
  // back as -1, the same answer as for an unknown key.
  const uint32_t id = slot->slotId;
  slot->state = StreamSlotRecord::kStateFree;
  StreamCopyName(slot->name, nullptr);
  slot->user = 0;
  slot->key = StreamSlotRecord::kFree;
  slot->slotId = StreamSlotRecord::kFree;
  // Left in the queue, the id would still count toward the length Acquire compares, and a later
  // pop would find no slot for it.
  StreamQueueRemove(id);
  return static_cast<int32_t>(id);
}

int32_t PlayingSoundTable::Release(uint32_t key, uint32_t slotId) {
  StreamSlotRecord* slot = FindByKey(key);
  if (slot == nullptr) return gStreamShared.releasedCount;
  // A slot released twice would stand in the queue twice and be handed out twice.
  if (slot->state == StreamSlotRecord::kStateReleased && StreamQueueHolds(slot->slotId)) {
    return gStreamShared.releasedCount;
  }
  // The queue has kSlots places; when it is full the slot keeps its state and its old id.
  if (gStreamShared.releasedCount >= kSlots) return gStreamShared.releasedCount;
  slot->slotId = slotId;
  slot->state = StreamSlotRecord::kStateReleased;
  gStreamShared.released[gStreamShared.releasedCount++] = slotId;
  return gStreamShared.releasedCount;
}

bool PlayingSoundTable::PopRequest(StreamSlotRecord* out) {
  if (gStreamShared.pendingCount == 0) return false;
  if (out != nullptr) *out = gStreamShared.pending[0];
  for (int32_t i = 1; i < gStreamShared.pendingCount; ++i) gStreamShared.pending[i - 1] = gStreamShared.pending[i];
  --gStreamShared.pendingCount;
  return true;
}

void PlayingSoundTable::Reset() { StreamEmptyShared(); }

void PlayingSoundTable::Partition(int32_t count, uint32_t alignment) {
  if (alignment == 0) return;
  if (count < 0) count = 0;
  if (count > kSlots) count = kSlots;
  m_slotCount = count;
  if (count > 0 && m_blockSize != 0) {
    // Each slot gets whole alignment units. A block of 1000 bytes with alignment 64 and 3 slots
    // gives 1000 / 64 = 15, 15 / 3 = 5 and 5 * 64 = 320 bytes a slot, with the last 40 bytes
    // unused.
    m_slotSize = m_blockSize / alignment / static_cast<uint32_t>(count) * alignment;
    for (int32_t i = 0; i < count; ++i) {
      m_slots[i].buffer = m_blockBase + static_cast<uintptr_t>(i) * m_slotSize;
      m_slots[i].bufferSize = m_slotSize;
    }
  }
  // Runs even when the count is 0 or no block is set, and drops what other tables queued too,
  // since the state is shared.
  StreamEmptyShared();
}

int32_t PlayingSoundTable::Request(const char* name, uint32_t key, uintptr_t user) {
  for (int32_t i = 0; i < gStreamShared.pendingCount; ++i) {
    if (gStreamShared.pending[i].key == key) return 0;
  }
  StreamSlotRecord record;
  StreamCopyName(record.name, name);
  record.key = key;
  record.slotId = StreamSlotRecord::kFree;
  record.buffer = 0;
  record.user = user;
  record.bufferSize = 0;
  record.state = StreamSlotRecord::kStateFree;
  if (gStreamShared.pendingCount == kPendingRequests) {
    // A full queue loses its oldest request: with A and B pending, adding C leaves B and C. This
    // single move is enough only while kPendingRequests is 2.
    gStreamShared.pending[0] = gStreamShared.pending[1];
    gStreamShared.pendingCount = 1;
  }
  gStreamShared.pending[gStreamShared.pendingCount++] = record;
  return 1;
}

PlayingSoundTable& PlayingSoundTable_Get() {
  static PlayingSoundTable table;
  return table;
}

int32_t PlayingSoundTable_ReleasedCount() { return gStreamShared.releasedCount; }
uint32_t PlayingSoundTable_ReleasedAt(int32_t index) {
  return index >= 0 && index < gStreamShared.releasedCount ? gStreamShared.released[index]
                                                      : StreamSlotRecord::kFree;
}
int32_t PlayingSoundTable_PendingCount() { return gStreamShared.pendingCount; }

void StreamTableRegistry_Record(PlayingSoundTableBase* table) {
  if (table == nullptr) return;
  for (int32_t i = 0; i < gStreamRegistryCount; ++i) {
    if (gStreamRegistry[i] == table) return;
  }
  if (gStreamRegistryCount >= kStreamTableRegistryPlaces) return;
  // Only the pointer is kept, so the table must live until the registry is cleared.
  gStreamRegistry[gStreamRegistryCount++] = table;
}

int32_t StreamTableRegistry_Count() { return gStreamRegistryCount; }

PlayingSoundTableBase* StreamTableRegistry_At(int32_t index) {
  return index >= 0 && index < gStreamRegistryCount ? gStreamRegistry[index] : nullptr;
}

void StreamTableRegistry_Clear() {
  for (PlayingSoundTableBase*& place : gStreamRegistry) place = nullptr;
  gStreamRegistryCount = 0;
}
