#pragma once

// The hit zones of a character: one oriented box per zone of its hit-box table, each on a
// joint of the skeleton and moved with it, inside a cylinder phantom that ordinary ray casts
// find. A ray that reaches the phantom is cast again against the boxes in the character's own
// space; a hit names the zone by its joint's name hash. Characters with the same table share
// one set, kept in a cache of 20 until level teardown. Main thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "physics/hit_box_table.h"
#include "physics/hit_zone_joints.h"
#include "physics_kit/physics_kit.h"

// The size factors of the four joint groups.
struct HitZoneScaleFactors {
  float head = 1.0f;
  float torso = 1.0f;
  float arms = 1.0f;
  float legs = 1.0f;
};

// Where a new set takes its factors from; the player module installs it (the player tuning
// and the game settings lie above this layer). Null restores the default: every factor 1.0.
using HitZoneScaleSource = HitZoneScaleFactors (*)();
void SetHitZoneScaleSource(HitZoneScaleSource source);
HitZoneScaleFactors CurrentHitZoneScaleFactors();

// The factors of a game from the tuning's twelve (four per difficulty 0 to 2: head, torso,
// arms, legs): in multiplayer, or for a difficulty outside 0 to 2, every factor is 1.0.
HitZoneScaleFactors PickHitZoneScaleFactors(const float (&tuning)[12], bool multiplayer,
                                            int32_t difficulty);

// Half extents scaled by the group of the joint: head and torso on all three axes, arms and
// legs on the two shorter ones; other joints unchanged.
PhysicsKit::Vec3 ScaleHitZoneHalfExtents(uint32_t jointHash, const PhysicsKit::Vec3& half,
                                         const HitZoneScaleFactors& factors);

// The set key: the table, the filter word of the phantom, and one word of the caller's. Sets
// are told apart by the table alone. The skeleton a set's joints are looked up in is no part
// of it: the build reads it once, and the caller's skeleton need not outlive the call.
struct HitZoneSetKey {
  HitBoxTableRef table;
  uint32_t filterWord = 0;
  uintptr_t callerWord = 0;
};

struct HitZone {
  int32_t joint = -1;  // -1: the skeleton lacks it, and the zone keeps its built frame
  uint32_t nameHash = 0;
  PhysicsKit::Vec3 axes[3];  // unit length (or zero) in joint space
  PhysicsKit::Vec3 centre;
  PhysicsKit::Vec3 halfExtents;  // as the table gives them, before any scaling
};

// A zone's box where the skeleton last put it, in the character's space.
struct HitZoneBox {
  PhysicsKit::Vec3 axes[3];
  PhysicsKit::Vec3 centre;
  PhysicsKit::Vec3 halfExtents;  // scaled
};

struct HitZoneRay {
  PhysicsKit::Vec3 from;
  PhysicsKit::Vec3 to;
};

struct HitZoneRayHit {
  float fraction = 1.0f;
  PhysicsKit::Vec3 normal;  // in the space of the ray
  int32_t zone = -1;
  uint32_t zoneHash = 0;
};

class HitZoneSet {
 public:
  // The boxes are as large as the kit's box would be: the convex radius lies outside.
  static constexpr float kConvexRadius = 0.05f;

  // Builds the zones of a table that has been checked, their joints looked up in the skeleton
  // (none without one); the factors scale the boxes.
  HitZoneSet(const HitZoneSetKey& key, const HitBoxTable& table,
             const HitZoneScaleFactors& factors, const HitZoneJoints* skeleton);

  const HitZoneSetKey& Key() const { return key_; }
  int32_t ZoneCount() const { return static_cast<int32_t>(zones_.size()); }
  const HitZone& Zone(int32_t index) const { return zones_[static_cast<size_t>(index)]; }
  const HitZoneBox& Box(int32_t index) const { return boxes_[static_cast<size_t>(index)]; }

  // Moves every zone to its joint's current pose: the joint matrix turned into the physics
  // convention (first row negated, second and third swapped), then the zone's frame times it.
  // A zone whose joint or matrix is missing keeps its frame.
  void UpdateFromSkeleton(const HitZoneJoints& joints);

  // The nearest box the ray (in the character's space) enters.
  bool CastRay(const HitZoneRay& ray, HitZoneRayHit* hit) const;
  // Adds every box the ray enters to the collector (then sorted nearest first); each hit's
  // shape key is its zone and its collidable is `owner`.
  bool CastRayCollector(const HitZoneRay& ray, PhysicsKit::AllHitsRayCollector& collector,
                        const PhysicsKit::Collidable* owner = nullptr) const;

 private:
  HitZoneSetKey key_;
  std::vector<HitZone> zones_;
  std::vector<HitZoneBox> boxes_;
};

constexpr int32_t kHitZoneSetCacheSlots = 20;

// Empties the slots (module initialisation).
void HitZoneSets_Init();
// Releases every cached set and empties the slots (level teardown, shutdown).
void HitZoneSets_ReleaseAll();
// The cached set of the key's table, else a new one in the first empty slot, built on the
// skeleton; null when all slots are taken, or when the table is damaged (one warning per table
// until teardown).
HitZoneSet* HitZoneSets_Find(const HitZoneSetKey& key, const HitZoneJoints* skeleton);
int32_t HitZoneSets_Count();
// Counts the teardowns: a holder of a set can tell that it has been released since.
uint64_t HitZoneSets_Generation();

class HitZonePhantom {
 public:
  static constexpr float kHeight = 1.7f;
  static constexpr float kRadius = 0.7f;
  static constexpr float kConvexRadius = 0.05f;
  // Moves closer than this (squared) leave the kit's phantom where it is.
  static constexpr float kMoveThresholdSquared = 0.0001f;

  struct Info {
    void* owner = nullptr;
    PhysicsKit::World* world = nullptr;
    HitZoneSetKey key;
    // Read only while Create runs, should it build the table's set.
    const HitZoneJoints* skeleton = nullptr;
  };

  HitZonePhantom();
  ~HitZonePhantom() { Release(); }
  HitZonePhantom(const HitZonePhantom&) = delete;
  HitZonePhantom& operator=(const HitZonePhantom&) = delete;

  // Takes the set and adds the cylinder phantom to the world (owner as property 1). Without
  // the world there is no kit phantom; without a set no ray hits.
  void Create(const Info& info);
  void Release();
  void SetCollisionFilterWord(uint32_t word);
  void SetPosition(const PhysicsKit::Vec3& position);
  // The character's world matrix and the skeleton's pose, before a ray is cast.
  void Pose(const float (&world)[16], const HitZoneJoints& joints);

  // The ray in world space; the hit's normal is in world space too.
  bool CastRay(const HitZoneRay& ray, HitZoneRayHit* hit) const;
  bool CastRayCollector(const HitZoneRay& ray, PhysicsKit::AllHitsRayCollector& collector) const;

  // Row vectors, the fourth row the position; kept current by the character.
  float worldMatrix[16];

  // Null once the cache has been emptied since the phantom was made.
  HitZoneSet* Set() const;
  PhysicsKit::Collidable* Phantom() const { return phantom_; }
  const PhysicsKit::Vec3& LastPosition() const { return lastPosition_; }

 private:
  bool ToCharacterSpace(const HitZoneRay& ray, HitZoneRay* local) const;
  PhysicsKit::Vec3 NormalToWorld(const PhysicsKit::Vec3& normal) const;

  void* owner_ = nullptr;
  HitZoneSetKey key_;
  PhysicsKit::Collidable* phantom_ = nullptr;
  uint64_t worldSerial_ = 0;
  HitZoneSet* set_ = nullptr;
  uint64_t setGeneration_ = 0;
  PhysicsKit::Vec3 lastPosition_;
};
