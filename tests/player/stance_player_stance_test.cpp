// The weapon classes' speed factors, the field of view easing to its target and the scope's
// figure-of-eight sway: its amplitudes by view angle and stance, the shared phase, and no sway
// in multiplayer.
#include <gtest/gtest.h>

#include <cmath>

#include "player/player.h"
#include "player/player_services.h"

namespace {

TEST(PlayerStanceTest, EachWeaponClassSlowsThePlayerByItsFactor) {
  struct StanceSpeedCase {
    uint32_t classId;
    float factor;
  };
  // The last two rows are the fallback: an unlisted class and class 0 both give 0.7. That differs
  // from having no current weapon at all, which gives 1.0 below.
  const StanceSpeedCase cases[] = {{0x8ee65d66u, 1.0f}, {0x03eaa50au, 1.0f}, {0xed497beau, 1.0f},
                                   {0x51ce3554u, 0.9f}, {0x985ed31cu, 0.85f}, {0x8f243751u, 0.8f},
                                   {0x12345678u, 0.7f}, {0u, 0.7f}};
  for (const StanceSpeedCase& c : cases) {
    EXPECT_EQ(CPlayer::WeaponSpeedFactorForClass(c.classId), c.factor) << std::hex << c.classId;
  }
  CPlayer player;
  EXPECT_EQ(player.GetWeaponSpeedFactor(), 1.0f);  // no current weapon
}

// The using declaration makes the update callable from the tests, which drive it directly with a
// chosen number of ticks.
class StanceViewPlayer : public CPlayer {
 public:
  using CPlayer::UpdateFieldOfView;
};

TEST(PlayerStanceTest, TheFieldOfViewEasesToItsTargetAndStops) {
  struct StanceViewCase {
    const char* name;
    float start, target, rate, ticks;
    float expected, rateAfter;
  };
  const float s = CPlayer::kSecondsPerTick;
  // A step is rate times ticks times seconds per tick, so a rate of -59.94 over one tick takes
  // about one degree off: 60 becomes 59. Forty times that rate would overshoot 30, so the angle
  // stops at the target and the rate drops to 0. In the last row the step is about 10, short of
  // 60, so the rate stays.
  const StanceViewCase cases[] = {
      {"rate 0 leaves it", 60, 30, 0, 10, 60, 0},
      {"narrowing", 60, 30, -59.94f, 1, 59.0f, -59.94f},
      {"narrowing reaches", 60, 30, -59.94f * 40, 1, 30, 0},
      {"widening reaches exactly", 30, 31, 59.94f, 1, 31, 0},
      {"widening", 30, 60, 100, 6, 30 + 6 * 100 * s, 100},
  };
  for (const StanceViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    StanceViewPlayer player;
    player.m_fieldOfView = c.start;
    player.m_fieldOfViewTarget = c.target;
    player.m_fieldOfViewRate = c.rate;
    player.UpdateFieldOfView(c.ticks);
    EXPECT_NEAR(player.m_fieldOfView, c.expected, 1e-4f);
    EXPECT_EQ(player.m_fieldOfViewRate, c.rateAfter);
  }
}

class StanceScopePlayer : public CPlayer {
 public:
  // Supplies the two view angles between which the sway amplitude is chosen. Without a scope it
  // returns false and leaves both outputs unwritten.
  bool GetScopeAngles(float* narrow, float* wide) const override {
    if (!scope) return false;
    *narrow = narrowAngle;
    *wide = wideAngle;
    return true;
  }
  bool scope = true;
  float narrowAngle = 10.0f;
  float wideAngle = 30.0f;
};

// The largest |dx| and |dy| over a whole turn of the phase, by small steps.
void StanceSwayExtent(StanceScopePlayer& player, float* maxX, float* maxY) {
  *maxX = 0.0f;
  *maxY = 0.0f;
  // The phase is static and shared by all players, so it is set to a known start; otherwise the
  // path would depend on what ran before.
  CPlayer::SetScopeSwayPhase(0.0f);
  for (int i = 0; i < 20000; ++i) {
    player.ApplyWeaponSway(1.0f);
    *maxX = std::fmax(*maxX, std::fabs(player.m_swayX));
    *maxY = std::fmax(*maxY, std::fabs(player.m_swayY));
  }
}

TEST(PlayerStanceTest, TheScopeSwayAmplitudeFollowsTheViewAngleAndTheStance) {
  struct StanceSwayCase {
    const char* name;
    float fieldOfView;
    int32_t stance;
    float amplitude;  // a / 0.01
  };
  // The view angle and the stance act together. At the narrowest angle standing gives 0.68,
  // crouching three quarters of it (0.51) and lying half (0.34); at the widest angle standing
  // gives 0.6.
  const StanceSwayCase cases[] = {
      {"narrowest, standing", 10, 2, 0.68f},
      {"narrowest, prone", 10, 0, 0.34f},
      {"narrowest, crouched", 10, 1, 0.51f},
      {"widest, standing", 30, 2, 0.6f},
  };
  for (const StanceSwayCase& c : cases) {
    SCOPED_TRACE(c.name);
    StanceScopePlayer player;
    // The sway runs just while aiming down the sights; without this flag the offsets would stay at
    // their old values.
    player.m_flags |= PlayerFlag::kAimingDownSights;
    player.m_fieldOfView = c.fieldOfView;
    player.m_stance = c.stance;
    float maxX = 0.0f, maxY = 0.0f;
    StanceSwayExtent(player, &maxX, &maxY);
    const float a = c.amplitude * 0.01f;
    // The lemniscate's extents: |sin cos| / (sin^2 + 1) peaks at 1/(2 sqrt 2); the second axis
    // at half size peaks at a / 2 (phase 0).
    EXPECT_NEAR(maxX, a / (2.0f * std::sqrt(2.0f)), a * 0.01f);
    // Standing at the narrowest angle, a is 0.0068, so this extent is 0.0034 and the one above
    // about 0.0024, each within one per cent of a.
    EXPECT_NEAR(maxY, a * 0.5f, a * 0.01f);
  }
}

TEST(PlayerStanceTest, TheViewCarriesTheOffsetAndLastFramesComesBackOut) {
  StanceScopePlayer player;
  player.m_flags |= PlayerFlag::kAimingDownSights;
  player.m_fieldOfView = 10.0f;
  player.m_pitch = 0.2f;
  player.m_yaw = 1.0f;
  CPlayer::SetScopeSwayPhase(0.5f);
  player.ApplyWeaponSway(3.0f);
  const float first[2] = {player.m_swayX, player.m_swayY};
  // The x offset is taken from the pitch and the y offset from the yaw.
  EXPECT_NEAR(player.m_pitch, 0.2f - first[0], 1e-7f);
  EXPECT_NEAR(player.m_yaw, 1.0f - first[1], 1e-7f);
  // The second call first adds the previous offset back and then subtracts the new one, so the
  // view stays at 0.2 and 1.0 less a single offset. Without that the offsets would pile up and the
  // aim would drift. The extra additions are why the tolerance is wider here.
  player.ApplyWeaponSway(3.0f);
  EXPECT_NEAR(player.m_pitch, 0.2f - player.m_swayX, 1e-6f);
  EXPECT_NEAR(player.m_yaw, 1.0f - player.m_swayY, 1e-6f);
  // The phase restarts past a full turn.
  CPlayer::SetScopeSwayPhase(6.3f);
  player.ApplyWeaponSway(1.0f);
  EXPECT_LT(CPlayer::GetScopeSwayPhase(), 0.1f);
  // Out of the scope the shared phase rests at pi / 2 and the offsets stay.
  const float kept = player.m_swayX;
  player.m_flags &= ~PlayerFlag::kAimingDownSights;
  player.ApplyWeaponSway(1.0f);
  // At pi / 2 the figure of eight passes through its centre, so the sway starts from a small
  // offset when the scope is raised again.
  EXPECT_EQ(CPlayer::GetScopeSwayPhase(), 1.5707964f);
  EXPECT_EQ(player.m_swayX, kept);
}

TEST(PlayerStanceTest, EqualScopeAnglesSwayAsTheNarrowestAndMultiplayerNeverSways) {
  StanceScopePlayer player;
  player.m_flags |= PlayerFlag::kAimingDownSights;
  // Equal angles leave no range to blend over, and a fraction taken across it would divide by
  // zero. The expected result is the narrowest amplitude, 0.68, even though the view angle of 25
  // lies outside.
  player.narrowAngle = player.wideAngle = 20.0f;
  player.m_fieldOfView = 25.0f;
  float maxX = 0.0f, maxY = 0.0f;
  StanceSwayExtent(player, &maxX, &maxY);
  EXPECT_NEAR(maxY, 0.68f * 0.01f * 0.5f, 1e-5f);

  StanceScopePlayer remote;
  remote.m_isMultiplayer = 1;
  remote.m_flags |= PlayerFlag::kAimingDownSights;
  remote.m_pitch = 0.3f;
  CPlayer::SetScopeSwayPhase(1.0f);
  // Neither the view nor the phase may move, even over five ticks: multiplayer leaves before the
  // shared phase is advanced.
  remote.ApplyWeaponSway(5.0f);
  EXPECT_EQ(remote.m_pitch, 0.3f);
  EXPECT_EQ(CPlayer::GetScopeSwayPhase(), 1.0f);
  // The phase outlives this test, so it goes back to its resting value for whatever runs next in
  // the same process.
  CPlayer::SetScopeSwayPhase(1.5707964f);
}

}  // namespace
