/*
 * Keeps an index array of nodes whose first visibleCount entries pass the filter and, with a
 * comparison set, are sorted, while hidden entries follow. Adding, replacing and removing entries
 * or changing the filter or comparison does not reorder anything; it raises changeCounter, and
 * LobbyListRefresh later does the filtering and sorting in one pass. Until then a new entry sits
 * at the end, outside the visible part. Nodes come from blocks that do not move, so a node pointer
 * stays valid until its entry is removed or the list is cleared.
 */
#include "online/lobby/lobby_list.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_sort.h"
#include "online/core/sdk_memgroup.h"
#include "online/core/online_hooks.h"

namespace {

constexpr uint32_t kLobbyListTag = FourCC("ldsp");

bool Passes(const LobbyList* list, const void* record) {
  return list->filter == nullptr || list->filter(list->filterData1, list->filterData2, record) > 0;
}

// The sort works on the index array, so a and b point at array elements, which are themselves node
// pointers; hence the double indirection before the owner's comparison sees the records.
int32_t CompareNodes(void* data1, void* /*data2*/, const void* a, const void* b) {
  const auto* list = static_cast<const LobbyList*>(data1);
  const LobbyListNode* left = *static_cast<LobbyListNode* const*>(a);
  const LobbyListNode* right = *static_cast<LobbyListNode* const*>(b);
  return list->compare(list->compareData1, list->compareData2, left->record, right->record);
}

// With growth 0 every later block has blockSize nodes. Otherwise the size is averaged with a
// figure from the current total: blockSize 100, growth 50 and 200 entries give 200 * 100 / 50 =
// 400, then (400 + 100) / 2 = 250 nodes. At least 2 nodes are returned, so Grow always adds some.
int32_t NextBlockSize(const LobbyList* list) {
  int32_t nodes = list->blockSize;
  if (list->growth > 0) {
    const int64_t grown = static_cast<int64_t>(list->totalCount) * 100 / list->growth;
    nodes = list->blockSize > 0 ? static_cast<int32_t>((grown + list->blockSize) / 2)
                                : static_cast<int32_t>(grown > 0x100000 ? 0x100000 : grown);
  }
  return nodes < 2 ? 2 : nodes;
}

// A new block of nodes and an index array for the new total; false (nothing changed) when
// memory is short.
bool Grow(LobbyList* list, int32_t nodes) {
  const int32_t total = list->nodeCount + nodes;
  auto** index = static_cast<LobbyListNode**>(
      P2PNet_MemAlloc(sizeof(LobbyListNode*) * 2 * static_cast<size_t>(total), kLobbyListTag, list->memGroup));
  // Both allocations are made before the list is touched, so a failure of either leaves the old
  // index and counts in use.
  if (index == nullptr) return false;
  const size_t blockBytes = sizeof(LobbyListBlock) + sizeof(LobbyListNode) * static_cast<size_t>(nodes);
  void* memory = P2PNet_MemAlloc(blockBytes, kLobbyListTag, list->memGroup);
  if (memory == nullptr) {
    P2PNet_MemFree(index, kLobbyListTag, list->memGroup);
    return false;
  }
  // Only the live entries are carried over; the scratch half holds nothing between refreshes.
  if (list->index != nullptr) {
    std::memcpy(index, list->index, sizeof(LobbyListNode*) * static_cast<size_t>(list->totalCount));
    P2PNet_MemFree(list->index, kLobbyListTag, list->memGroup);
  }
  list->index = index;
  auto* block = static_cast<LobbyListBlock*>(memory);
  block->next = list->blocks;
  block->count = nodes;
  list->blocks = block;
  auto* first = reinterpret_cast<LobbyListNode*>(static_cast<uint8_t*>(memory) + sizeof(LobbyListBlock));
  // Pushing from the last node to the first makes the free list hand the block's nodes out in
  // address order.
  for (int32_t i = nodes - 1; i >= 0; --i) {
    LobbyListNode* node = new (first + i) LobbyListNode{nullptr, list->freeNodes};
    list->freeNodes = node;
  }
  list->nodeCount = total;
  list->freeCount += nodes;
  return true;
}

// The node goes to the head of the free list and is the first one reused, so a pointer kept after
// removal may soon name another entry. The record is neither read nor freed here, so a caller may
// already have freed it.
void FreeNode(LobbyList* list, LobbyListNode* node) {
  node->record = nullptr;
  node->nextFree = list->freeNodes;
  list->freeNodes = node;
  ++list->freeCount;
}

}  // namespace

LobbyList* LobbyListCreate(int32_t firstBlock, int32_t laterBlock, int32_t growthPercent) {
  const uint32_t group = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(LobbyList), kLobbyListTag, group);
  if (memory == nullptr) return nullptr;
  auto* list = new (memory) LobbyList{};
  // The group is remembered so that later growth and every free use it, whatever group is current
  // by then.
  list->memGroup = group;
  list->blockSize = laterBlock;
  list->growth = growthPercent < 0 ? 0 : growthPercent;
  if (!Grow(list, firstBlock < 2 ? 2 : firstBlock)) {
    P2PNet_MemFree(list, kLobbyListTag, group);
    return nullptr;
  }
  return list;
}

// Frees the nodes with their blocks, but neither the records nor the tag; the owner must deal with
// both first.
void LobbyListDestroy(LobbyList* list) {
  if (list == nullptr) return;
  while (list->blocks != nullptr) {
    LobbyListBlock* block = list->blocks;
    list->blocks = block->next;
    P2PNet_MemFree(block, kLobbyListTag, list->memGroup);
  }
  P2PNet_MemFree(list->index, kLobbyListTag, list->memGroup);
  P2PNet_MemFree(list, kLobbyListTag, list->memGroup);
}

LobbyListNode* LobbyListAdd(LobbyList* list, void* record) {
  if (list == nullptr) return nullptr;
  if (list->freeNodes == nullptr && !Grow(list, NextBlockSize(list))) return nullptr;
  LobbyListNode* node = list->freeNodes;
  list->freeNodes = node->nextFree;
  --list->freeCount;
  node->nextFree = nullptr;
  node->record = record;
  list->index[list->totalCount++] = node;
  if (Passes(list, record)) ++list->changeCounter;
  return node;
}

void LobbyListSet(LobbyList* list, LobbyListNode* node, void* record) {
  if (list == nullptr || node == nullptr) return;
  // The old record counts too, since an entry leaving the visible part changes it as much as one
  // entering. The old record must therefore still be readable when this is called.
  const bool changed = Passes(list, node->record) || Passes(list, record);
  node->record = record;
  if (changed) ++list->changeCounter;
}

void* LobbyListRecord(const LobbyList* /*list*/, const LobbyListNode* node) {
  return node != nullptr ? node->record : nullptr;
}

void* LobbyListRemoveAt(LobbyList* list, int32_t index) {
  if (list == nullptr || index < 0 || index >= list->totalCount) return nullptr;
  LobbyListNode* node = list->index[index];
  void* record = node->record;
  std::memmove(list->index + index, list->index + index + 1,
               sizeof(LobbyListNode*) * static_cast<size_t>(list->totalCount - index - 1));
  --list->totalCount;
  // Closing the gap keeps the order, so the boundary just moves down by one. Removing a hidden
  // entry changes nothing the owner sees and raises no counter.
  if (index < list->visibleCount) {
    --list->visibleCount;
    ++list->changeCounter;
  }
  FreeNode(list, node);
  return record;
}

void* LobbyListRemove(LobbyList* list, LobbyListNode* node) {
  return LobbyListRemoveAt(list, LobbyListIndexOf(list, node));
}

int32_t LobbyListIndexOf(const LobbyList* list, const LobbyListNode* node) {
  if (list == nullptr || node == nullptr) return -1;
  for (int32_t i = 0; i < list->totalCount; ++i) {
    if (list->index[i] == node) return i;
  }
  return -1;
}

int32_t LobbyListCount(const LobbyList* list) { return list != nullptr ? list->totalCount : 0; }
int32_t LobbyListVisible(const LobbyList* list) { return list != nullptr ? list->visibleCount : 0; }

LobbyListNode* LobbyListNodeAt(const LobbyList* list, int32_t index) {
  if (list == nullptr || index < 0 || index >= list->totalCount) return nullptr;
  return list->index[index];
}

void* LobbyListGet(const LobbyList* list, int32_t index) {
  const LobbyListNode* node = LobbyListNodeAt(list, index);
  return node != nullptr ? node->record : nullptr;
}

// The new filter takes effect at the next LobbyListRefresh; until then visibleCount still reflects
// the old one.
void LobbyListSetFilter(LobbyList* list, void* data1, void* data2, LobbyListFilterFn filter) {
  if (list == nullptr) return;
  list->filter = filter;
  list->filterData1 = data1;
  list->filterData2 = data2;
  if (list->totalCount > 0) ++list->changeCounter;
}

void LobbyListSetCompare(LobbyList* list, void* data1, void* data2, LobbyListCompareFn compare) {
  if (list == nullptr) return;
  list->compare = compare;
  list->compareData1 = data1;
  list->compareData2 = data2;
  if (list->totalCount > 0) ++list->changeCounter;
}

// A flag of 0 only asks whether a refresh is pending, without marking anything.
int32_t LobbyListMarkChanged(LobbyList* list, int32_t flag) {
  if (list == nullptr) return 0;
  if (flag != 0) ++list->changeCounter;
  return list->changeCounter > 0 ? 1 : 0;
}

int32_t LobbyListMarkNotify(LobbyList* list, int32_t flag) {
  if (list == nullptr) return 0;
  if (flag != 0) ++list->notifyCounter;
  return list->notifyCounter > 0 ? 1 : 0;
}

int32_t LobbyListRefresh(LobbyList* list) {
  if (list == nullptr) return 0;
  if (list->changeCounter <= 0) {
    if (list->notifyCounter <= 0) return 0;
    list->notifyCounter = 0;
    return 1;
  }
  // The scratch half starts at nodeCount and has room for every entry, so the pass needs no
  // allocation. Entries A B C D of which B and D pass become B D in place and A C in scratch, then
  // B D A C with visibleCount 2. Writing at kept cannot overtake the read at i.
  LobbyListNode** scratch = list->index + list->nodeCount;
  int32_t kept = 0;
  int32_t rest = 0;
  for (int32_t i = 0; i < list->totalCount; ++i) {
    LobbyListNode* node = list->index[i];
    if (Passes(list, node->record)) {
      list->index[kept++] = node;
    } else {
      scratch[rest++] = node;
    }
  }
  std::memcpy(list->index + kept, scratch, sizeof(LobbyListNode*) * static_cast<size_t>(rest));
  list->visibleCount = kept;
  list->changeCounter = 0;
  list->notifyCounter = 0;
  if (list->compare != nullptr &&
      LobbySort(list->index, kept, static_cast<int32_t>(sizeof(LobbyListNode*)), list, nullptr,
                CompareNodes) != 0) {
    // Without memory for the sort the entries stay filtered but unsorted; try again later.
    list->changeCounter = 1;
  }
  return 2;
}

void LobbyListClear(LobbyList* list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->totalCount; ++i) FreeNode(list, list->index[i]);
  list->totalCount = 0;
  list->visibleCount = 0;
  ++list->changeCounter;
}

void LobbyListSetTag(LobbyList* list, LobbyHash* tag) {
  if (list != nullptr) list->tag = tag;
}

LobbyHash* LobbyListGetTag(const LobbyList* list) { return list != nullptr ? list->tag : nullptr; }
