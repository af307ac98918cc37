#pragma once

#include <atomic>
#include <cstdint>

#include "platform/critical_section.h"

// Singly linked lists that carry their own lock. A node is any record that begins with a
// ListNode. Every operation takes the list's lock unless said otherwise.

struct ListNode {
  ListNode* next;
};

// The key that LIST_insertsorted and the key look-ups order by, compared as unsigned.
using ListKeyFunction = uint32_t (*)(ListNode* node, void* context);
// Non-zero: the node matches (finds) or the walk goes on (iterations).
using ListPredicate = int (*)(ListNode* node, void* context);
// Negative when a comes before b.
using ListCompare = int (*)(ListNode* a, ListNode* b);

constexpr uint32_t kListChanged = 1u << 0;  // changed since an iteration began
constexpr uint32_t kListOwnsLock = 1u << 1;

struct LockedList {
  std::atomic<int32_t> count;
  uint32_t flags;
  ListNode* head;
  ListNode* tail;
  ListKeyFunction key;
  void* keyContext;
  CriticalSection ownLock;
  CriticalSection* lock;  // ownLock, or the lock of the list it shares
};

// A null key function orders by the node's address.
void LIST_init(LockedList* list, ListKeyFunction key, void* keyContext);
// The same, under the lock of `other` (shared by reference; `other` must outlive it).
void LIST_initshared(LockedList* list, ListKeyFunction key, void* keyContext, LockedList* other);
void LIST_delete(LockedList* list);

void LIST_pushfront(LockedList* list, ListNode* node);
void LIST_pushback(LockedList* list, ListNode* node);
ListNode* LIST_popfront(LockedList* list);
ListNode* LIST_popback(LockedList* list);
// Before the first node whose key is not below the node's: ascending, newest first among equals.
void LIST_insertsorted(LockedList* list, ListNode* node);
// 1 when the node was in the list and is removed, else 0.
int LIST_remove(LockedList* list, ListNode* node);

// Without the lock.
int32_t LIST_count(LockedList* list);
int32_t LIST_indexof(LockedList* list, ListNode* node);
// The head's key, or -1 for an empty list.
int64_t LIST_headkey(LockedList* list);
ListNode* LIST_at(LockedList* list, int32_t index);
// The first node the predicate matches; a null predicate gives the head.
ListNode* LIST_find(LockedList* list, ListPredicate predicate, void* context);
// The first node whose key is not below `key`, when its key is `key`.
ListNode* LIST_findkey(LockedList* list, uint32_t key);
// As the finds, and the node found is removed.
ListNode* LIST_takefind(LockedList* list, ListPredicate predicate, void* context);
ListNode* LIST_takeat(LockedList* list, int32_t index);
ListNode* LIST_takekey(LockedList* list, uint32_t key);

// Call the callback on each node from the head; a callback returning 0 stops the walk, and
// so does any change of the list meanwhile. Returns the number of nodes visited when the
// walk stopped, -1 when it reached the end. LIST_iterate lets go of the lock while each
// callback runs; LIST_iteratelocked holds it throughout.
int32_t LIST_iterate(LockedList* list, ListPredicate callback, void* context);
int32_t LIST_iteratelocked(LockedList* list, ListPredicate callback, void* context);

// For a caller's own sequence of operations.
void LIST_lock(LockedList* list);
void LIST_unlock(LockedList* list);

// Stable sort, ascending by `compare`.
void LIST_sort(LockedList* list, ListCompare compare);
