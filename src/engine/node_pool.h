#pragma once

#include <cstdint>
#include <memory>
#include <utility>

// A fixed block of list nodes: the nodes in use sit on the active list (in the order they were
// taken, unless moved), the others on the free list. It never grows by itself: a pool with no
// free node gives none; Reserve replaces a smaller block. The network's connection and object
// lists and the objectives' lists of who stands in them use it. Main thread only.
template <typename T>
class NodePool {
 public:
  struct Node {
    Node* previous = nullptr;
    Node* next = nullptr;
    bool active = false;
    T value{};
  };

  NodePool() : NodePool(0) {}
  explicit NodePool(int capacity)
      : capacity_(capacity > 0 ? capacity : 0), nodes_(new Node[static_cast<size_t>(capacity_)]) {
    active_.previous = active_.next = &active_;
    free_.previous = free_.next = &free_;
    for (int i = 0; i < capacity_; ++i) LinkBefore(&free_, &nodes_[static_cast<size_t>(i)]);
  }
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // A larger block replaces the present one: its nodes join the free chain in block order and
  // the active values move over in their order. A capacity not above the present one changes
  // nothing. Nodes handed out before are gone afterwards.
  void Reserve(int capacity) {
    if (capacity <= capacity_) return;
    std::unique_ptr<Node[]> block(new Node[static_cast<size_t>(capacity)]);
    Node active;
    Node free;
    active.previous = active.next = &active;
    free.previous = free.next = &free;
    int used = 0;
    for (Node* n = First(); n != nullptr; n = Next(n)) {
      Node* moved = &block[static_cast<size_t>(used++)];
      moved->value = std::move(n->value);
      moved->active = true;
      LinkBefore(&active, moved);
    }
    for (int i = used; i < capacity; ++i) LinkBefore(&free, &block[static_cast<size_t>(i)]);
    nodes_ = std::move(block);
    capacity_ = capacity;
    Adopt(&active_, &active);
    Adopt(&free_, &free);
  }

  // The first active node holding the value; null when none does.
  Node* Find(const T& value) {
    for (Node* n = First(); n != nullptr; n = Next(n)) {
      if (n->value == value) return n;
    }
    return nullptr;
  }

  // A free node moved to the end of the active list, its value reset; null when none is free.
  Node* Acquire() {
    if (free_.next == &free_) return nullptr;
    Node* node = free_.next;
    Unlink(node);
    node->value = T{};
    node->active = true;
    LinkBefore(&active_, node);
    ++activeCount_;
    return node;
  }

  // As Acquire, but the node goes to the front of the active list.
  Node* AcquireFront() {
    Node* node = Acquire();
    if (node != nullptr) MoveToFront(node);
    return node;
  }

  // Moves an active node to the front of the active list, or right behind `at`.
  void MoveToFront(Node* node) {
    Unlink(node);
    LinkBefore(active_.next, node);
  }
  void MoveAfter(Node* node, Node* at) {
    if (node == at) return;
    Unlink(node);
    LinkBefore(at->next, node);
  }

  // Returns an active node of this pool to the free list (others are ignored).
  void Release(Node* node) {
    if (!Owns(node) || !node->active) return;
    node->active = false;
    Unlink(node);
    LinkBefore(&free_, node);
    --activeCount_;
  }

  // Every active node goes to the free list; the active count becomes 0.
  void ReleaseAll() {
    while (active_.next != &active_) {
      Node* node = active_.next;
      node->active = false;
      Unlink(node);
      LinkBefore(&free_, node);
    }
    activeCount_ = 0;
  }

  int Capacity() const { return capacity_; }
  int ActiveCount() const { return activeCount_; }
  int FreeCount() const { return capacity_ - activeCount_; }
  // Active nodes from the oldest on: First(), then Next(node) until null.
  Node* First() { return active_.next == &active_ ? nullptr : active_.next; }
  Node* Next(Node* node) { return node->next == &active_ ? nullptr : node->next; }
  // From the back: Last(), then Previous(node) until null.
  Node* Last() { return active_.previous == &active_ ? nullptr : active_.previous; }
  Node* Previous(Node* node) { return node->previous == &active_ ? nullptr : node->previous; }

 private:
  bool Owns(const Node* node) const {
    return node != nullptr && node >= nodes_.get() && node < nodes_.get() + capacity_;
  }
  static void LinkBefore(Node* at, Node* node) {
    node->next = at;
    node->previous = at->previous;
    at->previous->next = node;
    at->previous = node;
  }
  // The sentinel takes over the chain of a local one.
  static void Adopt(Node* sentinel, Node* from) {
    if (from->next == from) {
      sentinel->previous = sentinel->next = sentinel;
      return;
    }
    sentinel->next = from->next;
    sentinel->previous = from->previous;
    sentinel->next->previous = sentinel;
    sentinel->previous->next = sentinel;
  }
  static void Unlink(Node* node) {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->previous = node->next = nullptr;
  }

  int capacity_;
  std::unique_ptr<Node[]> nodes_;
  Node active_;
  Node free_;
  int activeCount_ = 0;
};
