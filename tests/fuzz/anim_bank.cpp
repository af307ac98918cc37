// Fuzz target for animation banks: the input is a bank image, registered as a streamed bank
// would be; when it registers, every channel of its shared table is evaluated across its keys
// and past both ends. The same bytes are then offered as a level's table of animations. Either
// is refused whole or evaluates without reading outside the input. Every entry of a registered
// bank is then made into tasks on a small test skeleton (a root and two children, the seed
// three_joints.skl; its clips from the bank's own table, taken as the level's) and advanced a
// few frames, with and without a pose.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/character_data.h"
#include "anim/level_anim.h"
#include "anim/operation_tasks.h"
#include "anim/playback_tasks.h"
#include "anim/skeleton.h"
#include "driver/fuzz_seeds.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

namespace kc = Kesta::Character;

void EvaluateTable(const kc::AnimationBank* table) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < table->Count(); ++i) {
    const auto* data = dynamic_cast<const kc::AnimationData*>(table->ObjectAt(i));
    if (data == nullptr) continue;
    const kc::KeyList& keys = *data->Keys();
    const float last = keys.Time(keys.Count() - 1);
    for (float time : {-1.0f, 0.0f, last * 0.37f, last, last + 1.0f}) {
      const kc::KeyPosition position = kc::Locate(keys, time);
      if (position.index1 >= keys.Count() || position.fraction < 0.0f || position.fraction > 1.0f) abort();
      for (uint32_t j = 0; j < data->JointCount(); ++j) {
        float out[4];
        if (const kc::Channel* rotation = data->Rotation(j)) rotation->Evaluate(position, out);
        if (const kc::Channel* translation = data->Translation(j)) translation->Evaluate(position, out);
      }
    }
  }
}

struct FuzzTaskContext : AnimContext {
  void NotifyCurrentLayer() override {}
};

void PlayEntries(const kc::State& bank, kc::SkeletonInstance& instance) {
  FuzzTaskContext context;
  context.m_skeleton = &instance;
  AnimContextScope scope(&context);
  if (!scope.Pushed()) abort();
  for (uint32_t i = 0; i < bank.EntryCount(); ++i) {
    PlaybackTask::TaskRef task = PlaybackTask::InstantiateOperation(bank.EntryOperation(i));
    if (!task) continue;
    kc::JointPose pose[kc::kPoseJoints];
    for (int frame = 0; frame < 4; ++frame) {
      task->Advance(frame == 2 ? 0.0f : 0.4f, frame == 1 ? nullptr : pose);
      (void)task->IsPlaying();
    }
    for (uint32_t j = 0; j < instance.JointCount(); ++j) {
      for (float c : pose[j].rotation) {
        if (c != c) abort();  // a blend of sound poses is a sound pose
      }
    }
    PlaybackTask::TaskRef copy = task->Clone();
    if (copy) copy->Advance(0.1f, pose);
  }
  if (AnimContext_Depth() != 1) abort();
}

}  // namespace

// The test skeleton is a committed seed of the skeleton target.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_seeds::FindRoot(*argc, *argv, "anim_bank", "skeleton_block/three_joints.skl");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Tasks and bindings come from the ANIM pool. Started at the first input, after the fuzzer's
  // own set-up: with the pools' backing its large buffers would not fit the EXTERN pool.
  static const bool started = [] {
    PRINT_setchannel(kPrintChannelAlert, false);
    MemoryManager_Startup();
    AnimSystem_Init();
    return true;
  }();
  (void)started;
  if (size > (1u << 20)) return 0;
  // The image lives exactly as long as the bank that views it.
  std::vector<uint8_t> image(data, data + size);
  AnimStore_Create();
  static const std::vector<uint8_t> skeletonBytes = fuzz_seeds::Read("skeleton_block", "three_joints.skl");
  std::string skeletonError;
  static const std::unique_ptr<kc::Skeleton> skeleton =
      kc::Skeleton::Relocate(ImageView(skeletonBytes.data(), skeletonBytes.size()), &skeletonError);
  if (!skeleton) abort();  // the test skeleton itself is sound
  {
    kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "fuzz.bnk");
    if (bank) {
      EvaluateTable(bank->SharedTable());
      for (uint32_t i = 0; i < bank->EntryCount(); ++i) (void)bank->GetEntryName(i);
      // The bank's own table, given as the level's, supplies the clips.
      uint32_t tableAt = 0;
      uint32_t tableSize = 0;
      if (image.size() >= 32) {
        std::memcpy(&tableAt, image.data() + 24, 4);
        std::memcpy(&tableSize, image.data() + 28, 4);
      }
      if (tableAt != 0 && tableAt <= image.size() && tableSize <= image.size() - tableAt) {
        (void)kc::RelocateLevelAnimationTable(image.data() + tableAt, tableSize);
      }
      kc::SkeletonInstance instance;
      instance.SetSkeleton(skeleton.get());
      PlayEntries(*bank.get(), instance);
      AnimData_LevelEnd();
    } else if (kc::RegisteredBankCount() != 0) {
      abort();  // a refused bank leaves nothing registered
    }
  }
  if (AnimRelocation_Apply(image.data(), static_cast<uint32_t>(image.size()))) {
    EvaluateTable(kc::GetLevelAnimationTable());
  }
  AnimPlayback_LevelEnd();
  AnimData_LevelEnd();
  AnimBanks_LevelEnd();
  return 0;
}
