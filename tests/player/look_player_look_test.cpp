// The player's look and view: Look's ramp, half-step, turbo by scheme, sensitivities, aim and
// gun scaling and early returns; SetYaw's limits, wrap and matrix; SetPitch's recoil, limits,
// centring conditions, idle slowing and zero-time frames; the recoil and kick offsets; the
// lean over frames, its fade on both sides, a Bullet box that blocks the leaned capsule; and
// the vectors of the numpy and Bernstein oracles (tests/oracles).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "object/scene/scene_root.h"
#include "support/oracle_vector_file.h"
#include "physics/collision_filter.h"
#include "physics_kit/physics_kit.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/controller.h"
#include "player/player.h"
#include "player/player_base.h"
#include "player/player_services.h"
#include "player/player_tuning.h"

namespace {

constexpr float kLookTick = CPlayer::kSecondsPerTick;

class LookServices : public PlayerServices {
 public:
  float GetYawSensitivity() const override { return yaw; }
  float GetPitchSensitivity() const override { return pitch; }
  PlayerControlSwitches GetControlSwitches() const override { return switches; }
  float yaw = 1.0f;
  float pitch = 1.0f;
  PlayerControlSwitches switches;
};

class HoldInput : public CPlayerInput {
 public:
  float GetYawHoldTime() const override { return hold; }
  float hold = 0.0f;
};

// A player whose arms' joints the test gives.
class LookPlayer : public CPlayer {
 public:
  using CPlayer::PlaceView;
  bool GetArmsJoint(uint32_t hash, RQ::Matrix4& out) override {
    auto it = joints.find(hash);
    if (it == joints.end()) return false;
    out = it->second;
    return true;
  }
  std::map<uint32_t, RQ::Matrix4> joints;
};

TuningCurve LookUniformCurve() {
  // Evenly spaced control points: y(t) = t.
  const float values[10] = {0.0f, 0.0f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1.0f, 1.0f};
  return TuningCurve(values);
}

class PlayerLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlayerServices(&services);
    ResetPlayerTuning();
    GetPlayerTuning().lookPitchCurve = LookUniformCurve();
    GetPlayerTuning().lookYawCurve = LookUniformCurve();
    Controller::Get().ResetForTest();
    Scheme(0);
    player = std::make_unique<LookPlayer>();
    input = new HoldInput();
    player->SetInput(input);
    player->m_flags = 0;
    player->m_lastDt = 1.0f;
    player->m_lookSpeed = 1.0f;
  }
  void TearDown() override {
    player.reset();
    Controller::Get().ResetForTest();
    ResetPlayerTuning();
    SetPlayerServices(nullptr);
  }
  void Scheme(uint32_t scheme) { Controller::SetConfiguration(0, scheme); }
  // A fresh look history, so that one case does not ramp from another.
  void Rest() {
    player->m_lookPrevInput[0] = player->m_lookPrevInput[1] = 0.0f;
    player->m_lookRamp[0] = player->m_lookRamp[1] = 0.0f;
  }

  LookServices services;
  std::unique_ptr<LookPlayer> player;
  HoldInput* input = nullptr;
};

TEST_F(PlayerLookTest, TheRampRisesAtItsRateAndStartsAgainOnAReversal) {
  struct Row {
    uint32_t scheme;
    float rate;  // per second
  };
  for (const Row& row : {Row{0, 6.0f}, Row{2, 2.4f}}) {
    SCOPED_TRACE(row.scheme);
    Scheme(row.scheme);
    Rest();
    const float step = row.rate * kLookTick;
    const float full = 0.3f * 2.02f;
    for (int n = 1; n <= 12; ++n) {
      player->Look(0.0f, 0.3f);
      EXPECT_NEAR(player->m_yawRate, std::min(full, n * step), 1e-5) << n;
    }
    player->Look(0.0f, -0.3f);
    EXPECT_NEAR(player->m_yawRate, -step, 1e-6);
    player->Look(0.0f, 0.0f);
    EXPECT_EQ(player->m_yawRate, 0.0f);
    EXPECT_EQ(player->m_lookRamp[0], 0.0f);
  }
  // The pitch ramps the same way, with its scheme factor.
  Scheme(0);
  Rest();
  player->Look(0.3f, 0.0f);
  EXPECT_NEAR(player->m_pitchRateInput, 6.0f * kLookTick, 1e-6);
  for (int n = 0; n < 5; ++n) player->Look(0.3f, 0.0f);
  EXPECT_NEAR(player->m_pitchRateInput, 0.3f * 0.6f, 1e-6);
}

TEST_F(PlayerLookTest, AFlickIsHalvedUnlessTheYawWasHeld) {
  player->m_lastDt = 20.0f;  // the ramp allows 2.0 a frame
  struct Row {
    float hold;
    float pitchIn;
    float yawIn;
    uint32_t scheme;
    float pitch;
    float yaw;
  };
  const Row rows[] = {
      {0.0f, 0.0f, 0.5f, 0, 0.0f, 0.505f},      // 1.01 from rest: halved
      {0.2f, 0.0f, 0.5f, 0, 0.0f, 1.01f},       // held past 0.1 s: kept
      {0.1f, 0.0f, 0.5f, 0, 0.0f, 0.505f},      // 0.1 s exactly still halves
      {0.0f, 0.0f, 0.35f, 0, 0.0f, 0.707f},     // a change of 0.707: kept
      {0.0f, 1.0f, 0.0f, 0, 0.6f, 0.0f},        // pitch 0.6: kept
      {0.0f, 1.0f, 0.0f, 4, 0.5f, 0.0f},        // scheme 4, pitch 1.0: halved
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.yawIn + row.pitchIn + row.hold);
    Scheme(row.scheme);
    Rest();
    input->hold = row.hold;
    player->Look(row.pitchIn, row.yawIn);
    EXPECT_NEAR(player->m_yawRate, row.yaw, 1e-5);
    EXPECT_NEAR(player->m_pitchRateInput, row.pitch, 1e-5);
  }
  // Held on, the next frame has no jump and takes the whole value.
  Scheme(0);
  Rest();
  input->hold = 0.0f;
  player->Look(0.0f, 0.5f);
  player->Look(0.0f, 0.5f);
  EXPECT_NEAR(player->m_yawRate, 1.01f, 1e-5);
}

TEST_F(PlayerLookTest, TurboTurnByScheme) {
  player->m_lastDt = 30.0f;  // the ramp allows at least 1.2 a frame
  player->m_fieldOfView = 60.0f;
  struct Row {
    uint32_t scheme;
    float hold;
    bool aiming;
    float yaw;
  };
  const float aim = 60.0f * 0.016333334f;
  const Row rows[] = {
      {0, 0.6f, false, 0.404f * 2.6f},
      {1, 0.6f, false, 0.404f * 2.6f},
      {3, 0.6f, false, 0.404f * 2.6f},
      {0, 0.4f, false, 0.404f},          // not yet past 0.5 s
      {2, 5.0f, false, 0.404f},          // scheme 2 never turbo-turns
      {0, 0.6f, true, 0.404f * aim},     // aiming halves the hold time
      {0, 1.2f, true, 0.404f * 2.6f * aim},
      {4, 0.6f, false, 0.2f},            // scheme 4: every factor 1.0
      {4, 1.5f, false, 0.2f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scheme * 100 + row.hold * 10 + row.aiming);
    Scheme(row.scheme);
    Rest();
    input->hold = row.hold;
    player->m_flags = row.aiming ? PlayerFlag::kAimingDownSights : 0;
    player->Look(0.0f, 0.2f);
    EXPECT_NEAR(player->m_yawRate, row.yaw, 1e-5);
  }
}

TEST_F(PlayerLookTest, SensitivitiesAreClampedAndANonFiniteOneCountsAsOne) {
  player->m_lastDt = 30.0f;
  input->hold = 0.2f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    float given;
    float used;
  };
  for (const Row& row : {Row{0.0f, 0.25f}, Row{5.0f, 2.0f}, Row{nan, 1.0f}, Row{inf, 1.0f},
                         Row{1.5f, 1.5f}, Row{0.3f, 0.3f}}) {
    SCOPED_TRACE(row.given);
    services.yaw = row.given;
    services.pitch = row.given;
    Rest();
    player->Look(0.5f, 0.2f);
    EXPECT_NEAR(player->m_yawRate, row.used * 0.404f, 1e-5);
    EXPECT_NEAR(player->m_pitchRateInput, row.used * 0.3f, 1e-5);
  }
  // The fast turn multiplies both.
  services.yaw = services.pitch = 1.0f;
  player->m_lookSpeed = 1.8f;
  Rest();
  player->Look(0.5f, 0.2f);
  EXPECT_NEAR(player->m_yawRate, 1.8f * 0.404f, 1e-5);
}

TEST_F(PlayerLookTest, StanceSpeedsSlowingGunAndEarlyReturns) {
  player->m_lastDt = 30.0f;
  input->hold = 0.2f;
  player->m_stance = 0;  // prone: 0.3
  player->Look(0.0f, 0.5f);
  EXPECT_NEAR(player->m_yawRate, 0.5f * 2.02f * 0.3f, 1e-5);
  Rest();
  player->m_stance = 2;
  player->m_lookSlowed = 1;
  player->Look(0.0f, 0.5f);
  EXPECT_NEAR(player->m_yawRate, 0.5f * 2.02f * 0.8f, 1e-5);
  player->m_lookSlowed = 0;
  // On a mounted gun: x 0.35, the matrix stays and the gun aim follows the yaw.
  Rest();
  RQ::Matrix4 before = player->WorldMatrix();
  player->m_yaw = 0.0f;
  player->m_flags = PlayerFlag::kOnMountedGun;
  player->Look(0.5f, 0.5f);
  EXPECT_NEAR(player->m_yawRate, 0.5f * 2.02f * 0.35f, 1e-5);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(player->WorldMatrix().m[i], before.m[i]);
  const float yaw = 0.5f * 2.02f * 0.35f * 30.0f * kLookTick;
  EXPECT_NEAR(player->m_yaw, yaw, 1e-5);
  EXPECT_NEAR(player->m_gunAimX, yaw / (60.0f * CPlayer::kDegreesToRadians) * 0.75f, 1e-5);
  EXPECT_NEAR(player->m_gunAimY, std::min(0.75f, player->m_pitch / (40.0f * CPlayer::kDegreesToRadians)),
              1e-5);
  // Each early return leaves the rates alone.
  for (uint32_t flags : {0x1000u, 0x20u}) {
    player->m_flags = flags;
    player->m_yawRate = 7.0f;
    player->Look(0.5f, 0.5f);
    EXPECT_EQ(player->m_yawRate, 7.0f);
  }
  player->m_flags = 0;
  player->m_lookAtTimer = 1.0f;
  player->Look(0.5f, 0.5f);
  EXPECT_EQ(player->m_yawRate, 7.0f);
}

TEST_F(PlayerLookTest, AStrongYawResetsThePitchCentring) {
  player->m_pitch = 0.5f;
  player->m_pitchCentreTime = 1.0f;
  player->m_pitchCentreSpeed = 0.5f;
  player->Look(0.0f, 0.1f);
  EXPECT_NEAR(player->m_pitchCentreTime, 1.0f + kLookTick, 1e-6);
  player->Look(0.0f, 0.3f);
  EXPECT_NEAR(player->m_pitchCentreTime, kLookTick, 1e-6);  // reset, then one frame
}

TEST_F(PlayerLookTest, SetYawLimitsWrapAndTheUprightMatrix) {
  RQ::Matrix4 world;
  world.Identity();
  world.m[12] = 3.0f;
  world.m[13] = -2.0f;
  world.m[14] = 1.0f;
  player->SetWorldMatrix(world);
  player->m_yaw = 6.2f;
  player->SetYaw(10.0f);  // + 0.1668
  EXPECT_NEAR(player->m_yaw, 6.2f + 10.0f * kLookTick - 2.0f * 3.14159265f, 1e-5);
  const float c = std::cos(player->m_yaw), s = std::sin(player->m_yaw);
  const RQ::Matrix4& m = player->WorldMatrix();
  const float expected[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 3.0f, -2.0f, 1.0f, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], expected[i], 1e-6) << i;
  player->m_yaw = -6.2f;
  player->SetYaw(-10.0f);
  EXPECT_NEAR(player->m_yaw, -6.2f - 10.0f * kLookTick + 2.0f * 3.14159265f, 1e-5);
  player->SetYawLimits(-0.5f, 0.5f);
  player->m_yaw = 0.45f;
  player->SetYaw(10.0f);
  EXPECT_EQ(player->m_yaw, 0.5f);
  EXPECT_EQ(player->m_yawRate, 10.0f);
}

// ---- SetPitch ----

TEST_F(PlayerLookTest, RecoilCutByTheLimitIsNotReturned) {
  services.switches.pitchAutoCentre = false;
  const float max = CPlayer::kPitchLimit;
  player->m_pitch = max - 0.01f;
  player->m_recoilKick = 0.05f;
  player->m_recoilReturnSpeed = 0.6f;
  player->SetPitch(0.0f);
  EXPECT_FLOAT_EQ(player->m_pitch, max);
  EXPECT_EQ(player->m_recoilKick, 0.0f);
  EXPECT_NEAR(player->m_recoilOffset, 0.01f, 1e-6);
  for (int i = 0; i < 100; ++i) player->SetPitch(0.0f);
  EXPECT_NEAR(player->m_pitch, max - 0.01f, 1e-5);
  EXPECT_EQ(player->m_recoilOffset, 0.0f);
  // Uncut, the whole kick comes back at the return speed.
  player->m_pitch = 0.2f;
  player->m_recoilKick = 0.05f;
  player->SetPitch(0.0f);
  EXPECT_NEAR(player->m_pitch, 0.25f, 1e-6);
  EXPECT_NEAR(player->m_recoilOffset, 0.05f, 1e-6);
  player->SetPitch(0.0f);
  EXPECT_NEAR(player->m_pitch, 0.25f - 0.6f * kLookTick, 1e-6);
  // Looking down while it returns eats into what is left.
  player->SetPitch(-1.0f);
  EXPECT_NEAR(player->m_recoilOffset, 0.05f - 0.6f * kLookTick - kLookTick - 0.6f * kLookTick,
              1e-6);
}

struct CentringCase {
  const char* name;
  uint32_t flags;
  bool autoCentre;
  uint8_t aimPoint;
  float pitch;
  float rate;
  float timer;
  bool moves;      // toward rest
  bool timerKept;  // the timer grew instead of resetting
};

TEST_F(PlayerLookTest, CentringConditions) {
  const std::vector<CentringCase> cases = {
      {"running and still", 0, true, 0, 0.5f, 0.0f, 0.31f, true, true},
      {"below the rest", 0, true, 0, -0.5f, 0.0f, 0.31f, true, true},
      {"not 0.3 s yet", 0, true, 0, 0.5f, 0.0f, 0.2f, false, true},
      {"aiming", PlayerFlag::kAimingDownSights, true, 0, 0.5f, 0.0f, 0.31f, false, false},
      {"switch off", 0, false, 0, 0.5f, 0.0f, 0.31f, false, false},
      {"an aim point", 0, true, 1, 0.5f, 0.0f, 0.31f, false, false},
      {"pitch exactly 0", 0, true, 0, 0.0f, 0.0f, 0.31f, false, false},
      {"the view moves", 0, true, 0, 0.5f, 0.5f, 0.31f, false, false},
      {"idle only slows", PlayerFlag::kIdle, true, 0, 0.5f, 0.0f, 0.31f, false, true},
  };
  for (const CentringCase& c : cases) {
    SCOPED_TRACE(c.name);
    services.switches.pitchAutoCentre = c.autoCentre;
    player->m_flags = c.flags;
    player->m_aimPointValid = c.aimPoint;
    player->m_pitch = c.pitch;
    player->m_pitchCentreTime = c.timer;
    player->m_pitchCentreSpeed = 0.5f;
    player->m_pitchRate = 9.0f;
    player->SetPitch(c.rate);
    const float moved = player->m_pitch - (c.pitch + c.rate * kLookTick);
    if (c.moves) {
      EXPECT_LT(std::fabs(player->m_pitch - CPlayer::kPitchRest),
                std::fabs(c.pitch - CPlayer::kPitchRest));
      EXPECT_NEAR(player->m_pitchRate, player->m_pitch - c.pitch, 1e-7);
    } else {
      EXPECT_NEAR(moved, 0.0f, 1e-6);
    }
    if (c.timerKept) {
      EXPECT_NEAR(player->m_pitchCentreTime, c.timer + kLookTick, 1e-6);
    } else {
      EXPECT_EQ(player->m_pitchCentreTime, 0.0f);
      EXPECT_EQ(player->m_pitchCentreSpeed, 0.0f);
    }
    if (c.flags == PlayerFlag::kIdle) {
      EXPECT_NEAR(player->m_pitchCentreSpeed, 0.5f - kLookTick, 1e-6);
      EXPECT_EQ(player->m_pitchRate, 9.0f);  // the last rate is kept
    }
    if (std::string(c.name) == "not 0.3 s yet") {
      EXPECT_EQ(player->m_pitchRate, 9.0f);
    }
  }
}

TEST_F(PlayerLookTest, CentringSpeedsUpToItsWantedSpeedAndStopsAtTheRest) {
  const float rest = CPlayer::kPitchRest;
  const float dt = kLookTick;
  player->m_pitch = 0.5f;
  player->m_pitchCentreTime = 0.31f;
  player->SetPitch(0.0f);
  // The speed rises by dt from 0: the first step is dt x dt.
  EXPECT_NEAR(player->m_pitch, 0.5f - dt * dt, 1e-7);
  EXPECT_NEAR(player->m_pitchCentreSpeed, dt, 1e-7);
  EXPECT_EQ(player->m_pitchRest, rest);
  float wanted = std::fabs((player->m_pitch - rest) / (CPlayer::kPitchLimit - rest)) * 1.8f + 0.2f;
  for (int i = 0; i < 3000; ++i) {
    const float before = player->m_pitch;
    player->SetPitch(0.0f);
    ASSERT_LE(player->m_pitch, before);
    ASSERT_GE(player->m_pitch, rest);
    ASSERT_LE(player->m_pitchCentreSpeed, wanted + 1e-6f);
    wanted = std::fabs((player->m_pitch - rest) / (CPlayer::kPitchLimit - rest)) * 1.8f + 0.2f;
  }
  EXPECT_EQ(player->m_pitch, rest);
  EXPECT_EQ(player->m_pitchRate, 0.0f);
}

TEST_F(PlayerLookTest, AZeroTimeFrameStaysFinite) {
  // A life's first frame: no time yet, the pitch at 0 or at rest.
  player->m_lastDt = 0.0f;
  for (float pitch : {0.0f, CPlayer::kPitchRest}) {
    player->m_pitch = pitch;
    player->m_pitchCentreTime = 1.0f;
    player->SetPitch(1.0f);
    EXPECT_EQ(player->m_pitchRate, 0.0f);
    EXPECT_EQ(player->m_pitch, pitch);
    player->Look(0.7f, -0.4f);
    EXPECT_TRUE(std::isfinite(player->m_pitchRate));
    EXPECT_TRUE(std::isfinite(player->m_pitch));
    EXPECT_TRUE(std::isfinite(player->m_yaw));
  }
  // Centring with the limit at the rest: no 0/0.
  player->m_lastDt = 1.0f;
  player->SetPitchLimits(CPlayer::kPitchRest, CPlayer::kPitchLimit);
  player->m_pitch = CPlayer::kPitchRest;
  player->m_pitchCentreTime = 1.0f;
  player->SetPitch(0.0f);
  EXPECT_EQ(player->m_pitch, CPlayer::kPitchRest);
  EXPECT_TRUE(std::isfinite(player->m_pitchCentreSpeed));
  EXPECT_EQ(player->m_pitchRate, 0.0f);
}

TEST_F(PlayerLookTest, RecoilByStanceAndAim) {
  struct Row {
    uint32_t flags;
    float factor;
  };
  const Row rows[] = {
      {0, 1.0f},
      {PlayerFlag::kCrouched, 0.5f},
      {PlayerFlag::kProne, 0.25f},
      {PlayerFlag::kAimingDownSights, 0.75f},
      {PlayerFlag::kCrouched | PlayerFlag::kAimingDownSights, 0.375f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    player->m_flags = row.flags;
    player->m_recoilApplied = 0;
    player->ApplyRecoil(0.1f, 2.0f);
    EXPECT_FLOAT_EQ(player->m_recoilKick, 0.1f * row.factor);
    EXPECT_FLOAT_EQ(player->m_recoilReturnSpeed, row.factor < 1.0f ? 2.5f : 2.0f);
    EXPECT_EQ(player->m_recoilApplied, 1);
  }
}

TEST_F(PlayerLookTest, WeaponKickIsHeldToTheTuningLimitsAndReturns) {
  GetPlayerTuning().weaponKickLimitV = 0.05f;
  GetPlayerTuning().weaponKickLimitH = 0.03f;
  player->SetWeaponKick(0.2f, 1.0f, -0.2f, -2.0f);
  EXPECT_EQ(player->m_weaponKickVAdd, 0.2f);
  EXPECT_EQ(player->m_weaponKickHReturn, -2.0f);
  player->m_weaponKickV = 0.1f;
  player->m_weaponKickH = -0.1f;
  player->UpdateWeaponKick(0.01f);
  EXPECT_NEAR(player->m_weaponKickV, 0.04f, 1e-6);
  EXPECT_NEAR(player->m_weaponKickH, -0.01f, 1e-6);
  EXPECT_EQ(player->m_weaponKickVAdd, 0.0f);
  EXPECT_EQ(player->m_weaponKickHAdd, 0.0f);
  player->UpdateWeaponKick(1.0f);
  EXPECT_EQ(player->m_weaponKickV, 0.0f);
  EXPECT_EQ(player->m_weaponKickH, 0.0f);  // not past 0
  // The default limits of 0 remove the offsets.
  ResetPlayerTuning();
  player->m_weaponKickV = 0.1f;
  player->m_weaponKickH = 0.1f;
  player->UpdateWeaponKick(0.0f);
  EXPECT_EQ(player->m_weaponKickV, 0.0f);
  EXPECT_EQ(player->m_weaponKickH, 0.0f);
}

// ---- the lean of the view ----

TEST_F(PlayerLookTest, TheLeanGrowsWhileTheAimIsHeldAndFadesOnBothSides) {
  for (float x : {1.0f, -1.0f}) {
    SCOPED_TRACE(x);
    player->m_leanAmountPrev = player->m_leanHeightPrev = 0.0f;
    player->m_flags = PlayerFlag::kAimHeld;
    for (int n = 1; n <= 10; ++n) {
      player->m_leanAmount = x;
      player->m_leanHeight = 0.6f;
      player->PlaceView(0);
      EXPECT_NEAR(player->m_leanAmount, x * (1.0f - std::pow(0.75f, n)), 1e-5) << n;
      EXPECT_NEAR(player->m_leanHeight, 0.6f * (1.0f - std::pow(0.75f, n)), 1e-5) << n;
    }
    // Released: both fade by 0.75 a frame and end below 0.001.
    player->m_flags = 0;
    const float start = player->m_leanAmount;
    int frames = 0;
    for (; frames < 100 && player->m_leanAmount != 0.0f; ++frames) {
      player->m_leanAmount = 0.0f;
      player->m_leanHeight = 0.0f;
      player->PlaceView(0);
      if (player->m_leanAmount != 0.0f) {
        EXPECT_NEAR(player->m_leanAmount, start * std::pow(0.75f, frames + 1), 1e-5);
      }
    }
    EXPECT_GT(frames, 20);
    EXPECT_LT(frames, 30);
    EXPECT_EQ(player->m_leanAmountPrev, 0.0f);
  }
}

TEST_F(PlayerLookTest, NoLeanWithoutTheAimWhileTheStanceChangesOrWithTheThrownWeapon) {
  player->m_leanAmount = 1.0f;
  player->PlaceView(0);
  EXPECT_EQ(player->m_leanAmount, 0.0f);
  player->m_flags = PlayerFlag::kAimHeld;
  player->m_moveCodeDelay = 0.2f;
  player->m_leanAmount = 1.0f;
  player->PlaceView(0);
  EXPECT_EQ(player->m_leanAmount, 0.0f);
  player->m_moveCodeDelay = 0.0f;
  CPlayerWeapon thrown;
  player->m_currentWeapon = player->m_weaponSlot3 = &thrown;
  player->m_leanAmount = 1.0f;
  player->PlaceView(0);
  EXPECT_EQ(player->m_leanAmount, 0.0f);
  // No current weapon is not the thrown one (an empty thrown slot as well).
  player->m_currentWeapon = player->m_weaponSlot3 = nullptr;
  player->m_leanAmount = 1.0f;
  player->PlaceView(0);
  EXPECT_EQ(player->m_leanAmount, 0.25f);
}

class PlayerLeanWorldTest : public PlayerLookTest {
 protected:
  void SetUp() override {
    PlayerLookTest::SetUp();
    PhysicsKit::CreatePhysicsWorld();
    InstallGameCollisionFilter();
    bodies.push_back(PhysicsKit::AddBox({20, 20, 0.5f}, {0, 0, -0.5f}, PhysicsKit::Quat{}, 0.0f, 1));
    ASSERT_TRUE(player->CreatePhysicsProxy(2));
  }
  void TearDown() override {
    player.reset();
    for (PhysicsKit::Collidable* body : bodies) PhysicsKit::RemoveBody(body);
    PhysicsKit::ReleasePhysicsWorld();
    PlayerLookTest::TearDown();
  }
  std::vector<PhysicsKit::Collidable*> bodies;
};

TEST_F(PlayerLeanWorldTest, ABlockedLeanedCapsulePutsTheLastLeanBack) {
  GetPlayerTuning().weaponKickLimitV = 0.2f;
  player->m_flags = PlayerFlag::kAimHeld;
  player->m_stance = 2;
  // Free air: the lean grows.
  player->m_leanAmount = 1.0f;
  player->PlaceView(0);
  EXPECT_NEAR(player->m_leanAmount, 0.25f, 1e-6);
  // A wall whose face is at x = 0.45: the upright capsule (radius 0.3) clears it, the capsule
  // leaned by 0.4375 (its top 0.22 to the side) does not.
  bodies.push_back(
      PhysicsKit::AddBox({0.5f, 2.0f, 2.0f}, {0.95f, 0.0f, 1.0f}, PhysicsKit::Quat{}, 0.0f, 1));
  player->m_pitch = 0.3f;
  player->m_weaponKickV = 0.1f;
  player->m_weaponKickVReturn = 0.0f;
  for (int i = 0; i < 3; ++i) {
    player->m_leanAmount = 1.0f;
    player->PlaceView(0);
    EXPECT_NEAR(player->m_leanAmount, 0.25f, 1e-6) << i;  // still
  }
  // In the blocked frame the eye has no kick: its axes are the roll and the pitch alone.
  RQ::Matrix4 roll, pitch, expected;
  RQ::Matrix4::MakeRotationY(0.1f * 0.25f, roll);
  RQ::Matrix4::MakeRotationX(0.3f, pitch);
  RQ::Matrix4::Product(roll, pitch, expected);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(player->m_mountMatrix.m[i], expected.m[i], 1e-5) << i;
  // Moving or looking, three quarters of it come back.
  player->m_flags = PlayerFlag::kAimHeld | PlayerFlag::kRunning;
  player->m_leanAmount = 1.0f;
  player->PlaceView(0);
  EXPECT_NEAR(player->m_leanAmount, 0.1875f, 1e-6);
  // A crouch under way: no lean at all.
  player->m_moveCodeDelay = 0.3f;
  player->m_leanAmount = 1.0f;
  player->PlaceView(0);
  EXPECT_EQ(player->m_leanAmount, 0.0f);
}

TEST_F(PlayerLookTest, TheGunAndDeadViewsAndTheHandingOut) {
  RQ::Matrix4 v, root, hand;
  RQ::Matrix4::MakeRotationZ(0.3f, v);
  v.m[12] = 0.1f;
  v.m[13] = 0.2f;
  v.m[14] = 1.6f;
  RQ::Matrix4::MakeRotationX(0.2f, root);
  root.m[14] = 0.5f;
  RQ::Matrix4::MakeRotationY(0.4f, hand);
  hand.m[12] = 0.3f;
  player->joints[0x9535D2CAu] = v;
  player->joints[0x0108EDC3u] = root;
  player->joints[0xB248F0F5u] = hand;
  CPlayerArms arms;
  CPlayerWeapon weapon;
  player->m_arms = &arms;
  player->m_currentWeapon = &weapon;
  // A camera under the player takes the eye; the arms take B, and so does the weapon (the
  // bare arms have no hand attach point).
  CGameObject* camera = new CGameObject();
  ASSERT_TRUE(QueueAddCamera(camera));
  ASSERT_TRUE(camera->QueueSetParent(player.get(), 0, true));
  player->m_cameraIndex = SceneRoot::CameraCount() - 1;
  const auto expectMatrix = [](const RQ::Matrix4& got, const RQ::Matrix4& want, const char* what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], 1e-6) << what << " " << i;
  };
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    player->m_flags = 0;
    player->PlaceView(mode);
    expectMatrix(camera->LocalMatrix(), v, "eye");
    expectMatrix(arms.LocalMatrix(), root, "arms");
    expectMatrix(weapon.LocalMatrix(), root, "weapon");
    RQ::Matrix4 mount;
    RQ::Matrix4::Product(v, player->LocalMatrix(), mount);
    expectMatrix(player->m_mountMatrix, mount, "mount");
  }
  // A camera elsewhere stays put unless the player is paused; then the scripted camera: no
  // attach node here, so it stays, but the view angle and the input reset apply.
  ASSERT_TRUE(camera->QueueMoveToRoot());
  RQ::Matrix4 away;
  away.Identity();
  away.m[12] = 40.0f;
  camera->SetWorldMatrix(away);
  player->m_fieldOfView = 70.0f;
  player->PlaceView(0);
  EXPECT_EQ(camera->WorldMatrix().m[12], 40.0f);
  EXPECT_EQ(player->m_fieldOfView, 70.0f);
  EXPECT_EQ(player->m_resetInput, 0);
  player->m_paused = 1;
  player->PlaceView(0);
  EXPECT_EQ(camera->WorldMatrix().m[12], 40.0f);
  EXPECT_EQ(player->m_fieldOfView, 30.0f);
  EXPECT_EQ(player->m_resetInput, 1);
  // Without arms and joints the eye is the pitch alone at the player's origin, and nothing
  // reads a missing part.
  player->m_arms = nullptr;
  player->m_currentWeapon = nullptr;
  player->joints.clear();
  player->m_paused = 0;
  player->m_pitch = 0.2f;
  player->m_cameraIndex = -1;
  player->PlaceView(0);
  RQ::Matrix4 pitchOnly;
  RQ::Matrix4::MakeRotationX(0.2f, pitchOnly);
  expectMatrix(player->m_mountMatrix, pitchOnly, "eye without arms");
  player->PlaceView(1);
  player->PlaceView(2);
  SceneRoot::ResetScene();
  delete camera;
}

// ---- the vectors of the oracles ----

void LookWriteMatrix(VectorFile& file, const RQ::Matrix4& m) { file.Floats(m.m, 16); }

RQ::Matrix4 LookRandomRigid(std::mt19937& rng, float spread) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  RQ::Vector3 axis(u(rng), u(rng), u(rng));
  const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  axis = RQ::Vector3(axis.x / length, axis.y / length, axis.z / length);
  RQ::Matrix4 m;
  RQ::Matrix4::FromAxisAngle(m, axis, u(rng) * 3.0f);
  m.m[12] = u(rng) * spread;
  m.m[13] = u(rng) * spread;
  m.m[14] = u(rng) * spread;
  return m;
}

TEST(OracleVectors, PlayerViewPlacement) {
  VectorFile file("player_view.txt");
  OPEN_OR_SKIP(file);
  LookServices services;
  SetPlayerServices(&services);
  ResetPlayerTuning();
  GetPlayerTuning().weaponKickLimitV = 10.0f;
  GetPlayerTuning().weaponKickLimitH = 10.0f;
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  CPlayerArms arms;
  // Mode 0: the eye from the joint, the pitch and the kick; the arms' matrix.
  for (int i = 0; i < 20; ++i) {
    LookPlayer player;
    player.m_arms = &arms;
    player.m_flags = 0;
    const RQ::Matrix4 v = LookRandomRigid(rng, 2.0f);
    player.joints[0x9535D2CAu] = v;
    RQ::Matrix4 world;
    world.SetRotationZ(u(rng) * 3.0f);
    world.m[12] = u(rng) * 50.0f;
    world.m[13] = u(rng) * 50.0f;
    world.m[14] = u(rng) * 5.0f;
    player.SetWorldMatrix(world);
    player.m_pitch = u(rng) * 1.4f;
    player.m_weaponKickV = u(rng) * 0.1f + 0.1f;
    player.m_weaponKickH = u(rng) * 0.1f;
    player.m_lastDt = 0.0f;  // the kick does not return in this frame
    player.PlaceView(0);
    file.Word("eye").Floats(v.m, 16).Floats({player.m_pitch, player.m_weaponKickV,
                                             player.m_weaponKickH});
    LookWriteMatrix(file, player.WorldMatrix());
    LookWriteMatrix(file, player.m_mountMatrix);
    LookWriteMatrix(file, arms.LocalMatrix());
    file.End();
    player.m_arms = nullptr;
  }
  // The lean offset on a random matrix, by stance.
  for (int i = 0; i < 24; ++i) {
    LookPlayer player;
    const int stance = i % 3;
    player.m_flags = stance == 0 ? PlayerFlag::kProne : stance == 1 ? PlayerFlag::kCrouched : 0;
    player.m_leanAmount = u(rng) * 1.5f;
    player.m_leanHeight = (u(rng) + 1.0f) * 0.3f;
    RQ::Matrix4 m = LookRandomRigid(rng, 3.0f);
    const RQ::Matrix4 in = m;
    player.ApplyLeanOffset(m);
    file.Word("lean").Int(stance).Floats({player.m_leanAmount, player.m_leanHeight});
    LookWriteMatrix(file, in);
    LookWriteMatrix(file, m);
    file.End();
  }
  // Mode 1 with the sights: the gun eye from the hand joint, through a camera under the
  // player.
  for (int i = 0; i < 12; ++i) {
    LookPlayer player;
    player.m_flags = PlayerFlag::kAimingDownSights;
    const RQ::Matrix4 g = LookRandomRigid(rng, 1.0f);
    player.joints[0xB248F0F5u] = g;
    player.m_gunAimX = i == 0 ? 0.75f : u(rng) * 0.75f;
    player.m_gunAimY = i == 0 ? 0.75f : u(rng) * 0.75f;
    CGameObject* camera = new CGameObject();
    ASSERT_TRUE(QueueAddCamera(camera));
    ASSERT_TRUE(camera->QueueSetParent(&player, 0, true));
    player.m_cameraIndex = SceneRoot::CameraCount() - 1;
    player.PlaceView(1);
    file.Word("gun").Floats(g.m, 16).Floats({player.m_gunAimX, player.m_gunAimY});
    LookWriteMatrix(file, camera->LocalMatrix());
    file.End();
    SceneRoot::ResetScene();
    delete camera;
  }
  ResetPlayerTuning();
  SetPlayerServices(nullptr);
}

// Look's response through tuning curves of random inner points, for the Bernstein form.
TEST(OracleVectors, PlayerLookResponse) {
  VectorFile file("player_look.txt");
  OPEN_OR_SKIP(file);
  LookServices services;
  SetPlayerServices(&services);
  Controller::Get().ResetForTest();
  Controller::SetConfiguration(0, 0);
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 30; ++i) {
    ResetPlayerTuning();
    const float pitch[10] = {0, 0, 0.4f, u(rng), 0.7f, u(rng), 0.99f, u(rng), 1, 1};
    const float yaw[10] = {0, 0, 0.4f, u(rng), 0.7f, u(rng), 0.99f, u(rng), 1, 1};
    GetPlayerTuning().lookPitchCurve.Set(pitch);
    GetPlayerTuning().lookYawCurve.Set(yaw);
    LookPlayer player;
    HoldInput* input = new HoldInput();
    input->hold = 0.2f;  // no half-step, no turbo
    player.SetInput(input);
    player.m_flags = 0;
    player.m_lastDt = 60.0f;  // a ramp wider than any response
    player.m_lookSpeed = 1.0f;
    const float p = (u(rng) * 2.0f - 1.0f) * 1.2f;
    const float q = (u(rng) * 2.0f - 1.0f) * 1.2f;
    player.Look(p, q);
    file.Word("look").Floats(pitch, 10).Floats(yaw, 10).Floats({p, q, player.m_pitchRateInput,
                                                               player.m_yawRate});
    file.End();
  }
  ResetPlayerTuning();
  Controller::Get().ResetForTest();
  SetPlayerServices(nullptr);
}

}  // namespace
