/*
 * Manages the life of render nodes: creation from fixed pools, membership of the scene's active
 * list, and references that notice when a node is gone. CreateRenderNode picks a pool by type
 * hash, and RenderNodeRef records the element's index and serial so that Get can check them later.
 * Activation links a node into the scene unless it is rigid or skinned, and destruction unlinks
 * it. Rigid nodes pass their lighting work to an operations table set from outside. The pools must
 * be created before a node can be taken from them.
 */
#include "object/render/render_node.h"

namespace {

// The pointer is kept, not a copy, so the installed table must outlive its use.
const RenderNodeLightingOps* gRenderNodeLightingOps = nullptr;

// Ticks to seconds.
constexpr float kRenderNodeSecondsPerTick = 0.016683351f;

struct RenderNodePoolSet {
  ObjectPool rigid;
  ObjectPool skinned;
  ObjectPool container;
  ObjectPool world;
};

RenderNodePoolSet& RenderNodePools() {
  static RenderNodePoolSet pools;
  return pools;
}

ObjectPool* RenderNodePoolFor(uint32_t hash) {
  RenderNodePoolSet& pools = RenderNodePools();
  switch (hash) {
    case kRigidRenderNodeHash:
      return &pools.rigid;
    case kSkinnedRenderNodeHash:
      return &pools.skinned;
    case kWorldRenderNodeHash:
      return &pools.world;
    case kContainerRenderNodeHash:
      return &pools.container;
    default:
      return nullptr;
  }
}

template <typename T>
RenderNode* CreatePooledRenderNode(ObjectPool& pool) {
  T* node = nullptr;
  if (pool.CreateObject(&node) == nullptr) return nullptr;
  return node;
}

// The node's pooled part, null for the classes without one.
CPooledObject* PooledPartOf(RenderNode* node) {
  // RenderNode itself has no pool interface. Each kind query yields the concrete class, and the
  // implicit conversion then adjusts the pointer to that class's CPooledObject base; a plain cast
  // from RenderNode could not do this.
  if (node == nullptr) return nullptr;
  if (RigidRenderNode* rigid = node->AsRigidNode()) return rigid;
  if (SkinnedRenderNode* skinned = node->AsSkinnedNode()) return skinned;
  if (WorldRenderNode* world = node->AsWorldNode()) return world;
  if (ContainerRenderNode* container = node->AsContainerNode()) return container;
  if (CharacterRenderNode* character = node->AsCharacterNode()) return character;
  return nullptr;
}

RenderNodeRef gSharedCompartmentNode;

}  // namespace

void RenderNode_SetLightingOps(const RenderNodeLightingOps* ops) { gRenderNodeLightingOps = ops; }
bool RenderNode_LightingOpsInstalled() { return gRenderNodeLightingOps != nullptr; }

void RenderNodeLighting::Reset() {
  for (int32_t& volume : volumes) volume = kNoVolume;
  previous = kNoVolume;
  fadeRemaining = 0.0f;
  fadeTotal = 0.0f;
  state = 0;
}

void RenderNodeLighting::UpdateFade(float dt) {
  if (previous == kNoVolume) return;
  // The remaining time is in seconds while dt is in ticks: 10 ticks take about 0.167 off, so 0.5
  // becomes roughly 0.333.
  fadeRemaining -= dt * kRenderNodeSecondsPerTick;
  if (!(fadeRemaining > 0.0f)) previous = kNoVolume;
}

void RenderNodeLighting::AddVolume(uint32_t volumeIndex) {
  if (gRenderNodeLightingOps != nullptr) gRenderNodeLightingOps->addVolume(*this, volumeIndex);
}

void RenderNodeLighting::RemoveVolume(uint32_t volumeIndex) {
  if (gRenderNodeLightingOps != nullptr) gRenderNodeLightingOps->removeVolume(*this, volumeIndex);
}

uint8_t RenderNodeLighting::Evaluate(const RQ::Vector3& position) {
  return gRenderNodeLightingOps != nullptr ? gRenderNodeLightingOps->evaluate(*this, position) : 0;
}

RenderNode::RenderNode(uint8_t constructorByte) {
  // FromActiveLink depends on this back pointer, so it is set before a derived constructor can
  // link the node.
  m_activeLink.owner = this;
  m_transform.Identity();
  m_constantBytes[3] = constructorByte;
}

RenderNode::~RenderNode() { LeaveActiveList(); }

void RenderNode::UpdateLightFade(float) {}
void RenderNode::AddLight(uint32_t) {}
void RenderNode::RemoveLight(uint32_t) {}
const RenderNodeLighting* RenderNode::GetLighting(const RQ::Vector3&) { return nullptr; }

void RenderNode::Activate() {
  // The flag is set for rigid and skinned nodes too, so IsActive can be true while IsOnActiveList
  // is false.
  m_activeLink.active = true;
  if (AsRigidNode() == nullptr && AsSkinnedNode() == nullptr) {
    SceneRoot::LinkActiveRenderNode(&m_activeLink);
  }
}

void RenderNode::Deactivate() { LeaveActiveList(); }

void RenderNode::LeaveActiveList() {
  m_activeLink.active = false;
  // Rigid and skinned nodes are never linked, so asking the link is the same test.
  SceneRoot::UnlinkActiveRenderNode(&m_activeLink);
}

RenderNode* RenderNode::FromActiveLink(ActiveRenderNodeLink* link) {
  if (link == nullptr) return nullptr;
  // Only render nodes stand on the list.
  return static_cast<OwnedLink*>(link)->owner;
}

void RenderNode::SetModel(const void* model, uint8_t flag) {
  m_pModel = model;
  m_modelFlag = flag;
  // Giving a node a model also activates it, unlike SetTransformAndModel, which leaves the list
  // membership as it was.
  Activate();
}

void RenderNode::SetTransformAndModel(const void* model, const RQ::Matrix4& matrix, float weight) {
  m_pModel = model;
  m_transform = matrix;
  m_weight = weight;
}

void RenderNode::SetFadeRange(float nearDistance, float farDistance) {
  m_fadeNear = nearDistance;
  m_fadeFar = farDistance;
  // The reciprocal of the difference of squares suits squared distances: near 3 and far 5 give 1 /
  // (25 - 9) = 0.0625. The two distances must differ, or the divisor is zero.
  m_fadeFactor = 1.0f / (farDistance * farDistance - nearDistance * nearDistance);
}

RigidRenderNode::RigidRenderNode() { m_lighting.Reset(); }

const RenderNodeLighting* RigidRenderNode::GetLighting(const RQ::Vector3& position) {
  // The evaluation writes into the node's own state and its return value is dropped. The caller
  // gets a pointer to that state, so a later evaluation can change what it reads.
  m_lighting.Evaluate(position);
  return &m_lighting;
}

void WorldRenderNode::SetModel(const void* compartment, uint32_t cellX, uint32_t cellY) {
  m_pModel = compartment;
  m_cellX = cellX;
  m_cellY = cellY;
  Activate();
  // kNoCell is the largest uint32_t, so each comparison rejects that one value; a single missing
  // coordinate makes the node invalid, though it has already been activated.
  m_valid = cellX < kNoCell && cellY < kNoCell;
}

// Inside a constructor, virtual calls reach no further than this class, so the rigid and skinned
// queries answer null and the node is linked at once.
ContainerRenderNode::ContainerRenderNode() { Activate(); }

void CharacterRenderNode::SetColour(float alpha, uint8_t red, uint8_t green, uint8_t blue) {
  m_alpha = alpha;
  m_colour[0] = red;
  m_colour[1] = green;
  m_colour[2] = blue;
}

EffectRenderNode::EffectRenderNode() { Activate(); }

AvatarRenderNode::AvatarRenderNode() { Activate(); }

void AvatarRenderNode::AddChild(RenderNode* child) {
  if (child == nullptr) return;
  for (RenderNode*& slot : m_children) {
    if (slot != nullptr) continue;
    // The child leaves the scene's list only once a free slot is found; with all eight taken it
    // stays listed. The slot holds a plain pointer, so the child must be removed before it is
    // destroyed.
    child->Deactivate();
    slot = child;
    return;
  }
}

int32_t AvatarRenderNode::RemoveChild(const RenderNode* child) {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    // The null test keeps a null argument from matching an empty slot, so RemoveChild(nullptr)
    // answers 8.
    if (m_children[i] != nullptr && m_children[i] == child) {
      m_children[i] = nullptr;
      return i;
    }
  }
  return kSlotCount;
}

RenderNode* AvatarRenderNode::Child(int32_t slot) const {
  return slot >= 0 && slot < kSlotCount ? m_children[slot] : nullptr;
}

RenderNode* CreateRenderNode(uint32_t typeNameHash) {
  RenderNodePoolSet& pools = RenderNodePools();
  // Each hash must pair its class with the pool that RenderNodePools_Create sized for that class.
  switch (typeNameHash) {
    case kRigidRenderNodeHash:
      return CreatePooledRenderNode<RigidRenderNode>(pools.rigid);
    case kSkinnedRenderNodeHash:
      return CreatePooledRenderNode<SkinnedRenderNode>(pools.skinned);
    case kWorldRenderNodeHash:
      return CreatePooledRenderNode<WorldRenderNode>(pools.world);
    case kContainerRenderNodeHash:
      return CreatePooledRenderNode<ContainerRenderNode>(pools.container);
    default:
      return nullptr;
  }
}

void ReleaseRenderNode(RenderNode* node) {
  // Pool-less nodes have no bound element, so this does nothing for them.
  ObjectPool::FreeElement(PooledPartOf(node));
}

RenderNodeRef::RenderNodeRef(RenderNode* node) : m_pNode(node) {
  CPooledObject* pooled = PooledPartOf(node);
  PoolElementHeader* header = pooled != nullptr ? pooled->PoolHeader() : nullptr;
  // Without a pool m_pPool stays null, and Get then returns the raw pointer unchecked; the holder
  // must make sure such a node is still alive.
  if (header == nullptr || header->m_pPool == nullptr) return;
  m_pPool = header->m_pPool;
  m_index = m_pPool->IndexOf(header);
  m_serial = header->m_serial;
}

RenderNode* RenderNodeRef::Get() const {
  if (m_pNode == nullptr || m_pPool == nullptr) return m_pNode;
  // The pool object outlives its block; a destroyed block answers no header.
  const PoolElementHeader* header = m_pPool->Header(m_index);
  // The serial tells apart two nodes that used the same slot in turn: if the slot was taken with
  // serial 7 and now carries 8, the reference reads null although the address may be the same.
  if (header == nullptr || header->m_serial != m_serial || header->m_pObject == nullptr) {
    return nullptr;
  }
  return m_pNode;
}

void RenderNodeRef::Release() {
  // The node is looked up before Clear wipes the pointer and serial. Clearing before the release
  // means this reference is already empty while the node is being destroyed.
  RenderNode* node = Get();
  Clear();
  ReleaseRenderNode(node);
}

void RenderNodePools_Create() {
  RenderNodePoolSet& pools = RenderNodePools();
  // The element size comes from the class itself, so members added to a node class enlarge its
  // elements without a change here.
  pools.rigid.Create("RigidRenderNodes", sizeof(RigidRenderNode), kRigidRenderNodeCount, 0.0f);
  pools.skinned.Create("SkinnedRenderNodes", sizeof(SkinnedRenderNode), kSkinnedRenderNodeCount,
                       0.0f);
  pools.container.Create("ContainerRenderNodes", sizeof(ContainerRenderNode),
                         kContainerRenderNodeCount, 0.0f);
  pools.world.Create("WorldRenderNodes", sizeof(WorldRenderNode), kWorldRenderNodeCount, 0.0f);
}

void RenderNodePools_Reset() {
  RenderNodePoolSet& pools = RenderNodePools();
  pools.rigid.Reset();
  pools.skinned.Reset();
  pools.world.Reset();
  pools.container.Reset();
}

void RenderNodePools_Destroy() {
  RenderNodePoolSet& pools = RenderNodePools();
  pools.rigid.Destroy();
  pools.skinned.Destroy();
  pools.world.Destroy();
  pools.container.Destroy();
}

const ObjectPool* RenderNodePool(uint32_t typeNameHash) { return RenderNodePoolFor(typeNameHash); }

RenderNodeRef CreateWorldRenderNode(const void* compartment, uint32_t cellX, uint32_t cellY) {
  RenderNode* node = CreateRenderNode(kWorldRenderNodeHash);
  if (node == nullptr) return RenderNodeRef();
  // The query cannot answer null here, since this hash creates nothing but world nodes. It is
  // needed because the SetModel that takes cell coordinates belongs to WorldRenderNode, not to the
  // base.
  node->AsWorldNode()->SetModel(compartment, cellX, cellY);
  return RenderNodeRef(node);
}

void CreateSharedCompartmentNode(const void* sharedCompartment) {
  // Releasing first returns the old element before a new one is requested, so replacement can
  // succeed even with all 48 world nodes in use. If creation still fails, the reference ends up
  // null.
  gSharedCompartmentNode.Release();
  gSharedCompartmentNode =
      CreateWorldRenderNode(sharedCompartment, WorldRenderNode::kNoCell, WorldRenderNode::kNoCell);
}

// The lookup goes through the serial check, so after a pool reset this answers null rather than
// the old address.
WorldRenderNode* SharedCompartmentNode() { return gSharedCompartmentNode.As<WorldRenderNode>(); }

void ReleaseSharedCompartmentNode() { gSharedCompartmentNode.Release(); }
