#pragma once

// The AI's growable vectors: {count, capacity, element array, owns-storage flag, pool}. A
// reserve takes a new array from the AI pool under the vector's memory tag, moves the
// elements and frees the old array; a push on a full vector grows it. Elements are plain
// values (pointers). Main thread only.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "system/memory_manager.h"
#include "system/pool_table.h"

template <typename T>
class AIPoolVector {
  static_assert(std::is_trivially_copyable<T>::value, "elements are moved by their bytes");

 public:
  static constexpr int32_t kFirstGrowth = 32;

  explicit AIPoolVector(const char* tag, uint32_t pool = kPoolAi) : m_pool(pool), m_tag(tag) {}
  ~AIPoolVector() { Release(); }
  AIPoolVector(const AIPoolVector&) = delete;
  AIPoolVector& operator=(const AIPoolVector&) = delete;

  // Nothing (true) when the capacity is not larger than the current one; false when the pool
  // refuses the new array, which leaves the vector as it was.
  bool Reserve(int32_t capacity) {
    if (capacity <= m_capacity) return true;
    const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(T);
    if (bytes > static_cast<uint64_t>(INT32_MAX)) return false;
    void* block = PoolAlloc(m_pool, m_tag, static_cast<int32_t>(bytes), 0, alignof(T) > 16 ? alignof(T) : 16, 0);
    if (block == nullptr) return false;
    if (m_count > 0) std::memcpy(block, m_data, static_cast<std::size_t>(m_count) * sizeof(T));
    if (m_owns != 0) PoolFree(m_pool, m_data);
    m_data = static_cast<T*>(block);
    m_capacity = capacity;
    m_owns = 1;
    return true;
  }

  // Grows a full vector to twice its capacity (32 at first); false when it cannot grow.
  bool PushBack(const T& value) {
    if (m_count == m_capacity && !Reserve(m_capacity > 0 ? m_capacity * 2 : kFirstGrowth)) return false;
    m_data[m_count++] = value;
    return true;
  }

  // The first element equal to the value goes; the later ones move up one place.
  bool Remove(const T& value) {
    for (int32_t i = 0; i < m_count; ++i) {
      if (!(m_data[i] == value)) continue;
      for (int32_t j = i + 1; j < m_count; ++j) m_data[j - 1] = m_data[j];
      --m_count;
      return true;
    }
    return false;
  }

  bool Contains(const T& value) const {
    for (int32_t i = 0; i < m_count; ++i) {
      if (m_data[i] == value) return true;
    }
    return false;
  }

  // Count 0; the array stays.
  void Clear() { m_count = 0; }
  // Count 0 and the array freed.
  void Release() {
    m_count = 0;
    if (m_owns != 0 && m_data != nullptr) PoolFree(m_pool, m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_owns = 0;
  }

  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }
  bool IsEmpty() const { return m_count == 0; }
  T& operator[](int32_t index) { return m_data[index]; }
  const T& operator[](int32_t index) const { return m_data[index]; }
  const T* Data() const { return m_data; }
  const char* Tag() const { return m_tag; }

 private:
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  T* m_data = nullptr;
  uint8_t m_owns = 0;
  uint32_t m_pool;
  const char* m_tag;
};
