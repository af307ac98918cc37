#pragma once

// The audio layer's sound entries and voice pools. An entry is one playable sound of an alias
// as a lookup lists it: its parameters, the change bits its setters leave for the mixer, and
// the callback the sound events install. Two kinds exist, a bank sound and a stream, each
// with its table of operations; in this server every operation of both is empty. A voice pool
// holds the clones of the entries a lookup listed. Main thread only.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "audio/pool_list.h"

class RQSoundEntry;

// What the audio layer tells a started instance: codes 2 and 16 that it ended (stopped or
// finished), 8 a per-update tick, 1 that a stream started.
constexpr uint32_t kSoundNotifyStarted = 1;
constexpr uint32_t kSoundNotifyStopped = 2;
constexpr uint32_t kSoundNotifyTick = 8;
constexpr uint32_t kSoundNotifyFinished = 16;

// An instance's callback with the notification code.
using SoundInstanceCallback = void (*)(RQSoundEntry* instance, uint32_t code);

// The change bits the setters leave.
constexpr uint16_t kSoundChangeLevel = 1;
constexpr uint16_t kSoundChangeDistance = 2;
constexpr uint16_t kSoundChangeAngle = 4;
constexpr uint16_t kSoundChangeVolume = 8;
constexpr uint16_t kSoundChangeBus = 16;

// 1.0 in the 16-bit volume fields.
constexpr uint16_t kSoundUnitVolume = 4096;
// The handle of an entry that was never started.
constexpr uint32_t kSoundNoHandle = 0xFFFFFFF4u;

class RQSoundEntry {
 public:
  enum class Kind : uint8_t { kBank, kStream };

  explicit RQSoundEntry(Kind kind) : m_kind(kind) {}
  RQSoundEntry(const RQSoundEntry&) = default;
  RQSoundEntry& operator=(const RQSoundEntry&) = default;
  virtual ~RQSoundEntry() = default;

  // The operations of the entry kinds, in their table's order after the destructor. Each
  // kind answers them as the audio layer's empty back end does.
  // A copy of every field into `place`, which holds at least kEntrySlotBytes suitably aligned.
  virtual RQSoundEntry* CloneInto(void* place) const = 0;
  virtual void Op2(uintptr_t) {}
  virtual void Op3(uintptr_t) {}
  virtual void Op4(uintptr_t) {}
  virtual void Op5(uintptr_t, uintptr_t) {}
  virtual void Fade(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}
  virtual void SetWord(uint32_t) {}
  virtual int32_t GetStreamId() const { return -1; }
  virtual void SetStreamId(int32_t) {}
  virtual void Op10(uintptr_t) {}
  virtual int32_t Stop() = 0;
  virtual int32_t Step() { return 0; }
  virtual bool SecondEndCheck() const = 0;
  virtual int32_t FirstEndCheck() const { return 0; }
  virtual int32_t Release() { return 0; }

  // The setters: each sets its field and its change bit.
  void SetLevel(float level);
  void SetDistance(float distance);
  // The entry's own angle, when it has one, wins over the event's.
  void SetAngle(uint32_t angle);
  void SetVolume(uint16_t volume);

  Kind GetKind() const { return m_kind; }
  bool IsStream() const { return m_kind == Kind::kStream; }

  uint8_t firstFlag = 0;
  uint8_t secondFlag = 0;
  uint16_t volume = kSoundUnitVolume;
  uint16_t volumeFactors[2] = {kSoundUnitVolume, kSoundUnitVolume};
  float level = 0.0f;
  float startDelay = 0.0f;
  uint32_t ownAngle = 0;
  float distance = 0.0f;
  uint32_t angle = 0;
  uint32_t handle = kSoundNoHandle;
  int32_t group = -1;
  SoundInstanceCallback callback = nullptr;
  uint32_t callbackMask = 0;
  uintptr_t callbackArgs[3] = {0, 0, 0};
  uint16_t changeBits = 0;
  uint8_t priority = 0;
  uint32_t variantMask = 0;
  uint16_t variantId = 0;
  uint8_t marker = 0;
  // What a bus applies: the entry's bus, its two bus levels and the bus's third parameter.
  uint32_t busId = 0;
  float busLevels[2] = {1.0f, 1.0f};
  float busThird[2] = {0.0f, 0.0f};
  // The manager's bookkeeping: the elapsed time of the tick notice, the started notice sent,
  // the sound finished.
  float tickElapsed = 0.0f;
  uint8_t startNotified = 0;
  uint8_t finished = 0;

 private:
  Kind m_kind;
};

class RQBankSoundEntry final : public RQSoundEntry {
 public:
  RQBankSoundEntry() : RQSoundEntry(Kind::kBank) {}
  RQSoundEntry* CloneInto(void* place) const override { return new (place) RQBankSoundEntry(*this); }
  int32_t Stop() override { return 0; }
  bool SecondEndCheck() const override { return false; }

  uint32_t bankWord = 0;
  // The third flag byte: when it is 0 the second end check runs too.
  uint8_t thirdFlag = 0;
  int8_t bankIndex = -1;
  int8_t soundIndex = -2;
};

class RQStreamEntry final : public RQSoundEntry {
 public:
  RQStreamEntry() : RQSoundEntry(Kind::kStream) {}
  RQSoundEntry* CloneInto(void* place) const override { return new (place) RQStreamEntry(*this); }
  void SetWord(uint32_t word) override { storedWord = word; }
  int32_t GetStreamId() const override { return streamId; }
  void SetStreamId(int32_t id) override { streamId = id; }
  int32_t Stop() override { return 1; }
  bool SecondEndCheck() const override { return true; }

  uint32_t streamHandle = kSoundNoHandle;
  uint32_t storedWord = 0;
  int32_t streamId = -1;
  uint32_t streamWords[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  int32_t values[2] = {6, 33};
  float times[2] = {-1.0f, -1.0f};
};

// Room for a clone of either kind.
constexpr std::size_t kEntrySlotBytes =
    sizeof(RQBankSoundEntry) > sizeof(RQStreamEntry) ? sizeof(RQBankSoundEntry) : sizeof(RQStreamEntry);
constexpr std::size_t kEntrySlotAlignment =
    alignof(RQBankSoundEntry) > alignof(RQStreamEntry) ? alignof(RQBankSoundEntry) : alignof(RQStreamEntry);

// The clones of one lookup's entries: a list of at most 20 (memory tag "SoundEntryPool", AUDIO
// pool) over 20 entry slots. Until it is prepared it holds nothing.
class SoundEntryPool {
 public:
  static constexpr uint32_t kCapacity = 20;

  SoundEntryPool() = default;
  ~SoundEntryPool();
  SoundEntryPool(const SoundEntryPool&) = delete;
  SoundEntryPool& operator=(const SoundEntryPool&) = delete;

  // Once: reserves the list and threads the slots; false when the list cannot be had.
  bool Prepare();
  bool IsPrepared() const { return m_prepared != 0; }
  // A clone of the entry in a free slot, listed last; null when no slot or node is free.
  RQSoundEntry* Add(const RQSoundEntry& entry);
  // Every listed clone destroyed, the slots free again, the list empty.
  void Empty();
  // Empty, then the list's block goes and the pool is unprepared.
  void Destroy();

  uint32_t Count() const { return m_list.Count(); }
  PoolList<RQSoundEntry*>& Entries() { return m_list; }

 private:
  struct Slot {
    alignas(kEntrySlotAlignment) unsigned char bytes[kEntrySlotBytes];
    Slot* nextFree;
  };
  void ThreadSlots();

  PoolList<RQSoundEntry*> m_list;
  Slot m_slots[kCapacity];
  Slot* m_freeSlots = nullptr;
  uint8_t m_prepared = 0;
};
