#pragma once

// The one place where characters are made and unmade: three named pools (soldiers, avatar
// bodies with plain characters, player weapons with player arms) sized when a level loads,
// the animated-object records that say how a character is set up, and the creation of a
// character of a kind in place. The start-up list makes the factory, the shutdown list
// deletes it. Main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "engine/resource_types.h"
#include "loading/resourcemanager/record_table.h"
#include "object/base/object_pool.h"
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

// One animated-object record ("AnimObjectType" and "LightAnimObjectType" entries): how a
// character of that id is built. The stored record's 68 bytes, with typed pointers.
struct AnimObjectRecord {
  uint32_t dropModelId = 0;
  uint32_t unusedWords[2] = {0, 0};  // head and gear index; the factory reads neither
  const CharacterShapeSet* shapeSet = nullptr;
  uint32_t renderWord = 0;
  uint32_t id = 0;
  float scale = 1.0f;
  uint8_t flags[3] = {0, 0, 0};  // the flag byte, no shadow, textured
  uint32_t bodyWords[3] = {0, 0, 0};
  uint32_t soldierWords[2] = {0, 0};
  uint32_t nameKey = 0;  // never read from the data
  uint32_t voiceSet = 0;
  const Kesta::Character::Skeleton* skeleton = nullptr;
  uint32_t propModelId = 0;
};

constexpr int32_t kAnimObjectRecordFlag = 0;
constexpr int32_t kAnimObjectRecordNoShadow = 1;
constexpr int32_t kAnimObjectRecordTextured = 2;

// The handler of both animated-object data types and the records it reads: the summaries
// announce the room, each entry fills the next record, and records never move once made. Made
// and registered with the factory, unregistered when it goes.
class CAnimObjectTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  // No level announces more; a summary beyond it would only ask for memory it never fills.
  static constexpr int32_t kMostRecords = 1 << 14;

  CAnimObjectTypeHandler();
  ~CAnimObjectTypeHandler() override;
  CAnimObjectTypeHandler(const CAnimObjectTypeHandler&) = delete;
  CAnimObjectTypeHandler& operator=(const CAnimObjectTypeHandler&) = delete;

  bool OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) override;
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;
  bool WantsFieldBuffer() override { return false; }

  // A record made without a stream (benchmarks, tests): taken as it is, room or not.
  void Add(const AnimObjectRecord& record);
  // By id, for the look-up's bisection.
  void Sort();
  // The first record of the id; null when there is none.
  const AnimObjectRecord* Find(uint32_t id) const;
  // Level end: records, room, warnings and shape sets are forgotten.
  void Clear();
  int32_t Count() const { return m_records.Count(); }
  // Index below Count(): by id once sorted, before that in the order read.
  const AnimObjectRecord& At(int32_t index) const { return *m_records.Ordered(index); }
  int32_t Room() const { return m_records.Capacity(); }
  bool Registered() const { return m_registered; }

 private:
  // 0 for "AnimObjectType", 1 for "LightAnimObjectType".
  int32_t TypeIndex(const uint32_t* typeKey) const;
  void WarnOnce(const uint32_t* typeKey, const std::string& what);
  const CharacterShapeSet* ShapeSetOf(const RQ::FieldRecord* field);

  RecordTable<AnimObjectRecord> m_records{"AnimObjectType"};
  int32_t m_textureFields = 0;
  RQ::NameKey m_keys[2];
  bool m_warned[2] = {false, false};
  bool m_registered = false;
  // The shape sets of the collision blocks named, one per block; a deque keeps them in place.
  std::deque<std::pair<const void*, CharacterShapeSet>> m_shapeSets;
};

// The records a factory reads are its handler's.
using AnimObjectRecordTable = CAnimObjectTypeHandler;

// The factory's interface, for the code that only makes and unmakes characters. Deleted
// through the program's global delete, which gives the block back to the memory manager.
class CCharacterFactoryBase {
 public:
  CCharacterFactoryBase() = default;
  virtual ~CCharacterFactoryBase() = default;
  CCharacterFactoryBase(const CCharacterFactoryBase&) = delete;
  CCharacterFactoryBase& operator=(const CCharacterFactoryBase&) = delete;
  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept;

  virtual void SetUpPools(const CharacterPoolSettings& settings) = 0;
  virtual void ResetPools() = 0;
  virtual void ReleasePools() = 0;
  virtual CCharacter* Create(uint32_t id, int32_t kind, ScriptObject* arg) = 0;
  virtual uint32_t SetBodyRecord(CAvatarBody* body, uint32_t id) = 0;
  virtual void Destroy(CCharacter* character) = 0;
};

class CCharacterFactory : public CCharacterFactoryBase {
 public:
  static constexpr int32_t kDefaultSoldiers = 16;
  static constexpr int32_t kDefaultAvatarBodies = 4;
  static constexpr int32_t kNetworkedAvatarBodies = 32;
  static constexpr int32_t kDefaultPlayerWeapons = 12;

  CCharacterFactory();
  // The pools' blocks go back, last first.
  ~CCharacterFactory() override;

  // Sorts the records, then sizes and fills the three pools from the settings.
  void SetUpPools(const CharacterPoolSettings& settings) override;
  // Every live character is destroyed; the blocks stay.
  void ResetPools() override;
  // Every live character is destroyed and the blocks go back; the records are forgotten.
  void ReleasePools() override;
  // A character of the kind from the record of the id; null when there is no record, the
  // kind is unknown or its pool is full (or not made).
  CCharacter* Create(uint32_t id, int32_t kind, ScriptObject* arg) override;
  // The drop model id of the record (kept in the body); 0 without a record or a model.
  uint32_t SetBodyRecord(CAvatarBody* body, uint32_t id) override;
  // Destroys in place and frees the element; null is ignored.
  void Destroy(CCharacter* character) override;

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
