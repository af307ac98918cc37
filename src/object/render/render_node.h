#pragma once

// Render nodes: the drawable side of a world object. The server draws nothing, but logic reads
// what the nodes hold (transforms, models, fades, bounds shapes, the active list), so they are
// kept as the objects that own them set them. Level nodes come from four fixed pools made per
// level; character, effect and avatar nodes live inside their owners or on the heap.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/object_pool.h"
#include "object/render/fader.h"
#include "object/scene/scene_root.h"

class CollisionShape;
class ContainerRenderNode;
class RigidRenderNode;
class SkinnedRenderNode;
class CharacterRenderNode;
class WorldRenderNode;

// The type-name hashes CreateRenderNode knows (CRC-32 of the class names).
constexpr uint32_t kRigidRenderNodeHash = 0x3B9EB4C8u;
constexpr uint32_t kSkinnedRenderNodeHash = 0xAAB4AD23u;
constexpr uint32_t kWorldRenderNodeHash = 0xC150232Cu;
constexpr uint32_t kContainerRenderNodeHash = 0xE93FAAB6u;

constexpr int32_t kRigidRenderNodeCount = 256;
constexpr int32_t kSkinnedRenderNodeCount = 64;
constexpr int32_t kContainerRenderNodeCount = 4;
constexpr int32_t kWorldRenderNodeCount = 48;

// A rigid node's irradiance lighting: the up to four irradiance volumes it stands in (indices
// into the level's volume table, highest priority first, -1 for an empty slot), the fade from
// the previous best volume, and what the last evaluation gave. The node keeps the data; the
// lighting code (installed as RenderNodeLightingOps) walks the volumes. Volumes are held by
// index, so a table replaced at a level change leaves no node pointing into freed records.
struct RenderNodeLighting {
  static constexpr int kVolumeSlots = 4;
  static constexpr int32_t kNoVolume = -1;

  float irradiance[27] = {};
  float direction[3] = {};
  int32_t volumes[kVolumeSlots] = {kNoVolume, kNoVolume, kNoVolume, kNoVolume};
  int32_t previous = kNoVolume;  // set while a fade runs
  float fadeRemaining = 0.0f;
  float fadeTotal = 0.0f;
  uint8_t colour[4] = {};
  uint8_t state = 0;  // set by an evaluation without a running fade

  // The node's build: no volume, no fade, state clear (the evaluation results stay).
  void Reset();
  // dt in ticks: a running fade runs down, and ends (previous dropped) at 0 or less.
  void UpdateFade(float dt);
  // Through the installed operations; without them nothing changes and Evaluate answers 0.
  void AddVolume(uint32_t volumeIndex);
  void RemoveVolume(uint32_t volumeIndex);
  uint8_t Evaluate(const RQ::Vector3& position);
};

// The lighting code's operations on a node's lighting.
struct RenderNodeLightingOps {
  void (*addVolume)(RenderNodeLighting& lighting, uint32_t volumeIndex);
  void (*removeVolume)(RenderNodeLighting& lighting, uint32_t volumeIndex);
  uint8_t (*evaluate)(RenderNodeLighting& lighting, const RQ::Vector3& position);
};
// Null uninstalls.
void RenderNode_SetLightingOps(const RenderNodeLightingOps* ops);
bool RenderNode_LightingOpsInstalled();

class RenderNode {
 public:
  explicit RenderNode(uint8_t constructorByte = 1);
  RenderNode(const RenderNode&) = delete;
  RenderNode& operator=(const RenderNode&) = delete;
  // Leaves the active list.
  virtual ~RenderNode();

  virtual ContainerRenderNode* AsContainerNode() { return nullptr; }
  virtual RigidRenderNode* AsRigidNode() { return nullptr; }
  virtual SkinnedRenderNode* AsSkinnedNode() { return nullptr; }
  virtual CharacterRenderNode* AsCharacterNode() { return nullptr; }
  virtual WorldRenderNode* AsWorldNode() { return nullptr; }
  virtual void* AsFurtherKind1() { return nullptr; }
  virtual void* AsFurtherKind2() { return nullptr; }
  virtual void* AsFurtherKind3() { return nullptr; }

  // The irradiance-volume operations; only rigid nodes keep a lighting state, the others do
  // nothing and answer null.
  virtual void UpdateLightFade(float dt);
  virtual void AddLight(uint32_t volumeIndex);
  virtual void RemoveLight(uint32_t volumeIndex);
  virtual const RenderNodeLighting* GetLighting(const RQ::Vector3& position);

  // Rigid and skinned nodes are never listed; the others join the tail of the scene's list.
  void Activate();
  // Unlinked once however often it is called.
  void Deactivate();
  bool IsActive() const { return m_activeLink.active; }
  bool IsOnActiveList() const { return m_activeLink.IsListed(); }
  // The node a scene list link belongs to (the list holds the links).
  static RenderNode* FromActiveLink(ActiveRenderNodeLink* link);

  void SetModel(const void* model, uint8_t flag);
  void SetTransformAndModel(const void* model, const RQ::Matrix4& matrix, float weight);
  void SetTransform(const RQ::Matrix4& matrix) { m_transform = matrix; }
  void SetFadeRange(float nearDistance, float farDistance);
  void SetBoundsShape(CollisionShape* shape) { m_pBoundsShape = shape; }

  const RQ::Matrix4& Transform() const { return m_transform; }
  const void* Model() const { return m_pModel; }
  uint8_t ModelFlag() const { return m_modelFlag; }
  float Weight() const { return m_weight; }
  float FadeNear() const { return m_fadeNear; }
  float FadeFar() const { return m_fadeFar; }
  float FadeFactor() const { return m_fadeFactor; }
  CollisionShape* BoundsShape() const { return m_pBoundsShape; }
  // The visibility byte: 1 from construction.
  uint8_t ConstructorByte() const { return m_constantBytes[3]; }
  void SetConstructorByte(uint8_t value) { m_constantBytes[3] = value; }
  // The skin a player's objects show: two flag bytes and the player's index (255: none).
  void SetSkin(uint8_t first, uint8_t second, uint8_t index) {
    m_constantBytes[0] = first;
    m_constantBytes[1] = second;
    m_constantBytes[2] = index;
  }
  uint8_t SkinFlag(int which) const { return m_constantBytes[which & 1]; }
  uint8_t SkinIndex() const { return m_constantBytes[2]; }
  // How far a camera close to the holder fades the node: 1 not at all, 0 fully.
  void SetNearFade(float factor) { m_nearFade = factor; }
  float NearFade() const { return m_nearFade; }

 protected:
  // Deactivate without asking the kind queries, for destructors (whose table is the base's
  // by then).
  void LeaveActiveList();

  const void* m_pModel = nullptr;
  uint8_t m_modelFlag = 0;
  float m_weight = 1.0f;

 private:
  // The scene's list holds links; each knows its node.
  struct OwnedLink : ActiveRenderNodeLink {
    RenderNode* owner = nullptr;
  };
  OwnedLink m_activeLink;
  CollisionShape* m_pBoundsShape = nullptr;
  RQ::Matrix4 m_transform;
  float m_fadeNear = 10000.0f;
  float m_fadeFar = 10100.0f;
  float m_fadeFactor = 1.0f / (10100.0f * 10100.0f - 10000.0f * 10000.0f);
  uint8_t m_constantBytes[4] = {0, 0, 255, 1};
  float m_nearFade = 1.0f;
};

// A pooled node: the pool's element interface beside the node. The pool owns its memory.
class PooledRenderNode : public RenderNode, public CPooledObject {
 public:
  PooledRenderNode() = default;
};

class RigidRenderNode final : public PooledRenderNode {
 public:
  RigidRenderNode();
  RigidRenderNode* AsRigidNode() override { return this; }
  void UpdateLightFade(float dt) override { m_lighting.UpdateFade(dt); }
  void AddLight(uint32_t volumeIndex) override { m_lighting.AddVolume(volumeIndex); }
  void RemoveLight(uint32_t volumeIndex) override { m_lighting.RemoveVolume(volumeIndex); }
  // Evaluates at the position; the state answers it.
  const RenderNodeLighting* GetLighting(const RQ::Vector3& position) override;

  Fader& GetFader() { return m_fader; }
  const Fader& GetFader() const { return m_fader; }
  bool IsVisible() const { return m_visible; }
  void SetVisible(bool visible) { m_visible = visible; }
  const RenderNodeLighting& Lighting() const { return m_lighting; }
  RenderNodeLighting& Lighting() { return m_lighting; }

 private:
  Fader m_fader;
  bool m_visible = true;
  RenderNodeLighting m_lighting;
};

class SkinnedRenderNode final : public PooledRenderNode {
 public:
  SkinnedRenderNode* AsSkinnedNode() override { return this; }
  void SetAuxShape(CollisionShape* shape) { m_pAuxShape = shape; }
  // Characters set 0, or 2 when their held item has no model.
  void SetDisplayMode(int32_t mode) { m_displayMode = mode; }
  // Set by the first-person weapons that are drawn.
  void SetDrawFlag(uint8_t flag) { m_drawFlag = flag; }
  CollisionShape* AuxShape() const { return m_pAuxShape; }
  int32_t DisplayMode() const { return m_displayMode; }
  uint8_t DrawFlag() const { return m_drawFlag; }

 private:
  CollisionShape* m_pAuxShape = nullptr;
  int32_t m_displayMode = 0;
  uint8_t m_drawFlag = 0;
};

// The node of one compartment. Its model is the compartment it shows; the cell words say where
// it stands, (-1, -1) for the shared and the base compartment, whose nodes are active but not
// valid.
class WorldRenderNode final : public PooledRenderNode {
 public:
  static constexpr uint32_t kNoCell = 0xFFFFFFFFu;

  WorldRenderNode* AsWorldNode() override { return this; }
  void SetModel(const void* compartment, uint32_t cellX, uint32_t cellY);
  bool IsValid() const { return m_valid; }
  uint32_t CellX() const { return m_cellX; }
  uint32_t CellY() const { return m_cellY; }

 private:
  uint32_t m_cellX = kNoCell;
  uint32_t m_cellY = kNoCell;
  bool m_valid = false;
};

// Also the base of the effects object's blend items, which are not pooled.
class ContainerRenderNode : public RenderNode, public CPooledObject {
 public:
  ContainerRenderNode();
  ContainerRenderNode* AsContainerNode() override { return this; }
};

// Embedded in skinned characters and soldiers; it has the pool interface but no pool.
class CharacterRenderNode final : public RenderNode, public CPooledObject {
 public:
  CharacterRenderNode* AsCharacterNode() override { return this; }
  void SetColour(float alpha, uint8_t red, uint8_t green, uint8_t blue);
  float Alpha() const { return m_alpha; }
  const uint8_t* Colour() const { return m_colour; }

 private:
  float m_alpha = 255.0f;
  uint8_t m_colour[3] = {255, 255, 255};
};

// A node of the effects code, from the heap.
class EffectRenderNode final : public RenderNode {
 public:
  EffectRenderNode();
};

// Embedded in the avatar body; holds the nodes of the items attached at its joints, which are
// off the active list while held.
class AvatarRenderNode final : public RenderNode {
 public:
  static constexpr int32_t kSlotCount = 8;

  AvatarRenderNode();
  // Null, or a full set of slots, changes nothing. The same node twice takes two slots.
  void AddChild(RenderNode* child);
  // The slot that held the node, cleared; 8 when none did. The node stays off the list.
  int32_t RemoveChild(const RenderNode* child);
  RenderNode* Child(int32_t slot) const;
  void SetValue(int32_t value) { m_value = value; }
  void SetFlag(uint8_t flag) { m_flag = flag; }
  int32_t Value() const { return m_value; }
  uint8_t Flag() const { return m_flag; }

 private:
  RenderNode* m_children[kSlotCount] = {};
  int32_t m_value = 255;
  uint8_t m_flag = 1;
};

// A pool node, or null when the hash is unknown, the pool is full or not made.
RenderNode* CreateRenderNode(uint32_t typeNameHash);
// Null and pool-less nodes (character, effect, avatar) do nothing.
void ReleaseRenderNode(RenderNode* node);

// A holder's reference to a node. The pools' reset at a level change frees nodes that their
// holders still point at; a reference remembers the element's serial, reads null once the
// element was freed or reused, and releasing it then does nothing.
class RenderNodeRef {
 public:
  RenderNodeRef() = default;
  // Takes the node's element and serial; a pool-less node is held as it is.
  explicit RenderNodeRef(RenderNode* node);
  static RenderNodeRef Create(uint32_t typeNameHash) { return RenderNodeRef(CreateRenderNode(typeNameHash)); }

  RenderNode* Get() const;
  template <typename T>
  T* As() const;
  explicit operator bool() const { return Get() != nullptr; }
  RenderNode* operator->() const { return Get(); }
  // Releases a live node; a stale one is forgotten.
  void Release();
  // Forgets the node without releasing it.
  void Clear() { *this = RenderNodeRef(); }

 private:
  RenderNode* m_pNode = nullptr;
  ObjectPool* m_pPool = nullptr;
  int32_t m_index = -1;
  uint64_t m_serial = 0;
};

template <>
inline RigidRenderNode* RenderNodeRef::As<RigidRenderNode>() const {
  RenderNode* node = Get();
  return node != nullptr ? node->AsRigidNode() : nullptr;
}
template <>
inline WorldRenderNode* RenderNodeRef::As<WorldRenderNode>() const {
  RenderNode* node = Get();
  return node != nullptr ? node->AsWorldNode() : nullptr;
}
template <>
inline SkinnedRenderNode* RenderNodeRef::As<SkinnedRenderNode>() const {
  RenderNode* node = Get();
  return node != nullptr ? node->AsSkinnedNode() : nullptr;
}
template <>
inline ContainerRenderNode* RenderNodeRef::As<ContainerRenderNode>() const {
  RenderNode* node = Get();
  return node != nullptr ? node->AsContainerNode() : nullptr;
}

// The four pools, made rigid, skinned, container, world; reset and destroyed rigid, skinned,
// world, container. Creating again replaces the pools.
void RenderNodePools_Create();
void RenderNodePools_Reset();
void RenderNodePools_Destroy();
// The pools by hash, for tests and counts; null for an unknown hash.
const ObjectPool* RenderNodePool(uint32_t typeNameHash);

// A compartment's node: a world node showing it at its cell; invalid (null) when the pool is
// full. Compartments keep the reference and release it when they go.
RenderNodeRef CreateWorldRenderNode(const void* compartment, uint32_t cellX, uint32_t cellY);
// The shared compartment's node, at no cell; replaces (and releases) an earlier one.
void CreateSharedCompartmentNode(const void* sharedCompartment);
WorldRenderNode* SharedCompartmentNode();
// At a level change: the node goes back to its pool and the reference is cleared.
void ReleaseSharedCompartmentNode();
