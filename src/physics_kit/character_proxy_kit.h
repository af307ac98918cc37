#pragma once

// The kit's sliding shape proxy, the body under the game's character proxy: a convex shape
// phantom that slides along what it touches instead of being simulated. Each Integrate gathers
// the contact planes near the shape, lets the listeners edit them, solves for the velocity
// nearest the requested one that the planes allow, sweeps the shape along it and pushes the
// dynamic bodies it walks into. Bullet has no such object; this one is built on the kit's
// queries. Main thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "physics_kit/physics_kit.h"

namespace PhysicsKit {

enum class ContactMotion : uint8_t { kFixed, kDynamic, kKeyframed, kPhantom };

// One surface near the character.
struct ContactPlane {
  Vec3 normal;     // unit, towards the character
  float distance;  // the gap less the keep distance; below 0 when too close
  Vec3 velocity;   // of the surface at the point
  ContactMotion motion = ContactMotion::kFixed;
  const Collidable* collidable = nullptr;
  uint32_t shapeKey = kNoShapeKey;
  Vec3 point;  // on the surface
};

// The push the proxy gives a dynamic body it walks into; a listener may change or zero it.
struct ObjectInteraction {
  const Collidable* body = nullptr;
  Vec3 point;
  Vec3 normal;  // the plane's, towards the character
  Vec3 impulse;
};

class SlidingShapeProxy;

// A listener's operations, in the order the kit calls them; each does nothing by default.
class SlidingShapeProxyListener {
 public:
  virtual ~SlidingShapeProxyListener() = default;
  // `planes` holds the gathered planes with room reserved for the user planes; appended planes
  // past that room are dropped.
  virtual void ProcessContactPlanes(SlidingShapeProxy* proxy, float seconds,
                                    std::vector<ContactPlane>& planes);
  virtual void ContactAdded(SlidingShapeProxy* proxy, const ContactPlane& plane);
  virtual void ContactRemoved(SlidingShapeProxy* proxy, const Collidable* collidable);
  // Another proxy's phantom among the planes.
  virtual void CharacterInteraction(SlidingShapeProxy* proxy, const ContactPlane& plane);
  virtual void ObjectInteractionCallback(SlidingShapeProxy* proxy, ObjectInteraction& push);
};

struct SlidingShapeProxyInfo {
  Vec3 position;
  Vec3 velocity;
  float dynamicFriction = 1.0f;
  float staticFriction = 0.0f;
  float keepContactTolerance = 0.1f;  // how far beyond the keep distance planes are gathered
  Vec3 up{0.0f, 0.0f, 1.0f};
  float extraUpStaticFriction = 0.0f;
  float extraDownStaticFriction = 0.0f;
  Collidable* shapePhantom = nullptr;  // a shape phantom of one convex shape
  float keepDistance = 0.05f;
  // Planes of one body whose normals lie within 1/sensitivity radians are one plane.
  float contactAngleSensitivity = 10.0f;
  int32_t userPlanes = 4;
  float maxCharacterSpeedForSolver = 3.402823466e+38f;
  // Radians; steeper ground is a wall to movement, and only deflects the support query.
  float maxSlope = 1.5707964f;
  float penetrationRecoverySpeed = 1.0f;
  float characterMass = 100.0f;  // kilograms, for the push into bodies
};

// Results of CheckSupport.
enum SupportState : int32_t { kUnsupported = 0, kSliding = 1, kSupported = 2 };

class SlidingShapeProxy {
 public:
  // Null without a world, or when the phantom is not a shape phantom of one convex shape. The
  // proxy moves the phantom; its creator removes it from the world, before or after the proxy
  // goes (a proxy whose world has gone only forgets it).
  static SlidingShapeProxy* Create(const SlidingShapeProxyInfo& info);
  ~SlidingShapeProxy();
  SlidingShapeProxy(const SlidingShapeProxy&) = delete;
  SlidingShapeProxy& operator=(const SlidingShapeProxy&) = delete;

  Vec3 Position() const { return position_; }
  void SetPosition(const Vec3& position);
  Vec3 Velocity() const { return velocity_; }
  // A velocity or position that is not finite is ignored.
  void SetVelocity(const Vec3& velocity);
  const SlidingShapeProxyInfo& Info() const { return info_; }
  Collidable* ShapePhantom() const { return info_.shapePhantom; }

  void AddListener(SlidingShapeProxyListener* listener);
  void RemoveListener(SlidingShapeProxyListener* listener);

  // Moves the proxy over `seconds`; `gravity` only weighs on dynamic bodies underneath.
  void Integrate(float seconds, const Vec3& gravity);
  // Whether the planes here hold the character against a move along `direction` (a unit
  // vector): 0 when no plane opposes it, 1 when they deflect it, 2 when they stop it.
  // `normal` gets the mean of the supporting planes' normals, zero when there is none.
  SupportState CheckSupport(const Vec3& direction, Vec3* normal);

  // The planes of the last gather, after the listeners.
  const std::vector<ContactPlane>& Planes() const { return planes_; }

  // The velocity nearest `wanted` that closes on no plane faster than its distance allows over
  // `seconds`, a penetrating plane pushing out at no more than `recoverySpeed`.
  static Vec3 Solve(const std::vector<ContactPlane>& planes, const Vec3& wanted, float seconds,
                    float recoverySpeed);

 private:
  explicit SlidingShapeProxy(const SlidingShapeProxyInfo& info);
  void Gather(float seconds);
  void PlacePhantom();
  // The phantom while the world it was made in lives; null after.
  void* Ghost() const;

  SlidingShapeProxyInfo info_;
  Vec3 position_;
  Vec3 velocity_;
  std::vector<SlidingShapeProxyListener*> listeners_;
  std::vector<ContactPlane> planes_;
  size_t gathered_ = 0;  // planes_ before the listeners added theirs
  std::vector<const Collidable*> touching_;
  uint64_t world_ = 0;
};

}  // namespace PhysicsKit
