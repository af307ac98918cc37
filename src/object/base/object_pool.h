#pragma once

// A named, fixed-capacity store for the objects of one class that come and go during a round
// (soldiers, weapons, projectiles, render nodes, static objects ...). One block of the GAME
// memory pool holds every element, tagged with the pool's name; objects are built in place in
// it and never take memory of their own. Each element carries a header with the serial number
// it was handed out under, so that a pool running short can ask its oldest element to give
// itself up. Main thread only.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

class CPooledObject;
class ObjectPool;

// The header in front of every element body. Serials are 64-bit: a busy server hands out
// 32 bits' worth within months, and a wrapped serial would both look free (0) and break the
// oldest-first order.
struct PoolElementHeader {
  CPooledObject* m_pObject;  // the bound object's pooled part; null until bound and after release
  uint64_t m_serial;         // 0: free; else the serial it was handed out under (1 first)
  ObjectPool* m_pPool;       // written when the free list is built
  uint64_t m_reserved;       // always 0
};
static_assert(sizeof(PoolElementHeader) % 16 == 0, "bodies must stay 16-byte aligned");

// The part every pooled class carries beside its main base; the pool only ever holds pointers
// to it. The class's deleting destructor frees no memory: whether an object ends through its
// pool's release or through `delete` (the scene's clear at session end), its destructor hands
// the element back, so the pool never destroys it a second time.
class CPooledObject {
 public:
  CPooledObject() = default;
  CPooledObject(const CPooledObject&) = delete;
  CPooledObject& operator=(const CPooledObject&) = delete;
  // Returns the element to its pool when the object is still bound to it.
  virtual ~CPooledObject();

  // Runs the object's destructors in place. Bit 0 would also free the memory; the pool always
  // passes 0, and pooled memory is never freed on its own anyway.
  virtual void DestroyInPool(uint32_t flags);
  // Asked to give the element up soon (projectiles destroy themselves a tick later). Nothing.
  virtual void Reclaim();

  PoolElementHeader* PoolHeader() const { return m_pPoolHeader; }

  // Built only inside a pool's element; `delete` runs the destructors and frees nothing.
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
  static void operator delete(void*) noexcept {}
  static void* operator new(std::size_t) = delete;
  static void* operator new[](std::size_t) = delete;

 private:
  friend class ObjectPool;
  PoolElementHeader* m_pPoolHeader = nullptr;
};

class ObjectPool {
 public:
  static constexpr uint32_t kHeaderBytes = sizeof(PoolElementHeader);
  static constexpr uint32_t kBodyAlignment = 16;

  // Every field 0: no elements, every allocation fails.
  ObjectPool() = default;
  ~ObjectPool();
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // Takes capacity x (element size rounded up to 16 + the header) bytes from the GAME pool,
  // tagged with the name (a constant string that outlives the pool). A pool that already has
  // a block is destroyed first. False, and no elements, for a negative capacity, a block
  // larger than the memory pools can hand out, or a refused block. The in-use count and the
  // serial counter are left as they were. A threshold above 0 is the fill ratio at which an
  // allocation first asks the oldest element to give itself up.
  bool Create(const char* name, uint32_t elementSize, int32_t capacity, float reclaimThreshold);
  // Every header cleared and given the pool. The in-use count is not touched.
  void BuildFreeList();

  // A cleared body, its header through outHeader; null when the pool is full or has no block.
  // The serial is set; the object pointer stays null until Bind.
  void* Allocate(PoolElementHeader** outHeader);
  // Ties an allocated element and the object built in it to each other. The element keeps
  // the serial Allocate gave it. Nothing for a free element.
  void Bind(CPooledObject* link, PoolElementHeader* header);
  // Destroys a bound object in place and frees its element (in whichever pool holds it).
  // Nothing for null, for an object that is not bound, or for one of this pool already
  // released.
  void Release(CPooledObject* link);
  // The same, reached from the object alone; the object must still be alive.
  static void FreeElement(CPooledObject* link);
  // Releases every bound element in order; the hint is then the first element.
  void ReleaseAll();
  // ReleaseAll, then a fresh free list with nothing in use (an allocated element that was
  // never bound is freed too). The serials go on where they were.
  void Reset();
  // ReleaseAll, then the block goes back to the GAME pool; the pool keeps no pointer into it.
  void Destroy();

  // The typed creation of every pooled class: null, without calling Allocate and leaving
  // outObject untouched, when the pool is full; otherwise outObject is cleared, an element is
  // allocated and T built in it and bound. Returns T's pooled part, null when nothing was made.
  template <typename T, typename... Args>
  CPooledObject* CreateObject(T** outObject, Args&&... args);

  const char* Name() const { return m_name; }
  int32_t Capacity() const { return m_capacity; }
  int32_t Used() const { return m_used; }
  float ReclaimThreshold() const { return m_reclaimThreshold; }
  uint32_t ElementSize() const { return m_elementSize; }
  uint32_t Stride() const { return m_elementSize + kHeaderBytes; }
  uint64_t LastSerial() const { return m_lastSerial; }
  bool HasBlock() const { return m_pElements != nullptr; }
  // Element i's header and body; null outside [0, capacity) or without a block.
  PoolElementHeader* Header(int32_t index) const;
  void* Body(int32_t index) const;
  // The element index of a header of this pool, -1 for anything else (the hint included).
  int32_t IndexOf(const PoolElementHeader* header) const;
  PoolElementHeader* FreeHint() const { return m_pFreeHint; }

 private:
  friend class CPooledObject;

  // The oldest bound element is asked to give itself up when the pool is filled past the
  // threshold.
  void ReclaimOldest();
  void Take(PoolElementHeader* header);
  // The header of the element whose bytes hold the address; null outside the block.
  PoolElementHeader* HeaderAround(const void* address) const;
  void ReleaseBound(PoolElementHeader* header);
  // The element goes back: serial and object cleared, one fewer in use, the hint on it when
  // there was none.
  void ReturnElement(PoolElementHeader* header);

  const char* m_name = nullptr;
  int32_t m_capacity = 0;
  int32_t m_used = 0;
  float m_reclaimThreshold = 0.0f;
  uint32_t m_elementSize = 0;
  uint8_t* m_pElements = nullptr;
  PoolElementHeader* m_pFreeHint = nullptr;
  uint64_t m_lastSerial = 0;
};

template <typename T, typename... Args>
CPooledObject* ObjectPool::CreateObject(T** outObject, Args&&... args) {
  static_assert(std::is_base_of<CPooledObject, T>::value, "a pooled class carries CPooledObject");
  static_assert(alignof(T) <= kBodyAlignment, "bodies are 16-byte aligned");
  if (m_used >= m_capacity) return nullptr;
  if (outObject != nullptr) *outObject = nullptr;
  // A class larger than the pool's bodies would write into the next element.
  if (sizeof(T) > m_elementSize) return nullptr;
  PoolElementHeader* header = nullptr;
  void* body = Allocate(&header);
  if (body == nullptr) return nullptr;
  T* object = ::new (body) T(std::forward<Args>(args)...);
  if (outObject != nullptr) *outObject = object;
  CPooledObject* link = object;
  Bind(link, header);
  return link;
}
