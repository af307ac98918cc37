#include "server/level_list.h"

// TODO(pending): level list and the tables built from it.
void* LevelList::AddLevel(const char*, int32_t) { return nullptr; }
void LevelList::MakeCurrent(uint32_t) {}
int32_t LevelList::CurrentLevelType() const { return -1; }
void LevelList::Free() {}

LevelList& GetLevelList() {
  static LevelList list;
  return list;
}

void BuildCampaignMissionTables() {}
void CreateUnlockTable() {}
void ReadLocksXml() {}
void FreeUnlockLocks() {}
void DeleteUnlockTable() {}
void CreateNameTable() {}
void DeleteNameTable() {}
