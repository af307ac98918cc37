/*
 * Keeps a singly linked list of system-pool nodes, newest first, each pointing at an object that
 * points back through releaseNode_. Schedule ties the two together, Tick and FlushAll unlink a
 * node before calling OnReleased, and Forget cuts the tie while leaving the node for a later pass
 * to free. The back pointer must be null before OnReleased runs; otherwise an object scheduled
 * again from there would be given its old, dying node.
 */
#include "object/base/deferred_release.h"

#include "object/base/object_root.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

struct ListHead {
  DeferredReleaseNode* first;
};

ListHead* gHead = nullptr;

ListHead* MakeHead() {
  auto* head = static_cast<ListHead*>(PoolAlloc(kPoolSystem, "", sizeof(ListHead)));
  if (head != nullptr) head->first = nullptr;
  return head;
}

void FreeNode(DeferredReleaseNode* node) { MemoryManager::Delete(node); }

}  // namespace

void DeferredRelease::Init() {
  if (gHead == nullptr) gHead = MakeHead();
}

void DeferredRelease::Shutdown() {
  FlushAll();
  if (gHead != nullptr) PoolFree(kPoolSystem, gHead);
  gHead = nullptr;
}

DeferredReleaseNode* DeferredRelease::Schedule(CObjectRoot* object, int32_t frames) {
  if (object == nullptr) return nullptr;
  if (object->releaseNode_ != nullptr) return object->releaseNode_;
  if (gHead == nullptr) gHead = MakeHead();
  if (gHead == nullptr) PRINT_raise("DeferredRelease: no memory for the release list");
  auto* node = static_cast<DeferredReleaseNode*>(
      PoolAlloc(kPoolSystem, "", sizeof(DeferredReleaseNode)));
  if (node == nullptr) PRINT_raise("DeferredRelease: no memory for a release node");
  node->next = gHead->first;
  node->object = object;
  node->framesLeft = frames;
  gHead->first = node;
  object->releaseNode_ = node;
  return node;
}

void DeferredRelease::Tick() {
  if (gHead == nullptr) return;
  DeferredReleaseNode* kept = nullptr;  // the last node kept so far
  DeferredReleaseNode* node = gHead->first;
  while (node != nullptr) {
    DeferredReleaseNode* next = node->next;
    // A count of 2 drops to 1 on this tick and the object goes on the next; a count of 1 or 0 is
    // released now. A node emptied by Forget is removed whatever its count.
    if (node->object != nullptr && node->framesLeft - 1 > 0) {
      --node->framesLeft;
      kept = node;
      node = next;
      continue;
    }
    if (kept != nullptr) {
      kept->next = next;
    } else {
      gHead->first = next;
    }
    CObjectRoot* object = node->object;
    if (object != nullptr) {
      object->releaseNode_ = nullptr;
      object->OnReleased();
    }
    FreeNode(node);
    // Without this walk, removing the next node too would set gHead->first past the new nodes and
    // lose them.
    if (kept == nullptr) {
      // The released node was first: objects scheduled by OnReleased now stand before next.
      for (DeferredReleaseNode* n = gHead->first; n != next; n = n->next) kept = n;
    }
    node = next;
  }
}

void DeferredRelease::FlushAll() {
  if (gHead == nullptr) return;
  // The head is read afresh each round, which is how nodes pushed by OnReleased get released as
  // well.
  while (DeferredReleaseNode* node = gHead->first) {
    gHead->first = node->next;
    CObjectRoot* object = node->object;
    FreeNode(node);
    // The node is already freed here, so releaseNode_ must be cleared before the callback can
    // follow it.
    if (object != nullptr) {
      object->releaseNode_ = nullptr;
      object->OnReleased();
    }
  }
}

int32_t DeferredRelease::Count() {
  int32_t count = 0;
  if (gHead != nullptr) {
    for (const DeferredReleaseNode* n = gHead->first; n != nullptr; n = n->next) ++count;
  }
  return count;
}

bool DeferredRelease::IsScheduled(const CObjectRoot* object) {
  return object != nullptr && object->releaseNode_ != nullptr;
}

bool DeferredRelease::HasList() { return gHead != nullptr; }

void DeferredRelease::Forget(CObjectRoot* object) {
  if (object->releaseNode_ != nullptr) object->releaseNode_->object = nullptr;
  object->releaseNode_ = nullptr;
}
