/*
 * Tests rays against the oriented boxes that follow a character's joints. HitZoneSets_Find builds
 * a HitZoneSet from a hit-box table or returns the cached one for the same table, and
 * HitZonePhantom pairs it with a cylinder in the physics world. Pose stores the character's world
 * matrix and moves the boxes, which lie in character space, so a cast takes the ray into that
 * space and turns the normals back. Phantoms with the same table share one set and its boxes, so a
 * character has to be posed right before casts against it.
 */
#include "physics/hit_zone_shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/name_hash.h"
#include "physics_kit/kit_vectors.h"
#include "platform/print.h"

using PhysicsKit::Vec3;

namespace {

HitZoneScaleFactors DefaultHitZoneScaleFactors() { return HitZoneScaleFactors{}; }
HitZoneScaleSource gHitZoneScaleSource = &DefaultHitZoneScaleFactors;

std::array<std::unique_ptr<HitZoneSet>, kHitZoneSetCacheSlots> gHitZoneSets;
// Tables refused since the last teardown: every character of a level asks for its table, and
// a damaged one is reported once.
std::vector<const uint8_t*> gRefusedHitBoxTables;
uint64_t gHitZoneSetGeneration = 0;

enum class HitZoneScaleGroup { kNone, kHead, kTorso, kArms, kLegs };

// Sorts a joint into the group whose scale factor applies; a hash not named here belongs to none
// and stays unscaled. The leg hashes are computed once, on the first call that gets that far.
HitZoneScaleGroup GroupOfJoint(uint32_t hash) {
  switch (hash) {
    case 0x380f1ca5u:  // neck
    case 0xbfed3c6au:  // head
      return HitZoneScaleGroup::kHead;
    case 0x8eda8de5u:  // "JO_pelvis"
    case 0x9c800fd7u:  // lumbar
    case 0xde46b4d6u:  // thoracic
      return HitZoneScaleGroup::kTorso;
    case 0x66090953u:  // shoulders
    case 0x9c063430u:
    case 0xd2c78f4du:  // elbows
    case 0x28c8b22eu:
    case 0x7403062eu:  // wrists
    case 0x8e0c3b4du:
      return HitZoneScaleGroup::kArms;
    default:
      break;
  }
  static const uint32_t kLegJoints[] = {
      Crc32String("JO_hip_L"),  Crc32String("JO_hip_R"),   Crc32String("JO_knee_L"),
      Crc32String("JO_knee_R"), Crc32String("JO_ankle_L"), Crc32String("JO_ankle_R")};
  for (uint32_t leg : kLegJoints) {
    if (hash == leg) return HitZoneScaleGroup::kLegs;
  }
  return HitZoneScaleGroup::kNone;
}

float Component(const Vec3& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

Vec3 FromFloats(const float (&f)[3]) { return {f[0], f[1], f[2]}; }
Vec3 RowOf(const float* m, int row) { return {m[row * 4], m[row * 4 + 1], m[row * 4 + 2]}; }

// v (a row vector) times the 3x3 rows.
Vec3 TimesRows(const Vec3& v, const Vec3 (&rows)[3]) {
  return Add(Add(Scale(rows[0], v.x), Scale(rows[1], v.y)), Scale(rows[2], v.z));
}

// Where the ray enters the box, as a fraction of the segment with the entry face's normal;
// false when it misses, starts inside or enters past the segment's end.
bool EnterBox(const HitZoneBox& box, const HitZoneRay& ray, float* fraction, Vec3* normal) {
  const Vec3 start = Sub(ray.from, box.centre);
  const Vec3 direction = Sub(ray.to, ray.from);
  float enter = -std::numeric_limits<float>::infinity();
  float leave = std::numeric_limits<float>::infinity();
  int enterAxis = -1;
  float enterSign = 0.0f;
  for (int i = 0; i < 3; ++i) {
    // The box grows by the convex radius on each side, so hits lie that far outside the stored
    // size.
    const float extent = Component(box.halfExtents, i) + HitZoneSet::kConvexRadius;
    const float origin = Dot(start, box.axes[i]);
    const float step = Dot(direction, box.axes[i]);
    // The ray runs parallel to this pair of faces: it must already lie between them, and skipping
    // the rest avoids a division by zero.
    if (step == 0.0f) {
      if (!(std::fabs(origin) <= extent)) return false;
      continue;
    }
    // The fractions at which the ray crosses the two faces. With extent 1, origin -3 and step 4
    // they are 0.5 and 1.0; a negative step gives them in reverse order, so they are swapped and
    // the entry face is the positive one.
    float near = (-extent - origin) / step;
    float far = (extent - origin) / step;
    float sign = -1.0f;  // entering through the face on the negative side
    if (near > far) {
      std::swap(near, far);
      sign = 1.0f;
    }
    if (near > enter) {
      enter = near;
      enterAxis = i;
      enterSign = sign;
    }
    leave = std::min(leave, far);
    if (!(enter <= leave)) return false;
  }
  // A ray enters through a face: one that starts inside (or never crosses one) takes no hit.
  if (enterAxis < 0 || !(enter >= 0.0f) || !(enter <= 1.0f)) return false;
  *fraction = enter;
  *normal = Scale(box.axes[enterAxis], enterSign);
  return true;
}

}  // namespace

// Null brings back the default source, so the pointer can always be called.
void SetHitZoneScaleSource(HitZoneScaleSource source) {
  gHitZoneScaleSource = source != nullptr ? source : &DefaultHitZoneScaleFactors;
}

HitZoneScaleFactors CurrentHitZoneScaleFactors() { return gHitZoneScaleSource(); }

HitZoneScaleFactors PickHitZoneScaleFactors(const float (&tuning)[12], bool multiplayer,
                                            int32_t difficulty) {
  // Multiplayer and difficulties outside 0 to 2 get the default factors. Otherwise each difficulty
  // has four values in a row: difficulty 1 reads tuning[4] to tuning[7].
  if (multiplayer || difficulty < 0 || difficulty > 2) return HitZoneScaleFactors{};
  const float* row = tuning + difficulty * 4;
  return HitZoneScaleFactors{row[0], row[1], row[2], row[3]};
}

Vec3 ScaleHitZoneHalfExtents(uint32_t jointHash, const Vec3& half,
                             const HitZoneScaleFactors& factors) {
  Vec3 h = half;
  switch (GroupOfJoint(jointHash)) {
    case HitZoneScaleGroup::kHead: return Scale(h, factors.head);
    case HitZoneScaleGroup::kTorso: return Scale(h, factors.torso);
    case HitZoneScaleGroup::kNone: return h;
    case HitZoneScaleGroup::kArms:
    case HitZoneScaleGroup::kLegs: break;
  }
  // Limbs are scaled only across their length, so the longest axis keeps its extent: with a factor
  // of 2, halves of 1, 5, 1 become 2, 5, 2. Of tied longest axes the later one keeps its extent,
  // so 3, 3, 1 becomes 6, 3, 2.
  const float f =
      GroupOfJoint(jointHash) == HitZoneScaleGroup::kArms ? factors.arms : factors.legs;
  // The two shorter axes, ties going as the stored tables expect.
  if (h.x > h.y && h.x > h.z) {
    h.y *= f;
    h.z *= f;
  } else if (h.x > h.y || !(h.y > h.z)) {
    h.x *= f;
    h.y *= f;
  } else {
    h.x *= f;
    h.z *= f;
  }
  return h;
}

// zones_ and boxes_ share one index, which is also the zone number a hit reports. A zone keeps the
// stored, joint-space values; its box holds what rays are tested against and is rewritten by
// updates.
HitZoneSet::HitZoneSet(const HitZoneSetKey& key, const HitBoxTable& table,
                       const HitZoneScaleFactors& factors, const HitZoneJoints* skeleton)
    : key_(key) {
  const uint32_t count = table.Count();
  zones_.resize(count);
  boxes_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const HitBoxRecord record = table.Record(i);
    HitZone& zone = zones_[i];
    zone.nameHash = Crc32String(table.JointName(i));
    // Without a skeleton, or without this joint, the index is -1 and UpdateFromSkeleton leaves the
    // box as built here.
    zone.joint = skeleton != nullptr ? skeleton->FindJoint(zone.nameHash) : -1;
    zone.axes[0] = Normalised(FromFloats(record.axisX));
    zone.axes[1] = Normalised(FromFloats(record.axisY));
    zone.axes[2] = Normalised(FromFloats(record.axisZ));
    zone.centre = FromFloats(record.centre);
    zone.halfExtents = Scale(FromFloats(record.size), 0.5f);
    // Built at the character's origin, unturned, until the skeleton first places it.
    HitZoneBox& box = boxes_[i];
    box.axes[0] = {1.0f, 0.0f, 0.0f};
    box.axes[1] = {0.0f, 1.0f, 0.0f};
    box.axes[2] = {0.0f, 0.0f, 1.0f};
    box.centre = Vec3{};
    // Scaled only here: sizes 0.4, 0.2, 1.0 give halves 0.2, 0.1, 0.5 before the factor. Updates
    // change axes and centre only, so new factors need a new set.
    box.halfExtents = ScaleHitZoneHalfExtents(zone.nameHash, zone.halfExtents, factors);
  }
}

void HitZoneSet::UpdateFromSkeleton(const HitZoneJoints& joints) {
  for (size_t i = 0; i < zones_.size(); ++i) {
    const HitZone& zone = zones_[i];
    if (zone.joint < 0) continue;
    const float* m = joints.JointMatrix(zone.joint);
    if (m == nullptr) continue;
    // The animation's axes to the physics': the first axis turned round, the second and
    // third exchanged; the position row stays.
    const Vec3 rows[3] = {Scale(RowOf(m, 0), -1.0f), RowOf(m, 2), RowOf(m, 1)};
    const Vec3 position = RowOf(m, 3);
    HitZoneBox& box = boxes_[i];
    for (int axis = 0; axis < 3; ++axis) {
      // With an identity joint matrix a vector 1, 2, 3 becomes -1, 3, 2. Normalising takes out
      // scale carried by the matrix.
      box.axes[axis] = Normalised(TimesRows(zone.axes[axis], rows));
    }
    box.centre = Add(TimesRows(zone.centre, rows), position);
  }
}

bool HitZoneSet::CastRay(const HitZoneRay& ray, HitZoneRayHit* hit) const {
  bool found = false;
  HitZoneRayHit best;
  for (size_t i = 0; i < boxes_.size(); ++i) {
    float fraction = 0.0f;
    Vec3 normal;
    if (!EnterBox(boxes_[i], ray, &fraction, &normal)) continue;
    // On equal fractions the zone with the lower index stays.
    if (found && !(fraction < best.fraction)) continue;
    found = true;
    best.fraction = fraction;
    best.normal = normal;
    best.zone = static_cast<int32_t>(i);
    best.zoneHash = zones_[i].nameHash;
  }
  if (found && hit != nullptr) *hit = best;
  return found;
}

// Reports each box the ray enters, with the zone index as shape key, and sorts at the end since
// the boxes are tested in table order. `owner` is passed on as given.
bool HitZoneSet::CastRayCollector(const HitZoneRay& ray,
                                  PhysicsKit::AllHitsRayCollector& collector,
                                  const PhysicsKit::Collidable* owner) const {
  bool found = false;
  for (size_t i = 0; i < boxes_.size(); ++i) {
    float fraction = 0.0f;
    Vec3 normal;
    if (!EnterBox(boxes_[i], ray, &fraction, &normal)) continue;
    collector.Add({fraction, normal, owner, static_cast<uint32_t>(i)});
    found = true;
  }
  if (found) collector.SortByFraction();
  return found;
}

// The refused addresses are forgotten with the sets, because later data may lie at the same
// address. Raising the generation makes HitZonePhantom::Set answer null for phantoms created
// before.
void HitZoneSets_Init() {
  for (auto& slot : gHitZoneSets) slot.reset();
  gRefusedHitBoxTables.clear();
  ++gHitZoneSetGeneration;
}

uint64_t HitZoneSets_Generation() { return gHitZoneSetGeneration; }

void HitZoneSets_ReleaseAll() { HitZoneSets_Init(); }

// Compares tables by address alone: a set found here keeps the scale factors and joint indices it
// was built with, whatever `skeleton` is passed now. With every slot taken, a new table gets null.
HitZoneSet* HitZoneSets_Find(const HitZoneSetKey& key, const HitZoneJoints* skeleton) {
  const uint8_t* identity = key.table.Identity();
  if (identity == nullptr) return nullptr;
  std::unique_ptr<HitZoneSet>* empty = nullptr;
  for (auto& slot : gHitZoneSets) {
    if (!slot) {
      if (empty == nullptr) empty = &slot;
      continue;
    }
    if (slot->Key().table.Identity() == identity) return slot.get();
  }
  if (empty == nullptr) return nullptr;
  std::string error;
  const std::optional<HitBoxTable> table = HitBoxTable::View(key.table, &error);
  if (!table) {
    if (std::find(gRefusedHitBoxTables.begin(), gRefusedHitBoxTables.end(), identity) ==
        gRefusedHitBoxTables.end()) {
      gRefusedHitBoxTables.push_back(identity);
      PRINT_alert("WARNING: %s; its characters have no hit zones\n", error.c_str());
    }
    return nullptr;
  }
  *empty = std::make_unique<HitZoneSet>(key, *table, CurrentHitZoneScaleFactors(), skeleton);
  return empty->get();
}

int32_t HitZoneSets_Count() {
  return static_cast<int32_t>(
      std::count_if(gHitZoneSets.begin(), gHitZoneSets.end(), [](const auto& s) { return !!s; }));
}

HitZonePhantom::HitZonePhantom() {
  for (int i = 0; i < 16; ++i) worldMatrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  const float far = std::numeric_limits<float>::max();
  lastPosition_ = {far, far, far};
}

// Looks up the set before the world is checked, so zones can be hit even when no phantom is made.
// The last position is reset because the new phantom starts at the origin: SetPosition would
// otherwise skip a position it had already seen.
void HitZonePhantom::Create(const Info& info) {
  Release();
  const float far = std::numeric_limits<float>::max();
  lastPosition_ = {far, far, far};
  owner_ = info.owner;
  key_ = info.key;
  set_ = HitZoneSets_Find(info.key, info.skeleton);
  setGeneration_ = gHitZoneSetGeneration;
  if (info.world == nullptr || info.world != PhysicsKit::GetPhysicsWorld()) return;
  PhysicsKit::Shape* cylinder =
      PhysicsKit::MakeCylinder({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, kHeight}, kRadius, kConvexRadius);
  phantom_ = PhysicsKit::AddShapePhantom(cylinder, {0.0f, 0.0f, 0.0f}, PhysicsKit::Quat{},
                                         info.key.filterWord);
  // The phantom holds its own reference.
  PhysicsKit::RemoveReference(cylinder);
  if (phantom_ == nullptr) return;
  // Recorded so that Release can tell this world from a later one.
  worldSerial_ = PhysicsKit::WorldSerial();
  phantom_->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(info.owner));
  // A shot fired point-blank starts within the cylinder (a cast begins 0.25 behind the
  // muzzle): it must still reach the zones.
  PhysicsKit::SetPhantomHitFromInside(phantom_, true);
}

HitZoneSet* HitZonePhantom::Set() const {
  // A phantom that outlives its level's sets must not reach into a released one.
  return setGeneration_ == gHitZoneSetGeneration ? set_ : nullptr;
}

void HitZonePhantom::Release() {
  // A world released since has freed the phantom with everything else.
  if (phantom_ != nullptr && PhysicsKit::HasPhysicsWorld() &&
      PhysicsKit::WorldSerial() == worldSerial_) {
    PhysicsKit::RemoveBody(phantom_);
  }
  phantom_ = nullptr;
  set_ = nullptr;
}

void HitZonePhantom::SetCollisionFilterWord(uint32_t word) {
  key_.filterWord = word;
  if (phantom_ == nullptr) return;
  phantom_->filterWord = word;
  PhysicsKit::RefreshFiltering(phantom_);
}

// Small moves are compared with the last position applied, so slow drift adds up until it passes
// the threshold. A NaN position fails the comparison and is ignored.
void HitZonePhantom::SetPosition(const Vec3& position) {
  const Vec3 d = Sub(position, lastPosition_);
  // The difference from the largest float overflows to infinity: the first place always moves.
  if (!(Dot(d, d) > kMoveThresholdSquared)) return;
  lastPosition_ = position;
  if (phantom_ != nullptr) PhysicsKit::SetTransform(phantom_, position, PhysicsKit::Quat{});
}

void HitZonePhantom::Pose(const float (&world)[16], const HitZoneJoints& joints) {
  std::copy(world, world + 16, worldMatrix);
  if (HitZoneSet* set = Set()) set->UpdateFromSkeleton(joints);
}

bool HitZonePhantom::ToCharacterSpace(const HitZoneRay& ray, HitZoneRay* local) const {
  // p_world = p_local x R + t with row vectors, so p_local = (p_world - t) x R^-1.
  const float* m = worldMatrix;
  const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
               k = m[10];
  const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
  // A flattened matrix has no inverse; the negated test also rejects NaN. The callers then report
  // no hit, and `local` stays unwritten.
  if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return false;
  const double inv[9] = {(e * k - f * h) / det, (c * h - b * k) / det, (b * f - c * e) / det,
                         (f * g - d * k) / det, (a * k - c * g) / det, (c * d - a * f) / det,
                         (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
  const Vec3 t = RowOf(m, 3);
  auto toLocal = [&inv, &t](const Vec3& p) {
    // With no rotation and a translation of 10, 0, 0, a world point 12, 0, 0 becomes 2, 0, 0.
    const Vec3 q = Sub(p, t);
    return Vec3{static_cast<float>(q.x * inv[0] + q.y * inv[3] + q.z * inv[6]),
                static_cast<float>(q.x * inv[1] + q.y * inv[4] + q.z * inv[7]),
                static_cast<float>(q.x * inv[2] + q.y * inv[5] + q.z * inv[8])};
  };
  local->from = toLocal(ray.from);
  local->to = toLocal(ray.to);
  return true;
}

// A normal is a direction, so the translation row is left out.
Vec3 HitZonePhantom::NormalToWorld(const Vec3& normal) const {
  const Vec3 rows[3] = {RowOf(worldMatrix, 0), RowOf(worldMatrix, 1), RowOf(worldMatrix, 2)};
  return Normalised(TimesRows(normal, rows));
}

// The fraction needs no conversion, since an affine map keeps ratios along a line. `hit` is
// written only on success.
bool HitZonePhantom::CastRay(const HitZoneRay& ray, HitZoneRayHit* hit) const {
  HitZoneRay local;
  HitZoneSet* set = Set();
  if (set == nullptr || !ToCharacterSpace(ray, &local)) return false;
  HitZoneRayHit found;
  if (!set->CastRay(local, &found)) return false;
  found.normal = NormalToWorld(found.normal);
  if (hit != nullptr) *hit = found;
  return true;
}

bool HitZonePhantom::CastRayCollector(const HitZoneRay& ray,
                                      PhysicsKit::AllHitsRayCollector& collector) const {
  HitZoneRay local;
  HitZoneSet* set = Set();
  if (set == nullptr || !ToCharacterSpace(ray, &local)) return false;
  // A collector of its own, because the normals must be turned to world space before the caller
  // sees them.
  PhysicsKit::AllHitsRayCollector inSpace;
  if (!set->CastRayCollector(local, inSpace, phantom_)) return false;
  for (const auto& h : inSpace) {
    collector.Add({h.fraction, NormalToWorld(h.normal), h.collidable, h.shapeKey});
  }
  // Sorts again, since the caller's collector may already hold hits from elsewhere.
  collector.SortByFraction();
  return true;
}
