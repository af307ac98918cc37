#pragma once

// The per-frame world step: every object's update, the current camera, the AI with its
// time-sliced pass, the physics sub-steps, the post-physics pass and the projectiles, with the
// deferred scene operations flushed between the passes so that no pass walks a changing tree.
// Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/object_root.h"
#include "physics_kit/physics_kit.h"

class CAvatarBody;
class CGameObject;
class CProjectile;

// What the world update asks of the layers above it. The defaults are inert (a single-player
// game without AI); the server installs its own at start-up, tests their fakes.
class WorldUpdateServices {
 public:
  virtual ~WorldUpdateServices() = default;
  virtual bool IsMultiplayer() { return false; }
  // A round end or level change is pending.
  virtual bool IsRoundEndPending() { return false; }
  // The AI's frame update, then its two per-frame resets.
  virtual void UpdateAI(float dt) { (void)dt; }
  virtual void ResetFrameVisibility() {}
  virtual void ClearSquadFrameFlags() {}
  // The body tests the whole segment against its hit zones with a damage message made of the
  // two damages; true when a zone was hit. Without hit zones every body hit counts.
  virtual bool ConfirmAvatarHit(CAvatarBody* body, CProjectile& projectile,
                                const RQ::Vector3& from, const RQ::Vector3& to, float damage,
                                float bodyDamage) {
    (void)body, (void)projectile, (void)from, (void)to, (void)damage, (void)bodyDamage;
    return true;
  }
};

WorldUpdateServices& CurrentWorldUpdateServices();
// Null puts back the inert default.
void SetWorldUpdateServices(WorldUpdateServices* services);

// One soldier the spawner has spawned: the node observes its soldier, so a deleted soldier
// empties it at once. The list holds the nodes newest first; the AI block runs only while a
// node still has its soldier.
class SpawnedSoldierNode : public CObservableObserver {
 public:
  SpawnedSoldierNode() = default;
  // Leaves the list.
  ~SpawnedSoldierNode() override;
  void OnNotify(CObservable* subject, int32_t code) override;

  // Observes the soldier (none for null).
  void Watch(CGameObject* soldier);
  CGameObject* Soldier() const { return m_soldier; }
  // What the list's Clear does with the node: the plain node deletes itself.
  virtual void ReleaseFromList() { delete this; }

  SpawnedSoldierNode* next = nullptr;
  SpawnedSoldierNode* previous = nullptr;

 private:
  CGameObject* m_soldier = nullptr;
};

class SpawnedSoldierList {
 public:
  // At the head; a node already listed stays where it is.
  static void Push(SpawnedSoldierNode* node);
  static void Unlink(SpawnedSoldierNode* node);
  static SpawnedSoldierNode* Head();
  static bool Contains(const SpawnedSoldierNode* node);
  // A plain node for the soldier, once per soldier.
  static void Add(CGameObject* soldier);
  // No node holds a soldier.
  static bool IsEmpty();
  static int32_t Count();
  // Every node is released (a spawned soldier's record runs its release).
  static void Clear();
};

// The AI and time-sliced block runs with spawned soldiers, unless a multiplayer game is about
// to end its round.
bool WorldUpdateRunsAI(bool soldiersSpawned, bool multiplayer, bool roundEndPending);

// The time the time-sliced pass may spend after a costly object, in seconds.
constexpr double kTimeSliceBudget = 0.005;

// The physics sub-steps of a frame of dt ticks (dt already clamped, above 0).
struct PhysicsSubSteps {
  int32_t count;
  float seconds;
};
PhysicsSubSteps PhysicsSubStepsFor(float dt);

// The length of the current (after the physics stage: the last) physics sub-step, in seconds.
float PhysicsStepLength();

// dt in ticks of 1/59.94 s.
void UpdateWorld(float dt);
// Moves the projectile along its velocity and hands its first accepted hit to ProjectileContact.
void MoveProjectile(CProjectile& projectile, float dt);
// Builds the contact record of the hit at `point` and gives it to the projectile's OnContact;
// nothing when no game object owns the hit body.
void ProjectileContact(CProjectile& projectile, const PhysicsKit::AllHitsRayCollector::Hit& hit,
                       const RQ::Vector3& point, float dt);
