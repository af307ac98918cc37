#pragma once

// The render items an effects object shows: twenty container nodes that each show the model of
// one source object at their own transform, moved between a free and an active list by their
// owner.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "object/render/render_node.h"

// What the items show; the effects object's source is a hidden static object.
class BlendModelSource {
 public:
  virtual const void* BlendModel() const = 0;

 protected:
  ~BlendModelSource() = default;
};

enum BlendItemMode : uint32_t {
  kBlendItemShown = 0,  // at its transform; every other value hides it
  kBlendItemHidden = 2,
};

class BlendItem : public ContainerRenderNode {
 public:
  bool shown = false;
  RQ::Matrix4 transform;
  uint32_t mode = kBlendItemHidden;
  uint32_t extra = 0;
  BlendItem* next = nullptr;
  BlendItem* previous = nullptr;
};

class BlendItemPool {
 public:
  static constexpr int32_t kItemCount = 20;

  // Every item reset and on the free list, item 0 last at the head; nothing active.
  BlendItemPool();
  BlendItemPool(const BlendItemPool&) = delete;
  BlendItemPool& operator=(const BlendItemPool&) = delete;

  // The same free list again, without constructing.
  void Init();
  static void ResetItem(BlendItem& item);
  void PushFree(BlendItem* item);
  // Null when none is free.
  BlendItem* PopFree();
  void PushActive(BlendItem* item);
  // With a source, the active items in mode 0 take its model and their transform (weight 1)
  // and are shown; every other active item is not shown. Nothing without a source.
  void UpdateActive();

  void SetModelSource(const BlendModelSource* source) { m_pSource = source; }
  const BlendModelSource* ModelSource() const { return m_pSource; }
  BlendItem* FirstActive() const { return m_pActive; }
  BlendItem* FirstFree() const { return m_pFree; }
  BlendItem& Item(int32_t index) { return m_items[index]; }

 private:
  static void PushFront(BlendItem*& head, BlendItem* item);

  const BlendModelSource* m_pSource = nullptr;
  BlendItem* m_pActive = nullptr;
  BlendItem* m_pFree = nullptr;
  BlendItem m_items[kItemCount];
};
