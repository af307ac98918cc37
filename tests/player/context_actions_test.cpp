// The player's context actions and pickups on a real player with its state machine, its
// action list, the spawned-object pool, the guns' own script and the Bullet world: the use
// button by kind and readiness, the throw-back of a real thrown bullet, the medical kit
// offered to a stand-in soldier over frames, the demolition charge through the gun's script,
// every kind of pickup, and the health update's regeneration frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gun_world.h"
#include "object/entity/csa_list.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/props/static_object_types.h"
#include "object/spawning/spawned_objects.h"
#include "player/context_actions.h"
#include "player/player_tuning.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"

namespace {

constexpr uint32_t kCaThrownType = 0x7A1u;

// The player's protected steps, reached the legal way: through member pointers of a subclass.
struct CaSteps : CPlayer {
  // Naming the member through the subclass is what makes the protected access legal, but the
  // pointer's type is still a member of CPlayer. It can therefore be called on the real player
  // without a cast, and no CaSteps object is made.
  static constexpr auto kMedkitOffer = &CaSteps::UpdateMedkitOffer;
  static constexpr auto kHealth = &CaSteps::UpdateHealth;
  static constexpr auto kThrowBackOffer = &CaSteps::OfferThrowBack;
  static constexpr auto kTryPickUp = &CaSteps::TryPickUp;
};

// One message with its first two arguments. CaServices uses the same shape for statistics: the
// statistic in id, its sub-index in a and the amount in b.
struct CaSent {
  int32_t id;
  uintptr_t a;
  uintptr_t b;
};

// A script object whose holder records what it is sent.
class CaHolder : public CComponentHolder {
 public:
  // Ties the script object back to this holder. Tests hand out the script object as an entry's
  // holder, and a message sent to it then arrives in SendMessage below.
  CaHolder() : CComponentHolder("CaHolder") {
    object.m_pHolder = this;
    object.m_kind = kScriptKindComponent;
  }
  // Keeps the order of arrival, drops the third argument and reports each message as handled.
  bool SendMessage(int32_t id, uintptr_t a, uintptr_t b, uintptr_t) override {
    sent.push_back({id, a, b});
    return true;
  }
  ScriptObject object;
  std::vector<CaSent> sent;
};

// Records generic messages; answers the gun query with its gun.
class CaReceiver : public CEventReceiver {
 public:
  void HandleEvent(const CMessage& message) override {
    ids.push_back(message.GetTypeId());
    // The query carries its answer back in its own value field, so the receiver has to write into
    // a message it gets as const. Without a gun to name, the field is left as it came.
    if (message.GetTypeId() == ContextAction::kGunQuery && answer != nullptr) {
      const_cast<CGunObjectQuery&>(static_cast<const CGunObjectQuery&>(message)).value =
          reinterpret_cast<uintptr_t>(answer);
    }
    // Recognised by its class and not by its type id, so whatever carries a float is noted as
    // healing.
    if (const auto* heal = dynamic_cast<const CFloatMessage*>(&message)) healed.push_back(heal->value);
  }
  CGameObject* answer = nullptr;
  std::vector<uint32_t> ids;
  std::vector<float> healed;
};

// An offering object: its destruction and its generic messages are recorded.
class CaObject : public CGameObject {
 public:
  // Only notes the call and stays alive. The tests own these objects on the stack or through a
  // unique pointer, and count how often destruction was asked for.
  void Destroy(int32_t delay) override { destroyed.push_back(delay); }
  CEventReceiver* GetEventReceiver() override { return &receiver; }
  ScriptObject* GetScriptObjectRef() override { return script; }
  CaReceiver receiver;
  ScriptObject* script = nullptr;
  std::vector<int32_t> destroyed;
};

// The stand-in soldier's answers.
class CaCare : public SoldierCareQueries {
 public:
  // Compares addresses, so a test that replaces its soldier must also store the new pointer here.
  // Null never counts as a soldier.
  bool IsSoldier(CGameObject* object) override { return object != nullptr && object == soldier; }
  bool GetHealth(CGameObject*, float* value, float* maximum) override {
    *value = health;
    *maximum = 100.0f;
    return true;
  }
  int32_t GetSide(CGameObject*) override { return side; }
  bool NeedsNoHelp(CGameObject*) override { return noHelp; }
  float GetDisplayValue(CGameObject*) override { return display; }
  const char16_t* GetRankText(CGameObject*) override { return u"Sgt"; }
  const char16_t* GetNameText(CGameObject*) override { return u"Baker"; }
  CGameObject* soldier = nullptr;
  // The defaults describe a soldier to whom a kit is offered: wounded but alive at 40 of 100, on
  // side 1, with a display value of 255. Tests spoil one of these at a time.
  float health = 40.0f;
  int32_t side = 1;
  bool noHelp = false;
  float display = 255.0f;
};

class CaServices : public gunworld::Services {
 public:
  bool IsNetworked() const override { return networked; }
  void PlaySoundCue(CPlayer*, int32_t cue) override { cues.push_back(cue); }
  void PlaySoundEvent(CPlayer*, uint32_t event) override { sounds.push_back(event); }
  void AddLocalPlayerStat(int32_t stat, int32_t sub, int32_t amount) override {
    stats.push_back({stat, static_cast<uintptr_t>(sub), static_cast<uintptr_t>(amount)});
  }
  // The order of a and b carries meaning: the ammunition tests rely on the second being the type
  // in slot 1. The list of questions is mutable because this call is const.
  uint32_t ChooseDropItem(bool axis, uint32_t a, uint32_t b) const override {
    askedAxis.push_back(axis);
    return chooseSecond ? b : a;
  }
  // The question is noted even when the answer is no; what is handed over is noted separately
  // below.
  bool ModeMayTakeItem(int32_t kind, CPlayer*) override {
    asked.push_back(kind);
    return modeAllows;
  }
  void ModeHandOverItem(int32_t kind, CPlayer*, CGameObject*) override { handed.push_back(kind); }
  bool ModeTakePlayerItem(CPlayer*) override { return modeAllows; }
  bool HasActiveSpawnedObjects() const override { return SpawnedObjectPool::ActiveCount() > 0; }
  // Goes to the real pool, so the player's pickup check finds the slot a test spawned from its
  // object alone.
  SpawnedSlot* FindSpawnedObject(const CGameObject* object,
                                 StaticCollisionDescription* info) const override {
    return SpawnedObjectPool::FindByObject(object, info);
  }
  // Notes the owner found in the description, which shows that the player passed on the right one,
  // and then really releases the slot so that the pool's active count falls.
  void UseUpSpawnedObject(SpawnedSlot* slot, StaticCollisionDescription& info) override {
    usedUp.push_back(info.owner);
    SpawnedObjectPool::Release(slot);
  }
  bool networked = false;
  bool chooseSecond = false;
  bool modeAllows = false;
  std::vector<int32_t> cues;
  std::vector<uint32_t> sounds;
  std::vector<CaSent> stats;
  mutable std::vector<bool> askedAxis;
  std::vector<int32_t> asked;
  std::vector<int32_t> handed;
  std::vector<uintptr_t> usedUp;
};

// T is deduced from both the list and the value, so the value must have exactly the element type;
// hence the u suffix on sound events and its absence on cues.
template <typename T>
int CaCount(const std::vector<T>& v, T value) {
  int n = 0;
  for (const T& x : v) n += x == value ? 1 : 0;
  return n;
}

// Looks at the id alone. Tests that care about the arguments read the sent list themselves.
int CaSentCount(const CaHolder& holder, int32_t id) {
  int n = 0;
  for (const CaSent& s : holder.sent) n += s.id == id ? 1 : 0;
  return n;
}

class ContextActionTest : public gunworld::World {
 protected:
  void SetUp() override {
    World::SetUp();
    // A failed ASSERT in the base set-up only returns from that function, so it is asked for here
    // before building on a world that may be half made.
    if (HasFatalFailure()) return;
    // The tuning is shared, and tests change more of it than this set-up does, such as the
    // throw-back speed. Saving all of it lets the tear-down put everything back at once.
    saved_ = GetPlayerTuning();
    PlayerTuning& tuning = GetPlayerTuning();
    // The same maximum at every difficulty and in multiplayer, so that a health of 30 reads as 30
    // % whichever one applies.
    tuning.maxHealthEasy = tuning.maxHealthNormal = tuning.maxHealthHard = 100.0f;
    tuning.maxHealthMultiplayer = 100.0f;
    // The pickup table's full rows count on 3 kits being the limit.
    tuning.medkitMax = 3;
    SetPlayerServices(&ca);
    SetSoldierCareQueries(&care);
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.CreatePools();
    manager.AllocThrownTypes(1);
    ThrownBulletType* type = manager.BeginThrownType(kCaThrownType);
    ASSERT_NE(type, nullptr);
    type->minThrowSpeed = 0.0f;
    type->maxThrowSpeed = 10.0f;
    player().m_mountMatrix.Identity();
    instance_.m_pHolder = nullptr;
  }
  void TearDown() override {
    if (states_ != nullptr) {
      // The inventory goes while the state machine still exists, because a weapon leaving the
      // player can change its state; only then are the states dropped, while the player they were
      // made for is still there.
      player().ClearInventory();
      states_.reset();
    }
    // The head is asked for again after each release, since releasing takes it off the active
    // list. Slots a test did not release itself end here.
    while (SpawnedObjectPool::Exists() && SpawnedObjectPool::ActiveCount() > 0) {
      SpawnedObjectPool::Release(SpawnedObjectPool::GetActiveHead());
    }
    // Objects waiting for their release, thrown bullets among them, must be finished before the
    // projectile pools and types they came from are destroyed.
    DeferredRelease::FlushAll();
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.DestroyPools();
    manager.ReleaseTypes();
    SetSoldierCareQueries(nullptr);
    // Undoes the changes of the set-up and those of the test body together.
    GetPlayerTuning() = saved_;
    World::TearDown();
  }
  void Bind() {
    // The states are made for this player, and the activate message then starts them; the tests
    // expect Idle afterwards. Tests that only touch pickups or run single steps do without it.
    states_ = std::make_unique<gunworld::States>(&player());
    player().SendScriptMessage(PlayerStateEvent::kActivate,
                               reinterpret_cast<uintptr_t>(&player()));
  }
  // Answers 0 before Bind, so a test without states can still ask.
  uint32_t Active() { return states_ != nullptr ? states_->Active() : 0; }
  // The two gun slots and the grenade; the rifle in hand and in Idle, ready or not.
  void Armed(bool ready) {
    Arms();
    GunInHand(gunworld::kRifle, 20);
    // The last argument keeps the rifle in hand: the sidearm goes to slot 2 and the grenade to
    // slot 3.
    player().SetPrimaryWeapon(gunworld::kSidearm, 10, false);
    player().SetGrenadeWeapon(gunworld::kGrenade, 2);
    // Two separate permissions: without kActionA an uncarried weapon is not offered for a swap,
    // and without kActionB the use button carries out no action that needs a ready weapon.
    player().m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kActionA, true);
    player().m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kActionB, ready);
  }
  // An entry in front of the eye.
  CSAEntry Offer(uintptr_t id, uint32_t kind, CGameObject* target, ScriptObject* holder) {
    // The position is three units along y, the way the player faces with an identity matrix, and
    // the priority is 5. Tests that need another place or priority change the entry before adding
    // it.
    CSAEntry entry(id, 5, u"use", 0, 1, 0, kind, RQ::Vector3(0, 3, 0), RQ::Vector3(0, 1, 0),
                   0.0f, holder);
    // The constructor takes no target, so it is set afterwards; null is allowed and stands for a
    // target that has gone.
    entry.target = target;
    return entry;
  }
  // Sends the message straight to the states and so passes by the player's own Use, which first
  // checks whether there is anything to use.
  void Use() { player().SendScriptMessage(PlayerStateEvent::kUse, 0); }
  CThrownBullet* Grenade(const RQ::Vector3& at, const RQ::Vector3& velocity) {
    CProjectile* p = ProjectileManager::Instance().Fire(kCaThrownType, 3, false, at,
                                                        RQ::Vector3(0, 1, 0), 1.0f, 9, 1.0f,
                                                        nullptr, kProjectileNewNetworkId);
    CThrownBullet* t = p != nullptr ? p->AsThrownBullet() : nullptr;
    if (t != nullptr) {
      // Position and velocity are written over what the launch gave, so the type's throw speeds
      // and the launch strength have no part in the tests' numbers.
      t->SetPosition(at);
      t->SetVelocity(velocity);
    }
    return t;
  }
  // A pickup of the pool: its kind and amount, the type it names, its holder.
  SpawnedSlot* Pickup(uint32_t kind, int32_t amount, uint32_t type = gunworld::kBare,
                      uintptr_t owner = 0) {
    RQ::Matrix4 at;
    at.Identity();
    // Two units along y, which the swap offer later repeats as its entry's position.
    at.m[13] = 2.0f;
    // Spawned as a weapon; the kind is set after, so that no kind's own spawning runs.
    SpawnedSlot* slot = SpawnedObjectPool::Spawn(at, static_cast<int32_t>(gunworld::kBare), false,
                                                 false, 0, static_cast<uint32_t>(amount), 4,
                                                 false, nullptr, true);
    // An EXPECT, because ASSERT returns without a value and cannot be used in a function that has
    // one; the null check below does the rest.
    EXPECT_NE(slot, nullptr);
    if (slot != nullptr) {
      // Word 0 holds the amount and word 1 the weapon type. The amount is stored unsigned, so -5
      // becomes 0xFFFFFFFB and is only negative again when read as a signed number.
      slot->description.words[0] = static_cast<uint32_t>(amount);
      slot->description.category = kind;
      slot->description.words[1] = type;
      slot->description.owner = owner;
    }
    return slot;
  }
  // The answer says whether the pickup is used up; nothing is released here, so the caller still
  // owns that step. The player gets a copy of the description beside the slot, and what is left
  // after a partial pickup must be read from the slot.
  bool Touch(SpawnedSlot* slot) {
    StaticCollisionDescription info = slot->description;
    return player().HandleWeaponPickup(slot->Object(), info, slot);
  }
  // Clip and reserve together, so a check does not depend on which of the two took the rounds.
  int32_t Rounds(CPlayerWeapon* weapon) {
    return weapon->Weapon()->Clip() + weapon->Weapon()->Reserve();
  }

  CaServices ca;
  CaCare care;
  std::unique_ptr<gunworld::States> states_;
  ScriptObject instance_;

 private:
  PlayerTuning saved_;
};

// ---- the use button ----

TEST_F(ContextActionTest, UseActionsByKindAndReadiness) {
  struct UseCase {
    const char* name;
    uint32_t kind;
    bool ready;
    bool notice;        // 75 to the entry's holder
    bool listedAfter;   // the entry stays
    int destroyed;      // the target's destroy calls
    std::vector<int32_t> cues;
    int medkitsAdded;
    // Last and with a default, so that only the one row that needs it has to name it.
    bool targetGone = false;
  };
  const UseCase cases[] = {
      {"mounted gun", ContextAction::kMountedGun, true, true, true, 0, {}, 0},
      {"mounted gun gone", ContextAction::kMountedGun, true, false, true, 0, {}, 0, true},
      {"collect", ContextAction::kCollect, true, false, false, 1, {22}, 0},
      {"take a kit", ContextAction::kTakeMedkit, true, false, false, 1, {20}, 1},
      {"a kind of no action of its own", 3, true, true, true, 0, {}, 0},
      {"mounted gun, weapon not ready", ContextAction::kMountedGun, false, false, true, 0, {}, 0},
      {"collect, weapon not ready", ContextAction::kCollect, false, false, true, 0, {}, 0},
      {"take a kit, weapon not ready", ContextAction::kTakeMedkit, false, false, true, 0, {}, 0},
      {"charge, weapon not ready", ContextAction::kChargeA, false, false, true, 0, {}, 0},
  };
  Armed(true);
  Bind();
  for (const UseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each row, because the ready bit alone separates the first rows from the later ones
    // of the same kinds.
    player().m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kActionB, c.ready);
    // One kit, below the maximum of 3, so that taking another is possible.
    player().m_medkitCount = 1;
    player().m_mountedGun = nullptr;
    ca.cues.clear();
    ca.stats.clear();
    // These live for one row only, while the player's list and focus refer to them; the clearing
    // at the end of the loop body is therefore required.
    CaHolder holder;
    CaObject target;
    CaHolder gunHolder;
    CaReceiver gunFirst;
    CaObject gun;
    // The way to a mounted gun takes several steps: the entry's target has a script object, that
    // leads to gunHolder, and the receiver appended there answers the query with the gun itself.
    gunFirst.answer = &gun;
    ASSERT_TRUE(gunHolder.Append(&gunFirst));
    target.script = &gunHolder.object;
    // The entry of a mounted gun has no holder, so its message can only travel through the
    // target's script. In the row where the gun is gone there is no target, and the holder given
    // instead must hear nothing.
    CSAEntry entry =
        Offer(0x1000u + c.kind, c.kind, c.targetGone ? nullptr : &target,
              c.kind == ContextAction::kMountedGun && !c.targetGone ? nullptr : &holder.object);
    ASSERT_TRUE(player().AddCSA(entry));
    player().told.clear();
    Use();
    // The sum covers both ways the message can take and would also catch one sent twice.
    EXPECT_EQ(CaSentCount(holder, kCSAMessageActionUsed) + CaSentCount(gunHolder, 75),
              c.notice ? 1 : 0);
    // Of the rows that give notice, only the kind without an action of its own reaches this
    // holder. The first argument is the type of the weapon in hand, here the rifle.
    if (c.notice && !holder.sent.empty()) {
      EXPECT_EQ(holder.sent[0].a, static_cast<uintptr_t>(gunworld::kRifle)) << "the type in hand";
    }
    EXPECT_EQ(player().m_contextActions.Find(entry.id) != nullptr, c.listedAfter);
    EXPECT_EQ(static_cast<int>(target.destroyed.size()), c.destroyed);
    EXPECT_EQ(ca.cues, c.cues);
    EXPECT_EQ(player().m_medkitCount, 1 + c.medkitsAdded);
    EXPECT_EQ(ca.stats.size(), c.kind == ContextAction::kCollect && c.ready ? 1u : 0u);
    if (c.kind == ContextAction::kCollect && c.ready) {
      EXPECT_EQ(ca.stats[0].id, 11);
    }
    // With the target gone there is nothing to ask, so no query is sent and the player mans
    // nothing.
    if (c.targetGone) {
      EXPECT_EQ(player().m_mountedGun.get(), nullptr);
      EXPECT_TRUE(gunFirst.ids.empty());
    }
    if (c.kind == ContextAction::kMountedGun && c.ready && !c.targetGone) {
      // Queried first, then manned, then told it was used.
      EXPECT_EQ(player().m_mountedGun.get(), &gun);
      ASSERT_EQ(gun.receiver.ids.size(), 1u);
      EXPECT_EQ(gun.receiver.ids[0], ContextAction::kManGun);
      EXPECT_EQ(gunFirst.ids, std::vector<uint32_t>{ContextAction::kGunQuery});
      ASSERT_EQ(gunHolder.sent.size(), 1u);
      EXPECT_EQ(gunHolder.sent[0].id, 75);
    }
    // Most of all for the charge row: a weapon that is not ready must not start the charge state.
    EXPECT_EQ(CaCount(player().told, PlayerStateEvent::kChargeStart), 0);
    player().ClearCSAs();
    // Run on the empty list so that the focus lets go of this row's entry before its objects are
    // destroyed.
    player().UpdateContextAction();
  }
  EXPECT_EQ(Active(), kIdleStateId);

  // Nothing in focus on a mounted gun: the leave message; with an action not ready, too.
  CaObject gun;
  // From here the player sits on a gun, and use means leaving it unless an action can be carried
  // out.
  player().m_mountedGun = &gun;
  player().SetFlags(PlayerFlag::kOnMountedGun);
  Use();
  CaHolder holder;
  ASSERT_TRUE(player().AddCSA(Offer(0x2000u, 3, nullptr, &holder.object)));
  // The entry is listed, but its action is blocked by the weapon, so the press falls through to
  // leaving the gun and the entry's holder hears nothing. The receiver therefore counts two leave
  // messages.
  player().m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kActionB, false);
  Use();
  EXPECT_EQ(gun.receiver.ids,
            (std::vector<uint32_t>{ContextAction::kLeaveGun, ContextAction::kLeaveGun}));
  EXPECT_TRUE(holder.sent.empty());
  // The gun is local to the test, so both the flag and the reference are taken back before it
  // goes.
  player().ClearFlags(PlayerFlag::kOnMountedGun);
  player().m_mountedGun = nullptr;
}

TEST_F(ContextActionTest, TheFocusFollowsTheEyeAndTheAimAndALostChargeIsTold) {
  CaHolder charge;
  CaHolder other;
  ASSERT_TRUE(player().AddCSA(Offer(0x11u, ContextAction::kChargeA, nullptr, &charge.object)));
  CSAEntry behind = Offer(0x22u, 3, nullptr, &other.object);
  // Three units behind the eye and marked as usable from the front only, so it must lose to the
  // charge although both are listed.
  behind.position = RQ::Vector3(0, -3, 0);
  behind.frontOnly = 1;
  ASSERT_TRUE(player().AddCSA(behind));
  CSAEntry* focused = player().UpdateContextAction();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->id, 0x11u);
  // The focus is remembered as an id and not as a pointer to the entry.
  EXPECT_EQ(player().m_currentContextAction, 0x11u);
  // Aiming takes only a throw-back: the charge loses the focus once (message 78).
  player().SetFlags(PlayerFlag::kAimingDownSights);
  // Called twice on purpose: the loss is told when the focus changes, and the second call, which
  // finds no focus to lose, must not tell it again. The count of 1 below depends on that.
  EXPECT_EQ(player().UpdateContextAction(), nullptr);
  EXPECT_EQ(player().UpdateContextAction(), nullptr);
  EXPECT_EQ(player().m_currentContextAction, 0u);
  EXPECT_EQ(CaSentCount(charge, kCSAMessageLost), 1);
  CSAEntry throwBack = Offer(ContextAction::kThrowBackId, ContextAction::kThrowBack, nullptr,
                             nullptr);
  throwBack.priority = 1;
  ASSERT_TRUE(player().AddCSA(throwBack));
  focused = player().UpdateContextAction();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->kind, ContextAction::kThrowBack);
  // The use button sends the use message only with something to use or leave.
  player().ClearFlags(PlayerFlag::kAimingDownSights);
  player().ClearCSAs();
  player().UpdateContextAction();
  player().told.clear();
  // This is the player's own button call, unlike the test's Use helper. With no action in focus
  // and no gun to leave it sends nothing.
  player().Use();
  EXPECT_TRUE(player().told.empty());
  // With this flag set the same press sends the use message even though nothing is in focus.
  player().SetFlags(PlayerFlag::kNoInput);
  player().Use();
  EXPECT_EQ(player().told, std::vector<uint32_t>{PlayerStateEvent::kUse});
  player().ClearFlags(PlayerFlag::kNoInput);
}

// ---- throw-back ----

TEST_F(ContextActionTest, AStillGrenadeAtThePlayersHeightIsOfferedBack) {
  struct OfferCase {
    const char* name;
    // Heights are measured from the player at 0. Both limits are still inside: 1.5 above and 0.5
    // below are offered, 1.6 and 0.6 are not.
    float z;
    // Per tick. The rolling row has the length of (0.04, 0.03), which is 0.05, and that already
    // counts as moving.
    RQ::Vector3 velocity;
    uint32_t flags;
    bool multiplayer;
    bool offered;
  };
  const OfferCase cases[] = {
      {"at the feet", 0.0f, {}, 0, false, true},
      {"1.5 above", 1.5f, {}, 0, false, true},
      {"0.5 below", -0.5f, {}, 0, false, true},
      {"1.6 above", 1.6f, {}, 0, false, false},
      {"0.6 below", -0.6f, {}, 0, false, false},
      {"rolling", 0.0f, {0.04f, 0.03f, 0.0f}, 0, false, false},
      {"crouched", 0.0f, {}, PlayerFlag::kCrouched, false, false},
      {"prone", 0.0f, {}, PlayerFlag::kProne, false, false},
      {"multiplayer", 0.0f, {}, 0, true, false},
  };
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(c.name);
    CThrownBullet* grenade = Grenade(RQ::Vector3(1, 1, c.z), c.velocity);
    ASSERT_NE(grenade, nullptr);
    // Rows without flags pass 0, which sets nothing; the same value is cleared again after the
    // check.
    player().SetFlags(c.flags);
    ca.multiplayer = c.multiplayer;
    (player().*CaSteps::kThrowBackOffer)(grenade);
    const CSAEntry* entry = player().m_contextActions.Find(ContextAction::kThrowBackId);
    EXPECT_EQ(entry != nullptr, c.offered);
    if (entry != nullptr) {
      EXPECT_EQ(entry->kind, ContextAction::kThrowBack);
      EXPECT_EQ(entry->priority, 1);
      EXPECT_EQ(entry->actionHash, ContextAction::kThrowBackAction);
      EXPECT_EQ(entry->target.get(), grenade);
      // One entry and no more, so the offer comes alone.
      EXPECT_EQ(player().m_contextActions.Count(), 1);
    }
    player().ClearFlags(c.flags);
    ca.multiplayer = false;
    player().ClearCSAs();
    // The bullet is only marked for release by the first call; the flush really returns it, so
    // each row starts without the grenade of the one before.
    grenade->Destroy(0);
    DeferredRelease::FlushAll();
  }
}

TEST_F(ContextActionTest, AStillGrenadeIsThrownBackEvenWhileReloadingAndAMovingOneIsNot) {
  Armed(false);  // a reload keeps the weapon from being ready
  Bind();
  // Facing +x: the throw goes that way at the tuning's speed and elevation.
  RQ::Matrix4 world;
  world.Identity();
  // Entries 0 to 2 are the player's x axis and 4 to 6 its y axis. Setting them to (0, -1, 0) and
  // (1, 0, 0) turns the forward y axis to world +x.
  world.m[0] = 0.0f;
  world.m[1] = -1.0f;
  world.m[4] = 1.0f;
  world.m[5] = 0.0f;
  player().SetWorldMatrix(world);
  PlayerTuning& tuning = GetPlayerTuning();
  tuning.throwBackSpeed = 12.0f;
  tuning.throwBackElevation = 30.0f;
  CThrownBullet* grenade = Grenade(RQ::Vector3(0, 2, 0.2f), RQ::Vector3());
  ASSERT_NE(grenade, nullptr);
  // Through the pickup check: the grenade in reach is offered, and the offer lasts only while
  // the check makes it again.
  ASSERT_TRUE(player().m_grenadeHits.Add(grenade));
  // The check makes the offer from the list of grenades in reach, where the line above put this
  // one.
  player().CheckPickups();
  ASSERT_NE(player().m_contextActions.Find(ContextAction::kThrowBackId), nullptr);

  // The grenade starts to move between the offer and the press. The speed is looked at again when
  // the button is used, so 0.06 per tick is refused, but the entry stays for a later try.
  grenade->SetVelocity(RQ::Vector3(0.0f, 0.06f, 0.0f));
  Use();
  EXPECT_NE(player().m_contextActions.Find(ContextAction::kThrowBackId), nullptr)
      << "still moving: kept";
  EXPECT_EQ(CaCount(ca.cues, 27), 0);

  // Still again, the same entry now works: it leaves the list, cue 27 is played once and the
  // grenade gets its new velocity.
  grenade->SetVelocity(RQ::Vector3());
  Use();
  EXPECT_EQ(player().m_contextActions.Find(ContextAction::kThrowBackId), nullptr);
  EXPECT_EQ(CaCount(ca.cues, 27), 1);
  RQ::Vector3 v;
  grenade->GetVelocity(v);
  // The tuning is per second and the velocity per tick, so 12 becomes 12 / 59.94 = 0.2002. At 30
  // degrees that gives about 0.1734 along x and 0.1001 upwards.
  const double perTick = 12.0 / 59.94;
  const double elevation = 30.0 * 3.14159265358979 / 180.0;
  EXPECT_NEAR(v.x, perTick * std::cos(elevation), 1e-5);
  EXPECT_NEAR(v.y, 0.0, 1e-6);
  EXPECT_NEAR(v.z, perTick * std::sin(elevation), 1e-5);

  // Thrown, it moves: the next check makes no offer, and a listed one it did not renew goes.
  ASSERT_TRUE(player().AddCSA(Offer(ContextAction::kThrowBackId, ContextAction::kThrowBack,
                                    grenade, nullptr)));
  player().CheckPickups();
  EXPECT_EQ(player().m_contextActions.Find(ContextAction::kThrowBackId), nullptr);
  EXPECT_EQ(player().m_contextActions.Count(), 0);
  // The list of hits still names the grenade, so it is emptied before the tear-down destroys the
  // projectile pools.
  player().m_grenadeHits.Clear();
}

// ---- the medical kit for a squad mate ----

class MedkitOfferTest : public ContextActionTest {
 protected:
  void SetUp() override {
    ContextActionTest::SetUp();
    if (HasFatalFailure()) return;
    soldier_ = std::make_unique<CaObject>();
    // Five units ahead is near enough for an offer; the table of refusals below uses 9 as too far.
    soldier_->SetPosition(RQ::Vector3(0, 5, 0));
    care.soldier = soldier_.get();
    player().m_viewObject = soldier_.get();
    // An offset of 0.1 counts as looking at the soldier; the time-out test uses 0.2 as looking
    // past him.
    player().m_lookTraceOffset = 0.1f;
    // Two kits, so that one can be given and the count still shows exactly one gone.
    player().m_medkitCount = 2;
  }
  // Six ticks are 6 / 59.94 = 0.1001 s, the step behind the frame counts in these tests.
  void Frame(float ticks = 6.0f) { (player().*CaSteps::kMedkitOffer)(ticks); }
  const CSAEntry* Listed() { return player().m_contextActions.Find(ContextAction::kMedkitOfferId); }
  // The offer made: the first frame only notices the new view.
  void Offered() {
    // Two frames are needed: the first stores the new view and offers nothing, and the second
    // finds the view unchanged and makes the offer.
    Frame();
    ASSERT_EQ(Listed(), nullptr) << "the view just changed";
    Frame();
    ASSERT_NE(Listed(), nullptr);
  }
  std::unique_ptr<CaObject> soldier_;
};

TEST_F(MedkitOfferTest, TheOfferAppearsHoldsAndTimesOutWhenTheSoldierLeavesTheLook) {
  Offered();
  const CSAEntry* entry = Listed();
  EXPECT_EQ(entry->kind, ContextAction::kGiveMedkit);
  EXPECT_EQ(entry->priority, 9);
  EXPECT_EQ(entry->target.get(), soldier_.get());
  EXPECT_NE(entry->text[0], u'\0');
  EXPECT_EQ(player().m_medkitOffered, 1);
  EXPECT_FLOAT_EQ(player().m_medkitOfferTimer, 1.0f);
  // Twenty frames are about two seconds, twice the offer's time, so the timer must be set back to
  // 1 on each frame of looking.
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_NE(Listed(), nullptr) << "held while looked at";
  EXPECT_FLOAT_EQ(player().m_medkitOfferTimer, 1.0f);
  // Looked past (the trace's offset too large): six ticks a frame, a second in ten frames.
  player().m_lookTraceOffset = 0.2f;
  // Nine frames take 0.9009 s from the timer's 1.0 and leave 0.0991. The tenth takes 0.1001, which
  // is more than that, and the offer ends.
  for (int i = 0; i < 9; ++i) Frame();
  EXPECT_NE(Listed(), nullptr) << "0.9 s";
  Frame();
  EXPECT_EQ(Listed(), nullptr) << "1.0 s";
  EXPECT_EQ(player().m_medkitOffered, 0);
  // Ending the offer clears its flag, its target and its entry together; a target left behind
  // would keep naming the soldier after the offer is over.
  EXPECT_EQ(player().m_medkitOfferTarget.get(), nullptr);
  EXPECT_EQ(player().m_contextActions.Count(), 0);
}

TEST_F(MedkitOfferTest, AnOfferIsWithdrawnOnEachCondition) {
  struct WithdrawCase {
    // A function for each row, because the conditions sit in different places: the player, the
    // care answers and the soldier object itself.
    const char* name;
    std::function<void()> change;
  };
  const WithdrawCase cases[] = {
      {"no kits left", [this] { player().m_medkitCount = 0; }},
      {"the view changed", [this] { player().m_viewObject = nullptr; }},
      {"the soldier gone", [this] {
         // The view references are cleared first, so that only the offer's own target still names
         // the soldier when he is deleted.
         player().m_viewObject = nullptr;
         player().m_viewSoldier = nullptr;
         soldier_.reset();
       }},
          // The needs-no-help query is the AI's death query: a dead soldier keeps the look.
      {"needs no help", [this] {
         care.noHelp = true;
         care.health = 0.0f;
       }},
  };
  for (const WithdrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    Offered();
    c.change();
    // One frame is enough: these conditions end the offer at once and set the timer to 0, without
    // the second of grace that looking away gets.
    Frame();
    EXPECT_EQ(Listed(), nullptr);
    EXPECT_EQ(player().m_medkitOffered, 0);
    EXPECT_FLOAT_EQ(player().m_medkitOfferTimer, 0.0f);
    // Put back for the next case, which starts from a new view.
    care.noHelp = false;
    care.health = 40.0f;
    player().m_medkitCount = 2;
    // Forgetting the last soldier seen makes the next view a new one, as the first frame of
    // Offered expects.
    player().m_viewSoldier = nullptr;
    if (soldier_ == nullptr) {
      soldier_ = std::make_unique<CaObject>();
      soldier_->SetPosition(RQ::Vector3(0, 5, 0));
      care.soldier = soldier_.get();
    }
    player().m_viewObject = soldier_.get();
  }
  // Never offered: too far, the other side, healthy, dead, not shown.
  struct NoOfferCase {
    const char* name;
    std::function<void()> change;
  };
  // Each row spoils one condition and leaves the rest as in a good offer, so a refusal has only
  // one possible cause. The values are put back after the row.
  const NoOfferCase none[] = {
      {"9 away", [this] { soldier_->SetPosition(RQ::Vector3(0, 9, 0)); }},
      {"other side", [this] { care.side = 2; }},
      {"full health", [this] { care.health = 100.0f; }},
      {"dead", [this] { care.health = 0.0f; }},
      {"display value 254", [this] { care.display = 254.0f; }},
  };
  for (const NoOfferCase& c : none) {
    SCOPED_TRACE(c.name);
    player().ClearCSAs();
    player().m_medkitOfferTarget = nullptr;
    player().m_viewSoldier = nullptr;
    c.change();
    // Two frames, since the first never offers on a new view; after a single frame the check would
    // pass for the wrong reason.
    Frame();
    Frame();
    EXPECT_EQ(Listed(), nullptr);
    soldier_->SetPosition(RQ::Vector3(0, 5, 0));
    care.side = 1;
    care.health = 40.0f;
    care.display = 255.0f;
  }
}

TEST_F(MedkitOfferTest, GivingTheKitHealsTheSoldierOnceAndCountsTheSquadEvent) {
  Armed(true);
  Bind();
  Offered();
  const CSAEntry* entry = Listed();
  ASSERT_NE(entry, nullptr);
  // The offer must also win the focus, not just be listed.
  ASSERT_NE(player().UpdateContextAction(), nullptr);
  Use();
  EXPECT_EQ(soldier_->receiver.healed, std::vector<float>{100.0f});
  EXPECT_EQ(player().m_medkitCount, 1);
  ASSERT_EQ(player().m_squadCommand.EventCount(), 1);
  // The gift is booked as squad event 8 with the value -1, and the same press plays its sound
  // once.
  EXPECT_EQ(player().m_squadCommand.EventAt(0).stat, 8);
  EXPECT_EQ(player().m_squadCommand.EventAt(0).value, -1);
  EXPECT_EQ(CaCount(ca.sounds, 0x71082B2Bu), 1);
  EXPECT_EQ(Listed(), nullptr);
  EXPECT_EQ(player().m_medkitOffered, 0);
  // Without kits the entry only goes.
  player().m_medkitCount = 0;
  // Added by hand, because the offer step would not make one without kits. It covers kits running
  // out between offer and press.
  ASSERT_TRUE(player().AddCSA(Offer(ContextAction::kMedkitOfferId, ContextAction::kGiveMedkit,
                                    soldier_.get(), nullptr)));
  Use();
  EXPECT_EQ(soldier_->receiver.healed.size(), 1u);
  EXPECT_EQ(Listed(), nullptr);
}

// ---- the demolition charge ----

TEST_F(ContextActionTest, AChargeThroughTheGunScriptIsPlantedEndedAndBackToIdle) {
  Armed(true);
  Bind();
  CaHolder target;
  // The target takes part only through its holder, which is told when the charge is planted.
  ASSERT_TRUE(player().AddCSA(Offer(0x33u, ContextAction::kChargeB, nullptr, &target.object)));
  // While aiming the charge is not in focus: the use button starts nothing.
  player().SetFlags(PlayerFlag::kAimingDownSights);
  Use();
  EXPECT_EQ(Active(), kIdleStateId);
  player().ClearFlags(PlayerFlag::kAimingDownSights);
  player().told.clear();
  Use();
  // Exactly one start message: the blocked press while aiming was cleared from the record, and
  // this press must not send two.
  EXPECT_EQ(CaCount(player().told, PlayerStateEvent::kChargeStart), 1);
  EXPECT_EQ(Active(), kDemoChargeStateId);
  // The gun's script has put the weapon out of the way by the time the use message returns.
  EXPECT_EQ(gunworld::StateOf(player().m_currentWeapon), "Hidden");
  EXPECT_EQ(CaSentCount(target, kCSAMessageActionUsed), 0) << "not before it is planted";
  // Planting takes time and is driven by the gun's script, so the notice may only come after these
  // steps.
  Run(60);
  ASSERT_EQ(CaSentCount(target, kCSAMessageActionUsed), 1) << "planted";
  // The argument is 0 here, unlike the plain use action, which sends the type of the weapon in
  // hand.
  EXPECT_EQ(target.sent.back().a, 0u);
  EXPECT_EQ(Active(), kDemoChargeStateId) << "planted, the state waits for the end";
  player().SendScriptMessage(static_cast<int32_t>(PlayerStateEvent::kChargeEnded), 0);
  EXPECT_EQ(Active(), kIdleStateId);
  // The player is back in idle at once, but the gun needs these further steps before its own
  // script is in Idle again.
  Run(60);
  EXPECT_EQ(gunworld::StateOf(player().m_currentWeapon), "Idle");
}

TEST_F(ContextActionTest, PlantingWhileAimingZoomsBackAndAWeaponWithoutScriptReturnsAtOnce) {
  Armed(true);
  Bind();
  CaHolder target;
  ASSERT_TRUE(player().AddCSA(Offer(0x44u, ContextAction::kChargeA, nullptr, &target.object)));
  // The charge state's own entry, as the use action would bring it.
  player().m_fieldOfView = 55.0f;
  player().SetFlags(PlayerFlag::kAimingDownSights);
  player().m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kAimed, true);
  // Sent by hand, since the use button would refuse a charge while aiming. The argument is the
  // player's address, as with the activate message.
  player().SendScriptMessage(static_cast<int32_t>(PlayerStateEvent::kChargeStart),
                             reinterpret_cast<uintptr_t>(&player()));
  EXPECT_EQ(Active(), kDemoChargeStateId);
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kAimingDownSights));
  // The flag on the weapon and the one on the player must go together, otherwise the gun would
  // still count as aimed while it is put away.
  EXPECT_EQ(player().m_currentWeapon->Flags() & PlayerWeaponFlag::kAimed, 0);
  EXPECT_FLOAT_EQ(player().m_fieldOfViewTarget, 30.0f);
  EXPECT_FLOAT_EQ(player().m_fieldOfViewRate, -45.0f);
  player().SendScriptMessage(static_cast<int32_t>(PlayerStateEvent::kChargeEnded), 0);
  ASSERT_EQ(Active(), kIdleStateId);

  // A weapon whose script cannot take the charge: back to idle at once, and firing works.
  CPlayerWeapon* gun = player().m_currentWeapon;
  ScriptObject* script = gun->ScriptHolder();
  // Taken away for one message only. The state is entered and left within that call, so the player
  // is not stuck waiting for a gun that cannot answer.
  gun->SetScriptHolder(nullptr);
  player().SendScriptMessage(static_cast<int32_t>(PlayerStateEvent::kChargeStart),
                             reinterpret_cast<uintptr_t>(&player()));
  EXPECT_EQ(Active(), kIdleStateId);
  // Put back before the next part, which needs the script to stay in the charge state.
  gun->SetScriptHolder(script);
  // The weapon of a running charge is no longer in hand: the next movement code ends it.
  player().SendScriptMessage(static_cast<int32_t>(PlayerStateEvent::kChargeStart),
                             reinterpret_cast<uintptr_t>(&player()));
  ASSERT_EQ(Active(), kDemoChargeStateId);
  // Changing the weapon does not end the state by itself; the state notices at the next movement
  // code that its weapon is no longer the one in hand.
  player().SetCurrentWeapon(player().m_weaponSlot2);
  EXPECT_EQ(Active(), kDemoChargeStateId);
  player().SendScriptMessage(PlayerMessage::kMoveCode, 0);
  EXPECT_EQ(Active(), kIdleStateId);
  // It goes from the inventory (a mounted gun's weapon given up): at once.
  CPlayerWeapon* sidearm = player().m_currentWeapon;
  // Marks the sidearm as the weapon of a mounted gun. Such a weapon is dropped from the inventory
  // when another comes into hand, so here the change alone ends the charge, without a movement
  // code.
  player().m_mountedGunWeapon = sidearm;
  player().SendScriptMessage(static_cast<int32_t>(PlayerStateEvent::kChargeStart),
                             reinterpret_cast<uintptr_t>(&player()));
  ASSERT_EQ(Active(), kDemoChargeStateId);
  player().SetCurrentWeapon(player().m_weaponSlot1);
  EXPECT_EQ(Active(), kIdleStateId);
  EXPECT_EQ(player().FindWeapon(gunworld::kSidearm), nullptr);
}

// ---- pickups ----

TEST_F(ContextActionTest, PickupsByKindNetworkedAndFull) {
  struct PickupCase {
    const char* name;
    uint32_t kind;
    int32_t amount;
    bool networked;
    bool full;  // health, kits, revives or ammunition at their maximum
    // The value Touch must return. It does not always mean that something was given: networked
    // rows are used up while the player's own numbers stay as they were.
    bool usedUp;
    uint32_t sound;  // 0: none
  };
  const PickupCase cases[] = {
      {"health", 1, 25, false, false, true, 0x66D59CE7u},
      {"health, full", 1, 25, false, true, false, 0},
      {"health, networked", 1, 25, true, false, true, 0},
      {"health, networked and full", 1, 25, true, true, false, 0},
      {"health of 0", 1, 0, false, false, false, 0},
      {"health of -25", 1, -25, false, false, false, 0},
      {"medical kit", 2, 1, false, false, true, 0x1B22BB19u},
      {"medical kit, at the maximum", 2, 1, false, true, false, 0},
      {"gun ammunition", 3, 2, false, false, true, 0x1B22BB19u},
      {"gun ammunition, full", 3, 2, false, true, false, 0},
      {"gun ammunition, networked", 3, 2, true, false, true, 0},
      {"gun ammunition, networked and full", 3, 2, true, true, false, 0},
      {"gun ammunition of 0", 3, 0, false, false, false, 0},
      {"gun ammunition of -3", 3, -3, false, false, false, 0},
      {"grenades", 10, 1, false, false, true, 0x1B22BB19u},
      {"grenades, full", 10, 1, false, true, false, 0},
      {"collectible", 5, 1, false, false, true, 0xC010D445u},
      {"revive", 11, 1, false, false, true, 0x017B24ADu},
      {"revive, at the maximum", 11, 1, false, true, false, 0},
      {"game-mode item, refused", 6, 1, false, false, false, 0},
      {"player item, refused", 7, 1, false, false, false, 0},
      {"no kind", 12, 1, false, false, false, 0},
  };
  Armed(true);
  ca.chooseSecond = true;  // slot 1's gun first
  for (const PickupCase& c : cases) {
    SCOPED_TRACE(c.name);
    ca.networked = c.networked;
    ca.sounds.clear();
    // Starting at 50 leaves room for the 25 of the health rows, so a gain shows as exactly 75.
    player().m_health = c.full ? 100.0f : 50.0f;
    player().m_medkitCount = c.full ? 3 : 1;
    player().m_markers.m_reviveCount = c.full ? player().m_markers.m_reviveMax : 0;
    // Both guns are filled in the full rows, because rounds refused by the first gun would
    // otherwise go to the second. A clip of 5 and a reserve of 25 are full for these guns.
    for (CPlayerWeapon* w : {player().m_weaponSlot1, player().m_weaponSlot2}) {
      w->Weapon()->SetClip(5);
      w->Weapon()->SetReserve(static_cast<int16_t>(c.full ? 25 : 5));
    }
    // The grenade slot has its own limit: 1 in the clip and 3 in reserve count as full.
    player().m_weaponSlot3->Weapon()->SetClip(1);
    player().m_weaponSlot3->Weapon()->SetReserve(static_cast<int16_t>(c.full ? 3 : 0));
    // Taken before the touch, so the checks below compare gains and not totals.
    const int32_t before1 = Rounds(player().m_weaponSlot1);
    const int32_t before3 = Rounds(player().m_weaponSlot3);
    SpawnedSlot* slot = Pickup(c.kind, c.amount);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(Touch(slot), c.usedUp);
    // Compares the whole list, so a sound played twice or an extra one fails as well as a missing
    // one.
    EXPECT_EQ(ca.sounds, c.sound != 0 ? std::vector<uint32_t>{c.sound} : std::vector<uint32_t>{});
    // What was given, off-line only.
    const bool gave = c.usedUp && !c.networked;
    if (c.kind == 1) {
      EXPECT_FLOAT_EQ(player().m_health, gave ? 75.0f : (c.full ? 100.0f : 50.0f));
    }
    if (c.kind == 2) {
      EXPECT_EQ(player().m_medkitCount, gave ? 2 : (c.full ? 3 : 1));
    }
    if (c.kind == 3) {
      // The amount of an ammunition box counts clips, not rounds: 2 clips of 5 give 10.
      EXPECT_EQ(Rounds(player().m_weaponSlot1), before1 + (gave ? 10 : 0)) << "clip 5 x 2";
    }
    if (c.kind == 10) {
      EXPECT_EQ(Rounds(player().m_weaponSlot3), before3 + (gave ? 1 : 0));
    }
    if (c.kind == 5) {
      ASSERT_FALSE(ca.stats.empty());
      EXPECT_EQ(ca.stats.back().id, 11);
    }
    SpawnedObjectPool::Release(slot);
  }
  ca.networked = false;
  // The game modes' answers, once they allow it.
  ca.modeAllows = true;
  // These three kinds go the same way: the mode is asked, and on a yes the item is handed over and
  // the slot is used up. Kind 7 is tried separately because it also depends on the team.
  for (uint32_t kind : {6u, 8u, 9u}) {
    SpawnedSlot* slot = Pickup(kind, 1);
    EXPECT_TRUE(Touch(slot)) << kind;
    SpawnedObjectPool::Release(slot);
  }
  EXPECT_EQ(ca.handed, (std::vector<int32_t>{6, 8, 9}));
  SpawnedSlot* item = Pickup(7, 1);
  // The mode would allow the item now, so the refusal can only come from the team. With the
  // player's own team the same slot is taken.
  player().m_itemTeam = 2;
  EXPECT_FALSE(Touch(item)) << "another team's item";
  player().m_itemTeam = static_cast<uint32_t>(player().GetTeam());
  EXPECT_TRUE(Touch(item));
  SpawnedObjectPool::Release(item);
}

TEST_F(ContextActionTest, AnAmmunitionBoxAsksItsSidesDropTableAndFeedsTheChosenGunFirst) {
  Armed(true);
  struct BoxCase {
    bool axis;
    bool chooseSecond;  // the table answers slot 1's type (its second argument)
    int32_t slot1Gain;
    int32_t slot2Gain;
  };
  // The two rows differ in side and in choice. Without the second choice the table names slot 2's
  // gun, which gets the 10 rounds; with it slot 1's gun gets them.
  const BoxCase cases[] = {{false, false, 0, 10}, {true, true, 10, 0}};
  for (const BoxCase& c : cases) {
    ca.askedAxis.clear();
    ca.chooseSecond = c.chooseSecond;
    // Both guns start each row at 5 + 5 = 10 rounds, with room for 10 more, so only the table's
    // choice decides who is fed.
    for (CPlayerWeapon* w : {player().m_weaponSlot1, player().m_weaponSlot2}) {
      w->Weapon()->SetClip(5);
      w->Weapon()->SetReserve(5);
    }
    SpawnedSlot* slot = Pickup(3, 2);
    // The side of the box is a bit on the slot itself, and it must arrive at the drop table as its
    // first argument.
    if (c.axis) slot->flags |= SpawnedSlot::kAxisBit;
    EXPECT_TRUE(Touch(slot));
    EXPECT_EQ(ca.askedAxis, std::vector<bool>{c.axis});
    EXPECT_EQ(Rounds(player().m_weaponSlot1), 10 + c.slot1Gain);
    EXPECT_EQ(Rounds(player().m_weaponSlot2), 10 + c.slot2Gain);
    SpawnedObjectPool::Release(slot);
  }
  // The first full: the second takes the rounds.
  player().m_weaponSlot2->Weapon()->SetReserve(25);
  // The table still names slot 2's gun, which is full now. Slot 1 stands at 20 after the last row,
  // so one clip brings it to 25.
  ca.chooseSecond = false;
  SpawnedSlot* slot = Pickup(3, 1);
  const int32_t before = Rounds(player().m_weaponSlot1);
  EXPECT_TRUE(Touch(slot));
  EXPECT_EQ(Rounds(player().m_weaponSlot1), before + 5);
  SpawnedObjectPool::Release(slot);
  // One gun slot: that gun; none: nothing.
  CPlayerWeapon* second = player().m_weaponSlot2;
  // With a single gun there is nothing to choose, so the drop table must not be asked at all.
  player().m_weaponSlot2 = nullptr;
  ca.askedAxis.clear();
  slot = Pickup(3, 1);
  player().m_weaponSlot1->Weapon()->SetReserve(5);
  EXPECT_TRUE(Touch(slot));
  EXPECT_TRUE(ca.askedAxis.empty());
  CPlayerWeapon* first = player().m_weaponSlot1;
  // Without any gun the box is refused and stays in the pool for someone else.
  player().m_weaponSlot1 = nullptr;
  EXPECT_FALSE(Touch(slot));
  // Both pointers are put back so that the player has its weapons again when the test ends.
  player().m_weaponSlot1 = first;
  player().m_weaponSlot2 = second;
  SpawnedObjectPool::Release(slot);
}

TEST_F(ContextActionTest, AWeaponPickupOfACarriedTypeIsGivenInStepsAndUsedUpSilentlyAtZero) {
  Armed(true);
  CPlayerWeapon* rifle = player().m_weaponSlot1;
  // The rifle holds 5 + 15 = 20 of its 30 rounds, so it can take only 10 of the 30 offered. Here
  // the amount counts rounds, not clips.
  rifle->Weapon()->SetClip(5);
  rifle->Weapon()->SetReserve(15);
  // An arbitrary mark that must come back through the use-up call further down.
  const uintptr_t owner = 0x5150;
  SpawnedSlot* slot = Pickup(4, 30, gunworld::kRifle, owner);
  // Answers false, since 20 rounds are left; they stay in the slot's description for the next
  // touch.
  EXPECT_FALSE(Touch(slot));
  EXPECT_EQ(Rounds(rifle), 30);
  EXPECT_EQ(static_cast<int32_t>(slot->description.words[0]), 20);
  // Down to 5 rounds, there is room for all 20 that are left. The slot is empty after this touch,
  // yet it is not reported as used up until the next one.
  rifle->Weapon()->SetReserve(0);
  EXPECT_FALSE(Touch(slot));
  EXPECT_EQ(Rounds(rifle), 25);
  EXPECT_EQ(static_cast<int32_t>(slot->description.words[0]), 0);
  EXPECT_EQ(CaCount(ca.sounds, 0x1B22BB19u), 2);
  ca.sounds.clear();
  // Emptied, it is used up at the next touch, without a sound, through the pickup check.
  ASSERT_TRUE(ca.HasActiveSpawnedObjects());
  // Taken before the full pickup path runs: the player finds the slot by its object, sees that it
  // is used up and has it released. The slot pointer must not be used after that.
  const int32_t active = SpawnedObjectPool::ActiveCount();
  (player().*CaSteps::kTryPickUp)(slot->Object());
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), active - 1);
  EXPECT_EQ(ca.usedUp, std::vector<uintptr_t>{owner});
  EXPECT_TRUE(ca.sounds.empty());

  // Negative amounts give nothing and stay; a gun being put away takes nothing.
  slot = Pickup(4, -5, gunworld::kRifle);
  EXPECT_FALSE(Touch(slot));
  EXPECT_EQ(Rounds(rifle), 25);
  rifle->SendScriptMessage(static_cast<int32_t>(GunScriptEvent::kHolster), 0);
  ASSERT_EQ(gunworld::StateOf(rifle), "SwappingOut");
  // The rifle has 25 of 30 rounds, so there would be room for these 5; the refusal comes only from
  // the gun being put away.
  slot->description.words[0] = 5;
  EXPECT_FALSE(Touch(slot));
  EXPECT_EQ(Rounds(rifle), 25);
  // Networked: used up while the gun can take rounds, given nothing.
  Run(60);
  ca.networked = true;
  // Reported as used up although the rifle stays at 25. Only the answer counts for this player in
  // a networked game, not the rounds.
  EXPECT_TRUE(Touch(slot));
  EXPECT_EQ(Rounds(rifle), 25);
  // An empty gun slot: nothing at all.
  ca.networked = false;
  CPlayerWeapon* sidearm = player().m_weaponSlot2;
  // Slot 2 is emptied although the pickup is for the rifle in slot 1: one empty gun slot is enough
  // to turn the whole pickup down.
  player().m_weaponSlot2 = nullptr;
  EXPECT_FALSE(Touch(slot));
  EXPECT_EQ(Rounds(rifle), 25);
  player().m_weaponSlot2 = sidearm;
  SpawnedObjectPool::Release(slot);
}

TEST_F(ContextActionTest, AnUncarriedWeaponIsOfferedAndTheUseButtonSwapsIt) {
  Armed(true);
  Bind();
  // Not offered on a gun, nor with a weapon in hand that does not allow it.
  SpawnedSlot* slot = Pickup(4, 12, gunworld::kAuto, 0);
  player().SetFlags(PlayerFlag::kOnMountedGun);
  EXPECT_FALSE(Touch(slot));
  player().ClearFlags(PlayerFlag::kOnMountedGun);
  player().m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kActionA, false);
  EXPECT_FALSE(Touch(slot));
  EXPECT_EQ(player().m_contextActions.Count(), 0);
  player().m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kActionA, true);
  // Touching a weapon again each frame must not fill the list. Three touches leave one entry.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Touch(slot)) << "never used up";
  ASSERT_EQ(player().m_contextActions.Count(), 1);
  // The entry is listed under the weapon type, so the type serves as its id.
  const CSAEntry* entry = player().m_contextActions.Find(gunworld::kAuto);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, ContextAction::kSwapWeapon);
  EXPECT_EQ(entry->priority, 8);
  EXPECT_EQ(entry->actionHash, ContextAction::kSwapAction);
  // The target is the object in the pool, so the swap knows which slot the player is standing at.
  EXPECT_EQ(entry->target.get(), slot->Object());
  EXPECT_FLOAT_EQ(entry->position.y, 2.0f);
  EXPECT_NE(entry->text[0], u'\0');
  // The entry has no position in the eye's way; put it there and press use.
  ASSERT_NE(player().UpdateContextAction(), nullptr);
  Use();
  EXPECT_NE(player().FindWeapon(gunworld::kAuto), nullptr);
  // The entry leaves the list once the swap is done. Whatever slot is still active after that is
  // released in the tear-down.
  EXPECT_EQ(player().m_contextActions.Find(gunworld::kAuto), nullptr);
}

// ---- regeneration ----

TEST_F(ContextActionTest, RegenerationFrames) {
  // Health returns only below a third of the maximum, while standing still and after the delay. At
  // a rate of 10 a frame gives 10 x 6 / 59.94 = 1.001, so 30 reaches 32.002 in two frames. From
  // 33.2 one frame gives 34.201, which is above a third, and the gain stops.
  struct RegenCase {
    const char* name;
    float health;
    // In seconds. Five frames take 0.5005 s and so use up a delay of 0.5, but the frame in which
    // it ends gives nothing yet; the sixth brings 30 to 31.001.
    float delay;
    float rate;
    // Moving holds the delay where it is, so the moving rows still end with 0.5.
    float speedPerTick;
    bool multiplayer;
    int32_t shellShockPhase;
    int frames;
    float healthAfter;
    // Two beats in 14 frames, one at the seventh and one at the fourteenth. The shorter rows stop
    // before the seventh and expect none, even where health is low.
    int heartbeats;
    float delayAfter;
  };
  // Six ticks a frame (0.1001 s): the heartbeat's 0.66 s is reached at the seventh frame.
  const RegenCase cases[] = {
      {"40 %", 40.0f, 0.0f, 10.0f, 0.0f, false, 0, 5, 40.0f, 0, 0.0f},
      {"30 %, still, no delay", 30.0f, 0.0f, 10.0f, 0.0f, false, 0, 2, 32.002f, 0, 0.0f},
      {"30 %, the delay ends in the fifth frame", 30.0f, 0.5f, 10.0f, 0.0f, false, 0, 5, 30.0f,
       0, 0.0f},
      {"30 %, the sixth frame gains", 30.0f, 0.5f, 10.0f, 0.0f, false, 0, 6, 31.001f, 0, 0.0f},
      {"a third: stops above it", 33.2f, 0.0f, 10.0f, 0.0f, false, 0, 3, 34.201f, 0, 0.0f},
      {"moving: the heartbeat only", 30.0f, 0.5f, 10.0f, 0.01f, false, 0, 14, 30.0f, 2, 0.5f},
      {"dazed and moving: nothing", 30.0f, 0.5f, 10.0f, 0.01f, false, 1, 14, 30.0f, 0, 0.5f},
      {"multiplayer", 30.0f, 0.0f, 10.0f, 0.0f, true, 0, 14, 30.0f, 2, 0.0f},
      {"negative rate", 30.0f, 0.0f, -10.0f, 0.0f, false, 0, 3, 30.0f, 0, 0.0f},
      {"non-finite rate", 30.0f, 0.0f, std::numeric_limits<float>::infinity(), 0.0f, false, 0, 3, 30.0f, 0, 0.0f},
  };
  for (const RegenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ca.cues.clear();
    player().m_health = c.health;
    player().m_regenDelay = c.delay;
    player().m_regenRate = c.rate;
    player().m_velocity = RQ::Vector3(c.speedPerTick, 0.0f, 0.0f);
    player().m_isMultiplayer = c.multiplayer ? 1 : 0;
    player().m_shellShock.phase = c.shellShockPhase;
    // Started from 0 in each row, since the time left over from the row before would bring the
    // first beat too early.
    player().m_heartbeatTime = 0.0f;
    // Calls the health step directly with six ticks, without the rest of the player's update.
    for (int f = 0; f < c.frames; ++f) (player().*CaSteps::kHealth)(6.0f);
    EXPECT_NEAR(player().m_health, c.healthAfter, 2e-3f);
    EXPECT_EQ(CaCount(ca.cues, 25), c.heartbeats);
    EXPECT_NEAR(player().m_regenDelay, c.delayAfter, 1e-6f);
    EXPECT_EQ(player().m_deathLatched, 0);
  }
  // Both could keep the player out of the normal path, so they are cleared before the death check.
  player().m_isMultiplayer = 0;
  player().m_shellShock.phase = 0;
  // At 0 the player dies once, however many frames follow, until a new life clears the latch.
  player().m_health = 0.0f;
  player().told.clear();
  // Four frames at 0 health against one message: the first sets the latch, and the others find it
  // set and send nothing more.
  for (int f = 0; f < 4; ++f) (player().*CaSteps::kHealth)(6.0f);
  EXPECT_EQ(player().m_deathLatched, 1);
  EXPECT_EQ(CaCount(player().told, 0x21u), 1);
}

}  // namespace
