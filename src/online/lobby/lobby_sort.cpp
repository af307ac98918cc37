#include "online/lobby/lobby_sort.h"

#include <cstddef>
#include <cstring>

#include "online/core/four_cc.h"
#include "online/core/sdk_memgroup.h"
#include "online/core/online_hooks.h"

namespace {

constexpr uint32_t kLobbySortTag = FourCC("lsor");

struct Sorter {
  uint8_t* base;
  size_t size;
  void* data1;
  void* data2;
  LobbySortCompareFn compare;

  const void* At(uint32_t index) const { return base + static_cast<size_t>(index) * size; }
  // True when element `a` goes after `b`.
  bool After(uint32_t a, uint32_t b) const { return compare(data1, data2, At(a), At(b)) > 0; }
};

// Merges runs [ends[r-1], ends[r]) pairwise from `from` into `to`; returns the new run count
// with `ends` rewritten.
uint32_t MergePass(const Sorter& sorter, const uint32_t* from, uint32_t* to, uint32_t* ends,
                   uint32_t runs) {
  uint32_t merged = 0;
  uint32_t start = 0;
  for (uint32_t r = 0; r < runs; r += 2) {
    const uint32_t middle = ends[r];
    const uint32_t end = r + 1 < runs ? ends[r + 1] : middle;
    uint32_t left = start;
    uint32_t right = middle;
    uint32_t out = start;
    while (left < middle && right < end) {
      // The left element goes first unless it is after the right one: equal ones keep order.
      to[out++] = sorter.After(from[left], from[right]) ? from[right++] : from[left++];
    }
    while (left < middle) to[out++] = from[left++];
    while (right < end) to[out++] = from[right++];
    ends[merged++] = end;
    start = end;
  }
  return merged;
}

// Moves every element to its place: position i takes the element that was at order[i].
// `done` marks positions already filled.
void Rearrange(const Sorter& sorter, const uint32_t* order, uint32_t* done, uint32_t count,
               uint8_t* buffer) {
  std::memset(done, 0, sizeof(uint32_t) * count);
  for (uint32_t i = 0; i < count; ++i) {
    if (done[i] != 0 || order[i] == i) continue;
    std::memcpy(buffer, sorter.At(i), sorter.size);
    uint32_t j = i;
    while (order[j] != i) {
      std::memcpy(sorter.base + static_cast<size_t>(j) * sorter.size, sorter.At(order[j]), sorter.size);
      done[j] = 1;
      j = order[j];
    }
    std::memcpy(sorter.base + static_cast<size_t>(j) * sorter.size, buffer, sorter.size);
    done[j] = 1;
  }
}

}  // namespace

int32_t LobbySort(void* base, int32_t count, int32_t size, void* data1, void* data2,
                  LobbySortCompareFn compare) {
  if (base == nullptr || count < 2 || size < 1 || compare == nullptr) return 0;
  const Sorter sorter{static_cast<uint8_t*>(base), static_cast<size_t>(size), data1, data2, compare};
  const auto n = static_cast<uint32_t>(count);

  uint32_t stackArrays[3][kLobbySortStackElements - 1];
  uint8_t stackElement[kLobbySortStackElementBytes];
  uint32_t* arrays[3] = {stackArrays[0], stackArrays[1], stackArrays[2]};
  uint32_t* heapArrays = nullptr;
  uint8_t* element = stackElement;
  uint8_t* heapElement = nullptr;
  const uint32_t group = SdkMemGroupCurrent();

  // The runs first: an array in order is one run and needs no working memory beyond this.
  if (n < static_cast<uint32_t>(kLobbySortStackElements)) {
    // On the stack; counted below.
  } else {
    heapArrays = static_cast<uint32_t*>(P2PNet_MemAlloc(sizeof(uint32_t) * 3 * n, kLobbySortTag, group));
    if (heapArrays == nullptr) return -1;
    arrays[0] = heapArrays;
    arrays[1] = heapArrays + n;
    arrays[2] = heapArrays + 2 * static_cast<size_t>(n);
  }
  uint32_t* ends = arrays[2];
  uint32_t runs = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (sorter.After(i - 1, i)) ends[runs++] = i;
  }
  ends[runs++] = n;
  int32_t result = 0;
  if (runs > 1) {
    if (static_cast<size_t>(size) > static_cast<size_t>(kLobbySortStackElementBytes)) {
      heapElement = static_cast<uint8_t*>(P2PNet_MemAlloc(static_cast<size_t>(size), kLobbySortTag, group));
      element = heapElement;
    }
    if (element == nullptr) {
      result = -1;
    } else {
      uint32_t* from = arrays[0];
      uint32_t* to = arrays[1];
      for (uint32_t i = 0; i < n; ++i) from[i] = i;
      while (runs > 1) {
        runs = MergePass(sorter, from, to, ends, runs);
        uint32_t* swap = from;
        from = to;
        to = swap;
      }
      Rearrange(sorter, from, to, n, element);
    }
  }
  P2PNet_MemFree(heapElement, kLobbySortTag, group);
  P2PNet_MemFree(heapArrays, kLobbySortTag, group);
  return result;
}
