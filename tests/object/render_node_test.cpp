/*
 * Follows render nodes from creation to release: a type hash picks a pool of fixed capacity, the
 * node is activated, some kinds then enter the scene's active list, and releasing gives the
 * element back. The pools, the active list, the shared compartment node and the lighting
 * operations are global, so the fixture builds and clears them round each test. RenderNodeRef is
 * tested as the handle that notices when its element was freed or reused. Effect, character and
 * avatar nodes live outside the pools, and the same release call has to leave them alone.
 */
#include "object/render/render_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "object/scene/scene_root.h"

namespace {

// The scene is reset on both sides of a test, so that no link left in the active list by one test
// is met by the next.
class RenderNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneRoot::ResetScene();
    RenderNodePools_Create();
  }
  // The shared compartment node occupies an element of the world pool, so it goes before the pools
  // do. Some tests have already destroyed the pools by now, so these calls must also work a second
  // time. Clearing the lighting operations lets the next test start without them.
  void TearDown() override {
    ReleaseSharedCompartmentNode();
    RenderNodePools_Destroy();
    RenderNode_SetLightingOps(nullptr);
    SceneRoot::ResetScene();
  }
};

// The list strings together links that sit inside the nodes, so each link has to be turned back
// into its node. The result keeps list order, which is the order of activation.
std::vector<RenderNode*> RenderNodeActiveList() {
  std::vector<RenderNode*> nodes;
  for (ActiveRenderNodeLink* link = SceneRoot::FirstActiveRenderNode(); link != nullptr;
       link = link->Next()) {
    nodes.push_back(RenderNode::FromActiveLink(link));
  }
  return nodes;
}

// The checksums in the table come from another implementation, so an error in the hash code cannot
// confirm itself. One node of each kind is made and released in turn, which is why every pool goes
// from 0 used to 1 and back.
TEST_F(RenderNodeTest, TypeHashesAreTheCrcOfTheClassNamesAndPickTheirPools) {
  const struct {
    const char* name;
    uint32_t hash;
    uint32_t crc;  // zlib.crc32 of the name, in Python
    const char* pool;
    int32_t capacity;
  } cases[] = {{"RigidRenderNode", kRigidRenderNodeHash, 0x3b9eb4c8u, "RigidRenderNodes", 256},
               {"SkinnedRenderNode", kSkinnedRenderNodeHash, 0xaab4ad23u, "SkinnedRenderNodes", 64},
               {"WorldRenderNode", kWorldRenderNodeHash, 0xc150232cu, "WorldRenderNodes", 48},
               {"ContainerRenderNode", kContainerRenderNodeHash, 0xe93faab6u, "ContainerRenderNodes", 4}};
  for (const auto& c : cases) {
    const std::string name = c.name;
    EXPECT_EQ(c.hash, c.crc) << name;
    const ObjectPool* pool = RenderNodePool(c.hash);
    ASSERT_NE(pool, nullptr) << name;
    EXPECT_STREQ(pool->Name(), c.pool);
    EXPECT_EQ(pool->Capacity(), c.capacity);
    RenderNode* node = CreateRenderNode(c.hash);
    ASSERT_NE(node, nullptr) << name;
    EXPECT_EQ(pool->Used(), 1) << name;
    // Each node answers exactly the cast of its own kind and null to the others; the cast replaces
    // a type check for callers.
    EXPECT_EQ(node->AsRigidNode() != nullptr, c.hash == kRigidRenderNodeHash);
    EXPECT_EQ(node->AsSkinnedNode() != nullptr, c.hash == kSkinnedRenderNodeHash);
    EXPECT_EQ(node->AsWorldNode() != nullptr, c.hash == kWorldRenderNodeHash);
    EXPECT_EQ(node->AsContainerNode() != nullptr, c.hash == kContainerRenderNodeHash);
    EXPECT_EQ(node->AsCharacterNode(), nullptr);
    ReleaseRenderNode(node);
    EXPECT_EQ(pool->Used(), 0) << name;
  }
  // An unknown hash gives null from both calls; there is no default pool.
  EXPECT_EQ(CreateRenderNode(0x12345678u), nullptr);
  EXPECT_EQ(RenderNodePool(0x12345678u), nullptr);
}

// The nodes are deliberately not released one by one: the rigid pool gives 256 and refuses the
// 257th, and only the reset makes room again.
TEST_F(RenderNodeTest, EachPoolGivesItsCapacityThenNull) {
  for (uint32_t hash : {kRigidRenderNodeHash, kSkinnedRenderNodeHash, kWorldRenderNodeHash,
                        kContainerRenderNodeHash}) {
    const int32_t capacity = RenderNodePool(hash)->Capacity();
    for (int32_t i = 0; i < capacity; ++i) ASSERT_NE(CreateRenderNode(hash), nullptr) << hash;
    EXPECT_EQ(CreateRenderNode(hash), nullptr) << hash;
  }
  // Resetting frees them all; the next level's nodes come again.
  RenderNodePools_Reset();
  EXPECT_EQ(RenderNodePool(kRigidRenderNodeHash)->Used(), 0);
  // The container nodes had listed themselves when they were made, so a count of 0 shows that the
  // reset also takes nodes off the active list.
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 0);
  EXPECT_NE(CreateRenderNode(kRigidRenderNodeHash), nullptr);
  // Without pools nothing is made.
  RenderNodePools_Destroy();
  EXPECT_EQ(CreateRenderNode(kRigidRenderNodeHash), nullptr);
}

// Being active and being listed are two things. Rigid and skinned nodes become active without
// entering the list; world and container nodes do both.
TEST_F(RenderNodeTest, ActiveListTakesOnlyTheListedKindsOnceEach) {
  RenderNode* rigid = CreateRenderNode(kRigidRenderNodeHash);
  RenderNode* skinned = CreateRenderNode(kSkinnedRenderNodeHash);
  RenderNode* world = CreateRenderNode(kWorldRenderNodeHash);
  RenderNode* container = CreateRenderNode(kContainerRenderNodeHash);
  ASSERT_TRUE(rigid && skinned && world && container);
  // The container activates itself at construction.
  EXPECT_EQ(RenderNodeActiveList(), std::vector<RenderNode*>({container}));
  // Setting the model is what activates the rigid node, since no Activate call follows. The test
  // uses the address only as something to point at.
  rigid->SetModel(&rigid, 1);
  skinned->Activate();
  world->Activate();
  // A second activation must not add a second link: the count checked below stays 2, the container
  // and this node.
  world->Activate();
  EXPECT_TRUE(rigid->IsActive());
  EXPECT_FALSE(rigid->IsOnActiveList());
  EXPECT_TRUE(skinned->IsActive());
  EXPECT_EQ(RenderNodeActiveList(), std::vector<RenderNode*>({container, world}));
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 2);

  world->Deactivate();
  // The repeated call must not lower the count again, or it would drop to 0 while the container is
  // still listed.
  world->Deactivate();
  EXPECT_FALSE(world->IsActive());
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 1);
  rigid->Deactivate();  // never listed: the count stays
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 1);

  // Releasing a listed node takes it off the list.
  ReleaseRenderNode(container);
  EXPECT_TRUE(RenderNodeActiveList().empty());
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 0);

  // A heap node lists itself and leaves when deleted; its release is nothing.
  auto* effect = new EffectRenderNode();
  EXPECT_EQ(RenderNodeActiveList(), std::vector<RenderNode*>({effect}));
  // The effect node came from new, so releasing it changes nothing, and the count stays 1 until
  // the delete.
  ReleaseRenderNode(effect);
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 1);
  delete effect;
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 0);
}

TEST_F(RenderNodeTest, ConstructionValuesAndSetters) {
  auto* rigid = CreateRenderNode(kRigidRenderNodeHash)->AsRigidNode();
  ASSERT_NE(rigid, nullptr);
  RQ::Matrix4 identity;
  identity.Identity();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rigid->Transform().m[i], identity.m[i]);
  EXPECT_FLOAT_EQ(rigid->FadeNear(), 10000.0f);
  EXPECT_FLOAT_EQ(rigid->FadeFar(), 10100.0f);
  // The factor is 1 / (far² - near²): 102010000 - 100000000 = 2010000, whose reciprocal is about
  // 4.975e-7.
  EXPECT_NEAR(rigid->FadeFactor(), 4.975124e-7f, 1e-12f);
  EXPECT_EQ(rigid->ConstructorByte(), 1);
  EXPECT_FALSE(rigid->IsActive());
  EXPECT_EQ(rigid->GetFader().mode, kFaderIdle);
  EXPECT_FLOAT_EQ(rigid->GetFader().value, 1.0f);

  const struct {
    float nearDistance;
    float farDistance;
  } ranges[] = {{10000.0f, 10100.0f}, {10.0f, 20.0f}, {0.0f, 2.0f}};
  for (const auto& r : ranges) {
    rigid->SetFadeRange(r.nearDistance, r.farDistance);
    // Computed in double so that the expectation carries no float rounding. The range 10 to 20
    // gives 1 / (400 - 100) = 1/300, and 0 to 2 gives 1/4.
    const double expected = 1.0 / (double(r.farDistance) * r.farDistance -
                                   double(r.nearDistance) * r.nearDistance);
    // The tolerance scales with the expected value; a fixed one would be far too wide for the
    // first range or too tight for the last.
    EXPECT_NEAR(rigid->FadeFactor(), expected, expected * 1e-6) << r.nearDistance;
  }

  RQ::Matrix4 placed;
  placed.Identity();
  placed.m[12] = 3.0f;
  int model = 0;
  auto* container = CreateRenderNode(kContainerRenderNodeHash);
  // One call sets the model, the transform and the weight together; the three checks below read
  // them back.
  container->SetTransformAndModel(&model, placed, 0.25f);
  EXPECT_EQ(container->Model(), &model);
  EXPECT_EQ(container->Transform().m[12], 3.0f);
  EXPECT_EQ(container->Weight(), 0.25f);

  auto* skinned = CreateRenderNode(kSkinnedRenderNodeHash)->AsSkinnedNode();
  skinned->SetDisplayMode(2);
  skinned->SetAuxShape(nullptr);
  EXPECT_EQ(skinned->DisplayMode(), 2);

  CharacterRenderNode character;
  // Alpha is a float on the scale 0 to 255, not 0 to 1, and a new character node is opaque.
  EXPECT_FLOAT_EQ(character.Alpha(), 255.0f);
  character.SetColour(128.0f, 1, 2, 3);
  EXPECT_FLOAT_EQ(character.Alpha(), 128.0f);
  EXPECT_EQ(character.Colour()[2], 3);
  ReleaseRenderNode(&character);  // embedded: nothing
  EXPECT_EQ(character.AsCharacterNode(), &character);
}

// A world node counts as valid unless one of its coordinates is 0xFFFFFFFF. The row with
// 0xFFFFFFFE shows that only this one value is special, not large values in general.
TEST_F(RenderNodeTest, WorldNodeIsValidOnlyAtACell) {
  const struct {
    uint32_t x;
    uint32_t y;
    bool valid;
  } cases[] = {{0, 0, true},
               {3, 7, true},
               {0xFFFFFFFEu, 0xFFFFFFFEu, true},
               {0xFFFFFFFFu, 0, false},
               {0, 0xFFFFFFFFu, false},
               {0xFFFFFFFFu, 0xFFFFFFFFu, false}};
  int compartment = 0;
  for (const auto& c : cases) {
    RenderNodeRef ref = CreateWorldRenderNode(&compartment, c.x, c.y);
    WorldRenderNode* node = ref.As<WorldRenderNode>();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Model(), &compartment);
    EXPECT_TRUE(node->IsActive());
    EXPECT_TRUE(node->IsOnActiveList());
    EXPECT_EQ(node->IsValid(), c.valid) << c.x << "," << c.y;
    // Releasing the reference frees the node. The pool count of 0 after the loop proves it for all
    // six cases.
    ref.Release();
  }
  EXPECT_EQ(RenderNodePool(kWorldRenderNodeHash)->Used(), 0);

  CreateSharedCompartmentNode(&compartment);
  ASSERT_NE(SharedCompartmentNode(), nullptr);
  // The shared node is made without a cell, so it is never valid here.
  EXPECT_FALSE(SharedCompartmentNode()->IsValid());
  CreateSharedCompartmentNode(&compartment);  // replaces, does not leak
  EXPECT_EQ(RenderNodePool(kWorldRenderNodeHash)->Used(), 1);
  ReleaseSharedCompartmentNode();
  EXPECT_EQ(SharedCompartmentNode(), nullptr);
  EXPECT_EQ(RenderNodePool(kWorldRenderNodeHash)->Used(), 0);
}

// A raw pointer cannot show that a pool element was freed and handed out again, since the address
// stays the same. The reference must notice it and read null.
TEST_F(RenderNodeTest, ReferencesGoStaleWhenTheirElementIsFreedOrReused) {
  RenderNodeRef held = RenderNodeRef::Create(kRigidRenderNodeHash);
  ASSERT_TRUE(held);
  // Kept only to compare addresses later; it is not used to reach the node.
  RenderNode* first = held.Get();

  // The level restarts: the node is freed under its holder, and the element serves another.
  RenderNodePools_Reset();
  EXPECT_EQ(held.Get(), nullptr);
  RenderNodeRef other = RenderNodeRef::Create(kRigidRenderNodeHash);
  // The rest of the test depends on this reuse: with another address, a stale reference would be
  // easy to tell apart.
  ASSERT_EQ(other.Get(), first);  // the same element
  EXPECT_EQ(held.Get(), nullptr);
  held.Release();  // must not free the new holder's node
  EXPECT_EQ(other.Get(), first);
  EXPECT_EQ(RenderNodePool(kRigidRenderNodeHash)->Used(), 1);

  // Once the pools are gone, a reference reads null without touching their memory.
  RenderNodePools_Destroy();
  EXPECT_EQ(other.Get(), nullptr);
  // Releasing must also work once the pool has gone.
  other.Release();

  // A pool-less node is held as it is.
  AvatarRenderNode avatar;
  RenderNodeRef embedded(&avatar);
  EXPECT_EQ(embedded.Get(), &avatar);
  embedded.Release();
  EXPECT_EQ(embedded.Get(), nullptr);
  // Releasing the reference lets go of the avatar without deactivating it.
  EXPECT_TRUE(avatar.IsActive());
}

// An avatar has eight slots. AddChild fills the first free one and takes the child off the active
// list; RemoveChild returns the slot it emptied, or 8 when the node is in none.
TEST_F(RenderNodeTest, AvatarSlotsHoldChildrenOffTheList) {
  AvatarRenderNode avatar;
  EXPECT_EQ(avatar.Value(), 255);
  EXPECT_EQ(avatar.Flag(), 1);
  EXPECT_EQ(avatar.AsCharacterNode(), nullptr);
  EXPECT_EQ(avatar.AsContainerNode(), nullptr);
  EXPECT_EQ(avatar.GetLighting(RQ::Vector3()), nullptr);
  std::vector<EffectRenderNode*> children;
  for (int i = 0; i < 9; ++i) children.push_back(new EffectRenderNode());
  // Nine effects and the avatar itself, each listed by its constructor.
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 10);

  // Null takes no slot, as the first real child still lands in slot 0.
  avatar.AddChild(nullptr);
  for (int i = 0; i < 8; ++i) avatar.AddChild(children[i]);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(avatar.Child(i), children[i]);
    EXPECT_FALSE(children[i]->IsOnActiveList());
  }
  // The ninth is neither stored nor taken off the list.
  avatar.AddChild(children[8]);
  EXPECT_TRUE(children[8]->IsOnActiveList());
  // The avatar and the ninth effect remain.
  EXPECT_EQ(SceneRoot::ActiveRenderNodeCount(), 2);

  EXPECT_EQ(avatar.RemoveChild(children[8]), 8);
  EXPECT_EQ(avatar.RemoveChild(children[3]), 3);
  EXPECT_EQ(avatar.Child(3), nullptr);
  EXPECT_FALSE(children[3]->IsOnActiveList());  // not activated again
  EXPECT_EQ(avatar.RemoveChild(children[3]), 8);
  // The same node twice takes two slots: the freed one and, after a removal, another.
  avatar.AddChild(children[0]);
  EXPECT_EQ(avatar.Child(3), children[0]);
  // The search starts at slot 0, so the first removal empties 0 and only the second reaches the
  // copy in slot 3.
  EXPECT_EQ(avatar.RemoveChild(children[0]), 0);
  EXPECT_EQ(avatar.RemoveChild(children[0]), 3);
  for (EffectRenderNode* child : children) delete child;
}

// What the lighting code is asked, in order: +index added, -index removed, 1000 + x
// evaluated at x.
std::vector<int32_t> gLightingCalls;

TEST_F(RenderNodeTest, RigidNodesKeepTheirLightingAndForwardItsVolumesToTheLightingCode) {
  // The table is static because it is installed by address and has to outlast the call. Its
  // callbacks capture nothing, so they write to a global log.
  static const RenderNodeLightingOps kOps = {
      [](RenderNodeLighting& lighting, uint32_t index) {
        gLightingCalls.push_back(static_cast<int32_t>(index));
        lighting.volumes[0] = static_cast<int32_t>(index);
      },
      [](RenderNodeLighting&, uint32_t index) { gLightingCalls.push_back(-static_cast<int32_t>(index)); },
      [](RenderNodeLighting& lighting, const RQ::Vector3& at) -> uint8_t {
        gLightingCalls.push_back(1000 + static_cast<int32_t>(at.x));
        lighting.state = 1;
        return 1;
      },
  };
  gLightingCalls.clear();
  auto* rigid = CreateRenderNode(kRigidRenderNodeHash)->AsRigidNode();
  ASSERT_NE(rigid, nullptr);
  // A reference, so the later checks see what the callbacks write into the node's own lighting.
  const RenderNodeLighting& lighting = rigid->Lighting();
  for (int32_t volume : lighting.volumes) EXPECT_EQ(volume, RenderNodeLighting::kNoVolume);
  EXPECT_EQ(lighting.previous, RenderNodeLighting::kNoVolume);
  // Without the lighting code nothing changes and the evaluation answers 0.
  rigid->AddLight(3);
  EXPECT_EQ(lighting.volumes[0], RenderNodeLighting::kNoVolume);
  EXPECT_EQ(rigid->Lighting().state, 0);
  RenderNode_SetLightingOps(&kOps);
  EXPECT_TRUE(RenderNode_LightingOpsInstalled());
  rigid->AddLight(3);
  rigid->RemoveLight(4);
  // The point's x of 7 is logged as 1007, and the answer is the node's own lighting, not a copy.
  const RenderNodeLighting* evaluated = rigid->GetLighting(RQ::Vector3(7.0f, 0.0f, 0.0f));
  EXPECT_EQ(evaluated, &lighting);
  EXPECT_EQ(lighting.state, 1);
  EXPECT_EQ(gLightingCalls, (std::vector<int32_t>{3, -4, 1007}));

  // The fade runs down in ticks (seconds = ticks x 0.016683351) and ends at 0 or less; a fade
  // whose time is no number ends too.
  RenderNodeLighting& fading = rigid->Lighting();
  fading.previous = 5;
  fading.fadeRemaining = 1.0f;
  fading.fadeTotal = 1.0f;
  rigid->UpdateLightFade(30.0f);
  // 30 ticks are about 0.5005 seconds, which leaves 0.4995. The second step of 30 takes that just
  // below 0, and the previous volume is forgotten.
  EXPECT_NEAR(fading.fadeRemaining, 1.0f - 30.0f * 0.016683351f, 1e-6f);
  EXPECT_EQ(fading.previous, 5);
  rigid->UpdateLightFade(30.0f);
  EXPECT_EQ(fading.previous, RenderNodeLighting::kNoVolume);
  fading.previous = 5;
  // Every ordered comparison with NaN is false, so a check for "0 or less" alone would let this
  // fade run forever.
  fading.fadeRemaining = NAN;
  rigid->UpdateLightFade(1.0f);
  EXPECT_EQ(fading.previous, RenderNodeLighting::kNoVolume);
  // Without a fade the update changes nothing.
  fading.fadeRemaining = 2.0f;
  rigid->UpdateLightFade(30.0f);
  // There is no previous volume now, so the remaining time is not counted down.
  EXPECT_EQ(fading.fadeRemaining, 2.0f);
  fading.Reset();
  EXPECT_EQ(fading.volumes[0], RenderNodeLighting::kNoVolume);
  EXPECT_EQ(fading.fadeTotal, 0.0f);
  EXPECT_EQ(fading.state, 0);

  // Other classes keep the base's light operations.
  RenderNode* world = CreateRenderNode(kWorldRenderNodeHash);
  world->AddLight(3);
  EXPECT_EQ(world->GetLighting(RQ::Vector3()), nullptr);
  // Still the three calls from before: neither operation on the world node reached the installed
  // callbacks.
  EXPECT_EQ(gLightingCalls.size(), 3u);
}

}  // namespace
