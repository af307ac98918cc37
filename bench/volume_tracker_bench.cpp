// The volume trackers' frame step over 64 trackers: half of them crossing from one cell of the
// trigger-volume tree to the other every frame (a look-up, the cell merge and its messages),
// against the same 64 at rest (one distance test each). One iteration is one frame's step.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "object/data/world_entry.h"
#include "object/entity/volume_tracker.h"
#include "system/memory_manager.h"

namespace {

constexpr int kTrackers = 64;
constexpr uint32_t kEntriesPerCell = 32;

class Mover : public CGameObject {
 public:
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = position;
    return out;
  }
  void OnReleased() override {}
  RQ::Vector3 position;
};

void Put32(std::vector<uint8_t>& block, uint32_t at, uint32_t value) {
  std::memcpy(block.data() + at, &value, 4);
}

void PutFloat(std::vector<uint8_t>& block, uint32_t at, float value) {
  std::memcpy(block.data() + at, &value, 4);
}

// One node splitting x at 0 over two cells of 32 entries each; every second entry lies around
// the whole cell, the others are tested (the bench's world has no volumes, so they stay out).
std::vector<uint8_t> TwoCellTree() {
  const uint32_t node = 40;
  const uint32_t cells = node + kVolumeNodeSize;
  const uint32_t lists = cells + 2 * kVolumeCellSize;
  std::vector<uint8_t> block(lists + 2 * 2 * kEntriesPerCell, 0);
  Put32(block, kScriptDataRootOffset, node);
  PutFloat(block, node, 0.0f);
  Put32(block, node + 4, cells);
  Put32(block, node + 8, cells + kVolumeCellSize);
  block[node + 12] = block[node + 13] = 1;
  for (uint32_t c = 0; c < 2; ++c) {
    const uint32_t cell = cells + c * kVolumeCellSize;
    const uint32_t list = lists + c * 2 * kEntriesPerCell;
    Put32(block, cell, kEntriesPerCell);
    const float box[6] = {c == 0 ? -100.0f : 0.0f, c == 0 ? 0.0f : 100.0f, -100, 100, -100, 100};
    std::memcpy(block.data() + cell + 12, box, sizeof box);
    Put32(block, cell + 40, list);
    for (uint32_t i = 0; i < kEntriesPerCell; ++i) {
      const uint16_t entry = static_cast<uint16_t>((c * 7 + i * 2) | (i % 2 ? 0xC000 : 0));
      std::memcpy(block.data() + list + 2 * i, &entry, 2);
    }
  }
  return block;
}

int gMessages = 0;

void Run(benchmark::State& state, bool halfCrossing) {
  static const bool started = (MemoryManager_Startup(), true);
  (void)started;
  const std::vector<uint8_t> block = TwoCellTree();
  if (!VolumeTree_Set(block.data(), block.size(), false, 200)) {
    state.SkipWithError("the bench's tree is refused");
    return;
  }
  VolumeTrackerWorld world;
  // Every index answers one entry without volume: tested entries stay out.
  world.entry = [](uint32_t) -> WorldEntry* {
    static WorldEntry none;
    return &none;
  };
  world.send = [](WorldEntry*, int32_t, CVolumeTracker*, ScriptObject*) { ++gMessages; };
  VolumeTracker_InstallWorld(world);
  std::vector<std::unique_ptr<Mover>> movers;
  std::vector<std::unique_ptr<CVolumeTracker>> trackers;
  for (int i = 0; i < kTrackers; ++i) {
    movers.push_back(std::make_unique<Mover>());
    movers.back()->position = RQ::Vector3(-1.0f, static_cast<float>(i), 0.0f);
    trackers.push_back(std::make_unique<CVolumeTracker>());
    trackers.back()->SetOwner(movers.back().get(), 0);
    trackers.back()->Register();
  }
  VolumeTracker_UpdateAll();  // the first look-ups
  float side = 1.0f;
  gMessages = 0;
  for (auto _ : state) {
    if (halfCrossing) {
      for (int i = 0; i < kTrackers; i += 2) movers[i]->position.x = side;
      side = -side;
    }
    VolumeTracker_UpdateAll();
  }
  state.counters["messages_per_frame"] =
      benchmark::Counter(static_cast<double>(gMessages), benchmark::Counter::kAvgIterations);
  trackers.clear();
  VolumeTracker_ClearAll();
  VolumeTree_Clear();
  VolumeTracker_InstallWorld(VolumeTrackerWorld());
}

void BM_VolumeTrackerUpdateAll_AtRest(benchmark::State& state) { Run(state, false); }
void BM_VolumeTrackerUpdateAll_HalfCrossing(benchmark::State& state) { Run(state, true); }

}  // namespace

BENCHMARK(BM_VolumeTrackerUpdateAll_AtRest);
BENCHMARK(BM_VolumeTrackerUpdateAll_HalfCrossing);
