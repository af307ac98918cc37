#include "anim/runtime_rigs/mmg_definitions.h"

#include "system/memory_manager.h"
#include "system/pool_table.h"

MMGDefinitionTable& MMGDefinitionTable::Get() {
  static MMGDefinitionTable table;
  return table;
}

const MMGDefinition* MMGDefinitionTable::Find(uint32_t key) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (records_[i].key == key) return &records_[i];
  }
  return nullptr;
}

void MMGDefinitionTable::Clear() {
  PoolFreeIfSet(kPoolAi, records_);
  records_ = nullptr;
  count_ = capacity_ = 0;
}
