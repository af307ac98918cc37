// Fuzz target for the rig handler: the input is a level stream of rig records (the layout of
// tools/datagen/stream.py), handed record by record to the handler as the stream reader does,
// then prepared over the generated rig bank and skeleton (the committed seeds of the animation
// targets), searched, instanced and moved, reset and cleared as the AI's level steps do. The
// handler must refuse what does not fit and never read or write outside its records.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai/nav_test_block.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "driver/fuzz_seeds.h"
#include "engine/resource_types.h"
#include "object/base/deferred_release.h"
#include "object/scene/scene_root.h"
#include "system/memory_manager.h"

namespace {

void RigFuzzCheck(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "rig prepare check failed: %s\n", what);
    abort();
  }
}

std::vector<uint8_t> gRigBank, gRigSkeletonBytes;
std::unique_ptr<Kesta::Character::Skeleton> gRigSkeleton;

bool RigFuzzSetUp() {
  Kesta::Character::Skeleton* skeleton = nullptr;
  MemoryManager_Startup();
  DeferredRelease::Init();
  AnimSystem_Init();
  AnimStore_Create();
  RQ::ResourceTypes_Init();
  gRigBank = fuzz_seeds::Read("anim_bank", "rigs.bnk");
  Kesta::Character::StateRef bank =
      Kesta::Character::RegisterAnimationBank(gRigBank.data(), static_cast<uint32_t>(gRigBank.size()), "anim\\Rigs.bnk");
  RigFuzzCheck(static_cast<bool>(bank), "rig bank");
  uint32_t tableAt = 0, tableSize = 0;
  std::memcpy(&tableAt, gRigBank.data() + 24, 4);
  std::memcpy(&tableSize, gRigBank.data() + 28, 4);
  RigFuzzCheck(Kesta::Character::RelocateLevelAnimationTable(gRigBank.data() + tableAt, tableSize), "rig table");
  gRigSkeletonBytes = fuzz_seeds::Read("skeleton_block", "rig.skl");
  std::string error;
  gRigSkeleton = Kesta::Character::Skeleton::Relocate(ImageView(gRigSkeletonBytes.data(), gRigSkeletonBytes.size()),
                                                     &error);
  skeleton = gRigSkeleton.get();
  RigFuzzCheck(skeleton != nullptr, "rig skeleton");
  // The rigs link into regions over 2_182's ground, as on the sample level.
  static NavTestBlock regions;
  NavTestGrid grid = NavGrid(20, 20);
  grid.size = 10.0f;
  grid.originX = grid.originY = -100.0f;
  regions = NavBuildGrid(grid);
  RigFuzzCheck(NavRegions_Load(regions.section, &error), "navigation regions");
  NavRegions_InstallRigLink();
  RigFuzzCheck(RuntimeRig_RegisterTypes(), "rig handler");
  return true;
}

uint32_t RigFuzzWord(const uint8_t* data, size_t size, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= size) std::memcpy(&v, data + at, 4);
  return v;
}

void RigFuzzFeed(CRuntimeRigHandler& h, const uint8_t* data, size_t size) {
  const uint32_t items = RigFuzzWord(data, size, 20);
  size_t at = 24;
  for (uint32_t i = 0; i < items && at + 8 <= size; ++i, at += 8) {
    const uint32_t type = RigFuzzWord(data, size, at);
    const RQ::TypeSummaryCount summary{static_cast<int32_t>(RigFuzzWord(data, size, at + 4)), -1};
    h.OnTypeSummary(&type, &summary);
  }
  while (at + 20 <= size) {
    const uint32_t name = RigFuzzWord(data, size, at), type = RigFuzzWord(data, size, at + 4);
    const uint32_t entrySize = RigFuzzWord(data, size, at + 8), fields = RigFuzzWord(data, size, at + 16);
    if (entrySize < 20 || entrySize > size - at) return;
    const size_t end = at + entrySize;
    const bool open = h.OnEntryBegin(&type, name);
    size_t f = at + 20;
    for (uint32_t i = 0; i < fields && f + 12 <= end; ++i) {
      const uint32_t fieldSize = RigFuzzWord(data, size, f + 8);
      if (fieldSize > end - f - 12) break;
      // A copy of exactly the field: anything read past it shows.
      std::vector<uint8_t> copy(data + f, data + f + 12 + fieldSize);
      const auto* record = reinterpret_cast<const RQ::FieldRecord*>(copy.data());
      if (open) h.OnField(&type, name, &record);
      f += 12 + fieldSize;
    }
    if (open) h.OnEntryEnd(&type, name);
    at = end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_seeds::FindRoot(*argc, *argv, "rig_prepare", "anim_bank/rigs.bnk");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = RigFuzzSetUp();
  (void)ready;
  CRuntimeRigHandler& h = *RuntimeRig_Handler();
  h.UseSkeleton(gRigSkeleton.get());
  RigFuzzFeed(h, data, size);
  h.PrepareRigs();
  RigFuzzCheck(h.IsPrepared(), "prepared");
  const RigPrepareCounts& counts = h.LastPrepare();
  RigFuzzCheck(counts.bound <= counts.points, "bound points are points");
  // Every definition's runs stay within their counts and the candidate list.
  for (uint32_t i = 0; i < h.DefinitionCount(); ++i) {
    const RuntimeRigDefinition* d = h.DefinitionAt(i);
    RigFuzzCheck(d->entriesAdded <= d->entryCount && d->exitsAdded <= d->exitCount, "runs within counts");
    RigFuzzCheck(d->entryCount <= kRigMaxPoints && d->exitCount <= kRigMaxPoints, "runs within the list");
  }
  // Use what was read as play would: candidates, searches, instances moved, users.
  CPlayerRigUser user;
  RigPointCandidateList list;
  for (uint32_t i = 0; i < h.RigCount(); ++i) {
    CRuntimeRig* rig = h.RigAt(i);
    rig->GetEntryPoints(&list);
    RigFuzzCheck(list.count <= kRigMaxPoints, "candidates fit");
    rig->GetExitPoints(&list);
    RigPointCandidate out;
    user.FindNearestRigPoint(true, rig->position, i % 3, rig, &out);
    if (i == 0) {
      user.EnterRig(rig, 1 + i % 3);
      user.SetRig(rig);
      user.OccupyRigsAround(rig);
    }
  }
  for (uint32_t i = 0; i < h.CollectionCount(); ++i) {
    CRuntimeRigCollection* live = h.CreateCollectionInstance(h.CollectionAt(i)->id);
    if (live == nullptr) continue;
    RQ::Matrix4 m;
    m.Identity();
    m.m[12] = static_cast<float>(i);
    live->SetTransform(m);
    live->SnapCoverRigsToGround();
    RigQuery query;
    query.radius = 50.0f;
    query.cacheable = 1;
    h.FindRigs(&query);
  }
  h.DestroyInstances();
  user.ReleaseRig();
  h.Clear();
  DeferredRelease::FlushAll();
  SceneRoot::ResetScene();
  return 0;
}
