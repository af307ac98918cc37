/*
 * Holds the scene's object tree with its side tables and lists (cameras, players, lights,
 * soldiers, active render nodes), and changes the tree through operation records. A producer fills
 * a SceneOp and hands it to Submit, which runs it at once or, between BeginDeferral and
 * FlushSceneOps, queues it to run in request order. The operations share one static State.
 * Whatever takes an object out of the tree must first move the time-sliced cursor off it, while
 * the links still show where to go. At level end ClearScene detaches everything, empties the
 * tables and then deletes the listed cameras and players.
 */
#include "object/scene/scene_root.h"

#include <cstring>

#include "object/base/deferred_release.h"
#include "object/base/object_pool.h"
#include "object/base/weak_ref.h"
#include "object/scene/world_update.h"
#include "platform/print.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

// True between the root's constructor and destructor. A plain bool needs no construction of its
// own, so destructors that run very early or very late can still read it before they touch the
// state.
bool gSceneAlive = false;

}  // namespace

// Kept apart from the root object and reached only through S(). Table entries fill from index 0
// without gaps, and the slots past the count are null.
struct SceneRoot::State {
  // An intrusive list of game objects through their one scene-list link.
  struct SceneObjectList {
    CGameObject* head = nullptr;
    CGameObject* tail = nullptr;
    int32_t count = 0;

    // Nothing for an object already on a list: an object is never listed twice.
    void Append(CGameObject* object) {
      // The object has a single link, and link.list names the list that holds it. That is what
      // lets Append refuse a second listing and Remove recognise a foreign object.
      CGameObject::SceneListLink& link = object->SceneLink();
      if (link.list != nullptr) return;
      link.list = this;
      link.previous = tail;
      link.next = nullptr;
      if (tail != nullptr) {
        tail->SceneLink().next = object;
      } else {
        head = object;
      }
      tail = object;
      ++count;
    }

    void Remove(CGameObject* object) {
      CGameObject::SceneListLink& link = object->SceneLink();
      // An object on another list, or on none, is left alone, so UnlistObject can try both lists
      // without asking which one holds the object.
      if (link.list != this) return;
      if (link.previous != nullptr) {
        link.previous->SceneLink().next = link.next;
      } else {
        head = link.next;
      }
      if (link.next != nullptr) {
        link.next->SceneLink().previous = link.previous;
      } else {
        tail = link.previous;
      }
      // Resetting the whole link clears link.list too; otherwise a later Append would take the
      // object for listed and ignore it.
      link = CGameObject::SceneListLink{};
      --count;
    }

    void Clear() {
      while (head != nullptr) Remove(head);
    }
  };

  CGameObject* rootPointer = nullptr;
  // Where the time-sliced pass stands. It starts at the root and goes back there whenever no
  // better place in the tree is left.
  CGameObject* cursor = nullptr;
  CGameObject* worldObject = nullptr;
  CGameObject* cameras[kTableSize] = {};
  CGameObject* players[kTableSize] = {};
  CGameObject* currentCamera = nullptr;
  SceneObjectList lights;
  ActiveRenderNodeLink* renderHead = nullptr;
  ActiveRenderNodeLink* renderTail = nullptr;
  int32_t renderCount = 0;
  bool deferring = false;
  // Set while FlushSceneOps walks the records, to stop a nested flush from walking them again.
  bool flushing = false;
  int32_t cameraCount = 0;
  int32_t playerCount = 0;
  // The queue: the first block inside the root, the rest in one RENDER-pool block.
  SceneOp records[kQueueRecords];
  SceneOp* overflow = nullptr;
  int32_t overflowCapacity = 0;
  int32_t queued = 0;
  SceneObjectList soldiers;
  CapacityGuard queueGuard{"SceneRoot operation queue", kQueueLimit};
  CapacityGuard playerGuard{"SceneRoot player table", kTableSize};
  CapacityGuard cameraGuard{"SceneRoot camera table", kTableSize};
  uint64_t cycleRefusals = 0;
  bool cycleAlerted = false;

  // Maps a queue position to its storage: positions below kQueueRecords lie in the fixed block,
  // the rest in the overflow, whose entry 0 is position kQueueRecords.
  SceneOp& Record(int32_t index) {
    return index < kQueueRecords ? records[index] : overflow[index - kQueueRecords];
  }

  void FreeOverflow() {
    if (overflow != nullptr) PoolFree(kPoolRender, overflow);
    overflow = nullptr;
    overflowCapacity = 0;
  }

  // Room for one more record: the total doubles while it stays within the limit.
  bool Grow() {
    const int32_t total = kQueueRecords + overflowCapacity;
    if (total >= kQueueLimit) return false;
    // The overflow holds the doubled total less the fixed block. With K fixed records the first
    // growth makes an overflow of 2K - K = K, the second one of 4K - K = 3K.
    const int32_t newCapacity = total * 2 - kQueueRecords;
    const auto bytes = static_cast<int64_t>(newCapacity) * static_cast<int64_t>(sizeof(SceneOp));
    auto* block = static_cast<SceneOp*>(
        PoolAlloc(kPoolRender, "SceneOps", static_cast<int32_t>(bytes), 0, 16, 0));
    // On failure the old overflow and its records are untouched, so the queue stays usable at its
    // present size.
    if (block == nullptr) return false;
    for (int32_t i = 0; i < overflowCapacity; ++i) block[i] = overflow[i];
    if (overflow != nullptr) PoolFree(kPoolRender, overflow);
    overflow = block;
    overflowCapacity = newCapacity;
    return true;
  }

  // Readies the guards and the cycle alert for the next level. The count of cycle refusals is not
  // reset and runs on across levels.
  void NewLevel() {
    queueGuard.NewLevel();
    playerGuard.NewLevel();
    cameraGuard.NewLevel();
    cycleAlerted = false;
  }
};

// A function-local static is built on first use, so code that runs before main can reach the state
// whatever the order of initialisation between source files.
SceneRoot::State& SceneRoot::S() {
  static State state;
  return state;
}

SceneRoot& SceneRoot::Get() {
  static SceneRoot root;
  return root;
}

namespace {
// Built before main, as the world code expects of the scene.
const bool gSceneBuilt = (SceneRoot::Get(), true);
}  // namespace

SceneRoot::SceneRoot() {
  // Calling S() here completes the state's construction before the root's own. Statics are
  // destroyed in reverse order, so the state still exists when the root's destructor uses it.
  State& s = S();
  s.rootPointer = this;
  s.cursor = this;
  gSceneAlive = true;
}

SceneRoot::~SceneRoot() {
  // Cleared first: from here on, dying render links and ForgetObject leave the scene state alone.
  gSceneAlive = false;
  State& s = S();
  s.FreeOverflow();
  s.queued = 0;
}

ActiveRenderNodeLink::~ActiveRenderNodeLink() {
  // A listed link takes itself out of the list, so no neighbour keeps a pointer to it. After the
  // root is gone there is no list to repair.
  if (listed_ && gSceneAlive) SceneRoot::UnlinkActiveRenderNode(this);
}

// ---------------------------------------------------------------------------------------------
// Tree helpers.

namespace {

// Climbs from the object to the top of its tree, so the cost is the object's depth. An object
// counts as inside its own subtree; a null object or a null top gives false.
bool InSubtree(const CGameObject* object, const CGameObject* top) {
  for (const CGameObject* o = object; o != nullptr; o = o->Parent()) {
    if (o == top) return true;
  }
  return false;
}

// Where a walk goes on once the object's subtree is left: its next sibling, or the next
// sibling of its nearest ancestor that has one; null at the end of the tree.
CGameObject* SuccessorOutside(const CGameObject* object) {
  for (const CGameObject* o = object; o != nullptr; o = o->Parent()) {
    if (o->NextSibling() != nullptr) return o->NextSibling();
  }
  return nullptr;
}

}  // namespace

// Pre-order step: first child, else the next place outside the subtree. With root R, children B
// and C, and D and E under B, the walk is R, B, D, E, C, then null.
CGameObject* SceneIterator::Advance(const CGameObject* object) {
  if (object == nullptr) return nullptr;
  if (object->FirstChild() != nullptr) return object->FirstChild();
  return SuccessorOutside(object);
}

// The exact reverse of Advance. In a tree where B has children D and E and is followed by its
// sibling C, going back from C reaches B and then descends to its last child E; going back from B,
// a first child, reaches the parent.
CGameObject* SceneIterator::Retreat(const CGameObject* object) {
  if (object == nullptr) return nullptr;
  CGameObject* previous = object->PreviousSibling();
  if (previous == nullptr) return object->Parent();
  // The previous sibling's last descendant.
  for (;;) {
    CGameObject* child = previous->FirstChild();
    if (child == nullptr) return previous;
    while (child->NextSibling() != nullptr) child = child->NextSibling();
    previous = child;
  }
}

// ---------------------------------------------------------------------------------------------
// The operations.

struct SceneOps {
  using State = SceneRoot::State;
  static State& S() { return SceneRoot::S(); }

  // A null parent in a record means the scene root. It is resolved when the operation runs, not
  // when the request is made.
  static CGameObject* ParentOf(const SceneOp& record) {
    return record.parent != nullptr ? record.parent : S().rootPointer;
  }

  // A parent inside the object's own subtree would close a cycle.
  static bool RefuseCycle(CGameObject* object, CGameObject* parent) {
    // The test climbs from the wanted parent, so an object given as its own parent is refused as
    // well.
    if (!InSubtree(parent, object)) return false;
    State& s = S();
    ++s.cycleRefusals;
    // Each refusal is counted, but the alert is printed once per level; NewLevel arms it again.
    if (!s.cycleAlerted) {
      s.cycleAlerted = true;
      PRINT_alert("SceneRoot: an object cannot go under its own subtree: request refused\n");
    }
    return true;
  }

  // The cursor must stay in the tree: a pass started on an object outside it never comes back
  // to its start. Called before the object leaves its place.
  static void MoveCursorOutOf(CGameObject* object) {
    State& s = S();
    // A cursor elsewhere in the tree stays put. One inside the subtree skips to what follows it:
    // if it stands on a child of B and B's next sibling is C, it moves to C, and with nothing
    // after B it restarts at the root.
    if (!InSubtree(s.cursor, object)) return;
    CGameObject* next = SuccessorOutside(object);
    s.cursor = next != nullptr ? next : s.rootPointer;
  }

  // Unlinks an object from wherever it is (its children stay with it) and links it as the
  // parent's first child, keeping the cursor in the tree.
  static void Relink(CGameObject* object, CGameObject* parent) {
    State& s = S();
    // Both answers are taken before the unlink, which cuts the parent and sibling links they are
    // read from. An object without a parent is in no tree, so the cursor cannot be moved by
    // relinking it.
    const bool cursorInside = object->Parent() != nullptr && InSubtree(s.cursor, object);
    CGameObject* successor = cursorInside ? SuccessorOutside(object) : nullptr;
    object->UnlinkFromParent();
    object->LinkAsFirstChild(parent);
    // If the new place is still in the scene, the cursor may stay inside the moved subtree. It
    // leaves only when the new parent is itself outside the scene, since the whole subtree has
    // then left with the object.
    if (cursorInside && !object->IsInScene()) {
      s.cursor = successor != nullptr ? successor : s.rootPointer;
    }
  }

  // Out of its parent and siblings; the children move to the parent, each to the front in
  // turn (their order reverses).
  static void Unlink(CGameObject* object) {
    // Must come before the unlink, because the successor is found through the object's own links.
    MoveCursorOutOf(object);
    CGameObject* parent = object->Parent() != nullptr ? object->Parent() : S().rootPointer;
    object->UnlinkFromParent();
    // Each pass takes the first child away, which makes the next one first, until none is left.
    // The children therefore stay in the scene when their parent leaves it.
    while (CGameObject* child = object->FirstChild()) {
      child->UnlinkFromParent();
      child->LinkAsFirstChild(parent);
    }
  }

  // Lights are tried first. As an object has one list link, one that answers as both a light and a
  // soldier stays on the light list.
  static void ListObject(CGameObject* object) {
    State& s = S();
    if (object->AsAnimLight() != nullptr) s.lights.Append(object);
    if (object->AsCharacter() != nullptr && object->AsSoldier() != nullptr) {
      s.soldiers.Append(object);
    }
  }

  static void UnlistObject(CGameObject* object) {
    State& s = S();
    s.lights.Remove(object);
    s.soldiers.Remove(object);
  }

  // Also moves an object that is already in the scene: Relink takes it from its old place with its
  // children, and ListObject ignores it if it is listed.
  static bool Attach(SceneOp& record) {
    CGameObject* object = record.object;
    if (object == nullptr || object->IsSceneRoot()) return false;
    CGameObject* parent = ParentOf(record);
    if (RefuseCycle(object, parent)) return false;
    Relink(object, parent);
    ListObject(object);
    return true;
  }

  // False for an object outside the scene, which makes a repeated detach harmless. Only the object
  // itself leaves; its children go to its former parent.
  static bool Detach(SceneOp& record) {
    CGameObject* object = record.object;
    if (object == nullptr || object->IsSceneRoot() || !object->IsInScene()) return false;
    Unlink(object);
    UnlistObject(object);
    return true;
  }

  static bool SetParent(SceneOp& record) {
    CGameObject* object = record.object;
    if (object == nullptr || object->IsSceneRoot()) return false;
    CGameObject* parent = ParentOf(record);
    if (RefuseCycle(object, parent)) return false;
    // Receives the parent as requested, so null stays null here, while the tree link below uses
    // the resolved parent.
    object->Link().SetSubject(record.parent);
    // Relinking under the same parent would move the object to the front of its siblings, so an
    // unchanged parent leaves the order alone.
    if (object->Parent() != parent) Relink(object, parent);
    object->SetAttachMode(record.attachMode);
    if (record.useLocalMatrix != 0) {
      object->SetLocalMatrix(record.matrix);
    } else {
      // Without a local matrix the one in the record is ignored: the object's world matrix is read
      // after the relink and set again under the new parent.
      const RQ::Matrix4 world = object->WorldMatrix();
      object->SetWorldMatrix(world);
    }
    return true;
  }

  static int32_t IndexIn(CGameObject* const* table, int32_t count, const CGameObject* object) {
    for (int32_t i = 0; i < count; ++i) {
      if (table[i] == object) return i;
    }
    return -1;
  }

  // Closes the gap of entry i and clears the freed last entry.
  static void RemoveEntry(CGameObject** table, int32_t& count, int32_t index) {
    for (int32_t i = index; i + 1 < count; ++i) table[i] = table[i + 1];
    table[count - 1] = nullptr;
    --count;
  }

  static bool AddPlayer(SceneOp& record) {
    CGameObject* player = record.object;
    if (player == nullptr || player->IsSceneRoot()) return false;
    State& s = S();
    CGameObject* parent = ParentOf(record);
    if (RefuseCycle(player, parent)) return false;
    // A listed player is not added again; it still goes where it was asked.
    if (IndexIn(s.players, s.playerCount, player) < 0) {
      // Checked before the relink, so a player refused for want of a table slot is not moved in
      // the tree either.
      if (!s.playerGuard.Admit(s.playerCount)) return false;
      s.players[s.playerCount++] = player;
    }
    Relink(player, parent);
    return true;
  }

  static bool RemovePlayer(SceneOp& record) {
    CGameObject* player = record.object;
    if (player == nullptr) return false;
    // The result is ignored on purpose: a player may be in the table without being in the tree,
    // and its entry must still go. The return value tells only whether an entry was removed.
    Detach(record);
    State& s = S();
    const int32_t index = IndexIn(s.players, s.playerCount, player);
    if (index < 0) return false;
    RemoveEntry(s.players, s.playerCount, index);
    return true;
  }

  static bool SetWorldObject(SceneOp& record) {
    State& s = S();
    CGameObject* object = record.object;
    // Null is a valid request and takes the present world object out. Asking for the one already
    // set changes nothing and returns false.
    if (object == s.worldObject) return false;
    if (object != nullptr && object->IsSceneRoot()) return false;
    CGameObject* parent = ParentOf(record);
    // Tested before the previous object is unlinked, so a refused request leaves the old world
    // object in place.
    if (object != nullptr && RefuseCycle(object, parent)) return false;
    CGameObject* previous = s.worldObject;
    if (previous != nullptr && previous->IsInScene()) Unlink(previous);
    s.worldObject = nullptr;
    if (object != nullptr) {
      Relink(object, parent);
      s.worldObject = object;
    }
    return true;
  }

  // Only the table changes: a camera is not linked into the tree here, and adding one does not
  // make it current.
  static bool AddCamera(SceneOp& record) {
    CGameObject* camera = record.object;
    if (camera == nullptr) return false;
    State& s = S();
    // Listed once: the session end deletes each entry.
    if (IndexIn(s.cameras, s.cameraCount, camera) >= 0) return true;
    if (!s.cameraGuard.Admit(s.cameraCount)) return false;
    s.cameras[s.cameraCount++] = camera;
    return true;
  }

  static bool SetCurrentCamera(SceneOp& record) {
    S().currentCamera = record.object;
    return true;
  }

  // The identity matrix, mode 0 and no local matrix are defaults; QueueReparent alone replaces
  // them.
  static SceneOp Record(SceneOperation operation, CGameObject* object, CGameObject* parent) {
    SceneOp record;
    record.matrix.Identity();
    record.object = object;
    record.parent = parent;
    record.operation = operation;
    record.attachMode = 0;
    record.useLocalMatrix = 0;
    return record;
  }

  static void EmptyRenderList() {
    // The head is read again on every pass, since the unlink below moves it on. Without that
    // unlink the loop would not end.
    while (ActiveRenderNodeLink* node = S().renderHead) {
      node->active = false;
      SceneRoot::UnlinkActiveRenderNode(node);
    }
  }
};

namespace {

// Keeps the low eight bits, the width of the record's field: 257 becomes 1 and -1 becomes 255.
uint8_t ModeByte(int32_t attachMode) { return static_cast<uint8_t>(attachMode & 0xFF); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Deferral and the queue.

void SceneRoot::ReserveOperations() {
  // Records still queued are dropped without being run, and the capacity falls back to the fixed
  // block.
  State& s = S();
  s.queued = 0;
  s.FreeOverflow();
}

void SceneRoot::FreeOperations() { ReserveOperations(); }

void SceneRoot::BeginDeferral() { S().deferring = true; }

bool SceneRoot::IsDeferring() { return S().deferring; }

int32_t SceneRoot::QueuedOperations() { return S().queued; }

int32_t SceneRoot::QueueCapacity() { return kQueueRecords + S().overflowCapacity; }

// The result has two meanings. With deferral off it is the operation's own success; while
// deferring, true says only that the record was queued, and the operation may still refuse when it
// is flushed.
bool SceneRoot::Submit(const SceneOp& record) {
  State& s = S();
  if (!s.deferring) {
    // Run from a copy: an operation may produce further ones, which run at once too.
    SceneOp scratch = record;
    return scratch.operation != nullptr && scratch.operation(scratch);
  }
  // Growth is tried only when the present storage is full. A refusal is noted by the guard and the
  // record is lost.
  if (s.queued >= QueueCapacity() && !s.Grow()) {
    s.queueGuard.Refuse();
    return false;
  }
  s.Record(s.queued++) = record;
  return true;
}

// Runs the queue in request order and leaves deferral off, so BeginDeferral must be called again
// for the next batch.
void SceneRoot::FlushSceneOps() {
  State& s = S();
  // Cleared before the walk, so that requests made by a running operation are carried out at once
  // and not added behind the queue being walked.
  s.deferring = false;
  // A flush started by an operation of this flush would run the first records again.
  if (s.flushing) return;
  s.flushing = true;
  for (int32_t i = 0; i < s.queued; ++i) {
    // A copy, as the operation may cause the queue's storage to be replaced or freed. It is taken
    // just before the run, so a record disabled by ForgetObject earlier in the same flush is seen
    // as disabled.
    SceneOp record = s.Record(i);
    if (record.operation != nullptr) record.operation(record);
  }
  s.queued = 0;
  s.flushing = false;
}

// ---------------------------------------------------------------------------------------------
// Level change and session end.

void SceneRoot::ResetScene() {
  State& s = S();
  // Must come first. While deferring, the detaches below would only be queued, and the queue is
  // thrown away further down.
  s.deferring = false;
  DetachSubtree(s.rootPointer->FirstChild());
  SceneOps::EmptyRenderList();
  s.worldObject = nullptr;
  // The detaches have already unlisted the lights that were in the tree; this catches any that are
  // listed but stand outside it.
  s.lights.Clear();
  for (int32_t i = 0; i < kTableSize; ++i) {
    s.cameras[i] = nullptr;
    s.players[i] = nullptr;
  }
  s.cameraCount = 0;
  s.playerCount = 0;
  s.queued = 0;
  s.FreeOverflow();
  s.NewLevel();
}

void SceneRoot::ClearScene() {
  State& s = S();
  s.deferring = false;
  DetachSubtree(s.rootPointer->FirstChild());
  SceneOps::EmptyRenderList();
  // Held weakly: deleting one entry may delete another (an entry in both tables, or a player
  // that owns its camera), which must not be deleted twice.
  CWeakRef<CGameObject> cameras[kTableSize];
  CWeakRef<CGameObject> players[kTableSize];
  // The references are taken before ResetScene, which wipes the tables they are copied from.
  // Walking these copies also means that entries removed by a deletion cannot shift the loop.
  for (int32_t i = 0; i < s.cameraCount; ++i) cameras[i] = s.cameras[i];
  for (int32_t i = 0; i < s.playerCount; ++i) players[i] = s.players[i];
  ResetScene();
  for (int32_t i = 0; i < kTableSize; ++i) {
    if (CGameObject* camera = cameras[i].get()) {
      cameras[i] = nullptr;
      delete camera;
    }
    // A pooled player (a networked player's avatar) is its pool's: its owner gives it back
    // before the scene clears, and the scene never deletes one.
    if (CGameObject* player = players[i].get()) {
      players[i] = nullptr;
      // The cast finds pooled objects at run time; anything else in the player table is owned by
      // the scene at this point and deleted.
      if (dynamic_cast<CPooledObject*>(player) == nullptr) delete player;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Look-ups and tests.

CGameObject* SceneRoot::GetCameraByIndex(int32_t index) {
  // Any index outside 0 to count - 1 gives null, so callers may probe without asking for the count
  // first.
  const State& s = S();
  return index >= 0 && index < s.cameraCount ? s.cameras[index] : nullptr;
}

CGameObject* SceneRoot::GetPlayerObject(int32_t index) {
  const State& s = S();
  return index >= 0 && index < s.playerCount ? s.players[index] : nullptr;
}

CPlayer* SceneRoot::GetPlayerByIndex(int32_t index) {
  CGameObject* entry = GetPlayerObject(index);
  // Null has two causes: no entry at that index, or an entry that is not a CPlayer. A loop over
  // the players must skip nulls and not stop at the first.
  return entry != nullptr ? entry->AsPlayer() : nullptr;
}

CPlayerBase* SceneRoot::GetPlayerBaseByIndex(int32_t index) {
  CGameObject* entry = GetPlayerObject(index);
  return entry != nullptr ? entry->AsPlayerBase() : nullptr;
}

int32_t SceneRoot::PlayerCount() { return S().playerCount; }
int32_t SceneRoot::CameraCount() { return S().cameraCount; }
CGameObject* SceneRoot::CurrentCamera() { return S().currentCamera; }
CGameObject* SceneRoot::WorldObject() { return S().worldObject; }
CGameObject* SceneRoot::RootPointer() { return S().rootPointer; }
CGameObject* SceneRoot::TimeSlicedCursor() { return S().cursor; }

void SceneRoot::SetTimeSlicedCursor(CGameObject* object) {
  State& s = S();
  // Refuses an object outside the tree, null included, and restarts at the root, since a pass
  // begun outside would never return to its start.
  s.cursor = object != nullptr && object->IsInScene() ? object : s.rootPointer;
}

// Starts from the present state and replays the queued attaches and detaches of this object in
// order, so the last one decides: a detach followed by an attach gives true.
bool SceneRoot::IsInSceneAfterPendingOps(const CGameObject* object) {
  if (object == nullptr) return false;
  bool in = object->IsInScene();
  State& s = S();
  for (int32_t i = 0; i < s.queued; ++i) {
    const SceneOp& record = s.Record(i);
    if (record.object != object) continue;
    if (record.operation == &SceneOps::Detach) in = false;
    if (record.operation == &SceneOps::Attach) in = true;
  }
  return in;
}

// An object without a parent counts as top level too, so a true result does not prove that it is
// in the scene.
bool SceneRoot::IsTopLevel(const CGameObject* object) {
  return object != nullptr && (object->Parent() == nullptr || object->Parent()->IsSceneRoot());
}

// Visits the tree in pre-order, beginning with the root itself, and stops at the first object the
// predicate accepts.
bool SceneRoot::FindInScene(ScenePredicate& predicate) {
  for (CGameObject* o = S().rootPointer; o != nullptr; o = SceneIterator::Advance(o)) {
    if (predicate.Test(o)) return true;
  }
  return false;
}

CGameObject* SceneRoot::GetNearestPlayer(const RQ::Vector3& position) {
  const State& s = S();
  CGameObject* nearest = nullptr;
  float best = 0.0f;
  for (int32_t i = 0; i < s.playerCount; ++i) {
    RQ::Vector3 p;
    s.players[i]->GetPosition(p);
    const float dx = p.x - position.x;
    const float dy = p.y - position.y;
    const float dz = p.z - position.z;
    // Squared distances order the same way as real ones, so no root is taken. The strict
    // comparison below keeps the lower index on a tie, and without players the result is null.
    const float d = dx * dx + dy * dy + dz * dz;
    if (nearest == nullptr || d < best) {
      nearest = s.players[i];
      best = d;
    }
  }
  return nearest;
}

CGameObject* SceneRoot::FirstAnimLight() { return S().lights.head; }
int32_t SceneRoot::AnimLightCount() { return S().lights.count; }
CGameObject* SceneRoot::FirstSoldier() { return S().soldiers.head; }
int32_t SceneRoot::SoldierCount() { return S().soldiers.count; }
ActiveRenderNodeLink* SceneRoot::FirstActiveRenderNode() { return S().renderHead; }
int32_t SceneRoot::ActiveRenderNodeCount() { return S().renderCount; }

// Appends at the tail, so the list keeps link order. The listed_ flag is true exactly while the
// node is in the list, which makes a second link or unlink do nothing.
void SceneRoot::LinkActiveRenderNode(ActiveRenderNodeLink* link) {
  if (link == nullptr || link->listed_) return;
  State& s = S();
  link->listed_ = true;
  link->previous_ = s.renderTail;
  link->next_ = nullptr;
  if (s.renderTail != nullptr) {
    s.renderTail->next_ = link;
  } else {
    s.renderHead = link;
  }
  s.renderTail = link;
  ++s.renderCount;
}

void SceneRoot::UnlinkActiveRenderNode(ActiveRenderNodeLink* link) {
  if (link == nullptr || !link->listed_) return;
  State& s = S();
  if (link->previous_ != nullptr) {
    link->previous_->next_ = link->next_;
  } else {
    s.renderHead = link->next_;
  }
  if (link->next_ != nullptr) {
    link->next_->previous_ = link->previous_;
  } else {
    s.renderTail = link->previous_;
  }
  link->previous_ = nullptr;
  link->next_ = nullptr;
  link->listed_ = false;
  --s.renderCount;
}

const CapacityGuard& SceneRoot::QueueGuard() { return S().queueGuard; }
const CapacityGuard& SceneRoot::PlayerGuard() { return S().playerGuard; }
const CapacityGuard& SceneRoot::CameraGuard() { return S().cameraGuard; }
uint64_t SceneRoot::CycleRefusals() { return S().cycleRefusals; }

// Removes every pointer the state holds to the object: cursor, lists, tables, world object,
// current camera and queued records. It does not unlink the object from the tree.
void SceneRoot::ForgetObject(CGameObject* object) {
  if (!gSceneAlive || object == nullptr) return;
  State& s = S();
  if (object == s.rootPointer) return;
  // Comes while the object still has its links, from which the cursor's next place is found.
  SceneOps::MoveCursorOutOf(object);
  SceneOps::UnlistObject(object);
  const int32_t player = SceneOps::IndexIn(s.players, s.playerCount, object);
  if (player >= 0) SceneOps::RemoveEntry(s.players, s.playerCount, player);
  const int32_t camera = SceneOps::IndexIn(s.cameras, s.cameraCount, object);
  if (camera >= 0) SceneOps::RemoveEntry(s.cameras, s.cameraCount, camera);
  if (s.worldObject == object) s.worldObject = nullptr;
  if (s.currentCamera == object) s.currentCamera = nullptr;
  for (int32_t i = 0; i < s.queued; ++i) {
    SceneOp& record = s.Record(i);
    // The record keeps its slot with a null operation, which the flush skips, so the order of the
    // others is unchanged. A request naming the object as parent is dropped too and does not fall
    // back to the root.
    if (record.object == object || record.parent == object) record.operation = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Producers.

bool QueueAttach(CGameObject* object, CGameObject* parent) {
  if (object == nullptr || object->IsSceneRoot()) return false;
  return SceneRoot::Submit(SceneOps::Record(&SceneOps::Attach, object, parent));
}

bool QueueDetach(CGameObject* object) {
  if (object == nullptr || object->IsSceneRoot()) return false;
  return SceneRoot::Submit(SceneOps::Record(&SceneOps::Detach, object, SceneRoot::RootPointer()));
}

bool QueueReparent(CGameObject* object, CGameObject* parent, int32_t attachMode,
                   bool useLocalMatrix, const RQ::Matrix4& matrix) {
  if (object == nullptr) return false;
  SceneOp record = SceneOps::Record(&SceneOps::SetParent, object, parent);
  // The matrix is copied at request time, so later changes to the source do not reach a deferred
  // request.
  record.matrix = matrix;
  record.attachMode = ModeByte(attachMode);
  record.useLocalMatrix = useLocalMatrix ? 1 : 0;
  return SceneRoot::Submit(record);
}

bool CGameObject::QueueSetParent(CGameObject* parent, int32_t attachMode, bool useLocalMatrix) {
  return QueueReparent(this, parent, attachMode, useLocalMatrix, local_);
}

bool CGameObject::QueueSetParentWithMatrix(CGameObject* parent, int32_t attachMode,
                                           const RQ::Matrix4& local) {
  return QueueReparent(this, parent, attachMode, true, local);
}

bool CGameObject::QueueAttachToPoint(CGameObject* parent, int32_t attachMode,
                                     uint32_t pointHash) {
  RQ::Matrix4 point;
  point.Identity();
  // The point is looked up now, not at the flush. If the lookup fails, the matrix is set to
  // identity again in case it was partly written, and the object then sits at the parent's origin.
  if (parent != nullptr && !parent->GetAttachPoint(pointHash, point)) point.Identity();
  return QueueReparent(this, parent, attachMode, true, point);
}

bool CGameObject::QueueMoveToRoot() {
  // The top of the object's own tree; the scene root when it has none.
  CGameObject* root = parent_;
  while (root != nullptr && !root->IsSceneRoot()) root = root->parent_;
  // An object whose tree does not end at the scene root is brought into the scene by this request.
  if (root == nullptr) root = SceneRoot::RootPointer();
  return QueueReparent(this, root, 0, false, local_);
}

bool QueueAddPlayer(CGameObject* player) {
  return SceneRoot::Submit(
      SceneOps::Record(&SceneOps::AddPlayer, player, SceneRoot::RootPointer()));
}

bool QueueRemovePlayer(CGameObject* player) {
  return SceneRoot::Submit(SceneOps::Record(&SceneOps::RemovePlayer, player, nullptr));
}

bool QueueSetWorldObject(CGameObject* object) {
  return SceneRoot::Submit(
      SceneOps::Record(&SceneOps::SetWorldObject, object, SceneRoot::RootPointer()));
}

bool QueueAddCamera(CGameObject* camera) {
  return SceneRoot::Submit(SceneOps::Record(&SceneOps::AddCamera, camera, nullptr));
}

bool QueueSetCurrentCamera(CGameObject* camera) {
  return SceneRoot::Submit(SceneOps::Record(&SceneOps::SetCurrentCamera, camera, nullptr));
}

// Puts the object directly under the scene root. If it was in the scene, the detach first hands
// its children to the old parent, so it moves alone; an object outside the scene brings its
// children along.
void QueueReattach(CGameObject* object) {
  if (object == nullptr) return;
  QueueDetach(object);
  QueueAttach(object, nullptr);
}

void DetachSubtree(CGameObject* object) {
  if (object == nullptr) return;
  // The walk climbs back to this parent when the last sibling is done, and stops there without
  // detaching it.
  const CGameObject* top = object->Parent();
  // Post-order over the object's subtree and its following siblings' subtrees. The next
  // object is found before the current one is detached; with deferral off a detached object
  // has no children left, so the links the walk follows are unchanged.
  auto deepestFirst = [](CGameObject* o) {
    while (o->FirstChild() != nullptr) o = o->FirstChild();
    return o;
  };
  CGameObject* current = deepestFirst(object);
  while (current != nullptr && current != top) {
    // A following sibling is entered at its deepest first child; after the last sibling comes the
    // parent. For A with children D and E, followed by B, the order is D, E, A, B.
    CGameObject* next = current->NextSibling() != nullptr ? deepestFirst(current->NextSibling())
                                                          : current->Parent();
    QueueDetach(current);
    current = next;
  }
}

int32_t GetPlayerCount() { return SceneRoot::PlayerCount(); }
CPlayer* GetPlayerByIndex(int32_t index) { return SceneRoot::GetPlayerByIndex(index); }
CGameObject* GetCameraByIndex(int32_t index) { return SceneRoot::GetCameraByIndex(index); }

// The scene's own objects are dealt with first, and the spawned soldiers' list is emptied after
// that.
void Scene_LevelEnd() {
  SceneRoot::ClearScene();
  SpawnedSoldierList::Clear();
}

// The frame's world service ends by releasing the objects whose delay has run out, just before
// the world update.
void WorldFrameService() { DeferredRelease::Tick(); }
