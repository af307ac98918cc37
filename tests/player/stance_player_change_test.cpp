// Stance changes: the refusals in order, stance 3, the clearance of the taller capsule under a
// low ceiling in a Bullet world (forced changes pass; pickups and players never block), and
// the six transitions' flags, clips, cues and delays.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "object/scene/game_object.h"
#include "physics/collision_filter.h"
#include "physics_kit/character_proxy_kit.h"
#include "physics_kit/physics_kit.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_sound_cues.h"

namespace {

using PhysicsKit::Collidable;
using PhysicsKit::Quat;

// Keeps cues and movement sounds in separate lists. PlaySoundCue plays nothing on, so an entry in
// movementSounds comes from a separate PlayMovementSound call by the player.
class StanceServices : public PlayerServices {
 public:
  void PlaySoundCue(CPlayer*, int32_t cue) override { cues.push_back(cue); }
  void PlayMovementSound(CPlayer*, int32_t kind, uint16_t, float, float) override {
    movementSounds.push_back(kind);
  }
  std::vector<int32_t> cues;
  std::vector<int32_t> movementSounds;
};

// Replaces the animation hooks with recorders and does not call the base, so the tests can check
// clip names and body stances without a model.
class StancePlayer : public CPlayer {
 public:
  void PlayStanceSpine(const char* clip) override { clips.push_back(clip); }
  void SetBodyStance(int32_t stance) override { bodyStances.push_back(stance); }
  std::vector<std::string> clips;
  std::vector<int32_t> bodyStances;
};

// Stands in for the owner of a body. The layer it reports lets one box pass for a prop, a pickup,
// a grenade or another player.
class StanceLayerObject : public CGameObject {
 public:
  explicit StanceLayerObject(uint8_t layer) : m_stanceLayer(layer) {}
  uint8_t GetCollisionLayer() const override { return m_stanceLayer; }
  uint8_t m_stanceLayer;
};

class PlayerStanceChangeTest : public ::testing::Test {
 protected:
  // The physics world must exist before the filter, the floor and the player's proxy are set up in
  // it. The floor box has a half height of 0.5 and its centre at -0.5, so its top is at height 0.
  void SetUp() override {
    SetPlayerServices(&services);
    PhysicsKit::CreatePhysicsWorld();
    InstallGameCollisionFilter();
    bodies.push_back(PhysicsKit::AddBox({20, 20, 0.5f}, {0, 0, -0.5f}, Quat{}, 0.0f, 1));
    player = std::make_unique<StancePlayer>();
    ASSERT_TRUE(player->CreatePhysicsProxy(2));
  }
  // Undoes SetUp from the player outwards: his proxy lives in the physics world, so he goes first,
  // then the bodies, then the world itself.
  void TearDown() override {
    player.reset();
    for (Collidable* body : bodies) PhysicsKit::RemoveBody(body);
    PhysicsKit::ReleasePhysicsWorld();
    SetPlayerServices(nullptr);
  }
  // Writes the stance and its flag directly, past ChangeStance, so there is no clearance test,
  // clip or cue, and the capsule stays as it was.
  void Crouch() {
    player->m_stance = 1;
    player->m_flags |= PlayerFlag::kCrouched;
  }
  // A slab whose underside is at the height, over the player.
  Collidable* AddCeiling(float underside, uint32_t word = 1) {
    // The box is given by half extents, so its centre lies 0.25 above the underside. For 1.3 the
    // centre is at 1.55 and the slab spans 1.3 to 1.8. The body also goes into bodies for the
    // teardown.
    Collidable* body =
        PhysicsKit::AddBox({3, 3, 0.25f}, {0, 0, underside + 0.25f}, Quat{}, 0.0f, word);
    bodies.push_back(body);
    return body;
  }

  StanceServices services;
  std::unique_ptr<StancePlayer> player;
  std::vector<Collidable*> bodies;
};

TEST_F(PlayerStanceChangeTest, UnderALowCeilingStandingIsRefusedAndForcedWorks) {
  Crouch();
  AddCeiling(1.3f);  // the crouched capsule reaches 1.04, the standing one 1.65
  PhysicsKit::Shape* before = player->m_proxyShape;
  // A refusal must come before anything is written: stance, shape, flag and clips are all checked
  // to be as they were.
  EXPECT_FALSE(player->ChangeStance(2, false));
  EXPECT_EQ(player->m_stance, 1);
  EXPECT_EQ(player->m_proxyShape, before);
  EXPECT_NE(player->m_flags & PlayerFlag::kCrouched, 0u);
  EXPECT_TRUE(player->clips.empty());
  // The same slab is still in place; the forced change skips the clearance test and goes through.
  EXPECT_TRUE(player->ChangeStance(2, true));
  EXPECT_EQ(player->m_stance, 2);
  EXPECT_EQ(player->m_flags & PlayerFlag::kCrouched, 0u);
  EXPECT_NE(player->m_proxyShape, before);
  // Storing the new shape in the player is not enough. The phantom in the physics world must carry
  // it too, or collisions would go on with the old capsule.
  EXPECT_EQ(PhysicsKit::BodyShape(player->m_proxy->ShapePhantom()), player->m_proxyShape);
}

TEST_F(PlayerStanceChangeTest, WhatNeverBlocksAndWhatDoes) {
  struct StanceBlockCase {
    const char* name;
    uint8_t ownerLayer;  // 0: no owner
    bool blocks;
  };
  const StanceBlockCase cases[] = {{"plain ceiling", 0, true},
                                   {"a prop", 5, true},
                                   {"a pickup", 13, false},
                                   {"a grenade", 10, false},
                                   {"another player", 2, false}};
  for (const StanceBlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Crouch();
    // The ceiling keeps a raw pointer to this object, so the body has to be removed before the
    // loop pass ends and the owner is destroyed.
    StanceLayerObject owner(c.ownerLayer);
    Collidable* ceiling = AddCeiling(1.3f, c.ownerLayer == 0 ? 1 : c.ownerLayer);
    if (c.ownerLayer != 0) {
      // The cast to CGameObject comes first so that the stored number is the address of the base
      // object, which is what a reader casting it back to CGameObject needs.
      ceiling->SetProperty(PhysicsKit::kPropertyOwner,
                           reinterpret_cast<uintptr_t>(static_cast<CGameObject*>(&owner)));
    }
    EXPECT_EQ(player->ChangeStance(2, false), !c.blocks);
    PhysicsKit::RemoveBody(ceiling);
    // AddCeiling put this body last in the list. It is already removed, so it must leave the list
    // or TearDown would remove it again.
    bodies.pop_back();
    // After an allowed case the player is standing; this brings him back to stance 1, still with
    // no ceiling above. The result is ignored, as after a blocked case he is in stance 1 already.
    player->ChangeStance(1, true);
  }
}

TEST_F(PlayerStanceChangeTest, RefusalsComeInOrderAndStanceThreeOnlyTakesTheNumber) {
  struct StanceRefusalCase {
    const char* name;
    uint32_t flags;
    int32_t stance;
    bool result;
    int32_t stanceAfter;
  };
  // The result and the stance are separate facts. Aim held with the same stance returns true and
  // changes nothing, while stance 3 returns false and yet is stored, without touching flags,
  // capsule, clips or cues.
  const StanceRefusalCase cases[] = {
      {"same stance", 0, 2, false, 2},
      {"same stance with aim held re-tests and keeps it", PlayerFlag::kAimHeld, 2, true, 2},
      {"on a mounted gun", PlayerFlag::kOnMountedGun, 1, false, 2},
      {"stance locked", PlayerFlag::kStanceLocked, 0, false, 2},
      {"lying at death", 0, 3, false, 3},
  };
  for (const StanceRefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from standing again, since the last one leaves the number 3 behind. The
    // clip and cue lists are not cleared between cases, because no case may add to them.
    player->m_stance = 2;
    player->m_flags = PlayerFlag::kInitial | c.flags;
    PhysicsKit::Shape* before = player->m_proxyShape;
    EXPECT_EQ(player->ChangeStance(c.stance, false), c.result);
    EXPECT_EQ(player->m_stance, c.stanceAfter);
    EXPECT_EQ(player->m_flags, PlayerFlag::kInitial | c.flags);
    EXPECT_EQ(player->m_proxyShape, before);
    EXPECT_TRUE(player->clips.empty());
    EXPECT_TRUE(services.cues.empty());
  }
}

TEST_F(PlayerStanceChangeTest, TheSixTransitionsSetFlagsClipsSoundsAndDelays) {
  struct StanceRow {
    int32_t from, to;
    const char* clip;
    int32_t cue;  // -1: movement sound 18
    float delay;
    uint32_t bits;  // crouched and prone after
    bool endsSprint;
  };
  const uint32_t crouch = PlayerFlag::kCrouched, prone = PlayerFlag::kProne;
  // Stance 0 is prone, 1 crouched and 2 standing. The sprint ends just in the two rows that lead
  // to crouching, and crouch to stand is the one row with the longer delay of 1.5.
  const StanceRow rows[] = {
      {0, 2, "Spine_ProneToStand", 4, 0.9f, 0, false},
      {1, 2, "Spine_CrouchToStand", 2, 1.5f, 0, false},
      {2, 1, "Spine_StandToCrouch", 0, 0.9f, crouch, true},
      {0, 1, "Spine_ProneToCrouch", -1, 0.9f, crouch, true},
      {2, 0, "Spine_StandToProne", 1, 0.9f, prone, false},
      {1, 0, "Spine_CrouchToProne", 3, 0.9f, prone, false},
  };
  for (const StanceRow& r : rows) {
    SCOPED_TRACE(r.clip);
    player->clips.clear();
    player->bodyStances.clear();
    services.cues.clear();
    services.movementSounds.clear();
    player->m_stance = r.from;
    // Every row starts out sprinting, with the stance bit that fits its starting stance, so the
    // checks below show the old bit cleared as well as the new one set. From prone to crouched,
    // kProne goes and kCrouched comes.
    player->m_flags = PlayerFlag::kInitial | PlayerFlag::kSprinting |
                      (r.from == 1 ? crouch : 0u) | (r.from == 0 ? prone : 0u);
    // These starting values differ from those of an ended sprint (0, 1.0 and 1), so each field
    // shows by itself whether the change touched it.
    player->m_sprinting = 1;
    player->m_sprintFactor = 1.5f;
    player->m_sprintLatch = 0;
    // Not forced: with nothing but the floor in the world, the rows that rise pass the clearance
    // test.
    ASSERT_TRUE(player->ChangeStance(r.to, false));
    EXPECT_EQ(player->m_stance, r.to);
    EXPECT_EQ(player->m_flags & (crouch | prone), r.bits);
    EXPECT_EQ(player->clips, std::vector<std::string>{r.clip});
    if (r.cue >= 0) {
      EXPECT_EQ(services.cues, std::vector<int32_t>{r.cue});
      // The cue plays what the cue table gives it (cue_test holds the table itself).
      const PlayerSoundCue sound = PlayerSoundCue_Resolve(static_cast<uint32_t>(r.cue));
      // A cue may resolve to a movement sound or to something else; in the second case no movement
      // sound may be reported beside it.
      if (sound.kind == PlayerSoundCue::kMovement) {
        EXPECT_EQ(services.movementSounds, std::vector<int32_t>{sound.movementKind});
      } else {
        EXPECT_TRUE(services.movementSounds.empty());
      }
    } else {
      EXPECT_TRUE(services.cues.empty());
      EXPECT_EQ(services.movementSounds, std::vector<int32_t>{18});
    }
    EXPECT_EQ(player->m_moveCodeDelay, r.delay);
    EXPECT_EQ(player->bodyStances, std::vector<int32_t>{r.to});
    EXPECT_EQ((player->m_flags & PlayerFlag::kSprinting) == 0, r.endsSprint);
    EXPECT_EQ(player->m_sprinting == 0, r.endsSprint);
    EXPECT_EQ(player->m_sprintFactor, r.endsSprint ? 1.0f : 1.5f);
    EXPECT_EQ(player->m_sprintLatch, r.endsSprint ? 1 : 0);
  }
}

}  // namespace
