// The level's end frees the keyframe tracks that its objects made.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "object/compartments/anim_track.h"
#include "server/level/level_services.h"
#include "system/memory_manager.h"

namespace {

TEST(AnimTracksLevelEnd, TheLevelEndEmptiesTheTrackList) {
  MemoryManager_Startup();  // tracks come from the GAME pool
  // A float track of four keys: the header and 4 x 32 bytes.
  std::vector<uint8_t> block(kAnimTrackHeaderSize + 4 * kFloatAnimKeySize, 0);
  const uint32_t keys = 4;
  std::memcpy(block.data() + 8, &keys, sizeof keys);
  ASSERT_NE(AnimTrack_GetOrCreate(block.data(), block.size()), nullptr);
  ASSERT_EQ(AnimTrack_Count(), 1u);
  LevelServices services;
  services.Run(LevelOp::kAnimTracksLevelEnd);
  EXPECT_EQ(AnimTrack_Count(), 0u);
}

}  // namespace
