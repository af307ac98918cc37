#pragma once

// The one root of the scene tree. Every object of the running level hangs below it; it also
// keeps the player and camera tables that the rest of the server looks up by index, the lists
// that some passes walk (active render nodes, animated lights, soldiers), the level's world
// object, and the queue of deferred scene operations.
//
// Every change of the tree goes through a scene operation. While deferral is on (the world
// update turns it on around each pass over the tree) an operation is queued and runs at the
// next flush, in the order it was produced; otherwise it runs at once. So no pass ever walks
// a tree that changes under it. Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/capacity_guard.h"
#include "object/scene/game_object.h"

class CPlayer;
class CPlayerBase;

struct SceneOp;
// An operation runs on its record; false when it refused or found nothing to do.
using SceneOperation = bool (*)(SceneOp& record);

struct SceneOp {
  RQ::Matrix4 matrix;           // identity unless the operation carries one
  CGameObject* object;
  CGameObject* parent;          // null: the root pointer, for the operations that read it
  SceneOperation operation;     // null once voided (its object was deleted meanwhile)
  uint8_t attachMode;           // the attachment mode to store in the object
  uint8_t useLocalMatrix;       // 1: the matrix becomes the local matrix; 0: keep the world place
};

// The link by which a render node stands on the scene's active render-node list; the node
// embeds it, and its active flag lives here so that the scene can clear it when it empties the
// list at a level's end.
class ActiveRenderNodeLink {
 public:
  ActiveRenderNodeLink() = default;
  ActiveRenderNodeLink(const ActiveRenderNodeLink&) = delete;
  ActiveRenderNodeLink& operator=(const ActiveRenderNodeLink&) = delete;
  // Leaves the list, so that it never walks into a dead node.
  ~ActiveRenderNodeLink();

  bool active = false;
  bool IsListed() const { return listed_; }
  ActiveRenderNodeLink* Next() const { return next_; }

 private:
  friend class SceneRoot;
  ActiveRenderNodeLink* previous_ = nullptr;
  ActiveRenderNodeLink* next_ = nullptr;
  bool listed_ = false;
};

// The test FindInScene asks of each object.
class ScenePredicate {
 public:
  virtual ~ScenePredicate() = default;
  virtual bool Test(CGameObject* object) = 0;
};

// Depth-first (pre-order) steps through the tree.
class SceneIterator {
 public:
  // First child, else next sibling, else the next sibling of the nearest ancestor that has
  // one, else null.
  static CGameObject* Advance(const CGameObject* object);
  // The previous sibling's last descendant, else the parent.
  static CGameObject* Retreat(const CGameObject* object);
};

class SceneRoot final : public CGameObject {
 public:
  static constexpr int32_t kTableSize = 32;
  // Records inside the root; past them the queue grows in the RENDER pool, doubling, up to
  // kQueueLimit. A lost attach or detach would leave the scene wrong, and one deferral window
  // (a world build, a mass spawn) can pass the first block.
  static constexpr int32_t kQueueRecords = 512;
  static constexpr int32_t kQueueLimit = 65536;

  // The scene root, built before main and destroyed at exit.
  static SceneRoot& Get();

  SceneRoot(const SceneRoot&) = delete;
  SceneRoot& operator=(const SceneRoot&) = delete;
  ~SceneRoot() override;
  bool IsSceneRoot() const override { return true; }

  // Start-up and shutdown entries: both only empty the queue (the records live in the root).
  static void ReserveOperations();
  static void FreeOperations();

  static void BeginDeferral();
  // Runs the queued operations in the order they were written, with deferral off (so an
  // operation that produces further ones runs them at once), then empties the queue.
  static void FlushSceneOps();
  static bool IsDeferring();
  static int32_t QueuedOperations();
  static int32_t QueueCapacity();

  // Queues or runs the record as deferral says; false when the queue is full (refused) or,
  // run at once, when the operation refused.
  static bool Submit(const SceneOp& record);

  // Level change: every object leaves the tree; the active render-node list, the world object,
  // the animated-light list, both tables and the queue are emptied. A deferral left on ends
  // first: the detaches must run, not wait in a queue that is about to be emptied.
  static void ResetScene();
  // Session end: as ResetScene, then every camera and player of the tables is deleted once;
  // a pooled player (an avatar) is left to its pool.
  static void ClearScene();

  // Table entry i, or null outside [0, count).
  static CGameObject* GetCameraByIndex(int32_t index);
  static CGameObject* GetPlayerObject(int32_t index);
  // The player entry as a local player or as a player base (avatars).
  static CPlayer* GetPlayerByIndex(int32_t index);
  static CPlayerBase* GetPlayerBaseByIndex(int32_t index);
  static int32_t PlayerCount();
  static int32_t CameraCount();
  static CGameObject* CurrentCamera();
  static CGameObject* WorldObject();
  static CGameObject* RootPointer();
  static CGameObject* TimeSlicedCursor();
  static void SetTimeSlicedCursor(CGameObject* object);

  // IsInScene, then corrected by the queued records in queue order: a queued Detach of the
  // object makes it false, a queued Attach true.
  static bool IsInSceneAfterPendingOps(const CGameObject* object);
  // The parent is null or the scene root.
  static bool IsTopLevel(const CGameObject* object);
  // True at the first object (depth-first from the root pointer) the predicate accepts.
  static bool FindInScene(ScenePredicate& predicate);
  // The player entry nearest by squared distance; the first in table order wins ties; null
  // without players.
  static CGameObject* GetNearestPlayer(const RQ::Vector3& position);

  // The lists some passes walk; an entry's next is its SceneLink().next.
  static CGameObject* FirstAnimLight();
  static int32_t AnimLightCount();
  static CGameObject* FirstSoldier();
  static int32_t SoldierCount();
  static ActiveRenderNodeLink* FirstActiveRenderNode();
  static int32_t ActiveRenderNodeCount();
  // Appends at the tail; nothing for a node already listed.
  static void LinkActiveRenderNode(ActiveRenderNodeLink* link);
  // Nothing for a node that is not listed.
  static void UnlinkActiveRenderNode(ActiveRenderNodeLink* link);

  // The refusals counted since start-up, per bound.
  static const CapacityGuard& QueueGuard();
  static const CapacityGuard& PlayerGuard();
  static const CapacityGuard& CameraGuard();
  // Attach and Set parent refuse a parent inside the object's own subtree: level data can name
  // one, and a cycle would hang every pass.
  static uint64_t CycleRefusals();

  // ~CGameObject calls it: the scene forgets the object (unlinked from the lists, out of the
  // tables, no longer the world object, current camera or cursor; its queued records voided),
  // so that nothing in the scene points at freed memory.
  static void ForgetObject(CGameObject* object);

 private:
  friend struct SceneOps;
  SceneRoot();
  struct State;
  static State& S();
};

// Producers. Each fills a record and runs or queues it (SceneRoot::Submit); false when it was
// refused.
// Under the parent (the root pointer for null) as its first child; an object already in the
// tree leaves its place first. Nothing for the scene root itself.
bool QueueReparent(CGameObject* object, CGameObject* parent, int32_t attachMode,
                   bool useLocalMatrix, const RQ::Matrix4& matrix);
bool QueueAddPlayer(CGameObject* player);
bool QueueRemovePlayer(CGameObject* player);
// Null detaches the current world object and leaves none.
bool QueueSetWorldObject(CGameObject* object);
bool QueueAddCamera(CGameObject* camera);
bool QueueSetCurrentCamera(CGameObject* camera);
// Detach, then attach under the root pointer; nothing for null.
void QueueReattach(CGameObject* object);
// QueueDetach on every object of the object's subtree and of its following siblings'
// subtrees, children before their parent.
void DetachSubtree(CGameObject* object);

// The scene's players; none past the count.
int32_t GetPlayerCount();
CPlayer* GetPlayerByIndex(int32_t index);
CGameObject* GetCameraByIndex(int32_t index);

// The teardown's scene step: SceneRoot::ClearScene.
void Scene_LevelEnd();

// The per-frame world service that runs just before the world update.
void WorldFrameService();
// The per-frame world update: object/scene/world_update.h.
void UpdateWorld(float deltaTicks);
