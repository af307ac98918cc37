#pragma once

// A fixed-capacity array whose storage is a block of a named pool (aligned to 16), and the
// count-first view that soldier lists use. Elements are small plain values (ids, pointers).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "system/memory_manager.h"

constexpr uint32_t kTaggedArrayAlignment = 16;

// {count, reserved, data}: the elements from data to data + count.
template <typename T>
struct CountFirstView {
  uint32_t count = 0;
  uint32_t reserved = 0;
  T* data = nullptr;

  T* begin() const { return data; }
  T* end() const { return data + count; }
};

template <typename T>
class TaggedArray {
  static_assert(std::is_trivially_copyable<T>::value, "the storage is raw pool memory");

 public:
  TaggedArray() = default;
  TaggedArray(const TaggedArray&) = delete;
  TaggedArray& operator=(const TaggedArray&) = delete;
  // The storage moves; the source is left empty.
  TaggedArray(TaggedArray&& other) noexcept { Swap(other); }
  TaggedArray& operator=(TaggedArray&& other) noexcept {
    if (this != &other) {
      Free();
      Swap(other);
    }
    return *this;
  }
  ~TaggedArray() { Free(); }

  // Releases owned storage, then takes capacity elements from the pool. A request that fails
  // or overflows leaves no storage and capacity 0; the count is cut to the new capacity.
  bool Allocate(int32_t pool, uint32_t capacity, uint32_t /*unused*/, uint32_t flags,
                const char* tag = "") {
    Release();
    capacity_ = 0;
    if (capacity > 0) {
      if (pool < 0 || capacity > static_cast<uint32_t>(INT32_MAX) / sizeof(T)) {
        count_ = 0;
        return false;
      }
      void* block = PoolAlloc(static_cast<uint32_t>(pool), tag, static_cast<int32_t>(capacity * sizeof(T)),
                              flags, kTaggedArrayAlignment, 0);
      if (block == nullptr) {
        count_ = 0;
        return false;
      }
      data_ = static_cast<T*>(block);
      owns_ = true;
      pool_ = pool;
      capacity_ = capacity;
    }
    count_ = std::min(count_, capacity_);
    return true;
  }

  // Room for capacity elements in the same pool, the elements kept; false (nothing changed)
  // when the array has no pool, the capacity is not larger or the pool refuses.
  bool Grow(uint32_t capacity, const char* tag = "") {
    if (pool_ < 0 || capacity <= capacity_ || capacity > static_cast<uint32_t>(INT32_MAX) / sizeof(T)) {
      return false;
    }
    void* block = PoolAlloc(static_cast<uint32_t>(pool_), tag, static_cast<int32_t>(capacity * sizeof(T)), 0,
                            kTaggedArrayAlignment, 0);
    if (block == nullptr) return false;
    T* grown = static_cast<T*>(block);
    std::copy(data_, data_ + count_, grown);
    const int32_t pool = pool_;
    Release();
    data_ = grown;
    owns_ = true;
    pool_ = pool;
    capacity_ = capacity;
    return true;
  }

  void Swap(TaggedArray& other) {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
    std::swap(owns_, other.owns_);
    std::swap(pool_, other.pool_);
  }

  void Free() {
    count_ = 0;
    Release();
    capacity_ = 0;
  }

  // False when the array is full.
  bool Append(const T& value) {
    if (count_ >= capacity_) return false;
    data_[count_++] = value;
    return true;
  }

  // The first element equal to the value, or End().
  T* Find(const T& value) const { return std::find(Begin(), End(), value); }

  T* Begin() const { return data_; }
  T* End() const { return data_ + count_; }
  CountFirstView<T> View() const { return {count_, 0, data_}; }

  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  bool owns() const { return owns_; }
  int32_t pool() const { return pool_; }
  T& operator[](uint32_t index) const { return data_[index]; }

 private:
  void Release() {
    if (owns_) PoolFree(static_cast<uint32_t>(pool_), data_);
    data_ = nullptr;
    owns_ = false;
    pool_ = -1;
  }

  T* data_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  bool owns_ = false;
  int32_t pool_ = -1;
};

// The allocation functions of the two ordered-map instances: n nodes of 12 bytes, or n bytes,
// through the global new. Null when n nodes do not fit a size.
void* OrderedMap_AllocateNodes(std::size_t n);
void* OrderedMap_AllocateBytes(std::size_t n);
void OrderedMap_Deallocate(void* block);
