#pragma once

// The mounted-gun definition table the AI owns: the "MMGDefinitionType" records, keyed by
// the name hash of the gun's definition name. Room comes from every type summary; records
// never move once read and an entry past the room is refused (one warning per summary).
// Look-ups see only records whose entry ended. Main thread only.

#include <cstdint>

#include "loading/resourcemanager/record_table.h"

struct MMGDefinition {
  uint32_t key = 0;
  uint32_t rigDefinition = 0;
  uint32_t playerWeapon = 0;
  uint32_t soldierWeapon = 0;
  uint32_t modelA = 0;
  uint32_t modelB = 0;
};

class MMGDefinitionTable {
 public:
  static MMGDefinitionTable& Get();
  // The first filled record whose key equals `key`, or null.
  const MMGDefinition* Find(uint32_t key) const { return records_.Find(key); }
  // Frees the records to their pool and zeroes the counts.
  void Clear() { records_.Release(); }
  uint32_t Count() const { return static_cast<uint32_t>(records_.Count()); }
  // The room every summary announced.
  uint32_t TotalCount() const { return static_cast<uint32_t>(records_.Capacity()); }
  RecordTable<MMGDefinition, &MMGDefinition::key>& Records() { return records_; }

 private:
  RecordTable<MMGDefinition, &MMGDefinition::key> records_{"MMGDefinitionType", kPoolAi};
};
