// The player's feedback cues against a recording sound side: each cue's movement kind or
// alias with its flag bytes, the nothing cues, and the looping sound's handle.
#include <gtest/gtest.h>

#include <vector>

#include "object/scene/scene_root.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"

namespace {

// Each test passes cue numbers to a CPlayer and then inspects what reached a recorder installed as
// the player's services. The recorder appends one record per play call, so order and count are
// both visible. A movement call fills kind and surface, an alias call fills alias, volume and
// flags, and the fields of the other sort keep their zero defaults. The handle a test sets on the
// recorder is returned from alias calls, which lets it steer what the player stores in
// m_loopSound.
struct CueTestPlayed {
  bool movement = false;
  int32_t kind = 0;
  uint16_t surface = 0;
  uint32_t alias = 0;
  float volume = 0.0f;
  uint8_t flags[4] = {};
};

class CueTestSoundSide : public PlayerServices {
 public:
  void PlayMovementSound(CPlayer*, int32_t kind, uint16_t surface, float, float) override {
    CueTestPlayed p;
    p.movement = true;
    p.kind = kind;
    p.surface = surface;
    played.push_back(p);
  }
  uint32_t PlaySoundAlias(CPlayer* player, uint32_t alias, float volume,
                          const uint8_t (&flags)[4]) override {
    CueTestPlayed p;
    p.alias = alias;
    p.volume = volume;
    // The flags arrive as a reference to the caller's array, so the four bytes are copied to
    // outlast the call.
    for (int k = 0; k < 4; ++k) p.flags[k] = flags[k];
    played.push_back(p);
    source = player;
    return handle;
  }
  void StopSound(uint32_t h) override { stopped.push_back(h); }
  std::vector<CueTestPlayed> played;
  std::vector<uint32_t> stopped;
  CPlayer* source = nullptr;
  uint32_t handle = 0;
};

// The cue list as the sound designers wrote it: movement kind (or -1) and alias.
struct CueTestRow {
  uint32_t cue;
  int32_t movementKind;
  uint32_t alias;
  uint8_t flags[4];
};

// A kind of -1 selects the alias checks. Numbers may repeat: cues 0 and 30 share kind 13, cues 16
// and 20 share one alias. Cue 25 alone sets the third flag byte, and cue 26 is the only alias row
// with all four clear.
const CueTestRow kCueTestRows[] = {
    {0, 13, 0, {}},           {1, 14, 0, {}},           {2, 15, 0, {}},
    {3, 16, 0, {}},           {4, 17, 0, {}},           {5, 18, 0, {}},
    {7, -1, 0x98466903u, {0, 1, 0, 0}},  {8, -1, 0x0C21C808u, {0, 1, 0, 0}},
    {9, -1, 0x0FF0BF82u, {0, 1, 0, 0}},  {10, -1, 0x94355D73u, {0, 1, 0, 0}},
    {11, -1, 0xE4B45508u, {0, 1, 0, 0}}, {12, -1, 0x834C2AB6u, {0, 1, 0, 0}},
    {13, -1, 0x92B56597u, {0, 1, 0, 0}}, {14, 5, 0, {}},  {15, 4, 0, {}},
    {16, -1, 0x1B22BB19u, {0, 1, 0, 0}}, {17, -1, 0x66D59CE7u, {0, 1, 0, 0}},
    {18, -1, 0x017B24ADu, {0, 1, 0, 0}}, {19, -1, 0xECB9B42Au, {0, 1, 0, 0}},
    {20, -1, 0x1B22BB19u, {0, 1, 0, 0}}, {21, -1, 0x09C18245u, {0, 1, 0, 0}},
    {22, -1, 0xC010D445u, {0, 1, 0, 0}}, {23, -1, 0x71082B2Bu, {0, 1, 0, 0}},
    {24, -1, 0xEDF933F1u, {0, 1, 0, 0}}, {25, -1, 0x888C6F7Au, {0, 1, 1, 0}},
    {26, -1, 0x0F3E6765u, {0, 0, 0, 0}}, {27, -1, 0xBEE7703Bu, {0, 1, 0, 0}},
    {28, 11, 0, {}},          {29, 12, 0, {}},          {30, 13, 0, {}},
};

class CueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneRoot::ResetScene();
    ResetPlayerTuning();
    SetPlayerServices(&sound);
  }
  void TearDown() override {
    // The services pointer refers to a fixture member, so it must be withdrawn before the fixture
    // is destroyed.
    SetPlayerServices(nullptr);
    SceneRoot::ResetScene();
  }
  CueTestSoundSide sound;
};

TEST_F(CueTest, EachCuePlaysItsMovementKindOrItsAliasOnce) {
  for (const CueTestRow& row : kCueTestRows) {
    SCOPED_TRACE(row.cue);
    CPlayer player;
    // Non-zero, so a record left at its default surface of 0 cannot pass.
    player.m_surfaceType = 7;
    sound.played.clear();
    player.PlaySoundCue(row.cue);
    // Stops the test before played[0] is read from an empty list.
    ASSERT_EQ(sound.played.size(), 1u);
    const CueTestPlayed& p = sound.played[0];
    if (row.movementKind >= 0) {
      EXPECT_TRUE(p.movement);
      EXPECT_EQ(p.kind, row.movementKind);
      EXPECT_EQ(p.surface, 7);
    } else {
      EXPECT_FALSE(p.movement);
      EXPECT_EQ(p.alias, row.alias);
      EXPECT_EQ(p.volume, 1.0f);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(p.flags[k], row.flags[k]) << "flag byte " << k;
      EXPECT_EQ(sound.source, &player);
    }
  }
}

TEST_F(CueTest, CueSixAndCuesAboveThirtyPlayNothing) {
  CPlayer player;
  for (uint32_t cue : {6u, 31u, 32u, 0xFFFFFFFFu}) player.PlaySoundCue(cue);
  EXPECT_TRUE(sound.played.empty());
}

TEST_F(CueTest, OnlyTheLoopCueKeepsItsHandleAndItsStopReleasesIt) {
  CPlayer player;
  sound.handle = 0x51;
  player.PlaySoundCue(25);
  // Cue 25 was also answered with 0x51, yet the player does not keep it.
  EXPECT_EQ(player.m_loopSound, 0u);
  player.PlaySoundCue(26);
  EXPECT_EQ(player.m_loopSound, 0x51u);
  player.StopSoundCue(26);
  EXPECT_EQ(sound.stopped, std::vector<uint32_t>{0x51u});
  EXPECT_EQ(player.m_loopSound, 0u);
  // A sound side without the alias answers 0: nothing to stop later.
  sound.handle = 0;
  player.PlaySoundCue(26);
  EXPECT_EQ(player.m_loopSound, 0u);
  player.StopSoundCue(26);
  // Still the one stop from the first half: with m_loopSound at 0, StopSound is not called again.
  EXPECT_EQ(sound.stopped.size(), 1u);
}

}  // namespace
