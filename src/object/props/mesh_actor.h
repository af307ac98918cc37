#pragma once

// Level entities and mesh actors. A level entity is a game object that a level places or spawns
// and that runs scripted gags, with an id (also the hash of the gag it runs when activated), a
// wait timer and a hidden/spawned flag pair. A mesh actor is the level entity that shows a mesh
// of a "MeshActorType" record and lives in the "MeshActors" pool. The handler of that type keeps
// the level's records (at most 32) and the pool (128 actors). Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/resource_types.h"
#include "object/base/object_pool.h"
#include "object/base/weak_ref.h"
#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/entity/script_entity.h"
#include "object/props/animated_prop.h"
#include "object/props/shape_instance.h"
#include "object/scene/game_object.h"

// One "MeshActorType" entry: the model found by the "Mesh" field's resource name, the entry's id
// and the instance bound to the model at the objects stage.
struct MeshActorTypeRecord {
  const void* model = nullptr;
  uint32_t modelSize = 0;
  uint32_t id = 0;
  CShapeInstance shapeInstance;
};

class CLevelEntity : public CGameObject, public CScriptEntity, public CEventReceiver {
 public:
  static constexpr uint8_t kHiddenBit = 0x01;
  static constexpr uint8_t kSpawnedBit = 0x02;

  // Hidden; spawned when flagArgument is 0.
  CLevelEntity(uint32_t entityId, int32_t flagArgument);
  // A spawned entity that shows leaves the scene; the timer stops.
  ~CLevelEntity() override;

  // A hidden spawned entity joins the scene; the gag named by the id runs from action 0.
  void Activate();
  // Keeps the record of that id when there is one.
  void SetMeshActorType(uint32_t typeId);
  // The entity's pool part; null for an entity that lives outside a pool.
  virtual CPooledObject* GetPooledObject();

  // CGameObject
  bool GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const override;
  CEventReceiver* GetEventReceiver() override { return this; }
  using CGameObject::GetEventReceiver;
  const char* GetName() const override { return "CLevelEntity"; }
  using CGameObject::GetPosition;

  // CScriptEntity
  CObservable* GetOwningObject() override { return this; }
  void StopGag() override;
  void Wait(float ticks) override;
  CGameObject* GetGameObject() override { return this; }
  void GetPosition(RQ::Vector3* out) override;
  void GetTransform(RQ::Matrix4* out) override;

  // CEventReceiver
  void HandleEvent(const CMessage& message) override;

  uint32_t EntityId() const { return m_entityId; }
  uint8_t Flags() const { return m_flags; }
  bool IsHidden() const { return (m_flags & kHiddenBit) != 0; }
  bool IsSpawned() const { return (m_flags & kSpawnedBit) != 0; }
  const MeshActorTypeRecord* MeshActorType() const { return m_pMeshActorType; }
  uint32_t AwaitedMessage() const { return m_awaitedMessage; }
  const CEventTimer& WaitTimer() const { return m_waitTimer; }

 private:
  uint32_t m_entityId;
  CEventTimer m_waitTimer;
  uint8_t m_flags = kHiddenBit;
  const MeshActorTypeRecord* m_pMeshActorType = nullptr;
  uint32_t m_awaitedMessage = 0;
};

class CMeshActor final : public CLevelEntity, public CPooledObject {
 public:
  // kind 1: the actor gives itself back when its gag ends.
  CMeshActor(uint32_t id, int32_t kind, int32_t spawnedFlag);
  ~CMeshActor() override;

  CPooledObject* GetPooledObject() override { return this; }
  // With m_releaseWhenDone, a deferred destruction: the gag's own call is still running.
  void OnGagFinished() override;
  // Back to the "MeshActors" pool.
  void OnReleased() override;
  const char* GetName() const override { return "CMeshActor"; }

  // With a clip and a target: the clip advances and its sample, between the offsets, becomes
  // the local matrix. A clip that is over or a target that is gone ends a kind-1 actor; a
  // kind-0 actor waits for its owner, who would otherwise release a reused element.
  void Update(float dt) override;
  // The clip plays from its start; a clip that cannot be played leaves the actor clipless.
  bool SetClip(const CTransformClip* clip, int32_t mode);
  void SetTarget(CGameObject* target) { m_target = target; }
  void SetBaseMatrix(const RQ::Matrix4& base) { m_base = base; }
  void SetOffsets(const RQ::Matrix4& first, const RQ::Matrix4& second, const RQ::Matrix4& final);
  AnimPlayer& ClipPlayer() { return m_clipPlayer; }

  bool ReleasesWhenDone() const { return m_releaseWhenDone != 0; }

 private:
  uint8_t m_releaseWhenDone;
  CWeakRef<CGameObject> m_target;
  RQ::Matrix4 m_base;
  AnimPlayer m_clipPlayer;
  RQ::Matrix4 m_offset1;
  RQ::Matrix4 m_offset2;
  RQ::Matrix4 m_finalOffset;
};

constexpr int32_t kMeshActorTypeRecords = 32;
constexpr int32_t kMeshActorPoolSize = 128;

class CMeshActorTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  CMeshActorTypeHandler();
  ~CMeshActorTypeHandler() override;

  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;
  void* AllocateFieldBuffer(const uint32_t*, uint32_t, uint32_t) override { return nullptr; }
  bool WantsFieldBuffer() override { return false; }

  // Sorted by id; every instance bound to its record's model.
  void Finalise();
  // The record with that id (after Finalise), else null.
  const MeshActorTypeRecord* Find(uint32_t id) const;
  // Null when the pool is full; otherwise an actor bound to its element and to its id's record.
  CMeshActor* CreateActor(uint32_t id, int32_t kind, int32_t spawnedFlag);
  // Every actor back in the pool, every record forgotten: they point at level resources.
  void LevelEnd();

  int32_t Count() const { return m_count; }
  const MeshActorTypeRecord& At(int32_t index) const { return m_records[index]; }
  ObjectPool& Pool() { return m_pool; }

 private:
  MeshActorTypeRecord m_records[kMeshActorTypeRecords];
  int32_t m_count = 0;
  bool m_open = false;
  bool m_refusedLogged = false;
  ObjectPool m_pool;
};

// The program's one handler, registered under "MeshActorType" (once; a second call does nothing).
void CreateMeshActorTypeHandler();
void DeleteMeshActorTypeHandler();
CMeshActorTypeHandler* MeshActorTypes_Handler();
// The objects stage's finalisation.
void MeshActorTypes_Finalise();
// The handler's CreateActor; null without a handler or with a full pool.
CMeshActor* MeshActorType_Create(uint32_t id, int32_t kind, int32_t spawnedFlag);
// Level logic's way of giving a level entity back to its pool; false for an object without one.
bool ReleasePooledObject(CGameObject* object);
