// Fuzz target for skeleton blocks: the input is registered as a skeleton's data; when it
// registers, an instance takes it (posing the bind pose), its joints are looked up by name and
// by hash, and its bounds are taken (the pool has room for its matrices). A block is refused whole or posed without reading outside
// the input.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "anim/anim_registry.h"
#include "anim/skeleton.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace kc = Kesta::Character;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PRINT_setchannel(kPrintChannelAlert, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The instance's matrices come from the ANIM pool. Started at the first input, after the
  // fuzzer's own set-up (its buffers would not fit the EXTERN pool of the pools' backing).
  static const bool started = (MemoryManager_Startup(), true);
  (void)started;
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> block(data, data + size);
  const kc::Skeleton* skeleton = kc::RegisterSkeletonData(block.data(), static_cast<uint32_t>(block.size()));
  if (skeleton != nullptr) {
    if (skeleton->JointCount() == 0 || skeleton->JointCount() > kc::kMaxSkeletonJoints) abort();
    kc::SkeletonInstance instance;
    instance.SetSkeleton(skeleton);
    for (uint32_t j = 0; j < skeleton->JointCount(); ++j) {
      if (skeleton->GetJoint(j).parent >= static_cast<int32_t>(j)) abort();
      if (instance.FindJointByHash(skeleton->GetJoint(j).hash) > static_cast<int32_t>(j)) abort();
    }
    (void)instance.GetJointMatrixByName("lt_hand");
    (void)instance.GetJointMatrixByName("JO_head");
    float low[3];
    float high[3];
    if (!instance.GetBounds(low, high)) abort();
    if (kc::RegisterSkeletonData(block.data(), static_cast<uint32_t>(block.size())) != skeleton) abort();
  }
  kc::ClearSkeletonRegistry();
  return 0;
}
