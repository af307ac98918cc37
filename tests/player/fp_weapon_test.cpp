// The first-person weapon object in a Bullet world with its generated types: its set-up and
// script by weapon class, its event entry, the eight pending ejections thrown in order, its
// visibility, the firing position from the muzzle joint or the camera, reloads, recoil and
// the muzzle flash, and a hundred weapons and arms made and released leaving every pool as
// it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fp_world.h"
#include "object/spawning/spawned_objects.h"

namespace {

using fpworld::Heard;

class FpWeapon : public ::testing::Test, protected fpworld::World {
 protected:
  void SetUp() override { World::SetUp(); }
  void TearDown() override { World::TearDown(); }

  // The live thrown objects in the order they were made.
  static std::vector<CThrownObject*> ThrownInOrder() {
    const ObjectPool& pool = ThrownObjectPool();
    std::vector<std::pair<uint64_t, CThrownObject*>> live;
    for (int32_t i = 0; i < pool.Capacity(); ++i) {
      const PoolElementHeader* header = pool.Header(i);
      if (header == nullptr || header->m_serial == 0) continue;
      auto* object = dynamic_cast<CThrownObject*>(header->m_pObject);
      if (object != nullptr) live.emplace_back(header->m_serial, object);
    }
    std::sort(live.begin(), live.end());
    std::vector<CThrownObject*> objects;
    for (const auto& entry : live) objects.push_back(entry.second);
    return objects;
  }
  static int32_t ModelOf(const CStaticObject* object) {
    for (int32_t model : {fpworld::kShellModel, fpworld::kClipModel}) {
      const StaticObjectTypeRecord* record = StaticObjectTypes_Find(model);
      if (record != nullptr && object->ModelInstance() == &record->modelInstance) return model;
    }
    return 0;
  }
  static void ExpectNear(const RQ::Vector3& got, const RQ::Vector3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
  }
};

TEST_F(FpWeapon, InitGivesTheWeaponAHiddenFiringPartItsSkinAndItsHangingFlash) {
  CPlayerWeapon bare;
  EXPECT_EQ(bare.Flags(), PlayerWeaponFlag::kReloading);
  EXPECT_EQ(bare.Weapon(), nullptr);
  EXPECT_FALSE(bare.CanReload());

  CPlayerArms* arms = MakeArms();
  player().m_arms = arms;
  const int32_t weaponsBefore = WeaponPool().Used();
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun, 12);
  ASSERT_NE(weapon, nullptr);
  CWeapon* firing = weapon->Weapon();
  ASSERT_NE(firing, nullptr);
  EXPECT_EQ(WeaponPool().Used(), weaponsBefore + 1);
  EXPECT_FALSE(firing->IsVisible());
  EXPECT_EQ(firing->TypeId(), fpworld::kGun);
  EXPECT_EQ(firing->Owner(), &player());
  EXPECT_EQ(firing->Clip() + firing->Reserve(), 12);
  EXPECT_EQ(weapon->Owner(), &player());
  EXPECT_EQ(weapon->OwnerPlayer(), &player());
  // Bits 0, 1 and 5 cleared, the reloading bit as construction left it.
  EXPECT_EQ(weapon->Flags(), PlayerWeaponFlag::kReloading);
  RenderNode* node = weapon->GetRenderNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->SkinFlag(0), 1);
  EXPECT_EQ(node->SkinFlag(1), 1);
  EXPECT_EQ(node->SkinIndex(), 3);
  EXPECT_EQ(node->AsSkinnedNode()->DrawFlag(), 1);
  // The gun's script, bound to the weapon and the player's arms.
  fpworld::RecordingScript* script = fpworld::ScriptOf(*weapon);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->classHash, Crc32String(kWeaponScriptClass));
  EXPECT_EQ(script->binds, 1);
  EXPECT_EQ(script->BoundWeapon(), weapon);
  EXPECT_EQ(script->BoundArms(), arms);
  EXPECT_EQ(weapon->ScriptHolder(), weapon->Script());
  // The flash hangs at its point, hidden, its model marked.
  CStaticObject* flash = weapon->MuzzleFlash();
  ASSERT_NE(flash, nullptr);
  EXPECT_FALSE(flash->IsVisible());
  ASSERT_NE(flash->RenderNodeOf(), nullptr);
  EXPECT_EQ(flash->RenderNodeOf()->ModelFlag() & 4, 4);
  SceneRoot::FlushSceneOps();
  EXPECT_EQ(flash->Parent(), weapon);
  // No recoil step: no solver.
  EXPECT_FALSE(weapon->HasWeaponSolver());
  weapon->SetSolverWeight(0.5f);
  EXPECT_EQ(weapon->GetAnimGraph()->m_solvers->Magazine().angle, 0.0f);
  // The display name: the record's text; none for an id without a record.
  EXPECT_NE(weapon->GetDisplayNameText(), nullptr);
  CPlayerWeapon unbound;
  unbound.SetWeaponType(0x99);
  EXPECT_EQ(std::u16string(unbound.GetDisplayNameText()), u"");
  EXPECT_EQ(GetWeaponDisplayName(0x99), nullptr);
}

TEST_F(FpWeapon, AFullWeaponsPoolFailsInitAndEveryReaderStaysSafe) {
  std::vector<CWeapon*> taken;
  while (CWeapon* weapon = CreateWeapon(fpworld::kGun, nullptr, 0)) taken.push_back(weapon);
  EXPECT_EQ(static_cast<int32_t>(taken.size()), kWeaponPoolCapacity);
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun, fpworld::kMaxRounds, false);
  ASSERT_NE(weapon, nullptr);
  EXPECT_FALSE(weapon->Init(fpworld::kGun, 10, &player()));
  EXPECT_EQ(weapon->Weapon(), nullptr);
  EXPECT_EQ(weapon->Script(), nullptr);
  player().m_currentWeapon = weapon;
  EXPECT_EQ(player().GetCurrentWeapon(), nullptr);
  EXPECT_FALSE(weapon->CanReload());
  for (int32_t event : {50, 53, 56, 58, 65}) weapon->SendScriptMessage(event, 1);
  weapon->SetFireState(2, 127.0f);
  weapon->SetShown(true);
  weapon->Update(1.0f);
  weapon->PostPhysicsUpdate(1.0f);
  for (CWeapon* w : taken) ReleaseWeapon(w);
  DeferredRelease::FlushAll();
  // Room again: the next Init succeeds.
  EXPECT_TRUE(weapon->Init(fpworld::kGun, 10, &player()));
  EXPECT_EQ(player().GetCurrentWeapon(), weapon->Weapon());
}

TEST_F(FpWeapon, TheScriptClassFollowsTheWeaponClass) {
  struct Row {
    uint32_t type;
    bool multiplayer;
    const char* script;  // null: none
  };
  const Row rows[] = {{fpworld::kGun, false, kWeaponScriptClass},
                      {fpworld::kGun, true, kWeaponScriptClass},
                      {fpworld::kMountedGun, false, kMountedGunScriptClass},
                      {fpworld::kGrenade, true, kGrenadeScriptClass},
                      {fpworld::kInventory, false, kInventoryScriptClass},
                      {fpworld::kInventory, true, nullptr},
                      {fpworld::kNoScript, false, nullptr},
                      {fpworld::kBare, false, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + (row.multiplayer ? " multiplayer" : ""));
    services.multiplayer = row.multiplayer;
    const int32_t before = ScriptObjectPool_InUse();
    CPlayerWeapon* weapon = MakeWeapon(row.type);
    ASSERT_NE(weapon, nullptr);
    fpworld::RecordingScript* script = fpworld::ScriptOf(*weapon);
    EXPECT_EQ(script != nullptr, row.script != nullptr);
    EXPECT_EQ(ScriptObjectPool_InUse(), before + (row.script != nullptr ? 1 : 0));
    if (script != nullptr) {
      EXPECT_EQ(script->classHash, Crc32String(row.script));
      // No arms: the weapon side only.
      EXPECT_EQ(script->BoundWeapon(), weapon);
      EXPECT_EQ(script->BoundArms(), nullptr);
    }
    Release(weapon);
    EXPECT_EQ(ScriptObjectPool_InUse(), before);
  }
  // The names match the classes the scripts register under.
  EXPECT_STREQ(WeaponScriptClassFor(0x985ed31cu, true), kWeaponScriptClass);
  EXPECT_STREQ(WeaponScriptClassFor(0xefd23667u, false), kGrenadeScriptClass);
  EXPECT_EQ(WeaponScriptClassFor(0u, false), nullptr);
}

// One event's case: the weapon, the state it starts from, and what it leads to.
struct FpEventRow {
  const char* what;
  uint32_t type = fpworld::kGun;
  int32_t event = 0;
  uintptr_t argument = 0;
  int16_t clip = 3;
  int16_t reserve = 10;
  int32_t squadMode = 0;
  bool aiming = false;
  bool multiplayer = false;
  int32_t filled = 0;  // pending ejections already queued
  // What follows.
  PlayerWeaponEjection queued{};  // the first free record's new value (none: type 0)
  int16_t clipAfter = 3;
  int16_t reserveAfter = 10;
  bool scriptHears = true;
  std::vector<int32_t> scriptAlsoHears{};  // before the event itself
  float refireAfter = 0.0f;
  bool flag4After = false;
  int32_t droppedRounds = 0;
};

TEST_F(FpWeapon, TheEventEntryActsBeforeTheScriptHearsEachEvent) {
  const uint32_t shell = kEjectKindShell;
  // The owner at (1, 2, 3), tipped a quarter about x: his up axis is the world's y.
  RQ::Matrix4 owner;
  RQ::Matrix4::MakeRotationX(-1.5707964f, owner);
  owner.m[12] = 1.0f;
  owner.m[13] = 2.0f;
  owner.m[14] = 3.0f;
  owner.m[15] = 1.0f;
  player().SetWorldMatrix(owner);
  const FpEventRow rows[] = {
      {"50 with rounds to spare", fpworld::kGun, 50, 0, 3, 10, 0, false, false, 0,
       {0, fpworld::kShellModel}},
      {"50 on the last round of a bank with FireLast", fpworld::kGun, 50, 0, 1, 10, 0, false,
       false, 0, {shell, fpworld::kClipModel}, 1},
      {"50 on the last round in squad-command mode 2", fpworld::kGun, 50, 0, 1, 10, 2, false,
       false, 0, {shell, fpworld::kShellModel}, 1},
      {"50 on the last round without FireLast", fpworld::kPlain, 50, 0, 1, 10, 0, false, false, 0,
       {0, fpworld::kShellModel}, 1},
      {"50 with eight records in use", fpworld::kGun, 50, 0, 3, 10, 0, false, false, 8, {}},
      {"50 through the scope", fpworld::kGun, 50, 0, 3, 10, 0, true, false, 0, {}, 3, 10, false},
      {"50 aiming with no scope", fpworld::kPlain, 50, 0, 3, 10, 0, true, false, 0,
       {0, fpworld::kShellModel}},
      {"53 with ReloadAddBullet: one round", fpworld::kGun, 53, 0, 3, 10, 0, false, false, 0, {},
       4, 9},
      {"53 without it: the clip", fpworld::kPlain, 53, 0, 3, 10, 0, false, false, 0, {}, 5, 8},
      {"56 with 0", fpworld::kGun, 56, 0, 3, 10, 0, false, false, 0, {}, 3, 10, true, {}, 0.0f,
       true},
      {"56 with 1", fpworld::kGun, 56, 1, 3, 10, 0, false, false, 0, {}, 3, 10, true, {},
       static_cast<float>(fpworld::kRefireDelay), false},
      {"58 off-line", fpworld::kGun, 58, 0, 3, 10, 0, false, false, 0, {}, 3, 10, true, {}, 0.0f},
      {"58 with an empty clip", fpworld::kGun, 58, 0, 0, 10, 0, false, true, 0, {}, 0, 10, true,
       {}, 0.0f},
      {"58 with an empty reserve", fpworld::kGun, 58, 0, 3, 0, 0, false, true, 0, {}, 2, 0, true,
       {}, static_cast<float>(fpworld::kRefireDelay), false, 1},
      {"58 with a full reserve", fpworld::kGun, 58, 0, 3, 10, 0, false, true, 0, {}, 2, 10, true,
       {PlayerWeaponEvent::kReload}, static_cast<float>(fpworld::kRefireDelay), false, 1},
      {"65", fpworld::kGun, 65, 0, 3, 10, 0, false, false, 0, {}, 3, 10, true},
      {"an event of the script's own", fpworld::kGun, 24, 0, 3, 10},
  };
  for (const FpEventRow& row : rows) {
    SCOPED_TRACE(row.what);
    services.multiplayer = row.multiplayer;
    services.squadMode = row.squadMode;
    CPlayerWeapon* weapon = MakeWeapon(row.type);
    ASSERT_NE(weapon, nullptr);
    CWeapon* firing = weapon->Weapon();
    ASSERT_NE(firing, nullptr);
    firing->SetClip(row.clip);
    firing->SetReserve(row.reserve);
    firing->SetBurstCount(3);
    firing->SetFireState(kWeaponFireSingle, 0.5f, -1.0f);
    if (row.aiming) {
      player().SetFlags(PlayerFlag::kAimingDownSights);
    } else {
      player().ClearFlags(PlayerFlag::kAimingDownSights);
    }
    for (int32_t i = 0; i < row.filled; ++i) weapon->SendScriptMessage(50, 0);
    const PlayerWeaponEjection before =
        row.filled < kWeaponPendingEjections ? weapon->PendingEjection(row.filled)
                                             : PlayerWeaponEjection{};
    // A script made with the weapon (the plain gun has none): a listener stands in.
    fpworld::ListeningHolder listener;
    if (weapon->Script() == nullptr) weapon->SetScriptHolder(&listener.record);
    std::vector<Heard>* heard = weapon->Script() != nullptr ? &fpworld::ScriptOf(*weapon)->heard
                                                            : &listener.Messages();
    heard->clear();
    const int32_t spawnedBefore = SpawnedObjectPool::ActiveCount();

    weapon->SendScriptMessage(row.event, row.argument);

    if (row.filled < kWeaponPendingEjections) {
      const PlayerWeaponEjection& now = weapon->PendingEjection(row.filled);
      const PlayerWeaponEjection& want = row.queued.objectType != 0 ? row.queued : before;
      EXPECT_EQ(now.kind, want.kind);
      EXPECT_EQ(now.objectType, want.objectType);
    }
    EXPECT_EQ(firing->Clip(), row.clipAfter);
    EXPECT_EQ(firing->Reserve(), row.reserveAfter);
    std::vector<Heard> expected;
    for (int32_t id : row.scriptAlsoHears) expected.push_back({id, 0});
    if (row.scriptHears) expected.push_back({row.event, row.argument});
    EXPECT_EQ(*heard, expected);
    if (row.event == 56 || row.event == 58) {
      EXPECT_EQ(firing->RefireTimer(), row.refireAfter);
      EXPECT_EQ((firing->FlagsB() & CWeapon::kScriptFlag4) != 0, row.flag4After);
    }
    if (row.event == 53) {
      EXPECT_TRUE((weapon->Flags() & PlayerWeaponFlag::kReloading) != 0);
    }
    if (row.event == 65) {
      EXPECT_EQ(firing->BurstCount(), 0);
      EXPECT_EQ(firing->FireState(), kWeaponFireHolding);
      EXPECT_EQ(firing->ThrowStrength(), 0.5f);
    }
    EXPECT_EQ(SpawnedObjectPool::ActiveCount(), spawnedBefore + row.droppedRounds);
    if (row.droppedRounds > 0) {
      // Unturned (the pool keeps its axes of unit length), 2 m along the owner's up axis:
      // the third row of his matrix, which is turned onto the world's y here.
      SpawnedSlot* slot = SpawnedObjectPool::GetActiveHead();
      ASSERT_NE(slot, nullptr);
      const RQ::Matrix4& at = slot->Object()->WorldMatrix();
      ExpectNear(at.Row(0), RQ::Vector3(1.0f, 0.0f, 0.0f), "dropped round's x axis");
      ExpectNear(at.Row(2), RQ::Vector3(0.0f, 0.0f, 1.0f), "dropped round's z axis");
      ExpectNear(at.Row(3), RQ::Vector3(1.0f, 4.0f, 3.0f), "dropped round");
      SpawnedObjectPool::Release(slot);
      DeferredRelease::FlushAll();
    }
    weapon->SetScriptHolder(weapon->Script());
    Release(weapon);
  }
  player().ClearFlags(PlayerFlag::kAimingDownSights);
}

TEST_F(FpWeapon, Event51GoesToThePlayerWithItsPointerSizedRecord) {
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
  const uintptr_t record = static_cast<uintptr_t>(0x7FEDCBA987654320ull);
  weapon->SendScriptMessage(51, record);
  EXPECT_EQ(player().heard, (std::vector<Heard>{{51, record}}));
  EXPECT_EQ(fpworld::ScriptOf(*weapon)->heard, (std::vector<Heard>{{51, record}}));
}

TEST_F(FpWeapon, EightEjectionsAreThrownInRecordOrderAndANinthShotKeepsItsCase) {
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
  CWeapon* firing = weapon->Weapon();
  // The owner stands moved and turned; the weapon with him.
  RQ::Matrix4 place;
  place.Identity();
  place.SetRotationZ(0.5f);
  place.m[12] = 4.0f;
  place.m[13] = -2.0f;
  place.m[14] = 1.0f;
  weapon->SetWorldMatrix(place);
  // Clip counts that alternate the case kinds: the last round throws the clip, spinning.
  const int16_t clips[kWeaponPendingEjections] = {5, 1, 4, 1, 1, 3, 2, 1};
  std::vector<int32_t> models;
  for (int16_t clip : clips) {
    firing->SetClip(clip);
    weapon->SendScriptMessage(50, 0);
    models.push_back(clip == 1 ? fpworld::kClipModel : fpworld::kShellModel);
  }
  firing->SetClip(2);
  weapon->SendScriptMessage(50, 0);
  for (int32_t i = 0; i < kWeaponPendingEjections; ++i) {
    EXPECT_EQ(weapon->PendingEjection(i).objectType, static_cast<uint32_t>(models[i])) << i;
  }
  const int32_t before = ThrownObjectPool().Used();
  weapon->PostPhysicsUpdate(1.0f);
  EXPECT_EQ(ThrownObjectPool().Used(), before + kWeaponPendingEjections);
  for (int32_t i = 0; i < kWeaponPendingEjections; ++i) {
    EXPECT_EQ(weapon->PendingEjection(i).objectType, 0u) << i;
  }
  // The ejection point (the JO_shell joint, offset (0.05, 0.3, 0.08)) in the world.
  RQ::Vector3 point;
  RQ::Matrix4::TransformPoint(RQ::Vector3(0.05f, 0.3f, 0.08f), place, point);
  const std::vector<CThrownObject*> thrown = ThrownInOrder();
  ASSERT_EQ(thrown.size(), static_cast<size_t>(kWeaponPendingEjections));
  for (size_t i = 0; i < thrown.size(); ++i) {
    SCOPED_TRACE(i);
    CThrownObject* object = thrown[i];
    EXPECT_EQ(ModelOf(object), models[i]);
    EXPECT_EQ(object->GetCollisionLayer(), 255);
    EXPECT_EQ(object->State(), kThrownMoving);
    ASSERT_NE(object->RenderNodeOf(), nullptr);
    EXPECT_EQ(object->RenderNodeOf()->ModelFlag() & 8, 8);
    ExpectNear(object->WorldMatrix().Row(3), point, "placement");
    if (models[i] == fpworld::kClipModel) {
      // Unturned, the case's own velocity turned by the weapon's placement (its rotation
      // ranges are 0), spinning at 35 about an axis in its range.
      const float v[3] = {0.005f * 59.94f, -0.008f * 59.94f, 0.018f * 59.94f};
      const float c = std::cos(0.5f), s = std::sin(0.5f);
      ExpectNear(object->Velocity(), RQ::Vector3(v[0] * c - v[1] * s, v[0] * s + v[1] * c, v[2]),
                 "case velocity");
      EXPECT_EQ(object->SpinSpeed(), 35.0f);
      EXPECT_GE(object->SpinAxis().x, 0.8f);
      EXPECT_LT(object->SpinAxis().x, 1.0f);
      EXPECT_EQ(object->SpinAxis().y, 0.0f);
      EXPECT_GE(object->SpinAxis().z, 0.0f);
      EXPECT_LT(object->SpinAxis().z, 0.2f);
    } else {
      // A random turn: the velocity's length is the range's (minimum = maximum here).
      const float length = std::sqrt(0.01f * 0.01f + 0.02f * 0.02f + 0.03f * 0.03f) * 59.94f;
      EXPECT_NEAR(std::sqrt(object->Velocity().LengthSq()), length, 1e-4f);
      EXPECT_EQ(object->SpinSpeed(), 0.0f);
    }
  }
  // Nothing was left to throw a second time.
  weapon->PostPhysicsUpdate(1.0f);
  EXPECT_EQ(ThrownObjectPool().Used(), before + kWeaponPendingEjections);
}

TEST_F(FpWeapon, AnUnspawnableOrNonFiniteEjectionThrowsNothingAndIsEmptied) {
  for (uint32_t type : {fpworld::kBare, fpworld::kNoScript}) {
    SCOPED_TRACE(type);
    CPlayerWeapon* weapon = MakeWeapon(type);
    weapon->SendScriptMessage(50, 0);
    ASSERT_NE(weapon->PendingEjection(0).objectType, 0u);
    const int32_t thrown = ThrownObjectPool().Used();
    const int32_t statics = StaticObjectPool().Used();
    weapon->PostPhysicsUpdate(1.0f);
    DeferredRelease::FlushAll();
    EXPECT_EQ(weapon->PendingEjection(0).objectType, 0u);
    EXPECT_EQ(ThrownObjectPool().Used(), thrown);
    EXPECT_EQ(StaticObjectPool().Used(), statics);
  }
}

TEST_F(FpWeapon, TheWeaponIsDrawnOnlyWhileShownAndNotHiddenWithTheArms) {
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kPlain);
  RenderNode* node = weapon->GetRenderNode();
  ASSERT_NE(node, nullptr);
  struct Row {
    bool shown, hidden;
    uint8_t drawn;
  };
  for (const Row& row : {Row{false, false, 0}, Row{true, false, 1}, Row{true, true, 0},
                         Row{false, true, 0}, Row{true, false, 1}}) {
    weapon->SetShown(row.shown);
    weapon->SetHeldHidden(row.hidden);
    weapon->PostPhysicsUpdate(1.0f);
    EXPECT_EQ(node->ConstructorByte(), row.drawn) << row.shown << row.hidden;
    EXPECT_EQ((weapon->Weapon()->FlagsA() & CWeapon::kNotifyAmmoArrival) != 0, row.shown);
  }
  // The player's hidden flag alone sets the bit and the arms' byte; clearing it needs arms.
  CPlayerArms* arms = MakeArms();
  player().m_arms = arms;
  player().AddToInventory(weapon);
  player().SetFlags(PlayerFlag::kHidden);
  EXPECT_TRUE(weapon->IsHeldHidden());
  EXPECT_TRUE(arms->IsHidden());
  EXPECT_TRUE(player().IsInventoryWeaponHidden(0));
  player().ClearFlags(PlayerFlag::kHidden);
  EXPECT_FALSE(weapon->IsHeldHidden());
  EXPECT_FALSE(player().AreArmsHidden());
}

TEST_F(FpWeapon, TheFiringPositionComesFromTheCameraAndTheMountedGunsFromItsMuzzle) {
  // The camera looks along -x from (10, 0, 2).
  CGameObject camera;
  RQ::Matrix4 view;
  view.Identity();
  view.SetRotationZ(1.5707964f);
  view.m[12] = 10.0f;
  view.m[14] = 2.0f;
  camera.SetWorldMatrix(view);
  ASSERT_TRUE(QueueAddCamera(&camera));
  player().m_cameraIndex = 0;
  // The weapon turned a quarter about z and moved to (1, 2, 3).
  RQ::Matrix4 place;
  place.Identity();
  place.SetRotationZ(1.5707964f);
  place.m[12] = 1.0f;
  place.m[13] = 2.0f;
  place.m[14] = 3.0f;
  // Hand-computed: the first muzzle (0, 0.8, 0.05) turned a quarter is (-0.8, 0, 0.05); the
  // small skeleton's flash muzzle (0, 0.6, 0) is (-0.6, 0, 0); the muzzle's forward axis is -x.
  struct Row {
    const char* what;
    uint32_t type;
    int32_t joint;  // the hash the muzzle index names, 0: none
    RQ::Vector3 reference;
    bool fromCamera;
    RQ::Vector3 muzzle;
    RQ::Vector3 direction;
  };
  const RQ::Vector3 eye(10.0f, 0.0f, 2.0f);
  const RQ::Vector3 look = view.Row(1);
  const Row rows[] = {
      {"a gun", fpworld::kGun, static_cast<int32_t>(kWeaponMuzzleJointA),
       RQ::Vector3(0.2f, 2.0f, 3.05f), true, eye, look},
      {"the fallback joint", fpworld::kPlain, static_cast<int32_t>(kWeaponMuzzleJointB),
       RQ::Vector3(0.4f, 2.0f, 3.0f), true, eye, look},
      {"no muzzle joint", fpworld::kBare, 0, RQ::Vector3(0.0f, 0.0f, 0.0f), true, eye, look},
      {"the mounted gun", fpworld::kMountedGun, static_cast<int32_t>(kWeaponMuzzleJointA),
       RQ::Vector3(0.2f, 2.0f, 3.05f), false, RQ::Vector3(0.2f, 2.0f, 3.05f),
       RQ::Vector3(-1.0f, 0.0f, 0.0f)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CPlayerWeapon* weapon = MakeWeapon(row.type);
    weapon->SetWorldMatrix(place);
    CWeapon* firing = weapon->Weapon();
    const RQ::Vector3 old(7.0f, 7.0f, 7.0f);
    firing->SetMuzzlePosition(old);
    // Not shown: nothing moves.
    weapon->Update(1.0f);
    ExpectNear(firing->MuzzlePosition(), old, "hidden");
    weapon->SetShown(true);
    weapon->Update(1.0f);
    const bool found = row.joint != 0;
    EXPECT_EQ((weapon->Flags() & PlayerWeaponFlag::kMuzzleJoint) != 0, found);
    if (found) {
      EXPECT_EQ(weapon->MuzzleJoint(),
                weapon->GetSkeleton()->FindJointByHash(static_cast<uint32_t>(row.joint)));
    } else {
      EXPECT_EQ(weapon->MuzzleJoint(), -1);
    }
    ExpectNear(firing->ReferencePoint(), row.reference, "reference point");
    ExpectNear(firing->MuzzlePosition(), row.muzzle, "muzzle");
    ExpectNear(firing->FireDirection(), row.direction, "direction");
    ExpectNear(firing->PreviousMuzzlePosition(), old, "previous muzzle");
    Release(weapon);
  }
  SceneRoot::ResetScene();
}

TEST_F(FpWeapon, CanReloadFollowsTheClipTheReserveAndTheEmptyRule) {
  struct Row {
    uint32_t type;  // the plain gun reloads only when empty
    int16_t clip, reserve;
    bool can;
  };
  const Row rows[] = {{fpworld::kGun, 5, 10, false}, {fpworld::kGun, 4, 10, true},
                      {fpworld::kGun, 4, 0, false},  {fpworld::kGun, 0, 1, true},
                      {fpworld::kPlain, 4, 10, false}, {fpworld::kPlain, 1, 10, false},
                      {fpworld::kPlain, 0, 10, true}, {fpworld::kPlain, 0, 0, false}};
  CPlayerWeapon* gun = MakeWeapon(fpworld::kGun);
  CPlayerWeapon* plain = MakeWeapon(fpworld::kPlain);
  for (const Row& row : rows) {
    CPlayerWeapon* weapon = row.type == fpworld::kGun ? gun : plain;
    weapon->Weapon()->SetClip(row.clip);
    weapon->Weapon()->SetReserve(row.reserve);
    EXPECT_EQ(weapon->CanReload(), row.can) << row.type << " " << row.clip << " " << row.reserve;
  }
  // The reload steps and their bits.
  gun->Weapon()->SetClip(2);
  gun->Weapon()->SetReserve(10);
  gun->FinishReload();
  EXPECT_EQ(gun->Flags() & PlayerWeaponFlag::kReloading, 0);
  EXPECT_NE(gun->Weapon()->FlagsA() & CWeapon::kReloading, 0);
  gun->LoadOneRound();
  EXPECT_EQ(gun->Weapon()->Clip(), 3);
  EXPECT_NE(gun->Flags() & PlayerWeaponFlag::kReloading, 0);
  gun->Reload();
  EXPECT_EQ(gun->Weapon()->Clip(), fpworld::kClipSize);
  EXPECT_EQ(gun->Weapon()->FlagsA() & CWeapon::kReloading, 0);
  gun->SetAimed(true);
  EXPECT_NE(gun->Flags() & PlayerWeaponFlag::kAimed, 0);
  gun->SetAimed(false);
  EXPECT_EQ(gun->Flags() & PlayerWeaponFlag::kAimed, 0);
}

TEST_F(FpWeapon, AWeaponThatRecoilsKeepsItsAngleInItsSolver) {
  // The record's recoil step: its firing block's first spare word, 2 degrees.
  auto* record = const_cast<PlayerWeaponRecord*>(PlayerWeaponType::FindRecord(fpworld::kGun));
  ASSERT_NE(record, nullptr);
  const float degrees = 2.0f;
  std::memcpy(&record->definition.spare[0], &degrees, sizeof degrees);
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
  EXPECT_TRUE(weapon->HasWeaponSolver());
  EXPECT_EQ(weapon->GraphMode(), 2);
  const Kesta::Character::CRigSolverSet* solvers = weapon->GetAnimGraph()->m_solvers;
  EXPECT_TRUE(solvers->IsRegistered(&const_cast<Kesta::Character::CRigSolverSet*>(solvers)->Magazine()));
  weapon->SetFireState(kWeaponFireSingle, 127.0f);
  weapon->SetFireState(kWeaponFireSingle, 127.0f);
  EXPECT_FLOAT_EQ(weapon->RecoilAngle(), -4.0f * 0.017453292f);
  EXPECT_EQ(weapon->Weapon()->FireState(), kWeaponFireSingle);
  EXPECT_EQ(weapon->Weapon()->ThrowStrength(), 127.0f);
  float value = 0.0f;
  int32_t kind = 0;
  weapon->GetRecoil(&value, &kind);
  EXPECT_EQ(value, weapon->RecoilAngle());
  EXPECT_EQ(kind, 2);
  // Every frame hands the angle to the solver, shown or not.
  weapon->Update(1.0f);
  EXPECT_EQ(weapon->GetAnimGraph()->m_solvers->Magazine().angle, weapon->RecoilAngle());
  // A step that is no number is not taken; a full reload ends the recoil.
  const float bad = std::nanf("");
  std::memcpy(&record->definition.spare[0], &bad, sizeof bad);
  CPlayerWeapon* broken = MakeWeapon(fpworld::kGun);
  broken->SetFireState(kWeaponFireSingle, 1.0f);
  EXPECT_EQ(broken->RecoilAngle(), 0.0f);
  EXPECT_FALSE(broken->HasWeaponSolver());
  weapon->Reload();
  EXPECT_EQ(weapon->RecoilAngle(), 0.0f);
  record->definition.spare[0] = 0;
}

TEST_F(FpWeapon, TheMuzzleFlashShowsAtItsPointWhileTheWeaponAsksForIt) {
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
  CStaticObject* flash = weapon->MuzzleFlash();
  ASSERT_NE(flash, nullptr);
  weapon->SetShown(true);
  weapon->Update(1.0f);  // finds the muzzle joint
  CWeapon* firing = weapon->Weapon();
  firing->SetFlagsA(CWeapon::kMuzzleFlashRequested, true);
  weapon->PostPhysicsUpdate(1.0f);
  EXPECT_TRUE(flash->IsVisible());
  ExpectNear(flash->LocalMatrix().Row(3), RQ::Vector3(0.0f, 0.75f, 0.06f), "flash point");
  EXPECT_EQ(flash->RenderNodeOf()->SkinIndex(), 3);
  // The light is asked for; none comes until the animated lights do, and none is kept.
  EXPECT_EQ(services.lights, std::vector<uint32_t>{9});
  EXPECT_EQ(weapon->MuzzleLightObject(), nullptr);
  // Through the scope (aim mode 3) the flash stays as it is.
  player().SetFlags(PlayerFlag::kAimingDownSights);
  firing->SetFlagsA(CWeapon::kMuzzleFlashRequested, false);
  weapon->PostPhysicsUpdate(1.0f);
  EXPECT_TRUE(flash->IsVisible());
  player().ClearFlags(PlayerFlag::kAimingDownSights);
  weapon->PostPhysicsUpdate(1.0f);
  EXPECT_FALSE(flash->IsVisible());
  // The weapon's destruction takes its flash with it.
  weapon->Destroy(0);
  EXPECT_TRUE(DeferredRelease::IsScheduled(flash));
  DeferredRelease::FlushAll();
}

TEST_F(FpWeapon, AHundredWeaponsAndArmsMadeAndReleasedLeaveEveryPoolAsItWas) {
  const ObjectPool& weapons = Factory().PlayerWeaponPool();
  const ObjectPool& actors = MeshActorTypes_Handler()->Pool();
  const int32_t objects = weapons.Used();
  const int32_t firing = WeaponPool().Used();
  const int32_t meshActors = actors.Used();
  const int32_t scripts = ScriptObjectPool_InUse();
  const int32_t statics = StaticObjectPool().Used();
  const int32_t recorders = fpworld::RecordingScript::Live();
  for (int i = 0; i < 100; ++i) {
    CPlayerArms* arms = MakeArms();
    player().m_arms = arms;
    CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
    ASSERT_NE(weapon, nullptr);
    ASSERT_NE(weapon->MeshActor(), nullptr);
    ASSERT_NE(weapon->Script(), nullptr);
    weapon->SetShown(true);
    weapon->PlayAnimation("Fire", 24, 0.0f);
    ArmsStateLookup(arms, weapon, "Fire", 0, 24, 0.0f);
    weapon->SendScriptMessage(50, 0);
    weapon->Update(1.0f);
    arms->Update(1.0f);
    // Most go through a deferred destruction, a few straight back to the factory (as a
    // level's reset gives them back, after the static objects' reset took their flashes).
    if (i % 20 != 0) {
      Release(weapon);
      Release(arms);
    } else {
      Factory().Destroy(weapon);
      Factory().Destroy(arms);
      DeferredRelease::FlushAll();
    }
    player().m_arms = nullptr;
  }
  EXPECT_EQ(weapons.Used(), objects);
  EXPECT_EQ(WeaponPool().Used(), firing);
  EXPECT_EQ(actors.Used(), meshActors);
  EXPECT_EQ(ScriptObjectPool_InUse(), scripts);
  EXPECT_EQ(fpworld::RecordingScript::Live(), recorders);
  EXPECT_EQ(weapons.Name(), std::string("PlayerWeapons"));
  EXPECT_EQ(WeaponPool().Name(), std::string("Weapons"));
  EXPECT_EQ(actors.Name(), std::string("MeshActors"));
  // The destruction takes the flash; the factory's own release leaves it to the level's
  // static objects.
  EXPECT_EQ(StaticObjectPool().Used(), statics + 5);
}

}  // namespace
