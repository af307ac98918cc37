/*
 * Connects the XML readers to the program's own tables. Both targets are stateless adapters: each
 * call goes straight to the level list, the unlock table or the weapon categories, so whatever a
 * parse delivers lives there and not in the target.
 */
#include "server/data/game_xml_targets.h"

#include "server/data/level_list.h"
#include "server/data/unlock_table.h"
#include "server/data/weapon_stat_categories.h"

GameVersionValues gGameVersionValues;

namespace {

class ProgramGameTarget final : public GameXmlTarget {
 public:
  // The list is made once; a further "game" element would make it anew under the records
  // already handed out.
  bool SkipsGameElement() override { return GetLevelList().Exists(); }
  void SetLevelCount(int32_t count) override { GetLevelList().Create(count); }
  void SetGameKey(uint32_t key) override { GetLevelList().SetGameKey(key); }
  LevelRecord* FindOrAddLevel(const char* name) override {
    return GetLevelList().AddLevel(name, kLevelTypeByName);
  }
};

class ProgramUnlockTarget final : public UnlockXmlTarget {
 public:
  // The table's answer must be passed on unchanged, because it settles who owns the lock
  // afterwards.
  bool RegisterAwardLock(int32_t index, CLockRecord* lock, int32_t awardNumber) override {
    return UnlockTable_RegisterAwardLock(index, lock, awardNumber);
  }
  bool RegisterAppearanceLock(uint32_t appearanceHash, CLockRecord* lock) override {
    return UnlockTable_RegisterAppearanceLock(appearanceHash, lock);
  }
  int32_t WeaponStatCategory(uint32_t weaponHash) override {
    return GetWeaponStatCategory(weaponHash);
  }
};

}  // namespace

// One target serves every parse; it is made at the first call and callers must not delete it.
GameXmlTarget& ProgramGameXmlTarget() {
  static ProgramGameTarget target;
  return target;
}

UnlockXmlTarget& ProgramUnlockXmlTarget() {
  static ProgramUnlockTarget target;
  return target;
}
