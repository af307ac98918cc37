/*
 * Runs one character through its life: set-up, the per-frame step, hit tests, thrown drops and
 * teardown. Set-up ties the skeleton, animation graph, event sink, render node and two owned
 * shapes together, and the frame step relies on those ties. Each frame advances the graph,
 * measures bounds from the resulting joints and then moves the hit-zone phantom to the body.
 * Bullet hits go through a finer cast against the posed zones, and the hit message is rewritten
 * with the struck joint and point. Heading and world matrix are kept in step by SetHeading, while
 * the variation counters are shared between characters.
 */
#include "player/character/character.h"

#include <cmath>
#include <cstring>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/collision/collision_shapes.h"
#include "object/entity/damage_message.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/props/static_object.h"
#include "object/scene/scene_root.h"
#include "physics/collision_filter.h"
#include "physics/hit_zone_joints.h"
#include "physics/hit_zone_shapes.h"
#include "physics/world_physics.h"
#include "physics_kit/kit_vectors.h"
#include "player/character_factory.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"
#include "weapons/projectiles.h"

namespace {

constexpr float kCharacterPi = 3.14159265358979f;
constexpr float kCharacterTwoPi = 6.28318530717959f;

// The variation counters of the sides: side 2 runs through four, side 1 and the others two.
uint32_t gCharacterSide2Counter = 0;
uint32_t gCharacterSide1Counter = 0;
uint32_t gCharacterOtherSideCounter = 0;

// Held objects' joints stay out of the body's bounds.
bool CharacterBoundsSkipsJoint(uint32_t hash) {
  // The names are hashed once, on the first call, because the test runs for each joint at every
  // bounds update.
  static const uint32_t kSkipped[4] = {Crc32String("JO_gun"), Crc32String("JO_prop"),
                                       Crc32String("JO_object_L"), Crc32String("JO_object_R")};
  for (uint32_t skipped : kSkipped) {
    if (hash == skipped) return true;
  }
  return false;
}

// Identity axes, the default half extents and centre.
CollisionOBB* CharacterDefaultBox() {
  CollisionOBB* box = CollisionOBB::CreateBox();
  if (box == nullptr) return nullptr;
  box->SetAxes(RQ::Vector3(1.0f, 0.0f, 0.0f), RQ::Vector3(0.0f, 1.0f, 0.0f),
               RQ::Vector3(0.0f, 0.0f, 1.0f));
  box->SetHalfExtents(RQ::Vector3(kCharacterDefaultHalfExtents[0], kCharacterDefaultHalfExtents[1],
                                  kCharacterDefaultHalfExtents[2]));
  // With the default numbers the box reaches from z = 0.8 - 0.8 = 0 up to 1.6, so it stands on the
  // character's origin instead of being centred on it.
  box->SetCentre(RQ::Vector3(kCharacterDefaultCentre[0], kCharacterDefaultCentre[1],
                             kCharacterDefaultCentre[2]));
  return box;
}

// The size comes from the destination, so the source must hold a full matrix of floats.
void CharacterCopyMatrix(const float* from, RQ::Matrix4& to) { std::memcpy(to.m, from, sizeof(to.m)); }

bool CharacterFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The word the filters read for a hit: a list child's own word where it has one, else the
// object's.
uint32_t CharacterHitFilterWord(const PhysicsKit::AllHitsRayCollector::Hit& hit) {
  uint32_t word = hit.collidable->filterWord;
  if (const PhysicsKit::Shape* shape = PhysicsKit::BodyShape(hit.collidable)) {
    if (PhysicsKit::GetShapeKind(shape) == PhysicsKit::ShapeKind::kList) {
      PhysicsKit::GetChildFilterWord(shape, hit.shapeKey, &word);
    }
  }
  return word;
}

}  // namespace

CCharacter::CCharacter() : m_animGraph(this) {
  m_renderNode = RenderNodeRef::Create(kSkinnedRenderNodeHash);
}

CCharacter::~CCharacter() {
  QueueDetach(this);
  m_volumeTracker.Unregister();
  // The node was given raw pointers to both shapes, so this reference to it is dropped before they
  // are deleted.
  m_renderNode.Release();
  if (m_pPhantom != nullptr) {
    m_pPhantom->Release();
    ::DestroyInPool(kPoolPhysics, m_pPhantom);
  }
  delete m_pBoundsShape;
  m_pBoundsShape = nullptr;
  delete m_pSecondShape;
  m_pSecondShape = nullptr;
  // The graph must not call back into a character being torn down.
  m_animGraph.m_owner = nullptr;
  // The listener is the sink member, which is declared after the graph and therefore destroyed
  // before it; clearing the pointer keeps the graph's own teardown from reaching a dead sink.
  m_animGraph.m_eventListener = nullptr;
}

void CCharacter::OnReleased() {
  if (CCharacterFactory* factory = CCharacterFactory::Instance()) {
    // The character no longer exists after this call, so nothing may touch its members from here
    // on.
    factory->Destroy(this);
  } else {
    ObjectPool::FreeElement(this);
  }
}

void CCharacter::Update(float dt) {
  const float ticks = dt + m_pendingTicks;
  // Cleared before the animation step, so ticks added while it runs wait for the next frame
  // instead of being lost. A dt of 1 with 2 pending advances the graph by 3 ticks, about 0.05
  // seconds.
  m_pendingTicks = 0.0f;
  UpdateAnimation(ticks);
  UpdateBounds();
  if (m_pPhantom != nullptr) {
    // Read after the animation step because the graph can move and turn the character through its
    // owner calls; an earlier read would leave the phantom a frame behind.
    const RQ::Matrix4& world = GetWorldMatrix();
    std::memcpy(m_pPhantom->worldMatrix, world.m, sizeof(world.m));
    m_pPhantom->SetPosition(PhysicsKit::Vec3{world.m[12], world.m[13], world.m[14]});
  }
}

RQ::Vector3& CCharacter::GetVelocity(RQ::Vector3& out) const {
  out.Set(0.0f, 0.0f, 0.0f);
  return out;
}

bool CCharacter::GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const {
  // The cast is needed because GetPoseSkeleton is a non-const virtual; the lookup here just reads
  // a matrix.
  Kesta::Character::SkeletonInstance* skeleton = const_cast<CCharacter*>(this)->GetPoseSkeleton();
  if (skeleton == nullptr) return false;
  const float* matrix = skeleton->GetJointMatrixByHash(nameHash);
  if (matrix == nullptr) return false;
  // The joint matrix is handed out as the skeleton holds it, without the character's world matrix.
  // TossDropModel shows the extra product needed for a world placement.
  CharacterCopyMatrix(matrix, out);
  return true;
}

void CCharacter::SendScriptMessage(int32_t messageId, uintptr_t data) {
  if (m_pScriptHolder != nullptr) ScriptObject_SendMessage(&m_pScriptHolder, messageId, data, 0);
}

void CCharacter::RotateLocalZ(float angle) { SetHeading(WrapHeading(m_heading + angle)); }

void CCharacter::UpdateSkeletonRoot(const RQ::Matrix4* matrix) {
  // TODO(pending): a root transform from the matrix, once the skeleton instance keeps one;
  // until then only the bind-pose case is answered.
  if (matrix == nullptr) GetSkeleton()->ComputeBindPose(nullptr);
}

const float* CCharacter::GetPoseJointMatrix(int32_t joint) {
  Kesta::Character::SkeletonInstance* skeleton = GetPoseSkeleton();
  // Negative indices are turned away before the cast, which would make -1 into 4294967295. The
  // upper limit is left to MatrixOf.
  if (skeleton == nullptr || joint < 0) return nullptr;
  return skeleton->MatrixOf(static_cast<uint32_t>(joint));
}

void CCharacter::SetupSkeleton() {
  m_words[0] = m_words[1] = 0;
  RQ::Matrix4 identity;
  identity.Identity();
  SetWorldMatrix(identity);
  // Shapes of an earlier set-up go back rather than leak.
  delete m_pBoundsShape;
  m_pBoundsShape = nullptr;
  delete m_pSecondShape;
  m_pSecondShape = nullptr;
  m_collisionLayer = kCharacterNoLayer;
  m_stance = kCharacterDefaultStance;

  // Taken through the virtual GetSkeleton, so a derived class that supplies another skeleton gets
  // its graph bound to that one.
  m_animGraph.m_skeleton = GetSkeleton();
  m_animGraph.m_eventListener = &m_eventSink;
  m_eventSink.owner = this;
  m_pSinkOwner = this;

  // Either creation can give null; the pointer then stays null and is passed to the node as it is.
  if (m_pBoundsShape == nullptr) m_pBoundsShape = CharacterDefaultBox();
  if (m_pSecondShape == nullptr) m_pSecondShape = CollisionOBB::CreateBox();

  if (RenderNode* node = m_renderNode.Get()) {
    node->Activate();
    // The node borrows the shapes and the character stays their owner, so replacing one must also
    // tell the node, as SetBoundsShape and SetSecondShape do.
    node->SetBoundsShape(m_pBoundsShape);
    if (SkinnedRenderNode* skinned = node->AsSkinnedNode()) skinned->SetAuxShape(m_pSecondShape);
  }

  m_volumeTracker.SetOwner(this, 2);
  m_volumeTracker.Register();
  m_side = 0;
  m_variation = 0;
  m_pendingTicks = 0.0f;
}

void CCharacter::CreatePhysicsPhantom(const CharacterShapeSet* shapeSet) {
  // A null set leaves a phantom built earlier in place; it does not remove it.
  if (shapeSet == nullptr) return;
  if (m_pPhantom != nullptr) {
    m_pPhantom->Release();
    ::DestroyInPool(kPoolPhysics, m_pPhantom);
  }
  m_pPhantom = CreateInPool<HitZonePhantom>(kPoolPhysics, "HitZonePhantom");
  // A refused allocation leaves the member null, which Update and the zone casts take as having no
  // phantom.
  if (m_pPhantom == nullptr) return;
  // This adapter lives on the stack and the info block holds its address, so it has to outlive the
  // Create call below.
  const SkeletonInstanceJoints joints(*GetSkeleton());
  HitZonePhantom::Info info;
  info.owner = static_cast<CGameObject*>(this);
  info.world = gPhysicsWorld;
  info.key.table = *shapeSet;
  info.key.filterWord = kCharacterPhantomGroup;
  info.skeleton = &joints;
  m_pPhantom->Create(info);
}

bool CCharacter::CastHitZoneRay(const RQ::Vector3& from, const RQ::Vector3& to,
                                CharacterZoneHit* hit) {
  if (m_pPhantom == nullptr || m_pPhantom->Set() == nullptr) return false;
  // Non-finite end points are refused before the phantom is posed or the physics code sees them.
  if (!CharacterFinite(from) || !CharacterFinite(to)) return false;
  const RQ::Matrix4& body = GetWorldMatrix();
  float world[16];
  std::memcpy(world, body.m, sizeof(world));
  // The zones are posed anew for each cast, from the current body matrix and joints, so the result
  // does not depend on when Update last ran.
  m_pPhantom->Pose(world, SkeletonInstanceJoints(*GetSkeleton()));
  HitZoneRayHit found;
  if (!m_pPhantom->CastRay(HitZoneRay{PhysicsKit::ToKit(from), PhysicsKit::ToKit(to)}, &found)) {
    return false;
  }
  // The negated test turns away a NaN fraction as well as 1.0 and above. A hit exactly at the
  // ray's end therefore counts as a miss.
  if (!(found.fraction < 1.0f)) return false;
  if (hit != nullptr) {
    hit->fraction = found.fraction;
    // The fraction runs along this short ray, not the bullet's segment: for a ray of length 3, a
    // fraction of 0.5 puts the point 1.5 from its start.
    hit->point = from + (to - from) * found.fraction;
    hit->normal = PhysicsKit::FromKit(found.normal);
    hit->jointHash = found.zoneHash;
  }
  return true;
}

bool CCharacter::TestHitZones(CProjectileBullet* bullet, CDamageMessage& message,
                              RQ::Vector3* outPoint, RQ::Vector3* outNormal) {
  if (m_pPhantom == nullptr || bullet == nullptr) return false;
  // The point of the hit being handled on the bullet's kept segment.
  const PhysicsKit::AllHitsRayCollector* hits = bullet->HitCollector();
  const int32_t index = bullet->HitIndex();
  // The sign is tested before the cast to size_t, so a negative index cannot pass as a huge one.
  // Without a valid kept hit, the message's point serves as the start.
  const bool kept = hits != nullptr && index >= 0 && static_cast<size_t>(index) < hits->Count();
  const RQ::Vector3 start = kept ? bullet->CastFrom() : message.point;
  const RQ::Vector3 segment = kept ? bullet->CastTo() - start : RQ::Vector3(0.0f, 0.0f, 0.0f);
  // On a segment of length 10, a hit at fraction 0.4 puts the entry 4 along it; the zone ray then
  // covers the next 3 units of flight, from 4 to 7.
  const RQ::Vector3 from = kept ? start + segment * (*hits)[static_cast<size_t>(index)].fraction
                                : start;
  const RQ::Vector3 to = from + bullet->WorldMatrix().Row(1) * kCharacterZoneRayLength;
  CharacterZoneHit zone;
  if (!CastHitZoneRay(from, to, &zone)) return false;
  if (outPoint != nullptr) *outPoint = zone.point;
  if (outNormal != nullptr) *outNormal = zone.normal;

  // The first later hit of the segment that the cover word takes decides: nearer to the entry
  // than the zone, it covers the zone.
  bool covered = false;
  if (kept) {
    // Both distances are measured from the entry point, since the two casts' fractions refer to
    // rays of different length. They stay squared because they are just compared with each other.
    const float zoneDistance = (zone.point - from).LengthSq();
    for (size_t i = static_cast<size_t>(index) + 1; i < hits->Count(); ++i) {
      const PhysicsKit::AllHitsRayCollector::Hit& later = (*hits)[i];
      if (later.collidable == nullptr ||
          !CGameCollisionFilter::RayHits(kCharacterCoverRayWord, CharacterHitFilterWord(later))) {
        continue;
      }
      const RQ::Vector3 at = start + segment * later.fraction;
      // With the entry at 4 on a segment of 10, a zone 1.5 further gives 2.25 and a later hit at
      // fraction 0.5 gives 1, so the zone is covered. A tie leaves it uncovered.
      covered = zoneDistance > (at - from).LengthSq();
      // The search ends at the first accepted hit even when it does not cover the zone, so the
      // answer depends on the collector's order.
      break;
    }
  }
  // The message and the out values are written even when the zone is covered, so a false answer
  // alone does not mean they are unchanged.
  message.SetHitJoint(zone.jointHash, message.side);
  message.point = zone.point;
  return !covered;
}

void CharacterTossAxes(const RQ::Vector3& velocity, RQ::Vector3* direction, RQ::Vector3* spin) {
  RQ::Vector3 d = velocity;
  // The length is taken in double because squaring a large float could overflow: 1e30 squared is
  // beyond a float but fits a double. A non-finite velocity counts as length 0.
  const double length = CharacterFinite(d) ? d.LengthSqDouble() : 0.0;
  // No direction of its own (or none that Bullet could take): straight up.
  if (!(length > 0.0) || !std::isfinite(length)) {
    d.Set(0.0f, 0.0f, 1.0f);
  } else {
    const double scale = 1.0 / std::sqrt(length);
    d.Set(static_cast<float>(d.x * scale), static_cast<float>(d.y * scale),
          static_cast<float>(d.z * scale));
  }
  // Swapping x and y with one sign changed gives a horizontal vector at right angles to the
  // direction. Velocity (3, 0, 4) gives direction (0.6, 0, 0.8) and, once made unit length, spin
  // axis (0, 1, 0).
  RQ::Vector3 w(-d.y, d.x, 0.0f);
  const double across = w.LengthSqDouble();
  // The limit is on the squared length, so a horizontal part below about 1e-6 counts as vertical
  // and is not blown up by the division.
  if (across > 1e-12) {
    const double scale = 1.0 / std::sqrt(across);
    w.Set(static_cast<float>(w.x * scale), static_cast<float>(w.y * scale), 0.0f);
  } else {
    w.Set(0.0f, 0.0f, 0.0f);
  }
  if (direction != nullptr) *direction = d;
  if (spin != nullptr) *spin = w;
}

bool CCharacter::TossDropModel(uint32_t modelId, const RQ::Vector3& velocity) {
  if (modelId == 0) return false;
  const int32_t model = static_cast<int32_t>(modelId);
  // The thrown flag forced over the record's own flags; a model without a record gives no
  // thrown object.
  const StaticObjectTypeRecord* record = StaticObjectTypes_Find(model);
  if (record == nullptr) return false;
  CStaticObject* spawned = SpawnStaticObject(
      model, nullptr, static_cast<int32_t>(record->flags | kStaticTypeThrownBit));
  if (spawned == nullptr) return false;
  CThrownObject* thrown = spawned->AsThrownObject();
  // The model spawned as something other than a thrown object, so it is destroyed here before
  // failure is reported.
  if (thrown == nullptr) {
    spawned->Destroy(0);
    return false;
  }
  thrown->Reset();
  QueueAttach(thrown, nullptr);
  RQ::Matrix4 placed = GetWorldMatrix();
  if (const float* joint = GetSkeleton()->GetJointMatrixByHash(kCharacterDropJoint)) {
    RQ::Matrix4 jointMatrix;
    CharacterCopyMatrix(joint, jointMatrix);
    // The joint matrix is relative to the character, so it is multiplied by the world matrix to
    // place the drop. Without the joint, the body's own matrix stands.
    RQ::Matrix4::Product(jointMatrix, GetWorldMatrix(), placed);
  }
  thrown->SetWorldMatrix(placed);
  // The order matters: the object is placed first, then made physical, and the impulses come last
  // so that there is a physical object to take them.
  thrown->MakePhysical();
  thrown->AttachContactListener();
  RQ::Vector3 direction;
  RQ::Vector3 spin;
  CharacterTossAxes(velocity, &direction, &spin);
  const float lift = RandomRangeFloat(0.1f, 0.8f);
  const float strength = RandomRangeFloat(5.0f, 15.0f);
  const float turn = RandomRangeFloat(0.0f, 2.0f);
  // The vertical push comes from the random lift, not from direction.z: strength 10 and lift 0.5
  // give 5 upward. A velocity with no horizontal part therefore still tosses the drop upward,
  // without spin.
  thrown->ApplyImpulses(
      RQ::Vector3(direction.x * strength, direction.y * strength, lift * strength), spin * turn);
  thrown->SetFadeOutAtEnd(true);
  return true;
}

bool CharacterAttachModel(CCharacter& character, uint32_t modelId, const char* jointName,
                          uint32_t markerHash) {
  CStaticObject* prop = SpawnStaticObjectEx(static_cast<int32_t>(modelId), 0, -1, 0, 0, -1);
  if (prop == nullptr) return false;
  // TODO(pending): an object's bounds come with its model's shape instance. What hangs at a
  // joint needs one, so an object without gets a box of the size (as the soldier's do).
  if (prop->GetCollisionShape() == nullptr) {
    if (CollisionOBB* box = CollisionOBB::CreateBox()) {
      box->SetHalfExtents(RQ::Vector3(0.1f, 0.1f, 0.1f));
      prop->SetBoundShapes(box, nullptr);
    }
  }
  // The plain character's AttachAtJoint refuses everything, so a prop stays hung just for classes
  // that override it.
  if (character.AttachAtJoint(prop, jointName, markerHash)) return true;
  // Refused: the prop would otherwise stand in the pool with nobody to free it.
  prop->Destroy(0);
  return false;
}

void CCharacter::SetScale(float scale) {
  m_scale = scale;
  // The scale is kept twice: the skeleton takes its own copy, while UpdateBounds multiplies by the
  // character's. Changing one alone would make the bounds disagree with the skeleton.
  GetSkeleton()->scale = scale;
}

void CCharacter::UpdateAnimation(float ticks) {
  m_animGraph.Update(ticks * kCharacterTickSeconds, nullptr, nullptr);
}

void CCharacter::UpdateBounds() {
  Kesta::Character::SkeletonInstance* skeleton = GetSkeleton();
  const Kesta::Character::Skeleton* data = skeleton->GetSkeleton();
  const float* root = skeleton->MatrixOf(0);
  if (data == nullptr || root == nullptr) return;
  // The box starts at the root joint's position, elements 12 to 14 of its matrix, so it is valid
  // even if the other joints are skipped.
  RQ::Vector3 low(root[12], root[13], root[14]);
  RQ::Vector3 high = low;
  const uint32_t count = skeleton->JointCount();
  // Hashes come from the skeleton data and matrices from the instance, so the loop stays within
  // the smaller of the two joint counts.
  for (uint32_t joint = 0; joint < count && joint < data->JointCount(); ++joint) {
    if (CharacterBoundsSkipsJoint(data->GetJoint(joint).hash)) continue;
    const float* matrix = skeleton->MatrixOf(joint);
    if (matrix == nullptr) break;
    // fmin and fmax return the other operand when one is NaN, so a bad joint coordinate does not
    // spoil the box.
    low.Set(std::fmin(low.x, matrix[12]), std::fmin(low.y, matrix[13]),
            std::fmin(low.z, matrix[14]));
    high.Set(std::fmax(high.x, matrix[12]), std::fmax(high.y, matrix[13]),
             std::fmax(high.z, matrix[14]));
  }
  // The unscaled corners are stored and the scaled ones passed on: with a top of 1.8 and a scale
  // of 0.5, BoundsMax keeps 1.8 while SetBoundsFromCorners receives 0.9.
  m_boundsMin = low;
  m_boundsMax = high;
  SetBoundsFromCorners(RQ::Vector3(low.x * m_scale, low.y * m_scale, low.z * m_scale),
                       RQ::Vector3(high.x * m_scale, high.y * m_scale, high.z * m_scale));
}

void CCharacter::ResetOrientation() {
  RQ::Matrix4 identity;
  identity.Identity();
  // Identity also clears the translation, so despite the name this moves the character to the
  // origin.
  SetWorldMatrix(identity);
  m_heading = 0.0f;
}

void CCharacter::AddSpineSolver() { GetAnimGraph()->AddSpineAimSolver(); }
void CCharacter::AddHeadSolver() { GetAnimGraph()->AddHeadLookSolver(); }
void CCharacter::AddWeaponSolver() { GetAnimGraph()->AddMagazineSolver(); }

// Kept for the multiplayer rules: a plain character has no respawn of its own.
void CCharacter::NotifyWaitingForRespawn() {}
bool CCharacter::WantsRespawn() const { return false; }
void CCharacter::SetRespawnAtOnce() {}
void CCharacter::RespawnFromSlot(const PlayerSlot&) {}

void CCharacter::GetPosition(float* out3) {
  const RQ::Matrix4& world = GetWorldMatrix();
  out3[0] = world.m[12];
  out3[1] = world.m[13];
  out3[2] = world.m[14];
}

void CCharacter::SetPosition(const float* position3) {
  SetPosition(RQ::Vector3(position3[0], position3[1], position3[2]));
}

void CCharacter::SetHeading(float heading) {
  m_heading = WrapHeading(heading);
  RQ::Matrix4 world = GetWorldMatrix();
  const float c = std::cos(m_heading);
  const float s = std::sin(m_heading);
  // The rows are the body's axes in world space. At a heading of pi/2, the x axis becomes (0, 1,
  // 0) and the y axis (-1, 0, 0).
  const float rows[3][3] = {{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
  for (int row = 0; row < 3; ++row) {
    // Just the 3x3 part is written, which keeps the position in elements 12 to 14; earlier tilt or
    // scale in the axes is replaced.
    for (int column = 0; column < 3; ++column) world.m[4 * row + column] = rows[row][column];
  }
  SetWorldMatrix(world);
}

void CCharacter::GetWorldMatrix(float* out16) {
  std::memcpy(out16, GetWorldMatrix().m, sizeof(float) * 16);
}

void CCharacter::SetSide(uint32_t side) {
  m_side = side;
  if (side == 2) {
    // The counter's value is taken first and then advanced, so five characters put on side 2 after
    // a reset get 0, 1, 2, 3, 0. Calling SetSide again on the same character uses up another
    // value.
    m_variation = gCharacterSide2Counter;
    gCharacterSide2Counter = (gCharacterSide2Counter + 1) % 4;
  } else if (side == 1) {
    m_variation = gCharacterSide1Counter;
    gCharacterSide1Counter = (gCharacterSide1Counter + 1) % 2;
  } else {
    // Sides other than 1 and 2 share this counter, so one character on side 0 and the next on side
    // 3 get 0 and 1.
    m_variation = gCharacterOtherSideCounter;
    gCharacterOtherSideCounter = (gCharacterOtherSideCounter + 1) % 2;
  }
}

void CCharacter::ResetSideCounters() {
  gCharacterSide2Counter = 0;
  gCharacterSide1Counter = 0;
  gCharacterOtherSideCounter = 0;
}

float CCharacter::WrapHeading(float angle) {
  // A non-finite angle would never leave the loops.
  if (!std::isfinite(angle)) return 0.0f;
  // Beyond 64 turns, about 402 radians, one remainder call brings the angle into range. Stepping
  // could take very long there, or never end once 2 pi is lost in the float's rounding. Smaller
  // angles take the loops: 4.0 becomes about -2.283.
  if (std::fabs(angle) > 64.0f * kCharacterTwoPi) angle = std::remainder(angle, kCharacterTwoPi);
  while (angle > kCharacterPi) angle -= kCharacterTwoPi;
  while (angle < -kCharacterPi) angle += kCharacterTwoPi;
  return angle;
}

CollisionShape* CCharacter::CreateDefaultBoundsShape() { return CharacterDefaultBox(); }

void CCharacter::SetBoundsShape(CollisionShape* shape) {
  // Setting the shape already held must not delete it, hence the comparison. Otherwise the
  // character takes ownership of the new one, and null leaves it without bounds.
  if (m_pBoundsShape != shape) delete m_pBoundsShape;
  m_pBoundsShape = shape;
  if (RenderNode* node = m_renderNode.Get()) node->SetBoundsShape(shape);
}

void CCharacter::SetSecondShape(CollisionShape* shape) {
  if (m_pSecondShape != shape) delete m_pSecondShape;
  m_pSecondShape = shape;
  if (RenderNode* node = m_renderNode.Get()) {
    // A node that is not skinned never hears of the second shape; the character still owns it and
    // returns it from GetSecondaryCollisionShape.
    if (SkinnedRenderNode* skinned = node->AsSkinnedNode()) skinned->SetAuxShape(shape);
  }
}
