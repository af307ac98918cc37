#pragma once

// A character's body in the physics world: an upright capsule phantom moved by the kit's
// character proxy, so that it slides along walls and stands on floors, plus the listeners that
// read the ground under the feet, decide what a character may push and, for players, turn steep
// slopes into walls; and the drivers that decide how a computer character's proxy moves each
// frame. Main thread only.

#include <cstdint>
#include <vector>

#include "physics_kit/character_proxy_kit.h"
#include "physics_kit/physics_kit.h"

class CGameObject;
class CharacterProxy;

// Ground materials as the proxy and its listeners keep them.
constexpr int32_t kGroundNone = -1;       // nothing under the feet
constexpr int32_t kGroundNoMaterial = 0;  // ground without a surface map

// Reads the ground from the contact planes and lets a character push only pushable bodies.
class CharacterProxyListener : public PhysicsKit::SlidingShapeProxyListener {
 public:
  // Up is the world's gravity negated and normalised.
  explicit CharacterProxyListener(const PhysicsKit::Vec3& gravity);

  void ProcessContactPlanes(PhysicsKit::SlidingShapeProxy* proxy, float seconds,
                            std::vector<PhysicsKit::ContactPlane>& planes) override;
  void ObjectInteractionCallback(PhysicsKit::SlidingShapeProxy* proxy,
                                 PhysicsKit::ObjectInteraction& push) override;

  // The material of a contact's surface: 0 when its body has no surface map, else the hit
  // triangle's material, "Concrete" (7) when that is 0 or no surface table is current.
  static int32_t MaterialOfContact(const PhysicsKit::ContactPlane& plane);

  PhysicsKit::Vec3 up;
  int32_t groundMaterial = kGroundNone;
};

// Whether the scene's first player is dead; installed by the player module. Unset: never.
using FirstPlayerDeadHook = bool (*)();
void SetFirstPlayerDeadHook(FirstPlayerDeadHook hook);

// The player's listener: walls of slopes too steep to walk, after a short grace.
class PlayerProxyListener : public CharacterProxyListener {
 public:
  static constexpr float kWalkableLimit = 0.6427876f;  // cos 50 degrees
  static constexpr float kSlideDelay = 0.1f;           // seconds

  PlayerProxyListener(const PhysicsKit::Vec3& gravity, CGameObject* owner);

  void ProcessContactPlanes(PhysicsKit::SlidingShapeProxy* proxy, float seconds,
                            std::vector<PhysicsKit::ContactPlane>& planes) override;
  // As a character's, but a dead first player pushes everything.
  void ObjectInteractionCallback(PhysicsKit::SlidingShapeProxy* proxy,
                                 PhysicsKit::ObjectInteraction& push) override;

  float walkableLimit = kWalkableLimit;
  float slideDelay = kSlideDelay;
  CGameObject* owner;
  uint8_t standingOnCharacter = 0;
};

// How a proxy moves each frame.
class MovementDriver {
 public:
  virtual ~MovementDriver() = default;
  virtual void Attach(CharacterProxy& proxy) = 0;
  virtual void Update(CharacterProxy& proxy, float seconds, const PhysicsKit::Vec3& target) = 0;
};

// Leaves the proxy where the character's own code puts it.
class NullMovementDriver final : public MovementDriver {
 public:
  void Attach(CharacterProxy&) override {}
  void Update(CharacterProxy&, float, const PhysicsKit::Vec3&) override {}
};

// The scene's camera 0, for the ground follower's test of whether a target is in view.
struct GroundFollowCamera {
  PhysicsKit::Vec3 position;
  PhysicsKit::Vec3 forward;
};
// Fills the camera and answers true; unset (the server has none): every target is out of view.
using GroundFollowCameraHook = bool (*)(GroundFollowCamera* camera);
void SetGroundFollowCameraHook(GroundFollowCameraHook hook);
// The camera's distance factor, a render setting; unset: 1.0.
using CameraDistanceFactorHook = float (*)();
void SetCameraDistanceFactorHook(CameraDistanceFactorHook hook);

// Snaps the proxy to the ground under the target with vertical rays, and casts none while the
// target stays near its last ground point.
class GroundFollowDriver final : public MovementDriver {
 public:
  static constexpr uint32_t kRayWord = 0x4007;
  static constexpr float kRecheckSeconds = 0.25f;
  static constexpr float kOutOfViewThreshold = 0.04f;  // squared: 0.2 m
  static constexpr float kInViewThreshold = 0.0001f;   // squared: 0.01 m

  void Attach(CharacterProxy& proxy) override;
  void Update(CharacterProxy& proxy, float seconds, const PhysicsKit::Vec3& target) override;

  // Rays cast since start-up.
  uint64_t RayCount() const { return rays_; }

 private:
  bool Cast(const PhysicsKit::Vec3& from, const PhysicsKit::Vec3& to,
            PhysicsKit::AllHitsRayCollector::Hit* hit, PhysicsKit::Vec3* point);

  uint64_t rays_ = 0;
};

// The two drivers of the whole run.
extern NullMovementDriver* const gNullMovementDriver;
extern GroundFollowDriver* const gGroundFollowDriver;

class CharacterProxy {
 public:
  static constexpr uint32_t kKindNeverCollides = 6;
  static constexpr uint32_t kWordNothing = 255;
  static constexpr uint32_t kWordMode1 = 16;
  static constexpr uint32_t kWordMode2 = 19;
  static constexpr float kKeepDistance = 0.01f;
  static constexpr float kRadius = 0.45f;
  static constexpr float kCapsuleBottom = 0.45f;
  static constexpr float kCapsuleTop = 1.35f;
  static constexpr float kSecondsPerTick = 0.016683351f;

  CharacterProxy() = default;
  ~CharacterProxy() { Release(); }
  CharacterProxy(const CharacterProxy&) = delete;
  CharacterProxy& operator=(const CharacterProxy&) = delete;

  // Builds the phantoms, the kit proxy and its listener in the running world; false (and empty)
  // without one. A proxy held before is released first.
  bool Create(CGameObject* owner, uint32_t kind);
  // Nothing when empty; a proxy whose world has gone only forgets what it held.
  void Release();
  void SetDriver(MovementDriver* driver, uint32_t mode);
  void SetCollisionFilterWord(uint32_t word);
  void RestoreCollisionFilterWord() { SetCollisionFilterWord(kind_); }

  // The character's frame: the driver moves the proxy towards the target over the ticks,
  // unless it is the null driver.
  void Drive(float ticks, const PhysicsKit::Vec3& target);

  PhysicsKit::Vec3 GetPosition() const;
  void SetPosition(const PhysicsKit::Vec3& position);
  void GetAabb(PhysicsKit::Vec3* min, PhysicsKit::Vec3* max) const;
  PhysicsKit::Vec3 GetCentre() const;

  bool Live() const;
  PhysicsKit::SlidingShapeProxy* KitProxy() const { return proxy_; }
  PhysicsKit::Collidable* ShapePhantom() const;
  PhysicsKit::Collidable* BoxPhantom() const { return boxPhantom_; }
  CharacterProxyListener* Listener() const { return listener_; }
  CGameObject* Owner() const { return owner_; }
  uint32_t Kind() const { return kind_; }
  MovementDriver* Driver() const { return driver_; }
  uint32_t Mode() const { return mode_; }
  uint32_t FilterWord() const;

  // The driver's state.
  int32_t groundMaterial = 0;
  PhysicsKit::Vec3 lastGroundPosition;
  PhysicsKit::Vec3 groundNormal{0.0f, 0.0f, 1.0f};
  float timeSinceGroundRay = 0.0f;

 private:
  PhysicsKit::SlidingShapeProxy* proxy_ = nullptr;
  PhysicsKit::Collidable* boxPhantom_ = nullptr;
  CharacterProxyListener* listener_ = nullptr;
  CGameObject* owner_ = nullptr;
  uint32_t kind_ = 0;
  MovementDriver* driver_ = nullptr;
  uint32_t mode_ = 0;
  uint64_t world_ = 0;
};
