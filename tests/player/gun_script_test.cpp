// The gun's weapon script on real weapon and arms objects over generated banks: one table of
// (state, event, ammunition, gun, trigger, sights, still time, suspension) against the state
// reached, the clips each side plays with its notice, what the player is told and what is
// asked of its body; then the registration, the fidget's timing and a whole reload played out
// by animation steps.
#include "player/gun_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/name_hash.h"
#include "gun_world.h"
#include "object/data/object_registries.h"

namespace {

using namespace GunScriptEvent;
using gunworld::StateOf;

// Reads the set and clip hashes from the layer that FindLayer gives for a null name. The pair is
// ordered set first, clip second, to match GunNamed, so the two compare with one EXPECT_EQ. A
// missing layer gives {0, 0}, which fails the comparison instead of crashing. The character must
// already have an anim graph, since that pointer is used unchecked.
std::pair<uint32_t, uint32_t> GunPlaying(CCharacter& character) {
  const CAnimNodeRef* layer = character.GetAnimGraph()->FindLayer(nullptr);
  if (layer == nullptr) return {0, 0};
  return {layer->m_setHash, layer->m_animHash};
}

// Builds the expected side of a GunPlaying comparison by hashing both names with the same CRC the
// anim layer's hashes are compared in. A failing check therefore prints hashes, not names; the
// SCOPED_TRACE text tells which case it was.
std::pair<uint32_t, uint32_t> GunNamed(const char* set, const char* entry) {
  return {Crc32String(set), Crc32String(entry)};
}

// Adds nothing to the shared world; it gives these tests a suite name of their own and one place
// for later members.
class GunScriptTest : public gunworld::World {};

// Ties the numeric constants to the strings they hash. If a class or event is renamed on one side
// only, the check for that name fails here before a lookup by hash quietly finds nothing.
TEST_F(GunScriptTest, TheClassIsRegisteredUnderItsNameAndTheJumpHashIsItsName) {
  EXPECT_TRUE(WeaponScript_FactoryRegistered());
  EXPECT_EQ(Crc32String("WeaponScript"), kWeaponScriptClassHash);
  EXPECT_EQ(Crc32String("JumpReactionStart"), kJumpStart);
  EXPECT_EQ(Crc32String("JumpReaction"), kJump);
  EXPECT_EQ(Crc32String("LowerStance"), kLowerStance);
  EXPECT_EQ(Crc32String("RaiseStance"), kRaiseStance);
  EXPECT_EQ(Crc32String("HitReaction"), kHitReaction);
  // A gun made by the factory runs it, starting in Inactive without its enter.
  CPlayerWeapon* gun = GunInHand(gunworld::kFull);
  ASSERT_NE(gun, nullptr);
  // The second gun is added but gets no take-up or draw, so its script can be seen as construction
  // left it.
  CPlayerWeapon* other = player().AddWeapon(gunworld::kBare, 10);
  ASSERT_NE(other, nullptr);
  WeaponScript* script = gunworld::ScriptOf(other);
  ASSERT_NE(script, nullptr);
  EXPECT_STREQ(script->StateName(), "Inactive");
  // The starting values matter to the first event: a fresh trigger lets a semi-automatic gun fire
  // its first shot. Both timers are idle because the fidget timer is started by entering Idle,
  // which this gun has not done.
  EXPECT_TRUE(script->TriggerFresh());
  EXPECT_TRUE(script->DryFirePending());
  EXPECT_FALSE(script->FidgetPlaying());
  EXPECT_FALSE(script->ActionTimer().IsActive());
  EXPECT_FALSE(script->FidgetTimer().IsActive());
  EXPECT_EQ(script->BoundWeapon(), other);
}

// One case of the table: the setup, one event, and what must be seen after it. Events in the route
// are part of the setup, and what they tell the player or ask of the body is cleared before the
// tested event is sent.
struct GunRow {
  const char* what;
  uint32_t type;
  // When true, kTakeUp is sent first and the row starts from Idle. When false the gun is still
  // Inactive, which the draw rows need, since they go from there to SwappingIn.
  bool takeUp;                   // from Inactive without it
  // These run with whatever rounds the gun was handed out with. That is how a row can be in Firing
  // with an empty clip: the route's kFire still had ammunition, and the clip is set to 0
  // afterwards.
  std::vector<uint32_t> route;   // events after the take-up, before the ammunition is set
  int16_t clip;
  int16_t reserve;
  // Sets the player's aiming flag before the route runs. kAimInDone reads it: with the flag the
  // script settles in AimIdle, without it the same event goes straight to AimOut.
  bool aiming;
  // Seconds the player has stood still, compared with the script's random fidget delay. That delay
  // is below 60, so 100 is due whatever was drawn, and 0 is not.
  float still;
  bool suspended;
  uint32_t event;
  const char* next;
  // Events the script passes on to the player, compared whole and in order; an empty list means
  // the player must hear nothing.
  std::vector<uint32_t> told;
  // Requests made of the player's body, in order. "action 0" comes with entering Idle, so its
  // absence separates staying in Idle, as a hit reaction does, from leaving and coming back, as
  // the melee of a gun without one does.
  std::vector<std::string> calls;
  // When this is null the arms' clip and notice below are not compared either, so the values in
  // those two fields are fillers.
  const char* armsBank;  // null: not checked
  const char* armsClip;
  // The notice the arms' clip must carry to report its end to the script. kAnimNoticeNone marks
  // clips whose end moves nothing on, such as the idle blend.
  int32_t armsNotice;
  // Only the clip is named; the bank follows from the gun type, BareGun for kBare and FullGun for
  // the other two.
  const char* weaponClip;  // null: not checked
};

// Each row gets a newly handed out gun, so rows do not depend on each other and may be reordered
// or added freely. One event can cross several states: kFire on an empty clip enters Firing, falls
// back to Idle and goes on into Reloading before the send returns, and the calls list shows that
// path in order.
TEST_F(GunScriptTest, EveryRowEnterAndExitOfTheTable) {
  // kFull and kAuto share this hands bank; kBare has its own, which lacks the sight and stance
  // clips. The rows for missing clips therefore use kBare.
  constexpr const char* kF = "FullGunHands";
  constexpr const char* kB = "BareGunHands";
  constexpr int32_t kNone = kAnimNoticeNone;
  const uint32_t full = gunworld::kFull;
  const uint32_t autoGun = gunworld::kAuto;
  const uint32_t bare = gunworld::kBare;
  // Taking "round by round: one more" as an example: the gun is taken up and sent kReload, then
  // its clip is set to 2 and its reserve to 10. kArmsDone ends the "Reload" clip, and as 2 is
  // short of the five the gun holds, it stays in Reloading and plays "ReloadAddBullet". The next
  // row differs only in a clip of 5, so the same event plays "ReloadDone". Rows after a kFire in
  // the route show the early end: a partial clip stops there, an empty one goes on loading.
  const std::vector<GunRow> rows = {
      {"take-up shows the idle blend", full, false, {}, 5, 10, false, 0, false, kTakeUp, "Idle",
       {}, {"action 0"}, kF, "IdleRunWalkBlend", kNone, "Idle"},
      {"the named take-up; plain idle without the blend", bare, false, {}, 5, 10, false, 0, false,
       kTakeUpNamed, "Idle", {}, {"action 0"}, kB, "Idle", kNone, "Idle"},
      {"a draw raises", full, false, {}, 5, 10, false, 0, false, kDraw, "SwappingIn", {}, {}, kF,
       "Raise", 24, "Idle"},
      {"raised: the player hears 14", full, false, {kDraw}, 5, 10, false, 0, false, kArmsDone,
       "Idle", {kDraw}, {"action 0"}, nullptr, nullptr, 0, nullptr},
      {"holster lowers", full, true, {}, 5, 10, false, 0, false, kHolster, "SwappingOut", {}, {},
       kF, "Lower", 24, "Idle"},
      {"lowered: Inactive, the player hears 13", full, true, {kHolster}, 5, 10, false, 0, false,
       kArmsDone, "Inactive", {kHolster}, {}, nullptr, nullptr, 0, nullptr},
      {"fire from the hip", full, true, {}, 5, 10, false, 0, false, kFire, "Firing", {},
       {"action 2"}, kF, "Fire", static_cast<int32_t>(kFireDone), "Fire"},
      {"the last round plays FireLast", full, true, {}, 1, 10, false, 0, false, kFire, "Firing",
       {}, {"action 2"}, kF, "Fire", static_cast<int32_t>(kFireDone), "FireLast"},
      {"empty clip and reserve: no fire", full, true, {}, 0, 0, false, 0, false, kFire, "Idle", {},
       {}, nullptr, nullptr, 0, nullptr},
      {"empty clip: Firing -> Idle -> Reloading, nested", full, true, {}, 0, 10, false, 0, false,
       kFire, "Reloading", {}, {"flagA off", "action 0", "flagB on", "action 4", "aiming off"},
       kF, "Reload", 24, "Reload"},
      {"suspended play does not reload on Idle", full, true, {}, 0, 10, false, 0, true, kFire,
       "Idle", {}, {"flagA off", "action 0"}, nullptr, nullptr, 0, nullptr},
      {"semi-automatic: a second press does nothing", full, true, {kFire}, 5, 10, false, 0, false,
       kFire, "Firing", {}, {}, nullptr, nullptr, 0, nullptr},
      {"semi-automatic: released, fires again", full, true, {kFire, kFireReleased}, 5, 10, false,
       0, false, kFire, "Firing", {}, {"action 2"}, kF, "Fire",
       static_cast<int32_t>(kFireDone), "Fire"},
      {"automatic: fires again held", autoGun, true, {kFire}, 5, 10, false, 0, false, kFire,
       "Firing", {}, {"action 2"}, kF, "Fire", static_cast<int32_t>(kFireDone), "Fire"},
      {"fire again with an empty clip has no row", autoGun, true, {kFire}, 0, 10, false, 0, false,
       kFire, "Firing", {}, {}, nullptr, nullptr, 0, nullptr},
      {"the fire animation ends", full, true, {kFire}, 5, 10, false, 0, false, kFireDone, "Idle",
       {}, {"flagA off", "action 0"}, kF, "IdleRunWalkBlend", kNone, "Idle"},
      {"a shot leaves", full, true, {kFire}, 4, 10, false, 0, false, kShotLeaves, "Firing", {},
       {"flagA on"}, nullptr, nullptr, 0, nullptr},
      {"no shot leaves an empty clip", full, true, {kFire}, 0, 10, false, 0, false, kShotLeaves,
       "Firing", {}, {}, nullptr, nullptr, 0, nullptr},
      {"reload", full, true, {}, 2, 10, false, 0, false, kReload, "Reloading", {},
       {"flagB on", "action 4", "aiming off"}, kF, "Reload", 24, "Reload"},
      {"round by round: one more", full, true, {kReload}, 2, 10, false, 0, false, kArmsDone,
       "Reloading", {}, {}, kF, "ReloadAddBullet", 24, "ReloadAddBullet"},
      {"round by round: full ends with ReloadDone", full, true, {kReload}, 5, 10, false, 0, false,
       kArmsDone, "Reloading", {}, {}, kF, "ReloadDone", 24, "ReloadDone"},
      {"fire at a partial clip ends after the round", full, true,
       {kReload, PlayerWeaponEvent::kReloadStep, kFire}, 2, 10, false, 0, false, kArmsDone,
       "Reloading", {}, {}, kF, "ReloadDone", 24, "ReloadDone"},
      {"fire at an empty clip goes on", full, true, {kReload, kFire}, 0, 10, false, 0, false,
       kArmsDone, "Reloading", {}, {}, kF, "ReloadAddBullet", 24, "ReloadAddBullet"},
      {"done: back to Idle, the player told", full, true,
       {kReload, PlayerWeaponEvent::kReloadStep, kFire, kArmsDone}, 2, 10, false, 0, false,
       kArmsDone, "Idle", {kReloadFinished}, {"flagB off", "action 0"}, nullptr, nullptr, 0,
       nullptr},
      {"a clip reload ends on its animation", bare, true, {kReload}, 5, 10, false, 0, false,
       kArmsDone, "Idle", {kReloadFinished}, {"flagB off", "action 0"}, kB, "Idle", kNone,
       "Idle"},
      {"aim in through SightIn", full, true, {}, 5, 10, true, 0, false, kAimIn, "AimIn", {}, {},
       kF, "SightIn", static_cast<int32_t>(kAimInDone), "SightIn"},
      {"no sight clips: AimIn waits", bare, true, {}, 5, 10, true, 0, false, kAimIn, "AimIn", {},
       {}, kB, "Idle", kNone, "Idle"},
      {"no sight clips: aim out plays Idle with the notice", bare, true, {kAimIn}, 5, 10, true, 0,
       false, kAimOut, "AimOut", {}, {}, kB, "Idle", static_cast<int32_t>(kAimOutDone), "Idle"},
      {"sights raised", full, true, {kAimIn}, 5, 10, true, 0, false, kAimInDone, "AimIdle", {}, {},
       kF, "AimIdle", kNone, "AimIdle"},
      {"aiming flag clear: straight through AimOut", full, true, {kAimIn}, 5, 10, false, 0, false,
       kAimInDone, "AimOut", {}, {}, kF, "SightOut", static_cast<int32_t>(kAimOutDone),
       "SightOut"},
      {"aimed fire", full, true, {kAimIn, kAimInDone}, 5, 10, true, 0, false, kFire, "AimFiring",
       {}, {"action 2"}, kF, "AimFire", static_cast<int32_t>(kFireDone), "AimFire"},
      {"aimed, empty clip with a reserve: back and reloads", full, true, {kAimIn, kAimInDone}, 0,
       10, true, 0, false, kFire, "Reloading", {}, {"flagA off", "flagB on", "action 4",
       "aiming off"}, kF, "Reload", 24, "Reload"},
      {"aimed, all empty: no fire", full, true, {kAimIn, kAimInDone}, 0, 0, true, 0, false, kFire,
       "AimIdle", {}, {}, nullptr, nullptr, 0, nullptr},
      {"fidget not due yet", full, true, {}, 5, 10, false, 0.0f, false, kFidgetTimer, "Idle", {},
       {}, nullptr, nullptr, 0, nullptr},
      {"fidget due", full, true, {}, 5, 10, false, 100.0f, false, kFidgetTimer, "Fidget", {}, {},
       kF, "Fidget", static_cast<int32_t>(kFidgetDone), "Fidget"},
      {"fidget done", full, true, {kFidgetTimer}, 5, 10, false, 100.0f, false, kFidgetDone, "Idle",
       {}, {"action 0"}, nullptr, nullptr, 0, nullptr},
      {"melee without the definition's melee ends at once", bare, true, {}, 5, 10, false, 0, false,
       kMelee, "Idle", {}, {"action 0"}, nullptr, nullptr, 0, nullptr},
      {"melee", autoGun, true, {}, 5, 10, false, 0, false, kMelee, "MeleeAttacking", {}, {}, kF,
       "Melee", static_cast<int32_t>(kMeleeDone), "Melee"},
      {"a charge hides the gun", full, true, {}, 5, 10, false, 0, false, kHide, "Hidden", {}, {}, kF,
       "Lower", 24, "Idle"},
      {"hidden: the player hears 13", full, true, {kHide}, 5, 10, false, 0, false, kArmsDone,
       "Hidden", {kHolster}, {}, nullptr, nullptr, 0, nullptr},
      {"shown again", full, true, {kHide}, 5, 10, false, 0, false, kShow, "Idle", {}, {"action 0"},
       kF, "Raise", 24, "Idle"},
      {"a hidden gun drawn", full, true, {kHide}, 5, 10, false, 0, false, kDrawHidden,
       "SwappingIn", {}, {}, kF, "Raise", 24, "Idle"},
      {"reload cut by a charge", full, true, {kReload}, 2, 10, false, 0, false, kHide, "Hidden",
       {kReloadFinished}, {"flagB off"}, kF, "Lower", 24, "Idle"},
      {"revive", full, true, {}, 5, 10, false, 0, false, kReviveStart, "Revive", {}, {}, nullptr,
       nullptr, 0, nullptr},
      {"revive done", full, true, {kReviveStart}, 5, 10, false, 0, false, kReviveDone,
       "SwappingIn", {kReviveFinished}, {}, kF, "Raise", 24, "Idle"},
      {"lower stance", full, true, {}, 5, 10, false, 0, false, kLowerStance, "LowerStance", {}, {},
       kF, "Stance_Lower", 24, nullptr},
      {"no stance clip: no stance state", bare, true, {}, 5, 10, false, 0, false, kLowerStance,
       "Idle", {}, {}, nullptr, nullptr, 0, nullptr},
      {"raise stance, then Idle", full, true, {kRaiseStance}, 5, 10, false, 0, false, kArmsDone,
       "Idle", {}, {"action 0"}, nullptr, nullptr, 0, nullptr},
      {"jump start", full, true, {}, 5, 10, false, 0, false, kJumpStart, "JumpReactionStart", {},
       {}, kF, "Jump_Reaction_Start", 24, nullptr},
      {"jump", full, true, {kJumpStart}, 5, 10, false, 0, false, kJump, "JumpReaction", {}, {}, kF,
       "Jump_Reaction", 24, nullptr},
      {"fire out of the jump start", full, true, {kJumpStart}, 5, 10, false, 0, false, kFire,
       "Firing", {}, {"action 2"}, nullptr, nullptr, 0, nullptr},
      {"hit reaction stays in Idle", full, true, {}, 5, 10, false, 0, false, kHitReaction, "Idle",
       {}, {}, kF, "Hit_Reaction", 24, nullptr},
      {"posture", full, true, {}, 5, 10, false, 0, false, kPosture, "Idle", {}, {}, kF,
       "IdleRunWalkBlend", kNone, "Idle"},
      {"a hidden gun revives, raised", full, true, {kHide}, 5, 10, false, 0, false, kReviveStart,
       "Revive", {}, {}, kF, "Raise", 24, "Idle"},
      {"aimed, a charge hides the gun", full, true, {kAimIn, kAimInDone}, 5, 10, true, 0, false,
       kHide, "Hidden", {}, {}, kF, "Lower", 24, "Idle"},
      {"aim in cut by aim out", full, true, {kAimIn}, 5, 10, true, 0, false, kAimOut, "AimOut", {},
       {}, kF, "SightOut", static_cast<int32_t>(kAimOutDone), "SightOut"},
      {"aim out ends", full, true, {kAimIn, kAimOut}, 5, 10, false, 0, false, kAimOutDone, "Idle",
       {}, {"action 0"}, kF, "IdleRunWalkBlend", kNone, "Idle"},
      {"aimed fire ends aimed", full, true, {kAimIn, kAimInDone, kFire}, 5, 10, true, 0, false,
       kFireDone, "AimIdle", {}, {"flagA off"}, kF, "AimIdle", kNone, "AimIdle"},
      {"a holster during a reload", full, true, {kReload}, 2, 10, false, 0, false, kHolster,
       "SwappingOut", {kReloadFinished}, {"flagB off"}, kF, "Lower", 24, "Idle"},
      {"aiming while firing", full, true, {kFire}, 5, 10, true, 0, false, kAimIn, "AimIn", {},
       {"flagA off"}, kF, "SightIn", static_cast<int32_t>(kAimInDone), "SightIn"},
      {"melee done", autoGun, true, {kMelee}, 5, 10, false, 0, false, kMeleeDone, "Idle", {},
       {"action 0"}, nullptr, nullptr, 0, nullptr},
      {"melee during a reload only marks it", full, true, {kReload}, 2, 10, false, 0, false,
       kMelee, "Reloading", {}, {}, nullptr, nullptr, 0, nullptr},
  };
  for (const GunRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Cleared before the setup, so that a row with suspended play does not carry over into the
    // take-up of the next.
    services.suspended = false;
    player().ClearInventory();
    // Releases are deferred, so the previous row's gun is flushed out before the next one is made.
    DeferredRelease::FlushAll();
    // Puts back every flag at once, including the aiming, lowered and blocked sights bits that an
    // earlier row may have left set.
    player().m_flags = PlayerFlag::kInitial;
    player().m_stillTime = 0.0f;
    // The arms must be there before the gun is handed out, since the script plays its hand clips
    // on them. A player without arms takes another path, tested at the end.
    Arms();
    player().SetPrimaryWeapon(row.type, gunworld::kMaxRounds, true);
    CPlayerWeapon* gun = player().m_currentWeapon;
    ASSERT_NE(gun, nullptr);
    if (row.takeUp) gun->SendScriptMessage(static_cast<int32_t>(kTakeUp), 0);
    if (row.aiming) player().m_flags |= PlayerFlag::kAimingDownSights;
    // Set before the route, because the "fidget done" row reaches Fidget through kFidgetTimer,
    // which tests this time.
    player().m_stillTime = row.still;
    for (uint32_t event : row.route) gun->SendScriptMessage(static_cast<int32_t>(event), 0);
    // Set after the route, so the events in it neither spend these rounds nor react to them; only
    // the tested event sees the row's counts.
    gun->Weapon()->SetClip(row.clip);
    gun->Weapon()->SetReserve(row.reserve);
    // Switched on last, so suspension affects the tested event and not the setup.
    services.suspended = row.suspended;
    // Drops what the take-up and the route caused, such as the "action 0" of entering Idle.
    player().told.clear();
    player().calls.clear();

    gun->SendScriptMessage(static_cast<int32_t>(row.event), 0);

    EXPECT_EQ(StateOf(gun), row.next);
    EXPECT_EQ(player().told, row.told);
    EXPECT_EQ(player().calls, row.calls);
    if (row.armsBank != nullptr) {
      // The clip is checked after all nested transitions, so it is the one left by the last state
      // entered, not by those passed through.
      EXPECT_EQ(GunPlaying(*player().m_arms), GunNamed(row.armsBank, row.armsClip));
      EXPECT_EQ(player().m_arms->BodyNotice().Id(), row.armsNotice);
    }
    if (row.weaponClip != nullptr) {
      const char* bank = row.type == gunworld::kBare ? "BareGun" : "FullGun";
      EXPECT_EQ(GunPlaying(*gun), GunNamed(bank, row.weaponClip));
    }
  }
}

// Walks one gun through a chain of states and checks the side effects the table does not cover:
// weapon bits, player flags, reload state and timers. The steps depend on each other, so a new one
// must leave the gun in the state that the next one expects.
TEST_F(GunScriptTest, EnterAndExitSetTheBitsFlagsAndTimersTheyOwn) {
  CPlayerWeapon* gun = GunInHand(gunworld::kFull);
  ASSERT_NE(gun, nullptr);
  WeaponScript* script = gunworld::ScriptOf(gun);
  ASSERT_NE(script, nullptr);
  const uint16_t ready = PlayerWeaponFlag::kActionA | PlayerWeaponFlag::kActionB;
  // Idle: ready bits, the fidget delay in [30, 60) seconds on its timer.
  EXPECT_EQ(gun->Flags() & ready, ready);
  EXPECT_GE(script->FidgetDelay(), 30.0f);
  EXPECT_LT(script->FidgetDelay(), 60.0f);
  ASSERT_TRUE(script->FidgetTimer().IsActive());
  // The delay is in seconds and the timer in ticks of 1/59.94 second: a delay of 30 gives 1798.2
  // ticks.
  EXPECT_FLOAT_EQ(script->FidgetTimer().TimeLeft(), script->FidgetDelay() * 59.94f);
  // Reloading: bit 3 off, bit 4 on, the weapon lowered, the CWeapon's reload in progress.
  gun->SendScriptMessage(static_cast<int32_t>(kReload), 0);
  // Leaving Idle stops the fidget timer, so a fidget cannot fall due in the middle of a reload.
  EXPECT_FALSE(script->FidgetTimer().IsActive());
  EXPECT_EQ(gun->Flags() & ready, PlayerWeaponFlag::kActionB);
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kWeaponLowered));
  EXPECT_NE(gun->Weapon()->FlagsA() & CWeapon::kReloading, 0);
  // Cuts the reload short. Its exit must undo what its enter did even though no clip ended;
  // otherwise the lowered flag and the CWeapon's reload bit would outlive the state.
  gun->SendScriptMessage(static_cast<int32_t>(kHolster), 0);
  EXPECT_EQ(StateOf(gun), "SwappingOut");
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kWeaponLowered));
  EXPECT_EQ(gun->Flags() & ready, 0);
  EXPECT_EQ(gun->Weapon()->FlagsA() & CWeapon::kReloading, 0);
  // Revive hides the arms and shows them again on its way out.
  gun->SendScriptMessage(static_cast<int32_t>(kReviveStart), 0);
  EXPECT_TRUE(player().m_arms->IsHidden());
  EXPECT_NE(gun->Flags() & PlayerWeaponFlag::kHeldHidden, 0);
  gun->SendScriptMessage(static_cast<int32_t>(kReviveDone), 0);
  EXPECT_FALSE(player().m_arms->IsHidden());
  EXPECT_EQ(gun->Flags() & PlayerWeaponFlag::kHeldHidden, 0);
  // A hit reaction blocks the sights until Idle is entered again.
  gun->SendScriptMessage(static_cast<int32_t>(kArmsDone), 0);
  ASSERT_EQ(StateOf(gun), "Idle");
  gun->SendScriptMessage(static_cast<int32_t>(kHitReaction), 0);
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kSightsBlocked));
  // A hit reaction does not leave Idle, so entering it again takes a full round: SwappingOut,
  // Inactive, then Idle by the take-up.
  gun->SendScriptMessage(static_cast<int32_t>(kHolster), 0);
  gun->SendScriptMessage(static_cast<int32_t>(kArmsDone), 0);
  gun->SendScriptMessage(static_cast<int32_t>(kTakeUp), 0);
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kSightsBlocked));
  // Firing clears the CWeapon's hold flags; a release sets flag 3 and the fresh trigger.
  gun->Weapon()->SetFlagsB(CWeapon::kScriptFlag3 | CWeapon::kScriptFlag4, true);
  gun->SendScriptMessage(static_cast<int32_t>(kFire), 0);
  EXPECT_EQ(gun->Weapon()->FlagsB() & (CWeapon::kScriptFlag3 | CWeapon::kScriptFlag4), 0);
  // The shot uses up the fresh trigger. This is what makes a second press on a semi-automatic gun
  // do nothing until kFireReleased, which is handled without leaving Firing.
  EXPECT_FALSE(script->TriggerFresh());
  gun->SendScriptMessage(static_cast<int32_t>(kFireReleased), 0);
  EXPECT_TRUE(script->TriggerFresh());
  EXPECT_NE(gun->Weapon()->FlagsB() & CWeapon::kScriptFlag3, 0);
}

// The choice rests on the weapon's AimedViewWord: nonzero hides the arms on reaching AimIdle, zero
// leaves them shown. kAuto has it set and kFull does not, so both sides are covered.
TEST_F(GunScriptTest, AGunWhoseRecordSaysSoHidesTheArmsWhileAimed) {
  for (uint32_t type : {gunworld::kFull, gunworld::kAuto}) {
    SCOPED_TRACE(type);
    player().ClearInventory();
    DeferredRelease::FlushAll();
    // Starts each gun with visible arms, so a hidden state can only come from this gun's own
    // aiming. The pointer is tested because no arms need exist on the first pass.
    if (player().m_arms != nullptr) player().m_arms->SetHidden(false);
    CPlayerWeapon* gun = GunInHand(type);
    ASSERT_NE(gun, nullptr);
    // Needed before kAimInDone; without the flag the script would go to AimOut and never reach
    // AimIdle.
    player().m_flags |= PlayerFlag::kAimingDownSights;
    gun->SendScriptMessage(static_cast<int32_t>(kAimIn), 0);
    gun->SendScriptMessage(static_cast<int32_t>(kAimInDone), 0);
    ASSERT_EQ(StateOf(gun), "AimIdle");
    const bool hides = gun->AimedViewWord() != 0;
    EXPECT_EQ(hides, type == gunworld::kAuto);
    EXPECT_EQ(player().m_arms->IsHidden(), hides);
    const uint16_t bits = PlayerWeaponFlag::kHeldHidden | PlayerWeaponFlag::kFollowsEvent;
    // The two bits go together: both set when the arms are hidden, neither when they are shown.
    EXPECT_EQ(gun->Flags() & bits, hides ? bits : 0);
  }
}

// The delay is random, so the test reads it from the script and works out its ticks instead of
// using fixed numbers.
TEST_F(GunScriptTest, TheFidgetWaitsForItsDelayThenTestsOncePerSecond) {
  CPlayerWeapon* gun = GunInHand(gunworld::kFull);
  ASSERT_NE(gun, nullptr);
  WeaponScript* script = gunworld::ScriptOf(gun);
  const float delay = script->FidgetDelay();
  // Rounded up to the first whole tick at which the timer has run out: a delay of 30 is 1798.2
  // ticks, so the test falls on tick 1799.
  const int32_t first = static_cast<int32_t>(std::ceil(delay * 59.94f));
  // Standing still only from now: the first test finds too little still time.
  player().m_stillTime = 0.0f;
  Run(first);
  EXPECT_EQ(StateOf(gun), "Idle");
  ASSERT_TRUE(script->FidgetTimer().IsActive());
  // A failed test does not draw a new delay but sets the timer to one second. The tolerance of one
  // tick allows for the part of a tick lost or carried at the first expiry.
  EXPECT_NEAR(script->FidgetTimer().TimeLeft(), 59.94f, 1.0f);
  // Still long enough by the next test, a second later.
  player().m_stillTime = delay;
  // 59 ticks stay short of the 59.94 of a second and the 60th passes it, so the two runs pin the
  // second test to one tick.
  Run(59);
  EXPECT_EQ(StateOf(gun), "Idle");
  Run(1);
  EXPECT_EQ(StateOf(gun), "Fidget");
  EXPECT_TRUE(script->FidgetPlaying());
  // The delay is used up once the fidget starts.
  EXPECT_EQ(script->FidgetDelay(), 0.0f);
  // Its end comes back through the arms' notice.
  Run(40);
  EXPECT_EQ(StateOf(gun), "Idle");
  EXPECT_FALSE(script->FidgetPlaying());
}

// Here the arms' clips end by themselves and send their own notices, where the table sends
// kArmsDone by hand. The gun starts with 2 of 5 rounds, so exactly three have to be loaded.
TEST_F(GunScriptTest, ARoundByRoundReloadPlaysOutByAnimationSteps) {
  CPlayerWeapon* gun = GunInHand(gunworld::kFull);
  ASSERT_NE(gun, nullptr);
  gun->Weapon()->SetClip(2);
  gun->Weapon()->SetReserve(10);
  gun->SendScriptMessage(static_cast<int32_t>(kReload), 0);
  // Each "ReloadAddBullet" loads its round through the weapon's event 53, as the clip's
  // animation event would; three rounds fill the clip of five, then "ReloadDone".
  const auto ticks = [](float seconds) {
    return static_cast<int32_t>(std::ceil((static_cast<double>(seconds) - 0.001) * 59.94));
  };
  // Stops one tick before the end of the opening clip, after 29 of 30, to show that it is not cut
  // short; the next tick starts the first round.
  Run(ticks(0.5f) - 1);
  EXPECT_EQ(GunPlaying(*player().m_arms), GunNamed("FullGunHands", "Reload"));
  Run(1);
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(StateOf(gun), "Reloading");
    EXPECT_EQ(GunPlaying(*player().m_arms), GunNamed("FullGunHands", "ReloadAddBullet"));
    // The round must be in before the clip ends, because the count at that moment decides what
    // plays next. The clip goes 2 to 3, 4 and 5; after 3 and 4 another "ReloadAddBullet" follows,
    // after 5 the "ReloadDone".
    gun->SendScriptMessage(PlayerWeaponEvent::kReloadStep, 0);
    Run(ticks(0.2f));
  }
  EXPECT_EQ(gun->Weapon()->Clip(), 5);
  EXPECT_EQ(GunPlaying(*player().m_arms), GunNamed("FullGunHands", "ReloadDone"));
  // Cleared late, so the last check shows that the player is told once, at the end of
  // "ReloadDone".
  player().told.clear();
  Run(ticks(0.2f));
  EXPECT_EQ(StateOf(gun), "Idle");
  EXPECT_EQ(player().told, std::vector<uint32_t>{kReloadFinished});
}

// kBare has no sight clips, so entering the aim and leaving it behave differently: the first waits
// without limit, the second ends by itself.
TEST_F(GunScriptTest, AimingWithoutSightClipsTimesOutThroughTheActionTimer) {
  CPlayerWeapon* gun = GunInHand(gunworld::kBare);
  ASSERT_NE(gun, nullptr);
  player().m_flags |= PlayerFlag::kAimingDownSights;
  gun->SendScriptMessage(static_cast<int32_t>(kAimIn), 0);
  Run(200);
  // Neither "SightIn" nor "AimIdle": nothing ends AimIn but the aim out.
  EXPECT_EQ(StateOf(gun), "AimIn");
  gun->SendScriptMessage(static_cast<int32_t>(kAimOut), 0);
  EXPECT_EQ(StateOf(gun), "AimOut");
  // The way out lasts 20 ticks: after 19 the gun is still in AimOut, and the next one brings it to
  // Idle.
  Run(19);
  EXPECT_EQ(StateOf(gun), "AimOut");
  Run(1);
  EXPECT_EQ(StateOf(gun), "Idle");
}

// Guards the split of work between the arms' own update and the player's: both run in each frame,
// yet the clip must advance by one step.
TEST_F(GunScriptTest, TheArmsClipsEndOnceAFrameWhoeverDrivesThem) {
  // A player with an index drives his arms (their own update leaves them be); without one the
  // arms drive themselves. Either way the holster's "Lower" ends after its own length, neither
  // never nor at double speed.
  const auto ticks = [](float seconds) {
    return static_cast<int32_t>(std::ceil((static_cast<double>(seconds) - 0.001) * 59.94));
  };
  // 0 and 3 are players with an index, 0 being the case a plain test for nonzero would get wrong;
  // -1 stands for no index.
  for (const int32_t index : {0, 3, -1}) {
    SCOPED_TRACE(index);
    player().m_playerIndex = index;
    CPlayerWeapon* gun = GunInHand(gunworld::kFull);
    ASSERT_NE(gun, nullptr);
    CPlayerArms* arms = player().m_arms;
    ASSERT_NE(arms, nullptr);
    // The arms hang under the player from the scene's next flush on.
    SceneRoot::FlushSceneOps();
    ASSERT_EQ(arms->Parent(), static_cast<CGameObject*>(&player()));
    gun->SendScriptMessage(static_cast<int32_t>(kHolster), 0);
    ASSERT_EQ(StateOf(gun), "SwappingOut");
    EXPECT_EQ(GunPlaying(*arms), GunNamed("FullGunHands", "Lower"));
    player().told.clear();
    // One game frame as the arms see it, with both updates called whatever the index, so a clip
    // driven by both would run twice as fast.
    const auto frame = [&] {
      arms->Update(1.0f);
      player().PostPhysicsUpdate(1.0f);
    };
    // Runs 11 of the 12 ticks of "Lower". At double speed the gun would already be Inactive after
    // 6; if nobody drove the arms, the twelfth frame would not end it either.
    for (int32_t t = 0; t + 1 < ticks(0.2f); ++t) frame();
    EXPECT_EQ(StateOf(gun), "SwappingOut");
    frame();
    EXPECT_EQ(StateOf(gun), "Inactive");
    EXPECT_EQ(player().told, std::vector<uint32_t>{kHolster});
    // Takes the gun away, so the next index starts with a new one.
    player().ClearInventory();
  }
}

// Never calls Arms() and hands the gun out directly through SetPrimaryWeapon, which leaves both
// the player's arms and the script's bound arms null.
TEST_F(GunScriptTest, WithoutArmsAClipsNoticeComesAtTheNextUpdate) {
  // A player whose arms could not be made: no clip of the hands can end, so the script stands
  // a one-tick timer in for the notice; the draw, the holster and a shot end, none waits for
  // ever.
  struct Row {
    const char* what;
    // Zero means no extra event. The draw row uses kHolster, since the gun has to be put away
    // before it can be drawn.
    uint32_t from;   // after the take-up
    uint32_t event;
    const char* waiting;
    const char* next;
    std::vector<uint32_t> told;
  };
  const Row rows[] = {
      {"holster", 0, kHolster, "SwappingOut", "Inactive", {kHolster}},
      {"draw", kHolster, kDraw, "SwappingIn", "Idle", {kDraw}},
      {"shot", 0, kFire, "Firing", "Idle", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(player().m_arms, nullptr);
    player().SetPrimaryWeapon(gunworld::kFull, gunworld::kMaxRounds, true);
    CPlayerWeapon* gun = player().m_currentWeapon;
    ASSERT_NE(gun, nullptr);
    WeaponScript* script = gunworld::ScriptOf(gun);
    ASSERT_NE(script, nullptr);
    ASSERT_EQ(script->BoundArms(), nullptr);
    gun->SendScriptMessage(static_cast<int32_t>(kTakeUp), 0);
    if (row.from != 0) {
      gun->SendScriptMessage(static_cast<int32_t>(row.from), 0);
      AdvanceTimers(1.0f);
    }
    // Drops the kHolster that the draw row's setup told the player, leaving only what the tested
    // event causes.
    player().told.clear();
    gun->SendScriptMessage(static_cast<int32_t>(row.event), 0);
    EXPECT_EQ(StateOf(gun), row.waiting);
    // Half a tick must not be enough; the second half completes the one tick and moves the state
    // on. The notice thus comes from a later update, not from inside the send.
    AdvanceTimers(0.5f);
    EXPECT_EQ(StateOf(gun), row.waiting);
    AdvanceTimers(0.5f);
    EXPECT_EQ(StateOf(gun), row.next);
    EXPECT_EQ(player().told, row.told);
    player().ClearInventory();
  }
}

}  // namespace
