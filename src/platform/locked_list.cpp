/*
 * Links caller-owned records into singly linked lists under a critical section, without
 * allocating, copying or freeing a node. The look-ups share one scan, FindFirst, which also yields
 * the predecessor, because removal from a singly linked list needs it; the find and take forms
 * differ only in whether Unlink follows. LinkAfter and Unlink alter the count, the links and the
 * changed flag together, and that flag tells a walk in Iterate that its saved next link may be
 * stale. LIST_init or LIST_initshared must come before other calls, as they set the lock pointer.
 */
#include "platform/locked_list.h"

namespace {

// The default key is the low 32 bits of the address, so in a 64-bit process nodes 4 GiB apart
// share a key.
uint32_t AddressKey(ListNode* node, void*) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(node));
}

uint32_t KeyOf(LockedList* list, ListNode* node) { return list->key(node, list->keyContext); }

void MarkChanged(LockedList* list) { list->flags |= kListChanged; }

// The part both initialisers share. It leaves flags and lock alone, so the caller must set them
// before the list is used.
void Prepare(LockedList* list, ListKeyFunction key, void* keyContext) {
  list->count = 0;
  list->head = nullptr;
  list->tail = nullptr;
  list->key = key ? key : AddressKey;
  list->keyContext = keyContext;
}

// Links `node` after `previous` (null: at the head).
void LinkAfter(LockedList* list, ListNode* previous, ListNode* node) {
  // Binding a reference to either the predecessor's link or the head lets one path serve both
  // cases, a push onto an empty list included.
  ListNode*& link = previous ? previous->next : list->head;
  node->next = link;
  link = node;
  if (!node->next) list->tail = node;
  ++list->count;
  MarkChanged(list);
}

// Unlinks `node`, whose predecessor is `previous` (null: the head).
ListNode* Unlink(LockedList* list, ListNode* previous, ListNode* node) {
  (previous ? previous->next : list->head) = node->next;
  // For a sole node the predecessor is null, so the tail is emptied together with the head.
  if (list->tail == node) list->tail = previous;
  node->next = nullptr;
  --list->count;
  MarkChanged(list);
  return node;
}

// The node before `node`, through `previous`; false when the node is not in the list.
bool FindPrevious(LockedList* list, ListNode* node, ListNode** previous) {
  ListNode* before = nullptr;
  for (ListNode* at = list->head; at; before = at, at = at->next) {
    if (at == node) {
      *previous = before;
      return true;
    }
  }
  return false;
}

// The first node matching `match`, and its predecessor.
template <typename Match>
ListNode* FindFirst(LockedList* list, Match match, ListNode** previous) {
  ListNode* before = nullptr;
  for (ListNode* at = list->head; at; before = at, at = at->next) {
    if (match(at)) {
      *previous = before;
      return at;
    }
  }
  return nullptr;
}

ListNode* FindByPredicate(LockedList* list, ListPredicate predicate, void* context,
                          ListNode** previous) {
  return FindFirst(
      list, [&](ListNode* node) { return !predicate || predicate(node, context) != 0; }, previous);
}

ListNode* FindByIndex(LockedList* list, int32_t index, ListNode** previous) {
  if (index < 0) return nullptr;
  // The index counts down at each node tested: for 2 the tests see 2, 1 and 0, so the third node
  // is returned. Past the end nothing matches and the result is null.
  return FindFirst(list, [&](ListNode*) { return index-- == 0; }, previous);
}

ListNode* FindByKey(LockedList* list, uint32_t key, ListNode** previous) {
  // Relies on ascending order. With keys 2, 5, 9 a search for 6 stops at 9 and gives null; were
  // they linked as 9, 2, 5, a search for 5 would stop at 9 too and miss.
  ListNode* node = FindFirst(list, [&](ListNode* at) { return KeyOf(list, at) >= key; }, previous);
  return node && KeyOf(list, node) == key ? node : nullptr;
}

// A look-up by `find` (node, and its predecessor through the argument) under the lock.
template <typename Find>
ListNode* FindUnderLock(LockedList* list, Find find) {
  // The lock is released on return, so a caller that needs the node to stay in the list while
  // using it must hold LIST_lock around the call.
  CriticalSectionGuard guard(list->lock);
  ListNode* previous = nullptr;
  return find(&previous);
}

// The same, and the node found is unlinked.
template <typename Find>
ListNode* TakeUnderLock(LockedList* list, Find find) {
  CriticalSectionGuard guard(list->lock);
  ListNode* previous = nullptr;
  ListNode* node = find(&previous);
  return node ? Unlink(list, previous, node) : nullptr;
}

int32_t Iterate(LockedList* list, ListPredicate callback, void* context, bool holdLock) {
  // The guards below enter the lock a second time in this mode, so it relies on a lock that its
  // holder may enter again.
  if (holdLock) CRIT_enter(list->lock);
  ListNode* node = nullptr;
  uint32_t wasChanged = 0;
  {
    CriticalSectionGuard guard(list->lock);
    // The earlier flag is saved and put back at the end, so that a walk started inside another
    // walk's callback does not hide a change the outer one has yet to notice.
    wasChanged = list->flags & kListChanged;
    list->flags &= ~kListChanged;
    node = list->head;
  }
  int32_t visited = 0;
  bool stopped = false;
  for (;;) {
    ListNode* next = nullptr;
    {
      // The links are read under the lock; a change while a callback ran ends the walk
      // before the next link, which that change may have freed, is followed.
      CriticalSectionGuard guard(list->lock);
      // Tested before the end of the list, so a callback that returns 0 on the last of three nodes
      // yields 3, not -1.
      if (list->flags & kListChanged) {
        stopped = true;
        break;
      }
      if (!node) break;
      next = node->next;
    }
    ++visited;
    // A 0 from the callback becomes a change mark, which the next pass sees. The mark outlasts
    // this walk, so an enclosing walk over the same list stops as well.
    if (callback(node, context) == 0) {
      CriticalSectionGuard guard(list->lock);
      MarkChanged(list);
    }
    node = next;
  }
  {
    CriticalSectionGuard guard(list->lock);
    list->flags |= wasChanged;
  }
  if (holdLock) CRIT_leave(list->lock);
  return stopped ? visited : -1;
}

}  // namespace

void LIST_init(LockedList* list, ListKeyFunction key, void* keyContext) {
  Prepare(list, key, keyContext);
  list->flags = kListOwnsLock;
  CRIT_init(&list->ownLock);
  list->lock = &list->ownLock;
}

void LIST_initshared(LockedList* list, ListKeyFunction key, void* keyContext, LockedList* other) {
  Prepare(list, key, keyContext);
  list->flags = 0;
  // Takes the other list's lock pointer, not the address of its ownLock, so sharing with a list
  // that itself shares still reaches the one real lock.
  list->lock = other->lock;
}

void LIST_delete(LockedList* list) {
  // Only the owner destroys the lock, and clearing the flag makes a repeated call do nothing.
  // Nodes still linked are left as they are.
  if (list->flags & kListOwnsLock) CRIT_delete(&list->ownLock);
  list->flags &= ~kListOwnsLock;
}

void LIST_pushfront(LockedList* list, ListNode* node) {
  if (!node) return;
  CriticalSectionGuard guard(list->lock);
  LinkAfter(list, nullptr, node);
}

void LIST_pushback(LockedList* list, ListNode* node) {
  if (!node) return;
  CriticalSectionGuard guard(list->lock);
  LinkAfter(list, list->tail, node);
}

ListNode* LIST_popfront(LockedList* list) {
  CriticalSectionGuard guard(list->lock);
  return list->head ? Unlink(list, nullptr, list->head) : nullptr;
}

ListNode* LIST_popback(LockedList* list) {
  CriticalSectionGuard guard(list->lock);
  ListNode* previous = nullptr;
  // Nodes have no backward link, so the tail's predecessor is found by walking from the head; the
  // cost grows with the list, unlike LIST_popfront.
  if (!list->tail || !FindPrevious(list, list->tail, &previous)) return nullptr;
  return Unlink(list, previous, list->tail);
}

void LIST_insertsorted(LockedList* list, ListNode* node) {
  if (!node) return;
  CriticalSectionGuard guard(list->lock);
  uint32_t key = KeyOf(list, node);
  ListNode* previous = nullptr;
  // When no key qualifies, previous is still null, which would mean the head; the tail replaces it
  // so that the largest key goes last.
  if (!FindFirst(list, [&](ListNode* at) { return KeyOf(list, at) >= key; }, &previous)) {
    previous = list->tail;
  }
  LinkAfter(list, previous, node);
}

int LIST_remove(LockedList* list, ListNode* node) {
  if (!node) return 0;
  CriticalSectionGuard guard(list->lock);
  ListNode* previous = nullptr;
  if (!FindPrevious(list, node, &previous)) return 0;
  Unlink(list, previous, node);
  return 1;
}

int32_t LIST_count(LockedList* list) { return list->count.load(); }

int32_t LIST_indexof(LockedList* list, ListNode* node) {
  CriticalSectionGuard guard(list->lock);
  int32_t index = 0;
  for (ListNode* at = list->head; at; at = at->next, ++index) {
    if (at == node) return index;
  }
  return -1;
}

int64_t LIST_headkey(LockedList* list) {
  CriticalSectionGuard guard(list->lock);
  // Widened to 64 bits so that a key of 0xFFFFFFFF comes back as 4294967295 and not as the -1 of
  // an empty list.
  return list->head ? static_cast<int64_t>(KeyOf(list, list->head)) : -1;
}

ListNode* LIST_at(LockedList* list, int32_t index) {
  return FindUnderLock(list, [&](ListNode** previous) { return FindByIndex(list, index, previous); });
}

ListNode* LIST_find(LockedList* list, ListPredicate predicate, void* context) {
  return FindUnderLock(list, [&](ListNode** previous) {
    return FindByPredicate(list, predicate, context, previous);
  });
}

ListNode* LIST_findkey(LockedList* list, uint32_t key) {
  return FindUnderLock(list, [&](ListNode** previous) { return FindByKey(list, key, previous); });
}

ListNode* LIST_takefind(LockedList* list, ListPredicate predicate, void* context) {
  return TakeUnderLock(list, [&](ListNode** previous) {
    return FindByPredicate(list, predicate, context, previous);
  });
}

ListNode* LIST_takeat(LockedList* list, int32_t index) {
  return TakeUnderLock(list, [&](ListNode** previous) { return FindByIndex(list, index, previous); });
}

ListNode* LIST_takekey(LockedList* list, uint32_t key) {
  return TakeUnderLock(list, [&](ListNode** previous) { return FindByKey(list, key, previous); });
}

int32_t LIST_iterate(LockedList* list, ListPredicate callback, void* context) {
  return Iterate(list, callback, context, false);
}

int32_t LIST_iteratelocked(LockedList* list, ListPredicate callback, void* context) {
  return Iterate(list, callback, context, true);
}

void LIST_lock(LockedList* list) { CRIT_enter(list->lock); }

void LIST_unlock(LockedList* list) { CRIT_leave(list->lock); }

void LIST_sort(LockedList* list, ListCompare compare) {
  CriticalSectionGuard guard(list->lock);
  // A selection sort in place: 3, 1, 2 becomes 3, 2, 1, then 3, 1, 2, then 1, 2, 3. An empty list
  // skips the loop, so its null head is not followed.
  for (int32_t remaining = list->count; remaining > 0; --remaining) {
    // The smallest of the first `remaining` nodes goes to the tail; the first of equals wins.
    ListNode* chosen = list->head;
    ListNode* chosenPrevious = nullptr;
    ListNode* previous = list->head;
    ListNode* at = list->head->next;
    for (int32_t i = 1; i < remaining; ++i, previous = at, at = at->next) {
      if (compare(at, chosen) < 0) {
        chosen = at;
        chosenPrevious = previous;
      }
    }
    Unlink(list, chosenPrevious, chosen);
    // The tail is read after the unlink: for a single node it is null by then, and the node is
    // linked back at the head.
    LinkAfter(list, list->tail, chosen);
  }
}
