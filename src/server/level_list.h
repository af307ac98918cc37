#pragma once

#include <cstdint>

// TODO(pending): the level list, campaign tables, name table and unlock table.
class LevelList {
 public:
  // The record of the level, added under the level type when new; none when the list is full.
  void* AddLevel(const char* name, int32_t levelType);
  // Makes the level with this name hash current (0: the first level).
  void MakeCurrent(uint32_t nameHash);
  // Level type of the current record; -1 when there is none.
  int32_t CurrentLevelType() const;
  void Free();
};

LevelList& GetLevelList();

void BuildCampaignMissionTables();
void CreateUnlockTable();
void ReadLocksXml();
void FreeUnlockLocks();
void DeleteUnlockTable();
void CreateNameTable();
void DeleteNameTable();
