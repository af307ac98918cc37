/*
 * Maps live net ids to session entries in a fixed array taken from the network pool. Insert, Find
 * and Remove all go through IndexOf, which walks from id mod slot count until it meets the id or
 * an empty slot. That walk is only right while no gap lies inside a probe run, which is why Remove
 * rebuilds the run behind the slot it empties.
 */
#include "net/objects/net_id_table.h"

#include <new>

#include "net/objects/net_host_hooks.h"

namespace {

constexpr uint32_t kNetIdTablePrimes[] = {
    53,       97,       193,       389,       769,       1543,      3079,
    6151,     12289,    24593,     49157,     98317,     196613,    393241,
    786433,   1572869,  3145739,   6291469,   12582917,  25165843,  50331653,
    100663319, 201326611, 402653189, 805306457, 1610612741, 3221225473u};

}  // namespace

// The list ascends, so the first match is the smallest that fits: a basis of 769 gives 769, and
// 1000 gives 1543.
uint32_t NetIdTable::SlotCountFor(uint32_t basis) {
  for (uint32_t prime : kNetIdTablePrimes) {
    if (prime >= basis) return prime;
  }
  return kNetIdTablePrimes[sizeof(kNetIdTablePrimes) / sizeof(kNetIdTablePrimes[0]) - 1];
}

// Logical slot i lives at slots_[i + 1], which leaves both ends of the array to the guards.
NetIdTable::NetIdTable(Slot* slots, uint32_t slotCount) : slots_(slots), slotCount_(slotCount) {
  slots_[0] = {kGuard, nullptr};
  for (uint32_t i = 1; i <= slotCount_; ++i) slots_[i] = {kEmpty, nullptr};
  slots_[slotCount_ + 1] = {kGuard, nullptr};
}

NetIdTable* NetIdTable::Create(uint32_t basis) {
  // The largest prime that passes the limit below is 12582917; the next one, 25165843, is refused.
  const uint32_t slotCount = SlotCountFor(basis);
  // The list's largest primes cannot be had on any machine this runs on; refuse before the
  // multiplication could wrap.
  if (slotCount > (1u << 24)) return nullptr;
  void* tableMemory = NetPoolAlloc(sizeof(NetIdTable));
  void* slotMemory = NetPoolAlloc(sizeof(Slot) * (static_cast<size_t>(slotCount) + 2));
  if (tableMemory == nullptr || slotMemory == nullptr) {
    NetPoolFree(tableMemory);
    NetPoolFree(slotMemory);
    return nullptr;
  }
  return new (tableMemory) NetIdTable(new (slotMemory) Slot[slotCount + 2], slotCount);
}

void NetIdTable::Destroy(NetIdTable* table) {
  if (table == nullptr) return;
  // Read before the destructor runs, since the table's members may not be used afterwards.
  Slot* slots = table->slots_;
  table->~NetIdTable();
  NetPoolFree(slots);
  NetPoolFree(table);
}

bool NetIdTable::Insert(uint32_t id, SessionEntry* entry) {
  // Ruling out a duplicate first lets the loop take the first empty slot it meets.
  if (id == kEmpty || id == kGuard || count_ >= slotCount_ || IndexOf(id) >= 0) return false;
  uint32_t i = id % slotCount_;
  for (uint32_t probes = 0; probes < slotCount_; ++probes) {
    Slot& slot = slots_[i + 1];
    if (slot.id == kEmpty) {
      slot = {id, entry};
      ++count_;
      return true;
    }
    i = i + 1 == slotCount_ ? 0 : i + 1;
  }
  return false;
}

int64_t NetIdTable::IndexOf(uint32_t id) const {
  if (id == kEmpty || id == kGuard) return -1;
  uint32_t i = id % slotCount_;
  for (uint32_t probes = 0; probes < slotCount_; ++probes) {
    const Slot& slot = slots_[i + 1];
    if (slot.id == id) return i;
    if (slot.id == kEmpty) return -1;
    i = i + 1 == slotCount_ ? 0 : i + 1;
  }
  return -1;
}

SessionEntry* NetIdTable::Find(uint32_t id) const {
  const int64_t i = IndexOf(id);
  return i < 0 ? nullptr : slots_[i + 1].entry;
}

bool NetIdTable::Remove(uint32_t id) {
  const int64_t found = IndexOf(id);
  if (found < 0) return false;
  uint32_t i = static_cast<uint32_t>(found);
  // With 53 slots, ids 1, 54 and 107 all start at slot 1 and fill slots 1 to 3. Removing 1 moves
  // 54 to slot 1 and 107 to slot 2.
  slots_[i + 1] = {kEmpty, nullptr};
  --count_;
  // The rest of the run, each taken out and inserted again; at most every other slot.
  for (uint32_t steps = 1; steps < slotCount_; ++steps) {
    i = i + 1 == slotCount_ ? 0 : i + 1;
    const Slot moved = slots_[i + 1];
    if (moved.id == kEmpty) break;
    // The slot must be emptied before Insert, which would otherwise find the id still present and
    // refuse it. Insert restores the count taken off here.
    slots_[i + 1] = {kEmpty, nullptr};
    --count_;
    Insert(moved.id, moved.entry);
  }
  return true;
}
