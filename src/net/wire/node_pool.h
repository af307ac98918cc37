#pragma once

#include <cstdint>
#include <memory>

// A fixed block of list nodes: the nodes in use sit on the active list (in the order they were
// taken, unless moved), the others on the free list. It never grows: a pool with no free node gives none.
// Main thread only.
template <typename T>
class NodePool {
 public:
  struct Node {
    Node* previous = nullptr;
    Node* next = nullptr;
    bool active = false;
    T value{};
  };

  explicit NodePool(int capacity)
      : capacity_(capacity > 0 ? capacity : 0), nodes_(new Node[static_cast<size_t>(capacity_)]) {
    active_.previous = active_.next = &active_;
    free_.previous = free_.next = &free_;
    for (int i = 0; i < capacity_; ++i) LinkBefore(&free_, &nodes_[static_cast<size_t>(i)]);
  }
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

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
