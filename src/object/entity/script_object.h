#pragma once

// Script objects: the small pooled records that tie a placed instance to the runtime object
// made for it, and that messages name as their sender; the weak handle they hold to a game
// object; the pooled array of the script tables; and the record through which a player owns
// its script object. Main thread only.
//
// The world build owns the factory map, the component holder, the allocation mode and the
// "ScriptMemory" block; it installs them here (ScriptObject_InstallServices) and hands the
// pool its area (ScriptObjectPool_Init).

#include <cstddef>
#include <cstdint>

#include "object/base/object_root.h"

class CComponentHolder;
class CEventReceiver;
class CMessage;
class CPlayerBase;
class CSoldier;
struct WorldEntry;

// A weak reference to an observable: it empties itself when the subject is deleted.
class CObjectHandle : public CObserverLink {
 public:
  CObjectHandle() = default;
  explicit CObjectHandle(CObservable* subject) { SetSubject(subject); }
  CObjectHandle(const CObjectHandle& other) : CObserverLink() { SetSubject(other.Subject()); }
  CObjectHandle& operator=(const CObjectHandle& other) {
    if (this != &other) SetSubject(other.Subject());
    return *this;
  }
  ~CObjectHandle() override;
  // On deletion (bit 8) the handle leaves the subject and reads null.
  void OnNotify(CObservable* subject, int32_t code) override;
};

// Registration kinds of the factory map.
constexpr int16_t kScriptKindPlain = 0;
constexpr int16_t kScriptKindComponent = 1;
// The serial of a new or destroyed record; never given to a live one.
constexpr uint16_t kScriptObjectDead = 0xFFFF;

class ScriptObject {
 public:
  CComponentHolder* m_pHolder = nullptr;  // kind 1 only
  WorldEntry* m_pInstance = nullptr;
  CObjectHandle m_handle;
  ScriptObject* m_pNextLive = nullptr;
  int16_t m_kind = kScriptKindPlain;
  uint16_t m_id = kScriptObjectDead;
};

// What the world build provides. Every member may be null: then no class is registered
// (kind 0), a kind-1 creation fails for want of a holder, the mode is 0 and there is no arena.
struct ScriptObjectServices {
  // Factory map: a class's registration kind (0 when unregistered); create (operation 0) and
  // release (operation 1) of its runtime object; true on success.
  int32_t (*getKind)(const char* className) = nullptr;
  bool (*create)(const char* className, ScriptObject* record) = nullptr;
  bool (*release)(const char* className, ScriptObject* record) = nullptr;
  // Component holder: a new one for the class name (null when out of memory), its deletion,
  // its class name, SendMessage (id, a, b, c) and Broadcast of a ready message.
  CComponentHolder* (*newHolder)(const char* className) = nullptr;
  void (*deleteHolder)(CComponentHolder* holder) = nullptr;
  const char* (*holderClassName)(const CComponentHolder* holder) = nullptr;
  bool (*holderSend)(CComponentHolder* holder, int32_t id, uintptr_t a, uintptr_t b,
                     uintptr_t c) = nullptr;
  bool (*holderBroadcast)(CComponentHolder* holder, const CMessage& message) = nullptr;
  // The holder's component as a receiver (the one its object's own messages skip), or null.
  CEventReceiver* (*holderReceiver)(const CComponentHolder* holder) = nullptr;
  // The allocation mode (1: the build's arena), a record from the arena (null when full:
  // the pool serves it then), and the arena's release at the end of the level.
  int32_t (*getMode)() = nullptr;
  void* (*arenaAlloc)(std::size_t size, std::size_t alignment) = nullptr;
  void (*arenaRelease)() = nullptr;
};
// Null restores the empty services. The table must outlive its use.
void ScriptObject_InstallServices(const ScriptObjectServices* services);
const ScriptObjectServices& ScriptObject_Services();

// The pool: 500 elements of a record and a free-list link, plus 16 bytes.
constexpr int32_t kScriptObjectPoolCapacity = 500;
struct ScriptObjectPoolElement {
  ScriptObject record;
  ScriptObjectPoolElement* nextFree;
};
constexpr std::size_t kScriptObjectPoolBytes =
    kScriptObjectPoolCapacity * sizeof(ScriptObjectPoolElement) + 16;
// The whole "ScriptMemory" block: the pool and the 32 bytes after it.
constexpr std::size_t kScriptMemoryBytes = kScriptObjectPoolBytes + 32;
constexpr std::size_t kScriptMemoryAlignment = 16;

// Lays the pool out over the area (at least kScriptObjectPoolBytes, aligned for the
// records): all 500 free. Records still live must have been destroyed first. Null or a short
// area leaves no pool (every pooled allocation fails).
void ScriptObjectPool_Init(void* area, std::size_t bytes);
// Forgets the area (script-system shutdown, after DestroyAllScriptObjects).
void ScriptObjectPool_Shutdown();
int32_t ScriptObjectPool_InUse();
// Whether the record is an element of the pool's area.
bool ScriptObjectPool_Owns(const ScriptObject* record);

// 0 on success, 1 on failure (null stored): an unregistered non-empty class, a full pool, no
// holder, or a factory that fails. The subject may be null; so may the entry.
int32_t ScriptObject_Create(const char* className, ScriptObject** out, CObservable* subject,
                            WorldEntry* entry);
// Marks it dead, releases a kind-1 runtime object and its holder, unlinks and frees it.
void ScriptObject_Destroy(ScriptObject* record);
// Runs the destructor; a pool element goes back to the pool, an arena record stays.
void ScriptObject_Free(ScriptObject* record);
// Every live record, from the head, each unlinked before it is released (a release may
// destroy others), then the arena goes.
void DestroyAllScriptObjects();

// The live list, in creation order.
ScriptObject* ScriptObject_LiveHead();
int32_t ScriptObject_LiveCount();
// Whether the record is on the live list.
bool ScriptObject_IsLive(const ScriptObject* record);
// Counts DestroyAllScriptObjects runs: owners made before the last one hold a record that
// is gone.
uint32_t ScriptObject_Generation();
// The serial counter (tests set it near the wrap).
uint32_t ScriptObject_SerialCounter();
void ScriptObject_SetSerialCounter(uint32_t counter);

// The player base or soldier behind the record's handle; null for a null record, an empty
// handle, a subject that is no game object, or one of another kind.
CPlayerBase* Handle_GetPlayerBase(const ScriptObject* record);
CSoldier* Handle_GetSoldier(const ScriptObject* record);

// Pooled array of the script tables (elements of 4 and 20 bytes).
template <typename T>
class PoolArray {
 public:
  PoolArray() = default;
  PoolArray(const PoolArray&) = delete;
  PoolArray& operator=(const PoolArray&) = delete;
  ~PoolArray() { Free(); }

  // Frees owned storage (to the pool it came from), then takes capacity elements from the
  // pool (16-byte alignment). The capacity is stored even when 0; the count becomes 0. False
  // when the pool cannot serve it (no storage, capacity 0 then).
  bool Allocate(int32_t pool, int32_t capacity, uint32_t flags);
  // Count 0; owned storage goes back; storage, capacity, ownership and pool cleared.
  void Free();

  T* m_pData = nullptr;
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  uint8_t m_owned = 0;
  int32_t m_pool = -1;
};
// The untyped halves of PoolArray.
void* PoolArray_Take(int32_t pool, std::size_t bytes, uint32_t flags);
void PoolArray_Give(int32_t pool, void* storage);

template <typename T>
bool PoolArray<T>::Allocate(int32_t pool, int32_t capacity, uint32_t flags) {
  if (m_owned != 0) PoolArray_Give(m_pool, m_pData);
  m_pData = nullptr;
  m_owned = 0;
  m_pool = -1;
  m_count = 0;
  m_capacity = capacity;
  if (capacity <= 0) return true;
  void* storage = PoolArray_Take(pool, static_cast<std::size_t>(capacity) * sizeof(T), flags);
  if (storage == nullptr) {
    m_capacity = 0;
    return false;
  }
  m_pData = static_cast<T*>(storage);
  m_owned = 1;
  m_pool = pool;
  return true;
}

template <typename T>
void PoolArray<T>::Free() {
  m_count = 0;
  if (m_owned != 0) PoolArray_Give(m_pool, m_pData);
  m_pData = nullptr;
  m_capacity = 0;
  m_owned = 0;
  m_pool = -1;
}

// The observable through which a player owns its script object.
class ScriptObjectOwner : public CObservable {
 public:
  ScriptObjectOwner() = default;
  ScriptObjectOwner(ScriptObject* record, CObservable* owner);
  ~ScriptObjectOwner() override;

  // Takes the record (of the current level) and the owning object.
  void Set(ScriptObject* record, CObservable* owner);
  virtual CObservable* GetOwner() const;
  // Destroys the record as ScriptObject_Destroy does, unless the level end has destroyed it
  // already; clears it and lets the owner go. The owner record itself stays.
  void OnReleased() override;

  ScriptObject* m_pScriptObject = nullptr;
  uintptr_t m_reserved[2] = {};
  CObjectHandle m_owner;

 private:
  friend void DestroyReceiverInstance(ScriptObjectOwner* owner);
  // The level generation the record belongs to.
  uint32_t m_generation = 0;
};

// The soldier AI's end of an owned receiver: the owner object goes in 2 frames; the record is
// marked dead and its runtime object told 38, but neither unlinked nor freed.
void DestroyReceiverInstance(ScriptObjectOwner* owner);
// The message a runtime object gets when its receiver instance is destroyed.
constexpr int32_t kReceiverDestroyedMessage = 38;
