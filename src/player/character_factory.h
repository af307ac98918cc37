#pragma once

// The one place where characters are made and unmade: three named pools (soldiers, avatar
// bodies with plain characters, player weapons with player arms) sized when a level loads,
// the animated-object records that say how a character is set up, and the creation of a
// character of a kind in place. The start-up list makes the factory, the shutdown list
// deletes it. Main thread only.

#include <cstdint>
#include <vector>

#include "object/object_pool.h"
#include "player/character/character.h"
#include "player/character/character_hooks.h"

class CAvatarBody;
class CSoldier;

// The kinds Create builds.
enum CharacterKind : int32_t {
  kCharacterKindCharacter = 0,
  kCharacterKindAvatarBody = 1,
  kCharacterKindSoldier = 2,
  kCharacterKindPlayerWeapon = 3,
  kCharacterKindPlayerArms = 4,
};

// One animated-object record: how a character of that id is built.
struct AnimObjectRecord {
  uint32_t dropModelId = 0;
  uint32_t unusedWords[2] = {0, 0};
  const CharacterShapeSet* shapeSet = nullptr;
  uint32_t renderWord = 0;
  uint32_t id = 0;
  float scale = 1.0f;
  uint8_t flags[3] = {0, 0, 0};
  uint32_t bodyWords[3] = {0, 0, 0};
  uint32_t soldierWords[2] = {0, 0};
  uint32_t nameKey = 0;
  uint32_t voiceSet = 0;
  const Kesta::Character::Skeleton* skeleton = nullptr;
  uint32_t propModelId = 0;
};

// The records the factory reads. The data-type handler that fills it from the level's
// streams comes later; until then the level code (and tests) fill it.
class AnimObjectRecordTable {
 public:
  void Add(const AnimObjectRecord& record) { m_records.push_back(record); }
  // By id, for the look-up's bisection.
  void Sort();
  // The record of the id in the sorted table; null when there is none.
  const AnimObjectRecord* Find(uint32_t id) const;
  void Clear() { m_records.clear(); }
  int32_t Count() const { return static_cast<int32_t>(m_records.size()); }

 private:
  std::vector<AnimObjectRecord> m_records;
};

class CCharacterFactory {
 public:
  static constexpr int32_t kDefaultSoldiers = 16;
  static constexpr int32_t kDefaultAvatarBodies = 4;
  static constexpr int32_t kNetworkedAvatarBodies = 32;
  static constexpr int32_t kDefaultPlayerWeapons = 12;

  CCharacterFactory();
  // The pools' blocks go back, last first.
  virtual ~CCharacterFactory();
  CCharacterFactory(const CCharacterFactory&) = delete;
  CCharacterFactory& operator=(const CCharacterFactory&) = delete;

  // Sorts the records, then sizes and fills the three pools from the settings.
  virtual void SetUpPools(const CharacterPoolSettings& settings);
  // Every live character is destroyed; the blocks stay.
  virtual void ResetPools();
  // Every live character is destroyed and the blocks go back; the records are forgotten.
  virtual void ReleasePools();
  // A character of the kind from the record of the id; null when there is no record, the
  // kind is unknown or its pool is full (or not made).
  virtual CCharacter* Create(uint32_t id, int32_t kind, ScriptObject* arg);
  // The drop model id of the record (kept in the body); 0 without a record or a model.
  virtual uint32_t SetBodyRecord(CAvatarBody* body, uint32_t id);
  // Destroys in place and frees the element; null is ignored.
  virtual void Destroy(CCharacter* character);

  // The singleton; null before CreateFactory and after DestroyFactory.
  static CCharacterFactory* Instance();

  AnimObjectRecordTable& Records() { return m_records; }
  const ObjectPool& SoldierPool() const { return m_soldiers; }
  const ObjectPool& AvatarBodyPool() const { return m_avatarBodies; }
  const ObjectPool& PlayerWeaponPool() const { return m_playerWeapons; }

 private:
  ObjectPool m_soldiers;
  ObjectPool m_avatarBodies;
  ObjectPool m_playerWeapons;
  AnimObjectRecordTable m_records;
};

// The start-up and shutdown lists' calls: the factory (with its records) made and deleted.
void CreateFactory();
void DestroyFactory();
