// Fuzz target for the level's script data: the input is a script-data block. The tree check
// either refuses it, and then binding refuses it too, or every look-up stays inside it: the
// cell found for points read from the input lies in the block, and a tracker walked through
// those points reads only cells of the tree and masks of at most its cell's entries.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "object/entity/volume_tracker.h"

namespace {

constexpr uint32_t kWorldCount = 100;

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "script data check failed: %s\n", what);
    abort();
  }
}

class Walker : public CGameObject {
 public:
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = position;
    return out;
  }
  void OnReleased() override {}
  RQ::Vector3 position;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Own copy, so that a read past the input's end is seen by the sanitizers.
  const std::vector<uint8_t> block(data, data + size);
  std::string error;
  const bool sound = VolumeTree_Validate(block.data(), block.size(), kWorldCount, &error);
  Check(sound == error.empty(), "a refusal has its reason");
  Check(VolumeTree_Set(block.data(), block.size(), false, kWorldCount) == sound,
        "binding agrees with the check");
  if (!sound) {
    Check(!VolumeTree_IsSet(), "a refused tree is not bound");
    return 0;
  }
  VolumeTrackerWorld world;
  world.entry = [](uint32_t index) -> WorldEntry* {
    Check(index < kWorldCount, "entries stay in the world");
    return nullptr;
  };
  VolumeTracker_InstallWorld(world);
  Walker owner;
  CVolumeTracker tracker;
  tracker.SetOwner(&owner, 0);
  tracker.Register();
  // Points from the input, and a few fixed ones on and around the origin.
  std::vector<RQ::Vector3> points = {{0, 0, 0}, {-1e6f, 0, 1e6f}, {1e6f, -1e6f, 0}};
  for (std::size_t at = 0; at + 12 <= size && points.size() < 64; at += 12) {
    float xyz[3];
    std::memcpy(xyz, data + at, sizeof xyz);
    points.emplace_back(xyz[0], xyz[1], xyz[2]);
  }
  for (const RQ::Vector3& point : points) {
    const uint32_t cell = VolumeTree_FindCell(point);
    if (VolumeTree_IsSet()) {
      Check(cell != 0 && cell + kVolumeCellSize <= size, "the cell lies in the block");
    }
    // Far enough from the last point for a look-up each time.
    owner.position = RQ::Vector3(point.x, point.y, point.z + 10.0f * static_cast<float>(cell % 7));
    VolumeTracker_UpdateAll();
  }
  VolumeTracker_ClearAll();
  VolumeTree_Clear();
  VolumeTracker_InstallWorld(VolumeTrackerWorld());
  return 0;
}
