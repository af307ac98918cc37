/*
 * Hands out fixed-size elements from one block, each a header followed by its body; a header with
 * serial 0 is free. Creation runs Allocate, builds the object in the body and then calls Bind,
 * which makes header and object point at each other. A release destroys the object in place and
 * ends in ReturnElement, reached from ~CPooledObject and again from ReleaseBound. m_pFreeHint is
 * only a shortcut to a free element: Allocate checks it and falls back to a scan.
 */
#include "object/base/object_pool.h"

#include <cstring>
#include <limits>

#include "system/memory_manager.h"
#include "system/pool_table.h"

CPooledObject::~CPooledObject() {
  PoolElementHeader* header = m_pPoolHeader;
  m_pPoolHeader = nullptr;
  // Only while the element is still this object's: a released element may already serve
  // another object.
  if (header != nullptr && header->m_pObject == this && header->m_pPool != nullptr) {
    header->m_pPool->ReturnElement(header);
  }
}

// The destructor call is virtual, so the whole derived object is destroyed, and ~CPooledObject
// returns the element on the way.
void CPooledObject::DestroyInPool(uint32_t) { this->~CPooledObject(); }

void CPooledObject::Reclaim() {}

ObjectPool::~ObjectPool() { Destroy(); }

bool ObjectPool::Create(const char* name, uint32_t elementSize, int32_t capacity,
                        float reclaimThreshold) {
  if (m_pElements != nullptr) Destroy();
  m_name = name;
  m_reclaimThreshold = reclaimThreshold;
  if (capacity < 0) {
    m_capacity = 0;
    return false;
  }
  // Sizes in 64 bits: a capacity times a stride may pass what 32 bits hold.
  const uint64_t rounded = (uint64_t{elementSize} + 15u) & ~uint64_t{15};
  // With a 32-byte header, an element size of 20 rounds to 32 and gives a stride of 64, so 100
  // elements take 6400 bytes.
  const uint64_t stride = rounded + kHeaderBytes;
  const uint64_t total = stride * static_cast<uint64_t>(capacity);
  // The rounded size is tested by itself because a capacity of 0 makes the total 0, and Stride()
  // must still fit in 32 bits.
  if (rounded > std::numeric_limits<uint32_t>::max() - kHeaderBytes ||
      total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    m_capacity = 0;
    return false;
  }
  m_elementSize = static_cast<uint32_t>(rounded);
  m_capacity = capacity;
  if (capacity == 0) return true;  // nothing to hold; every allocation is refused
  void* block =
      PoolAlloc(kPoolGame, name, static_cast<int32_t>(total), 0, kBodyAlignment, 0);
  if (block == nullptr) {
    m_capacity = 0;
    return false;
  }
  m_pElements = static_cast<uint8_t*>(block);
  m_pFreeHint = Header(0);
  BuildFreeList();
  return true;
}

// No links are threaded between elements: zeroing a header sets its serial to 0, and that alone
// marks it free.
void ObjectPool::BuildFreeList() {
  for (int32_t i = 0; i < m_capacity && m_pElements != nullptr; ++i) {
    PoolElementHeader* header = Header(i);
    std::memset(static_cast<void*>(header), 0, kHeaderBytes);
    header->m_pPool = this;
  }
}

PoolElementHeader* ObjectPool::Header(int32_t index) const {
  if (m_pElements == nullptr || index < 0 || index >= m_capacity) return nullptr;
  return reinterpret_cast<PoolElementHeader*>(m_pElements +
                                              static_cast<std::size_t>(index) * Stride());
}

void* ObjectPool::Body(int32_t index) const {
  PoolElementHeader* header = Header(index);
  return header != nullptr ? reinterpret_cast<uint8_t*>(header) + kHeaderBytes : nullptr;
}

int32_t ObjectPool::IndexOf(const PoolElementHeader* header) const {
  if (m_pElements == nullptr || header == nullptr) return -1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(header);
  if (bytes < m_pElements) return -1;
  const std::size_t offset = static_cast<std::size_t>(bytes - m_pElements);
  // Rejects pointers into the middle of an element: with stride 64, offset 128 gives index 2 and
  // offset 100 gives -1.
  if (offset % Stride() != 0) return -1;
  const std::size_t index = offset / Stride();
  return index < static_cast<std::size_t>(m_capacity) ? static_cast<int32_t>(index) : -1;
}

void ObjectPool::Take(PoolElementHeader* header) {
  ++m_used;
  // Counting up before use makes the first serial 1, so an element in use does not carry the 0
  // that means free.
  ++m_lastSerial;
  header->m_serial = m_lastSerial;
  header->m_pObject = nullptr;
  std::memset(reinterpret_cast<uint8_t*>(header) + kHeaderBytes, 0, m_elementSize);
}

void* ObjectPool::Allocate(PoolElementHeader** outHeader) {
  // Runs before the full test, so an element given back during Reclaim can serve this very
  // request.
  ReclaimOldest();
  if (m_pElements == nullptr || m_used >= m_capacity) return nullptr;
  PoolElementHeader* header = m_pFreeHint;
  // A hint on an element in use (ReleaseAll leaves it on the first element even when that
  // one was never bound) is dropped rather than handed out twice.
  if (header != nullptr && header->m_serial != 0) header = m_pFreeHint = nullptr;
  if (header != nullptr) {
    // The hint moves on to the next element if that one is free. Otherwise it becomes null, and
    // the next call scans from element 0 unless a release has set it again.
    const int32_t next = IndexOf(header) + 1;
    PoolElementHeader* following = Header(next);
    m_pFreeHint = following != nullptr && following->m_serial == 0 ? following : nullptr;
  } else {
    for (int32_t i = 0; i < m_capacity; ++i) {
      if (Header(i)->m_serial == 0) {
        header = Header(i);
        break;
      }
    }
    if (header == nullptr) return nullptr;
  }
  Take(header);
  if (outHeader != nullptr) *outHeader = header;
  return reinterpret_cast<uint8_t*>(header) + kHeaderBytes;
}

void ObjectPool::Bind(CPooledObject* link, PoolElementHeader* header) {
  if (link == nullptr || header == nullptr || header->m_serial == 0) return;
  header->m_pObject = link;
  link->m_pPoolHeader = header;
}

void ObjectPool::ReturnElement(PoolElementHeader* header) {
  // Makes a second return do nothing. ReleaseBound calls this even when the destructor has already
  // done so, and m_used must drop only once per element.
  if (header->m_serial == 0) return;
  header->m_serial = 0;
  header->m_pObject = nullptr;
  --m_used;
  if (m_pFreeHint == nullptr) m_pFreeHint = header;
}

PoolElementHeader* ObjectPool::HeaderAround(const void* address) const {
  if (m_pElements == nullptr) return nullptr;
  // The pooled part may lie anywhere in the body, so the division rounds down to the element: with
  // stride 64, an address 150 bytes into the block belongs to element 2.
  const auto at = reinterpret_cast<uintptr_t>(address);
  const auto base = reinterpret_cast<uintptr_t>(m_pElements);
  const uintptr_t end = base + static_cast<uintptr_t>(m_capacity) * Stride();
  if (at < base || at >= end) return nullptr;
  return Header(static_cast<int32_t>((at - base) / Stride()));
}

void ObjectPool::ReleaseBound(PoolElementHeader* header) {
  // The element is still in use at this point. An Allocate made from the object's destructor would
  // see the nonzero serial and drop the hint, not hand the element out.
  if (m_pFreeHint == nullptr) m_pFreeHint = header;
  header->m_pObject->DestroyInPool(0);
  // A class whose DestroyInPool did not reach ~CPooledObject still gives the element back.
  ReturnElement(header);
}

void ObjectPool::Release(CPooledObject* link) {
  if (link == nullptr) return;
  // The element is found from the object's address, so that releasing an object twice reads
  // nothing of the dead object: its element is free (or another object's) by then.
  PoolElementHeader* header = HeaderAround(link);
  if (header == nullptr) {
    FreeElement(link);  // another pool's object
    return;
  }
  if (header->m_serial == 0 || header->m_pObject != link) return;
  ReleaseBound(header);
}

void ObjectPool::FreeElement(CPooledObject* link) {
  if (link == nullptr) return;
  PoolElementHeader* header = link->m_pPoolHeader;
  if (header == nullptr || header->m_pObject != link || header->m_serial == 0) return;
  if (header->m_pPool != nullptr) header->m_pPool->ReleaseBound(header);
}

void ObjectPool::ReleaseAll() {
  for (int32_t i = 0; i < m_capacity && m_pElements != nullptr; ++i) {
    PoolElementHeader* header = Header(i);
    if (header->m_serial != 0 && header->m_pObject != nullptr) ReleaseBound(header);
  }
  m_pFreeHint = Header(0);
}

// Objects are destroyed first, because BuildFreeList wipes the headers that lead to them. Elements
// never bound are freed only by that wipe, without passing through ReturnElement, so m_used is set
// to 0 outright.
void ObjectPool::Reset() {
  if (m_pElements == nullptr) return;
  ReleaseAll();
  BuildFreeList();
  m_used = 0;
  m_pFreeHint = Header(0);
}

void ObjectPool::Destroy() {
  if (m_pElements == nullptr) return;
  // The objects live inside the block, so their destructors must run before it is freed.
  ReleaseAll();
  PoolFree(kPoolGame, m_pElements);
  m_pElements = nullptr;
  m_pFreeHint = nullptr;
  m_used = 0;
}

void ObjectPool::ReclaimOldest() {
  // Written as a negated comparison so that a NaN threshold also turns reclaiming off.
  if (!(m_reclaimThreshold > 0.0f) || m_capacity <= 0 || m_pElements == nullptr) return;
  // With capacity 8 and threshold 0.75, 5 elements in use ask nobody, while 6 in use reach the
  // threshold.
  if (static_cast<float>(m_used) / static_cast<float>(m_capacity) < m_reclaimThreshold) return;
  PoolElementHeader* oldest = nullptr;
  for (int32_t i = 0; i < m_capacity; ++i) {
    PoolElementHeader* header = Header(i);
    if (header->m_serial == 0 || header->m_pObject == nullptr) continue;
    if (oldest == nullptr || header->m_serial < oldest->m_serial) oldest = header;
  }
  // This is only a request: the default Reclaim does nothing, so the pool may still be full
  // afterwards and Allocate then returns null.
  if (oldest != nullptr) oldest->m_pObject->Reclaim();
}
