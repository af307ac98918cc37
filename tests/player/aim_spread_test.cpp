// The weapon spread and the scope's zoom steps on a player holding a bare weapon, the squad-
// command meter and the shell shock, with the services recording what the player asks.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "object/scene/scene_root.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "player/squad_command.h"
#include "weapons/weapon.h"

namespace {

// Steps a player that holds a bare weapon and compares spread, zoom, meter and shell shock with
// values worked out by hand. SpreadPlayer supplies the weapon, speed factor and scope limits, and
// MeterPlayer adds queued kills and whole-second steps on top of it. What the player asks of the
// outside goes to the fixture's services, which record it or answer from fields the tests set.
// Update functions take ticks while timers hold seconds; kTick, 1/59.94 of a second, converts
// between them. Objects queued into the scene must leave it before the test body ends.
constexpr float kTick = 0.016683351f;

class AimSpreadServices : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return multiplayer; }
  // The returned handle is chosen by the test: 0 makes the player start the cue again at every
  // zoom step, a nonzero one lets it keep a single playing sound.
  uint32_t PlaySoundAlias(CPlayer*, uint32_t, float, const uint8_t (&)[4]) override {
    ++soundsStarted;
    return handle;
  }
  void StopSound(uint32_t stopped) override { stops.push_back(stopped); }
  void PlayAnnouncerNumber(int32_t number) override { announced.push_back(number); }
  float GetWeaponMeterValue(uint32_t) const override { return 2.0f; }
  // Amounts add up across calls, so a test that checks several rows has to zero rest itself.
  void PassMeterRest(uint32_t id, float amount) override {
    restId = id;
    rest += amount;
  }
  void AddLocalPlayerStat(int32_t stat, int32_t sub, int32_t amount) override {
    stats.push_back({stat, sub, amount});
  }
  // Stat 14 is backed by one stored value so the best combo can be read back and raised. Other
  // statistics read as 0 and their writes are dropped.
  int32_t GetPlayerStat(int32_t, int32_t stat, int32_t) const override {
    return stat == 14 ? best : 0;
  }
  void SetPlayerStat(int32_t, int32_t stat, int32_t, int32_t value) override {
    if (stat == 14) best = value;
  }
  void ShakeCameraByKind(CGameObject*, int32_t kind) override { shakes.push_back(kind); }

  struct Stat {
    int32_t stat, sub, amount;
  };
  bool multiplayer = false;
  uint32_t handle = 0;
  int32_t soundsStarted = 0;
  std::vector<uint32_t> stops;
  std::vector<int32_t> announced;
  uint32_t restId = 0;
  float rest = 0.0f;
  std::vector<Stat> stats;
  int32_t best = 0;
  std::vector<int32_t> shakes;
};

// Minimum 0.1, maximum 0.5, 0.2 per shot: the range is 0.4.
WeaponDefinition SpreadDefinition() {
  WeaponDefinition d;
  d.minSpread = 0.1f;
  d.valueZ = 0.5f;
  d.valueU = 0.2f;
  return d;
}

class SpreadPlayer : public CPlayer {
 public:
  explicit SpreadPlayer(const WeaponDefinition& definition) : weapon_(Info(definition)) {
    m_currentWeapon = &held_;
    // The yaw rate is divided by the last frame time, so a nonzero default is needed for the
    // turning part to count.
    m_lastDt = 1.0f;
  }
  // held_ is destroyed before the CPlayer base, so the pointer is cleared here; otherwise the base
  // destructor would run with a dangling current weapon.
  ~SpreadPlayer() override { m_currentWeapon = nullptr; }
  using CPlayer::UpdateWeaponSpread;
  // armed affects only this query, while m_currentWeapon keeps pointing at held_. Tests can thus
  // take the weapon away from the spread and meter code without touching the held object.
  CWeapon* GetCurrentWeapon() const override { return armed ? &weapon_ : nullptr; }
  float GetWeaponSpeedFactor() const override { return speedFactor; }
  bool GetScopeAngles(float* narrow, float* wide) const override {
    *narrow = 20.0f;
    *wide = 25.0f;
    return true;
  }
  // Frames of one tick each; the spread after them.
  float Run(int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) UpdateWeaponSpread(1.0f);
    return m_weaponSpread;
  }
  CWeapon& weapon() { return weapon_; }
  CPlayerWeapon& held() { return held_; }
  bool armed = true;
  float speedFactor = 1.0f;

 private:
  static WeaponCreateInfo Info(const WeaponDefinition& definition) {
    // The definition is static because the create info carries only a pointer and the argument may
    // be a temporary. Constructing another player overwrites it for all, which works as long as
    // every player uses the same values.
    static WeaponDefinition kept;
    kept = definition;
    WeaponCreateInfo info;
    info.definition = &kept;
    return info;
  }
  mutable CWeapon weapon_;
  CPlayerWeapon held_;
};

class AimSpreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneRoot::ResetScene();
    ResetPlayerTuning();
    SetPlayerServices(&services);
  }
  void TearDown() override {
    SceneRoot::ResetScene();
    // The services object is a member of the fixture, so the global pointer to it is dropped
    // before the fixture goes away.
    SetPlayerServices(nullptr);
    // Tuning is global and one test edits it, so it is restored for whatever runs next.
    ResetPlayerTuning();
  }
  AimSpreadServices services;
};

TEST_F(AimSpreadTest, TheSpreadSettlesOnTheWantedValueOfStanceAimAndMovement) {
  // The wanted spread is the minimum plus a factor times the range. In the air the factor is 0.8,
  // giving 0.1 + 0.8 x 0.4 = 0.42. Aiming lowers the minimum to -0.06, so the same factor gives
  // 0.26. Walking at half the weapon speed keeps the ratio 0.1 / 1 = 0.05 / 0.5, hence the same
  // result.
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t stance;
    float yawRate, lastDt, velocity, speedFactor;
    float wanted;
  } cases[] = {
      {"standing still", 0, 2, 0, 1, 0, 1, 0.1f},
      {"in the air", PlayerFlag::kInAir, 2, 0, 1, 0, 1, 0.8f * 0.4f + 0.1f},
      // A quarter range: 0.025..0.125.
      {"crouched in the air", PlayerFlag::kInAir, 1, 0, 1, 0, 1, 0.8f * 0.1f + 0.025f},
      {"prone in the air", PlayerFlag::kInAir, 0, 0, 1, 0, 1, 0.8f * 0.1f + 0.025f},
      // Aiming lowers both ends by 0.16.
      {"aiming in the air", PlayerFlag::kInAir | PlayerFlag::kAimingDownSights, 2, 0, 1, 0, 1,
       0.8f * 0.4f - 0.06f},
      // 1 / 1.0 (standing yaw speed) / 1 tick x 0.6.
      {"turning", 0, 2, 1.0f, 1, 0, 1, 0.6f * 0.4f + 0.1f},
      // 0.1 m/tick x 59.94 / (1 x 4.0) x 0.3.
      {"walking", PlayerFlag::kWalking, 2, 0, 1, 0.1f, 1, 0.44955f * 0.4f + 0.1f},
      {"walking at half the weapon speed", PlayerFlag::kWalking, 2, 0, 1, 0.05f, 0.5f,
       0.44955f * 0.4f + 0.1f},
      // Divisions by zero count for nothing.
      {"turning with no frame time", 0, 2, 1.0f, 0, 0, 1, 0.1f},
      {"walking with no weapon speed", PlayerFlag::kWalking, 2, 0, 1, 0.1f, 0, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpreadPlayer player(SpreadDefinition());
    player.m_flags = c.flags;
    player.m_stance = c.stance;
    player.m_yawRate = c.yawRate;
    player.m_lastDt = c.lastDt;
    player.m_velocity = RQ::Vector3(c.velocity, 0.0f, 0.0f);
    player.speedFactor = c.speedFactor;
    // Starting between the limits makes some rows settle upward, as to 0.42, and others downward,
    // as to 0.1.
    player.m_weaponSpread = 0.3f;
    // The remaining gap shrinks by a fixed share each frame, so 900 frames bring it far below the
    // tolerance.
    const float spread = player.Run(900);
    EXPECT_TRUE(std::isfinite(spread));
    // The clamp keeps the unscaled limits.
    EXPECT_NEAR(spread, std::max(0.1f, c.wanted), 1e-4f);
  }
}

TEST_F(AimSpreadTest, WithoutAWeaponInHandTheSpreadStays) {
  SpreadPlayer player(SpreadDefinition());
  player.m_weaponSpread = 0.3f;
  player.armed = false;
  player.Run(5);
  EXPECT_EQ(player.m_weaponSpread, 0.3f);
}

TEST_F(AimSpreadTest, AnExplosionRaisesTheSpreadThenRecoversAtAThirdOfTheRate) {
  SpreadPlayer player(SpreadDefinition());
  player.m_weaponSpread = 0.1f;
  player.SetBlastTimers(1.0f);
  EXPECT_FLOAT_EQ(player.m_blastTime, 0.2f);
  EXPECT_FLOAT_EQ(player.m_blastRecoverTime, 2.0f);
  // Each frame closes the gap to the wanted value by rate x one tick.
  const float fast = 1.0f - 8.0f * kTick;
  // The slow rate is 8 / 3. Per frame the gap keeps about 0.9555 of its size, against about 0.8665
  // at the fast rate.
  const float slow = 1.0f - 2.6666667f * kTick;
  // 0.2 s is 12 ticks (11.99): toward 0.1 + 0.8 x 0.4.
  float expected = 0.1f;
  for (int32_t frame = 1; frame <= 12; ++frame) {
    player.Run(1);
    // The first frame gives 0.42 - 0.32 x 0.8665, about 0.1427. The expectation is carried from
    // frame to frame, so a wrong rate shows up early.
    expected = 0.42f - (0.42f - expected) * fast;
    ASSERT_NEAR(player.m_weaponSpread, expected, 1e-5f) << frame;
  }
  // Then back toward 0.1, slowly until 2 s (120 ticks) from the blast have passed.
  for (int32_t frame = 13; frame <= 140; ++frame) {
    const float before = player.m_weaponSpread - 0.1f;
    player.Run(1);
    // The ratio of successive gaps gives the rate without needing the absolute spread. At frame
    // 140 the gap is still about 0.0001, large enough for the division to stay within the
    // tolerance.
    const float ratio = (player.m_weaponSpread - 0.1f) / before;
    ASSERT_NEAR(ratio, frame <= 120 ? slow : fast, 1e-3f) << frame;
  }
}

TEST_F(AimSpreadTest, AHitRaisesTheSpreadForOneFrameAndAShotForEveryFrameItIsFlagged) {
  SpreadPlayer player(SpreadDefinition());
  player.m_weaponSpread = 0.1f;
  player.m_wasHit = 1;
  player.Run(1);
  // One per-shot step (0.2 of the range 0.4) wanted for the frame.
  EXPECT_NEAR(player.m_weaponSpread, 0.1f + 0.08f * 8.0f * kTick, 1e-6f);
  // The spread step consumes the hit mark itself, which is why the following frame already falls
  // back toward the minimum.
  EXPECT_EQ(player.m_wasHit, 0);
  const float afterHit = player.m_weaponSpread;
  player.Run(1);
  EXPECT_LT(player.m_weaponSpread, afterHit);

  // Nothing in this loop clears the flag, so the per-shot step stays wanted and the spread settles
  // at 0.18 instead of rising for a single frame.
  player.weapon().SetFlagsA(CWeapon::kFiredThisFrame, true);
  player.Run(600);
  EXPECT_NEAR(player.m_weaponSpread, 0.1f + 0.08f, 1e-4f);
}

TEST_F(AimSpreadTest, EachZoomCallMovesOneDegreeAndTheLastMayPassTheLimit) {
  SpreadPlayer player(SpreadDefinition());
  player.m_flags |= PlayerFlag::kAimingDownSights;
  player.held().SetFlagBits(PlayerWeaponFlag::kFollowsEvent, true);
  // The half degree makes the steps straddle both limits, 20 and 25, instead of landing on them.
  player.m_fieldOfView = 24.5f;
  for (int32_t i = 0; i < 3; ++i) player.ZoomIn();
  EXPECT_FLOAT_EQ(player.m_fieldOfView, 21.5f);
  player.ZoomIn();
  player.ZoomIn();  // 20.5 is above 20: one more step to 19.5
  EXPECT_FLOAT_EQ(player.m_fieldOfView, 19.5f);
  EXPECT_EQ(player.m_loopSoundKeep, 1);
  player.ZoomIn();
  EXPECT_FLOAT_EQ(player.m_fieldOfView, 19.5f);
  // From 19.5, six calls reach 25.5: at 24.5 the view is still below 25, so one more step is
  // allowed. The seventh finds it past the limit and neither moves nor starts a sound.
  for (int32_t i = 0; i < 7; ++i) player.ZoomOut();
  EXPECT_FLOAT_EQ(player.m_fieldOfView, 25.5f);
  // The server's sound answers handle 0: every step starts the cue again, nothing stops.
  EXPECT_EQ(services.soundsStarted, 5 + 6);
  EXPECT_TRUE(services.stops.empty());

  struct Blocked {
    const char* name;
    uint32_t flags;
    bool picture;
  } blocked[] = {
      {"not aiming", 0, true},
      {"zoom blocked", PlayerFlag::kAimingDownSights | 0x40000000u, true},
      {"no sight picture", PlayerFlag::kAimingDownSights, false},
  };
  for (const Blocked& b : blocked) {
    SCOPED_TRACE(b.name);
    player.m_flags = b.flags;
    player.held().SetFlagBits(PlayerWeaponFlag::kFollowsEvent, b.picture);
    player.m_fieldOfView = 22.0f;
    player.ZoomIn();
    player.ZoomOut();
    EXPECT_EQ(player.m_fieldOfView, 22.0f);
  }
}

TEST_F(AimSpreadTest, APlayingZoomSoundStartsOnceAndStopsAtTheLimit) {
  services.handle = 7;
  SpreadPlayer player(SpreadDefinition());
  player.m_flags |= PlayerFlag::kAimingDownSights;
  player.held().SetFlagBits(PlayerWeaponFlag::kFollowsEvent, true);
  player.m_fieldOfView = 23.0f;
  for (int32_t i = 0; i < 3; ++i) player.ZoomIn();
  EXPECT_EQ(services.soundsStarted, 1);
  EXPECT_EQ(player.m_loopSound, 7u);
  EXPECT_TRUE(services.stops.empty());
  // Three steps went from 23 to exactly 20. This call finds the limit reached, so it takes no
  // step, stops handle 7 and forgets it.
  player.ZoomIn();
  EXPECT_EQ(services.stops, std::vector<uint32_t>{7u});
  EXPECT_EQ(player.m_loopSound, 0u);
  EXPECT_FLOAT_EQ(player.m_fieldOfView, 20.0f);
}

TEST_F(AimSpreadTest, DirectionAndDistanceToAnObject) {
  SpreadPlayer player(SpreadDefinition());
  RQ::Matrix4 world;
  world.Identity();
  player.SetWorldMatrix(world);
  CGameObject target;
  RQ::Matrix4 at;
  at.Identity();
  // Elements 12 and 13 are the x and y translation. The offset (3, 4) has length 5, so the squared
  // distance is 25, and the facing value is its y share, 4 / 5 = 0.8.
  at.m[12] = 3.0f;
  at.m[13] = 4.0f;
  target.SetWorldMatrix(at);
  float facing = 0.0f;
  float squared = 0.0f;
  player.DirectionAndDistanceTo(&target, &facing, &squared);
  EXPECT_FLOAT_EQ(facing, 0.8f);
  EXPECT_FLOAT_EQ(squared, 25.0f);
  // On the player: no direction.
  target.SetWorldMatrix(world);
  // With both objects at one point there is no length to divide by, so facing has to come back as
  // 0 rather than NaN.
  player.DirectionAndDistanceTo(&target, &facing, &squared);
  EXPECT_EQ(facing, 0.0f);
  EXPECT_EQ(squared, 0.0f);
}

// ---- the squad-command meter ----

class MeterPlayer : public SpreadPlayer {
 public:
  MeterPlayer() : SpreadPlayer(SpreadDefinition()) {}
  using CPlayer::UpdateSquadCommand;
  // Kills are only queued here; the meter does not change until the next UpdateSquadCommand.
  void Kills(int32_t n) {
    for (int32_t i = 0; i < n; ++i) m_squadCommand.AddEvent(SquadCommand::kStatKill, 1);
  }
  // Frames of one second each.
  void Seconds(int32_t n) {
    // One second is 1 / kTick, about 59.94 ticks, passed as a single large step.
    for (int32_t i = 0; i < n; ++i) UpdateSquadCommand(1.0f / kTick);
  }
};

TEST_F(AimSpreadTest, KillCombosPayTheirBonusOnceWhenTheWindowCloses) {
  struct Case {
    int32_t kills;
    float bonus;
  } cases[] = {{1, 0.0f}, {2, 20.0f}, {3, 25.0f}, {4, 30.0f}, {5, 45.0f}, {6, 60.0f}};
  for (const bool multiplayer : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.kills << " kills, multiplayer " << multiplayer);
      // Assigning a fresh value clears all records but keeps the object's address, so the
      // registered services pointer stays valid.
      services = AimSpreadServices();
      services.multiplayer = multiplayer;
      MeterPlayer player;
      player.Kills(c.kills);
      // One tick consumes the queue and opens the combo window. Five kills give 30 at once, and
      // the bonus of 45 brings the meter to 75 when the window closes.
      player.UpdateSquadCommand(1.0f);
      // 2 (the weapon's value) x 3 per kill.
      const float fromKills = 6.0f * static_cast<float>(c.kills);
      EXPECT_FLOAT_EQ(player.m_squadCommand.meter, fromKills);
      EXPECT_EQ(player.m_squadCommand.EventCount(), 0);
      player.Seconds(2);
      EXPECT_FLOAT_EQ(player.m_squadCommand.meter, fromKills);
      player.Seconds(1);
      EXPECT_FLOAT_EQ(player.m_squadCommand.meter, fromKills + c.bonus);
      // Three more seconds would show a second payment if the closed combo were not reset.
      player.Seconds(3);
      EXPECT_FLOAT_EQ(player.m_squadCommand.meter, fromKills + c.bonus);
      EXPECT_EQ(player.m_squadCommand.comboKills, 0);
      if (c.kills > 1) {
        ASSERT_EQ(services.stats.size(), 1u);
        EXPECT_EQ(services.stats[0].stat, 6);
        // The combo size is filed under a sub-value that stops at 5, so six kills are counted with
        // five, while the best combo still records the full 6.
        EXPECT_EQ(services.stats[0].sub, std::min(c.kills, 5));
        EXPECT_EQ(services.stats[0].amount, 1);
        EXPECT_EQ(services.best, c.kills);
      } else {
        EXPECT_TRUE(services.stats.empty());
      }
      const bool announced = multiplayer && c.kills == 2;
      EXPECT_EQ(services.announced, announced ? std::vector<int32_t>{8} : std::vector<int32_t>{});
    }
  }
}

TEST_F(AimSpreadTest, KillsInAnOpenWindowAddTheComboCountAndTheMeterHoldsAtAHundred) {
  MeterPlayer player;
  player.Kills(1);
  player.UpdateSquadCommand(1.0f);
  player.Seconds(1);
  player.Kills(1);
  player.UpdateSquadCommand(1.0f);
  // 6 + 6 + the combo count 2.
  EXPECT_FLOAT_EQ(player.m_squadCommand.meter, 14.0f);
  // The window closes with two kills in the combo, adding the bonus of 20 to the 14.
  player.Seconds(4);
  EXPECT_FLOAT_EQ(player.m_squadCommand.meter, 34.0f);

  player.m_squadCommand.meter = 99.0f;
  player.Kills(10);
  player.m_squadCommand.AddEvent(SquadCommand::kStatMedkit, -1);  // the eleventh is dropped
  EXPECT_EQ(player.m_squadCommand.EventCount(), 10);
  player.UpdateSquadCommand(1.0f);
  // The kills and their closing bonus would both carry the meter past 100. Waiting the window out
  // also ends this combo, so the next part starts counting from zero.
  player.Seconds(4);
  EXPECT_FLOAT_EQ(player.m_squadCommand.meter, 100.0f);

  // A kill without a weapon in hand adds nothing but still counts for the combo.
  player.m_squadCommand.meter = 0.0f;
  player.armed = false;
  player.Kills(2);
  player.UpdateSquadCommand(1.0f);
  EXPECT_FLOAT_EQ(player.m_squadCommand.meter, 0.0f);
  player.Seconds(4);
  EXPECT_FLOAT_EQ(player.m_squadCommand.meter, 20.0f);
}

TEST_F(AimSpreadTest, TheSharedMeterPassesOnWhatDoesNotFit) {
  // The meter stays within 0 and 100. From 90, adding 30 keeps 10 and passes on 20. A loss that
  // would go below zero, 50 - 70, stops at 0 and passes on nothing.
  struct Case {
    float meter, amount, kept, passed;
  } cases[] = {{90, 30, 100, 20}, {100, 30, 100, 30}, {10, 30, 40, 0}, {50, -70, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meter);
    services.rest = 0.0f;
    SquadCommand meter;
    meter.meter = c.meter;
    meter.AddMeterShared(c.amount, 5);
    EXPECT_FLOAT_EQ(meter.meter, c.kept);
    EXPECT_FLOAT_EQ(services.rest, c.passed);
    // restId keeps the value of an earlier row when nothing is passed on, so it is compared only
    // when there was a remainder.
    if (c.passed > 0.0f) {
      EXPECT_EQ(services.restId, 5u);
    }
  }
}

TEST_F(AimSpreadTest, AMedkitFillsTheMeterAndADeathIsAnnouncedOnlyInMultiplayer) {
  for (const bool multiplayer : {false, true}) {
    services.multiplayer = multiplayer;
    services.announced.clear();
    MeterPlayer player;
    player.m_squadCommand.AddEvent(SquadCommand::kStatMedkit, -1);
    player.m_squadCommand.AddEvent(SquadCommand::kStatDeath, 0);
    player.m_squadCommand.AddEvent(SquadCommand::kStatDeath, 1);
    player.UpdateSquadCommand(1.0f);
    EXPECT_FLOAT_EQ(player.m_squadCommand.meter, 10.0f);
    // Two death events with the values 0 and 1 are queued, yet they yield a single announcement,
    // and outside multiplayer none.
    EXPECT_EQ(services.announced, multiplayer ? std::vector<int32_t>{9} : std::vector<int32_t>{});
  }
}

TEST_F(AimSpreadTest, TheGamesStatisticsReachTheMeterOfThePlayerOfThatIndex) {
  MeterPlayer player;
  player.m_playerIndex = 2;
  // Statistics arrive with only a player index, so the player has to be in the scene to be found
  // by it.
  ASSERT_TRUE(QueueAddPlayer(&player));
  struct Case {
    int32_t index, stat, sub;
    int32_t recordedStat, recordedValue;  // -1: nothing recorded
  } cases[] = {
      {2, 3, 7, 3, 7},    // a kill with a sub-value
      {2, 3, 0, 6, 1},    // a kill without one
      {2, 6, 0, 6, 0},    // a death
      {2, 6, 4, -1, 0},   // other statistics are not recorded
      {2, 14, 0, -1, 0},
      {1, 3, 7, -1, 0},   // another player's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " " << c.stat << " " << c.sub);
    // Emptied for each row so that the count and EventAt(0) describe this record alone.
    player.m_squadCommand.ClearEvents();
    SquadCommand_RecordPlayerStat(c.index, c.stat, c.sub);
    if (c.recordedStat < 0) {
      EXPECT_EQ(player.m_squadCommand.EventCount(), 0);
    } else {
      ASSERT_EQ(player.m_squadCommand.EventCount(), 1);
      EXPECT_EQ(player.m_squadCommand.EventAt(0).stat, c.recordedStat);
      EXPECT_EQ(player.m_squadCommand.EventAt(0).value, c.recordedValue);
    }
  }
  // The player is a local and is destroyed when the body ends, before TearDown runs, so the scene
  // has to let go of it here.
  SceneRoot::ResetScene();
}

// ---- shell shock ----

TEST_F(AimSpreadTest, ShellShockDazesThenRecoversAndASecondBlastActsByPhase) {
  CGameObject camera;
  ASSERT_TRUE(QueueAddCamera(&camera));
  SpreadPlayer player(SpreadDefinition());
  ShellShockState& shock = player.m_shellShock;
  player.StartShellShock(0);
  EXPECT_EQ(shock.phase, 1);
  EXPECT_FLOAT_EQ(shock.remaining, 3.0f);
  EXPECT_FLOAT_EQ(shock.recoverTime, 2.0f);
  EXPECT_EQ(services.shakes, std::vector<int32_t>{3});
  // A second blast while dazed changes only the kind.
  shock.Update(30.0f);
  // Kept to show that the second blast does not restart the timer: kind becomes 1, but the time
  // left and the list of shakes stay as they were.
  const float remaining = shock.remaining;
  player.StartShellShock(1);
  EXPECT_EQ(shock.kind, 1);
  EXPECT_EQ(shock.remaining, remaining);
  EXPECT_EQ(services.shakes.size(), 1u);
  // Recovering after a second, over after three.
  shock.Update(30.0f);
  EXPECT_EQ(shock.phase, 2);
  // One while recovering dazes anew with the kind-1 pair.
  player.StartShellShock(1);
  EXPECT_EQ(shock.phase, 1);
  EXPECT_FLOAT_EQ(shock.remaining, 4.0f);
  EXPECT_FLOAT_EQ(shock.recoverTime, 3.0f);
  EXPECT_EQ(services.shakes, (std::vector<int32_t>{3, 4}));
  // The daze lasts until the time left falls to the recovery time. After 59 ticks about 3.016 of
  // the 4 seconds remain, still above 3; the sixtieth leaves about 2.999 and recovery begins.
  for (int32_t i = 0; i < 59; ++i) shock.Update(1.0f);
  EXPECT_EQ(shock.phase, 1);
  shock.Update(1.0f);
  EXPECT_EQ(shock.phase, 2);
  // 180 ticks are about 3.003 seconds, just enough to use up the remaining 2.999.
  for (int32_t i = 0; i < 180; ++i) shock.Update(1.0f);
  EXPECT_EQ(shock.phase, 0);
  SceneRoot::ResetScene();
}

TEST_F(AimSpreadTest, ShellShockTuningEdges) {
  // With equal times the first tick already drops 2.0 below the recovery time, so phase 2 follows
  // directly. A time of 1 with a recovery of 2 is lengthened to 1 + 2 = 3, which keeps a daze in
  // front of the recovery. Kind 5 has no times, so it is over at once.
  struct Case {
    const char* name;
    float time0, recover0;
    int32_t kind;
    float remaining;
    int32_t phaseAfterOneTick;
  } cases[] = {
      {"equal times skip the daze", 2.0f, 2.0f, 0, 2.0f, 2},
      {"a longer recovery is extended", 1.0f, 2.0f, 0, 3.0f, 1},
      {"another kind lasts nothing", 3.0f, 2.0f, 5, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tuning is set before Start, because Start takes its durations from it.
    GetPlayerTuning().shellShockTime0 = c.time0;
    GetPlayerTuning().shellShockRecover0 = c.recover0;
    SpreadPlayer player(SpreadDefinition());
    player.m_shellShock.Start(c.kind);
    EXPECT_FLOAT_EQ(player.m_shellShock.remaining, c.remaining);
    player.m_shellShock.Update(1.0f);
    EXPECT_EQ(player.m_shellShock.phase, c.phaseAfterOneTick);
  }
}

}  // namespace
