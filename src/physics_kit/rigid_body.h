#pragma once

// The physics bodies and phantoms of game objects: a body built from a primitive fitted to the
// object's bounding box, from a compound collision definition, or from a collision resource in
// the kit's XML form, kept in the world while the handle holds it. Matrices are the game's
// (row vectors, translation in the fourth row); their quaternions reach the kit with the fourth
// component negated. Main thread only.

#include <cstdint>
#include <vector>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "physics_kit/physics_kit.h"

// The body builders' box: the length of each half-axis is the half extent along it.
struct BoundingBox {
  RQ::Vector3 centre;
  RQ::Vector3 halfAxes[3];
};

struct RigidBodyParams {
  float mass = 0.0f;
  float friction = 0.0f;
  float restitution = 0.0f;
  uint8_t pushable = 0;
};

enum RigidBodyKind : int32_t {
  kRigidBodySphere = 0,
  kRigidBodyCapsule = 1,
  kRigidBodyBox = 2,  // and any value not listed
  kRigidBodyDefinition = 3,
};

// The four words every primitive shape of a definition or resource carries.
struct ShapeUserData {
  int32_t tag;
  int32_t valueB;
  uint32_t surfaceMaterial;
  int32_t valueC;
};
static_assert(sizeof(ShapeUserData) == 16, "shape user data is four words");

constexpr float kRigidBodyMaxAngularVelocity = 9.424778f;  // 3 pi per second
constexpr float kPhantomFloor = -5000.0f;
constexpr uint32_t kPhantomFilterWord = 16;

// One primitive of a collision resource, as the XML shape reader leaves it.
struct ResourcePrimitive {
  uint32_t typeHash = 0;
  float radius = 0.0f;
  float sizes[3] = {0.0f, 0.0f, 0.0f};
  std::vector<PhysicsKit::Vec3> vertices;
  PhysicsKit::Quat rotation;  // as the kit takes it (already negated)
  PhysicsKit::Vec3 position;
  uint32_t userValue = 0;
};
constexpr uint32_t kResourceSphere = 0xa501a101u;
constexpr uint32_t kResourceHull = 0xabb99abfu;
constexpr uint32_t kResourceCapsule = 0xfd2d5f99u;

// Fills the primitives of the collision resource with that key; false when there is none.
// Installed by the game's physics, which reads the resources; unset finds none.
using CollisionResourceReader = bool (*)(uint32_t key, std::vector<ResourcePrimitive>* out);
void SetCollisionResourceReader(CollisionResourceReader reader);

// The kit's rotation of a game matrix: its quaternion with the fourth component negated.
PhysicsKit::Quat KitRotationOf(const RQ::Matrix4& matrix);

// The builders add the body to the world and answer it, or null (one WARNING) when nothing
// can be built. `userBlocks` receives the user-data blocks made for its shapes; the caller
// frees them (with FreeShapeUserData) after the body.
PhysicsKit::Collidable* BuildPrimitiveBody(const BoundingBox& box, const RigidBodyParams& params,
                                           const RQ::Matrix4& transform, int32_t kind);
PhysicsKit::Collidable* BuildBodyFromDefinition(const BoundingBox& box,
                                                const RigidBodyParams& params,
                                                const RQ::Matrix4& transform,
                                                uint32_t definitionId,
                                                std::vector<ShapeUserData*>* userBlocks);
PhysicsKit::Collidable* BuildBodyFromResource(const BoundingBox& box,
                                              const RigidBodyParams& params,
                                              const RQ::Matrix4& transform, uint32_t key,
                                              std::vector<ShapeUserData*>* userBlocks);
// The shape as a body takes it: a transform shape around it when the record is placed off
// the origin or turned (fourth component neither 1 nor -1), else the shape itself. Takes the
// caller's reference to `shape` and answers one to the result (null for a null shape).
PhysicsKit::Shape* WrapPrimitive(PhysicsKit::Shape* shape, const float position[4],
                                 const float rotation[4]);
void FreeShapeUserData(ShapeUserData* block);

class RigidBodyHandle {
 public:
  RigidBodyHandle() = default;
  ~RigidBodyHandle() { Release(); }
  RigidBodyHandle(const RigidBodyHandle&) = delete;
  RigidBodyHandle& operator=(const RigidBodyHandle&) = delete;

  // Releases any body held, then builds one (kind 3 with a definition id other than 0: from
  // the definition; otherwise a primitive of the kind), adds it to the world active and makes
  // `owner` its property 1. Empty afterwards when nothing could be built.
  void Create(const BoundingBox& box, const RigidBodyParams& params, int32_t kind,
              const RQ::Matrix4& transform, uint32_t definitionId, void* owner);
  // Removes the body from the world and frees its shapes' user data; nothing when empty.
  void Release();

  // Drives the body towards the matrix over the step; once it is within 0.01 m and 0.01 of
  // its rotation (either sign of the quaternion), a body that was being driven is stopped.
  void SetTransform(const RQ::Matrix4& matrix, float timeStep);
  void SetCollisionFilterWord(uint32_t word);
  void SetMotionType(int32_t type);
  // The velocity grows by vector x step / mass.
  void ApplyForce(float timeStep, const RQ::Vector3& vector);
  // The velocity grows by scale x vector / mass.
  void ApplyScaledImpulse(float scale, const RQ::Vector3& vector);
  void PlaceAt(const RQ::Matrix4& matrix);
  // Rotation rows and position, last element 1; unchanged when empty.
  void GetTransform(RQ::Matrix4& out) const;
  void GetAabb(RQ::Vector3& min, RQ::Vector3& max) const;
  // 1 for a single shape, the children of a list; 0 when empty.
  int32_t GetShapeCount() const;
  // Child `index`'s block (through a transform wrapper), or the single shape's when the
  // body has no list or the index is out of range; null when empty or without one.
  const ShapeUserData* GetShapeUserData(int32_t index) const;
  void GetParams(RigidBodyParams& out) const;
  void SetParams(const RigidBodyParams& params);
  void SetPushable(bool pushable);
  void RemoveOwner();

  bool HasBody() const { return body_ != nullptr; }
  PhysicsKit::Collidable* Body() const { return body_; }
  bool Moving() const { return moving_ != 0; }

 private:
  // The body's world; a body of a world since released is only forgotten.
  bool Live() const;

  PhysicsKit::Collidable* body_ = nullptr;
  uint64_t world_ = 0;
  uint32_t moving_ = 0;
  std::vector<ShapeUserData*> userBlocks_;
};

class PhantomRef {
 public:
  PhantomRef() = default;
  ~PhantomRef() { Release(); }
  PhantomRef(const PhantomRef&) = delete;
  PhantomRef& operator=(const PhantomRef&) = delete;

  // A sphere phantom with filter word 16 at the matrix, owner as property 1; a phantom held
  // before is released first.
  void CreateSphere(float radius, const RQ::Matrix4& transform, void* owner);
  // A third component below -5000 is raised to -5000.
  void SetPosition(const RQ::Vector3& position);
  void SetCollisionFilterWord(uint32_t word);
  void SetLayer(uint32_t layer) { SetCollisionFilterWord(layer); }
  void Release();

  bool HasPhantom() const { return phantom_ != nullptr; }
  PhysicsKit::Collidable* Phantom() const { return phantom_; }

 private:
  bool Live() const;

  PhysicsKit::Collidable* phantom_ = nullptr;
  uint64_t world_ = 0;
};
