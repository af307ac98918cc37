#pragma once

#include <cstdint>

// A doubly linked list threaded through nodes embedded in their owners. The list does not own
// its nodes: removing one hands it to a releaser, which frees or recycles it.
struct ListNode {
  ListNode* next = nullptr;
  ListNode* previous = nullptr;
};

class ListNodeReleaser {
 public:
  virtual ~ListNodeReleaser() = default;
  virtual void Release(ListNode* node) = 0;
};

class IntrusiveList {
 public:
  IntrusiveList() { head_.next = head_.previous = &head_; }
  IntrusiveList(const IntrusiveList&) = delete;
  IntrusiveList& operator=(const IntrusiveList&) = delete;

  // The head node: First() == End() in an empty list.
  ListNode* End() { return &head_; }
  ListNode* First() { return head_.next; }
  uint32_t Count() const { return count_; }

  // Links `node` after `position` (End() to put it first).
  void InsertAfter(ListNode* position, ListNode* node);
  // Unlinks `node` and releases it; answers the node that followed it.
  ListNode* Erase(ListNode* node, ListNodeReleaser& releaser);
  // Releases [first, last) and links first's predecessor to last; answers last.
  ListNode* Erase(ListNode* first, ListNode* last, ListNodeReleaser& releaser);
  // Releases every node.
  void Clear(ListNodeReleaser& releaser) { Erase(First(), End(), releaser); }

 private:
  ListNode head_;
  uint32_t count_ = 0;
};
