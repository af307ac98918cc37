/*
 * Turns a bounding box, a definition id or a resource key into kit shapes, puts them into the
 * world as one dynamic body, and lets a handle drive, query and drop it. Create picks a builder;
 * the compound builders gather shapes in a vector that AddListBody makes into one body, and record
 * user-data blocks that the handle frees after the body. Handles and phantoms store the world
 * serial at creation, and Live compares it before the pointer is used. Matrices enter through
 * KitRotationOf and leave through GetTransform, each negating the fourth quaternion component.
 */
#include "physics_kit/rigid_body.h"

#include <cmath>
#include <new>

#include "engine/math/quaternion.h"
#include "physics_kit/collision_definition.h"
#include "physics_kit/kit_vectors.h"
#include "platform/print.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

using PhysicsKit::Collidable;
using PhysicsKit::Quat;
using PhysicsKit::Shape;
using PhysicsKit::Vec3;

namespace {

// Flat or empty boxes are thickened to this half extent on each axis, so a box of half extents 2,
// 0, 1 is built as 2, 0.01, 1.
constexpr float kMinimumHalfExtent = 0.01f;
constexpr float kPrimitiveConvexRadius = 0.1f;
constexpr float kHullConvexRadius = 0.05f;
// Arrived: within 0.01 m (squared distance) and 0.01 of the rotation.
constexpr float kArrivedDistanceSquared = 0.0001f;
constexpr float kArrivedRotation = 0.01f;

// Null until a reader is installed; BuildBodyFromResource tests it before the call and treats null
// like a key that is not found.
CollisionResourceReader gCollisionResourceReader = nullptr;

// Summed in float, as the kit's lengths are (RQ::Vector3's sums in double).
float BodyLength(const RQ::Vector3& v) { return PhysicsKit::Length(PhysicsKit::ToKit(v)); }
Vec3 BodyTranslation(const RQ::Matrix4& m) { return Vec3{m.m[12], m.m[13], m.m[14]}; }

// The block is recorded in `blocks` as soon as it exists, because the shape keeps only its address
// as an integer and the list is what the handle later frees from.
ShapeUserData* NewUserData(const ShapeUserData& words, std::vector<ShapeUserData*>* blocks) {
  void* memory = PoolAlloc(kPoolPhysics, "", static_cast<int32_t>(sizeof(ShapeUserData)), 0,
                           alignof(ShapeUserData), 0);
  if (memory == nullptr) return nullptr;  // the shape goes without: it reads as none
  auto* block = new (memory) ShapeUserData(words);
  if (blocks != nullptr) blocks->push_back(block);
  return block;
}

// Through a transform wrapper to the primitive inside.
Shape* PrimitiveOf(Shape* shape) {
  if (shape != nullptr && PhysicsKit::GetShapeKind(shape) == PhysicsKit::ShapeKind::kTransform) {
    return PhysicsKit::Child(shape, 0);
  }
  return shape;
}

// The block goes on the primitive, not on the wrapper, because GetShapeUserData also looks through
// the wrapper before it reads. When no block could be allocated the shape is left as it is and
// still takes part in the body.
void AttachUserData(Shape* wrapped, const ShapeUserData& words,
                    std::vector<ShapeUserData*>* blocks) {
  ShapeUserData* block = NewUserData(words, blocks);
  if (block != nullptr) {
    PhysicsKit::SetShapeUserData(PrimitiveOf(wrapped), reinterpret_cast<uintptr_t>(block));
  }
}

// Adds the body on the list of shapes (each reference passes to the list), or null.
Collidable* AddListBody(std::vector<Shape*>& shapes, const RigidBodyParams& params,
                        const RQ::Matrix4& transform, const Vec3& position, const char* what,
                        uint32_t id) {
  Shape* list = PhysicsKit::MakeListShape(shapes);
  // Dropped before the null test, so the pieces are given up on the failing path too. After this
  // the vector is empty and the caller has no reference left to release.
  for (Shape* shape : shapes) PhysicsKit::RemoveReference(shape);
  shapes.clear();
  if (list == nullptr) {
    PRINT_alert("WARNING: the collision %s 0x%08x has no shape; no body is built\n", what, id);
    return nullptr;
  }
  PhysicsKit::BodyInfo info;
  info.position = position;
  info.rotation = KitRotationOf(transform);
  info.shape = list;
  info.mass = params.mass;
  info.friction = params.friction;
  info.restitution = params.restitution;
  info.motionType = PhysicsKit::kMotionDynamic;
  Collidable* body = PhysicsKit::AddBody(info);
  // The builder's own reference ends here whether or not the body was made; a body in the world
  // has to hold the shape by itself.
  PhysicsKit::RemoveReference(list);
  // The presence of the property is the flag and its value 0 means nothing: GetParams and
  // SetPushable only ask whether it can be found.
  if (body != nullptr && params.pushable != 0) body->SetProperty(PhysicsKit::kPropertyPushable, 0);
  return body;
}

void KeepShape(Shape* shape, std::vector<Shape*>& shapes) {
  if (shape != nullptr) shapes.push_back(shape);
}

}  // namespace

void SetCollisionResourceReader(CollisionResourceReader reader) {
  gCollisionResourceReader = reader;
}

// Negating only the fourth component gives the same rotation as the conjugate, since q and -q turn
// alike. The result is scaled to unit length, which the dot product in SetTransform relies on.
Quat KitRotationOf(const RQ::Matrix4& matrix) {
  RQ::Quaternion q;
  q.FromMatrix(matrix);
  Quat out{q.x, q.y, q.z, -q.w};
  const float length = std::sqrt(out.x * out.x + out.y * out.y + out.z * out.z + out.w * out.w);
  // Written as a negated comparison so that a NaN length is caught along with zero; infinity is
  // caught by the second test. Such a matrix gives the default quaternion, which this code uses as
  // no rotation.
  if (!(length > 0.0f) || !std::isfinite(length)) return Quat{};
  return Quat{out.x / length, out.y / length, out.z / length, out.w / length};
}

void FreeShapeUserData(ShapeUserData* block) { PoolFree(kPoolPhysics, block); }

// Each kind is sized from the half-axis lengths, so the directions of the axes do not turn the
// shape; only the transform does. The shape is used directly, without a list or user data, so
// GetShapeCount answers 1 for such a body.
Collidable* BuildPrimitiveBody(const BoundingBox& box, const RigidBodyParams& params,
                               const RQ::Matrix4& transform, int32_t kind) {
  const RQ::Vector3* a = box.halfAxes;
  Shape* shape = nullptr;
  if (kind == kRigidBodySphere) {
    // The length of the summed half-axes is the distance from the centre to a corner of a
    // right-angled box, so the sphere encloses it: half extents 1, 2, 2 give radius 3.
    shape = PhysicsKit::MakeSphere(BodyLength(a[0] + a[1] + a[2]));
  } else if (kind == kRigidBodyCapsule) {
    // The longest half-axis gives the length, the other two summed the radius.
    int longest = 0;
    // The strict comparison keeps the earlier axis on a tie, so a cube uses axis 0.
    for (int i = 1; i < 3; ++i) {
      if (BodyLength(a[i]) > BodyLength(a[longest])) longest = i;
    }
    const float length = BodyLength(a[longest]);
    const float radius = BodyLength(a[(longest + 1) % 3] + a[(longest + 2) % 3]);
    // The end points are the centres of the round caps, so a radius is taken off at both ends.
    // With a longest half-axis of 2 and others of 0.3 and 0.4 at right angles, the radius is 0.5
    // and h is (2 - 1) * 0.5 = 0.5. The capsule lies along z whichever axis was longest.
    const float h = (length - 2.0f * radius) * 0.5f;
    shape = PhysicsKit::MakeCapsule(Vec3{0, 0, h}, Vec3{0, 0, -h}, radius);
  } else {
    Vec3 half{BodyLength(a[0]), BodyLength(a[1]), BodyLength(a[2])};
    for (float* e : {&half.x, &half.y, &half.z}) {
      // The negated test also replaces a NaN extent, which a plain less-than would let through.
      if (!(*e > kMinimumHalfExtent)) *e = kMinimumHalfExtent;
    }
    shape = PhysicsKit::MakeBox(half, kPrimitiveConvexRadius);
  }
  if (shape == nullptr) {
    PRINT_alert("WARNING: a body of kind %d has no shape; no body is built\n", kind);
    return nullptr;
  }
  PhysicsKit::BodyInfo info;
  const Vec3 t = BodyTranslation(transform);
  // The centre is not turned by the transform.
  info.position = Vec3{t.x + box.centre.x, t.y + box.centre.y, t.z + box.centre.z};
  info.rotation = KitRotationOf(transform);
  info.shape = shape;
  info.mass = params.mass;
  info.friction = params.friction;
  info.restitution = params.restitution;
  info.motionType = PhysicsKit::kMotionDynamic;
  info.maxAngularVelocity = kRigidBodyMaxAngularVelocity;
  Collidable* body = PhysicsKit::AddBody(info);
  PhysicsKit::RemoveReference(shape);
  if (body != nullptr && params.pushable != 0) body->SetProperty(PhysicsKit::kPropertyPushable, 0);
  return body;
}

// The reference to `shape` is used up on each path: handed back unchanged, or dropped once the
// wrapper was tried. If the wrapper cannot be made the answer is null and the caller must not
// touch `shape` again.
Shape* WrapPrimitive(Shape* shape, const float position[4], const float rotation[4]) {
  if (shape == nullptr) return nullptr;
  const bool placed = position[0] != 0.0f || position[1] != 0.0f || position[2] != 0.0f;
  // Only the fourth component is looked at. Four zeros therefore count as turned here and the
  // shape gets a wrapper even at the origin, with the rotation replaced by the default one below.
  const bool turned = rotation[3] != 1.0f && rotation[3] != -1.0f;
  if (!placed && !turned) return shape;
  Quat q{rotation[0], rotation[1], rotation[2], rotation[3]};
  // A record without a rotation holds four zeros: it is not turned.
  if (q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f) q = Quat{};
  Shape* wrapper =
      PhysicsKit::MakeTransformShape(shape, q, Vec3{position[0], position[1], position[2]});
  PhysicsKit::RemoveReference(shape);
  return wrapper;
}

// An id without a definition is tried as a resource key. `box` matters only to that second route:
// a body from a definition sits at the transform's translation, while one from a resource is also
// moved by the box centre.
Collidable* BuildBodyFromDefinition(const BoundingBox& box, const RigidBodyParams& params,
                                    const RQ::Matrix4& transform, uint32_t definitionId,
                                    std::vector<ShapeUserData*>* userBlocks) {
  const PhysicsKit::CustomCollisionDefinition* definition =
      PhysicsKit::FindCollisionDefinition(definitionId);
  if (definition == nullptr) {
    return BuildBodyFromResource(box, params, transform, definitionId, userBlocks);
  }
  static const float kOrigin[4] = {0, 0, 0, 0};
  static const float kIdentity[4] = {0, 0, 0, 1};
  std::vector<Shape*> shapes;
  // The order of these lists, then of the records in them, sets the child order of the list shape
  // and so the index that GetShapeUserData takes. Records that yield no shape are skipped and the
  // later ones move down.
  const PhysicsKit::CollisionList<PhysicsKit::CollisionPrimitive*>* lists[] = {
      &definition->boxes, &definition->spheres, &definition->capsules, &definition->hulls};
  for (const auto* list : lists) {
    if (list->data == nullptr || list->count <= 0) continue;
    for (const PhysicsKit::CollisionPrimitive* record : *list) {
      if (record == nullptr) continue;
      Shape* shape = nullptr;
      const float* position = record->position;
      const float* rotation = record->rotation;
      switch (record->kind) {
        case PhysicsKit::CollisionPrimitiveKind::kBox:
          // Width, length and height go to x, y and z, halved: 2, 4, 6 becomes half extents 1, 2,
          // 3.
          shape = PhysicsKit::MakeBox(
              Vec3{record->width * 0.5f, record->length * 0.5f, record->height * 0.5f}, 0.0f);
          break;
        case PhysicsKit::CollisionPrimitiveKind::kSphere:
          shape = PhysicsKit::MakeSphere(record->radius);
          break;
        case PhysicsKit::CollisionPrimitiveKind::kCapsule: {
          // The length counts the round caps: length 2 with radius 0.5 puts the cap centres at z
          // 0.5 and -0.5, which is 2 from tip to tip.
          const float h = record->length * 0.5f - record->radius;
          shape = PhysicsKit::MakeCapsule(Vec3{0, 0, h}, Vec3{0, 0, -h}, record->radius);
          break;
        }
        case PhysicsKit::CollisionPrimitiveKind::kHull: {
          std::vector<Vec3> vertices;
          if (record->vertices.data != nullptr) {
            for (const PhysicsKit::CollisionVector4& v : record->vertices) {
              vertices.push_back(Vec3{v.v[0], v.v[1], v.v[2]});
            }
          }
          shape = PhysicsKit::MakeConvexVertices(vertices, kHullConvexRadius);
          // A hull is always placed untransformed.
          position = kOrigin;
          rotation = kIdentity;
          break;
        }
      }
      // A kind outside the switch leaves `shape` null, which passes through here as null and skips
      // the record. From this call on only `wrapped` may be used.
      Shape* wrapped = WrapPrimitive(shape, position, rotation);
      if (wrapped == nullptr) continue;  // no shape of it: skipped
      AttachUserData(wrapped,
                     ShapeUserData{record->tag, record->valueB, record->surfaceMaterial,
                                   record->valueC},
                     userBlocks);
      KeepShape(wrapped, shapes);
    }
  }
  return AddListBody(shapes, params, transform, BodyTranslation(transform), "definition",
                     definitionId);
}

// Reads the primitives through the installed reader and builds one list body from them. Unlike the
// definition route, each shape gets a transform wrapper, even one that is at the origin and not
// turned. `records` is a local copy, so the changes made to it below do not reach the resource.
Collidable* BuildBodyFromResource(const BoundingBox& box, const RigidBodyParams& params,
                                  const RQ::Matrix4& transform, uint32_t key,
                                  std::vector<ShapeUserData*>* userBlocks) {
  std::vector<ResourcePrimitive> records;
  if (gCollisionResourceReader == nullptr || !gCollisionResourceReader(key, &records)) {
    PRINT_alert("WARNING: no collision definition or resource 0x%08x; no body is built\n", key);
    return nullptr;
  }
  std::vector<Shape*> shapes;
  for (ResourcePrimitive& record : records) {
    Shape* shape = nullptr;
    if (record.typeHash == kResourceSphere) {
      shape = PhysicsKit::MakeSphere(record.radius);
    } else if (record.typeHash == kResourceHull) {
      shape = PhysicsKit::MakeConvexVertices(record.vertices, kHullConvexRadius);
      // Hulls are placed by their vertices alone, so whatever rotation and position the record
      // holds is cleared before the wrapper is made.
      record.rotation = Quat{};
      record.position = Vec3{};
    } else if (record.typeHash == kResourceCapsule) {
      // Size 3 with radius 0.5 gives (3 - 1) * 0.5 = 1, so the cap centres are at z 1 and -1.
      const float h = (record.sizes[1] - 2.0f * record.radius) * 0.5f;
      shape = PhysicsKit::MakeCapsule(Vec3{0, 0, h}, Vec3{0, 0, -h}, record.radius);
    } else {
      // The second size is the vertical one.
      shape = PhysicsKit::MakeBox(
          Vec3{record.sizes[0] * 0.5f, record.sizes[2] * 0.5f, record.sizes[1] * 0.5f}, 0.0f);
    }
    if (shape == nullptr) continue;
    Quat q = record.rotation;
    if (q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f) q = Quat{};
    Shape* wrapped = PhysicsKit::MakeTransformShape(shape, q, record.position);
    // Dropped before the null test, so a failed wrapper does not leave the primitive behind.
    PhysicsKit::RemoveReference(shape);
    if (wrapped == nullptr) continue;
    // A resource has one user value, which becomes the tag; the other three words are zero.
    AttachUserData(wrapped, ShapeUserData{static_cast<int32_t>(record.userValue), 0, 0, 0},
                   userBlocks);
    KeepShape(wrapped, shapes);
  }
  const Vec3 t = BodyTranslation(transform);
  return AddListBody(shapes, params, transform,
                     Vec3{t.x + box.centre.x, t.y + box.centre.y, t.z + box.centre.z},
                     "resource", key);
}

// The pointer alone is not enough, because a body dies with its world while the handle may live
// on. The serial tells a new world from the one the body was added to, so a stale pointer is never
// followed.
bool RigidBodyHandle::Live() const {
  return body_ != nullptr && world_ == PhysicsKit::WorldSerial() && PhysicsKit::HasPhysicsWorld();
}

void RigidBodyHandle::Create(const BoundingBox& box, const RigidBodyParams& params, int32_t kind,
                             const RQ::Matrix4& transform, uint32_t definitionId, void* owner) {
  Release();
  // Kind 3 with id 0 falls to the primitive builder, which makes a box for it.
  if (kind == kRigidBodyDefinition && definitionId != 0) {
    body_ = BuildBodyFromDefinition(box, params, transform, definitionId, &userBlocks_);
  } else {
    body_ = BuildPrimitiveBody(box, params, transform, kind);
  }
  if (body_ == nullptr) {
    // The compound builders may have made blocks before failing, for instance when AddBody answers
    // null. They are freed here so that an empty handle owns none.
    for (ShapeUserData* block : userBlocks_) FreeShapeUserData(block);
    userBlocks_.clear();
    return;
  }
  world_ = PhysicsKit::WorldSerial();
  body_->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(owner));
}

void RigidBodyHandle::Release() {
  // The body goes first because its shapes hold the addresses of the blocks freed next. In a world
  // that is gone there is no body to remove, but the blocks still belong to the handle and are
  // freed all the same.
  if (Live()) PhysicsKit::RemoveBody(body_);
  // Each block once: the handle keeps the only list of them.
  for (ShapeUserData* block : userBlocks_) FreeShapeUserData(block);
  userBlocks_.clear();
  body_ = nullptr;
  moving_ = 0;
}

// Works as a drive that is asked again for each step: while the body is away from the target it is
// driven, and the first call that finds it arrived stops it. PlaceAt is the way to jump there at
// once.
void RigidBodyHandle::SetTransform(const RQ::Matrix4& matrix, float timeStep) {
  if (!Live()) return;
  const Vec3 target = BodyTranslation(matrix);
  const Quat q = KitRotationOf(matrix);
  const Vec3 at = body_->Position();
  const Quat now = body_->Rotation();
  const float dx = target.x - at.x, dy = target.y - at.y, dz = target.z - at.z;
  // For unit quaternions this is the cosine of half the angle between them. A 10 degree difference
  // gives about 0.996 and counts as arrived; 20 degrees gives about 0.985 and does not.
  const float dot = q.x * now.x + q.y * now.y + q.z * now.z + q.w * now.w;
  // q and -q are one rotation: a body at the negated target has arrived too.
  if (dx * dx + dy * dy + dz * dz <= kArrivedDistanceSquared &&
      std::fabs(std::fabs(dot) - 1.0f) <= kArrivedRotation) {
    // Only a drive started here is stopped. A body already at rest on its target keeps velocities
    // that came from elsewhere, such as an impulse.
    if (moving_ != 0) {
      PhysicsKit::SetLinearVelocity(body_, Vec3{});
      PhysicsKit::SetAngularVelocity(body_, Vec3{});
    }
    moving_ = 0;
    return;
  }
  PhysicsKit::DriveToTarget(body_, target, q, timeStep);
  moving_ = 1;
}

void RigidBodyHandle::SetCollisionFilterWord(uint32_t word) {
  if (!Live()) return;
  // The word is stored before the refresh, which is given only the body and so has to find the new
  // value in it.
  body_->filterWord = word;
  PhysicsKit::RefreshFiltering(body_);
}

void RigidBodyHandle::SetMotionType(int32_t type) {
  if (Live()) PhysicsKit::SetMotionType(body_, type);
}

void RigidBodyHandle::ApplyForce(float timeStep, const RQ::Vector3& vector) {
  if (Live()) PhysicsKit::ApplyForce(body_, timeStep, PhysicsKit::ToKit(vector), body_->Position());
}

void RigidBodyHandle::ApplyScaledImpulse(float scale, const RQ::Vector3& vector) {
  if (!Live()) return;
  PhysicsKit::ApplyLinearImpulse(body_, Vec3{vector.x * scale, vector.y * scale, vector.z * scale});
}

void RigidBodyHandle::PlaceAt(const RQ::Matrix4& matrix) {
  if (Live()) PhysicsKit::SetTransform(body_, BodyTranslation(matrix), KitRotationOf(matrix));
}

void RigidBodyHandle::GetTransform(RQ::Matrix4& out) const {
  if (!Live()) return;
  const Quat q = body_->Rotation();
  // The game's quaternion of the kit's rotation is its conjugate: the game's matrix rows are
  // the kit's columns.
  RQ::Quaternion game(q.x, q.y, q.z, -q.w);
  game.ToMatrix(out);
  const Vec3 p = body_->Position();
  // Written after ToMatrix, so the position and the final 1 stand whatever the conversion left in
  // the fourth row.
  out.m[12] = p.x;
  out.m[13] = p.y;
  out.m[14] = p.z;
  out.m[15] = 1.0f;
}

void RigidBodyHandle::GetAabb(RQ::Vector3& min, RQ::Vector3& max) const {
  Vec3 lo;
  Vec3 hi;
  if (!Live() || !PhysicsKit::GetAabb(body_, &lo, &hi)) return;
  min.Set(lo.x, lo.y, lo.z);
  max.Set(hi.x, hi.y, hi.z);
}

int32_t RigidBodyHandle::GetShapeCount() const {
  if (!Live()) return 0;
  const Shape* shape = PhysicsKit::BodyShape(body_);
  if (shape == nullptr) return 0;
  if (PhysicsKit::GetShapeKind(shape) != PhysicsKit::ShapeKind::kList) return 1;
  return static_cast<int32_t>(PhysicsKit::ChildCount(shape));
}

// An index outside a list leaves `shape` at the list itself, to which the builders here attach no
// block. Bodies from BuildPrimitiveBody have no blocks either. The block belongs to the handle, so
// the pointer ends with the next Create or Release.
const ShapeUserData* RigidBodyHandle::GetShapeUserData(int32_t index) const {
  if (!Live()) return nullptr;
  Shape* shape = PhysicsKit::BodyShape(body_);
  if (shape != nullptr && PhysicsKit::GetShapeKind(shape) == PhysicsKit::ShapeKind::kList &&
      index >= 0 && static_cast<size_t>(index) < PhysicsKit::ChildCount(shape)) {
    shape = PhysicsKit::Child(shape, static_cast<size_t>(index));
  }
  return reinterpret_cast<const ShapeUserData*>(PhysicsKit::GetShapeUserData(PrimitiveOf(shape)));
}

// `out` is written only after both tests pass, so a caller's defaults survive for an empty handle.
void RigidBodyHandle::GetParams(RigidBodyParams& out) const {
  PhysicsKit::BodyInfo info;
  if (!Live() || !PhysicsKit::GetBodyInfo(body_, &info)) return;
  out.mass = info.mass;
  out.friction = info.friction;
  out.restitution = info.restitution;
  out.pushable = body_->FindProperty(PhysicsKit::kPropertyPushable) != nullptr ? 1 : 0;
}

void RigidBodyHandle::SetParams(const RigidBodyParams& params) {
  if (!Live()) return;
  PhysicsKit::SetMass(body_, params.mass);
  PhysicsKit::SetFriction(body_, params.friction);
  PhysicsKit::SetRestitution(body_, params.restitution);
  SetPushable(params.pushable != 0);
}

void RigidBodyHandle::SetPushable(bool pushable) {
  if (!Live()) return;
  // Looked up first so that the property is added or removed only on a change, and repeated calls
  // do nothing.
  const bool present = body_->FindProperty(PhysicsKit::kPropertyPushable) != nullptr;
  if (pushable && !present) body_->SetProperty(PhysicsKit::kPropertyPushable, 0);
  if (!pushable && present) body_->RemoveProperty(PhysicsKit::kPropertyPushable);
}

// For an owner that goes away before its body: the property holds a plain address, which nothing
// here clears by itself.
void RigidBodyHandle::RemoveOwner() {
  if (Live()) body_->RemoveProperty(PhysicsKit::kPropertyOwner);
}

bool PhantomRef::Live() const {
  return phantom_ != nullptr && world_ == PhysicsKit::WorldSerial() &&
         PhysicsKit::HasPhysicsWorld();
}

void PhantomRef::CreateSphere(float radius, const RQ::Matrix4& transform, void* owner) {
  Release();
  Shape* sphere = PhysicsKit::MakeSphere(radius);
  if (sphere == nullptr) {
    PRINT_alert("WARNING: a phantom sphere of radius %g cannot be made\n", radius);
    return;
  }
  phantom_ = PhysicsKit::AddShapePhantom(sphere, BodyTranslation(transform),
                                         KitRotationOf(transform), kPhantomFilterWord);
  // The phantom has to hold the sphere by itself; this reference is dropped even when no phantom
  // was made.
  PhysicsKit::RemoveReference(sphere);
  if (phantom_ == nullptr) return;
  world_ = PhysicsKit::WorldSerial();
  phantom_->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(owner));
}

void PhantomRef::SetPosition(const RQ::Vector3& position) {
  if (!Live()) return;
  // Only the third component is limited: a z of -6000 becomes -5000, while x and y pass unchanged.
  // The rotation is read back and handed in again, so a move does not turn the phantom.
  const float z = position.z < kPhantomFloor ? kPhantomFloor : position.z;
  PhysicsKit::SetTransform(phantom_, Vec3{position.x, position.y, z}, phantom_->Rotation());
}

void PhantomRef::SetCollisionFilterWord(uint32_t word) {
  if (!Live()) return;
  phantom_->filterWord = word;
  PhysicsKit::RefreshFiltering(phantom_);
}

void PhantomRef::Release() {
  if (Live()) PhysicsKit::RemoveBody(phantom_);
  // Clearing the pointer is enough to make Live false, so the old world serial can stay until the
  // next CreateSphere overwrites it.
  phantom_ = nullptr;
}
