/*
 * Runs level entities from their first gag to their return to the pool, and keeps the records
 * their meshes come from. The handler fills a record through OnEntryBegin, OnField and OnEntryEnd;
 * Finalise must then sort them before the binary search in Find can work. CreateActor takes a pool
 * element and links it to its record. A gag moves on when HandleEvent meets the awaited message,
 * while CMeshActor::Update turns clip samples into the local matrix until the clip or its target
 * is gone.
 */
#include "object/props/mesh_actor.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/name_hash.h"
#include "loading/resourcemanager/file_types.h"
#include "object/base/deferred_release.h"
#include "platform/print.h"

namespace {

CMeshActorTypeHandler* gMeshActorTypeHandler = nullptr;

const RQ::NameKey& MeshActorTypeNameKey() {
  static const RQ::NameKey key("MeshActorType");
  return key;
}


}  // namespace

// ---- level entity ----

CLevelEntity::CLevelEntity(uint32_t entityId, int32_t flagArgument) : m_entityId(entityId) {
  // The argument is inverted: 0 gives the flags 0x01 | 0x02 = 0x03, hidden and spawned. Any other
  // value leaves 0x01, and such an entity is never attached or detached here.
  if (flagArgument == 0) m_flags |= kSpawnedBit;
}

CLevelEntity::~CLevelEntity() {
  // Mirrors Activate: only a spawned entity whose hidden bit was cleared has been queued for the
  // scene.
  if (IsSpawned() && !IsHidden()) QueueDetach(this);
  m_waitTimer.Stop();
}

void CLevelEntity::Activate() {
  // Tested before the hidden bit is cleared, so a second Activate attaches nothing but still runs
  // the gag again.
  if (IsHidden() && IsSpawned()) QueueAttach(this, nullptr);
  m_flags &= static_cast<uint8_t>(~kHiddenBit);
  RunGagByHash(m_entityId, 0);
}

void CLevelEntity::SetMeshActorType(uint32_t typeId) {
  if (gMeshActorTypeHandler == nullptr) return;
  if (const MeshActorTypeRecord* record = gMeshActorTypeHandler->Find(typeId)) {
    m_pMeshActorType = record;
  }
}

CPooledObject* CLevelEntity::GetPooledObject() { return nullptr; }

bool CLevelEntity::GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const {
  if (m_pMeshActorType == nullptr) return false;
  const CShapeInstance& shape = m_pMeshActorType->shapeInstance;
  const uint32_t index = shape.FindAttachPoint(nameHash);
  if (index == CShapeInstance::kNoAttachPoint) return false;
  const MeshAttachPoint* point = shape.GetAttachPoint(static_cast<int32_t>(index));
  if (point == nullptr) return false;
  // The matrix goes out as the record holds it, without the entity's world matrix applied.
  std::memcpy(out.m, point->matrix, sizeof(out.m));
  return true;
}

void CLevelEntity::StopGag() {
  ClearGag();
  m_waitTimer.Cancel();
  // With 0 here, an expiry message that still arrives is ignored by HandleEvent.
  m_awaitedMessage = 0;
}

void CLevelEntity::Wait(float ticks) {
  if (ticks == 0.0f) {
    RunNext();
    return;
  }
  // Set before the timer starts: a time that is not above 0 fires within StartTimer.
  m_awaitedMessage = kMsgWaitTimerExpired;
  m_waitTimer.StartTimer(ticks, kMsgWaitTimerExpired, this);
}

void CLevelEntity::GetPosition(RQ::Vector3* out) {
  if (out != nullptr) CGameObject::GetPosition(*out);
}

void CLevelEntity::GetTransform(RQ::Matrix4* out) {
  if (out != nullptr) *out = WorldMatrix();
}

void CLevelEntity::HandleEvent(const CMessage& message) {
  if (m_pGag == nullptr || m_awaitedMessage == 0 || message.GetTypeId() != m_awaitedMessage) {
    return;
  }
  // The wait is over; a later copy of the message must not advance the gag again.
  m_awaitedMessage = 0;
  // Runs after the clearing, because the next action may call Wait and set a new awaited message
  // that has to survive.
  RunNext();
}

// ---- mesh actor ----

CMeshActor::CMeshActor(uint32_t id, int32_t kind, int32_t spawnedFlag)
    : CLevelEntity(id, spawnedFlag), m_releaseWhenDone(kind == 1 ? 1 : 0) {
  m_base.Identity();
  m_offset1.Identity();
  m_offset2.Identity();
  m_finalOffset.Identity();
}

bool CMeshActor::SetClip(const CTransformClip* clip, int32_t mode) {
  m_clipPlayer.SetMode(mode);
  return m_clipPlayer.Start(clip);
}

void CMeshActor::SetOffsets(const RQ::Matrix4& first, const RQ::Matrix4& second,
                            const RQ::Matrix4& final) {
  m_offset1 = first;
  m_offset2 = second;
  m_finalOffset = final;
}

void CMeshActor::Update(float dt) {
  const CTransformClip* clip = m_clipPlayer.Clip();
  if (clip == nullptr) return;
  // Only a play-once clip can run out: with a length of 2.0 it is over at time 2.0, while the
  // other modes count as running at any time.
  const bool running = m_clipPlayer.Mode() != kAnimPlayOnce || m_clipPlayer.Time() < clip->Length();
  const bool playing = m_target.get() != nullptr && running;
  if (!playing) {
    // Update can come round again before the deferred release happens; the schedule test keeps it
    // from asking twice.
    if (m_releaseWhenDone != 0 && !DeferredRelease::IsScheduled(this)) Destroy(1);
    return;
  }
  m_clipPlayer.Advance(dt);
  RQ::Matrix4 matrix = m_base;
  RQ::Matrix4 sample;
  m_clipPlayer.Sample(sample);
  // Three cases, in the argument order of Product: a clip without translation is used as sampled,
  // a relative one gives offset1, sample, offset2, final offset, and any other gives sample, final
  // offset.
  if (!clip->HasTranslation()) {
    matrix = sample;
  } else if (clip->IsRelative()) {
    RQ::Matrix4::Product(m_offset1, sample, matrix);
    RQ::Matrix4::Product(matrix, m_offset2, matrix);
    RQ::Matrix4::Product(matrix, m_finalOffset, matrix);
  } else {
    RQ::Matrix4::Product(sample, m_finalOffset, matrix);
  }
  matrix.Reorthogonalize();
  SetLocalMatrix(matrix);
}

CMeshActor::~CMeshActor() = default;

void CMeshActor::OnGagFinished() {
  if (m_releaseWhenDone != 0) Destroy(1);
}

void CMeshActor::OnReleased() { ObjectPool::FreeElement(this); }

// ---- handler ----

CMeshActorTypeHandler::CMeshActorTypeHandler() {
  // A 64-bit actor is larger than the 288 bytes of the 32-bit element; the pool keeps its 128.
  constexpr uint32_t kElementBytes = std::max<uint32_t>(288u, sizeof(CMeshActor));
  if (!m_pool.Create("MeshActors", kElementBytes, kMeshActorPoolSize, 0.0f)) {
    PRINT_print(kPrintChannelGeneral, "MeshActorType - the \"MeshActors\" pool was refused\n");
    return;
  }
  m_pool.BuildFreeList();
}

CMeshActorTypeHandler::~CMeshActorTypeHandler() { m_pool.Destroy(); }

bool CMeshActorTypeHandler::OnEntryBegin(const uint32_t*, uint32_t entryKey) {
  // Gates OnField and OnEntryEnd: after a refusal it stays false, so stray fields cannot write to
  // m_records[32], which lies past the array.
  m_open = false;
  if (m_count >= kMeshActorTypeRecords) {
    // One refusal is logged per level; LevelEnd clears the flag.
    if (!m_refusedLogged) {
      PRINT_print(kPrintChannelGeneral, "MeshActorType - record %08x refused: room for %d\n",
                  entryKey, kMeshActorTypeRecords);
      m_refusedLogged = true;
    }
    return false;
  }
  // Written at m_count but counted only in OnEntryEnd, so an entry that never ends is overwritten
  // by the next one.
  m_records[m_count] = MeshActorTypeRecord{};
  m_records[m_count].id = entryKey;
  m_open = true;
  return true;
}

void CMeshActorTypeHandler::OnField(const uint32_t*, uint32_t,
                                    const RQ::FieldRecord* const* fieldRef) {
  if (!m_open || fieldRef == nullptr || *fieldRef == nullptr) return;
  const RQ::FieldRecord* field = *fieldRef;
  if (RQ::Field::GetKey(field) != RQ::FieldKey::kMesh) return;
  MeshActorTypeRecord& record = m_records[m_count];
  uint32_t size = 0;
  record.model = FindResourceByName(field, &size);
  // A missing resource leaves a null model of size 0, which Bind treats as nothing to bind.
  record.modelSize = record.model != nullptr ? size : 0u;
}

void CMeshActorTypeHandler::OnEntryEnd(const uint32_t*, uint32_t) {
  if (!m_open) return;
  m_open = false;
  ++m_count;
}

void CMeshActorTypeHandler::Finalise() {
  // Actors keep pointers into m_records, so this sort has to come before the first CreateActor of
  // the level. It is stable: records with equal ids stay in load order, and Find returns the one
  // loaded first.
  if (m_count >= 2) {
    std::stable_sort(m_records, m_records + m_count,
                     [](const MeshActorTypeRecord& a, const MeshActorTypeRecord& b) {
                       return a.id < b.id;
                     });
  }
  for (int32_t i = 0; i < m_count; ++i) {
    MeshActorTypeRecord& record = m_records[i];
    record.shapeInstance.Bind(record.model, record.modelSize);
    if (!record.shapeInstance.AttachPointsValid()) {
      PRINT_print(kPrintChannelGeneral,
                  "MeshActorType - record %08x: its model of %u bytes is damaged, no attach points\n",
                  record.id, record.modelSize);
    }
  }
}

const MeshActorTypeRecord* CMeshActorTypeHandler::Find(uint32_t id) const {
  const MeshActorTypeRecord* end = m_records + m_count;
  const MeshActorTypeRecord* it = std::lower_bound(
      m_records, end, id, [](const MeshActorTypeRecord& r, uint32_t key) { return r.id < key; });
  // The search stops at the first id not below the wanted one: with ids 10, 20 and 30, a search
  // for 25 stops at 30 and this test turns that into null.
  return it != end && it->id == id ? it : nullptr;
}

CMeshActor* CMeshActorTypeHandler::CreateActor(uint32_t id, int32_t kind, int32_t spawnedFlag) {
  CMeshActor* actor = nullptr;
  if (m_pool.CreateObject(&actor, id, kind, spawnedFlag) == nullptr) return nullptr;
  // An id without a record still yields an actor, whose MeshActorType stays null.
  actor->SetMeshActorType(id);
  return actor;
}

void CMeshActorTypeHandler::LevelEnd() {
  // The actors go before the records, since they hold pointers to them.
  m_pool.Reset();
  // Assigning an empty record also releases its shape instance, and with it the hold on the shared
  // side record.
  for (MeshActorTypeRecord& record : m_records) record = MeshActorTypeRecord{};
  m_count = 0;
  m_open = false;
  m_refusedLogged = false;
}

void CreateMeshActorTypeHandler() {
  if (gMeshActorTypeHandler != nullptr) return;
  gMeshActorTypeHandler = new CMeshActorTypeHandler();
  RQ::ResourceTypes_Register(gMeshActorTypeHandler, &MeshActorTypeNameKey());
}

void DeleteMeshActorTypeHandler() {
  if (gMeshActorTypeHandler == nullptr) return;
  // Comes before the delete, so that the registry is not left with a freed handler.
  RQ::ResourceTypes_Unregister(&MeshActorTypeNameKey());
  delete gMeshActorTypeHandler;
  gMeshActorTypeHandler = nullptr;
}

CMeshActorTypeHandler* MeshActorTypes_Handler() { return gMeshActorTypeHandler; }

void MeshActorTypes_Finalise() {
  if (gMeshActorTypeHandler != nullptr) gMeshActorTypeHandler->Finalise();
}

CMeshActor* MeshActorType_Create(uint32_t id, int32_t kind, int32_t spawnedFlag) {
  if (gMeshActorTypeHandler == nullptr) return nullptr;
  return gMeshActorTypeHandler->CreateActor(id, kind, spawnedFlag);
}

bool ReleasePooledObject(CGameObject* object) {
  // The cast also yields null for a null object, so that case returns false as well.
  auto* entity = dynamic_cast<CLevelEntity*>(object);
  if (entity == nullptr) return false;
  CPooledObject* pooled = entity->GetPooledObject();
  // A plain level entity has no pool part, and a pool part without a header has no pool to go back
  // to.
  if (pooled == nullptr || pooled->PoolHeader() == nullptr) return false;
  ObjectPool::FreeElement(pooled);
  return true;
}
