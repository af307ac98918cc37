/*
 * Threads a fixed array of items onto two intrusive lists, free and active, linked through the
 * items themselves. An owner takes an item with PopFree, fills it in and hands it to PushActive;
 * UpdateActive then copies the source's current model onto the shown ones. A push overwrites both
 * links without unlinking, so an item must be on neither list when it is pushed.
 */
#include "object/render/blend_item_pool.h"

BlendItemPool::BlendItemPool() {
  for (BlendItem& item : m_items) ResetItem(item);
  Init();
}

void BlendItemPool::Init() {
  m_pActive = nullptr;
  m_pFree = nullptr;
  for (BlendItem& item : m_items) {
    item.next = nullptr;
    item.previous = nullptr;
    // Pushing at the head reverses the array, so item 19 ends up first and item 0 at the tail.
    PushFront(m_pFree, &item);
  }
}

void BlendItemPool::ResetItem(BlendItem& item) {
  item.mode = kBlendItemHidden;
  item.extra = 0;
  item.next = nullptr;
  item.previous = nullptr;
  item.transform.Identity();
  item.shown = false;
}

void BlendItemPool::PushFront(BlendItem*& head, BlendItem* item) {
  if (item == nullptr) return;
  item->previous = nullptr;
  item->next = head;
  if (head != nullptr) head->previous = item;
  head = item;
}

void BlendItemPool::PushFree(BlendItem* item) {
  if (item == nullptr) return;
  item->shown = false;
  PushFront(m_pFree, item);
}

BlendItem* BlendItemPool::PopFree() {
  BlendItem* item = m_pFree;
  if (item == nullptr) return nullptr;
  m_pFree = item->next;
  if (m_pFree != nullptr) m_pFree->previous = nullptr;
  item->next = nullptr;
  return item;
}

void BlendItemPool::PushActive(BlendItem* item) { PushFront(m_pActive, item); }

void BlendItemPool::UpdateActive() {
  if (m_pSource == nullptr) return;
  for (BlendItem* item = m_pActive; item != nullptr; item = item->next) {
    if (item->mode == kBlendItemShown) {
      item->SetTransformAndModel(m_pSource->BlendModel(), item->transform, 1.0f);
      item->shown = true;
    } else {
      item->shown = false;
    }
  }
}
