#pragma once

// The static object types of a level: one record per model id, read from the level's resource
// stream under "StaticObjectType", sorted and fixed up when the level's object pools are made.
// The spawns of static and thrown objects find their record here. Main thread only.

#include <cstdint>

#include "engine/resource_types.h"
#include "loading/resourcemanager/record_table.h"
#include "object/props/shape_instance.h"

namespace StaticTypeField {
// The meshes are the shared RQ::FieldKey::kMesh.
constexpr uint32_t kWord2 = 0x22fa65c8u;
constexpr uint32_t kFlags = 0x95ff1bb2u;
constexpr uint32_t kFirstOption = 0x83ddfa1du;
constexpr uint32_t kSecondOption = 0x093c1813u;
constexpr uint32_t kCategory = 0xd21e3d30u;
constexpr uint32_t kQueryWord = 0x24fec0d9u;
constexpr uint32_t kCollision5 = 0x9fe9e228u;
constexpr uint32_t kCollision6 = 0x9cbbab2eu;
constexpr uint32_t kCollision0 = 0xe1ec2cc8u;
constexpr uint32_t kCollision0Multiplayer = 0xb92cd2c7u;
constexpr uint32_t kCollision2 = 0x548813a6u;
constexpr uint32_t kCollision3 = 0x8641dc6eu;
constexpr uint32_t kCollision4 = 0x5beae6dfu;
constexpr uint32_t kThrownKind = 0x078dddda;
constexpr uint32_t kParamB = 0xeb7a7a5du;
constexpr uint32_t kParamA = 0x879fb252u;
constexpr uint32_t kWord25 = 0x6fc1dc98u;
constexpr uint32_t kRecycled = 0xbcca393fu;
constexpr uint32_t kLifetime = 0xcc67be18u;
constexpr uint32_t kHitResponse = 0x5eb98becu;
constexpr uint32_t kWord29 = 0xb1c12d50u;
constexpr uint32_t kWord30 = 0xa7d3c1dbu;
constexpr uint32_t kResource = 0xd93ca11du;
constexpr uint32_t kMeshBindingMode = 0x34097209u;
constexpr uint32_t kMotion = 0xf252a4deu;  // "Motion"
constexpr uint32_t kParamC = 0xcc31f458u;
}  // namespace StaticTypeField

constexpr uint32_t kStaticObjectTypeKey = 0x9c43602fu;  // "StaticObjectType"
constexpr uint32_t kStaticTypeThrownBit = 0x4u;
constexpr int32_t kStaticTypeMeshSlots = 8;

// One model's record. The collision words are carried as read into the spawn's description.
struct StaticObjectTypeRecord {
  int32_t modelId = 0;
  uint32_t headerWord = 0;
  uint32_t word2 = 0;
  uint32_t meshes[kStaticTypeMeshSlots] = {};
  uint32_t flags = 0;
  uint32_t firstOption = 1;
  uint32_t secondOption = 0;
  uint32_t categoryHash = 0;
  uint32_t queryWord = 0;  // collision word 1
  uint32_t collision5 = 0;
  uint32_t collision6 = 0;
  uint32_t collision0 = 0;
  uint32_t collision2 = 0;
  uint32_t collision3 = 0;
  uint32_t collision4 = 0;  // a bool
  uint32_t thrownKindHash = 0;
  float paramB = 0.0f;
  float paramA = 0.0f;
  float word25 = 0.0f;
  uint32_t recycled = 0;
  int32_t lifetimeTicks = 0;
  float hitResponse = 0.0f;
  uint32_t word29 = 0;
  float word30 = 0.0f;
  int32_t resourceValues[2] = {0, 0};
  uint32_t meshBindingMode = 0;
  // The model instance every object of the type shares, bound to the first mesh's shape record
  // when the level's pools are made.
  CShapeInstance modelInstance;
  uint32_t category = 0;  // 1 to 11, collision word 8
  uint32_t motion = 0;
  uint32_t resource = 0;
  float paramC = 0.0f;

  bool IsThrown() const { return (flags & kStaticTypeThrownBit) != 0; }
};

// The collision description a spawn fills for its caller; the owner word is pointer-sized.
struct StaticCollisionDescription {
  uint32_t words[7] = {};  // description words 0 to 6
  uintptr_t owner = 0;     // word 7
  uint32_t category = 0;   // word 8
};

// Category 1 to 11 of a category name hash, 0 for any other.
uint32_t StaticObjectCategory(uint32_t categoryHash);

class CStaticObjectTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  CStaticObjectTypeHandler() = default;
  ~CStaticObjectTypeHandler() override;
  CStaticObjectTypeHandler(const CStaticObjectTypeHandler&) = delete;
  CStaticObjectTypeHandler& operator=(const CStaticObjectTypeHandler&) = delete;

  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;
  // Reserves room for that many more records (at most 65,536 in all) in a block of the GAME
  // pool; a second summary grows the room. False when the pool cannot hold it.
  bool OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) override;

  // Sorted by model id, first meshes bound, options switched, categories computed.
  void FixUp();
  // Everything read is forgotten.
  void Clear();
  // The first record read of the model.
  const StaticObjectTypeRecord* Find(int32_t modelId) const;
  StaticObjectTypeRecord* FindMutable(int32_t modelId);
  int32_t Count() const { return m_records.Count(); }
  int32_t Reserved() const { return m_records.Capacity(); }
  // By model id once fixed up, before that in the order read.
  const StaticObjectTypeRecord& At(int32_t index) const { return *m_records.Ordered(index); }

 private:
  RecordTable<StaticObjectTypeRecord, &StaticObjectTypeRecord::modelId> m_records{
      "StaticObjectType"};
  int32_t m_meshCount = 0;
};

// Is a multiplayer session (the key 0xb92cd2c7 then also writes collision word 0); the world
// update's services answer unless a test installs its own (null puts them back).
void StaticObjectTypes_SetMultiplayerQuery(bool (*isMultiplayer)());

CStaticObjectTypeHandler* StaticObjectTypes_Handler();
// The sort and fix-up of the level's records.
void StaticObjectTypes_FixUp();
// The level's records forgotten at its end; the next level's summaries reserve afresh.
void StaticObjectTypes_Clear();
// Prints "StaticObjectType - level '<name>': N records, T thrown" on the general channel.
void StaticObjectTypes_PrintSummary(const char* levelName);
const StaticObjectTypeRecord* StaticObjectTypes_Find(int32_t modelId);
// Word 15 of the model's record, 0 when it has none.
uint32_t StaticObjectTypes_QueryWord(int32_t modelId);
