// The player class off-line: construction, flags, the camera shake, damage, team names and
// script queries, then the order of both frame updates and the new-life reset, with the
// operations that other code builds recorded.
#include "player/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/base/deferred_release.h"
#include "object/base/object_pool.h"
#include "object/collision/contact_list.h"
#include "object/entity/damage_message.h"
#include "object/entity/volume_tracker.h"
#include "object/scene/scene_root.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "weapons/weapon.h"

namespace {

using Steps = std::vector<std::string>;

// Turns an id into the text the expected step lists use: 0x41 becomes "message 0x41". The longest
// text, with eight hex digits, takes 19 bytes with its terminator, so it fits the 24 of the
// buffer. The cast is there because the x conversion takes an unsigned value.
std::string PlayerStepMessage(int32_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "message %#x", static_cast<unsigned>(id));
  return text;
}

// Services that answer as a test sets them and record what the player asks of them.
class PlayerTestServices : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return multiplayer; }
  bool IsNetworked() const override { return networked; }
  bool IsSessionHost() const override { return host; }
  // One byte answers for whichever slot is asked, so a test sets the team without knowing the
  // player's index.
  int32_t GetSlotTeamByte(int32_t) const override { return teamByte; }
  int32_t GetDifficulty() const override { return difficulty; }
  int32_t GetUnlockBonus(int32_t) const override { return unlockBonus; }
  bool IsLobby() const override { return lobby; }
  // A negative index is refused and leaves the output untouched; any other index gets a copy of
  // the one shakeSettings, so the cases that shake may use any index from 1 up.
  bool GetCameraShake(CGameObject*, int32_t index, CameraShakeSettings* out) const override {
    if (index < 0) return false;
    *out = shakeSettings;
    return true;
  }
  // Keeps a copy of the settings but just the presence of the matrix, since the pointer need not
  // stay good after the call.
  void ShakeCamera(CGameObject*, const CameraShakeSettings& settings,
                   const RQ::Matrix4* rotated) override {
    shakes.push_back(settings);
    shakeRotated = rotated != nullptr;
  }
  // This and the next three calls write into the same list as the player's own steps, which is
  // what lets a test compare one sequence across both objects.
  void SetCameraFieldOfView(CGameObject*, float) override { Record("camera field of view"); }
  void UpdateCamera(CGameObject*, float) override { Record("camera update"); }
  void UpdateAIRecord(CPlayer*, float) override { Record("AI record"); }
  void RegisterTrackable(CPlayer*) override { Record("AI register"); }
  bool SquadHasMembers() const override { return squadMembers; }
  RQ::Vector3 SquadOrderPosition() const override { return squadPosition; }
  void SquadIssueFollowOrder() override { ++followOrders; }
  void SquadCallOut(const RQ::Vector3&) override { ++callOuts; }
  void PlaySoundCue(CPlayer*, int32_t cue) override { cues.push_back(cue); }

  // Without a list nothing is recorded, so tests that don't look at the order can leave steps
  // null.
  void Record(const char* step) {
    if (steps != nullptr) steps->push_back(step);
  }

  bool multiplayer = false;
  bool networked = false;
  bool host = false;
  bool lobby = false;
  bool squadMembers = false;
  int32_t teamByte = 0;
  int32_t difficulty = 1;
  int32_t unlockBonus = 0;
  RQ::Vector3 squadPosition{0.0f, 0.0f, 0.0f};
  CameraShakeSettings shakeSettings;
  std::vector<CameraShakeSettings> shakes;
  bool shakeRotated = false;
  int32_t followOrders = 0;
  int32_t callOuts = 0;
  std::vector<int32_t> cues;
  // Not owned. A test points it at the step list of its player, and that list has to exist for as
  // long as the player calls the services.
  Steps* steps = nullptr;
};

// An input handler that writes into its player's step list. SetInput hands it to the player, whose
// base deletes it. By then the recorder's own members, the list among them, are already gone, so a
// destructor added here must not record.
class PlayerTestInput : public CPlayerInput {
 public:
  explicit PlayerTestInput(Steps* steps) : steps_(steps) {}
  void Update(CPlayer*, float) override { steps_->push_back("input update"); }
  void PostUpdate(CPlayer*) override { steps_->push_back("input post-update"); }
  // Differs from the -1 a player without a handler answers, so a result of 2 proves that the port
  // came from this handler.
  int32_t GetPort() const override { return 2; }

 private:
  Steps* steps_;
};

// A player whose operations built elsewhere record themselves.
class PlayerRecorder : public CPlayer {
 public:
  // Calls in the order they came. Most overrides below add a name here and do nothing else, so the
  // real physics, tracing and view code stays out of these tests.
  Steps steps;
  // What the view trace finds. Null stands for nothing in view.
  CGameObject* traceResult = nullptr;
  bool lockPasses = false;
  int32_t placedAtStart = 0;
  int32_t damagedCalls = 0;
  int32_t bodyDamageCalls = 0;
  // The ids as numbers, for tests that ask whether a message was sent and not when.
  std::vector<int32_t> messages;

  using CPlayer::PlaceAtStart;
  // Answers 1, as the base's own hook does.
  int32_t InputHook() override { return Step("input hook", 1); }
  void Look(float, float) override { Step("look"); }
  void Move(float, float, float) override { Step("move"); }
  void PhysicsStep(float) override { Step("physics step"); }
  void GiveUpgradeWeapons() override { Step("upgrade weapons"); }
  void ApplyWeaponSway(float) override { Step("weapon sway"); }
  void NextWeapon() override { Step("next weapon"); }
  // Counts the call and then runs the real handling, so the damage path continues past this point.
  void OnDamaged(const CDamageMessage* record) override {
    ++damagedCalls;
    CPlayer::OnDamaged(record);
  }
  // Replaces the hand-over to the avatar body, as the players here have none; the count shows that
  // the damage got this far.
  void SetBodyDamage(const CDamageMessage*) override { ++bodyDamageCalls; }
  // A plain sum without limits, so the result can be worked out by hand: 50 with a delta of -10
  // gives 40.
  bool AddHealth(float delta) override {
    m_health += delta;
    return true;
  }
  // The message is noted before the real handler runs, so any step that the handler causes comes
  // after it in the list. Passing it on is needed for the camera shake test, which works through
  // message 0x33.
  void SendScriptMessage(int32_t id, uintptr_t data) override {
    messages.push_back(id);
    steps.push_back(PlayerStepMessage(id));
    CPlayer::SendScriptMessage(id, data);
  }

 protected:
  CGameObject* RunViewTrace() override {
    Step("view trace");
    return traceResult;
  }
  // Adds no step, so lock tests don't show up in the expected sequences.
  bool PassesLockTest(CGameObject*) override { return lockPasses; }
  void ComputeAimPoint() override { Step("aim point"); }
  void TurnTowardAimPoint() override { Step("turn to aim point"); }
  void UpdateRigUser() override { Step("rig user"); }
  // Goes on to the real update, because the follow orders to the squad come out of it.
  void UpdateSquadCommand(float ticks) override {
    Step("squad command");
    CPlayer::UpdateSquadCommand(ticks);
  }
  void UpdateShellShock(float) override { Step("shell shock"); }
  void PlaceView(uint32_t) override { Step("place view"); }
  void UpdateWeaponSpread(float) override { Step("weapon spread"); }
  void UpdateHealth(float) override { Step("health"); }
  void UpdateFieldOfView(float) override { Step("field of view"); }
  void UpdateMedkitOffer(float) override { Step("medkit offer"); }
  void UpdateFootsteps(float) override { Step("footsteps"); }
  void UpdateMoveIntensity() override { Step("move intensity"); }
  // This name is in neither expected list of the off-line frame test. As those lists are compared
  // whole, a body update there would fail the test.
  void UpdateAvatarBody() override { Step("avatar body"); }
  // Counts the placement as well as recording it, so the new-life test can check it without
  // searching the steps.
  void PlaceAtStart(int32_t) override {
    ++placedAtStart;
    Step("place at start");
  }
  void ResetPhysicsPosition() override { Step("physics position"); }
  void CreateAvatarBody() override { Step("create body"); }

 private:
  // Returns the given result so that an override with a return value still fits on one line; void
  // overrides ignore it.
  int32_t Step(const char* name, int32_t result = 0) {
    steps.push_back(name);
    return result;
  }
};

// Gives each test an empty scene, default tuning and its own services. The services are installed
// before a test builds a player, because the constructor already asks them whether the game is
// multiplayer.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneRoot::ResetScene();
    ResetPlayerTuning();
    SetPlayerServices(&services);
  }
  // The scene is reset while the camera member still exists, since AddCamera lists that object in
  // it by address.
  void TearDown() override {
    SceneRoot::ResetScene();
    SetPlayerServices(nullptr);
    ResetPlayerTuning();
  }
  // A camera at table index 0.
  void AddCamera() { ASSERT_TRUE(QueueAddCamera(&camera)); }

  PlayerTestServices services;
  CGameObject camera;
};

// Pins the values a constructor leaves behind. Code that reads a player before its first reset
// depends on them, so a changed default has to be changed here on purpose.
TEST_F(PlayerTest, AFreshPlayerStandsWithItsInitialState) {
  PlayerRecorder player;
  EXPECT_EQ(player.m_stance, 2);
  EXPECT_EQ(player.m_flags, 0x20300u);
  EXPECT_FLOAT_EQ(player.m_pitchMin, -85.0f * 0.017453292f);
  EXPECT_FLOAT_EQ(player.m_pitchMax, 85.0f * 0.017453292f);
  EXPECT_EQ(player.m_pitchLimited, 1);
  EXPECT_EQ(player.m_stamina, 100.0f);
  EXPECT_GE(player.InventoryCapacity(), 4u);
  EXPECT_EQ(player.InventoryCount(), 0);
  EXPECT_EQ(player.GetCurrentWeapon(), nullptr);
  EXPECT_EQ(player.m_classIndex, -1);
  EXPECT_EQ(player.GetBodyRecordId(), 0x50b61ab4u);
  EXPECT_EQ(player.m_surfaceType, 41);
  EXPECT_EQ(player.m_lookSpeedByStance[0][0], 0.3f);
  EXPECT_EQ(player.m_lookSpeedByStance[1][2], 1.0f);
  // The cone is held as a cosine, not as an angle: 0.7042403 radians is about 40.35 degrees, which
  // gives about 0.762. A wider cone therefore means a smaller number.
  EXPECT_FLOAT_EQ(player.m_aimAssistCone, std::cos(0.7042403f));
  EXPECT_EQ(player.m_markers.m_reviveMax, 1);
  EXPECT_EQ(player.m_mountMatrix.At(2, 2), 1.0f);
  EXPECT_EQ(player.GetCollisionLayer(), 2);
  EXPECT_EQ(player.GetHitProxy()->GetCollisionLayer(), 255);
  EXPECT_EQ(player.AsPlayer(), &player);
  EXPECT_EQ(player.AsNetworkPlayer(), nullptr);
  // The call goes through the game object type, to show that code holding just a CGameObject
  // reaches the player base too.
  EXPECT_EQ(static_cast<CGameObject&>(player).AsPlayerBase(), &player);
  EXPECT_EQ(player.GetInputPort(), -1);
  EXPECT_EQ(player.GetCamera(), nullptr);  // no camera in the scene yet
  AddCamera();
  // The same player now finds the camera, so the lookup happens at the call and no pointer was
  // stored at construction. An index of -1 gives null even with a camera in the scene.
  EXPECT_EQ(player.GetCamera(), &camera);
  player.m_cameraIndex = -1;
  EXPECT_EQ(player.GetCamera(), nullptr);
  EXPECT_EQ(player.m_isMultiplayer, 0);
  // The mode is read once, when a player is built: a new object is needed to see the change. Other
  // tests switch an existing player by writing m_isMultiplayer directly.
  services.multiplayer = true;
  PlayerRecorder second;
  EXPECT_EQ(second.m_isMultiplayer, 1);
}

// Hiding depends on the mask passed in, not on the bit that ends up set. With 0x800001 the bit
// 0x800000 is raised as well, yet arms and weapons stay visible, so a caller that means to hide
// them must pass 0x800000 by itself.
TEST_F(PlayerTest, OnlyTheHiddenMaskAloneHidesArmsAndWeapons) {
  struct {
    uint32_t mask;
    bool hides;
  } cases[] = {{0x800000u, true}, {0x800001u, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    PlayerRecorder player;
    CPlayerArms arms;
    CPlayerWeapon first;
    CPlayerWeapon second;
    player.m_arms = &arms;
    player.AddToInventory(&first);
    player.AddToInventory(&second);
    player.SetFlags(c.mask);
    EXPECT_EQ(player.m_flags & c.mask, c.mask);
    EXPECT_EQ(player.AreArmsHidden(), c.hides);
    EXPECT_EQ(player.IsInventoryWeaponHidden(0), c.hides);
    EXPECT_EQ(player.IsInventoryWeaponHidden(1), c.hides);
    player.ClearFlags(c.mask);
    EXPECT_EQ(player.m_flags & c.mask, 0u);
    EXPECT_FALSE(player.AreArmsHidden());
    EXPECT_FALSE(player.IsInventoryWeaponHidden(1));
    // The arms are declared after the player and so are destroyed first; the player must not be
    // left pointing at them.
    player.m_arms = nullptr;
  }
}

// The first setting is scaled by the flags, not by m_stance, which stays at its initial value
// here. From 8, prone gives 8 x 0.25 = 2, crouched 8 x 0.5 = 4 and sights 8 x 0.75 = 6. With
// crouched and prone together the half wins and the factors are not multiplied, which would give
// 1.
TEST_F(PlayerTest, CameraShakeTakesTheCameraSettingsScaledByStance) {
  AddCamera();
  services.shakeSettings.values[0] = 8.0f;
  services.shakeSettings.values[1] = 2.0f;
  services.shakeSettings.values[2] = 3.0f;
  struct {
    const char* what;
    uint32_t flags;
    uint16_t index, angle, magnitude;
    bool shakes;
    float first;
    bool rotated;
  } cases[] = {
      {"standing, own settings", 0, 1, 0, 0, true, 8.0f, false},
      {"prone: a quarter", 0x80000000u, 1, 0, 0, true, 2.0f, false},
      {"crouched: a half", 0x1u, 2, 0, 0, true, 4.0f, false},
      {"crouched and prone: the half only", 0x80000001u, 2, 0, 0, true, 4.0f, false},
      {"sights: three quarters", 0x2000000u, 1, 0, 0, true, 6.0f, false},
      {"magnitude replaces, angle rotates", 0x80000000u, 3, 30, 12, true, 3.0f, true},
      {"index 0 is out of range", 0, 0, 0, 0, false, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerRecorder player;
    // Assigned, not or-ed, so the initial flags are gone and the case alone decides the scale.
    player.m_flags = c.flags;
    services.shakes.clear();
    // Message 0x33 carries the address of 16-bit fields: the shake index in field 1, the angle in
    // field 3 and the magnitude in field 4. A magnitude of 0 keeps the camera's own setting; 12
    // replaces the 8 before scaling, so prone gives 12 x 0.25 = 3. The 7 and the 9 fill fields
    // whose effect isn't checked.
    const uint16_t record[5] = {7, c.index, 9, c.angle, c.magnitude};
    player.SendScriptMessage(0x33, reinterpret_cast<uintptr_t>(record));
    ASSERT_EQ(services.shakes.size(), c.shakes ? 1u : 0u);
    if (!c.shakes) continue;
    EXPECT_FLOAT_EQ(services.shakes[0].values[0], c.first);
    // The second setting is passed on unscaled in every case.
    EXPECT_EQ(services.shakes[0].values[1], 2.0f);
    EXPECT_EQ(services.shakeRotated, c.rotated);
  }
}

// Damage is a negative amount. A refused hit returns false and must stop before OnDamaged and the
// body, so both counts stay 0 along with the unchanged health.
TEST_F(PlayerTest, DamageOfZeroOrWhileInvulnerableChangesNothing) {
  struct {
    const char* what;
    float amount;
    bool invulnerable;
    bool applied;
  } cases[] = {{"zero", 0.0f, false, false},
               {"invulnerable", -10.0f, true, false},
               {"damage", -10.0f, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerRecorder player;
    player.m_health = 50.0f;
    if (c.invulnerable) player.SetInvulnerable(true, 100.0f);
    CDamageMessage record;
    EXPECT_EQ(player.ApplyDamage(c.amount, &record), c.applied);
    EXPECT_EQ(player.damagedCalls, c.applied ? 1 : 0);
    EXPECT_EQ(player.bodyDamageCalls, c.applied ? 1 : 0);
    EXPECT_EQ(player.m_health, c.applied ? 40.0f : 50.0f);
  }
}

// In multiplayer the team is the slot byte plus one: -1 gives 0, 0 gives 1, 1 gives 2, and 3 has
// no name of its own but still yields a printable text. Off-line the byte doesn't count: 1 gives
// team 1 there, where multiplayer gives 2.
TEST_F(PlayerTest, TeamNamesFollowTheSlotTeamByte) {
  struct {
    bool multiplayer;
    int32_t teamByte;
    int32_t team;
    const char* name;
  } cases[] = {{false, 1, 1, "Allied"},  {true, -1, 0, "Neutral"}, {true, 0, 1, "Allied"},
               {true, 1, 2, "Axis"},     {true, 2, 3, "Unknown team!"}};
  for (const auto& c : cases) {
    services.multiplayer = c.multiplayer;
    services.teamByte = c.teamByte;
    PlayerRecorder player;
    EXPECT_EQ(player.GetTeam(), c.team) << c.name;
    EXPECT_EQ(player.GetTeamId(), c.team) << c.name;
    EXPECT_STREQ(player.GetTeamName(), c.name);
  }
}

// A query places an angle within its limits, and limits that are equal leave a range of zero
// width. The answer is then 0 whatever the angle is, here with both angles outside the limits.
TEST_F(PlayerTest, ScriptQueriesWithEqualLimitsAnswerZero) {
  PlayerRecorder player;
  player.m_headYaw = 0.3f;
  player.m_headPitch = -0.2f;
  player.m_headYawMin = player.m_headYawMax = 0.5f;
  player.m_headPitchMin = player.m_headPitchMax = -0.5f;
  EXPECT_EQ(player.GetHeadTurnQuery(), 0.0f);
  EXPECT_EQ(player.GetHeadLookQuery(), 0.0f);
  player.m_headYawMin = -1.0f;
  player.m_headYawMax = 1.0f;
  player.m_headYaw = 0.5f;
  // The yaw answer has its sign turned: 0.5 within -1 to 1 gives -0.5. The pitch answer keeps its
  // sign, and the upper limit gives 1.
  EXPECT_FLOAT_EQ(player.GetHeadTurnQuery(), -0.5f);
  player.m_headPitchMin = 0.0f;
  player.m_headPitchMax = 1.0f;
  player.m_headPitch = 1.0f;
  EXPECT_FLOAT_EQ(player.GetHeadLookQuery(), 1.0f);
  // Strafe is centred on 0.5. An input of 0.1 still counts as none and gives exactly 0.5; -0.6
  // gives 0.5 - 0.6 / 2 = 0.2.
  player.m_strafeInput = 0.1f;
  EXPECT_EQ(player.GetStrafeQuery(), 0.5f);
  player.m_strafeInput = -0.6f;
  EXPECT_FLOAT_EQ(player.GetStrafeQuery(), 0.2f);
  player.m_hitReaction = -1.0f;
  EXPECT_EQ(player.GetHitReactionBlendQuery(), 0.0f);
  // The linear curve's end is 1: rate 0 is the middle, -1 the top.
  player.m_pitchRateInput = 0.0f;
  EXPECT_EQ(player.GetLookSpeedQuery(), 0.0f);
  player.m_yawRate = -1.0f;
  EXPECT_FLOAT_EQ(player.GetTurnSpeedQuery(), 0.5f);
}

// ForgetTarget compares each reference by itself: forgetting a clears the two that hold it and
// leaves the soldier, which is b.
TEST_F(PlayerTest, ForgetTargetAndTheSmallOperations) {
  PlayerRecorder player;
  CGameObject a, b;
  player.m_lockTarget = &a;
  player.m_viewObject = &a;
  player.m_viewSoldier = &b;
  player.ForgetTarget(&camera);  // none of them: nothing changes
  EXPECT_EQ(player.m_lockTarget.get(), &a);
  EXPECT_EQ(player.m_viewSoldier, &b);
  player.ForgetTarget(&a);
  EXPECT_EQ(player.m_lockTarget.get(), nullptr);
  EXPECT_EQ(player.m_viewObject.get(), nullptr);
  EXPECT_EQ(player.m_viewSoldier, &b);
  EXPECT_TRUE(player.IsAimAssistBlocked());  // no weapon
  EXPECT_STREQ(player.GetName(), "");  // off-line: empty, never null
  // Set on the player while the services still say not networked, which is a separate question;
  // the name has to be an empty string here too.
  player.m_isMultiplayer = 1;
  EXPECT_STREQ(player.GetName(), "");  // multiplayer, not networked
  EXPECT_EQ(player.GetIndex(), player.GetPlayerIndex());
  player.SetBodyActionKind(3);
  EXPECT_EQ(player.GetBodyActionKind(), 3u);
  player.m_isMultiplayer = 0;
  player.SetBodyActionKind(5);  // multiplayer only
  // The off-line call was ignored, so the earlier 3 is still there.
  EXPECT_EQ(player.GetBodyActionKind(), 3u);
  EXPECT_TRUE(player.CanAct());
  player.SetInput(new PlayerTestInput(&player.steps));
  EXPECT_EQ(player.GetInputPort(), 2);
}

// Off-line the rates come from the general tuning values, in multiplayer from class record 0. The
// indices -1 and 5 show that m_classIndex doesn't select the record, so a player without a class
// gets valid rates as well.
TEST_F(PlayerTest, ClassTuningReadsTheOneRecordForAnyIndex) {
  PlayerTuning& tuning = GetPlayerTuning();
  tuning.regenDelay = 3.0f;
  tuning.regenRate = 4.0f;
  tuning.classes[0].healthRegenerateDelay = 7.0f;
  tuning.classes[0].healthRegenerationRate = 8.0f;
  // Built before the services switch to multiplayer, so this one stays an off-line player.
  PlayerRecorder single;
  single.ApplyClassTuning();
  EXPECT_EQ(single.m_regenDelay, 3.0f);
  EXPECT_EQ(single.m_regenRate, 4.0f);
  services.multiplayer = true;
  for (const int32_t index : {-1, 0, 5}) {
    PlayerRecorder player;
    player.m_classIndex = index;
    player.ApplyClassTuning();
    EXPECT_EQ(player.m_regenDelay, 7.0f) << index;
    EXPECT_EQ(player.m_regenRate, 8.0f) << index;
  }
}

// The room is maxRounds less the rounds in clip and reserve together: 30 - (10 + 5) = 15, so of 20
// offered 15 are taken. A weapon holding 35 has a room of -5, which counts as 0 and must not take
// rounds away; nor may a negative request.
TEST_F(PlayerTest, AmmunitionFitsTheRoomTheWeaponHas) {
  WeaponDefinition definition;
  definition.clipSize = 10;
  definition.maxRounds = 30;
  WeaponCreateInfo info;
  // The definition is passed by address, so it is declared before the weapon and outlives it.
  info.definition = &definition;
  CWeapon weapon(info);
  PlayerRecorder player;
  struct {
    int16_t clip, reserve;
    int32_t rounds, added;
    bool canTake;
  } cases[] = {
      {10, 5, 20, 15, true},   // room 15
      {10, 5, 4, 4, true},     // less than the room
      {10, 20, 5, 0, false},   // full
      {10, 25, 5, 0, false},   // room below 0 reads 0
      {0, 0, -3, 0, true},     // nothing asked
  };
  for (const auto& c : cases) {
    weapon.SetClip(c.clip);
    weapon.SetReserve(c.reserve);
    EXPECT_EQ(player.CanTakeAmmo(&weapon), c.canTake) << c.clip << " " << c.reserve;
    EXPECT_EQ(player.GiveAmmo(&weapon, c.rounds), c.added) << c.clip << " " << c.reserve;
    // Checks the sum, since the return value must match what the weapon really gained; how the
    // rounds are split between clip and reserve is left open.
    EXPECT_EQ(weapon.Clip() + weapon.Reserve(), c.clip + c.reserve + c.added) << c.clip;
  }
  EXPECT_EQ(player.GiveAmmo(nullptr, 5), 0);
  EXPECT_FALSE(player.CanTakeAmmo(nullptr));
}

// ---- the frame update ----

TEST_F(PlayerTest, BothUpdatesRunTheirStepsInOrder) {
  AddCamera();
  PlayerRecorder player;
  // Camera and AI steps now land between the player's own steps, in the order they really happen.
  services.steps = &player.steps;
  player.SetInput(new PlayerTestInput(&player.steps));
  player.Update(1.0f);
  const Steps update = {"view trace",    "input hook",   "input update",  "look",
                        "move",          "message 0x41", "message 0x42",  "physics step",
                        "AI record",     "rig user",     "squad command"};
  EXPECT_EQ(player.steps, update);
  player.steps.clear();
  // Walking is what gives movement code 1 at the end of the second update.
  player.m_flags |= PlayerFlag::kWalking;
  player.PostPhysicsUpdate(1.0f);
  const Steps post = {"place view",    "upgrade weapons",      "weapon spread", "health",
                      "field of view", "medkit offer",         "weapon sway",   "footsteps",
                      "message 0xf",   "camera field of view", "camera update", "input post-update",
                      "move intensity"};
  EXPECT_EQ(player.steps, post);
  EXPECT_EQ(player.m_moveCode, 1);
  // The flags are stored for comparison in the next frame, and no later step of this update may
  // change them again.
  EXPECT_EQ(player.m_previousFlags, player.m_flags);
}

// The proxy is a separate object with its own position. Update copies the player's place to it,
// and a hit on the proxy is reported to the player with the original source.
TEST_F(PlayerTest, TheHitProxyFollowsThePlayerAndPassesItsHitsOn) {
  class HitCounter : public PlayerRecorder {
   public:
    void OnHitBy(CGameObject* source, ContactList&) override {
      ++hits;
      from = source;
    }
    int hits = 0;
    CGameObject* from = nullptr;
  } player;
  player.SetPosition(RQ::Vector3(3.0f, -4.0f, 5.0f));
  player.Update(1.0f);
  RQ::Vector3 proxy;
  player.GetHitProxy()->GetPosition(proxy);
  EXPECT_EQ(proxy.x, 3.0f);
  EXPECT_EQ(proxy.y, -4.0f);
  EXPECT_EQ(proxy.z, 5.0f);
  ContactList hit;
  CGameObject shooter;
  player.GetHitProxy()->OnHitBy(&shooter, hit);
  EXPECT_EQ(player.hits, 1);
  EXPECT_EQ(player.from, &shooter);
}

// Ten ticks would otherwise shorten the protection from 50 to 40 and move the other timers. In the
// lobby both updates must leave before any step, timers included.
TEST_F(PlayerTest, NothingRunsUnderTheLobbyFlag) {
  PlayerRecorder player;
  services.lobby = true;
  player.SetInvulnerable(true, 50.0f);
  player.m_stateTimer = 3.0f;
  player.m_itemTimer = 2.0f;
  player.m_stamina = 40.0f;
  player.Update(10.0f);
  player.PostPhysicsUpdate(10.0f);
  EXPECT_TRUE(player.steps.empty());
  EXPECT_EQ(player.m_protectTimer, 50.0f);
  EXPECT_EQ(player.m_stateTimer, 3.0f);
  EXPECT_EQ(player.m_itemTimer, 2.0f);
  EXPECT_EQ(player.m_stamina, 40.0f);
}

// Time is in ticks: 30 - 20 = 10 after the first update, and the second ends at 0, not at -10, and
// drops the invulnerable flag. A networked client that isn't the host keeps both the timer and the
// flag as they are.
TEST_F(PlayerTest, TheProtectTimerCountsOnlyWhereThisSideDecides) {
  struct {
    const char* what;
    bool networked, host;
    float timerAfter;
    bool stillInvulnerable;
  } cases[] = {{"off-line", false, false, 0.0f, false},
               {"host", true, true, 0.0f, false},
               {"client", true, false, 30.0f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services.networked = c.networked;
    services.host = c.host;
    PlayerRecorder player;
    player.SetInvulnerable(true, 30.0f);
    player.Update(20.0f);
    EXPECT_EQ(player.m_protectTimer, c.networked && !c.host ? 30.0f : 10.0f);
    player.Update(20.0f);
    EXPECT_EQ(player.m_protectTimer, c.timerAfter);
    EXPECT_EQ(player.TestFlags(PlayerFlag::kInvulnerable), c.stillInvulnerable);
  }
}

// Two independent bits each hold back one message: having fired suppresses 0x41, the other bit
// suppresses 0x42. Update clears both, so they describe a single update and have to be raised
// again for the next.
TEST_F(PlayerTest, MessagesForNotFiringAndTheUnraisedBit) {
  struct {
    uint32_t raised;
    bool sends41, sends42;
  } cases[] = {{0, true, true},
               {PlayerFlag::kFiredThisUpdate, false, true},
               {PlayerFlag::kUpdateBit1000000, true, false}};
  for (const auto& c : cases) {
    PlayerRecorder player;
    player.m_flags |= c.raised;
    player.Update(1.0f);
    auto sent = [&](int32_t id) {
      for (int32_t m : player.messages) {
        if (m == id) return true;
      }
      return false;
    };
    EXPECT_EQ(sent(0x41), c.sends41) << c.raised;
    EXPECT_EQ(sent(0x42), c.sends42) << c.raised;
    EXPECT_EQ(player.m_flags & (PlayerFlag::kFiredThisUpdate | PlayerFlag::kUpdateBit1000000), 0u);
  }
}

TEST_F(PlayerTest, TheLockTargetIsSearchedOnEverySecondUpdate) {
  PlayerRecorder player;
  CGameObject target;
  player.traceResult = &target;
  player.lockPasses = true;
  int traces = 0;
  for (int frame = 0; frame < 6; ++frame) {
    player.steps.clear();
    player.Update(1.0f);
    for (const std::string& s : player.steps) traces += s == "view trace";
    // The very first update must already search, or frame 0 would have no target. On updates
    // without a search the target stays, provided it still passes the lock test.
    EXPECT_EQ(player.m_lockTarget.get(), &target) << frame;  // kept between searches
  }
  EXPECT_EQ(traces, 3);
  player.lockPasses = false;  // the kept target fails the lock test: it goes
  player.Update(1.0f);
  EXPECT_EQ(player.m_lockTarget.get(), nullptr);
}

// The size of the input counts, not its sign, and the limit itself is excluded: 0.1 gives 0 while
// 0.11 and -0.5 give 5.
TEST_F(PlayerTest, OnlyAStrafeAboveATenthGivesMovementCodeFive) {
  struct {
    float strafe;
    int32_t code;
  } cases[] = {{0.1f, 0}, {-0.1f, 0}, {0.0f, 0}, {0.11f, 5}, {-0.5f, 5}};
  for (const auto& c : cases) {
    PlayerRecorder player;
    player.m_strafeInput = c.strafe;
    player.PostPhysicsUpdate(1.0f);
    EXPECT_EQ(player.m_moveCode, c.code) << c.strafe;
  }
}

TEST_F(PlayerTest, AFarSquadIsOrderedToFollowAtOnceThenEveryTenSeconds) {
  PlayerRecorder player;
  services.squadMembers = true;
  services.squadPosition = RQ::Vector3(25.0f, 0.0f, 0.0f);
  // Frames of a quarter second (ticks x 0.016683351 s) for 30 seconds.
  const float ticks = 0.25f / 0.016683351f;
  std::vector<int> orderFrames;
  for (int frame = 0; frame < 120; ++frame) {
    const int before = services.followOrders;
    player.Update(ticks);
    if (services.followOrders != before) orderFrames.push_back(frame);
  }
  ASSERT_EQ(orderFrames.size(), 3u);
  EXPECT_EQ(orderFrames[0], 0);
  // One frame of slack, because summed float times can cross the ten seconds a frame early or
  // late.
  EXPECT_NEAR(orderFrames[1] - orderFrames[0], 40, 1);
  EXPECT_NEAR(orderFrames[2] - orderFrames[1], 40, 1);
  EXPECT_EQ(services.callOuts, 3);
  // A squad within 20 units gets no order; coming back far orders at once.
  services.squadPosition = RQ::Vector3(10.0f, 0.0f, 0.0f);
  player.Update(ticks);
  const int near = services.followOrders;
  // A distance of exactly 20 already counts as far.
  services.squadPosition = RQ::Vector3(0.0f, 20.0f, 0.0f);
  player.Update(ticks);
  EXPECT_EQ(services.followOrders, near + 1);
}

// Fields are first set to values a reset must overwrite, since a fresh player would pass many of
// these checks untouched. Both kinds of new life reset the same state; a full one also places the
// player at a start.
TEST_F(PlayerTest, ANewLifeResetsAndPlacesOnlyWhenFull) {
  GetPlayerTuning().revivesEasy = 12;  // clamped to 9
  services.difficulty = 0;
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    PlayerRecorder player;
    player.m_flags = 0x1234u;
    player.m_stance = 0;
    player.m_pitch = 1.0f;
    player.m_yawLimited = 1;
    player.m_moveCode = 5;
    player.m_shellShock.phase = 2;
    player.m_squadCommand.meter = 4.0f;
    player.ResetForNewLife(full, 0);
    EXPECT_EQ(player.placedAtStart, full ? 1 : 0);
    EXPECT_EQ(player.m_flags, 0x20300u);
    EXPECT_EQ(player.m_stance, 2);
    // This is -2.5 degrees, a slight tilt and not a level view.
    EXPECT_FLOAT_EQ(player.m_pitch, -0.04363323f);
    EXPECT_EQ(player.m_yawLimited, 0);
    EXPECT_EQ(player.m_moveCode, 0);
    EXPECT_EQ(player.m_shellShock.phase, 0);
    EXPECT_EQ(player.m_shellShock.kind, 1);
    EXPECT_EQ(player.m_squadCommand.meter, 0.0f);
    EXPECT_EQ(player.m_lastGroundNormal.z, 1.0f);
    EXPECT_EQ(player.m_markers.m_reviveMax, 9);
    EXPECT_EQ(player.m_markers.m_reviveCount, 9);
  }
  // Revives are the number tuned for the difficulty plus the unlock bonus, held between 0 and 9.
  // Difficulty 1 starts from 1, so a bonus of 20 gives 21, cut to 9, and -5 gives -4, raised to 0.
  // Difficulty 2 starts from 0, and 5 gives none.
  struct {
    int32_t difficulty, bonus, revives;
  } cases[] = {{1, 0, 1}, {2, 3, 3}, {5, 0, 0}, {1, 20, 9}, {1, -5, 0}};
  for (const auto& c : cases) {
    services.difficulty = c.difficulty;
    services.unlockBonus = c.bonus;
    PlayerRecorder player;
    player.ResetForNewLife(false, 0);
    EXPECT_EQ(player.m_markers.m_reviveCount, c.revives) << c.difficulty << " " << c.bonus;
  }
}

// A new life leaves the rig the player held and has the volume tracker look up again at the
// next update; both hit lists start empty.
TEST_F(PlayerTest, ANewLifeLeavesTheRigAndLooksUpTheTriggerVolumesAgain) {
  PlayerRecorder player;
  CRuntimeRig rig;
  CRigUser user;
  // A result of 0 means the rig was entered. SetRig is the user's side of the link, and the reset
  // has to undo the occupancy on the rig's side.
  ASSERT_EQ(user.EnterRig(&rig, 0), 0u);
  user.SetRig(&rig);
  ASSERT_EQ(rig.GetOccupant(), &user);
  player.m_rigUser = &user;
  player.SetPosition(RQ::Vector3(5.0f, 6.0f, 7.0f));
  player.m_volumeTracker.Register();
  // Gives the tracker a real last position, so that the far-away value after the reset is a
  // visible change.
  VolumeTracker_UpdateAll();
  ASSERT_EQ(player.m_volumeTracker.LastPosition().x, 5.0f);
  CGameObject pickup;
  ASSERT_TRUE(player.m_pickupHits.Add(&pickup));
  ASSERT_TRUE(player.m_grenadeHits.Add(&pickup));
  player.ResetForNewLife(false, 0);
  EXPECT_EQ(rig.GetOccupant(), nullptr);
  EXPECT_EQ(player.m_volumeTracker.LastPosition().x, kVolumeTrackerFarAway);
  EXPECT_EQ(player.m_pickupHits.count, 0u);
  EXPECT_EQ(player.m_grenadeHits.count, 0u);
  // The player doesn't move between the two updates. The extra lookup comes from the reset putting
  // the last position far away, so a player reborn inside a volume is still noticed.
  const uint32_t lookups = player.m_volumeTracker.LookupCount();
  VolumeTracker_UpdateAll();
  EXPECT_EQ(player.m_volumeTracker.LookupCount(), lookups + 1) << "looked up where it stands";
  // The tracker is a member of the player, so it is taken out of the global update while the
  // player still exists.
  player.m_volumeTracker.Unregister();
  VolumeTracker_UpdateAll();
  // The rig user is declared after the player and is destroyed first, so the pointer is cleared
  // here.
  player.m_rigUser = nullptr;
}

TEST_F(PlayerTest, TenLivesLeaveTheWeaponPoolAsItWas) {
  DeferredRelease::Init();
  ObjectPool pool;
  // Weapons and arms share this pool, so an element has to hold the larger of the two.
  const uint32_t element = static_cast<uint32_t>(std::max(sizeof(CPlayerWeapon), sizeof(CPlayerArms)));
  // A life takes five elements: three listed weapons, one unlisted and the arms. With twelve in
  // the pool, a life that returned none would leave the third one short.
  ASSERT_TRUE(pool.Create("PlayerWeapons", element, 12, 0.0f));
  pool.BuildFreeList();
  {
    PlayerRecorder player;
    const int32_t before = pool.Used();
    for (int life = 0; life < 10; ++life) {
      SCOPED_TRACE(life);
      for (int slot = 0; slot < 3; ++slot) {
        CPlayerWeapon* weapon = nullptr;
        pool.CreateObject(&weapon);
        ASSERT_NE(weapon, nullptr);
        player.AddToInventory(weapon);
      }
      // The hands and slot 1 hold a carried weapon; slot 3 one the inventory does not list.
      player.m_currentWeapon = player.m_inventory[0];
      // One weapon is now reachable from the inventory, the hands and a slot, and must be released
      // once, not three times.
      player.m_weaponSlot1 = player.m_inventory[0];
      CPlayerWeapon* unlisted = nullptr;
      pool.CreateObject(&unlisted);
      ASSERT_NE(unlisted, nullptr);
      // Nothing but this slot refers to the weapon, so a reset that went through the inventory
      // alone would lose it.
      player.m_weaponSlot3 = unlisted;
      CPlayerArms* arms = nullptr;
      pool.CreateObject(&arms);
      ASSERT_NE(arms, nullptr);
      player.m_arms = arms;
      player.ResetForNewLife(true, 0);
      EXPECT_EQ(player.InventoryCount(), 0);
      EXPECT_EQ(player.m_arms, nullptr);
      EXPECT_EQ(player.m_weaponSlot3, nullptr);
      // Released objects go back to the pool at the flush, not at the release itself, so the count
      // is read after it.
      DeferredRelease::FlushAll();
      EXPECT_EQ(pool.Used(), before);
    }
  }
  // The block above has ended the player's life by now, so nothing of it can still refer to pool
  // memory. The release queue is shut down last.
  pool.Destroy();
  DeferredRelease::Shutdown();
}

}  // namespace
