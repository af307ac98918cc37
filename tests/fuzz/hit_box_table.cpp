// Fuzz target for hit-box tables: the input is an animation data image with the table at its
// start. A table the view accepts must build a set of exactly its boxes; the set is posed on
// a skeleton that knows some of the joints, and rays are cast through it. A refused table
// builds no set.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/name_hash.h"
#include "physics/hit_box_table.h"
#include "physics/hit_zone_shapes.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "hit box table check failed: %s\n", what);
    abort();
  }
}

// Knows the head and the pelvis, with turned and shifted matrices.
class FuzzJoints final : public HitZoneJoints {
 public:
  FuzzJoints() {
    for (int j = 0; j < 2; ++j) {
      float* m = matrices_[j];
      const float c = std::cos(0.3f + j), s = std::sin(0.3f + j);
      const float rows[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0.1f, 0, 1.0f + 0.5f * j, 1};
      for (int i = 0; i < 16; ++i) m[i] = rows[i];
    }
  }
  int32_t FindJoint(uint32_t hash) const override {
    if (hash == Crc32String("JO_pelvis")) return 0;
    if (hash == Crc32String("JO_head")) return 1;
    if (hash == Crc32String("JO_neck")) return 7;  // a joint without a matrix
    return -1;
  }
  const float* JointMatrix(int32_t joint) const override {
    return joint >= 0 && joint < 2 ? matrices_[joint] : nullptr;
  }

 private:
  float matrices_[2][16];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);
  const HitBoxTableRef ref{ImageView(image.data(), image.size()), 0};
  const bool valid = HitBoxTable::View(ref, nullptr).has_value();
  FuzzJoints joints;
  HitZoneSets_Init();
  HitZoneSet* set = HitZoneSets_Find({ref, 18, 0}, &joints);
  Check((set != nullptr) == (valid && size > 0), "a set exactly for an accepted table");
  if (set != nullptr) {
    Check(set->ZoneCount() == static_cast<int32_t>(image[2]), "one zone per box");
    Check(HitZoneSets_Find({ref, 18, 0}, &joints) == set, "the table's set is shared");
    set->UpdateFromSkeleton(joints);
    const HitZoneRay rays[] = {{{-5, 0, 1.5f}, {5, 0, 1.5f}}, {{0, 0, 4}, {0, 0, -1}},
                               {{0.05f, 0.05f, 1.0f}, {0.05f, 0.05f, 1.0f}}};
    for (const HitZoneRay& ray : rays) {
      HitZoneRayHit hit;
      if (set->CastRay(ray, &hit)) {
        Check(hit.zone >= 0 && hit.zone < set->ZoneCount(), "the hit names a zone");
        Check(hit.fraction >= 0.0f && hit.fraction <= 1.0f, "the hit lies on the ray");
        Check(hit.zoneHash == set->Zone(hit.zone).nameHash, "the hit carries its zone's hash");
      }
      PhysicsKit::AllHitsRayCollector all;
      set->CastRayCollector(ray, all);
      for (const auto& h : all) Check(h.shapeKey < static_cast<uint32_t>(set->ZoneCount()), "key");
    }
  }
  HitZoneSets_ReleaseAll();
  Check(HitZoneSets_Count() == 0, "teardown empties the cache");
  return 0;
}
