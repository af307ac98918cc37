// The player's behaviour states: their ids, the class factory, which state handles, forwards
// or drops each event, damage with the friendly-fire rules and the low-health crossing, death
// with its 300-tick respawn timer, respawn off-line and in multiplayer, and two local players.
#include "player/player_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "object/data/object_registries.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_timer.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"

namespace {

// Services whose answers are plain fields the tests set beforehand and whose calls are written
// into vectors for checking afterwards. One instance lives for a whole test, so records from
// several rigs pile up. Tests that loop either clear them or compare with a value taken before the
// event.
class StateTestServices : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return multiplayer; }
  bool IsNetworked() const override { return networked; }
  bool IsSessionHost() const override { return host; }
  bool IsTeamGame() const override { return teamGame; }
  int32_t GetPlayerCount() const override { return players; }
  void AddPlayerStat(int32_t p, int32_t s, int32_t sub, int32_t a) override {
    // The four numbers are joined as player:stat:sub+amount, so player 0, stat 10, sub 0, amount 1
    // is stored as "0:10:0+1".
    stats.push_back(std::to_string(p) + ":" + std::to_string(s) + ":" + std::to_string(sub) +
                    "+" + std::to_string(a));
  }
  uint32_t PlaySoundAlias(CPlayer*, uint32_t alias, float, const uint8_t (&)[4]) override {
    aliases.push_back(alias);
    return 0;
  }
  void ShakeCameraByKind(CGameObject*, int32_t kind) override { shakes.push_back(kind); }
  void ReportDamageHint(uint32_t kind, uint32_t) override { hints.push_back(kind); }
  // The four friendly-fire rules as the settings name them: off, on, reflective, split.
  int32_t ApplyFriendlyFire(float damage, int32_t, int32_t, float* victim,
                            float* attacker) override {
    *victim = friendlyFire == 1 ? damage : friendlyFire == 3 ? damage / 2 : 0.0f;
    *attacker = friendlyFire == 2 ? damage : friendlyFire == 3 ? damage / 2 : 0.0f;
    // Shares of a 15-point hit by rule: 0 gives 0 to both, 1 gives the victim 15, 2 gives the
    // attacker 15, 3 gives each 7.5. Both outputs are written under every rule.
    return friendlyFire;
  }
  void SetLevelEnded() override { ++levelEnds; }
  // Reading the pending change also clears it, so one setting answers true once and a test must
  // set it again for each case.
  bool TakePendingLevelChange() override {
    const bool was = pendingLevelChange;
    pendingLevelChange = false;
    return was;
  }
  // Returning false tells the caller that nobody placed the player. The respawn test relies on
  // this to reach Spawn() instead.
  bool AddPlayerToGame(CPlayer* player) override {
    if (!hasManager) return false;
    placed.push_back(player);
    return true;
  }
  bool multiplayer = false, networked = false, host = false, teamGame = false;
  bool pendingLevelChange = false, hasManager = false;
  int32_t players = 1;
  int32_t friendlyFire = 1;
  int32_t levelEnds = 0;
  std::vector<std::string> stats;
  std::vector<uint32_t> aliases;
  std::vector<int32_t> shakes;
  std::vector<uint32_t> hints;
  std::vector<CPlayer*> placed;
};

// Records script messages instead of acting on them. The two vectors grow together, so values[i]
// belongs to events[i], and tests clear both at once.
class StateTestWeapon : public CPlayerWeapon {
 public:
  void SendScriptMessage(int32_t id, uintptr_t value) override {
    events.push_back(static_cast<uint32_t>(id));
    values.push_back(value);
  }
  std::vector<uint32_t> events;
  std::vector<uintptr_t> values;
};

// A player whose actions towards weapons, stance and arms are only noted, in call order, so a test
// can compare the whole sequence. Spine animations go to their own list and do not appear in
// calls. Whatever is not overridden here, such as taking damage, runs the real CPlayer code.
class StateTestPlayer : public CPlayer {
 public:
  // Tests clear acceptSwitch to have a switch request refused, which leaves the player in idle.
  bool AcceptWeaponSwitch(CPlayerWeapon*) override { return acceptSwitch; }
  void BeginWeaponSwitch(CPlayerWeapon*, CPlayerWeapon*) override { calls.push_back("switch"); }
  void ExchangeWeapons(CPlayerWeapon*, CPlayerWeapon*) override { calls.push_back("exchange"); }
  void FinishWeaponSwitch(CPlayerWeapon*) override { calls.push_back("finish"); }
  bool BeginDemoCharge() override {
    calls.push_back("charge");
    return true;
  }
  void OnChargePlanted() override { calls.push_back("planted"); }
  void RunContextAction() override { calls.push_back("use"); }
  void MeleeStrike() override { calls.push_back("melee"); }
  void DismountGun(bool death) override { calls.push_back(death ? "dismount dead" : "dismount"); }
  void Spawn() override { calls.push_back("spawn"); }
  // The text keeps both arguments: stance 3 with force set becomes "stance 3 forced".
  bool ChangeStance(int32_t stance, bool force) override {
    calls.push_back("stance " + std::to_string(stance) + (force ? " forced" : ""));
    return true;
  }
  void PlaySpineAnimation(const char* name, int32_t mode, float end, float blend) override {
    spines.push_back(name);
    lastMode = mode;
    lastEnd = end;
    lastBlend = blend;
  }
  void EnterArmsState(const char* name, int32_t, float) override {
    calls.push_back(std::string("arms ") + name);
  }
  bool acceptSwitch = true;
  std::vector<std::string> calls;
  std::vector<std::string> spines;
  int32_t lastMode = 0;
  float lastEnd = 0.0f, lastBlend = 0.0f;
};

// A receiver counting the acknowledgements of hits.
class StateTestNotify : public CEventReceiver {
 public:
  void HandleEvent(const CMessage& message) override { ids.push_back(message.GetTypeId()); }
  std::vector<uint32_t> ids;
};

// One player with its state machine in a holder, bound by the activation message.
struct StateTestRig {
  // The state is started as a root and put in the holder before anything is sent, because messages
  // reach it through the holder. The player must outlive the rig, so tests declare it first.
  explicit StateTestRig(StateTestPlayer* p) : player(p), holder("PlayerState"), state(nullptr) {
    state.StartAsRoot(nullptr);
    holder.Append(&state);
    object.m_pHolder = &holder;
    object.m_kind = kScriptKindComponent;
    player->m_scriptHolder = &object;
    player->m_currentWeapon = &weapon;
    // This overwrites any health set earlier, so a test that needs another value sets it after
    // building the rig.
    player->m_health = 100.0f;
    // The message value is the player's address, which binds the states to that player. The weapon
    // has to be in place by now, since the activation sends it a message that is checked next.
    Send(PlayerStateEvent::kActivate, reinterpret_cast<uintptr_t>(player));
    // The activation told the weapon (event 0x2); the tests start after it.
    EXPECT_EQ(weapon.events, std::vector<uint32_t>{PlayerStateEvent::kWeaponActivate});
    weapon.events.clear();
    weapon.values.clear();
  }
  // The script object is a member of the rig and goes away with it, while the player lives on, so
  // the pointer to it is cut here.
  ~StateTestRig() { player->m_scriptHolder = nullptr; }
  void Send(uint32_t id, uintptr_t value = 0) {
    holder.SendMessage(static_cast<int32_t>(id), value, 0, 0);
  }
  // The message is taken by value, so each hit works on its own copy. The address passed on is
  // valid only until Send returns.
  void Hit(CDamageMessage message) {
    Send(PlayerStateEvent::kDamage, reinterpret_cast<uintptr_t>(&message));
  }
  // Gives the id of the deepest active state. With no child active the root is its own leaf, so
  // the result is then the root's id rather than 0.
  uint32_t Active() {
    EventStateObject* leaf = state.FindActiveLeaf();
    return leaf != nullptr ? leaf->GetStateId() : 0;
  }
  StateTestPlayer* player;
  StateTestWeapon weapon;
  CComponentHolder holder;
  ScriptObject object;
  PlayerState state;
};

class StateTest : public ::testing::Test {
 protected:
  // Scene, tuning and services are global, so each test starts by resetting them. The tuning is
  // reset before the maximum health is written, or the reset would undo it.
  void SetUp() override {
    SceneRoot::ResetScene();
    ResetPlayerTuning();
    // With a maximum of 100, the low-health line at a third lies near 33.3, and the hit amounts in
    // the crossing test are chosen around it.
    GetPlayerTuning().maxHealthNormal = 100.0f;
    GetPlayerTuning().maxHealthMultiplayer = 100.0f;
    SetPlayerServices(&services);
  }
  // Timers started by deaths are global and would run on into the next test. The services pointer
  // is cleared because the object it points to is a member of this fixture.
  void TearDown() override {
    StopAllTimers();
    SetPlayerServices(nullptr);
    SceneRoot::ResetScene();
    ResetPlayerTuning();
  }
  StateTestServices services;
};

// Each id must equal the CRC-32 of its class name, so changing a name or a constant alone fails
// here.
TEST_F(StateTest, StateIdsAreTheHashesOfTheClassNames) {
  EXPECT_EQ(Crc32String("PlayerState"), kPlayerStateId);
  EXPECT_EQ(Crc32String("IdleState"), kIdleStateId);
  EXPECT_EQ(Crc32String("SwitchWeaponState"), kSwitchWeaponStateId);
  EXPECT_EQ(Crc32String("DemoChargeState"), kDemoChargeStateId);
  EXPECT_EQ(Crc32String("DeadState"), kDeadStateId);
}

TEST_F(StateTest, TheFactoryMakesAStartedRootWithoutChildAndReleasesIt) {
  ASSERT_TRUE(PlayerState_FactoryRegistered());
  CComponentHolder holder("PlayerState");
  ScriptObject object;
  object.m_pHolder = &holder;
  object.m_kind = kScriptKindComponent;
  ASSERT_TRUE(PlayerState_Factory(&object, kPlayerStateId, kFactoryCreate, 0));
  auto* state = dynamic_cast<PlayerState*>(holder.Get(0));
  ASSERT_NE(state, nullptr);
  // The root being its own leaf shows that no child is active before a player is bound, although
  // all four child states already exist.
  EXPECT_EQ(state->FindActiveLeaf(), state);
  EXPECT_EQ(state->ChildCount(), 4u);
  EXPECT_EQ(state->m_player, nullptr);
  // No player yet: damage and health are ignored.
  CFloatMessage heal(10.0f);
  // Nothing is asserted about this message: the check is that handling it with a null m_player
  // returns normally.
  holder.SendMessage(static_cast<int32_t>(PlayerStateEvent::kHealth),
                     reinterpret_cast<uintptr_t>(&heal), 0, 0);
  EXPECT_TRUE(PlayerState_Factory(&object, kPlayerStateId, kFactoryRelease, 0));
  ScriptObject bare;
  // An object that was given no holder has nowhere to put the state, and the factory reports
  // failure.
  EXPECT_FALSE(PlayerState_Factory(&bare, kPlayerStateId, kFactoryCreate, 0));
}

// What an event does in a state.
enum StateOutcome { kStateForward, kStateDrop, kStateSpine, kStateOther };

// One event with its expected outcome in each of the four states. Forward means the weapon gets
// the same event with value 0. Spine means one spine animation plus the movement event to the
// weapon. Drop means no visible effect, and Other means some visible effect that the row does not
// pin down.
struct StateEventRow {
  uint32_t event;
  StateOutcome idle, switching, charging, dead;
};

// The weapon actions get through only in idle, while movement still animates during a switch or a
// charge and stops only in death. The last row is an arbitrary id that every state must ignore.
const StateEventRow kStateEventRows[] = {
    {PlayerStateEvent::kFire, kStateForward, kStateDrop, kStateDrop, kStateDrop},
    {PlayerStateEvent::kReload, kStateForward, kStateDrop, kStateDrop, kStateDrop},
    {PlayerStateEvent::kUseWeapon, kStateForward, kStateDrop, kStateDrop, kStateDrop},
    {PlayerStateEvent::kSightsUp, kStateForward, kStateDrop, kStateDrop, kStateDrop},
    {PlayerStateEvent::kSightsDown, kStateForward, kStateDrop, kStateDrop, kStateDrop},
    {PlayerStateEvent::kFiredThisFrame, kStateForward, kStateDrop, kStateDrop, kStateDrop},
    {PlayerStateEvent::kWeaponNotice, kStateDrop, kStateDrop, kStateDrop, kStateDrop},
    {PlayerStateEvent::kMovement, kStateSpine, kStateSpine, kStateSpine, kStateDrop},
    {PlayerStateEvent::kReloadCue, kStateOther, kStateDrop, kStateDrop, kStateDrop},
    // A weapon down with no switch or charge waiting is drawn again (message 0xE to it).
    {PlayerStateEvent::kWeaponDown, kStateOther, kStateOther, kStateOther, kStateOther},
    {PlayerStateEvent::kWeaponReady, kStateDrop, kStateOther, kStateDrop, kStateDrop},
    {PlayerStateEvent::kChargeEnded, kStateDrop, kStateDrop, kStateOther, kStateDrop},
    {PlayerStateEvent::kRespawnTimer, kStateDrop, kStateDrop, kStateDrop, kStateOther},
    {0x12345u, kStateDrop, kStateDrop, kStateDrop, kStateDrop},
};

TEST_F(StateTest, EachEventIsHandledForwardedOrDroppedByState) {
  // The order must match the outcome columns below, since one index s reads both arrays.
  const uint32_t states[] = {kIdleStateId, kSwitchWeaponStateId, kDemoChargeStateId,
                             kDeadStateId};
  for (const StateEventRow& row : kStateEventRows) {
    const StateOutcome outcomes[] = {row.idle, row.switching, row.charging, row.dead};
    for (int s = 0; s < 4; ++s) {
      SCOPED_TRACE(testing::Message() << std::hex << "event " << row.event << " state "
                                      << states[s]);
      // A new player and rig for each of the 56 pairs keep one event's effects out of the next.
      StateTestPlayer player;
      StateTestRig rig(&player);
      // The state is entered by its real event from idle. Idle needs none, because activation
      // already leads there.
      if (states[s] == kSwitchWeaponStateId) rig.Send(PlayerStateEvent::kSwitchRequest);
      if (states[s] == kDemoChargeStateId) rig.Send(PlayerStateEvent::kChargeStart);
      if (states[s] == kDeadStateId) rig.Send(PlayerStateEvent::kKilled);
      ASSERT_EQ(rig.Active(), states[s]);
      // Entering a state can itself message the weapon or play a spine animation, so these records
      // are emptied to leave only what the event under test does.
      rig.weapon.events.clear();
      rig.weapon.values.clear();
      player.spines.clear();
      const std::vector<std::string> callsBefore = player.calls;
      // The services outlive the loop, so their count keeps growing and only the difference from
      // this value says anything.
      const int32_t endsBefore = services.levelEnds;
      rig.Send(row.event, 1);
      switch (outcomes[s]) {
        case kStateForward:
          EXPECT_EQ(rig.weapon.events, std::vector<uint32_t>{row.event});
          // The event was sent with value 1 and reaches the weapon with 0: forwarding passes on
          // the id, not the value.
          EXPECT_EQ(rig.weapon.values, std::vector<uintptr_t>{0});
          break;
        case kStateSpine:
          EXPECT_EQ(player.spines.size(), 1u);
          EXPECT_EQ(rig.weapon.events, std::vector<uint32_t>{PlayerStateEvent::kMovement});
          break;
        case kStateDrop:
          EXPECT_TRUE(rig.weapon.events.empty());
          EXPECT_TRUE(player.spines.empty());
          EXPECT_EQ(player.calls, callsBefore);
          EXPECT_EQ(services.levelEnds, endsBefore);
          EXPECT_EQ(rig.Active(), states[s]);
          break;
        case kStateOther:
          // Any one change in the five observed places is enough. For the respawn timer in the
          // dead state off-line, it is the level-end count that moves.
          EXPECT_TRUE(player.calls != callsBefore || !player.spines.empty() ||
                      !rig.weapon.events.empty() || services.levelEnds != endsBefore ||
                      rig.Active() != states[s]);
          break;
      }
    }
  }
}

TEST_F(StateTest, SpineAnimationsFollowMovementStanceAndStrafe) {
  struct StateSpineCase {
    uintptr_t movement;
    uint32_t flags;
    float strafe;
    const char* name;
  };
  // Crouch wins over prone when both flags are set, as the second row shows. While moving, strafe
  // counts by size and not by sign, and has to exceed a limit: 0.1 still plays the walk, -0.11 the
  // strafe. With movement 0 a strafe of 0.5 changes nothing.
  const StateSpineCase cases[] = {
      {1, PlayerFlag::kCrouched, 0.2f, "Spine_Crouch_Strafe"},
      {1, PlayerFlag::kCrouched | PlayerFlag::kProne, 0.0f, "Spine_Walk_Crouch"},
      {1, PlayerFlag::kProne, -0.11f, "Spine_Prone_Strafe"},
      {1, PlayerFlag::kProne, 0.1f, "Spine_Walk_Prone"},
      {1, 0, -0.5f, "Spine_Strafe"},
      {1, 0, 0.05f, "Spine_IdleWalkRunBlend"},
      {0, PlayerFlag::kCrouched, 0.5f, "Spine_Idle_Crouched"},
      {0, PlayerFlag::kProne, 0.5f, "Spine_Idle_Prone"},
      {0, 0, 0.5f, "Spine_Idle_Standing"},
  };
  for (const StateSpineCase& c : cases) {
    StateTestPlayer player;
    StateTestRig rig(&player);
    player.m_flags = c.flags;
    player.m_strafeInput = c.strafe;
    rig.Send(PlayerStateEvent::kMovement, c.movement);
    // The rig does not clear this list, so a size of one also shows that activation played no
    // spine animation.
    ASSERT_EQ(player.spines.size(), 1u);
    EXPECT_EQ(player.spines[0], c.name);
    EXPECT_EQ(player.lastMode, 2);
    EXPECT_EQ(player.lastEnd, -1.0f);
    EXPECT_EQ(player.lastBlend, 0.15f);
    // Unlike the forwarded weapon actions, movement passes its value to the weapon unchanged.
    EXPECT_EQ(rig.weapon.values, std::vector<uintptr_t>{c.movement});
  }
}

TEST_F(StateTest, FriendlyFireSplitsBulletHitsByTypeWithTheCrossingFlag) {
  services.multiplayer = services.networked = services.host = services.teamGame = true;
  struct StateFriendlyCase {
    int32_t type;
    uint32_t kind;
    float victimAfter, attackerAfter;
  };
  // Each hit is 15 points on a victim at 40 and an attacker at 100. Rule 3 takes 7.5 from both,
  // leaving 32.5 and 92.5, and rule 2 takes all 15 from the attacker, leaving 85. The last two
  // rows use other damage kinds: the victim takes the full 15 and drops to 25, even under rules 2
  // and 0.
  const StateFriendlyCase cases[] = {
      {0, kDamageBulletHit, 40.0f, 100.0f}, {1, kDamageBulletHit, 25.0f, 100.0f},
      {2, kDamageBulletHit, 40.0f, 85.0f},  {3, kDamageBulletHit, 32.5f, 92.5f},
      {2, kDamageAtPoint, 25.0f, 100.0f},   {0, kDamageDirected, 25.0f, 100.0f},
  };
  for (const StateFriendlyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " kind " << c.kind);
    services.friendlyFire = c.type;
    StateTestPlayer victim;
    StateTestPlayer attacker;
    // The attacker has no rig, so its health is set by hand. Its share is taken from it without
    // any states of its own.
    attacker.m_health = 100.0f;
    StateTestRig rig(&victim);
    victim.m_health = 40.0f;
    CDamageMessage hit;
    hit.SetSource(&attacker, &attacker, 15.0f);
    hit.kind = c.kind;
    rig.Hit(hit);
    EXPECT_EQ(victim.GetHealth(), c.victimAfter);
    EXPECT_EQ(attacker.GetHealth(), c.attackerAfter);
    // The hurt reaction runs whatever the shares were.
    EXPECT_EQ(victim.m_wasHit, 1);
  }
}

// A player that keeps the crossing flag its hurt reaction is given.
class StateCrossingPlayer : public StateTestPlayer {
 public:
  // The flag is noted first and the inherited reaction still runs, so the player behaves as it
  // would without this override.
  void ReactToDamage(const CDamageMessage& message, bool crossed) override {
    seen.push_back(crossed);
    StateTestPlayer::ReactToDamage(message, crossed);
  }
  std::vector<bool> seen;
};

TEST_F(StateTest, TheLowHealthCrossingIsReportedOnlyWhenAHitPassesAThird) {
  struct StateCrossingCase {
    float before, amount;
    bool crossed;
  };
  // A hit crosses when health starts above a third of 100 and ends below it. 34 to 33 crosses, 33
  // to 32.5 starts below already, 50 to 40 never gets there, and 80 to 1 crosses in one large
  // step.
  const StateCrossingCase cases[] = {
      {40.0f, 10.0f, true}, {30.0f, 10.0f, false}, {34.0f, 1.0f, true},
      {50.0f, 10.0f, false}, {33.0f, 0.5f, false}, {80.0f, 79.0f, true},
  };
  for (const StateCrossingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " - " << c.amount);
    StateCrossingPlayer player;
    StateTestRig rig(&player);
    player.m_health = c.before;
    CGameObject source;
    CDamageMessage hit;
    hit.InitFromSource(&source, c.amount);
    hit.kind = kDamageBulletHit;
    rig.Hit(hit);
    EXPECT_EQ(player.GetHealth(), c.before - c.amount);
    EXPECT_EQ(player.seen, std::vector<bool>{c.crossed});
  }
  // Reflective friendly fire leaves the victim's health: its reaction still runs, not crossed.
  services.multiplayer = services.networked = services.host = services.teamGame = true;
  // The victim's share is 0, so it stays at 40. The full 15 would have brought it to 25 and over
  // the line, so a false flag shows that the crossing is judged by the health actually lost.
  services.friendlyFire = 2;
  StateCrossingPlayer victim;
  StateTestPlayer attacker;
  attacker.m_health = 100.0f;
  StateTestRig rig(&victim);
  victim.m_health = 40.0f;
  CDamageMessage hit;
  hit.SetSource(&attacker, &attacker, 15.0f);
  hit.kind = kDamageBulletHit;
  rig.Hit(hit);
  EXPECT_EQ(victim.GetHealth(), 40.0f);
  EXPECT_EQ(victim.seen, std::vector<bool>{false});
}

TEST_F(StateTest, DazedPlayersTakeOnePerHitOffLineAndSelfDamageShakes) {
  CGameObject camera;
  ASSERT_TRUE(QueueAddCamera(&camera));
  StateTestPlayer player;
  StateTestRig rig(&player);
  // In this phase a 30-point hit costs one point, taking health from 100 to 99.
  player.m_shellShock.phase = 1;
  CGameObject source;
  CDamageMessage hit;
  hit.InitFromSource(&source, 30.0f);
  hit.kind = kDamageBulletHit;
  rig.Hit(hit);
  EXPECT_EQ(player.GetHealth(), 99.0f);
  EXPECT_TRUE(services.shakes.empty());
  EXPECT_EQ(services.hints, std::vector<uint32_t>{kDamageBulletHit});
  // With the phase back at 0 the next damage counts in full: 99 less 9 is 90.
  player.m_shellShock.phase = 0;
  player.TakeDamage(9.0f);
  EXPECT_EQ(player.GetHealth(), 90.0f);
  // Once from the self-damage path, once from the kind-5 handling.
  EXPECT_EQ(services.shakes, (std::vector<int32_t>{3, 3}));
}

TEST_F(StateTest, DeadOrPausedPlayersIgnoreDamageAndSendNoAcknowledgement) {
  StateTestNotify notify;
  CGameObject source;
  // Pass 0 is a dead player, pass 1 a paused one. Pass 2 changes nothing and shows that the same
  // hit otherwise lands and is acknowledged.
  for (int k = 0; k < 3; ++k) {
    StateTestPlayer player;
    StateTestRig rig(&player);
    if (k == 0) player.m_health = 0.0f;
    if (k == 1) player.m_paused = 1;
    const float health = player.m_health;
    CDamageMessage hit;
    hit.InitFromSource(&source, 10.0f);
    hit.kind = kDamageBulletHit;
    hit.sourceReceiver = &notify;
    // The receiver is shared by the three passes, so earlier acknowledgements are removed before
    // each hit.
    notify.ids.clear();
    rig.Hit(hit);
    if (k < 2) {
      EXPECT_EQ(player.m_health, health);
      EXPECT_TRUE(notify.ids.empty());
    } else {
      EXPECT_EQ(player.m_health, 90.0f);
      EXPECT_EQ(notify.ids, std::vector<uint32_t>{PlayerStateEvent::kHitAcknowledged});
    }
  }
}

TEST_F(StateTest, DeathActsOnceEachTimeAndRestartsItsTimer) {
  StateTestPlayer player;
  StateTestRig rig(&player);
  // With no revives left only one death sound is expected. The count is raised to 1 before the
  // second death, which adds another.
  player.m_markers.m_reviveCount = 0;
  // The mounted-gun flag leads to the dismount call, and the crouched flag selects the crouched
  // death animation.
  player.m_flags |= PlayerFlag::kOnMountedGun | PlayerFlag::kCrouched;
  rig.Send(PlayerStateEvent::kKilled);
  EXPECT_EQ(rig.Active(), kDeadStateId);
  EXPECT_TRUE(player.TestFlags(PlayerFlag::kDead));
  EXPECT_EQ(services.aliases, std::vector<uint32_t>{0x98466903u});
  EXPECT_EQ(player.spines, std::vector<std::string>{"Spine_Death_Crouched"});
  EXPECT_EQ(player.lastEnd, 23.0f);
  // The order is part of the check: off the gun first, then the forced stance, then the arms.
  EXPECT_EQ(player.calls,
            (std::vector<std::string>{"dismount dead", "stance 3 forced", "arms Death"}));
  ASSERT_TRUE(rig.state.m_dead.m_respawnTimer.IsActive());
  EXPECT_EQ(rig.state.m_dead.m_respawnTimer.TimeLeft(), 300.0f);

  // The timer is run down to 200 so that reading 300 after the second death proves a restart
  // rather than an untouched timer.
  AdvanceTimers(100.0f);
  EXPECT_EQ(rig.state.m_dead.m_respawnTimer.TimeLeft(), 200.0f);
  // These are set while dead, so the second kill, which leaves the state before entering it again,
  // has a request to turn into a pending class change.
  player.m_classChangeRequested = 1;
  player.m_classChangeNotice = 1;
  player.m_hideNewArms = 0;
  player.m_markers.m_reviveCount = 1;
  rig.Send(PlayerStateEvent::kKilled);  // leaves and enters again
  EXPECT_EQ(player.m_classChangeRequested, 0);
  EXPECT_EQ(player.m_classChangeNotice, 0);
  EXPECT_EQ(player.m_classChangePending, 1);
  EXPECT_EQ(player.m_hideNewArms, 1);
  EXPECT_EQ(rig.state.m_dead.m_respawnTimer.TimeLeft(), 300.0f);
  // With revives left on a single console the death sound of cue 19 follows.
  EXPECT_EQ(services.aliases,
            (std::vector<uint32_t>{0x98466903u, 0x98466903u, 0xECB9B42Au}));
}

TEST_F(StateTest, ThreeHundredTicksEndTheLevelOffLine) {
  StateTestPlayer player;
  StateTestRig rig(&player);
  rig.Send(PlayerStateEvent::kKilled);
  // After 299 single ticks one is left, so the level must not have ended yet. The next tick ends
  // it, which pins the limit to exactly 300.
  for (int tick = 0; tick < 299; ++tick) AdvanceTimers(1.0f);
  EXPECT_EQ(services.levelEnds, 0);
  AdvanceTimers(1.0f);
  EXPECT_EQ(services.levelEnds, 1);
  EXPECT_EQ(rig.Active(), kDeadStateId);  // off-line nobody respawns
  EXPECT_TRUE(player.calls.end() ==
              std::find(player.calls.begin(), player.calls.end(), "spawn"));
}

TEST_F(StateTest, MultiplayerRespawnGoesThroughTheManagerOrSpawns) {
  services.multiplayer = true;
  struct StateRespawnCase {
    bool manager, pending;
    int32_t placed, levelEnds;
    bool spawned;
  };
  // With a manager the player is placed by it and Spawn() is not called, and without one Spawn()
  // is called. A pending level change comes before both: the level ends and nobody is placed, even
  // though a manager is there.
  const StateRespawnCase cases[] = {
      {true, false, 1, 0, false}, {false, false, 0, 0, true}, {true, true, 0, 1, false}};
  for (const StateRespawnCase& c : cases) {
    services.hasManager = c.manager;
    services.pendingLevelChange = c.pending;
    services.placed.clear();
    services.levelEnds = 0;
    StateTestPlayer player;
    StateTestRig rig(&player);
    rig.Send(PlayerStateEvent::kKilled);
    // The request is made after the death, so only leaving the dead state can turn it into the
    // pending change checked below.
    player.m_classChangeRequested = 1;
    // One step of 300 runs the timer out just as single ticks do.
    AdvanceTimers(300.0f);
    EXPECT_EQ(rig.Active(), kIdleStateId);
    EXPECT_EQ(static_cast<int32_t>(services.placed.size()), c.placed);
    EXPECT_EQ(services.levelEnds, c.levelEnds);
    const bool spawned =
        std::find(player.calls.begin(), player.calls.end(), "spawn") != player.calls.end();
    EXPECT_EQ(spawned, c.spawned);
    EXPECT_EQ(player.m_classChangePending, 1);  // leaving the dead state hands it over
  }
}

TEST_F(StateTest, TwoLocalPlayersBothStartTheirTimersAndOnlyTheFirstCounts) {
  StateTestPlayer first;
  StateTestPlayer second;
  // The order of adding decides the index, so the first player gets index 0, which the recorded
  // stat refers to.
  ASSERT_TRUE(QueueAddPlayer(&first));
  ASSERT_TRUE(QueueAddPlayer(&second));
  ASSERT_EQ(GetPlayerByIndex(0), &first);
  StateTestRig rigFirst(&first);
  StateTestRig rigSecond(&second);
  // The second player dies first, so the single stat entry for player 0 cannot come merely from
  // counting whichever death came earliest.
  rigSecond.Send(PlayerStateEvent::kKilled);
  rigFirst.Send(PlayerStateEvent::kKilled);
  EXPECT_TRUE(rigFirst.state.m_dead.m_respawnTimer.IsActive());
  EXPECT_TRUE(rigSecond.state.m_dead.m_respawnTimer.IsActive());
  EXPECT_EQ(services.stats, std::vector<std::string>{"0:10:0+1"});
  // Each dead state runs its own timer, although only one death was counted.
  EXPECT_EQ(ActiveTimerCount(), 2);
  // The scene holds the addresses of these two local objects, so they are taken out before they go
  // out of scope.
  QueueRemovePlayer(&first);
  QueueRemovePlayer(&second);
}

TEST_F(StateTest, AKilledSwitchClearsTheSwitchFlagAndAChargeEndsBackInIdle) {
  StateTestPlayer player;
  StateTestRig rig(&player);
  rig.Send(PlayerStateEvent::kSwitchRequest);
  ASSERT_EQ(rig.Active(), kSwitchWeaponStateId);
  // The bit is set by hand because the overridden switch methods only note their calls. The kill
  // has to clear it on the way out of the switching state.
  player.m_flags |= 0x20000000u;
  rig.Send(PlayerStateEvent::kKilled);
  EXPECT_EQ(player.m_flags & 0x20000000u, 0u);
  EXPECT_EQ(rig.Active(), kDeadStateId);
  // A charge may begin while dead; its end forwards to the weapon and goes to idle.
  rig.Send(PlayerStateEvent::kChargeStart);
  ASSERT_EQ(rig.Active(), kDemoChargeStateId);
  // Emptied so that the list holds only what the end of the charge sends, not what its start did.
  rig.weapon.events.clear();
  rig.Send(PlayerStateEvent::kChargeEnded);
  EXPECT_EQ(rig.weapon.events, std::vector<uint32_t>{PlayerStateEvent::kChargeEnded});
  EXPECT_EQ(rig.Active(), kIdleStateId);
  // A refused switch request stays in idle; use and melee act in every state.
  player.acceptSwitch = false;
  rig.Send(PlayerStateEvent::kSwitchRequest);
  EXPECT_EQ(rig.Active(), kIdleStateId);
  rig.Send(PlayerStateEvent::kUse);
  rig.Send(PlayerStateEvent::kMeleeStrike);
  // Use is sent before melee, so melee as the last entry shows that the strike ran and nothing was
  // called after it.
  EXPECT_EQ(player.calls.back(), "melee");
  // Health messages add health.
  player.m_health = 50.0f;
  CFloatMessage heal(20.0f);
  rig.Send(PlayerStateEvent::kHealth, reinterpret_cast<uintptr_t>(&heal));
  // 50 plus 20 gives 70, well under the maximum of 100, so no upper limit plays a part in this
  // result.
  EXPECT_EQ(player.GetHealth(), 70.0f);
}

}  // namespace
