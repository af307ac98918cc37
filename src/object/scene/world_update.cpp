/*
 * Advances the world by one frame delta in ticks. UpdateWorld walks the tree in passes and flushes
 * the queued scene operations between them, so a detach made in one pass shows in the next. The
 * spawned-soldier list decides whether the AI block runs; its time-sliced pass keeps its place
 * between frames in the scene's cursor. Projectiles are swept along their path by a ray cast after
 * the physics steps, and the first accepted hit becomes a contact record. The outer layers are
 * reached through a services pointer that is never null.
 */
#include "object/scene/world_update.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/math/scalar.h"
#include "host/time_source.h"
#include "object/collision/contact_list.h"
#include "object/scene/game_object.h"
#include "object/scene/lod_manager.h"
#include "object/scene/projectile.h"
#include "object/scene/scene_root.h"
#include "physics_kit/kit_vectors.h"

namespace {

WorldUpdateServices gInertServices;
WorldUpdateServices* gWorldUpdateServices = &gInertServices;

// Never destroyed: objects deleted during the program's exit still leave it.
SpawnedSoldierNode*& SpawnedSoldierHead() {
  static SpawnedSoldierNode* head = nullptr;
  return head;
}

// One sub-step at the nominal 30 frames a second until the first step: no reader sees 0.
float gPhysicsStepLength = 0.033366702f;

constexpr float kMaxDeltaTicks = 6.0f;
constexpr float kStepsPerTick = 0.41708377f;       // one sub-step per 2.3976 ticks
constexpr float kHitPullBack = 0.01f;              // of the segment, before the hit

// The next object depth-first, from the end of the tree back to the root pointer.
CGameObject* NextWrapping(CGameObject* object, CGameObject* root, bool& wrapped) {
  CGameObject* next = SceneIterator::Advance(object);
  if (next != nullptr) return next;
  wrapped = true;
  return root;
}

// Subtracts as integers first, so a large clock value costs the short interval no precision.
double SecondsSince(int64_t start) {
  return static_cast<double>(CurrentTimeSource().MonotonicNanoseconds() - start) /
         static_cast<double>(kNanosecondsPerSecond);
}

// Gives objects their budgeted update from the cursor on until the time is spent, then the
// over-budget update to the rest. With objects A B C D, the cursor at C and the budget gone after
// D, the cursor moves to A, A and B get UpdateOverBudget, and the next frame starts at A. The
// clock is read only after an object whose UpdateBudgeted returns true, so the others cannot end
// the pass.
void TimeSlicedPass(float dt) {
  CGameObject* root = SceneRoot::RootPointer();
  if (root == nullptr) return;
  // A cursor that left the scene (set a parent outside it, a released one) starts at the root,
  // so that the walk meets its start again.
  SceneRoot::SetTimeSlicedCursor(SceneRoot::TimeSlicedCursor());
  CGameObject* start = SceneRoot::TimeSlicedCursor();
  if (start == nullptr) start = root;

  const int64_t t0 = CurrentTimeSource().MonotonicNanoseconds();
  double elapsed = 0.0;
  CGameObject* current = start;
  bool cameBack = false;
  // One wrap is normal for a start in mid-tree; a second proves that the start was not met.
  int wraps = 0;
  for (;;) {
    if (current->UpdateBudgeted(dt)) elapsed = SecondsSince(t0);
    bool wrapped = false;
    current = NextWrapping(current, root, wrapped);
    if (current == start) {
      cameBack = true;
      break;
    }
    // A start the walk from the root cannot reach: every reachable object has had its turn.
    if (wrapped && ++wraps > 1) {
      cameBack = true;
      current = root;
      break;
    }
    if (!(elapsed < kTimeSliceBudget)) break;
  }
  SceneRoot::SetTimeSlicedCursor(current);
  if (cameBack) return;
  wraps = 0;
  for (CGameObject* object = current; object != start;) {
    object->UpdateOverBudget(dt);
    bool wrapped = false;
    object = NextWrapping(object, root, wrapped);
    if (wrapped && ++wraps > 1) break;
  }
}

// Steps on from the object just visited, so a visit must leave that object alive and linked.
// Callers turn deferral on first.
template <typename Visit>
void WalkTree(Visit visit) {
  for (CGameObject* object = SceneRoot::RootPointer(); object != nullptr;
       object = SceneIterator::Advance(object)) {
    visit(*object);
  }
}

// A collidable without an owner takes its root's. The cast from void makes no pointer adjustment,
// so owners must be stored as CGameObject pointers.
CGameObject* OwnerOf(const PhysicsKit::Collidable* collidable) {
  if (collidable == nullptr) return nullptr;
  void* owner = collidable->Owner();
  if (owner == nullptr && collidable->root != nullptr) owner = collidable->root->Owner();
  return static_cast<CGameObject*>(owner);
}

}  // namespace

WorldUpdateServices& CurrentWorldUpdateServices() { return *gWorldUpdateServices; }

void SetWorldUpdateServices(WorldUpdateServices* services) {
  gWorldUpdateServices = services != nullptr ? services : &gInertServices;
}

SpawnedSoldierNode::~SpawnedSoldierNode() {
  SpawnedSoldierList::Unlink(this);
  Link().SetSubject(nullptr);
}

// The emptied node stays listed: Count still includes it, while IsEmpty looks past it.
void SpawnedSoldierNode::OnNotify(CObservable* subject, int32_t code) {
  if ((code & kNotifyDeleted) != 0 && subject == m_soldier) {
    m_soldier = nullptr;
    Link().SetSubject(nullptr);
  }
}

void SpawnedSoldierNode::Watch(CGameObject* soldier) {
  m_soldier = soldier;
  Link().SetSubject(soldier);
}

// Pushing the head a second time would make it its own next and hang every walk, hence the
// Contains test.
void SpawnedSoldierList::Push(SpawnedSoldierNode* node) {
  if (node == nullptr || Contains(node)) return;
  SpawnedSoldierNode*& head = SpawnedSoldierHead();
  node->previous = nullptr;
  node->next = head;
  if (head != nullptr) head->previous = node;
  head = node;
}

void SpawnedSoldierList::Unlink(SpawnedSoldierNode* node) {
  if (node == nullptr || !Contains(node)) return;
  SpawnedSoldierNode*& head = SpawnedSoldierHead();
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    head = node->next;
  }
  if (node->next != nullptr) node->next->previous = node->previous;
  // Contains judges by previous and the head, so a stale previous would make a removed node look
  // listed.
  node->next = nullptr;
  node->previous = nullptr;
}

SpawnedSoldierNode* SpawnedSoldierList::Head() { return SpawnedSoldierHead(); }

bool SpawnedSoldierList::Contains(const SpawnedSoldierNode* node) {
  return node != nullptr && (node->previous != nullptr || SpawnedSoldierHead() == node);
}

void SpawnedSoldierList::Add(CGameObject* soldier) {
  if (soldier == nullptr) return;
  for (SpawnedSoldierNode* node = Head(); node != nullptr; node = node->next) {
    if (node->Soldier() == soldier) return;
  }
  auto* node = new SpawnedSoldierNode();
  node->Watch(soldier);
  Push(node);
}

bool SpawnedSoldierList::IsEmpty() {
  for (SpawnedSoldierNode* node = Head(); node != nullptr; node = node->next) {
    if (node->Soldier() != nullptr) return false;
  }
  return true;
}

int32_t SpawnedSoldierList::Count() {
  int32_t count = 0;
  for (SpawnedSoldierNode* node = Head(); node != nullptr; node = node->next) ++count;
  return count;
}

// Unlinks before the release, which may delete the node, and reads the head afresh each round.
void SpawnedSoldierList::Clear() {
  while (SpawnedSoldierNode* node = Head()) {
    Unlink(node);
    node->ReleaseFromList();
  }
}

bool WorldUpdateRunsAI(bool soldiersSpawned, bool multiplayer, bool roundEndPending) {
  return soldiersSpawned && !(multiplayer && roundEndPending);
}

PhysicsSubSteps PhysicsSubStepsFor(float dt) {
  const float scaled = dt * kStepsPerTick + 1.0f;
  const auto count = static_cast<int32_t>(scaled);
  return PhysicsSubSteps{count, (dt / static_cast<float>(count)) * RQ::kSecondsPerTick};
}

float PhysicsStepLength() { return gPhysicsStepLength; }

void UpdateWorld(float dt) {
  // A negative or NaN delta would run the passes with no physics step, or with a NaN one.
  if (std::isnan(dt) || !(dt > 0.0f)) return;
  // Time beyond 6 ticks (0.1 s) is dropped, so a long stall slows the world instead of adding
  // sub-steps.
  if (!(dt < kMaxDeltaTicks)) dt = kMaxDeltaTicks;

  if (CLodManager* lod = CLodManager::Instance()) lod->Update(dt);

  SceneRoot::BeginDeferral();
  WalkTree([dt](CGameObject& object) { object.Update(dt); });
  if (CGameObject* camera = SceneRoot::CurrentCamera()) camera->Update(dt);

  WorldUpdateServices& services = CurrentWorldUpdateServices();
  if (WorldUpdateRunsAI(!SpawnedSoldierList::IsEmpty(), services.IsMultiplayer(),
                        services.IsRoundEndPending())) {
    services.UpdateAI(dt);
    services.ResetFrameVisibility();
    services.ClearSquadFrameFlags();
    TimeSlicedPass(dt);
  }

  const PhysicsSubSteps steps = PhysicsSubStepsFor(dt);
  for (int32_t i = 0; i < steps.count; ++i) {
    // Set before the step, so that code running inside it reads the right length from
    // PhysicsStepLength.
    gPhysicsStepLength = steps.seconds;
    PhysicsKit::StepPhysicsWorld(steps.seconds);
  }
  SceneRoot::FlushSceneOps();

  SceneRoot::BeginDeferral();
  // Projectiles are left out here; theirs runs in the last walk, once MoveProjectile has placed
  // them.
  WalkTree([dt](CGameObject& object) {
    if (object.AsProjectile() == nullptr) object.PostPhysicsUpdate(dt);
  });
  SceneRoot::FlushSceneOps();

  SceneRoot::BeginDeferral();
  WalkTree([dt](CGameObject& object) {
    CProjectile* projectile = object.AsProjectile();
    if (projectile != nullptr && !projectile->IsHeld()) MoveProjectile(*projectile, dt);
  });
  SceneRoot::FlushSceneOps();

  SceneRoot::BeginDeferral();
  WalkTree([dt](CGameObject& object) {
    if (object.AsProjectile() != nullptr) object.PostPhysicsUpdate(dt);
  });
  SceneRoot::FlushSceneOps();
}

void MoveProjectile(CProjectile& projectile, float dt) {
  RQ::Vector3 velocity;
  projectile.GetVelocity(velocity);
  RQ::Vector3 from;
  projectile.GetPosition(from);
  const RQ::Vector3 to(from.x + velocity.x * dt, from.y + velocity.y * dt,
                       from.z + velocity.z * dt);
  // The end of the segment stands unless a hit is accepted below.
  projectile.SetPosition(to);

  const uint8_t layer = projectile.GetCollisionLayer();
  if (layer == CProjectile::kNoCollisionLayer) return;

  PhysicsKit::AllHitsRayCollector hits;
  PhysicsKit::CastRay(PhysicsKit::ToKit(from), PhysicsKit::ToKit(to), layer, hits);
  WorldUpdateServices& services = CurrentWorldUpdateServices();
  for (const auto& hit : hits) {
    CGameObject* owner = OwnerOf(hit.collidable);
    CAvatarBody* body = owner != nullptr ? owner->AsAvatarBody() : nullptr;
    // Only multiplayer asks for confirmation; otherwise a hit on an avatar body counts at once.
    if (body != nullptr && services.IsMultiplayer() &&
        !services.ConfirmAvatarHit(body, projectile, from, to, projectile.GetDamage(),
                                   projectile.GetAvatarDamage(body))) {
      continue;  // missed every zone: the projectile passes through
    }
    // On a 10-unit path hit at fraction 0.5, f is 0.49 and the projectile stops 4.9 units along,
    // short of the surface.
    const float f = hit.fraction - kHitPullBack;
    const RQ::Vector3 point(from.x * (1.0f - f) + to.x * f, from.y * (1.0f - f) + to.y * f,
                            from.z * (1.0f - f) + to.z * f);
    projectile.SetPosition(point);
    ProjectileContact(projectile, hit, point, dt);
    return;
  }
}

void ProjectileContact(CProjectile& projectile, const PhysicsKit::AllHitsRayCollector::Hit& hit,
                       const RQ::Vector3& point, float dt) {
  CGameObject* owner = OwnerOf(hit.collidable);
  // The caller has already moved the projectile to the point, so it stops there even without a
  // contact.
  if (owner == nullptr) return;
  ContactList contact;
  contact.firstObject = owner;
  contact.secondObject = static_cast<CGameObject*>(&projectile);
  contact.callerValue = dt;
  // The fraction as cast, without the pull-back that `point` has.
  contact.hitTime = hit.fraction;
  contact.flags |= ContactList::kSkipDepth;
  contact.userWord = hit.collidable->shapeUserWord;
  contact.Report(2);
  contact.AddContact(PhysicsKit::FromKit(hit.normal), point, 0.0f,
                     ContactFeature{hit.collidable->SurfaceFor(hit.shapeKey), hit.shapeKey});
  projectile.OnContact(contact);
  // The record's contacts go back to the pool at once, not when the list ends.
  contact.Clear();
}
