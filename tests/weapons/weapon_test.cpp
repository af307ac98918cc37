// The weapon: construction, the ammunition operations and capacities, fire states, heat, the
// trigger pull with its pellets, spread, network shots and statistics, modifiers per field
// kind with saturation, the projectile layers, creation from the type records and release.

#include "weapons/weapon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "engine/resource_types.h"
#include "object/props/static_object.h"
#include "object/props/static_object_types.h"
#include "weapon_fixture.h"
#include "weapons/pellet_spread.h"

namespace {

using weapontest::RecordingOwner;
using weapontest::RifleDefinition;
using weapontest::WeaponTest;

// The tests drive a CWeapon through its public calls and compare what the calls leave behind:
// rounds in clip and reserve, refire timer, heat, flags, launched bullets, and the messages a
// RecordingOwner collects. Many of them walk a table whose rows adjust a fresh RifleDefinition and
// make a new weapon from it. The fixture's services object supplies the game's side, such as game
// kind, clock, AI and network slots, so a test sets it before the call that reads it. The
// projectile pools outlive a single weapon, so launches are counted as differences or the pools
// are reset between rows. The creation tests at the end also depend on order: register types, feed
// records, create pools, then undo it all.
uint32_t WeaponTestWord(float value) {
  uint32_t word = 0;
  // Copies the bit pattern and does not convert the number, because modifier operations and field
  // records carry floats as raw 32-bit words. A plain cast would turn 3.5 into 3.
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// Making a weapon splits the rounds: of 25, the clip takes its 10 and the other 15 become the
// reserve. The reserve cap of 90 is the maximum of 100 less the clip size of 10.
TEST_F(WeaponTest, ConstructionCopiesTheBlockFillsTheClipAndKeepsTheReserve) {
  RecordingOwner owner(false, 3);
  CWeapon* w = Make(RifleDefinition(), 25, &owner);
  EXPECT_EQ(w->Clip(), 10);
  EXPECT_EQ(w->Reserve(), 15);
  EXPECT_EQ(w->ReserveCap(), 90);
  EXPECT_EQ(w->FireState(), kWeaponFireHolding);
  EXPECT_EQ(w->PreviousFireState(), kWeaponFireHolding);
  // -1 stands for no fuse; SetFireState also treats it as "leave the fuse alone".
  EXPECT_FLOAT_EQ(w->FuseValue(), -1.0f);
  EXPECT_FLOAT_EQ(w->MuzzleFlashDuration(), 1.0f);
  EXPECT_FLOAT_EQ(w->SpeedMultiplier(), 1.0f);
  EXPECT_EQ(w->ProjectileLayer(), 5);  // owner layer 3, bullets
  EXPECT_EQ(w->DefinitionClass(), 3u);
  EXPECT_TRUE(w->IsWeapon());
  EXPECT_EQ(w->AsWeapon(), w);
  // The comparison is exact, so the factor has to be the same float as one of the five literals,
  // not a result close to it.
  const float f = w->RandomFactor();
  EXPECT_TRUE(f == 0.8f || f == 0.9f || f == 1.0f || f == 1.1f || f == 1.2f) << f;
  // Ammunition above the maximum is cut to it.
  EXPECT_EQ(Make(RifleDefinition(), 500)->Reserve() + 10, 100);
}

// For the mounted gun class, clearing the unlimited setting has no effect, and it reads as
// unlimited from creation. The rifle shows that for another class the setter works both ways.
TEST_F(WeaponTest, MountedGunsKeepUnlimitedAmmunition) {
  WeaponDefinition d = RifleDefinition();
  d.weaponClassId = kWeaponClassMountedGun;
  CWeapon* gun = Make(d, 0);
  EXPECT_TRUE(gun->HasUnlimitedAmmo());
  gun->SetUnlimitedAmmo(false);
  EXPECT_TRUE(gun->HasUnlimitedAmmo());
  CWeapon* rifle = Make(RifleDefinition(), 0);
  rifle->SetUnlimitedAmmo(true);
  EXPECT_TRUE(rifle->HasUnlimitedAmmo());
  rifle->SetUnlimitedAmmo(false);
  EXPECT_FALSE(rifle->HasUnlimitedAmmo());
}

// Reload moves the smaller of the clip's free room and the reserve. In the second row a clip of 4
// out of 10 has room for 6, so the reserve goes from 30 to 24. In the first row only 3 rounds are
// left, so the clip ends at 8.
TEST_F(WeaponTest, ReloadsMoveRoundsBetweenReserveAndClip) {
  struct Row {
    int16_t clipSize, reserve, clip;
    bool endless;
    int16_t wantReserve, wantClip;
  };
  const Row rows[] = {
      {10, 3, 5, false, 0, 8},   // not enough for a full clip
      {10, 30, 4, false, 24, 10},
      {10, 0, 0, false, 0, 0},
      {0, 7, 0, false, 7, 0},    // clip size 0: the reserve stays, the clip stays 0
      {10, 0, 2, true, 0, 10},   // endless reserve fills the clip
  };
  for (const Row& row : rows) {
    WeaponDefinition d = RifleDefinition();
    d.clipSize = row.clipSize;
    // Made with no rounds, then both counts are set directly, so the filling done at creation does
    // not disturb the row's starting values.
    CWeapon* w = Make(d, 0);
    w->SetReserve(row.reserve);
    w->SetClip(row.clip);
    // Both flags take the row's value, so the endless row is the one that starts with a reload in
    // progress and shows Reload ending it.
    w->SetFlagsA(CWeapon::kEndlessReserve | CWeapon::kReloading, row.endless);
    w->Reload();
    EXPECT_EQ(w->Reserve(), row.wantReserve) << row.clipSize << " " << row.reserve;
    EXPECT_EQ(w->Clip(), row.wantClip) << row.clipSize << " " << row.reserve;
    EXPECT_EQ(w->FlagsA() & CWeapon::kReloading, 0);
    ReleaseWeapon(w);
  }
}

// Twelve rounds start as 10 in the clip and 2 in reserve. Loading into a full clip must not take a
// round from the reserve, or rounds would be lost.
TEST_F(WeaponTest, RoundByRoundLoadingAndUsingRounds) {
  CWeapon* w = Make(RifleDefinition(), 12);
  EXPECT_EQ(w->Clip(), 10);
  w->LoadOneRound();  // full clip: nothing
  EXPECT_EQ(w->Reserve(), 2);
  // The clip drops to 9, then the load takes one round from the reserve: back to 10, with 1 left
  // in reserve.
  w->UseRound();
  w->LoadOneRound();
  EXPECT_EQ(w->Clip(), 10);
  EXPECT_EQ(w->Reserve(), 1);
  WeaponDefinition d = RifleDefinition();
  // A clip size of 0 means the weapon feeds straight from its reserve, so using a round takes it
  // there and the clip count stays at 0 rather than going negative.
  d.clipSize = 0;
  CWeapon* fromReserve = Make(d, 5);
  fromReserve->UseRound();
  EXPECT_EQ(fromReserve->Reserve(), 4);
  EXPECT_EQ(fromReserve->Clip(), 0);
}

TEST_F(WeaponTest, AmmunitionIsCappedByGameKind) {
  struct Row {
    bool multiplayer;
    int16_t clip, add;
    int16_t wantReserve;
    int32_t capacity, reserveCapacity;
  };
  // Rifle: clip 10, most 100: single player caps the reserve at 90 even with an empty clip.
  const Row rows[] = {
      {false, 10, 500, 90, 100, 90},
      {false, 0, 500, 90, 100, 90},
      {false, 10, 5, 5, 100, 90},
      {true, 10, 500, 90, 100, 90},
  };
  for (const Row& row : rows) {
    services.multiplayer = row.multiplayer;
    // Ten rounds all go into the clip and leave the reserve at 0, so the reserve expected below
    // comes from AddAmmo alone.
    CWeapon* w = Make(RifleDefinition(), 10);
    w->SetClip(row.clip);
    w->AddAmmo(row.add, true);
    EXPECT_EQ(w->Reserve(), row.wantReserve) << row.multiplayer << " " << row.clip;
    EXPECT_EQ(w->GetCapacity(), row.capacity);
    EXPECT_EQ(w->GetReserveCapacity(), row.reserveCapacity);
  }
  // The multiplayer cap is the reserve cap made at creation, not the working block's.
  services.multiplayer = true;
  // A maximum of 40 less the clip of 10 gives a reserve cap of 30, so adding 100 rounds stops at
  // 30.
  WeaponDefinition d = RifleDefinition();
  d.maxRounds = 40;
  CWeapon* w = Make(d, 0);
  EXPECT_EQ(w->GetCapacity(), 40);
  EXPECT_EQ(w->GetReserveCapacity(), 30);
  w->AddAmmo(100, true);
  EXPECT_EQ(w->Reserve(), 30);
}

// The player is told when three things hold together: the notify flag is set, the weapon had no
// rounds before the call, and the second argument of AddAmmo, which silences it, is false.
TEST_F(WeaponTest, AnEmptyWeaponTellsItsPlayerWhenAmmunitionArrives) {
  RecordingOwner player(true);
  CWeapon* w = Make(RifleDefinition(), 0, &player);
  w->SetClip(0);
  w->SetFlagsA(CWeapon::kNotifyAmmoArrival, true);
  w->AddAmmo(5, true);  // silent
  EXPECT_TRUE(services.arrived.empty());
  // The silent rounds went to the reserve, so that has to be emptied again before the weapon
  // counts as empty for the next call.
  w->SetReserve(0);
  w->AddAmmo(5, false);
  ASSERT_EQ(services.arrived.size(), 1u);
  EXPECT_EQ(services.arrived[0], &player);
  w->AddAmmo(5, false);  // no longer empty
  EXPECT_EQ(services.arrived.size(), 1u);
  // A grenade reloads at once.
  WeaponDefinition g = RifleDefinition();
  g.weaponClassId = kWeaponClassGrenade;
  g.clipSize = 1;
  g.maxRounds = 4;
  // With a clip of 1, adding 2 rounds leaves one loaded and one in reserve although the test never
  // calls Reload.
  CWeapon* grenade = Make(g, 0);
  grenade->AddAmmo(2, true);
  EXPECT_EQ(grenade->Clip(), 1);
  EXPECT_EQ(grenade->Reserve(), 1);
}

TEST_F(WeaponTest, FireStateStoresStrengthAndAFuseOtherThanMinusOne) {
  CWeapon* w = Make(RifleDefinition(), 0);
  w->SetFireState(kWeaponFireAutomatic, 0.25f, 90.0f);
  EXPECT_EQ(w->FireState(), kWeaponFireAutomatic);
  EXPECT_FLOAT_EQ(w->ThrowStrength(), 0.25f);
  EXPECT_FLOAT_EQ(w->FuseValue(), 90.0f);
  // The strength is replaced by every call shown here, but a fuse of -1 keeps the stored 90, so a
  // state change without a fuse does not wipe one set earlier.
  w->SetFireState(kWeaponFireHolding, 0.75f, -1.0f);
  EXPECT_FLOAT_EQ(w->FuseValue(), 90.0f);
  EXPECT_FLOAT_EQ(w->ThrowStrength(), 0.75f);
}

TEST_F(WeaponTest, EachFirePositionKeepsTheOneItReplaces) {
  CWeapon* w = Make(RifleDefinition(), 20);
  const RQ::Vector3 p1(1.0f, 2.0f, 3.0f), p2(-4.0f, 5.0f, 0.5f);
  w->SetFirePosition(p1);
  // The addresses are compared, not the values: a returned copy would hold the same numbers but
  // would not follow later moves of the weapon.
  const RQ::Vector3& answered = w->SetFirePosition(p2);
  EXPECT_EQ(&answered, &w->MuzzlePosition()) << "the answer is the weapon's own position";
  // Positions are stored, not computed, so the components are compared exactly. After p1 and then
  // p2, the current position is p2 and the previous one p1.
  for (const auto& [got, want, what] :
       {std::make_tuple(w->MuzzlePosition(), p2, "fire position"),
        std::make_tuple(w->PreviousMuzzlePosition(), p1, "previous fire position")}) {
    EXPECT_EQ(got.x, want.x) << what;
    EXPECT_EQ(got.y, want.y) << what;
    EXPECT_EQ(got.z, want.z) << what;
  }
}

// A single shot does not look at the burst count: it fires with a count of 0 and leaves it at 0.
// The frame that fires also puts the state back to holding, which is why the second update
// launches nothing.
TEST_F(WeaponTest, SingleShotFiresExactlyOnceWhateverTheBurst) {
  for (int32_t state : {kWeaponFireSingle, kWeaponFireSingleAlt}) {
    CWeapon* w = Make(RifleDefinition(), 20);
    w->SetBurstCount(0);
    w->SetFireState(state, 0.0f, -1.0f);
    // Bullets of the first state's pass are still counted in the second pass, so only the
    // difference is compared.
    const int32_t before = BulletsLaunched();
    w->HolderUpdate(1.0f);
    EXPECT_EQ(BulletsLaunched() - before, 1) << state;
    EXPECT_EQ(w->FireState(), kWeaponFireHolding);
    EXPECT_EQ(w->PreviousFireState(), state);
    EXPECT_EQ(w->BurstCount(), 0);
    EXPECT_EQ(w->Clip(), 9);
    EXPECT_FLOAT_EQ(w->RefireTimer(), 6.0f);
    w->HolderUpdate(1.0f);
    EXPECT_EQ(BulletsLaunched() - before, 1) << state;
  }
}

// Two rounds of burst are spread over 16 one-tick frames. The running total of launches is
// recorded after each frame, so the table shows in which frame a shot came.
TEST_F(WeaponTest, AutomaticFiresWhileTheBurstLastsAndTellsTheOwnerWhenReady) {
  RecordingOwner owner;
  CWeapon* w = Make(RifleDefinition(), 20, &owner);
  w->SetFireState(kWeaponFireAutomatic, 0.0f, -1.0f);
  w->SetBurstCount(2);
  std::vector<int32_t> launched;
  for (int frame = 0; frame < 16; ++frame) {
    w->HolderUpdate(1.0f);
    launched.push_back(BulletsLaunched());
  }
  // Fires at once, then once the 6-tick timer has run down (frames 1..6 lower it), then the
  // burst is spent.
  EXPECT_EQ(launched[0], 1);
  // The frame that brings the timer down to 0 does not fire itself. The shot comes in the next
  // frame, number 7.
  EXPECT_EQ(launched[6], 1);
  EXPECT_EQ(launched[7], 2);
  EXPECT_EQ(launched[15], 2);
  EXPECT_EQ(w->BurstCount(), 0);
  EXPECT_EQ(w->Clip(), 8);
  EXPECT_EQ(w->PreviousFireState(), kWeaponFireAutomatic);
  // Message 18 in every frame whose timer ends at or below 0.
  EXPECT_EQ(owner.Count(kWeaponRefireReadyMessage), 16 - 2 * 6 + 0) << owner.messages.size();
}

TEST_F(WeaponTest, AutomaticNeedsRoundsOrUnlimitedAndNoReload) {
  struct Row {
    int16_t clip;
    bool unlimited, reloading;
    int32_t want;
  };
  const Row rows[] = {{5, false, false, 1}, {0, false, false, 0}, {0, true, false, 1},
                      {5, false, true, 0}};
  // The burst count is 1 and the timer of a new weapon is not in the way, so the rounds, the
  // unlimited setting and the reload flag alone decide whether a bullet leaves.
  for (const Row& row : rows) {
    CWeapon* w = Make(RifleDefinition(), 0);
    w->SetClip(row.clip);
    w->SetUnlimitedAmmo(row.unlimited);
    w->SetFlagsA(CWeapon::kReloading, row.reloading);
    w->SetBurstCount(1);
    w->SetFireState(kWeaponFireAutomatic, 0.0f, -1.0f);
    const int32_t before = BulletsLaunched();
    w->HolderUpdate(1.0f);
    EXPECT_EQ(BulletsLaunched() - before, row.want) << row.clip << row.unlimited << row.reloading;
    // An unlimited shot uses nothing.
    if (row.unlimited) {
      EXPECT_EQ(w->Clip(), 0);
    }
  }
}

// While holding, the ready message comes once, in the frame that takes the timer to 0, unlike the
// automatic state, which repeats it while the timer is down.
TEST_F(WeaponTest, HoldingRunsTheTimerDownAndDropsTheBurstOfAnEmptyClip) {
  RecordingOwner owner;
  CWeapon* w = Make(RifleDefinition(), 0, &owner);
  w->SetClip(0);
  w->SetBurstCount(3);
  w->SetFireState(kWeaponFireSingle, 0.0f, -1.0f);
  // One round in the clip allows exactly one shot, after which the clip is empty and the state is
  // holding, the situation the rest of the test needs.
  w->SetClip(1);
  w->HolderUpdate(1.0f);  // fires, timer 6
  EXPECT_EQ(w->Clip(), 0);
  // Five frames take the timer from 6 to 1, which is too early for the message. The sixth reaches
  // 0 and sends it, and the seventh must not send it again.
  for (int i = 0; i < 5; ++i) w->HolderUpdate(1.0f);
  EXPECT_EQ(owner.Count(kWeaponRefireReadyMessage), 0);
  w->HolderUpdate(1.0f);
  EXPECT_EQ(owner.Count(kWeaponRefireReadyMessage), 1);
  w->HolderUpdate(1.0f);
  EXPECT_EQ(owner.Count(kWeaponRefireReadyMessage), 1);
  // The timer is already down, so what the next frame changes is the burst: with an empty clip the
  // pending shots are dropped to 0.
  w->SetBurstCount(3);
  w->HolderUpdate(1.0f);
  EXPECT_EQ(w->BurstCount(), 0);
  // A reload in progress keeps the burst, so an empty clip does not cancel it while rounds are on
  // their way.
  w->SetFlagsA(CWeapon::kReloading, true);
  w->SetBurstCount(3);
  w->HolderUpdate(1.0f);
  EXPECT_EQ(w->BurstCount(), 3);
}

// Overheating has two thresholds: it begins when the heat reaches the limit and ends only at 0.
// Falling below the limit is not enough, so the weapon cannot flicker between both states around
// 10.
TEST_F(WeaponTest, OverheatedWeaponsCoolAtTwiceTheRateUntilZero) {
  WeaponDefinition d = RifleDefinition();
  d.heatPerShot = 5.0f;
  d.heatLimit = 10.0f;
  CWeapon* w = Make(d, 50);
  w->Fire();
  EXPECT_FLOAT_EQ(w->Heat(), 5.0f);
  EXPECT_FALSE(w->IsOverheated());
  // The second shot brings the heat to exactly the limit of 10, and reaching it already counts as
  // overheated. Fire is called directly, so the refire timer does not hold this shot back.
  w->Fire();
  EXPECT_FLOAT_EQ(w->Heat(), 10.0f);
  EXPECT_TRUE(w->IsOverheated());
  w->Fire();  // no heat while overheated
  EXPECT_FLOAT_EQ(w->Heat(), 10.0f);
  // Overheated, the weapon loses 2 per tick instead of 1: 10 to 8 here, then 6, 4 and 2 in the
  // three frames after it.
  w->HolderUpdate(1.0f);
  EXPECT_FLOAT_EQ(w->Heat(), 8.0f);
  for (int i = 0; i < 3; ++i) w->HolderUpdate(1.0f);
  EXPECT_FLOAT_EQ(w->Heat(), 2.0f);
  EXPECT_TRUE(w->IsOverheated());
  // The last 2 units go, the heat lands on 0 and the flag clears in the same frame.
  w->HolderUpdate(1.0f);
  EXPECT_FLOAT_EQ(w->Heat(), 0.0f);
  EXPECT_FALSE(w->IsOverheated());
  w->Fire();
  w->HolderUpdate(1.0f);
  EXPECT_FLOAT_EQ(w->Heat(), 4.0f);  // normal rate again
}

// A reported shot (a networked player's console says it fired) fires at once and only when the
// weapon could have fired it; a refused one launches, uses and changes nothing.
TEST_F(WeaponTest, AReportedShotPassesTheWeaponsGatesOrChangesNothing) {
  // The largest refire timer, in ticks, at which a reported shot is still accepted. The limit
  // itself passes and 0.01 more is refused.
  constexpr float kLeeway = 12.0f;
  const struct {
    const char* what;
    int16_t clipSize;
    int16_t clip, reserve;
    bool unlimited, reloading, overheated;
    float refireTimer;
    bool fires;
    int16_t clipAfter, reserveAfter;
  } cases[] = {
      {"a round in the clip", 10, 3, 5, false, false, false, 0.0f, true, 2, 5},
      {"an empty clip reloads from the reserve", 10, 0, 5, false, false, false, 0.0f, true, 4, 0},
      {"no round at all", 10, 0, 0, false, false, false, 0.0f, false, 0, 0},
      {"no clip: from the reserve", 0, 0, 2, false, false, false, 0.0f, true, 0, 1},
      {"no clip, no reserve", 0, 0, 0, false, false, false, 0.0f, false, 0, 0},
      {"unlimited", 10, 0, 0, true, false, false, 0.0f, true, 0, 0},
      {"a reload in progress", 10, 3, 5, false, true, false, 0.0f, false, 3, 5},
      {"overheated", 10, 3, 5, false, false, true, 0.0f, false, 3, 5},
      {"the refire timer at the leeway", 10, 3, 5, false, false, false, kLeeway, true, 2, 5},
      {"the refire timer beyond it", 10, 3, 5, false, false, false, kLeeway + 0.01f, false, 3,
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WeaponDefinition d = RifleDefinition();
    d.clipSize = c.clipSize;
    CWeapon* w = Make(d, 0);
    w->SetClip(c.clip);
    w->SetReserve(c.reserve);
    w->SetUnlimitedAmmo(c.unlimited);
    w->SetFlagsA(CWeapon::kReloading, c.reloading);
    w->SetFlagsB(CWeapon::kOverheated, c.overheated);
    // Read after the setters above, so that restoring it puts back the row's own counts and flags
    // with just the timer changed. The time away of 0 keeps the restore from running anything
    // down.
    CWeapon::FiringState state = w->GetFiringState();
    state.refireTimer = c.refireTimer;
    w->RestoreFiringState(state, 0.0f);
    const int32_t before = BulletsLaunched();
    EXPECT_EQ(w->FireReportedShot(0.5f, kLeeway), c.fires);
    EXPECT_EQ(BulletsLaunched() - before, c.fires ? 1 : 0);
    // With an empty clip and 5 in reserve, the shot first loads all 5 and then uses one, which
    // leaves 4 and 0. A refused shot leaves both counts as the row set them.
    EXPECT_EQ(w->Clip(), c.clipAfter);
    EXPECT_EQ(w->Reserve(), c.reserveAfter);
    // A shot adds its 6 ticks to the timer instead of setting it to 6: the row at the leeway goes
    // from 12 to 18. This is what makes several early shots add up towards the limit.
    EXPECT_FLOAT_EQ(w->RefireTimer(), c.refireTimer + (c.fires ? 6.0f : 0.0f));
    EXPECT_EQ(w->FireState(), kWeaponFireHolding) << "nothing left for the weapon's frame";
    if (c.fires) {
      EXPECT_FLOAT_EQ(w->ThrowStrength(), 0.5f);
    }
    // The reported shot was launched inside the call, so a normal frame afterwards must not fire
    // it a second time or fire a refused one late.
    w->HolderUpdate(1.0f);
    EXPECT_EQ(BulletsLaunched() - before, c.fires ? 1 : 0);
    pool_.Release(w);
  }
}

// Each reported shot is its own trigger pull: shots at one instant fire until the refire timer
// stands beyond the leeway; the weapon's frames bring it back at its rate.
TEST_F(WeaponTest, ReportedShotsAtOneInstantFireUpToTheLeewayThenAtTheRate) {
  CWeapon* w = Make(RifleDefinition(), 100);  // refire 6 ticks
  int fired = 0;
  // The calls find the timer at 0, 6, 12 and 18, all within 20. The fifth finds 24 and is refused,
  // as are the rest, because a refused call adds nothing and no frame runs in between.
  for (int i = 0; i < 10; ++i) fired += w->FireReportedShot(0.0f, 20.0f) ? 1 : 0;
  EXPECT_EQ(fired, 4) << "at 0, 6, 12 and 18 ticks of timer";
  EXPECT_EQ(BulletsLaunched(), 4);
  // Six frames lower the timer from 24 to 18. One more shot fits and raises it to 24 again, so the
  // call after it is refused. Five shots in all take the clip from 10 to 5.
  for (int i = 0; i < 6; ++i) w->HolderUpdate(1.0f);
  EXPECT_TRUE(w->FireReportedShot(0.0f, 20.0f));
  EXPECT_FALSE(w->FireReportedShot(0.0f, 20.0f));
  EXPECT_EQ(w->Clip(), 5);
}

// What a holder keeps of a weapon it put away runs down while it is away, as the weapon's own
// frames would run it; a refill loads the clip and fills the reserve to its cap.
TEST_F(WeaponTest, AKeptFiringStateRunsDownWhileAwayAndARefillFillsTheWeapon) {
  // The columns hold the kept values, the time away in ticks, and the values expected after it.
  // Heat falls by 1 per tick, or 2 when overheated: 3 units become 1 after one tick and reach 0
  // after 1.5, where the flag clears too. Values are held at 0 on the way down, and a NaN time
  // counts as no time.
  const struct {
    const char* what;
    float refire, heat;
    bool overheated;
    float away;
    float refireAfter, heatAfter;
    bool overheatedAfter;
  } cases[] = {
      {"not away", 30.0f, 3.0f, false, 0.0f, 30.0f, 3.0f, false},
      {"partly run down", 30.0f, 3.0f, false, 1.0f, 29.0f, 2.0f, false},
      {"run down", 30.0f, 3.0f, false, 100.0f, 0.0f, 0.0f, false},
      {"overheated cools twice as fast", 0.0f, 3.0f, true, 1.0f, 0.0f, 1.0f, true},
      {"and clears once cold", 0.0f, 3.0f, true, 1.5f, 0.0f, 0.0f, false},
      {"a timer below 0 stays", -1.5f, 0.0f, false, 10.0f, -1.5f, 0.0f, false},
      {"a time that is no time", 30.0f, 3.0f, false, std::nanf(""), 30.0f, 3.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CWeapon* w = Make(RifleDefinition(), 40);
    w->SetClip(4);
    w->SetReserve(7);
    CWeapon::FiringState kept = w->GetFiringState();
    kept.refireTimer = c.refire;
    kept.heat = c.heat;
    kept.overheated = c.overheated;
    // Made with a full clip and a reserve of 90, so a result of 4 and 7 can come only from the
    // kept state.
    CWeapon* again = Make(RifleDefinition(), 100);
    again->RestoreFiringState(kept, c.away);
    EXPECT_EQ(again->Clip(), 4);
    EXPECT_EQ(again->Reserve(), 7);
    EXPECT_FLOAT_EQ(again->RefireTimer(), c.refireAfter);
    EXPECT_FLOAT_EQ(again->Heat(), c.heatAfter);
    EXPECT_EQ(again->IsOverheated(), c.overheatedAfter);
    pool_.Release(w);
    pool_.Release(again);
  }
  services.multiplayer = true;
  CWeapon* w = Make(RifleDefinition(), 0);
  EXPECT_EQ(w->Clip() + w->Reserve(), 0);
  // Starting from nothing, the refill loads the clip's 10 and sets the reserve to its cap of 90,
  // together the capacity of 100.
  w->Refill();
  EXPECT_EQ(w->Clip(), 10);
  EXPECT_EQ(w->Reserve(), 90);
  EXPECT_EQ(w->Clip() + w->Reserve(), w->GetCapacity());
}

// A pull goes through its stages separately: direction check, round, pellets, then timer and
// burst. The rows stop it at different points and show which of the later effects still happen.
TEST_F(WeaponTest, TriggerPullEdgeCases) {
  struct Row {
    const char* name;
    int16_t clipSize, pellets;
    bool zeroDirection, unknownType;
    int32_t wantBullets;
    int16_t wantClip, wantReserve;
  };
  const Row rows[] = {
      {"rifle", 10, 1, false, false, 1, 9, 20},
      {"from the reserve", 0, 1, false, false, 1, 0, 29},
      {"eight pellets, one round", 10, 8, false, false, 8, 9, 20},
      {"zero direction", 10, 1, true, false, 0, 10, 20},
      {"unknown projectile type", 10, 1, false, true, 0, 9, 20},
  };
  for (const Row& row : rows) {
    WeaponDefinition d = RifleDefinition();
    d.clipSize = row.clipSize;
    d.pelletsPerShot = row.pellets;
    // No bullet can be made from this type, but the round is used all the same, so the clip still
    // falls to 9.
    if (row.unknownType) d.projectileTypeId = 0x999;
    CWeapon* w = Make(d, 30);
    // A direction 0.0005 long is treated as zero. The pull then launches nothing and uses no
    // round, yet still costs the refire time and the burst.
    if (row.zeroDirection) w->SetFireDirection(RQ::Vector3(0.0f, 0.0005f, 0.0f));
    w->SetBurstCount(1);
    const int32_t before = BulletsLaunched();
    w->Fire();
    EXPECT_EQ(BulletsLaunched() - before, row.wantBullets) << row.name;
    EXPECT_EQ(w->Clip(), row.wantClip) << row.name;
    EXPECT_EQ(w->Reserve(), row.wantReserve) << row.name;
    // Every pull, fired or not, counts for the refire timer and the burst.
    EXPECT_FLOAT_EQ(w->RefireTimer(), 6.0f) << row.name;
    EXPECT_EQ(w->BurstCount(), 0) << row.name;
    // Empties the projectile pools so that one row's bullets do not take room from the next.
    ProjectileManager::Instance().ResetPools();
  }
}

TEST_F(WeaponTest, AFullBulletPoolStillUsesTheRound) {
  ProjectileManager& manager = ProjectileManager::Instance();
  CWeapon* w = Make(RifleDefinition(), 90);
  // The clip holds 10 rounds, so without this the 64 shots that fill the pool would also empty the
  // weapon.
  w->SetUnlimitedAmmo(true);
  // The offline pool holds 64 and recycles from 44: the oldest are asked to go, a tick later.
  for (int i = 0; i < 64; ++i) w->Fire();
  EXPECT_EQ(manager.BulletPool().Used(), 64);
  w->SetUnlimitedAmmo(false);
  const int16_t clip = w->Clip();
  // The 65th shot finds no free place: the pool stays at 64, but the round is gone, because using
  // a round does not depend on the launch succeeding.
  w->Fire();
  EXPECT_EQ(manager.BulletPool().Used(), 64);
  EXPECT_EQ(w->Clip(), clip - 1);
}

TEST_F(WeaponTest, PlayerPelletsClearRecoilAndSendMessage17) {
  RecordingOwner player(true);
  WeaponDefinition d = RifleDefinition();
  d.pelletsPerShot = 3;
  CWeapon* w = Make(d, 10, &player);
  // Message and recoil clear happen per pellet, not per pull: one pull with three pellets gives
  // three of each.
  w->Fire();
  EXPECT_EQ(player.Count(kWeaponPelletFiredMessage), 3);
  EXPECT_EQ(services.recoilClears, 3);
  RecordingOwner soldier;
  CWeapon* ai = Make(d, 10, &soldier);
  // The same weapon in the hands of an owner who is not a player sends no pellet message.
  ai->Fire();
  EXPECT_EQ(soldier.Count(kWeaponPelletFiredMessage), 0);
}

TEST_F(WeaponTest, ShotStatisticsByGameKindCategoryAndTheQuarterSecondRule) {
  struct Row {
    bool multiplayer;
    int32_t category;
    uint32_t typeId;
    int16_t pellets;
    size_t wantCounted;
  };
  const Row rows[] = {
      {false, 4, weapontest::kWeaponTypeId, 3, 1},  // single player: pellet 0 only
      {true, 4, weapontest::kWeaponTypeId, 3, 3},
      {true, 2, weapontest::kWeaponTypeId, 3, 0},   // category 2 is never counted
      {true, 4, 0x3d07d75cu, 3, 1},                 // at most once per 0.25 s
      {true, 4, 0xf45e50d5u, 3, 1},
  };
  // Each row makes a new weapon, so the time of the last counted shot does not carry over. The
  // three pellets of a pull share one clock reading, which is why a rate-limited type counts just
  // one of them.
  for (const Row& row : rows) {
    services.multiplayer = row.multiplayer;
    services.category = row.category;
    services.counted.clear();
    RecordingOwner player(true);
    WeaponDefinition d = RifleDefinition();
    d.typeId = row.typeId;
    d.pelletsPerShot = row.pellets;
    CWeapon* w = Make(d, 50, &player);
    w->Fire();
    EXPECT_EQ(services.counted.size(), row.wantCounted) << row.typeId << " " << row.multiplayer;
    ProjectileManager::Instance().ResetPools();
  }
}

TEST_F(WeaponTest, RateLimitedStatisticsFollowTheGameClock) {
  services.multiplayer = true;
  RecordingOwner player(true);
  WeaponDefinition d = RifleDefinition();
  d.typeId = 0x3d07d75cu;
  CWeapon* w = Make(d, 50, &player);
  const double times[] = {10.0, 10.1, 10.249, 10.25, 10.3, 10.6};
  const size_t want[] = {1, 1, 1, 2, 2, 3};
  for (size_t i = 0; i < 6; ++i) {
    services.seconds = times[i];
    w->Fire();
    EXPECT_EQ(services.counted.size(), want[i]) << times[i];
    // Picks the time of the latest counted shot by the number counted so far: one means 10.0, two
    // means 10.25 and three means 10.6.
    EXPECT_DOUBLE_EQ(w->LastCountedShotTime(), times[want[i] == 1 ? 0 : (want[i] == 2 ? 3 : 5)]);
  }
}

TEST_F(WeaponTest, ComputerSoldierSpreadComesFromTheAIsAimError) {
  // With the minimum equal to the widened error the spread is fixed, and the turn about the
  // perpendicular axis draws from [-s, s): every pellet stays inside the cone.
  struct Row {
    bool hasAI;
    float aimError;
    int32_t mode;
    float wantMaxAngle;
  };
  const Row rows[] = {{false, 1.0f, 2, 0.0f}, {true, 0.1f, 2, 0.2f}, {true, 0.1f, 1, 0.05f}};
  // The aim error is widened by the weapon's factor: 0.1 x 2 gives 0.2 radians in mode 2, and in
  // mode 1 the same figures give 0.05. Without an AI there is no spread, even with an aim error of
  // 1.
  for (const Row& row : rows) {
    services.hasAI = row.hasAI;
    services.aimError = row.aimError;
    services.aiMode = row.mode;
    RecordingOwner soldier;
    WeaponDefinition d = RifleDefinition();
    d.aiSpreadFactor = 2.0f;
    d.pelletsPerShot = 40;
    CWeapon* w = Make(d, 50, &soldier);
    w->Fire();
    float widest = 0.0f;
    for (CProjectileBullet* b : Bullets()) {
      // Row 1 of a bullet's matrix is its flight direction. Its dot product with the direction of
      // fire, +Y, is the cosine of the angle between them.
      const float cosine = RQ::Dot(b->WorldMatrix().Row(1), RQ::Vector3(0.0f, 1.0f, 0.0f));
      // Rounding can push the dot product slightly above 1, where acos gives NaN, so it is cut to
      // 1 first.
      widest = std::max(widest, std::acos(std::min(1.0f, cosine)));
    }
    EXPECT_LE(widest, row.wantMaxAngle + 1e-5f) << row.hasAI << " " << row.mode;
    // The upper bound alone would also pass if no spread were applied. Of 40 random pellets at
    // least one is expected beyond 30 percent of the cone, so this catches a spread that is
    // missing or far too small.
    if (row.wantMaxAngle > 0.0f) {
      EXPECT_GT(widest, row.wantMaxAngle * 0.3f);
    }
    ProjectileManager::Instance().ResetPools();
  }
}

// The pellets of a seeded shot against the Python model of the generator and the rotations
// (tools/client/pellets.py).
std::vector<RQ::Vector3> WeaponTestPythonPellets(uint32_t seed, const RQ::Vector3& d, float spread,
                                                 int count) {
  char command[512];
  // Nine significant digits are enough to carry a float through text and back unchanged, so the
  // model starts from exactly the values the weapon uses. The change of directory lets Python find
  // the client module.
  std::snprintf(command, sizeof command,
                "cd '%s' && /usr/bin/python3 -m client.pellets %u %.9g %.9g %.9g %.9g %d",
                AGFX_TOOLS_DIR, seed, static_cast<double>(d.x), static_cast<double>(d.y),
                static_cast<double>(d.z), static_cast<double>(spread), count);
  std::vector<RQ::Vector3> out;
  FILE* pipe = popen(command, "r");
  // A failed start gives an empty list, as does a script that prints nothing. The caller's check
  // for eight pellets then fails instead of comparing against missing data.
  if (pipe == nullptr) return out;
  float x = 0, y = 0, z = 0;
  while (std::fscanf(pipe, "%f %f %f", &x, &y, &z) == 3) out.emplace_back(x, y, z);
  pclose(pipe);
  return out;
}

TEST_F(WeaponTest, SeededPelletsMatchThePythonModelOfEveryPeer) {
  struct Row {
    uint32_t seed;
    RQ::Vector3 direction;
    float spread;
  };
  // The rows cover a small and a wide spread, and last a spread of 0, where the pellets get no
  // deviation, with a direction not quite of unit length.
  const Row rows[] = {{0x1234u, RQ::Vector3(0.6f, 0.8f, 0.0f), 0.05f},
                      {0xdeadbeefu, RQ::Vector3(0.0f, 0.0f, 1.0f), 0.3f},
                      {7u, RQ::Vector3(-0.3f, 0.2f, -0.93f), 0.0f}};
  for (const Row& row : rows) {
    WeaponDefinition d = RifleDefinition();
    d.pelletsPerShot = 8;
    d.minSpread = row.spread;
    CWeapon* w = Make(d, 50);
    w->SetFireDirection(row.direction);
    // The seed given here decides the pellet directions, so any machine with the same seed,
    // direction and spread gets the same shot.
    w->SetNetValue(row.seed);
    w->Fire();
    const std::vector<RQ::Vector3> want = WeaponTestPythonPellets(row.seed, row.direction,
                                                                  row.spread, 8);
    const std::vector<CProjectileBullet*> bullets = Bullets();
    // Both sizes are asserted, not just expected, because the loop below indexes both lists up to
    // 7.
    ASSERT_EQ(want.size(), 8u);
    ASSERT_EQ(bullets.size(), 8u);
    // Pellets are matched by index, so the order of the draws matters as well as their values. The
    // tolerance of 1e-6 leaves room for rounding differences between the two implementations.
    for (size_t i = 0; i < 8; ++i) {
      const RQ::Vector3 got = bullets[i]->WorldMatrix().Row(1);
      EXPECT_NEAR(got.x, want[i].x, 1e-6) << row.seed << " pellet " << i;
      EXPECT_NEAR(got.y, want[i].y, 1e-6) << row.seed << " pellet " << i;
      EXPECT_NEAR(got.z, want[i].z, 1e-6) << row.seed << " pellet " << i;
    }
    // A seed serves one shot: the pending flag has to be down afterwards, or the next pull would
    // reuse it.
    EXPECT_EQ(w->FlagsA() & CWeapon::kSeededShotPending, 0);
    ProjectileManager::Instance().ResetPools();
  }
}

TEST_F(WeaponTest, NetworkedPlayersSeedMultiPelletShotsAndQueueSingleBullets) {
  services.networked = true;
  services.networkPart = true;
  RecordingOwner player(true);
  WeaponDefinition shotgun = RifleDefinition();
  shotgun.pelletsPerShot = 8;
  CWeapon* w = Make(shotgun, 50, &player);
  services.pendingSlots = 0;  // seeded pellets never ask for a slot
  // Eight pellets go out with no slot available, and the whole pull is recorded as one seeded shot
  // instead of eight.
  w->Fire();
  EXPECT_EQ(BulletsLaunched(), 8);
  ASSERT_EQ(services.seededShots.size(), 1u);
  // This also brings the launched count back to 0, which the expected count of 1 below relies on.
  ProjectileManager::Instance().ResetPools();
  // Single bullets take a pending-shot slot each; a refused one launches nothing but the
  // round is used.
  CWeapon* rifle = Make(RifleDefinition(), 50, &player);
  // One slot for two pulls: the first bullet launches and the second is refused. Both rounds are
  // used, so the clip falls from 10 to 8, and no seeded shot is added.
  services.pendingSlots = 1;
  rifle->Fire();
  rifle->Fire();
  EXPECT_EQ(BulletsLaunched(), 1);
  EXPECT_EQ(rifle->Clip(), 8);
  EXPECT_EQ(services.seededShots.size(), 1u);
}

// For a player the switch does two things: a frame raises an empty reserve to 1, and a shot leaves
// the clip untouched. The soldier's weapon, under the same switch, keeps a reserve of 0 and pays
// for its shot.
TEST_F(WeaponTest, InfiniteAmmunitionSwitchServesPlayersOnly) {
  services.infiniteSwitch = true;
  RecordingOwner player(true);
  CWeapon* w = Make(RifleDefinition(), 10, &player);
  EXPECT_EQ(w->Reserve(), 0);
  w->HolderUpdate(1.0f);
  EXPECT_EQ(w->Reserve(), 1);
  w->Fire();
  EXPECT_EQ(w->Clip(), 10);
  RecordingOwner soldier;
  CWeapon* ai = Make(RifleDefinition(), 10, &soldier);
  ai->HolderUpdate(1.0f);
  EXPECT_EQ(ai->Reserve(), 0);
  ai->Fire();
  EXPECT_EQ(ai->Clip(), 9);
}

// A shot raises the request flag, and the holder's frames then show the flash and run its timer up
// to the duration of 1 tick. Two frames of 0.6 make 1.2, which passes it, so both flags drop and
// the timer returns to 0.
TEST_F(WeaponTest, MuzzleFlashRequestLastsItsDurationUnlessFiredAgain) {
  CWeapon* w = Make(RifleDefinition(), 50);
  w->Fire();
  EXPECT_NE(w->FlagsA() & CWeapon::kMuzzleFlashRequested, 0);
  EXPECT_NE(w->FlagsA() & CWeapon::kLastShotBullet, 0);
  EXPECT_NE(w->FlagsA() & CWeapon::kFiredThisFrame, 0);
  w->HolderUpdate(0.6f);  // fired this frame: bit 3 was cleared first, the timer runs
  EXPECT_NE(w->FlagsA() & CWeapon::kMuzzleFlashVisible, 0);
  EXPECT_FLOAT_EQ(w->MuzzleFlashTimer(), 0.6f);
  w->HolderUpdate(0.6f);
  EXPECT_EQ(w->FlagsA() & (CWeapon::kMuzzleFlashVisible | CWeapon::kMuzzleFlashRequested), 0);
  EXPECT_FLOAT_EQ(w->MuzzleFlashTimer(), 0.0f);
  // The angle lies within one full turn; 6.2832 is just above two pi.
  EXPECT_GE(w->MuzzleFlashAngle(), 0.0f);
  EXPECT_LT(w->MuzzleFlashAngle(), 6.2832f);
}

TEST_F(WeaponTest, GrenadesAreTiltedFifteenDegreesUp) {
  // Thrown bullets are not built: the tilt shows in the pellet's direction only through a
  // bullet-free shot, so the helper that turns it is checked instead.
  const RQ::Vector3 d(0.0f, 1.0f, 0.0f);
  // Y crossed with Z gives the X axis, and a turn about it lifts +Y towards +Z. 0.2617994 radians
  // is 15 degrees, so the result has its sine as height and its cosine as forward part.
  const RQ::Vector3 up = TurnAboutAxis(d, RQ::Cross(d, RQ::Vector3(0.0f, 0.0f, 1.0f)), 0.2617994f);
  EXPECT_NEAR(up.z, std::sin(0.2617994f), 1e-6);
  EXPECT_NEAR(up.y, std::cos(0.2617994f), 1e-6);
}

// Owner layers share projectile layers in pairs, 2 with 15 and 3 with 12, while 6 has its own. An
// owner layer with no match gives 255.
TEST_F(WeaponTest, ProjectileLayerByOwnerLayerAndProjectileKind) {
  struct Row {
    uint8_t owner;
    uint8_t bullet, thrown;
  };
  const Row rows[] = {{2, 4, 9},   {15, 4, 9},  {3, 5, 10}, {12, 5, 10},
                      {6, 7, 11},  {0, 255, 255}, {4, 255, 255}, {255, 255, 255}};
  WeaponDefinition thrown = RifleDefinition();
  thrown.projectileIsBullet = 0;
  CWeapon* b = Make(RifleDefinition(), 0);
  CWeapon* t = Make(thrown, 0);
  // The same two weapons go through all rows, so the 255 rows also show that an unmatched owner
  // layer overwrites the earlier result instead of keeping it.
  for (const Row& row : rows) {
    b->SetProjectileLayer(row.owner);
    t->SetProjectileLayer(row.owner);
    // The cast makes the message print a number; a uint8_t would be written as a character.
    EXPECT_EQ(b->ProjectileLayer(), row.bullet) << int(row.owner);
    EXPECT_EQ(t->ProjectileLayer(), row.thrown) << int(row.owner);
  }
}

// Builds a modifier with a single operation: 0 sets, 1 adds, 2 multiplies. For float and short
// fields the word holds the bits of a float, for byte fields the plain integer.
WeaponModifier WeaponTestModifier(uint32_t priority, uint32_t key, uint32_t operation,
                                  uint32_t word) {
  WeaponModifier m;
  m.priority = priority;
  m.AddOperation(WeaponModifierOperation{key, 0, operation, word});
  return m;
}

TEST_F(WeaponTest, ModifiersChangeEachFieldKindAndSaturateShorts) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Every row checks all three fields, so a modifier that reaches the wrong one shows up as well.
  // Shorts are computed as floats and cut towards zero: 10 x 1.55 = 15.5 gives 15. Results outside
  // the 16-bit range stop at its ends.
  struct Row {
    const char* name;
    uint32_t key, operation, word;
    float wantFloat;  // muzzle speed (2.0)
    int32_t wantShort;  // clip size (10)
    int32_t wantByte;   // automatic (0)
  };
  const Row rows[] = {
      {"float set", WeaponKey::kMuzzleSpeed, 0, WeaponTestWord(3.5f), 3.5f, 10, 0},
      {"float add", WeaponKey::kMuzzleSpeed, 1, WeaponTestWord(0.5f), 2.5f, 10, 0},
      {"float multiply", WeaponKey::kMuzzleSpeed, 2, WeaponTestWord(1.5f), 3.0f, 10, 0},
      {"short set truncates", WeaponKey::kClipSize, 0, WeaponTestWord(-7.9f), 2.0f, -7, 0},
      {"short add truncates the value", WeaponKey::kClipSize, 1, WeaponTestWord(2.9f), 2.0f, 12, 0},
      {"short multiply truncates the product", WeaponKey::kClipSize, 2, WeaponTestWord(1.55f), 2.0f,
       15, 0},
      {"short set saturates high", WeaponKey::kClipSize, 0, WeaponTestWord(1e9f), 2.0f, 32767, 0},
      {"short add saturates", WeaponKey::kClipSize, 1, WeaponTestWord(32767.0f), 2.0f, 32767, 0},
      {"short multiply saturates low", WeaponKey::kClipSize, 2, WeaponTestWord(-1e6f), 2.0f,
       -32768, 0},
      {"short infinity", WeaponKey::kClipSize, 0, WeaponTestWord(-inf), 2.0f, -32768, 0},
      {"short NaN gives 0", WeaponKey::kClipSize, 0, WeaponTestWord(nan), 2.0f, 0, 0},
      {"byte set takes the low byte", WeaponKey::kAutomatic, 0, 0x1201u, 2.0f, 10, 1},
      {"byte add is not applied", WeaponKey::kAutomatic, 1, 0x1201u, 2.0f, 10, 0},
      {"unknown key", 0x12345678u, 0, WeaponTestWord(9.0f), 2.0f, 10, 0},
  };
  for (const Row& row : rows) {
    CWeapon* w = Make(RifleDefinition(), 0);
    // The weapon keeps the pointer it is given and not a copy, as GetModifier shows in the next
    // test, so the modifier has to live until the weapon is released at the end of the row.
    const WeaponModifier m = WeaponTestModifier(1, row.key, row.operation, row.word);
    ASSERT_TRUE(w->InsertModifier(&m));
    // Inserting already recomputes the working block, with no further call needed, while the
    // shared definition keeps its clip size of 10.
    EXPECT_FLOAT_EQ(w->Working().muzzleSpeed, row.wantFloat) << row.name;
    EXPECT_EQ(w->Working().clipSize, row.wantShort) << row.name;
    EXPECT_EQ(w->Working().automatic, row.wantByte) << row.name;
    // The definition itself is never changed.
    EXPECT_EQ(w->Definition()->clipSize, 10) << row.name;
    ReleaseWeapon(w);
    // The release is deferred; running it here finishes with the weapon while its modifier still
    // exists.
    DeferredRelease::FlushAll();
  }
}

TEST_F(WeaponTest, ModifiersApplyInPriorityOrderAndANinthIsRefused) {
  CWeapon* w = Make(RifleDefinition(), 0);
  // Priority 5 sets 4, priority 2 adds 1 (applied first), priority 5 again multiplies by 3
  // (after the first priority 5: equal priorities go before those already held).
  const WeaponModifier set5 =
      WeaponTestModifier(5, WeaponKey::kMuzzleSpeed, 0, WeaponTestWord(4.0f));
  const WeaponModifier add2 =
      WeaponTestModifier(2, WeaponKey::kMuzzleSpeed, 1, WeaponTestWord(1.0f));
  const WeaponModifier mul5 =
      WeaponTestModifier(5, WeaponKey::kMuzzleSpeed, 2, WeaponTestWord(3.0f));
  ASSERT_TRUE(w->InsertModifier(&set5));
  ASSERT_TRUE(w->InsertModifier(&add2));
  ASSERT_TRUE(w->InsertModifier(&mul5));
  // Lower priorities come first, and a new modifier goes in front of those with equal priority.
  // The order shows in the result: with the two of priority 5 swapped, the speed would be 4 x 3 =
  // 12 instead of 4.
  EXPECT_EQ(w->GetModifier(0), &add2);
  EXPECT_EQ(w->GetModifier(1), &mul5);
  EXPECT_EQ(w->GetModifier(2), &set5);
  EXPECT_FLOAT_EQ(w->Working().muzzleSpeed, 4.0f);  // (2 + 1) x 3, then set to 4
  const WeaponModifier filler = WeaponTestModifier(9, WeaponKey::kValueU, 1, WeaponTestWord(1.0f));
  // Five fillers bring the three modifiers to the limit of eight. The same object may be inserted
  // repeatedly and counts each time.
  for (int i = 3; i < kWeaponMaxModifiers; ++i) EXPECT_TRUE(w->InsertModifier(&filler));
  EXPECT_FALSE(w->InsertModifier(&filler));
  EXPECT_FALSE(w->InsertModifier(nullptr));
  EXPECT_EQ(w->ModifierCount(), kWeaponMaxModifiers);
  // Five fillers add 1 each; the refused ninth and the null pointer have left no trace in the
  // working block or the count.
  EXPECT_FLOAT_EQ(w->Working().valueU, 5.0f);
  EXPECT_EQ(w->GetModifier(8), nullptr);
}

// Creation looks the definition up by id and takes a weapon from a fixed pool, so it fails for an
// id of 0, for an id without a record, and when no place is free. In each case the answer is null.
TEST_F(WeaponTest, CreateWeaponNeedsATypeADefinitionAndRoomInThePool) {
  RQ::ResourceTypes_Init();
  WeaponTypes_Register();
  RQ::CResourceTypeHandler* enemy = EnemyWeaponType_Handler();
  const uint32_t typeKey = RQ::NameKey("EnemyWeaponType").value;
  const RQ::TypeSummaryCount one{1, -1};
  // The handler hears how many records to expect before the first one begins. The record itself
  // has no fields here; its existence is enough for the lookup.
  enemy->OnTypeSummary(&typeKey, &one);
  ASSERT_TRUE(enemy->OnEntryBegin(&typeKey, 0x77));
  enemy->OnEntryEnd(&typeKey, 0x77);
  Weapons_CreatePool();
  EXPECT_EQ(CreateWeapon(0, nullptr, 5), nullptr);
  EXPECT_EQ(CreateWeapon(0x78, nullptr, 5), nullptr);
  std::vector<CWeapon*> made;
  for (int i = 0; i < kWeaponPoolCapacity; ++i) made.push_back(CreateWeapon(0x77, nullptr, 5));
  // Asserted for all of them because made[0] is used directly below. It also proves that the whole
  // capacity can be handed out before the next request is refused.
  for (CWeapon* w : made) ASSERT_NE(w, nullptr);
  EXPECT_EQ(made[0]->Definition(), FindWeaponDefinition(0x77));
  EXPECT_EQ(WeaponPool().Used(), kWeaponPoolCapacity);
  EXPECT_EQ(CreateWeapon(0x77, nullptr, 5), nullptr);
  // Released through its Destroy: back in the pool once the deferred release has run.
  ReleaseWeapon(made[0]);
  EXPECT_EQ(WeaponPool().Used(), kWeaponPoolCapacity);
  DeferredRelease::FlushAll();
  EXPECT_EQ(WeaponPool().Used(), kWeaponPoolCapacity - 1);
  // The reset takes back the remaining weapons at once, without a release for each.
  Weapons_ResetPool();
  EXPECT_EQ(WeaponPool().Used(), 0);
  Weapons_DestroyPool();
  WeaponTypes_Release();
  WeaponTypes_Unregister();
  RQ::ResourceTypes_Shutdown();
}

}  // namespace

namespace {

// A field as a stream stores it: {key, type 5, size 4, value}.
struct WeaponTestField {
  explicit WeaponTestField(uint32_t key, uint32_t value) {
    // The order of the words is the layout itself, since the handler reads these 16 bytes as a
    // FieldRecord.
    const uint32_t words[4] = {key, 5, 4, value};
    std::memcpy(bytes, words, sizeof words);
  }
  const RQ::FieldRecord* Record() const {
    // The record points into this object, so it is valid only as long as the field lives.
    return reinterpret_cast<const RQ::FieldRecord*>(bytes);
  }
  uint8_t bytes[16] = {};
};

// One record of a type, fed to its handler as the reader would.
void WeaponTestFeed(RQ::CResourceTypeHandler* handler, const char* type, uint32_t id,
                    std::initializer_list<WeaponTestField> fields) {
  // The calls keep the order a handler expects: the summary, the start of the entry, its fields,
  // then its end.
  const uint32_t typeKey = RQ::NameKey(type).value;
  const RQ::TypeSummaryCount one{1, -1};
  handler->OnTypeSummary(&typeKey, &one);
  // A refused entry ends this helper, not the test that called it.
  ASSERT_TRUE(handler->OnEntryBegin(&typeKey, id));
  for (const WeaponTestField& field : fields) {
    // OnField takes the address of a pointer, so the record needs a named variable to point at.
    const RQ::FieldRecord* record = field.Record();
    handler->OnField(&typeKey, id, &record);
  }
  handler->OnEntryEnd(&typeKey, id);
}

// The weapon makes its flash from a static object type, so that type's record 901 has to be fed
// and fixed up, and the static object pools created, before the weapon is.
TEST_F(WeaponTest, AnEnemyWeaponGetsItsHiddenMuzzleFlashAndReleasesItWithItself) {
  RQ::ResourceTypes_Init();
  StaticObjectType_Register();
  WeaponTypes_Register();
  WeaponTestFeed(StaticObjectTypes_Handler(), "StaticObjectType", 901, {});
  StaticObjectTypes_FixUp();
  StaticObjectPools_Create();
  WeaponTestFeed(EnemyWeaponType_Handler(), "EnemyWeaponType", 0x78,
                 {WeaponTestField(EnemyWeaponKey::kMuzzleFlashMesh, 901),
                  WeaponTestField(EnemyWeaponKey::kMuzzleParticle, 0xabc),
                  WeaponTestField(EnemyWeaponKey::kMuzzleFlashScale, WeaponTestWord(2.5f)),
                  WeaponTestField(WeaponKey::kClipSize, 5),
                  WeaponTestField(WeaponKey::kMaxRounds, 20)});
  Weapons_CreatePool();
  CWeapon* w = CreateWeapon(0x78, nullptr, 10);
  ASSERT_NE(w, nullptr);
  CStaticObject* flash = w->MuzzleFlash();
  // Asserted first, because the lines below read through the pointer.
  ASSERT_NE(flash, nullptr);
  EXPECT_FALSE(flash->IsThrown());
  EXPECT_FALSE(flash->IsVisible());
  EXPECT_EQ(flash->Parent(), w);
  EXPECT_FLOAT_EQ(w->MuzzleFlashScale(), 2.5f);
  ASSERT_EQ(w->MuzzleParticleCount(), 1u);
  EXPECT_EQ(w->MuzzleParticles()[0], 0xabcu);
  // The flash is the one static object in use, so the count of 0 at the end proves that it went
  // with its weapon.
  EXPECT_EQ(StaticObjectPool().Used(), 1);
  // The record's clip size of 5 splits the 10 rounds into 5 and 5.
  EXPECT_EQ(w->Clip(), 5);
  EXPECT_EQ(w->Reserve(), 5);
  // An object placed on the weapon is someone else's: the release only lets it go.
  RecordingOwner placed;
  w->PlaceObjectAtOffset(&placed, RQ::Vector3(0.0f, 0.0f, 0.0f));
  ReleaseWeapon(w);
  // The weapon owns its flash and schedules it as part of its own release, before any flush. The
  // placed object is merely attached and must not be scheduled, since its owner still uses it.
  EXPECT_TRUE(DeferredRelease::IsScheduled(flash));
  EXPECT_FALSE(DeferredRelease::IsScheduled(&placed));
  DeferredRelease::FlushAll();
  EXPECT_EQ(StaticObjectPool().Used(), 0);
  EXPECT_EQ(WeaponPool().Used(), 0);
  // Pools go before the type records their objects were made from, and the resource system goes
  // last.
  Weapons_DestroyPool();
  StaticObjectPools_Destroy();
  WeaponTypes_Release();
  WeaponTypes_Unregister();
  StaticObjectTypes_Clear();
  StaticObjectType_Unregister();
  RQ::ResourceTypes_Shutdown();
}

}  // namespace
