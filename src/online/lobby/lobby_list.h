#pragma once

#include <cstdint>

// A filtered, sorted list of record references: the owner refers to an entry by its node,
// reads entries by index (the visible ones first, in sorted order) and refreshes the order
// when the list says it changed. Records belong to the caller.

struct LobbyHash;

// Entry visible when above 0.
using LobbyListFilterFn = int32_t (*)(void* data1, void* data2, const void* record);
// Above 0 when record `a` goes after `b`.
using LobbyListCompareFn = int32_t (*)(void* data1, void* data2, const void* a, const void* b);

struct LobbyListNode {
  void* record;
  LobbyListNode* nextFree;
};

struct LobbyListBlock {
  LobbyListBlock* next;
  int32_t count;
  // The nodes follow.
};

struct LobbyList {
  uint32_t memGroup;
  int32_t blockSize;        // nodes of later blocks
  int32_t growth;           // percent; 0 keeps the block size
  int32_t changeCounter;    // refilter and resort needed
  int32_t notifyCounter;    // the owner is to be told; nothing to reorder
  int32_t freeCount;
  int32_t visibleCount;
  int32_t totalCount;
  LobbyListFilterFn filter;
  void* filterData1;
  void* filterData2;
  LobbyListCompareFn compare;
  void* compareData1;
  void* compareData2;
  LobbyHash* tag;
  LobbyListNode* freeNodes;
  LobbyListBlock* blocks;
  int32_t nodeCount;        // nodes of all blocks
  LobbyListNode** index;    // 2 x nodeCount; the second half is scratch
};

// In the current memory group, with one block of `firstBlock` nodes. Null when memory is
// short.
LobbyList* LobbyListCreate(int32_t firstBlock, int32_t laterBlock, int32_t growthPercent);
void LobbyListDestroy(LobbyList* list);

// Appends; the node, or null (nothing changed) when no node can be had.
LobbyListNode* LobbyListAdd(LobbyList* list, void* record);
void LobbyListSet(LobbyList* list, LobbyListNode* node, void* record);
void* LobbyListRecord(const LobbyList* list, const LobbyListNode* node);
// The removed entry's record; null when the index or node is not in the list.
void* LobbyListRemoveAt(LobbyList* list, int32_t index);
void* LobbyListRemove(LobbyList* list, LobbyListNode* node);
int32_t LobbyListCount(const LobbyList* list);
int32_t LobbyListVisible(const LobbyList* list);
void* LobbyListGet(const LobbyList* list, int32_t index);
// The node at the index, null outside 0 to count - 1.
LobbyListNode* LobbyListNodeAt(const LobbyList* list, int32_t index);
// The index of the node, -1 when it is not in the list.
int32_t LobbyListIndexOf(const LobbyList* list, const LobbyListNode* node);
void LobbyListSetFilter(LobbyList* list, void* data1, void* data2, LobbyListFilterFn filter);
void LobbyListSetCompare(LobbyList* list, void* data1, void* data2, LobbyListCompareFn compare);
int32_t LobbyListMarkChanged(LobbyList* list, int32_t flag);
int32_t LobbyListMarkNotify(LobbyList* list, int32_t flag);
// 0 nothing pending; 1 only a notification was pending; 2 refiltered and resorted.
int32_t LobbyListRefresh(LobbyList* list);
void LobbyListClear(LobbyList* list);
void LobbyListSetTag(LobbyList* list, LobbyHash* tag);
LobbyHash* LobbyListGetTag(const LobbyList* list);
