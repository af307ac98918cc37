#pragma once

// The one container of the audio code: a doubly linked list whose nodes come from one block
// reserved up front in a named memory pool. The list never allocates on a push: a list with
// no free node (full, or never reserved, as the server's instance lists are) refuses it.
// Nodes are native {previous, next, element}. Main thread only.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "system/memory_manager.h"

template <typename T>
class PoolList {
 public:
  struct Link {
    Link* previous;
    Link* next;
  };
  struct Node : Link {
    T element;
  };
  static constexpr uint32_t kNodeBytes = sizeof(Node);
  static constexpr int32_t kNoPool = -1;

  PoolList() { sentinel_.previous = sentinel_.next = &sentinel_; }
  ~PoolList() { Release(); }
  PoolList(const PoolList&) = delete;
  PoolList& operator=(const PoolList&) = delete;

  // Nothing (true) when the capacity is not larger than the current one. Otherwise a new block
  // of that many nodes, threaded so that its first node is handed out first, takes the current
  // elements in order, and the old block goes when this list owned it. False when the block
  // cannot be had; the list is then as it was.
  bool Reserve(uint32_t pool, uint32_t capacity, const char* tag, uint32_t flags = 0) {
    if (capacity <= capacity_) return true;
    const uint64_t bytes = static_cast<uint64_t>(capacity) * kNodeBytes;
    if (bytes > static_cast<uint64_t>(INT32_MAX)) return false;
    void* block = PoolAlloc(pool, tag, static_cast<int32_t>(bytes), flags, 16, 0);
    if (block == nullptr) return false;

    Node* nodes = static_cast<Node*>(block);
    Link* freeHead = nullptr;
    for (uint32_t i = capacity; i-- > 0;) {
      nodes[i].next = freeHead;
      freeHead = &nodes[i];
    }
    // The elements move into the first nodes, in list order.
    Link newSentinel;
    newSentinel.previous = newSentinel.next = &newSentinel;
    uint32_t moved = 0;
    for (Link* at = sentinel_.next; at != &sentinel_; at = at->next) {
      Node* node = static_cast<Node*>(freeHead);
      freeHead = freeHead->next;
      new (&node->element) T(std::move(static_cast<Node*>(at)->element));
      LinkBefore(&newSentinel, node);
      ++moved;
    }
    DestroyElements();
    if (owned_ != 0) PoolFree(static_cast<uint32_t>(pool_), storage_);

    storage_ = nodes;
    capacity_ = capacity;
    free_ = freeHead;
    count_ = moved;
    owned_ = 1;
    pool_ = static_cast<int32_t>(pool);
    AdoptSentinel(newSentinel);
    return true;
  }

  // At the end; false (nothing changes) when no node is free.
  bool PushBack(const T& element) { return InsertBefore(&sentinel_, element) != nullptr; }

  // Before `at` (a node of this list, or End() for the end); the new node, or null when no
  // node is free.
  Node* InsertBefore(Link* at, const T& element) {
    if (free_ == nullptr) return nullptr;
    Node* node = static_cast<Node*>(free_);
    free_ = free_->next;
    new (&node->element) T(element);
    LinkBefore(at, node);
    ++count_;
    return node;
  }

  // Unlinks the node and puts it at the head of the free list; the node after it, or null.
  Node* Erase(Node* node) {
    Link* next = node->next;
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->element.~T();
    node->next = free_;
    free_ = node;
    --count_;
    return next != &sentinel_ ? static_cast<Node*>(next) : nullptr;
  }

  // Every node back to the free list, walked in list order, so the last element's node is
  // handed out next.
  void Clear() {
    for (Link* at = sentinel_.next; at != &sentinel_;) {
      Link* next = at->next;
      static_cast<Node*>(at)->element.~T();
      at->next = free_;
      free_ = at;
      at = next;
    }
    sentinel_.previous = sentinel_.next = &sentinel_;
    count_ = 0;
  }

  // Clear, then the block goes when owned; no storage, capacity 0, no pool.
  void Release() {
    Clear();
    if (owned_ != 0 && storage_ != nullptr) PoolFree(static_cast<uint32_t>(pool_), storage_);
    storage_ = nullptr;
    free_ = nullptr;
    capacity_ = 0;
    owned_ = 0;
    pool_ = kNoPool;
  }

  Node* First() { return sentinel_.next != &sentinel_ ? static_cast<Node*>(sentinel_.next) : nullptr; }
  Node* Last() { return sentinel_.previous != &sentinel_ ? static_cast<Node*>(sentinel_.previous) : nullptr; }
  Node* Next(Node* node) {
    return node->next != &sentinel_ ? static_cast<Node*>(node->next) : nullptr;
  }
  Link* End() { return &sentinel_; }

  template <typename F>
  void ForEach(F&& f) {
    for (Node* node = First(); node != nullptr; node = Next(node)) f(node->element);
  }

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  bool IsEmpty() const { return count_ == 0; }
  bool IsFull() const { return free_ == nullptr; }
  const void* Storage() const { return storage_; }
  // The node handed out next, or null.
  const void* FreeHead() const { return free_; }
  bool Owned() const { return owned_ != 0; }
  int32_t Pool() const { return pool_; }

 private:
  static void LinkBefore(Link* at, Node* node) {
    node->next = at;
    node->previous = at->previous;
    at->previous->next = node;
    at->previous = node;
  }
  void DestroyElements() {
    for (Link* at = sentinel_.next; at != &sentinel_; at = at->next) {
      static_cast<Node*>(at)->element.~T();
    }
  }
  // The nodes of `other` become this list's, around this list's own sentinel.
  void AdoptSentinel(Link& other) {
    if (other.next == &other) {
      sentinel_.previous = sentinel_.next = &sentinel_;
      return;
    }
    sentinel_.next = other.next;
    sentinel_.previous = other.previous;
    other.next->previous = &sentinel_;
    other.previous->next = &sentinel_;
  }

  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  Node* storage_ = nullptr;
  Link* free_ = nullptr;
  Link sentinel_;
  uint8_t owned_ = 0;
  int32_t pool_ = kNoPool;
};
