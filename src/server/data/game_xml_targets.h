#pragma once

// Where the XML layer's game vocabularies deliver what they read: "data/game.xml" to the core
// game and its level list, "data/locks.xml" to the unlock table, a shared mode file
// ("data/shared/mctowbob.xml" and its siblings) to the name table chosen before the parse,
// and "data/version.xml" to the version values. The program's targets forward to the level
// list and the unlock table; tests install their own.

#include <cstdint>

struct LevelRecord;
class CLockRecord;

class GameXmlTarget {
 public:
  virtual ~GameXmlTarget() = default;
  // The core game's flag that makes the "game" element pass unread.
  virtual bool SkipsGameElement() = 0;
  // The number of levels that the file announces.
  virtual void SetLevelCount(int32_t count) = 0;
  // The key of the "game" element, handed over at its end.
  virtual void SetGameKey(uint32_t key) = 0;
  // The record of the level with this name, added when new; none when the list is full.
  virtual LevelRecord* FindOrAddLevel(const char* name) = 0;
};

class UnlockXmlTarget {
 public:
  virtual ~UnlockXmlTarget() = default;
  // True when the table took the lock; otherwise the caller still owns it.
  virtual bool RegisterAwardLock(int32_t index, CLockRecord* lock, int32_t awardNumber) = 0;
  virtual bool RegisterAppearanceLock(uint32_t appearanceHash, CLockRecord* lock) = 0;
  // The statistic detail index of a weapon name hash.
  virtual int32_t WeaponStatCategory(uint32_t weaponHash) = 0;
};

// A table of level names that a shared mode file fills. Its mode says how an entry reads:
// 0 by index with the successors after an Axis and an Allied win, 1 with a number chosen by
// the mode code, 2 with the mode code as it is.
class ModeNameTable {
 public:
  virtual ~ModeNameTable() = default;
  virtual uint8_t Mode() const = 0;
  virtual void SetEntry(int32_t index, const char* name, int32_t axisSuccessor,
                        int32_t alliedSuccessor) = 0;
  virtual void AppendEntry(const char* name, int32_t value) = 0;
};

// The two 16-bit values of "data/version.xml"; nothing in this program reads them.
struct GameVersionValues {
  uint16_t first = 0;
  uint16_t second = 0;
};
extern GameVersionValues gGameVersionValues;

// The core game, its level list and its unlock table.
GameXmlTarget& ProgramGameXmlTarget();
UnlockXmlTarget& ProgramUnlockXmlTarget();
