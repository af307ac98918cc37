/*
 * Splices nodes into and out of a ring closed by the head node, so no link is null and neither end
 * needs a special case.
 */
#include "engine/intrusive_list.h"

void IntrusiveList::InsertAfter(ListNode* position, ListNode* node) {
  node->previous = position;
  node->next = position->next;
  position->next->previous = node;
  position->next = node;
  ++count_;
}

ListNode* IntrusiveList::Erase(ListNode* node, ListNodeReleaser& releaser) {
  if (node == &head_) return node;
  return Erase(node, node->next, releaser);
}

ListNode* IntrusiveList::Erase(ListNode* first, ListNode* last, ListNodeReleaser& releaser) {
  ListNode* before = first->previous;
  // The head is never released, even when a range runs past it.
  while (first != last && first != &head_) {
    // Read before the release, which may free the node.
    ListNode* next = first->next;
    releaser.Release(first);
    --count_;
    first = next;
  }
  before->next = first;
  first->previous = before;
  return first;
}
