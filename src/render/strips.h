#pragma once

// Strips: short chains of points (a position, a second vector and a remaining life each) that
// an effect extends point by point and that expire with age. The level data's "StripType"
// records give the types; `StripRegistry` keeps them and one pool of strip points, made at
// every level load with the common data's size and freed at teardown. A strip's points are
// 16-bit indices into that pool. No operation of the server makes a strip; the registry and
// its pool exist because the level data and its settings name them. Main thread only.

#include <cstdint>
#include <list>
#include <vector>

#include "engine/math/vector.h"
#include "engine/resource_types.h"
#include "object/render/render_node.h"
#include "object/scene/game_object.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

// The index of no point; the pool therefore holds at most 0xFFFE records.
constexpr uint16_t kStripNoPoint = 0xFFFF;
constexpr uint32_t kStripPointPoolMax = 0xFFFE;
constexpr float kStripTicksPerSecond = 59.94f;

// The keys of a "StripType" record's fields.
namespace StripTypeKey {
constexpr uint32_t kId = 0xE9915EB8u;
constexpr uint32_t kResource = 0x2F424725u;
constexpr uint32_t kFirstParameter = 0x8C1A452Fu;
constexpr uint32_t kSecondParameter = 0xF54DE50Fu;
constexpr uint32_t kMaxPoints = 0x6EA8B1AAu;
constexpr uint32_t kLifetime = 0x3DE73088u;  // seconds; stored in ticks
}  // namespace StripTypeKey

struct StripType {
  int32_t id = 0;
  void* resource = nullptr;
  float firstParameter = 0.0f;
  float secondParameter = 0.0f;
  uint32_t maxPoints = 64;
  float lifetime = 0.0f;  // ticks
};

struct StripPoint {
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  RQ::Vector3 vector{0.0f, 0.0f, 0.0f};
  uint8_t isBreak = 0;
  float life = 0.0f;  // ticks
  // While the record is free: the next free record and its own index.
  uint16_t nextFree = kStripNoPoint;
  uint16_t ownIndex = kStripNoPoint;
};

class CEffectStrip;

class CStripRegistryBase {
 public:
  virtual ~CStripRegistryBase() = default;
  virtual void InitPointPool(uint32_t poolSize) { (void)poolSize; }
  virtual CEffectStrip* CreateStrip(int32_t typeId) = 0;
  virtual void DestroyStrip(CEffectStrip* strip) = 0;
};

inline constexpr char kStripRegistryTag[] = "StripRegistry";

class StripRegistry final : public CStripRegistryBase,
                            public PoolAllocated<kPoolRender, kStripRegistryTag> {
 public:
  // The registry, made when missing (null only when the RENDER pool is out of room).
  static StripRegistry* Get();
  // The registry when it exists.
  static StripRegistry* Current();
  // Deletes the registry.
  static void Delete();

  // Frees the pool and the types.
  ~StripRegistry() override;

  // The pool of poolSize records (0xFFFF or more: 0xFFFE; 0: no record), all free, record 0
  // first. A pool already made is freed first, and the strips forget their points.
  void InitPointPool(uint32_t poolSize) override;
  // The level's teardown: the pool freed, the types emptied.
  void LevelTeardown();
  // A strip of the first type with the id, under the scene root; null for an unknown id or
  // when the RENDER pool is out of room.
  CEffectStrip* CreateStrip(int32_t typeId) override;
  // Deleted at once; null does nothing.
  void DestroyStrip(CEffectStrip* strip) override;

  // A new type with the defaults, at the end of the type array.
  StripType& AppendType();
  const std::vector<StripType>& Types() const { return m_types; }
  const StripType* FindType(int32_t typeId) const;

  uint32_t PoolSize() const { return m_poolSize; }
  uint16_t FreeHead() const { return m_freeHead; }
  uint32_t FreeCount() const;
  // The record at the index, null outside the pool.
  StripPoint* Point(uint16_t index);
  // The first free record, taken off the free list; kStripNoPoint when none is free.
  uint16_t TakeFree();
  // Back at the front of the free list.
  void PushFree(uint16_t index);

  // The strips the registry made, told when the pool goes.
  void Forget(CEffectStrip* strip);

 private:
  void FreePool();

  uint16_t m_freeHead = kStripNoPoint;
  std::vector<StripType> m_types;
  uint32_t m_poolSize = 0;
  StripPoint* m_points = nullptr;
  std::vector<CEffectStrip*> m_strips;
};

// The "StripType" handler: a type record per entry, filled by the six keys.
class StripTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  // Registers under "StripType".
  StripTypeHandler();
  // Unregisters "StripType".
  ~StripTypeHandler() override;
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void* AllocateFieldBuffer(const uint32_t*, uint32_t, uint32_t) override { return nullptr; }
  bool OnFieldChunk(const uint32_t*, uint32_t, const RQ::FieldChunk*) override { return false; }
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;
  bool WantsFieldBuffer() override { return false; }

 private:
  // The registry's type that the fields fill, by index (the array may grow meanwhile).
  int32_t m_current = -1;
};

inline constexpr char kEffectStripTag[] = "CEffectStrip";

class CEffectStrip final : public CGameObject, public PoolAllocated<kPoolRender, kEffectStripTag> {
 public:
  CEffectStrip(StripRegistry& registry, const StripType& type);
  // Its points go back to the pool.
  ~CEffectStrip() override;

  // dt in ticks: with a lifetime above 0, every point ages and the expired ones go back.
  void Update(float dt) override;
  virtual void ReleasePoints();
  // A point at the newest end (recycling the oldest when the strip is full or the pool
  // empty) with the strip's lifetime; null when there is none to take.
  virtual StripPoint* AddPoint(const RQ::Vector3& position, const RQ::Vector3& vector,
                               uint32_t unused1, uint32_t unused2);
  // The newest point moved (a break stays as it is); a first point when there is none.
  virtual StripPoint* UpdateLastPoint(const RQ::Vector3& position, const RQ::Vector3& vector,
                                      uint32_t unused1, uint32_t unused2);
  // A break point after the newest, unless there is none or it is a break.
  virtual void AddBreak();
  virtual float GetFirstParameter() const { return m_type.firstParameter; }

  const std::list<uint16_t>& Points() const { return m_points; }
  int32_t PointCount() const { return m_count; }
  float Lifetime() const { return m_lifetime; }
  const StripType& Type() const { return m_type; }
  EffectRenderNode& Node() { return m_node; }

  // The pool went: the indices mean nothing now.
  void ForgetPoints();

 private:
  uint16_t AllocatePoint();
  StripPoint* Newest();

  StripRegistry& m_registry;
  EffectRenderNode m_node;
  std::list<uint16_t> m_points;
  int32_t m_count = 0;
  // A copy: the registry's array grows while a level's types are read, and empties at its
  // teardown.
  StripType m_type;
  float m_lifetime;
};

// The module functions of the start-up and shutdown lists: the registry and the handler,
// each made once; deleted at shutdown.
void Strips_Init();
void Strips_Shutdown();
StripTypeHandler* Strips_Handler();
