#include "server/level_list.h"

// TODO(pending): level list and the tables built from it.
LevelRecord* LevelList::AddLevel(const char*, int32_t) { return nullptr; }
void LevelList::MakeCurrent(uint32_t) {}
const LevelRecord* LevelList::CurrentRecord() const { return nullptr; }
int32_t LevelList::CurrentLevelType() const { return -1; }
void LevelList::Free() {}

LevelList& GetLevelList() {
  static LevelList list;
  return list;
}

void BuildCampaignMissionTables() {}
void NumberMissionRecords(SCoreGameSettings&) {}
void FindCurrentMission(int32_t, int32_t* campaign, int32_t* mission) {
  *campaign = -1;
  *mission = -1;
}
void CreateUnlockTable() {}
void EvaluateUnlocks() {}
void ReadLocksXml() {}
void FreeUnlockLocks() {}
void DeleteUnlockTable() {}
void CreateNameTable() {}
void DeleteNameTable() {}
void NameTable_ResetReadCounter() {}
