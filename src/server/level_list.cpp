#include "server/level_list.h"

#include "loading/xmlparser.h"

// TODO(pending): level list and the tables built from it.
void LevelList::Create(int32_t) {}
void LevelList::SetGameKey(uint32_t) {}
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
void ReadLocksXml() {
  // TODO(pending): level list: clear the award and appearance locks and make the mission and
  // campaign locks first.
  XmlParser::ParseFile("data/locks.xml");
}
bool UnlockTable_RegisterAwardLock(int32_t, CLockRecord*, int32_t) { return false; }
bool UnlockTable_RegisterAppearanceLock(uint32_t, CLockRecord*) { return false; }
int32_t GetWeaponStatCategory(uint32_t) { return 4; }
void FreeUnlockLocks() {}
void DeleteUnlockTable() {}
void CreateNameTable() {}
void DeleteNameTable() {}
void NameTable_ResetReadCounter() {}
