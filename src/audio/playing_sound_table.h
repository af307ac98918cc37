#pragma once

// The stream slot table: one memory block cut into up to four equal buffers that streamed
// sounds (long dialog and music files) play from, each handed out under a stream's name and
// key, the ids of released slots queued for reuse, and up to two pending play requests. The
// game keeps one table for the whole program; the session start records it in the audio
// layer's stream-table registry when sound is on. Only an audio back end runs its operations:
// this server streams nothing. Main thread only.

#include <cstddef>
#include <cstdint>

// What a stream slot and a pending request hold.
struct StreamSlotRecord {
  static constexpr std::size_t kNameBytes = 512;
  static constexpr uint32_t kFree = 0xFFFFFFFFu;
  enum State : int32_t { kStateFree = 0, kStateInUse = 1, kStateReleased = 2 };

  // At most 511 characters and the NUL.
  char name[kNameBytes] = {};
  uint32_t key = kFree;
  uint32_t slotId = kFree;
  uintptr_t buffer = 0;
  uintptr_t user = 0;
  uint32_t bufferSize = 0;
  int32_t state = kStateFree;
};

// The operations an audio back end reaches, in their table's order.
class PlayingSoundTableBase {
 public:
  virtual ~PlayingSoundTableBase();
  // A free slot's buffer for the stream (its size in *size), or 0 with *size 0 when none is
  // free. When every slot has been released, the oldest released one is reused and its id
  // written to *slotId.
  virtual uintptr_t Acquire(const char* name, uint32_t key, uintptr_t user, uint32_t* size,
                            uint32_t* slotId) = 0;
  // The slot of the key becomes free; its former slot id, or -1 when no slot has the key.
  virtual int32_t Free(uint32_t key) = 0;
  // The slot of the key takes the id and is released, its id queued for reuse; the queue's
  // length afterwards.
  virtual int32_t Release(uint32_t key, uint32_t slotId) = 0;
  // The oldest pending request into *out, and dropped; false when none is pending.
  virtual bool PopRequest(StreamSlotRecord* out) = 0;
  // No released id queued, no request pending.
  virtual void Reset() = 0;
  // Count slots of the block, each a multiple of the alignment.
  virtual void Partition(int32_t count, uint32_t alignment) = 0;
  // 1 when queued, 0 when a request with the key is pending already.
  virtual int32_t Request(const char* name, uint32_t key, uintptr_t user) = 0;
};

class PlayingSoundTable final : public PlayingSoundTableBase {
 public:
  static constexpr int32_t kSlots = 4;
  static constexpr int32_t kPendingRequests = 2;
  // Stored beside the slots; nothing reads it.
  static constexpr uint32_t kConstant = 110;

  PlayingSoundTable() = default;
  PlayingSoundTable(const PlayingSoundTable&) = delete;
  PlayingSoundTable& operator=(const PlayingSoundTable&) = delete;

  uintptr_t Acquire(const char* name, uint32_t key, uintptr_t user, uint32_t* size,
                    uint32_t* slotId) override;
  int32_t Free(uint32_t key) override;
  int32_t Release(uint32_t key, uint32_t slotId) override;
  bool PopRequest(StreamSlotRecord* out) override;
  void Reset() override;
  // Counts are kept to 0..4; an alignment of 0 partitions nothing.
  void Partition(int32_t count, uint32_t alignment) override;
  int32_t Request(const char* name, uint32_t key, uintptr_t user) override;

  // The block the slots are cut from (the back end's memory).
  void SetBlock(uintptr_t base, uint32_t size) {
    m_blockBase = base;
    m_blockSize = size;
  }

  uintptr_t BlockBase() const { return m_blockBase; }
  uint32_t BlockSize() const { return m_blockSize; }
  int32_t SlotCount() const { return m_slotCount; }
  uint32_t SlotSize() const { return m_slotSize; }
  uint32_t Constant() const { return m_constant; }
  const StreamSlotRecord& Slot(int32_t index) const { return m_slots[index]; }

 private:
  StreamSlotRecord* FindByKey(uint32_t key);
  // The slot takes the stream; its buffer, with its size in *size.
  uintptr_t Take(StreamSlotRecord& slot, const char* name, uint32_t key, uintptr_t user,
                 uint32_t* size);

  uintptr_t m_blockBase = 0;
  uint32_t m_blockSize = 0;
  int32_t m_slotCount = 0;
  uint32_t m_constant = kConstant;
  StreamSlotRecord m_slots[kSlots];
  uint32_t m_slotSize = 0;
};

// The program's table and the state every table shares: the queue of released slot ids and
// the pending requests.
PlayingSoundTable& PlayingSoundTable_Get();
int32_t PlayingSoundTable_ReleasedCount();
uint32_t PlayingSoundTable_ReleasedAt(int32_t index);
int32_t PlayingSoundTable_PendingCount();

// The audio layer's stream-table registry: three places and a count. Nothing reads it in this
// server; a back end would find its table there.
constexpr int32_t kStreamTableRegistryPlaces = 3;
// Recording a table already recorded, or into a full registry, changes nothing.
void StreamTableRegistry_Record(PlayingSoundTableBase* table);
int32_t StreamTableRegistry_Count();
PlayingSoundTableBase* StreamTableRegistry_At(int32_t index);
void StreamTableRegistry_Clear();
