// Movement as a table of cases (inputs x flags x stance -> displacement, flags, strafe input),
// the jump start, sprinting's ramps and the move intensity with divisors of 0.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "player/player.h"
#include "player/player_services.h"

namespace {

// Keeps the cues in the order they arrive, so a test can compare the whole list and notice a cue
// played twice as well as one that is missing.
class MoveServices : public PlayerServices {
 public:
  void PlaySoundCue(CPlayer*, int32_t cue) override { cues.push_back(cue); }
  std::vector<int32_t> cues;
};

// The using-declaration lets tests call UpdateMoveIntensity directly, and the override lets a
// table row choose the weapon factor without a real weapon.
class MovePlayer : public CPlayer {
 public:
  float GetCurrentWeaponMoveFactor() const override { return moveFactor; }
  using CPlayer::UpdateMoveIntensity;
  float moveFactor = 1.0f;
};

class PlayerMovementTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPlayerServices(&services); }
  // The services object is a member of the fixture and goes with it, so the pointer has to be
  // cleared before the next test.
  void TearDown() override { SetPlayerServices(nullptr); }
  MoveServices services;
};

// The movement bits that Move decides between. A case compares this whole mask, so an extra bit
// fails just as a missing one does.
constexpr uint32_t kMoveMovementBits =
    PlayerFlag::kStrafing | PlayerFlag::kWalking | PlayerFlag::kRunning | PlayerFlag::kIdle;

TEST_F(PlayerMovementTest, InputsFlagsAndStanceGiveTheDisplacement) {
  struct MoveCase {
    const char* name;
    float forward, strafe, jump;
    uint32_t flags;  // besides supported
    // Sets both the supported flag and the ground normal below, so the two agree in every row.
    bool supported;
    // The carried motion is in units per second, not stick values: a previous forward of 2.0
    // without support moves the player 2.0 in one second.
    float prevForward, prevStrafe;
    uint8_t sprinting;
    float sprintFactor;
    float dx, dy, dz;  // over one second
    uint32_t movementBits;
    float strafeInput;
  };
  const uint32_t crouch = PlayerFlag::kCrouched, prone = PlayerFlag::kProne;
  // Full forward is 4 units per second, so half input gives 2 and a sprint factor of 2 gives 8.
  // Full strafe is 0.1, halved to 0.05 by a held aim or by missing support. The aim row also moves
  // at 2.0 but stays kRunning, while half input at 2.0 is kWalking, so displacement alone does not
  // choose the flag.
  const MoveCase cases[] = {
      {"forward", 1, 0, 0, 0, true, 0, 0, 0, 1, 0, 4.0f, 0, PlayerFlag::kRunning, 0},
      {"half forward walks", 0.5f, 0, 0, 0, true, 0, 0, 0, 1, 0, 2.0f, 0, PlayerFlag::kWalking, 0},
      {"backward", -1, 0, 0, 0, true, 0, 0, 0, 1, 0, -0.05f, 0, PlayerFlag::kWalking, 0},
      {"strafe", 0, 1, 0, 0, true, 0, 0, 0, 1, 0.1f, 0, 0, PlayerFlag::kStrafing, 1},
      {"still", 0, 0, 0, 0, true, 0, 0, 0, 1, 0, 0, 0, PlayerFlag::kIdle, 0},
      {"sprint: any forward is full, strafe none", 0.02f, 1, 0, 0, true, 0, 0, 1, 2.0f, 0, 8.0f,
       0, PlayerFlag::kRunning, 0},
      {"sprint: backward keeps its speed", -1, 0, 0, 0, true, 0, 0, 1, 2.0f, 0, -0.05f, 0,
       PlayerFlag::kWalking, 0},
      {"crouched, no jump", 1, -1, 1, crouch, true, 0, 0, 0, 1, -0.03f, 0.03f, 0,
       PlayerFlag::kStrafing | PlayerFlag::kWalking, -1},
      {"prone, no jump", -1, 1, 1, prone, true, 0, 0, 0, 1, 1.3f, -1.3f, 0,
       PlayerFlag::kStrafing | PlayerFlag::kWalking, 1},
      {"aim held leans at half", 1, 1, 1, PlayerFlag::kAimHeld, true, 0, 0, 0, 1, 0.05f, 2.0f, 0,
       PlayerFlag::kStrafing | PlayerFlag::kRunning, 1},
      {"no support from a standstill: strafe halved", 1, 1, 0, 0, false, 0, 0, 0, 1, 0.05f, 4.0f,
       0, PlayerFlag::kStrafing | PlayerFlag::kRunning, 1},
      {"no support: the last input carries on", 0, -1, 0, 0, false, 2.0f, 0.02f, 0, 1, 0.02f,
       2.0f, 0, PlayerFlag::kStrafing | PlayerFlag::kWalking, -1},
      {"all input ignored", 1, 1, 1, PlayerFlag::kDead, true, 0, 0, 0, 1, 0, 0, 0,
       PlayerFlag::kIdle, 0},
      {"jump", 0, 0, 1, 0, true, 0, 0, 0, 1, 0, 0, 1.0f, PlayerFlag::kIdle, 0},
      {"no jump while held", 0, 0, 1, PlayerFlag::kHeldInPlace, true, 0, 0, 0, 1, 0, 0, 0,
       PlayerFlag::kIdle, 0},
      {"no jump in the air", 0, 0, 1, PlayerFlag::kInAir, false, 0, 0, 0, 1, 0, 0, 0,
       PlayerFlag::kIdle, 0},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    MovePlayer player;
    player.m_lastDt = 59.94f;  // one second
    // The movement bits all start set, so a case also fails when Move leaves an old bit standing
    // instead of clearing it.
    player.m_flags = c.flags | (c.supported ? PlayerFlag::kSupported : 0u) | kMoveMovementBits;
    player.m_groundNormal = c.supported ? RQ::Vector3(0, 0, 1) : RQ::Vector3(0, 0, 0);
    player.m_prevMoveInput[0] = c.prevForward;
    player.m_prevMoveInput[1] = c.prevStrafe;
    player.m_sprinting = c.sprinting;
    player.m_sprintFactor = c.sprintFactor;
    // With both positions at the origin, the target position after the call is the displacement
    // itself.
    player.m_previousPosition = RQ::Vector3(0, 0, 0);
    player.m_targetPosition = RQ::Vector3(0, 0, 0);
    player.Move(c.forward, c.strafe, c.jump);
    EXPECT_NEAR(player.m_targetPosition.x, c.dx, 1e-4f);
    EXPECT_NEAR(player.m_targetPosition.y, c.dy, 1e-4f);
    EXPECT_NEAR(player.m_targetPosition.z, c.dz, 1e-4f);
    EXPECT_EQ(player.m_flags & kMoveMovementBits, c.movementBits);
    // The strafe input is kept unscaled: the aim row moves 0.05 sideways but still stores 1. Exact
    // equality works because nothing is computed from it.
    EXPECT_EQ(player.m_strafeInput, c.strafeInput);
  }
}

TEST_F(PlayerMovementTest, AJumpStartsInTheAirWithItsCueFromTheFrameStartHeight) {
  MovePlayer player;
  player.m_lastDt = 1.0f;
  player.m_flags |= PlayerFlag::kSupported;
  player.m_groundNormal = RQ::Vector3(0, 0, 1);
  // The frame starts at 2.0 while the target has already sunk to 1.9, which tells the two possible
  // starting heights of the jump apart.
  player.m_previousPosition = RQ::Vector3(0, 0, 2.0f);
  player.m_targetPosition = RQ::Vector3(0, 0, 1.9f);  // the carried fall is dropped
  player.Move(1, 0, 1);
  EXPECT_NE(player.m_flags & PlayerFlag::kInAir, 0u);
  EXPECT_EQ(services.cues, std::vector<int32_t>{4});
  // Full jump input rises 1 unit per second, so one tick adds kSecondsPerTick. Starting from the
  // sunken target would end 0.1 lower, far outside the tolerance.
  EXPECT_NEAR(player.m_targetPosition.z, 2.0f + CPlayer::kSecondsPerTick, 1e-6f);
  // What is remembered is the speed of 4 per second, not the input of 1; this is the form the rows
  // without support carry on from.
  EXPECT_EQ(player.m_prevMoveInput[0], 4.0f);
}

TEST_F(PlayerMovementTest, OnAMountedGunNothingMovesButTheStrafeInputClears) {
  MovePlayer player;
  player.m_lastDt = 59.94f;
  player.m_flags |= PlayerFlag::kOnMountedGun | PlayerFlag::kSupported;
  // Starting at 0.7 and passing 1 makes the expected 0 differ from both an untouched field and a
  // copied input.
  player.m_strafeInput = 0.7f;
  player.Move(1, 1, 1);
  EXPECT_EQ(player.m_strafeInput, 0.0f);
  EXPECT_EQ(player.m_targetPosition.y, 0.0f);
}

TEST_F(PlayerMovementTest, SprintStartsRampsEndsByExhaustionAtOnceAndWindsDownWhenReleased) {
  MovePlayer player;
  player.m_lastDt = 59.94f * 0.1f;  // a tenth of a second
  player.Sprint();
  EXPECT_EQ(player.m_sprinting, 1);
  EXPECT_NE(player.m_flags & PlayerFlag::kSprinting, 0u);
  // Each call adds 0.3, so from 1 the fourth step would reach 2.2; the remaining calls check that
  // the factor stays at its limit.
  for (int i = 0; i < 10; ++i) player.Sprint();
  EXPECT_FLOAT_EQ(player.m_sprintFactor, 2.0f);  // 3 per second, at most 2
  // Released: 0.3 less per tenth, the latch clears only once back at 1.
  player.StopSprint();
  EXPECT_NEAR(player.m_sprintFactor, 1.7f, 1e-5f);
  // The sprinting state ends on the first release, while the factor is still winding down from
  // 2.0.
  EXPECT_EQ(player.m_sprinting, 0);
  // The steps are 1.4, 1.1, then 0.8 held at 1, and a last call that must leave 1 alone.
  for (int i = 0; i < 4; ++i) player.StopSprint();
  EXPECT_EQ(player.m_sprintFactor, 1.0f);
  player.m_sprintLatch = 1;
  player.StopSprint();
  EXPECT_EQ(player.m_sprintLatch, 0);
  // Exhausted: straight to 1 and latched until released.
  player.Sprint();
  // Two calls bring the factor above 1 first, so the drop to exactly 1 on exhaustion is a real
  // change and not the resting value.
  player.Sprint();
  player.m_stamina = 0.0f;
  player.Sprint();
  EXPECT_EQ(player.m_sprintFactor, 1.0f);
  EXPECT_EQ(player.m_sprintLatch, 1);
  EXPECT_EQ(player.m_sprinting, 0);
  player.Sprint();
  EXPECT_EQ(player.m_sprinting, 0);
  // Crouched or aiming down the sights: no sprint.
  MovePlayer crouched;
  crouched.m_lastDt = 1.0f;
  crouched.m_stance = 1;
  crouched.Sprint();
  EXPECT_EQ(crouched.m_sprinting, 0);
  // A refused start sets the latch too, just as exhaustion does.
  EXPECT_EQ(crouched.m_sprintLatch, 1);
}

TEST_F(PlayerMovementTest, MoveIntensityEasesTowardTheSpeedAndAZeroDivisorAsksForNone) {
  struct MoveIntensityCase {
    const char* name;
    float moveFactor;
    bool weapon;
    float speedPerSecond;
    uint32_t flags;
    float expected;  // after one call from 0.5
  };
  // Without a weapon the divisor is 4, so a speed of 2 asks for 0.5 and nothing changes. With a
  // weapon factor of 1 it is 8, and 4 / 8 again asks for 0.5. A factor of 0 must ask for 0, giving
  // the same fall to 0.46 as standing still.
  const MoveIntensityCase cases[] = {
      {"half speed, no weapon", 1, false, 2.0f, 0, 0.5f},
      {"full speed rises by 0.075", 1, false, 4.0f, 0, 0.575f},
      {"standing still falls by 0.04", 1, false, 0.0f, 0, 0.46f},
      {"strong gravity counts as still", 1, false, 4.0f, PlayerFlag::kHeavyGravity, 0.46f},
      {"a weapon's factor doubles the divisor", 1, true, 4.0f, 0, 0.5f},
      {"a weapon move factor of 0", 0, true, 4.0f, 0, 0.46f},
  };
  for (const MoveIntensityCase& c : cases) {
    SCOPED_TRACE(c.name);
    MovePlayer player;
    // Only a non-null pointer is needed here, because MovePlayer answers the move factor itself.
    CPlayerWeapon* weapon = reinterpret_cast<CPlayerWeapon*>(&player);  // never read
    if (c.weapon) player.m_currentWeapon = weapon;
    player.moveFactor = c.moveFactor;
    player.m_flags |= c.flags;
    player.m_moveIntensity = 0.5f;
    // Velocity is held per tick, so the row's speed per second is divided by the ticks in a
    // second.
    player.m_velocity = RQ::Vector3(c.speedPerSecond / 59.94f, 0, 0);
    player.UpdateMoveIntensity();
    EXPECT_NEAR(player.m_moveIntensity, c.expected, 1e-5f);
    EXPECT_TRUE(std::isfinite(player.m_moveIntensity));
    // The fake weapon pointer is taken away before the player is destroyed, so the destructor does
    // not find it.
    player.m_currentWeapon = nullptr;
  }
}

TEST_F(PlayerMovementTest, StrafingCountsBeyondATenth) {
  MovePlayer player;
  for (float s : {-0.11f, 0.11f, 1.0f}) {
    player.m_strafeInput = s;
    EXPECT_TRUE(player.IsStrafing());
  }
  // Exactly 0.1 does not count, in either direction: the comparison is strict and looks at the
  // size of the input, not its sign.
  for (float s : {-0.1f, 0.0f, 0.1f}) {
    player.m_strafeInput = s;
    EXPECT_FALSE(player.IsStrafing());
  }
}

}  // namespace
