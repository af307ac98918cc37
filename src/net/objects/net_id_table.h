#pragma once

#include <cstdint>

class NetObject;

// An object's entry in the session list: the object first, then what a new connection starts
// its entry with.
struct SessionEntry {
  NetObject* object = nullptr;
  uint32_t initialMask = 0;
  uint8_t priority = 0;
};

// The table of live net ids: open addressing with linear probing, from slot (id mod slot
// count), wrapping at the end. An empty slot holds 0xFFFFFFFF; one guard slot holding
// 0xFFFFFFFE lies before the first and after the last slot. It never grows; every probe is
// bounded by the slot count. The slots come from the NETWORK pool.
class NetIdTable {
 public:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  static constexpr uint32_t kGuard = 0xFFFFFFFE;

  struct Slot {
    uint32_t id;
    SessionEntry* entry;
  };

  // The first prime of the table's list that is not below `basis` (the largest when none is).
  static uint32_t SlotCountFor(uint32_t basis);

  // Null when the memory cannot be had.
  static NetIdTable* Create(uint32_t basis);
  static void Destroy(NetIdTable* table);

  // False when the id is already there, is one of the two marks, or every slot is taken.
  bool Insert(uint32_t id, SessionEntry* entry);
  SessionEntry* Find(uint32_t id) const;
  // Empties the id's slot, then takes every following entry of its probe run out and inserts
  // it again, so that no look-up stops short. False when the id is not there.
  bool Remove(uint32_t id);

  uint32_t SlotCount() const { return slotCount_; }
  uint32_t Count() const { return count_; }
  // Slot i (0 .. SlotCount() - 1), and the guards at -1 and SlotCount().
  const Slot& SlotAt(int32_t i) const { return slots_[i + 1]; }

 private:
  NetIdTable(Slot* slots, uint32_t slotCount);
  // The slot holding `id`, or -1.
  int64_t IndexOf(uint32_t id) const;

  Slot* slots_;  // slotCount_ + 2, guards at both ends
  uint32_t slotCount_;
  uint32_t count_ = 0;
};

// The process's table while the network is active, else null.
NetIdTable* GetNetIdTable();
