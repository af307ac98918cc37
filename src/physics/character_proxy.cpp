/*
 * Stands a character in the physics world as a capsule and keeps track of the ground under it.
 * Create builds the phantom, the kit proxy and a listener; Release takes them down. Two paths
 * write the ground material: the listeners read it from contact planes, while Drive hands a target
 * to the current driver, which may cast rays and write position, normal and material back into the
 * proxy. Position, box and filter calls first ask Live(), so a proxy that outlived its world
 * answers with zeros or does nothing.
 */
#include "physics/character_proxy.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "object/scene/game_object.h"
#include "physics/collision_queries.h"
#include "physics/surface_materials.h"
#include "physics_kit/kit_vectors.h"
#include "physics_kit/surface_table.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

using PhysicsKit::ContactPlane;
using PhysicsKit::Vec3;

// Null until installed. Callers test for that and fall back to a living player, no camera and a
// factor of 1.
FirstPlayerDeadHook gFirstPlayerDead = nullptr;
GroundFollowCameraHook gGroundFollowCamera = nullptr;
CameraDistanceFactorHook gCameraDistanceFactor = nullptr;

// One instance serves all proxies, because what a driver remembers about a character lives in that
// CharacterProxy, not here.
NullMovementDriver gNullDriverInstance;
GroundFollowDriver gGroundFollowInstance;

bool ProxyHasSurfaceMap(const PhysicsKit::Collidable* body) {
  return body != nullptr && body->FindProperty(PhysicsKit::kPropertySurfaceMap) != nullptr;
}

// The surface table index of the hit triangle (the fourth 16-bit value of its record).
bool ProxySurfaceIndex(const ContactPlane& plane, uint16_t* index) {
  const PhysicsKit::SurfaceRecord* record =
      plane.collidable != nullptr ? plane.collidable->SurfaceFor(plane.shapeKey) : nullptr;
  if (record == nullptr) return false;
  // Skips three 16-bit values (6 bytes). The copy avoids reading the record through a pointer of
  // another type; on false, `index` stays untouched.
  std::memcpy(index, reinterpret_cast<const unsigned char*>(record) + 6, sizeof *index);
  return true;
}

// The owner is looked up on the root body, so a hit on a child shape still finds its character.
CGameObject* ProxyOwnerOf(const PhysicsKit::Collidable* body) {
  const PhysicsKit::Collidable* root = body != nullptr ? body->root : nullptr;
  return root != nullptr ? static_cast<CGameObject*>(root->Owner()) : nullptr;
}

// The property counts on the body itself or on its root. A push without a body is not pushable, so
// its impulse is cleared.
bool ProxyPushable(const PhysicsKit::ObjectInteraction& push) {
  return push.body != nullptr &&
         (push.body->FindProperty(PhysicsKit::kPropertyPushable) != nullptr ||
          (push.body->root != nullptr &&
           push.body->root->FindProperty(PhysicsKit::kPropertyPushable) != nullptr));
}

}  // namespace

NullMovementDriver* const gNullMovementDriver = &gNullDriverInstance;
GroundFollowDriver* const gGroundFollowDriver = &gGroundFollowInstance;

void SetFirstPlayerDeadHook(FirstPlayerDeadHook hook) { gFirstPlayerDead = hook; }
void SetGroundFollowCameraHook(GroundFollowCameraHook hook) { gGroundFollowCamera = hook; }
void SetCameraDistanceFactorHook(CameraDistanceFactorHook hook) { gCameraDistanceFactor = hook; }

// --- Listeners

CharacterProxyListener::CharacterProxyListener(const Vec3& gravity)
    : up(PhysicsKit::UpAgainst(gravity)) {}

int32_t CharacterProxyListener::MaterialOfContact(const ContactPlane& plane) {
  if (!ProxyHasSurfaceMap(plane.collidable)) return kGroundNoMaterial;
  const uint32_t material = SurfaceMaterialOfHit(plane.collidable, plane.shapeKey);
  // A mapped surface without a material must not return 0, which would read as kGroundNoMaterial.
  return material != 0 ? static_cast<int32_t>(material)
                       : static_cast<int32_t>(kSurfaceMaterialConcrete);
}

void CharacterProxyListener::ProcessContactPlanes(PhysicsKit::SlidingShapeProxy*, float,
                                                  std::vector<ContactPlane>& planes) {
  groundMaterial = kGroundNone;
  const ContactPlane* ground = nullptr;
  // Starting at 0 lets only planes that face upwards qualify: with dot products of -1, 0.5 and 0.9
  // the last one wins, and with walls alone the result stays kGroundNone.
  float best = 0.0f;
  for (const ContactPlane& plane : planes) {
    const float d = PhysicsKit::Dot(up, plane.normal);
    if (d > best) {
      best = d;
      ground = &plane;
    }
  }
  if (ground != nullptr) groundMaterial = MaterialOfContact(*ground);
}

void CharacterProxyListener::ObjectInteractionCallback(PhysicsKit::SlidingShapeProxy*,
                                                       PhysicsKit::ObjectInteraction& push) {
  if (!ProxyPushable(push)) push.impulse = Vec3{};
}

PlayerProxyListener::PlayerProxyListener(const Vec3& gravity, CGameObject* owner_)
    : CharacterProxyListener(gravity), owner(owner_) {}

void PlayerProxyListener::ObjectInteractionCallback(PhysicsKit::SlidingShapeProxy*,
                                                    PhysicsKit::ObjectInteraction& push) {
  if (ProxyPushable(push)) return;
  // Asked only for bodies that are not pushable; when it answers true the kit's impulse is left as
  // it is.
  if (gFirstPlayerDead != nullptr && gFirstPlayerDead()) return;
  push.impulse = Vec3{};
}

// One pass sorts the planes into walkable support and steep slopes and sums the fixed ones. Then
// character planes are turned, the ground is read from the support, and the new walls are appended
// last.
void PlayerProxyListener::ProcessContactPlanes(PhysicsKit::SlidingShapeProxy*, float seconds,
                                               std::vector<ContactPlane>& planes) {
  // The fixed planes' sum keeps the distances as a fourth component, as the planes do.
  float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int steep = 0;
  int added = 0;
  float best = 0.0f;
  const ContactPlane* support = nullptr;
  const size_t count = planes.size();
  // Copies of steep planes go after the gathered ones; the loop sees only those.
  std::vector<ContactPlane> walls;
  for (size_t i = 0; i < count; ++i) {
    const ContactPlane& plane = planes[i];
    if (plane.motion == PhysicsKit::ContactMotion::kFixed) {
      s[0] += plane.normal.x;
      s[1] += plane.normal.y;
      s[2] += plane.normal.z;
      s[3] += plane.distance;
    }
    const float d = PhysicsKit::Dot(up, plane.normal);
    // Walls and ceilings. cos(pi/2) in single precision is -4.371139e-8, which would let an
    // exactly horizontal normal through as a steep slope: its size is the tolerance instead.
    if (d <= 4.371139e-8f) continue;
    // Walkable planes compete for the support, and the most level one wins. They never become
    // walls.
    if (d >= walkableLimit) {
      if (d > best) {
        best = d;
        support = &plane;
      }
      continue;
    }
    uint16_t surface = 0;
    // A steep surface with this flag is passed over altogether: it is no wall, no support, and
    // does not count as steep for the delay reset at the end.
    if (ProxyHasSurfaceMap(plane.collidable) && ProxySurfaceIndex(plane, &surface) &&
        SurfaceTable_TestFlag3(surface)) {
      continue;
    }
    ++steep;
    // The time comes off before the test, so the wall appears in the same call that uses up the
    // grace. With one steep plane and steps of 0.05 s, 0.1 falls to 0.05, then to 0 in the second
    // call.
    if (slideDelay > 0.0f) slideDelay = std::max(0.0f, slideDelay - seconds);
    if (slideDelay == 0.0f) {
      // The copy is stood upright and made motionless. Normal (0.8, 0, 0.6) with distance 0.4 has
      // length 0.8 once z is cleared, giving (1, 0, 0) and 0.5: the distance must be scaled with
      // the normal.
      ContactPlane wall = plane;
      wall.velocity = Vec3{};
      wall.normal.z = 0.0f;
      const float length = PhysicsKit::Length(wall.normal);
      if (length > 0.0f) {
        wall.normal = Vec3{wall.normal.x / length, wall.normal.y / length, 0.0f};
        wall.distance /= length;
      }
      walls.push_back(wall);
      // Three walls at most. This leaves the whole loop, so planes after the third wall are
      // neither summed nor tried as support.
      if (++added == 3) break;
    }
  }

  const float s2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3];
  // Without fixed planes the sum is zero; the test avoids dividing by it and leaves the phantom
  // planes alone.
  if (s2 > 0.00001f) {
    const float length = std::sqrt(s2);
    const Vec3 sum{s[0] / length, s[1] / length, s[2] / length};
    // Another character pressing down against the ground we stand on pushes us up instead.
    for (size_t i = 0; i < count; ++i) {
      ContactPlane& plane = planes[i];
      if (plane.motion == PhysicsKit::ContactMotion::kPhantom &&
          PhysicsKit::Dot(plane.normal, sum) < -0.1f) {
        // Only normal and distance change, so the support's collidable can still be read below.
        plane.normal = up;
        plane.distance = 0.0f;
      }
    }
  }

  // The support pointer stays valid: nothing was appended yet.
  if (support != nullptr) {
    // Ground with a surface map is scenery here; without one, the owner decides whether we stand
    // on a soldier or player.
    if (ProxyHasSurfaceMap(support->collidable)) {
      groundMaterial = MaterialOfContact(*support);
      standingOnCharacter = 0;
    } else {
      groundMaterial = kGroundNoMaterial;
      CGameObject* other = ProxyOwnerOf(support->collidable);
      standingOnCharacter =
          other != nullptr && (other->AsSoldier() != nullptr || other->AsPlayer() != nullptr)
              ? 1
              : 0;
    }
  } else {
    groundMaterial = kGroundNone;
    standingOnCharacter = 0;
  }
  // Appending may move the vector's storage, so `support` must not be used after this.
  planes.insert(planes.end(), walls.begin(), walls.end());
  // The grace refills only in a call that met no steep plane.
  if (steep == 0) slideDelay = kSlideDelay;
}

// --- Ground following

void GroundFollowDriver::Attach(CharacterProxy& proxy) {
  // Both values force a ray on the first Update: the time skips the camera test, and the position
  // is too far away for either threshold.
  proxy.timeSinceGroundRay = FLT_MAX;
  proxy.lastGroundPosition = Vec3{FLT_MAX, FLT_MAX, FLT_MAX};
}

bool GroundFollowDriver::Cast(const Vec3& from, const Vec3& to,
                              PhysicsKit::AllHitsRayCollector::Hit* hit, Vec3* point) {
  // Counts misses too.
  ++rays_;
  if (!PhysicsKit::CastRayClosest(from, to, kRayWord, true, hit)) return false;
  const float f = hit->fraction;
  *point = Vec3{from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f,
                from.z + (to.z - from.z) * f};
  return true;
}

void GroundFollowDriver::Update(CharacterProxy& proxy, float seconds, const Vec3& target) {
  // Without a camera (the server) every target counts as out of view.
  bool visible = true;
  // Only a recent ground point may use the coarse threshold. After 0.25 s the target is treated as
  // visible, whatever the camera says.
  if (proxy.timeSinceGroundRay < kRecheckSeconds) {
    GroundFollowCamera camera;
    if (gGroundFollowCamera == nullptr || !gGroundFollowCamera(&camera)) {
      visible = false;
    } else {
      const Vec3 d = PhysicsKit::Sub(target, camera.position);
      const float factor = gCameraDistanceFactor != nullptr ? gCameraDistanceFactor() : 1.0f;
      // With a factor of 1, a target more than about 20.5 units away is out of view, as is one
      // behind the camera.
      if (PhysicsKit::Dot(d, d) * factor * 0.95492965f > 400.0f ||
          PhysicsKit::Dot(d, camera.forward) < 0.0f) {
        visible = false;
      }
    }
  }
  const float threshold = visible ? kInViewThreshold : kOutOfViewThreshold;
  const Vec3& last = proxy.lastGroundPosition;
  // The last ground point starts out at the largest float: its distance is no number to trust.
  const double dx = double(target.x) - last.x;
  const double dy = double(target.y) - last.y;
  const double dz = double(target.z) - last.z;
  // A target 0.1 away gives 0.01: below 0.04, so no ray out of view, but above 0.0001, so a ray in
  // view. The last ground point is not moved here, so small steps add up until a ray is due.
  if (dx * dx + dy * dy + dz * dz < threshold) {
    proxy.SetPosition(Vec3{target.x, target.y, last.z});
    proxy.timeSinceGroundRay += seconds;
    return;
  }

  PhysicsKit::AllHitsRayCollector::Hit hit{};
  Vec3 point;
  int32_t material;
  // Starting 0.9 above the target still finds the floor when the target has sunk slightly into it.
  // The upward ray is tried only when this one misses.
  if (Cast({target.x, target.y, target.z + 0.9f}, {target.x, target.y, target.z - 100.0f}, &hit,
           &point)) {
    proxy.SetPosition(point);
    proxy.lastGroundPosition = point;
    proxy.groundNormal = hit.normal;
    proxy.timeSinceGroundRay = 0.0f;
    material = static_cast<int32_t>(SurfaceMaterialOfHit(hit.collidable, hit.shapeKey));
  } else if (Cast({target.x, target.y, target.z}, {target.x, target.y, target.z + 100.0f}, &hit,
                  &point)) {
    proxy.SetPosition(point);
    proxy.lastGroundPosition = point;
    proxy.groundNormal = hit.normal;
    proxy.timeSinceGroundRay = 0.0f;
    material = kGroundNone;
  } else {
    // The last ground point, normal and time stay as they were, so the next Update measures from
    // the old point.
    proxy.SetPosition(target);
    material = kGroundNone;
  }
  proxy.groundMaterial = material;
  // Keeps the listener's copy in step with the proxy's.
  if (proxy.Listener() != nullptr) proxy.Listener()->groundMaterial = material;
}

// --- The proxy

bool CharacterProxy::Live() const {
  // The serial tells the world this proxy was built in from a later one.
  return proxy_ != nullptr && world_ == PhysicsKit::WorldSerial() && PhysicsKit::HasPhysicsWorld();
}

bool CharacterProxy::Create(CGameObject* owner, uint32_t kind) {
  Release();
  if (!PhysicsKit::HasPhysicsWorld()) return false;
  owner_ = owner;
  kind_ = kind;
  groundMaterial = 0;
  lastGroundPosition = Vec3{};
  groundNormal = Vec3{0.0f, 0.0f, 1.0f};
  timeSinceGroundRay = 0.0f;
  mode_ = 0;

  // With the radius added, the capsule spans z 0 to 1.8, so the proxy's position is at the feet.
  PhysicsKit::Shape* capsule =
      PhysicsKit::MakeCapsule({0, 0, kCapsuleBottom}, {0, 0, kCapsuleTop}, kRadius);
  PhysicsKit::Collidable* phantom =
      PhysicsKit::AddShapePhantom(capsule, Vec3{}, PhysicsKit::Quat{}, kind);
  PhysicsKit::RemoveReference(capsule);
  if (phantom == nullptr) return false;
  // ProxyOwnerOf and the ray queries' ignore test read this back.
  phantom->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(owner));

  PhysicsKit::SlidingShapeProxyInfo info;
  info.up = PhysicsKit::WorldUp();
  info.keepDistance = kKeepDistance;
  info.shapePhantom = phantom;
  proxy_ = PhysicsKit::SlidingShapeProxy::Create(info);
  if (proxy_ == nullptr) {
    // The phantom is already in the world and must be taken out again.
    PhysicsKit::RemoveBody(phantom);
    return false;
  }
  // Must be set before the filter calls below, which do nothing unless Live() holds.
  world_ = PhysicsKit::WorldSerial();

  // The kit takes no box without volume: the smallest it does stands in for an empty one.
  boxPhantom_ = PhysicsKit::AddBoxPhantom({-1e-3f, -1e-3f, -1e-3f}, {1e-3f, 1e-3f, 1e-3f}, kind);

  driver_ = gNullMovementDriver;
  driver_->Attach(*this);
  if (kind_ == kKindNeverCollides) {
    SetCollisionFilterWord(kWordNothing);
  } else {
    mode_ = 1;
    SetCollisionFilterWord(kWordMode1);
  }
  // A full pool leaves the proxy without its ground material (the pool says so).
  listener_ = CreateInPool<CharacterProxyListener>(kPoolPhysics, "CharacterProxyListener",
                                                   PhysicsKit::GetWorldInfo().gravity);
  proxy_->AddListener(listener_);
  return true;
}

void CharacterProxy::Release() {
  if (proxy_ == nullptr && boxPhantom_ == nullptr && listener_ == nullptr) return;
  // Taken now because Live() is false once proxy_ is cleared, and the box phantom is removed after
  // that.
  const bool live = Live();
  PhysicsKit::Collidable* phantom = proxy_ != nullptr ? proxy_->ShapePhantom() : nullptr;
  if (proxy_ != nullptr && listener_ != nullptr) proxy_->RemoveListener(listener_);
  DestroyInPool(kPoolPhysics, listener_);
  if (live && phantom != nullptr) PhysicsKit::RemoveBody(phantom);
  delete proxy_;
  proxy_ = nullptr;
  if (live && boxPhantom_ != nullptr) PhysicsKit::RemoveBody(boxPhantom_);
  boxPhantom_ = nullptr;
  driver_ = nullptr;
}

PhysicsKit::Collidable* CharacterProxy::ShapePhantom() const {
  return Live() ? proxy_->ShapePhantom() : nullptr;
}

uint32_t CharacterProxy::FilterWord() const {
  const PhysicsKit::Collidable* phantom = ShapePhantom();
  // This 0 only means that there is no phantom; as a filter word, 0 collides with every layer.
  return phantom != nullptr ? phantom->filterWord : 0;
}

// A null driver keeps the current one, and the same driver is not attached again, so its ground
// state survives.
void CharacterProxy::SetDriver(MovementDriver* driver, uint32_t mode) {
  if (driver != nullptr && driver != driver_) {
    driver_ = driver;
    driver_->Attach(*this);
  }
  // The same mode returns early, leaving a filter word set by hand in place.
  if (mode == mode_) return;
  if (kind_ == kKindNeverCollides) {
    SetCollisionFilterWord(kWordNothing);
    return;
  }
  // An unlisted mode is stored, but the filter word stays.
  mode_ = mode;
  switch (mode) {
    case 0:
      SetCollisionFilterWord(kWordNothing);
      break;
    case 1:
      SetCollisionFilterWord(kWordMode1);
      break;
    case 2:
      SetCollisionFilterWord(kWordMode2);
      break;
    default:
      break;
  }
}

void CharacterProxy::SetCollisionFilterWord(uint32_t word) {
  PhysicsKit::Collidable* phantom = ShapePhantom();
  if (phantom == nullptr) return;
  phantom->filterWord = word;
  PhysicsKit::RefreshFiltering(phantom);
}

void CharacterProxy::Drive(float ticks, const Vec3& target) {
  if (driver_ == nullptr || driver_ == gNullMovementDriver || !Live()) return;
  driver_->Update(*this, ticks * kSecondsPerTick, target);
}

// Zeros also stand for a proxy that is not live.
Vec3 CharacterProxy::GetPosition() const { return Live() ? proxy_->Position() : Vec3{}; }

void CharacterProxy::SetPosition(const Vec3& position) {
  if (Live()) proxy_->SetPosition(position);
}

void CharacterProxy::GetAabb(Vec3* min, Vec3* max) const {
  *min = Vec3{};
  *max = Vec3{};
  const PhysicsKit::Collidable* phantom = ShapePhantom();
  if (phantom != nullptr) PhysicsKit::GetAabb(phantom, min, max);
}

Vec3 CharacterProxy::GetCentre() const {
  Vec3 min, max;
  GetAabb(&min, &max);
  return Vec3{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
}
