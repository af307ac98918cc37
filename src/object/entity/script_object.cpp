/*
 * Creates script object records, tracks them on a live list and destroys them. ScriptObject_Create
 * takes memory from the build arena or the fixed pool, chooses a class and kind, has the installed
 * services build the runtime part, and only then appends the record to the list. Destruction goes
 * the other way: off the list, runtime object and holder released, destructor run, pool element
 * returned. The pool, the list, the serial counter and the level generation are globals shared by
 * these functions without locking. The pool needs its area before it can serve a record, and
 * DestroyAllScriptObjects raises the generation so that owners can tell that their record is gone.
 */
#include "object/entity/script_object.h"

#include <cstring>
#include <new>

#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/scene/game_object.h"
#include "system/memory_manager.h"

namespace {

const ScriptObjectServices kNoServices{};
// Never null, so callers test only the single members before calling them.
const ScriptObjectServices* gScriptObjectServices = &kNoServices;

// The pool over its area. An element in use links to itself, so a second free is seen.
struct Pool {
  ScriptObjectPoolElement* elements = nullptr;
  ScriptObjectPoolElement* freeHead = nullptr;
  int32_t inUse = 0;
};
Pool gPool;

ScriptObject* gLiveHead = nullptr;
ScriptObject* gLiveTail = nullptr;
uint32_t gSerialCounter = 0;
uint32_t gGeneration = 0;

// Maps a record back to its pool element, or null for an arena record or any address that is not
// exactly the start of an element. Integers are compared because the pointer may lie outside the
// pool's area. The record is the element's first member, so both have the same address.
ScriptObjectPoolElement* ElementOf(const ScriptObject* record) {
  if (gPool.elements == nullptr || record == nullptr) return nullptr;
  const auto address = reinterpret_cast<uintptr_t>(record);
  const auto first = reinterpret_cast<uintptr_t>(gPool.elements);
  const uintptr_t end = first + kScriptObjectPoolCapacity * sizeof(ScriptObjectPoolElement);
  if (address < first || address >= end) return nullptr;
  if ((address - first) % sizeof(ScriptObjectPoolElement) != 0) return nullptr;
  return gPool.elements + (address - first) / sizeof(ScriptObjectPoolElement);
}

void* PoolTake() {
  ScriptObjectPoolElement* element = gPool.freeHead;
  if (element == nullptr) return nullptr;
  gPool.freeHead = element->nextFree;
  // The self link marks the element as taken; ScriptObject_Free relies on it. Constructing the
  // record later does not touch this link, which lies outside it.
  element->nextFree = element;
  ++gPool.inUse;
  return &element->record;
}

void* AllocateRecord() {
  const ScriptObjectServices& services = *gScriptObjectServices;
  // The arena serves records only in mode 1; when it returns null, the pool is tried before
  // creation fails.
  if (services.getMode != nullptr && services.getMode() == 1 && services.arenaAlloc != nullptr) {
    void* memory = services.arenaAlloc(sizeof(ScriptObject), alignof(ScriptObject));
    if (memory != nullptr) return memory;
  }
  return PoolTake();
}

uint16_t NextSerial() {
  // The low 16 bits of the counter, skipping the dead mark: at 65535 the serial would be 0xFFFF,
  // so the counter moves on and 65536 gives serial 0.
  uint16_t serial = static_cast<uint16_t>(gSerialCounter++);
  if (serial == kScriptObjectDead) serial = static_cast<uint16_t>(gSerialCounter++);
  return serial;
}

int32_t KindOf(const char* name) {
  return gScriptObjectServices->getKind != nullptr ? gScriptObjectServices->getKind(name) : 0;
}

// The class a record of that name is made as, and its kind: the instance's own class goes
// by the first class of its chain registered with kind 1.
void ChooseClass(const char* requested, const WorldEntry* entry, const char** chosen,
                 int32_t* kind) {
  *chosen = requested;
  *kind = 0;
  const FlexPropInstance* instance = entry != nullptr ? entry->instance : nullptr;
  // The chain is searched only if the requested name is the instance's own class. For a chain A
  // (kind 0) with parent B (kind 1), requesting "A" yields class "B" and kind 1.
  if (instance != nullptr && instance->cls != nullptr && instance->cls->name != nullptr &&
      std::strcmp(requested, instance->cls->name) == 0) {
    int32_t last = 0;
    // Each class's parent is resolved once at load; a chain longer than the class table
    // would be a cycle.
    int32_t steps = 0;
    for (const FlexPropClass* c = instance->cls; c != nullptr && steps < 4096;
         c = c->parent, ++steps) {
      last = c->name != nullptr ? KindOf(c->name) : 0;
      if (last == kScriptKindComponent) {
        *chosen = c->name;
        *kind = kScriptKindComponent;
        return;
      }
    }
    // Without a kind 1 class, the kind of the last class visited, normally the root, wins if it is
    // not 0, and the requested name stays. With kinds 0 then 2 the result is 2; with 2 then 0 the
    // requested class's own kind is looked up below.
    if (last != 0) {
      *kind = last;
      return;
    }
  }
  *kind = requested[0] != '\0' ? KindOf(requested) : 0;
}

void LiveAppend(ScriptObject* record) {
  record->m_pNextLive = nullptr;
  if (gLiveTail != nullptr) {
    gLiveTail->m_pNextLive = record;
  } else {
    gLiveHead = record;
  }
  gLiveTail = record;
}

// False when the record is not on the list.
bool LiveUnlink(ScriptObject* record) {
  ScriptObject* previous = nullptr;
  for (ScriptObject* r = gLiveHead; r != nullptr; previous = r, r = r->m_pNextLive) {
    if (r != record) continue;
    if (previous != nullptr) {
      previous->m_pNextLive = r->m_pNextLive;
    } else {
      gLiveHead = r->m_pNextLive;
    }
    if (gLiveTail == r) gLiveTail = previous;
    r->m_pNextLive = nullptr;
    return true;
  }
  return false;
}

// Marks it dead and lets its runtime object and holder go; the record stays.
void ReleaseRuntime(ScriptObject* record) {
  // The mark is set before the callbacks run, so code called from the release already sees the
  // record as dead.
  record->m_id = kScriptObjectDead;
  if (record->m_kind != kScriptKindComponent || record->m_pHolder == nullptr) return;
  const ScriptObjectServices& services = *gScriptObjectServices;
  const char* name =
      services.holderClassName != nullptr ? services.holderClassName(record->m_pHolder) : nullptr;
  // The factory's release runs while the record still has its holder; the holder is deleted only
  // afterwards, and the field cleared so that it is not deleted twice.
  if (services.release != nullptr) services.release(name != nullptr ? name : "", record);
  if (services.deleteHolder != nullptr) services.deleteHolder(record->m_pHolder);
  record->m_pHolder = nullptr;
}

CGameObject* GameObjectOf(const ScriptObject* record) {
  if (record == nullptr) return nullptr;
  // A copy, as the callers of the handle take one: it joins and leaves the subject's list.
  const CObjectHandle handle(record->m_handle);
  // An empty handle gives a null subject, for which the cast also yields null.
  return dynamic_cast<CGameObject*>(handle.Subject());
}

}  // namespace

CObjectHandle::~CObjectHandle() = default;

void CObjectHandle::OnNotify(CObservable*, int32_t code) {
  if ((code & kNotifyDeleted) != 0) SetSubject(nullptr);
}

void ScriptObject_InstallServices(const ScriptObjectServices* services) {
  gScriptObjectServices = services != nullptr ? services : &kNoServices;
}

const ScriptObjectServices& ScriptObject_Services() { return *gScriptObjectServices; }

void ScriptObjectPool_Init(void* area, std::size_t bytes) {
  gPool = Pool{};
  if (area == nullptr || bytes < kScriptObjectPoolBytes ||
      reinterpret_cast<uintptr_t>(area) % alignof(ScriptObjectPoolElement) != 0) {
    return;
  }
  gPool.elements = static_cast<ScriptObjectPoolElement*>(area);
  // Linked from the last element down, so that element 0 becomes the head and is handed out first.
  // Only the links are written here; a record is constructed when its element is taken.
  for (int32_t i = kScriptObjectPoolCapacity - 1; i >= 0; --i) {
    ScriptObjectPoolElement* element = gPool.elements + i;
    element->nextFree = gPool.freeHead;
    gPool.freeHead = element;
  }
}

void ScriptObjectPool_Shutdown() { gPool = Pool{}; }

int32_t ScriptObjectPool_InUse() { return gPool.inUse; }

bool ScriptObjectPool_Owns(const ScriptObject* record) { return ElementOf(record) != nullptr; }

int32_t ScriptObject_Create(const char* className, ScriptObject** out, CObservable* subject,
                            WorldEntry* entry) {
  if (out == nullptr) return 1;
  *out = nullptr;
  if (className == nullptr) className = "";
  void* memory = AllocateRecord();
  if (memory == nullptr) return 1;
  auto* record = new (memory) ScriptObject();
  record->m_id = NextSerial();
  *out = record;
  record->m_pInstance = entry;
  record->m_handle.SetSubject(subject);

  const char* chosen = className;
  int32_t kind = 0;
  ChooseClass(className, entry, &chosen, &kind);
  // An empty name is valid and gives a plain record without a runtime object; a non-empty name
  // with kind 0 is unregistered and fails.
  bool ok = kind != 0 || className[0] == '\0';
  record->m_kind = static_cast<int16_t>(kind);
  if (ok && kind == kScriptKindComponent) {
    const ScriptObjectServices& services = *gScriptObjectServices;
    record->m_pHolder = services.newHolder != nullptr ? services.newHolder(chosen) : nullptr;
    // A missing create callback counts as success, but a missing holder does not.
    ok = record->m_pHolder != nullptr &&
         (services.create == nullptr || services.create(chosen, record));
    // The holder of a failed creation would be lost with its record.
    if (!ok && record->m_pHolder != nullptr) {
      if (services.deleteHolder != nullptr) services.deleteHolder(record->m_pHolder);
      record->m_pHolder = nullptr;
    }
  }
  if (!ok) {
    // Freed directly rather than through ScriptObject_Destroy, which would ignore a record that is
    // not yet on the live list.
    ScriptObject_Free(record);
    *out = nullptr;
    return 1;
  }
  LiveAppend(record);
  return 0;
}

void ScriptObject_Destroy(ScriptObject* record) {
  // A record off the list has been destroyed already (or was never made here).
  if (record == nullptr || !LiveUnlink(record)) return;
  // Unlinked first: a release that destroys others walks a list without it.
  ReleaseRuntime(record);
  ScriptObject_Free(record);
}

void ScriptObject_Free(ScriptObject* record) {
  if (record == nullptr) return;
  ScriptObjectPoolElement* element = ElementOf(record);
  // A pool element already free is left alone: its record was destroyed once.
  if (element != nullptr && element->nextFree != element) return;
  // The destructor also takes the handle off its subject's list, so it must run for arena records
  // too, although their memory stays until the arena is released.
  record->~ScriptObject();
  if (element == nullptr) return;
  element->nextFree = gPool.freeHead;
  gPool.freeHead = element;
  --gPool.inUse;
}

void DestroyAllScriptObjects() {
  // Always from the head: a release may destroy records further on.
  while (gLiveHead != nullptr) {
    ScriptObject* record = gLiveHead;
    // The head is moved on before the release, so a nested ScriptObject_Destroy finds a consistent
    // list and the loop picks up whatever head it leaves.
    gLiveHead = record->m_pNextLive;
    if (gLiveHead == nullptr) gLiveTail = nullptr;
    record->m_pNextLive = nullptr;
    ReleaseRuntime(record);
    ScriptObject_Free(record);
  }
  // Only after the loop, since the destructors still work on records inside the arena.
  if (gScriptObjectServices->arenaRelease != nullptr) gScriptObjectServices->arenaRelease();
  ++gGeneration;
}

ScriptObject* ScriptObject_LiveHead() { return gLiveHead; }

int32_t ScriptObject_LiveCount() {
  int32_t count = 0;
  for (const ScriptObject* r = gLiveHead; r != nullptr; r = r->m_pNextLive) ++count;
  return count;
}

bool ScriptObject_IsLive(const ScriptObject* record) {
  for (const ScriptObject* r = gLiveHead; r != nullptr; r = r->m_pNextLive) {
    if (r == record) return true;
  }
  return false;
}

uint32_t ScriptObject_Generation() { return gGeneration; }
uint32_t ScriptObject_SerialCounter() { return gSerialCounter; }
void ScriptObject_SetSerialCounter(uint32_t counter) { gSerialCounter = counter; }

CPlayerBase* Handle_GetPlayerBase(const ScriptObject* record) {
  CGameObject* object = GameObjectOf(record);
  return object != nullptr ? object->AsPlayerBase() : nullptr;
}

CSoldier* Handle_GetSoldier(const ScriptObject* record) {
  CGameObject* object = GameObjectOf(record);
  return object != nullptr ? object->AsSoldier() : nullptr;
}

void* PoolArray_Take(int32_t pool, std::size_t bytes, uint32_t flags) {
  // The size limit keeps the cast to a signed 32-bit count from overflowing.
  if (pool < 0 || bytes == 0 || bytes > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  return PoolAlloc(static_cast<uint32_t>(pool), "", static_cast<int32_t>(bytes), flags, 16, 0);
}

void PoolArray_Give(int32_t pool, void* storage) {
  if (storage != nullptr && pool >= 0) PoolFree(static_cast<uint32_t>(pool), storage);
}

ScriptObjectOwner::ScriptObjectOwner(ScriptObject* record, CObservable* owner) {
  Set(record, owner);
}

ScriptObjectOwner::~ScriptObjectOwner() = default;

void ScriptObjectOwner::Set(ScriptObject* record, CObservable* owner) {
  m_pScriptObject = record;
  // The stamp ties the record to the current level; OnReleased and DestroyReceiverInstance leave
  // the record alone once the generation has moved on. A record held before is replaced, not
  // destroyed.
  m_generation = gGeneration;
  m_owner.SetSubject(owner);
}

CObservable* ScriptObjectOwner::GetOwner() const { return m_owner.Subject(); }

void ScriptObjectOwner::OnReleased() {
  // A record of an earlier level went with that level's end.
  if (m_pScriptObject != nullptr && m_generation == gGeneration) {
    ScriptObject_Destroy(m_pScriptObject);
  }
  m_pScriptObject = nullptr;
  m_owner.SetSubject(nullptr);
}

void DestroyReceiverInstance(ScriptObjectOwner* owner) {
  if (owner == nullptr) return;
  // Done before the record is checked, so the owning object is told to go even when the record is
  // already gone.
  if (CObservable* object = owner->GetOwner()) object->Destroy(2);
  ScriptObject* record = owner->m_pScriptObject;
  if (record == nullptr || owner->m_generation != gGeneration || !ScriptObject_IsLive(record)) {
    return;
  }
  // The record stays on the live list, so its memory is reclaimed later by ScriptObject_Destroy or
  // at the level's end.
  record->m_id = kScriptObjectDead;
  const WorldEntry* entry = record->m_pInstance;
  // The message goes to the holder of the record that the entry names as its runtime, which need
  // not be the owner's record.
  const auto* runtime = entry != nullptr ? static_cast<const ScriptObject*>(entry->runtime) : nullptr;
  if (runtime != nullptr && runtime->m_pHolder != nullptr && gScriptObjectServices->holderSend != nullptr) {
    gScriptObjectServices->holderSend(runtime->m_pHolder, kReceiverDestroyedMessage, 0, 0, 0);
  }
}
