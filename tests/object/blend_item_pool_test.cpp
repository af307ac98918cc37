/*
 * Checks that a fixed set of items moves between a free list and an active list, and that an
 * update shows only active items in the shown mode, giving them the model of the pool's source.
 * The list tests follow the links themselves, so order and back links are both seen. The later
 * fixture builds the object that owns such a pool on top of registered types and object pools, and
 * follows the model from its source object to an item. There the order matters: types before pools
 * at the start, and the singleton before the pools at the end.
 */
#include "object/render/blend_item_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "object/props/effects_object.h"
#include "object/props/static_object.h"
#include "object/scene/scene_root.h"

namespace {

class BlendPoolFakeSource : public BlendModelSource {
 public:
  const void* BlendModel() const override { return &model; }
  int model = 0;
};

// Walks a list from its head and turns each item into its index in the pool by comparing
// addresses. The back links are checked on the way, starting with a head that has no previous
// item.
std::vector<int32_t> BlendPoolListIndices(BlendItemPool& pool, BlendItem* head) {
  std::vector<int32_t> indices;
  BlendItem* previous = nullptr;
  for (BlendItem* item = head; item != nullptr; item = item->next) {
    EXPECT_EQ(item->previous, previous);  // the back links agree
    previous = item;
    for (int32_t i = 0; i < BlendItemPool::kItemCount; ++i) {
      if (&pool.Item(i) == item) indices.push_back(i);
    }
  }
  return indices;
}

TEST(BlendItemPoolTest, FreeListHoldsAllItemsNewestFirstAndInitRebuildsIt) {
  SceneRoot::ResetScene();
  auto pool = std::make_unique<BlendItemPool>();
  std::vector<int32_t> expected;
  // The items are pushed from index 0 upwards and each push goes to the front, so the walk runs
  // from kItemCount - 1 down to 0.
  for (int32_t i = BlendItemPool::kItemCount - 1; i >= 0; --i) expected.push_back(i);
  EXPECT_EQ(BlendPoolListIndices(*pool, pool->FirstFree()), expected);
  EXPECT_EQ(pool->FirstActive(), nullptr);
  for (int32_t i = 0; i < BlendItemPool::kItemCount; ++i) {
    EXPECT_EQ(pool->Item(i).mode, kBlendItemHidden);
    EXPECT_FALSE(pool->Item(i).shown);
    EXPECT_EQ(pool->Item(i).transform.m[0], 1.0f);
    EXPECT_TRUE(pool->Item(i).IsActive());  // container nodes activate themselves
  }

  for (int32_t i = 0; i < BlendItemPool::kItemCount; ++i) {
    ASSERT_NE(pool->PopFree(), nullptr);
  }
  EXPECT_EQ(pool->PopFree(), nullptr);
  // Called with every item popped and none pushed back, so the full list can only come from Init
  // rebuilding it.
  pool->Init();
  EXPECT_EQ(BlendPoolListIndices(*pool, pool->FirstFree()), expected);
  // The pool is on the heap so that it can be destroyed here, before the scene's nodes are
  // counted.
  pool.reset();
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 0);  // destroyed items leave the scene's list
}

TEST(BlendItemPoolTest, UpdateActiveShowsModeZeroItemsWithTheSourceModel) {
  SceneRoot::ResetScene();
  BlendItemPool pool;
  BlendItem* shownItem = pool.PopFree();
  BlendItem* hiddenItem = pool.PopFree();
  BlendItem* freeItem = pool.PopFree();
  shownItem->mode = kBlendItemShown;
  shownItem->transform.m[12] = 5.0f;
  hiddenItem->mode = 1;
  // Starts out shown, so that the update has something to clear; without a source it must stay as
  // it is.
  hiddenItem->shown = true;
  // Given the shown mode on purpose: it would light up if the update walked the free list as well.
  freeItem->mode = kBlendItemShown;
  pool.PushActive(shownItem);
  pool.PushActive(hiddenItem);
  pool.PushFree(freeItem);

  // Without a source nothing changes.
  pool.UpdateActive();
  EXPECT_FALSE(shownItem->shown);
  EXPECT_TRUE(hiddenItem->shown);

  BlendPoolFakeSource source;
  pool.SetModelSource(&source);
  pool.UpdateActive();
  EXPECT_TRUE(shownItem->shown);
  EXPECT_EQ(shownItem->Model(), &source.model);
  EXPECT_EQ(shownItem->Transform().m[12], 5.0f);
  EXPECT_EQ(shownItem->Weight(), 1.0f);
  EXPECT_FALSE(hiddenItem->shown);
  EXPECT_EQ(hiddenItem->Model(), nullptr);
  EXPECT_FALSE(freeItem->shown);  // free items are not looked at
  EXPECT_EQ(freeItem->Model(), nullptr);
}

}  // namespace

namespace {

class EffectsObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneRoot::ResetScene();
    RQ::ResourceTypes_Init();
    StaticObjectType_Register();
    CStaticObjectTypeHandler& handler = *StaticObjectTypes_Handler();
    const uint32_t typeKey = kStaticObjectTypeKey;
    const RQ::TypeSummaryCount count{1, -1};
    // The order is fixed: the summary, then the entry between its begin and end, then the fix-up,
    // and only then the pools. The single entry is the model the effects object takes its source
    // from.
    handler.OnTypeSummary(&typeKey, &count);
    ASSERT_TRUE(handler.OnEntryBegin(&typeKey, static_cast<uint32_t>(kEffectsSourceModel)));
    handler.OnEntryEnd(&typeKey, static_cast<uint32_t>(kEffectsSourceModel));
    StaticObjectTypes_FixUp();
    RenderNodePools_Create();
    StaticObjectPools_Create();
  }
  void TearDown() override {
    // Goes first, since its source object lives in the pools destroyed below. The test may already
    // have destroyed it, so a second call has to be harmless.
    DestroyEffectsSingleton();
    StaticObjectPools_Destroy();
    RenderNodePools_Destroy();
    StaticObjectType_Unregister();
    RQ::ResourceTypes_Shutdown();
    SceneRoot::ResetScene();
  }
};

TEST_F(EffectsObjectTest, SetUpHidesItsSourceAndItemsShowItsModel) {
  EXPECT_FALSE(EffectsSingletonExists());
  EffectsObject* effects = EffectsSingleton();
  ASSERT_EQ(EffectsSingleton(), effects);  // made once
  CStaticObject* source = effects->Source();
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->IsVisible());
  EXPECT_EQ(StaticObjectPool().Used(), 1);

  BlendItem* item = effects->Pool().PopFree();
  item->mode = kBlendItemShown;
  effects->Pool().PushActive(item);
  effects->Update(1.0f);
  EXPECT_TRUE(item->shown);
  // The same pointer, not a copy: the item borrows the source's model, so it is good only while
  // the source lives.
  EXPECT_EQ(item->Model(), source->ModelInstance());

  // The level's pools go first: the effects object must not reach the freed source.
  StaticObjectPools_Reset();
  EXPECT_EQ(effects->Source(), nullptr);
  effects->Update(1.0f);
  DestroyEffectsSingleton();
  EXPECT_FALSE(EffectsSingletonExists());
}

}  // namespace
