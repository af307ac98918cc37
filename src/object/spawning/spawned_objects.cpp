/*
 * Runs a fixed pool of slots for spawned static objects, and separate holders that tie scripted
 * spawns to their script objects. Spawn claims a free slot, builds the object with its shapes and
 * optional phantom and body, and links the slot at the tail of an age-ordered list; Release
 * empties the slot and frees it. Claiming and linking are separate steps, so a failure before
 * linking only has to undo what was built and clear the in-use bit. The pool must be created
 * before Spawn gives anything but null.
 */
#include "object/spawning/spawned_objects.h"

#include <cmath>
#include <new>

#include "object/collision/collision_shapes.h"
#include "object/data/world_entry.h"
#include "object/entity/world.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "object/spawning/spawn_contact_listener.h"
#include "physics_kit/rigid_body.h"
#include "system/memory_manager.h"

namespace {

const SpawnedObjectNetHooks kSpawnedOfflineHooks{};
// Not null at any time, since installing null selects the offline table; callers test only the
// single hooks.
const SpawnedObjectNetHooks* gSpawnedNetHooks = &kSpawnedOfflineHooks;

// The list runs from oldest to newest through the slots' own links. The active count covers linked
// slots, not slots that are merely claimed.
struct SpawnedPoolState {
  SpawnedSlot* slots = nullptr;  // one block of the GAME pool
  int32_t capacity = 0;
  int32_t activeCount = 0;
  SpawnedSlot* head = nullptr;  // oldest
  SpawnedSlot* tail = nullptr;
  // Kept when the pool is destroyed, so the next creation uses the same size. Zero or less selects
  // the default.
  int32_t configuredCapacity = 0;
};

SpawnedPoolState& SpawnedPool() {
  static SpawnedPoolState state;
  return state;
}

int32_t gScriptedHolderCount = 0;

bool SpawnedIsFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool SpawnedMatrixIsFinite(const RQ::Matrix4& m) {
  for (float value : m.m) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

bool SpawnedIsMultiplayer() { return CurrentWorldUpdateServices().IsMultiplayer(); }

bool SpawnedKindIsRaised(uint32_t kind) {
  return kind == kSpawnKindRaisedA || kind == kSpawnKindFlagA || kind == kSpawnKindFlagB;
}

// The owner word holds a script object of the current level, or 0.
ScriptObject* SpawnedOwnerScript(uintptr_t owner) {
  // The word can outlast the script object it names, so it counts as an owner only after the live
  // check.
  auto* record = reinterpret_cast<ScriptObject*>(owner);
  return record != nullptr && ScriptObject_IsLive(record) ? record : nullptr;
}

// Takes a slot out of the middle or off either end. Head and tail move only when they point at
// this slot, so a slot outside the list leaves them alone. Both links must be cleared at the end
// because SpawnedIsLinked reads them.
void SpawnedUnlink(SpawnedPoolState& pool, SpawnedSlot* slot) {
  if (slot->previous != nullptr) {
    slot->previous->next = slot->next;
  } else if (pool.head == slot) {
    pool.head = slot->next;
  }
  if (slot->next != nullptr) {
    slot->next->previous = slot->previous;
  } else if (pool.tail == slot) {
    pool.tail = slot->previous;
  }
  slot->next = nullptr;
  slot->previous = nullptr;
}

bool SpawnedIsLinked(const SpawnedPoolState& pool, const SpawnedSlot* slot) {
  // The head is the one linked slot without a predecessor, so it needs its own test.
  return slot->previous != nullptr || pool.head == slot;
}

// Everything the slot holds goes; the slot stays marked as the caller leaves it.
void SpawnedEmptySlot(SpawnedSlot* slot) {
  SpawnedPoolState& pool = SpawnedPool();
  // Both go before the object: the phantom was made for it, and the follower's destructor
  // unregisters from the object's body.
  slot->phantom.reset();
  slot->follower.reset();
  // Detached at once: the dying object must not reach this slot (or its next occupant) when
  // its fade ends or its destructor runs a frame later.
  if (CStaticObject* object = slot->Object()) {
    object->SetSpawnedSlot(nullptr);
    slot->handle.SetSubject(nullptr);
    slot->object = nullptr;
    object->Destroy(1);
  }
  // Covers a slot whose object was already gone, where the branch above did not run.
  slot->handle.SetSubject(nullptr);
  slot->object = nullptr;
  if (slot->netRecord != nullptr) {
    NetSpawnRecord* record = slot->netRecord;
    // Cleared before the hooks run, so a hook that comes back to this slot finds no record. Off
    // the server the pointer is simply dropped.
    slot->netRecord = nullptr;
    if (SpawnedObjects_IsServer()) {
      if (gSpawnedNetHooks->broadcastOnce != nullptr) gSpawnedNetHooks->broadcastOnce(record);
      if (gSpawnedNetHooks->removeRecord != nullptr) gSpawnedNetHooks->removeRecord(record);
    }
  }
  // A live owner is told while the slot is still linked; the owner word is cleared only
  // afterwards.
  if (ScriptObject* owner = SpawnedOwnerScript(slot->description.owner)) {
    ScriptObject_SendMessage(&owner, kSpawnReleasedMessage, 0, 0);
  }
  slot->description.owner = 0;
  if (slot->scriptObject != nullptr) {
    if (ScriptObject_IsLive(slot->scriptObject)) ScriptObject_Destroy(slot->scriptObject);
    slot->scriptObject = nullptr;
  }
  // A slot that was claimed but not inserted was not counted either, so the count falls only for a
  // linked one.
  if (SpawnedIsLinked(pool, slot)) {
    SpawnedUnlink(pool, slot);
    --pool.activeCount;
  }
}

// Claims the first free slot by setting its in-use bit. The slot is not linked yet: the caller
// must insert it or clear the bit again, otherwise the slot stays taken.
SpawnedSlot* SpawnedScanFree() {
  SpawnedPoolState& pool = SpawnedPool();
  for (int32_t i = 0; i < pool.capacity; ++i) {
    SpawnedSlot& slot = pool.slots[i];
    if (!slot.InUse()) {
      slot.flags |= SpawnedSlot::kInUseBit;
      return &slot;
    }
  }
  return nullptr;
}

// Finds the slot to recycle, walking from the oldest. With a kept slot, then a flag, then two
// plain ones in the list, it returns the first plain one. Null means that each linked slot is
// exempt, or that the list is empty.
SpawnedSlot* SpawnedOldestUnkept() {
  for (SpawnedSlot* slot = SpawnedPool().head; slot != nullptr; slot = slot->next) {
    // Objectives, bombs and flags are the modes' own: recycling one would make it vanish
    // under the mode that holds it.
    const uint32_t kind = slot->description.category;
    // This is a range test, so the numbering of the kinds matters: a new kind numbered between the
    // two ends becomes exempt from recycling as well.
    if (kind >= kSpawnKindRaisedA && kind <= kSpawnKindFlagB) continue;
    if (!slot->Keep()) return slot;
  }
  return nullptr;
}

void SpawnedReleaseOpaque(void* slot) { SpawnedObjectPool::Release(static_cast<SpawnedSlot*>(slot)); }

// A thrown object whose release comes from its pool: its holder lets it go first.
void SpawnedScriptedTeardown(CThrownObject* object) {
  if (CScriptedSpawnHolder* holder = ScriptedSpawnHolderOf(object)) {
    // With the link cleared, ReleaseHolder finds no object: it destroys the script object and the
    // holder and leaves the thrown object to the pool that is releasing it.
    holder->Link().SetSubject(nullptr);
    holder->ReleaseHolder();
  }
}

// Not const: the player-weapon finder is installed into it from above.
StaticObjectSpawnHooks gSpawnedStaticHooks = [] {
  StaticObjectSpawnHooks hooks;
  hooks.releaseOldestSpawned = &SpawnedObjectPool::ReleaseOldest;
  hooks.releaseSpawnedSlot = &SpawnedReleaseOpaque;
  hooks.scriptedSpawnTeardown = &SpawnedScriptedTeardown;
  return hooks;
}();

// Two bound shapes for the object: the first in its own space, the second carried to the
// world. False when either cannot be had (neither is kept then).
bool SpawnedGiveShapes(CStaticObject* object, CollisionShape* first) {
  if (first == nullptr) return false;
  CollisionShape* second = first->Create();
  // The first shape belongs to this function from the call on, so it is deleted here and callers
  // must not delete it after a failure.
  if (second == nullptr) {
    delete first;
    return false;
  }
  second->Transform(*first, object->WorldMatrix());
  object->SetBoundShapes(first, second);
  return true;
}

BoundingBox SpawnedBodyBox(const SpawnModelBounds& bounds) {
  BoundingBox box;
  box.centre = bounds.pivot;
  // The model's axes are already half-length vectors, so they are copied without scaling.
  for (int i = 0; i < 3; ++i) box.halfAxes[i] = bounds.axes[i];
  return box;
}

}  // namespace

// ---- hooks ----

void SpawnedObjects_InstallNetHooks(const SpawnedObjectNetHooks* hooks) {
  // The table is kept by pointer and must stay valid while it is installed.
  gSpawnedNetHooks = hooks != nullptr ? hooks : &kSpawnedOfflineHooks;
}

const SpawnedObjectNetHooks& SpawnedObjects_NetHooks() { return *gSpawnedNetHooks; }

void SpawnedObjects_InstallPlayerWeaponFinder(SpawnedPlayerWeaponFinder finder) {
  // Written into the same table that pool creation hands to the static objects; destroying the
  // pool does not clear it.
  gSpawnedStaticHooks.findPlayerWeapon = finder;
}

SpawnedPlayerWeaponFinder SpawnedObjects_PlayerWeaponFinder() {
  return gSpawnedStaticHooks.findPlayerWeapon;
}

bool SpawnedObjects_IsNetworked() {
  return gSpawnedNetHooks->isNetworked != nullptr && gSpawnedNetHooks->isNetworked();
}

bool SpawnedObjects_IsServer() {
  // Role 1 is the server. A networked session without a role hook does not count as one.
  return SpawnedObjects_IsNetworked() && gSpawnedNetHooks->sessionRole != nullptr &&
         gSpawnedNetHooks->sessionRole() == 1;
}

SpawnModelBounds SpawnedObjects_ModelBounds(int32_t modelId) {
  SpawnModelBounds bounds;
  const StaticObjectTypeRecord* record = StaticObjectTypes_Find(modelId);
  if (record != nullptr && record->modelInstance.IsBound()) {
    record->modelInstance.GetPivot(bounds.pivot);
    record->modelInstance.GetBounds(bounds.axes[0], bounds.axes[1], bounds.axes[2]);
    return bounds;
  }
  // A model without a bound instance gets half axes of 0.5, a box one unit long on each side, so
  // that shapes and bodies can still be built.
  bounds.axes[0] = RQ::Vector3(0.5f, 0.0f, 0.0f);
  bounds.axes[1] = RQ::Vector3(0.0f, 0.5f, 0.0f);
  bounds.axes[2] = RQ::Vector3(0.0f, 0.0f, 0.5f);
  return bounds;
}

// ---- slots ----

SpawnedSlot::SpawnedSlot() = default;
SpawnedSlot::~SpawnedSlot() = default;

// ---- the pool ----

bool SpawnedObjectPool::Create(int32_t capacity) {
  // The old pool and its objects go first, and they are gone even if the new block cannot be
  // allocated.
  Destroy();
  SpawnedPoolState& pool = SpawnedPool();
  if (capacity <= 0) capacity = kSpawnedPoolDefaultCapacity;
  const std::size_t bytes = sizeof(SpawnedSlot) * static_cast<std::size_t>(capacity);
  void* block = PoolAlloc(kPoolGame, "", static_cast<int32_t>(bytes), 0, alignof(SpawnedSlot), 0);
  if (block == nullptr) return false;
  pool.slots = static_cast<SpawnedSlot*>(block);
  // The block is raw memory, so each slot is constructed in place; Destroy calls the destructors
  // by hand to match.
  for (int32_t i = 0; i < capacity; ++i) new (&pool.slots[i]) SpawnedSlot();
  pool.capacity = capacity;
  // Installed only once the slots exist, because the hooks work on them.
  StaticObjects_InstallSpawnHooks(&gSpawnedStaticHooks);
  return true;
}

void SpawnedObjectPool::Destroy() {
  SpawnedPoolState& pool = SpawnedPool();
  // Each release unlinks the head, which is what moves the loop below forward and ends it.
  if (pool.slots == nullptr) return;
  while (pool.head != nullptr) Release(pool.head);
  // Taken out after the last release and before the block is freed, so no static object can call
  // back into slots that are gone.
  StaticObjects_InstallSpawnHooks(nullptr);
  for (int32_t i = 0; i < pool.capacity; ++i) pool.slots[i].~SpawnedSlot();
  PoolFree(kPoolGame, pool.slots);
  pool.slots = nullptr;
  pool.capacity = 0;
  pool.activeCount = 0;
  pool.head = nullptr;
  pool.tail = nullptr;
}

bool SpawnedObjectPool::Exists() { return SpawnedPool().slots != nullptr; }
int32_t SpawnedObjectPool::Capacity() { return SpawnedPool().capacity; }
int32_t SpawnedObjectPool::ActiveCount() { return SpawnedPool().activeCount; }

SpawnedSlot* SpawnedObjectPool::SlotAt(int32_t index) {
  SpawnedPoolState& pool = SpawnedPool();
  // The index counts the slots of the block, free ones included; it is not a position in the age
  // list.
  if (index < 0 || index >= pool.capacity) return nullptr;
  return &pool.slots[index];
}

// Prefers a free slot and recycles the oldest one allowed only when the pool is full. The slot
// comes back claimed but not linked, so it still has to be inserted. Null means that nothing may
// be recycled.
SpawnedSlot* SpawnedObjectPool::Acquire() {
  if (SpawnedSlot* slot = SpawnedScanFree()) return slot;
  SpawnedSlot* oldest = SpawnedOldestUnkept();
  if (oldest == nullptr) return nullptr;
  Release(oldest);
  // Release cleared the bit, so the slot has to be claimed again before it is handed out.
  oldest->flags |= SpawnedSlot::kInUseBit;
  return oldest;
}

// Fills a claimed slot and links it as the newest. A slot that is already linked gets the new
// object, description and flags but keeps its place in the age order, and the count does not
// change.
void SpawnedObjectPool::Insert(SpawnedSlot* slot, CStaticObject* object,
                               const StaticCollisionDescription& description, bool keep) {
  if (slot == nullptr) return;
  SpawnedPoolState& pool = SpawnedPool();
  slot->object = object;
  slot->handle.SetSubject(object);
  slot->description = description;
  // Only these three bits are reset; the in-use bit set by the claim must survive.
  slot->flags = static_cast<uint8_t>(slot->flags & ~(SpawnedSlot::kKeepBit | SpawnedSlot::kMarkBit |
                                                     SpawnedSlot::kCopiedMarkBit));
  if (keep) slot->flags |= SpawnedSlot::kKeepBit;
  if (SpawnedIsLinked(pool, slot)) return;
  slot->previous = pool.tail;
  slot->next = nullptr;
  if (pool.tail != nullptr) {
    pool.tail->next = slot;
  } else {
    pool.head = slot;
  }
  pool.tail = slot;
  ++pool.activeCount;
}

void SpawnedObjectPool::Release(SpawnedSlot* slot) {
  if (slot == nullptr) return;
  SpawnedEmptySlot(slot);
  // The bit falls last, so a scan made while the slot is being emptied cannot hand it out.
  slot->flags = static_cast<uint8_t>(slot->flags & ~SpawnedSlot::kInUseBit);
}

void SpawnedObjectPool::ReleaseByObject(const CGameObject* object) {
  if (SpawnedSlot* slot = FindByObject(object, nullptr)) Release(slot);
}

void SpawnedObjectPool::ReleaseOldest() {
  if (SpawnedSlot* slot = SpawnedOldestUnkept()) Release(slot);
}

// Releases the oldest slot allowed and, with reuse, claims it again for the caller. Without reuse
// the result is null even when a slot was freed, so null does not tell the two cases apart.
SpawnedSlot* SpawnedObjectPool::TakeOldest(bool reuse) {
  SpawnedSlot* slot = SpawnedOldestUnkept();
  if (slot == nullptr) return nullptr;
  Release(slot);
  if (!reuse) return nullptr;
  slot->flags |= SpawnedSlot::kInUseBit;
  return slot;
}

SpawnedSlot* SpawnedObjectPool::FindByObject(const CGameObject* object,
                                             StaticCollisionDescription* description) {
  // Reset before the search, so a miss leaves defaults and not the caller's old values. Only
  // linked slots are searched.
  if (description != nullptr) *description = StaticCollisionDescription{};
  if (object == nullptr) return nullptr;
  for (SpawnedSlot* slot = SpawnedPool().head; slot != nullptr; slot = slot->next) {
    if (slot->Object() == object) {
      if (description != nullptr) *description = slot->description;
      return slot;
    }
  }
  return nullptr;
}

void SpawnedObjectPool::ClearMarks() {
  SpawnedPoolState& pool = SpawnedPool();
  for (int32_t i = 0; i < pool.capacity; ++i) {
    pool.slots[i].flags = static_cast<uint8_t>(pool.slots[i].flags & ~SpawnedSlot::kMarkBit);
  }
}

// Makes the copied mark equal to the current mark on every slot, free ones too. The old copy is
// cleared first: a slot with a copy from last time but no mark now ends with neither.
void SpawnedObjectPool::CopyMarks() {
  SpawnedPoolState& pool = SpawnedPool();
  for (int32_t i = 0; i < pool.capacity; ++i) {
    uint8_t& flags = pool.slots[i].flags;
    flags = static_cast<uint8_t>(flags & ~SpawnedSlot::kCopiedMarkBit);
    if ((flags & SpawnedSlot::kMarkBit) != 0) flags |= SpawnedSlot::kCopiedMarkBit;
  }
}

SpawnedSlot* SpawnedObjectPool::GetActiveHead() { return SpawnedPool().head; }
SpawnedSlot* SpawnedObjectPool::GetNext(const SpawnedSlot* slot) {
  return slot != nullptr ? slot->next : nullptr;
}

// Builds the object step by step and inserts the slot near the end. Before the insertion each
// failure path cleans up by hand; after it, Release does the whole cleanup. A full pool gives null
// and nothing is recycled, so a caller who needs room must free a slot first.
SpawnedSlot* SpawnedObjectPool::Spawn(const RQ::Matrix4& transform, int32_t modelId, bool keep,
                                      bool physics, uintptr_t owner, uint32_t word0,
                                      uint32_t kind, bool networkForced,
                                      const RQ::Vector3* velocity, bool phantom) {
  if (!Exists()) return nullptr;
  // Nothing that is not finite reaches the physics world.
  if (!SpawnedMatrixIsFinite(transform)) return nullptr;
  if (velocity != nullptr && !SpawnedIsFinite(*velocity)) return nullptr;
  const bool networked = SpawnedObjects_IsNetworked();
  const bool server = SpawnedObjects_IsServer();
  // This program is always its session's server; a client's road is not built.
  if (networked && !server && !networkForced) return nullptr;

  SpawnedSlot* slot = SpawnedScanFree();
  if (slot == nullptr) return nullptr;

  RQ::Matrix4 placement = transform;
  // The object, the phantom and the body all take this corrected copy, so skew in the caller's
  // matrix does not reach them.
  placement.Reorthogonalize();
  StaticCollisionDescription description;
  CStaticObject* object = SpawnStaticObject(modelId, &description, -1);
  if (object == nullptr) {
    slot->flags = static_cast<uint8_t>(slot->flags & ~SpawnedSlot::kInUseBit);
    return nullptr;
  }
  const bool multiplayer = SpawnedIsMultiplayer();
  object->SetWorldMatrix(placement);
  object->SetCollisionLayer(kSpawnedLayer);

  if (phantom) {
    RQ::Matrix4 sphereAt = placement;
    // Only the phantom's copy is raised; the object stays at its placement.
    if (multiplayer && SpawnedKindIsRaised(kind)) sphereAt.m[14] += kSpawnFlagPhantomLift;
    slot->phantom.reset(new (std::nothrow) PhantomRef());
    if (slot->phantom != nullptr) slot->phantom->CreateSphere(kSpawnPhantomRadius, sphereAt, object);
  }

  object->Reset();
  if (!SpawnedKindIsRaised(kind)) {
    if (RigidRenderNode* node = object->RenderNodeOf()) node->SetFadeRange(kSpawnFadeNear, kSpawnFadeFar);
  }

  const SpawnModelBounds bounds = SpawnedObjects_ModelBounds(modelId);
  CollisionSphere* sphere = CollisionSphere::CreateSphere();
  if (sphere != nullptr) {
    RQ::Vector3 centre = bounds.pivot;
    if (multiplayer) {
      sphere->SetRadius(0.5f);
    } else {
      // Outside multiplayer the sphere is small and lifted: along z it reaches from 0.125 below
      // the pivot to 0.375 above it. In multiplayer it reaches 0.5 to each side of the pivot.
      sphere->SetRadius(0.25f);
      centre.z += 0.125f;
    }
    sphere->SetCentre(centre);
  }
  // A sphere that could not be made fails here too, and one that was made has already been deleted
  // by the call.
  if (!SpawnedGiveShapes(object, sphere)) {
    slot->phantom.reset();
    slot->flags = static_cast<uint8_t>(slot->flags & ~SpawnedSlot::kInUseBit);
    object->Destroy(1);
    return nullptr;
  }

  QueueReparent(object, nullptr, 0, false, placement);

  bool hasVelocity = false;
  RQ::Vector3 startVelocity;
  if (physics) {
    std::unique_ptr<RigidBodyHandle> body(new (std::nothrow) RigidBodyHandle());
    // Without memory for the handle the spawn goes on with no body, and the follower is then
    // skipped as well.
    if (body != nullptr) {
      RigidBodyParams params;
      if (const StaticObjectTypeRecord* record = StaticObjectTypes_Find(modelId)) {
        // The type record holds these in reverse order: C is the mass, B the friction and A the
        // restitution. A model without a record keeps the parameters' defaults.
        params.mass = record->paramC;
        params.friction = record->paramB;
        params.restitution = record->paramA;
      }
      body->Create(SpawnedBodyBox(bounds), params, kRigidBodyBox, placement, 0, object);
      if (velocity != nullptr) {
        startVelocity = *velocity;
        const float lengthSq = RQ::Dot(startVelocity, startVelocity);
        // Comparing squares saves the root for slow throws; a faster one is shortened and keeps
        // its direction. If the limit were 10, (30, 40, 0) would give 2500 against 100, be scaled
        // by 10 / 50 and become (6, 8, 0).
        if (lengthSq > kSpawnMaxSpeed * kSpawnMaxSpeed) {
          startVelocity = startVelocity * (kSpawnMaxSpeed / std::sqrt(lengthSq));
        }
        hasVelocity = true;
        RigidBodyParams held;
        // The mass is read back from the created body, so the impulse is scaled by the value the
        // body really holds.
        body->GetParams(held);
        body->ApplyScaledImpulse(held.mass, startVelocity);
      }
      object->TakeBody(std::move(body));
    }
  }

  // Set again because the reset and the body came after the first call.
  object->SetCollisionLayer(kSpawnedLayer);
  // Zero for the word or the kind keeps what the model's description supplied, while the owner is
  // overwritten in any case. The raised-kind tests above used the argument; the follower and the
  // announcement below use the merged category.
  if (word0 != 0) description.words[0] = word0;
  description.owner = owner;
  if (kind != 0) description.category = kind;
  Insert(slot, object, description, keep);
  // The object's reset above gave the tracker its owner (kind 2); another would undo the layer.
  object->SetSpawnedSlot(slot);
  // The result is not tested: a null script object is a valid state for the slot and is skipped on
  // release.
  ScriptObject_Create("", &slot->scriptObject, object, nullptr);

  if (physics && description.category == kSpawnKindPhysicsFollower && object->Body() != nullptr &&
      object->Body()->HasBody()) {
    // The listener keeps the slot's address, which holds because slots do not move within their
    // block.
    slot->follower.reset(new (std::nothrow) CSpawnContactListener(object->Body()->Body(), slot));
  }

  if (server && gSpawnedNetHooks->announceSpawn != nullptr) {
    SpawnAnnouncement spawn;
    spawn.placement = placement;
    spawn.model = modelId;
    spawn.stays = keep;
    spawn.thrown = physics;
    spawn.amount = description.words[0];
    spawn.kind = description.category;
    spawn.hasVelocity = hasVelocity;
    spawn.velocity = startVelocity;
    // A refusal undoes the whole spawn. The slot is linked by now, so Release also destroys the
    // object and tells a live owner.
    if (!gSpawnedNetHooks->announceSpawn(slot, spawn)) {
      Release(slot);
      return nullptr;
    }
  }
  return slot;
}

void SpawnedObjectPool_SetConfiguredCapacity(int32_t capacity) {
  SpawnedPool().configuredCapacity = capacity;
}

void SpawnedObjectPool_Create() { SpawnedObjectPool::Create(SpawnedPool().configuredCapacity); }
void SpawnedObjectPool_Destroy() { SpawnedObjectPool::Destroy(); }

// ---- scripted spawns ----

void* CScriptedSpawnHolder::operator new(std::size_t size) noexcept {
  // As this operator is noexcept, a null result makes the new expression yield null without
  // running the constructor. That is why callers test the new holder.
  return PoolAlloc(kPoolGame, "", static_cast<int32_t>(size), 0, 0, 0);
}

void CScriptedSpawnHolder::operator delete(void* block) noexcept {
  if (block != nullptr) GetMemoryManager().FreeByAddress(block);
}

CScriptedSpawnHolder::CScriptedSpawnHolder(WorldEntry* entry) : m_pEntry(entry) {
  ++gScriptedHolderCount;
}

CScriptedSpawnHolder::~CScriptedSpawnHolder() {
  --gScriptedHolderCount;
  Link().SetSubject(nullptr);
}

int32_t CScriptedSpawnHolder::LiveCount() { return gScriptedHolderCount; }

void CScriptedSpawnHolder::OnNotify(CObservable* subject, int32_t code) {
  if ((code & kNotifyDeleted) != 0 && subject == m_object) {
    // The holder outlives its object and keeps its script object; a later ReleaseHolder then skips
    // the object's part.
    m_object = nullptr;
    Link().SetSubject(nullptr);
  }
}

void CScriptedSpawnHolder::OnReleased() { ReleaseHolder(); }

void CScriptedSpawnHolder::Watch(CStaticObject* object) {
  m_object = object;
  Link().SetSubject(object);
}

void CScriptedSpawnHolder::MakeScriptObject(CStaticObject* object) {
  // Both names must be there, or the holder stays without a script object and just watches.
  if (m_pEntry == nullptr || m_pEntry->GetTriggerClassName() == nullptr) return;
  const char* className = m_pEntry->GetClassName();
  if (className == nullptr || className[0] == '\0') return;
  // Filled in before the script object is created with this holder as its owner.
  m_hitPoints = static_cast<float>(FlexProp_GetInt(m_pEntry->instance, kPropHitPoints));
  // Nonzero means failure: the holder goes on watching the object, and the first message is not
  // sent.
  if (ScriptObject_Create(className, &m_pScript, this, m_pEntry) != 0) return;
  if (object != nullptr) object->SetScriptObject(m_pScript);
  ScriptObject_SendMessage(&m_pScript, 1, 0, 0);
}

void CScriptedSpawnHolder::ReleaseHolder() {
  // If a step below leads back here, as through OnReleased, the inner call returns at once and the
  // holder is deleted only once.
  if (m_releasing) return;
  m_releasing = true;
  // The link decides whether there is still an object to handle. A caller that wants the object
  // left alone clears the link first.
  CStaticObject* object = Link().Subject() != nullptr ? m_object : nullptr;
  if (object != nullptr) {
    QueueDetach(object);
    // SetBoundShapes deletes each shape once, also when both are the same.
    object->SetBoundShapes(nullptr, nullptr);
    const uint32_t message =
        m_pEntry != nullptr ? static_cast<uint32_t>(m_pEntry->GetSpawnMessage()) : 0u;
    // Unlinked before the object is destroyed, so its end does not notify this holder.
    Link().SetSubject(nullptr);
    m_object = nullptr;
    if (object->GetScriptObjectRef() == m_pScript) object->SetScriptObject(nullptr);
    // Only these two spawn messages destroy the object; with another one it lives on, detached and
    // without its bound shapes.
    if (message == kSpawnerSpawnMessageA || message == kSpawnerSpawnMessageB) object->Destroy(1);
  }
  if (m_pScript != nullptr) {
    if (ScriptObject_IsLive(m_pScript)) ScriptObject_Destroy(m_pScript);
    m_pScript = nullptr;
  }
  // The holder must have come from new, and no caller may touch it after this call.
  delete this;
}

CScriptedSpawnHolder* ScriptedSpawnHolderOf(const CStaticObject* object) {
  if (object == nullptr) return nullptr;
  // The object is not asked for its holder directly: the holder is found among its observers. The
  // cast passes over other kinds of link, such as a slot's handle.
  for (CObserverLink* link = object->FirstObserver(); link != nullptr;
       link = CObservable::NextObserver(link)) {
    if (auto* holder = dynamic_cast<CScriptedSpawnHolder*>(link)) return holder;
  }
  return nullptr;
}

CThrownObject* SpawnScriptedStaticObject(int32_t modelId, WorldEntry* entry) {
  CStaticObject* object = SpawnStaticObject(modelId, nullptr, -1);
  if (object == nullptr) return nullptr;
  CThrownObject* thrown = object->AsThrownObject();
  if (thrown == nullptr) {
    // A static object's record: nothing thrown to hand back.
    object->Destroy(1);
    return nullptr;
  }
  thrown->Reset();
  thrown->SetCollisionLayer(kScriptedSpawnLayer);
  QueueReparent(thrown, nullptr, 0, false, thrown->WorldMatrix());
  // Without both names no holder is made, and the thrown object is still returned.
  if (entry != nullptr && entry->GetTriggerClassName() != nullptr) {
    const char* className = entry->GetClassName();
    if (className != nullptr && className[0] != '\0') {
      auto* holder = new CScriptedSpawnHolder(entry);
      if (holder != nullptr) {
        // Linked before any script runs, so the holder already knows its object when the first
        // message goes out.
        holder->Watch(thrown);
        holder->MakeScriptObject(thrown);
      }
    }
  }
  return thrown;
}

// Spawns a prop with a box-shaped body at the entry's transform and returns its holder, which is
// made whether or not the entry names a class. The caller gets null if the holder, the object or
// its shapes cannot be made.
CScriptedSpawnHolder* Spawner_SpawnPhysicsProp(WorldEntry* entry, int32_t modelId) {
  auto* holder = new CScriptedSpawnHolder(entry);
  if (holder == nullptr) return nullptr;
  CStaticObject* object = SpawnStaticObject(modelId, nullptr, -1);
  if (object == nullptr) {
    delete holder;
    return nullptr;
  }
  RQ::Matrix4 placement;
  placement.Identity();
  if (entry != nullptr) entry->GetTransform(&placement);
  // A transform that is not finite puts the prop at the origin, where Spawn would refuse it.
  if (!SpawnedMatrixIsFinite(placement)) placement.Identity();
  object->SetWorldMatrix(placement);

  const SpawnModelBounds bounds = SpawnedObjects_ModelBounds(modelId);
  CollisionOBB* box = CollisionOBB::CreateBox();
  if (box != nullptr) {
    RQ::Vector3 axes[3];
    RQ::Vector3 half;
    float* halves[3] = {&half.x, &half.y, &half.z};
    for (int i = 0; i < 3; ++i) {
      // Splits each half axis into a length and a unit direction: (0, 3, 4) gives a half extent of
      // 5 and the direction (0, 0.6, 0.8). A flat axis keeps a zero direction, which avoids
      // dividing by zero.
      const float length = std::sqrt(RQ::Dot(bounds.axes[i], bounds.axes[i]));
      *halves[i] = length;
      axes[i] = length > 0.0f ? bounds.axes[i] * (1.0f / length) : RQ::Vector3(0.0f, 0.0f, 0.0f);
    }
    box->SetAxes(axes[0], axes[1], axes[2]);
    box->SetHalfExtents(half);
    box->SetCentre(bounds.pivot);
  }

  std::unique_ptr<RigidBodyHandle> body(new (std::nothrow) RigidBodyHandle());
  if (body != nullptr) {
    RigidBodyParams params;
    // Props use fixed values here and not the model's type record, as Spawn does.
    params.mass = kPhysicsPropMass;
    params.friction = kPhysicsPropFriction;
    params.restitution = kPhysicsPropRestitution;
    body->Create(SpawnedBodyBox(bounds), params, kRigidBodyBox, placement, 0, object);
    object->TakeBody(std::move(body));
  }

  // A missing box fails here as well. The holder is not watching the object yet, so the two can be
  // removed independently.
  if (!SpawnedGiveShapes(object, box)) {
    object->Destroy(1);
    delete holder;
    return nullptr;
  }
  object->Reset();
  object->SetCollisionLayer(kScriptedSpawnLayer);
  QueueReparent(object, nullptr, 0, false, placement);
  holder->Watch(object);
  holder->MakeScriptObject(object);
  return holder;
}

// Removes a scripted spawn starting from its object, with or without a holder. The holder is
// deleted directly and the object is destroyed whatever the entry's spawn message, unlike in
// ReleaseHolder.
void DestroyScriptedSpawn(CStaticObject* object) {
  if (object == nullptr) return;
  QueueDetach(object);
  if (CScriptedSpawnHolder* holder = ScriptedSpawnHolderOf(object)) {
    holder->Link().SetSubject(nullptr);
    // Taken off before the script object is destroyed, so the object does not keep a pointer to
    // it.
    if (object->GetScriptObjectRef() == holder->Script()) object->SetScriptObject(nullptr);
    if (holder->Script() != nullptr && ScriptObject_IsLive(holder->Script())) {
      ScriptObject_Destroy(holder->Script());
    }
    delete holder;
  }
  object->Destroy(1);
}
