// The game functions read through the session's real interpreter for the characters of the
// player tests' hit world: a soldier with its full AI (damage record, rig user, archetype), an
// avatar body owned by a moving player, and a plain character. Every value-giving function is
// asked of each; a context without the part a function reads answers 0. Also the characters'
// own slots: with the Lua hooks installed, a soldier (through its animation controller) and a
// body run their graphs' scripts with themselves as the context.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ai/lua_bindings/lua_bindings.h"
#include "ai/lua_bindings/lua_formulas.h"
#include "ai/soldier_ai.h"
#include "anim/anim_context.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/name_hash.h"
#include "engine/resource_types.h"
#include "object/base/deferred_release.h"
#include "player/character/character_hooks.h"
#include "player/hit_world.h"
#include "system/memory_manager.h"
#include "weapons/weapon_types.h"

namespace lua_soldier_body_test {
namespace {

// The two ids that Lookup below answers for. They differ just in the nemesis flag of the archetype
// they lead to, so GetIsNemesis() can be seen both ways.
constexpr uint32_t kArchetype = 0xB1u;
constexpr uint32_t kNemesisArchetype = 0xB2u;
constexpr uint32_t kAssaultRifle = 0x8F243751u;  // weapon type 2
constexpr uint32_t kPistol = 0x51CE3554u;        // weapon type 1
constexpr uint32_t kOtherWeapon = 0x1234u;       // weapon type 0

AIArchetype MakeArchetype(uint32_t id, uint8_t nemesis) {
  AIArchetype a;
  a.id = id;
  a.health[0] = a.health[1] = a.health[2] = 80;
  a.nemesis = nemesis;
  return a;
}
// Both archetypes live at namespace scope because Lookup hands out their addresses, and a
// soldier's AI may go on using the pointer after InitAI returns.
const AIArchetype kPlain = MakeArchetype(kArchetype, 0);
const AIArchetype kNemesis = MakeArchetype(kNemesisArchetype, 1);

// The second key is ignored. An id outside the two above gives null.
const AIArchetype* Lookup(uint32_t key, uint32_t) {
  if (key == kArchetype) return &kPlain;
  if (key == kNemesisArchetype) return &kNemesis;
  return nullptr;
}

// A field as a stream stores it: {key, type 5, size 4, value}.
struct TypeField {
  // The four words are copied in the machine's own byte order and fill the 16 bytes exactly, so
  // the buffer can be read as a field record in FeedEnemyWeapon.
  TypeField(uint32_t key, uint32_t value) {
    const uint32_t words[4] = {key, 5, 4, value};
    std::memcpy(bytes, words, sizeof words);
  }
  uint8_t bytes[16] = {};
};

// Defines one enemy weapon type by walking the resource handler through a load by hand: summary,
// entry begin, one field, entry end. A failed ASSERT here returns from this function alone, so
// SetUp has to check HasFatalFailure() after its loop.
void FeedEnemyWeapon(uint32_t id) {
  RQ::CResourceTypeHandler* handler = EnemyWeaponType_Handler();
  const uint32_t typeKey = RQ::NameKey("EnemyWeaponType").value;
  const RQ::TypeSummaryCount one{1, -1};
  handler->OnTypeSummary(&typeKey, &one);
  ASSERT_TRUE(handler->OnEntryBegin(&typeKey, id));
  // The one field given is the round limit, kept far above 1. The tests that want
  // GetFireAnimation() to answer 1 set the clip to 1 themselves.
  const TypeField rounds(WeaponKey::kMaxRounds, 999);
  // OnField takes the address of a record pointer, hence the named variable. The pointer leads
  // into the local buffer above, which lives until this function returns.
  const auto* record = reinterpret_cast<const RQ::FieldRecord*>(rounds.bytes);
  handler->OnField(&typeKey, id, &record);
  handler->OnEntryEnd(&typeKey, id);
}

// A player whose speed a test sets by plain assignment to velocity. It stands still until then, so
// a body's motion functions have a known starting point.
class MovingOwner : public hitworld::TestPlayer {
 public:
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override {
    out = velocity;
    return out;
  }
  RQ::Vector3 velocity{0.0f, 0.0f, 0.0f};
};

// The query is installed as a plain function pointer and can't capture anything, so its answer
// sits in a global. SetUp puts it back to false, or one test's answer would carry over into the
// next.
bool gTargetBelow = false;
bool TargetBelowQuery(CSoldierAI&) { return gTargetBelow; }

// Every game function that gives a value, called as a script calls it.
const char* const kCalls[] = {
    "GetWeaponType()", "GetMPWeaponType()", "GetBulletType()", "GetHitLocation()",
    "GetFireAnimation()", "GetHitIntensity()", "GetHitDamage()", "GetHitDirection()",
    "GetHitType()", "GetHealthPercentage()", "GetHealthState()", "GetTargetIsBelow()",
    "GetStateVariable('x')", "NPCGetCorePose()", "GetCorePose()",
    "GetPlayerWeaponHasUpgrade('Scope')", "GetMMGBlendParamX()", "GetMMGBlendParamY()",
    "GetPlayerSpeed()", "GetPlayerHeadTurn()", "GetPlayerHeadLook()", "GetPlayerStrafe()",
    "GetPlayerTurnSpeed()", "GetPlayerLookSpeed()", "GetPlayerHitReactionBlend()",
    "GetMPAvatarSpeed()", "GetMPAvatarPeek()", "GetMPAvatarLean()", "GetMPAvatarHitDirection()",
    "GetMPAvatarMoveGroupBlend()", "GetPlayerMMGControllerX()", "GetPlayerMMGControllerZ()",
    "GetMPAvatarStrafingDirection()", "GetMPAvatarFwdBckBlend()", "GetMPAvatarFwdBlend()",
    "GetMPAvatarBckBlend()", "GetMPAvatarIdleMvBlend()", "GetRigHasFullVisibility('left')",
    "GetRigHasFullVisibility('RIGHT')", "GetIsNemesis()", "GetRallyModeActive()",
    "GetAirDropRigType()"};

// Evaluates one call through a fresh record, so no reference cached in a record passes from one
// question to the next. The record points into the local text, which must outlive the evaluation.
// A failed script also gives 0, so a 0 alone doesn't prove that the function ran.
float Ask(CCharacter* context, const std::string& call) {
  std::string text = call;
  AnimExpressionRecord record;
  record.name.text = text.data();
  record.name.length = static_cast<uint32_t>(text.size());
  return EvaluateScriptExpression(context, record, "bindings");
}

// Every call of kCalls for the context: the listed value, 0 for every other.
void ExpectAnswers(CCharacter* context, const std::map<std::string, float>& listed, const char* who) {
  // A key that isn't spelled exactly as in kCalls would never be looked up below, and its expected
  // value would go unchecked without a sound. This loop turns such a slip into a failure.
  for (const auto& entry : listed) {
    bool known = false;
    for (const char* call : kCalls) known = known || entry.first == call;
    EXPECT_TRUE(known) << entry.first;
  }
  // Calls that aren't listed must answer 0, so a test also proves that functions meant for another
  // kind of character stay silent. The tolerance is for answers that come from float arithmetic,
  // such as 0.1 * 59.94.
  for (const char* call : kCalls) {
    const auto it = listed.find(call);
    const float expected = it != listed.end() ? it->second : 0.0f;
    EXPECT_NEAR(Ask(context, call), expected, 1e-5f) << who << ": " << call;
  }
}

// Builds the world, the animation system, the AI and weapon registrations and a Lua session anew
// for each test. The maker, the archetype lookup and the weapon types must be in place before
// Soldier() and CreateWeapon() are used.
class LuaSoldierAndBodyBindings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    SetPlayerServices(&services_);
    world_.SetUp();
    // An ASSERT that fails inside the world's own SetUp ends just that function, so the failure
    // has to be picked up here to stop this one too.
    ASSERT_FALSE(HasFatalFailure());
    AnimSystem_Init();
    AnimStore_Create();
    SoldierAI_InstallMaker(&SoldierAI_AIMaker());
    Archetype_InstallLookup(&Lookup);
    WeaponTypes_Register();
    for (uint32_t id : {kAssaultRifle, 0x985ED31Cu, kPistol, kOtherWeapon}) FeedEnemyWeapon(id);
    ASSERT_FALSE(HasFatalFailure());
    Weapons_CreatePool();
    LuaBindings_SetTargetBelowQuery(&TargetBelowQuery);
    gTargetBelow = false;
    RegisterLuaBindings();
    ASSERT_TRUE(LuaBindings_IsOpen());
  }
  // Takes things down from the users to the used. The session closes before the characters that
  // scripts read are released, and the characters are released and flushed before the rig, the
  // weapon pool and the world go.
  void TearDown() override {
    CloseLuaBindings();
    LuaBindings_SetTargetBelowQuery(nullptr);
    CharacterHooks_SetScriptHooks(nullptr);
    for (CCharacter* character : made_) world_.Release(character);
    made_.clear();
    DeferredRelease::FlushAll();
    // The rig is deleted after the characters because a test that stopped at a failed ASSERT may
    // not have reached LeaveRig(). Tests without a rig leave the pointer null, and deleting null
    // does nothing.
    delete rig_;
    rig_ = nullptr;
    Weapons_DestroyPool();
    WeaponTypes_Release();
    WeaponTypes_Unregister();
    AnimContext_Reset();
    AnimPlayback_LevelEnd();
    AnimSystem_Shutdown();
    world_.TearDown();
    Archetype_InstallLookup(nullptr);
    SoldierAI_InstallMaker(nullptr);
    SetPlayerServices(nullptr);
  }

  // Makes a soldier with its AI running on the given archetype, or returns null, which callers
  // must check. It is noted in made_ before the rest of the set-up so that TearDown releases it
  // however the test ends.
  CSoldier* Soldier(uint32_t archetype = kArchetype) {
    CSoldier* soldier = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(0, 0, 0, 0));
    if (soldier == nullptr) return nullptr;
    made_.push_back(soldier);
    soldier->SetTeam(2);
    soldier->InitAI(0x5Au, archetype);
    return soldier;
  }
  // Makes a body owned by owner_. The transform is set again after the reset, so the body stands
  // at the origin with a known facing whatever the reset did to it.
  CAvatarBody* Body() {
    CAvatarBody* body = world_.MakeBody(hitworld::kBareRecord, hitworld::Placement(0, 0, 0, 0));
    if (body == nullptr) return nullptr;
    made_.push_back(body);
    body->SetOwner(&owner_, 1);
    body->ResetForSpawn();
    body->SetTransform(hitworld::Placement(0, 0, 0, 0));
    return body;
  }

  hitworld::RecordingServices services_;
  hitworld::World world_;
  MovingOwner owner_;
  std::vector<CCharacter*> made_;
  // The rig points at this definition, so it belongs to the fixture and outlasts the rig, which
  // TearDown deletes.
  RuntimeRigDefinition rigDefinition_;
  CRuntimeRig* rig_ = nullptr;
};

// Fills the parts a soldier's functions read, then asks for everything at once. Calls left out of
// the list, such as GetMPWeaponType(), must answer 0 although the soldier holds a weapon.
TEST_F(LuaSoldierAndBodyBindings, ASoldiersFunctionsReadItsWeaponLastHitHealthRigAndArchetype) {
  CSoldier* soldier = Soldier(kNemesisArchetype);
  ASSERT_NE(soldier, nullptr);
  ASSERT_TRUE(soldier->CreateWeapon(0, kAssaultRifle));
  soldier->GetWeapon(0)->SetClip(1);
  CSoldierAI& ai = *soldier->AI().GetSoldierAI();
  AIDamageRecord& record = *ai.GetDamageRecord();
  // Health 50 of 200 gives the fraction 0.25, and state 1 gives health state 2.
  record.maxHealth = 200.0f;
  record.health = 50.0f;
  record.state = 1;
  // Zone, side and kind come back one higher than stored: zone 4 as 5, side 2 as 3, kind 1 as 2.
  // The script damage 7 and the amount 12.5 come back as they are, while 24 is turned into bullet
  // type 2.
  record.lastDamage.spareWord = 24;
  record.lastDamage.hitZone = 4;
  record.lastDamage.scriptDamage = 7;
  record.lastDamage.amount = 12.5f;
  record.lastDamage.side = 2;
  record.lastDamage.kind = 1;
  gTargetBelow = true;
  rig_ = new CRuntimeRig();
  ASSERT_NE(rig_, nullptr);
  rigDefinition_.type = 0xA2A77435u;
  rig_->definition = &rigDefinition_;
  // Both of the left side's bits; one of the right side's, and bits the mask drops.
  rig_->flags = 0x200u | 0x400u | 0x8000u | 0xF00000FFu;
  ai.GetRigUser()->EnterRig(rig_, 0);
  ai.GetRigUser()->SetRig(rig_);
  AnimGraphInstance* graph = soldier->GetAnimGraph();
  graph->m_corePose = 3;
  graph->m_poseContext.blend[0] = 0.25f;
  graph->m_poseContext.blend[1] = -0.5f;
  // The left side has both its bits (0x200 and 0x400) and answers 1. The right side has 0x8000
  // without 0x10000, so it is missing from the list and must answer 0.
  ExpectAnswers(soldier,
                {{"GetWeaponType()", 2.0f}, {"GetBulletType()", 2.0f}, {"GetHitLocation()", 5.0f},
                 {"GetFireAnimation()", 1.0f}, {"GetHitIntensity()", 7.0f},
                 {"GetHitDamage()", 12.5f}, {"GetHitDirection()", 3.0f}, {"GetHitType()", 2.0f},
                 {"GetHealthPercentage()", 0.25f}, {"GetHealthState()", 2.0f},
                 {"GetTargetIsBelow()", 1.0f}, {"NPCGetCorePose()", 3.0f}, {"GetCorePose()", 3.0f},
                 {"GetMMGBlendParamX()", 0.25f}, {"GetMMGBlendParamY()", -0.5f},
                 {"GetRigHasFullVisibility('left')", 1.0f}, {"GetIsNemesis()", 1.0f},
                 {"GetAirDropRigType()", 2.0f}},
                "soldier");
  ai.GetRigUser()->LeaveRig();
}

// States 0 and 1 give codes 1 and 2, and the higher ones tried (2, 3 and 9) all give 3. A maximum
// of 0 or -4 gives the fraction 0, where a bare division would give infinity or -1.25.
TEST_F(LuaSoldierAndBodyBindings, TheCodesFollowTheirTablesAndHealthWithoutAMaximumIsZero) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  AIDamageRecord& record = *soldier->AI().GetDamageRecord();
  struct Row {
    uint32_t weapon;
    uint32_t bullet;
    uint32_t state;
    float health, maxHealth;
    float weaponType, bulletType, healthState, fraction;
  };
  const Row rows[] = {
      {kAssaultRifle, 2, 0, 50.0f, 200.0f, 2, 1, 1, 0.25f},
      {0x985ED31Cu, 6, 1, 80.0f, 80.0f, 2, 1, 2, 1.0f},
      {kPistol, 3, 2, 10.0f, 0.0f, 1, 2, 3, 0.0f},
      {kOtherWeapon, 7, 9, 0.0f, 0.0f, 0, 0, 3, 0.0f},
      {0, 20, 3, 5.0f, -4.0f, 0, 1, 3, 0.0f},  // no weapon in the slot
  };
  for (const Row& row : rows) {
    // Empties the slot first, so the last row, which creates no weapon, really tests an empty slot
    // and not the weapon of the row before.
    soldier->DestroyWeapon(0);
    if (row.weapon != 0) {
      ASSERT_TRUE(soldier->CreateWeapon(0, row.weapon));
    }
    record.lastDamage.spareWord = row.bullet;
    record.state = row.state;
    record.health = row.health;
    record.maxHealth = row.maxHealth;
    EXPECT_EQ(Ask(soldier, "GetWeaponType()"), row.weaponType) << std::hex << row.weapon;
    EXPECT_EQ(Ask(soldier, "GetBulletType()"), row.bulletType) << row.bullet;
    EXPECT_EQ(Ask(soldier, "GetHealthState()"), row.healthState) << row.state;
    EXPECT_EQ(Ask(soldier, "GetHealthPercentage()"), row.fraction) << row.health << "/" << row.maxHealth;
    EXPECT_EQ(Ask(soldier, "GetFireAnimation()"), 0.0f) << "a full clip is not the last round";
  }
}

// A side is full with both of its bits: 0x600 for left, 0x18000 for right. The rows with a wrong
// name use 0x18600, where both sides are full, so their 0 can come from nothing but the name.
TEST_F(LuaSoldierAndBodyBindings, TheRigsSidesAreFullInEitherCaseAndOnlyWithBothBits) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  CSoldierRigUser* user = soldier->AI().GetRigUser();
  EXPECT_EQ(Ask(soldier, "GetRigHasFullVisibility('left')"), 0.0f) << "no rig";
  EXPECT_EQ(Ask(soldier, "GetAirDropRigType()"), 0.0f);
  rig_ = new CRuntimeRig();
  ASSERT_NE(rig_, nullptr);
  rig_->definition = &rigDefinition_;
  user->EnterRig(rig_, 0);
  user->SetRig(rig_);
  struct Row {
    uint32_t flags;
    const char* side;
    float full;
  };
  const Row rows[] = {
      {0x600u, "left", 1}, {0x600u, "LEFT", 1}, {0x600u, "Left", 1}, {0x200u, "left", 0},
      {0x400u, "left", 0}, {0x18000u, "right", 1}, {0x18000u, "rIGHT", 1},
      {0x10000u, "right", 0}, {0x18600u, "up", 0}, {0x18600u, "lefty", 0}, {0x18600u, "", 0},
      {0x18600u, "lef", 0}, {0x600u, "right", 0}, {0x18000u, "left", 0},
      {0xFFFFFFFFu, "right", 1}, {0xFFF000FFu, "left", 0},  // bits outside 0xFFF00 count nothing
  };
  for (const Row& row : rows) {
    // The flags change on the rig already in use, so the answer has to be read from the rig at the
    // call and not kept from when the soldier entered it.
    rig_->flags = row.flags;
    EXPECT_EQ(Ask(soldier, std::string("GetRigHasFullVisibility('") + row.side + "')"), row.full)
        << std::hex << row.flags << " " << row.side;
  }
  for (const auto& [kind, code] : std::vector<std::pair<uint32_t, float>>{
           {0xA1C898CEu, 1.0f}, {0xA2A77435u, 2.0f}, {0xA2A77436u, 0.0f}, {0u, 0.0f}}) {
    // The rig holds a pointer to this definition, so the new type shows at the next call.
    // 0xA2A77436 is one above a known type and gives 0: the match is exact.
    rigDefinition_.type = kind;
    EXPECT_EQ(Ask(soldier, "GetAirDropRigType()"), code) << std::hex << kind;
  }
  user->LeaveRig();
}

// Clearing the query brings back the default one, which is asked directly and then through a
// script. This soldier has no target, so just the negative answer is covered.
TEST_F(LuaSoldierAndBodyBindings, TheDefaultTargetQueryAsksTheFireControl) {
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  LuaBindings_SetTargetBelowQuery(nullptr);
  EXPECT_FALSE(LuaBindings_DefaultTargetIsBelow(*soldier->AI().GetSoldierAI())) << "no target";
  EXPECT_EQ(Ask(soldier, "GetTargetIsBelow()"), 0.0f);
}

TEST_F(LuaSoldierAndBodyBindings, ABodysFunctionsReadItsOwnersMotionLeanHitAndWeapon) {
  CAvatarBody* body = Body();
  ASSERT_NE(body, nullptr);
  // Moving to the right of its facing (+y): a movement angle of pi/2, in the back sector.
  owner_.velocity = RQ::Vector3(0.1f, 0.0f, 0.0f);
  // The angle is worked out from the owner's velocity, so that must be set first. The check on the
  // angle makes a change in facing fail here and not in the blend values that follow from it.
  body->UpdateMovementDirection();
  ASSERT_NEAR(body->MoveAngle(), 1.5707964f, 1e-6f);
  body->SetLean(1.0f, 1.6f);
  CDamageMessage hit;
  hit.side = 2;
  body->SetDamageRecord(hit);
  // The body is given just the weapon's address, so the weapon has to stay alive while it is held.
  // The held weapon is set to null later, before the locals here are destroyed.
  auto weapon = hitworld::MakeWeapon(0x902BB5DEu);
  weapon->weapon.SetClip(1);
  body->SetHeldWeapon(&weapon->weapon);
  AnimGraphInstance* graph = body->GetAnimGraph();
  graph->m_corePose = 4;
  graph->m_poseContext.blend[0] = 0.5f;
  graph->m_poseContext.blend[1] = 0.125f;
  ExpectAnswers(body,
                {{"GetMPWeaponType()", 2.0f}, {"GetFireAnimation()", 1.0f},
                 {"NPCGetCorePose()", 4.0f}, {"GetCorePose()", 4.0f},
                 {"GetMMGBlendParamX()", 0.5f}, {"GetMMGBlendParamY()", 0.125f},
                 {"GetMPAvatarSpeed()", 0.1f * 59.94f}, {"GetMPAvatarPeek()", 0.7f},
                 {"GetMPAvatarLean()", 0.8f}, {"GetMPAvatarHitDirection()", 3.0f},
                 {"GetMPAvatarMoveGroupBlend()", 1.0f}, {"GetMPAvatarStrafingDirection()", 0.75f},
                 {"GetMPAvatarFwdBckBlend()", 1.0f}, {"GetMPAvatarFwdBlend()", 1.0f},
                 {"GetMPAvatarBckBlend()", 0.0f}, {"GetMPAvatarIdleMvBlend()", 1.0f}},
                "avatar body");
  // Any other held weapon is type 1; none is 0.
  auto rifle = hitworld::MakeWeapon(0x51CE3554u);
  body->SetHeldWeapon(&rifle->weapon);
  EXPECT_EQ(Ask(body, "GetMPWeaponType()"), 1.0f);
  body->SetHeldWeapon(nullptr);
  EXPECT_EQ(Ask(body, "GetMPWeaponType()"), 0.0f);
  // Without an owner: no speed.
  body->SetOwner(nullptr, -1);
  // owner_ still has its velocity of 0.1, so the 0 comes from the missing owner and not from
  // standing still.
  EXPECT_EQ(Ask(body, "GetMPAvatarSpeed()"), 0.0f);
}

// An empty list means that all of kCalls must answer 0. A null context is allowed, and functions
// that need a character must cope with it.
TEST_F(LuaSoldierAndBodyBindings, APlainCharacterAndNoContextAnswerZeroToEveryFunction) {
  CCharacter plain;
  ExpectAnswers(&plain, {}, "plain character");
  ExpectAnswers(nullptr, {}, "no context");
  // On this server the first slot of the player table holds no player of the scene's kind.
  services_.squadMode = 2;
  EXPECT_EQ(Ask(nullptr, "GetRallyModeActive()"), 0.0f);
}

TEST_F(LuaSoldierAndBodyBindings, SoldiersAndBodiesRunTheirGraphsScriptsThroughTheHooks) {
  CSoldier* soldier = Soldier();
  CAvatarBody* body = Body();
  ASSERT_NE(soldier, nullptr);
  ASSERT_NE(body, nullptr);
  // The two core poses differ so that a script run with the wrong character would show. The chunk
  // gives 11 + 1 = 12 for the soldier and 12 + 1 = 13 for the body, the expression 22 and 24.
  soldier->GetAnimGraph()->m_corePose = 11;
  body->GetAnimGraph()->m_corePose = 12;
  static const char kChunk[] = "SetStateChoice(NPCGetCorePose() + 1)";
  std::string text = "NPCGetCorePose() * 2";
  // Both characters evaluate this same record. A reference cached in it names the compiled text
  // and not a character, so the context has to come from the call.
  AnimExpressionRecord record;
  record.name.text = text.data();
  record.name.length = static_cast<uint32_t>(text.size());
  // The graph asks its owner: the soldier's controller forwards to the soldier.
  AnimGraphOwner* soldierOwner = soldier->GetAnimGraph()->m_owner;
  AnimGraphOwner* bodyOwner = body->GetAnimGraph()->m_owner;
  ASSERT_NE(soldierOwner, nullptr);
  ASSERT_NE(bodyOwner, nullptr);
  // The Lua session is open at this point, so the 0 answers below show that characters reach it
  // through the hooks alone.
  CharacterHooks_SetScriptHooks(nullptr);
  EXPECT_EQ(soldierOwner->RunStateChoiceScript(kChunk, sizeof kChunk - 1, "s"), 0) << "no hooks";
  EXPECT_EQ(bodyOwner->EvaluateParameter(record, "b"), 0.0f);
  CharacterHooks_SetScriptHooks(&LuaBindings_CharacterScriptHooks());
  EXPECT_EQ(soldierOwner->RunStateChoiceScript(kChunk, sizeof kChunk - 1, "s"), 12);
  EXPECT_EQ(bodyOwner->RunStateChoiceScript(kChunk, sizeof kChunk - 1, "b"), 13);
  EXPECT_EQ(soldierOwner->EvaluateParameter(record, "s"), 22.0f);
  EXPECT_EQ(bodyOwner->EvaluateParameter(record, "b"), 24.0f);
  EXPECT_EQ(soldierOwner->GetScriptVariable(Crc32String("anything")), 0.0f);
  // A plain character runs nothing.
  CCharacter plain;
  // The hooks are still installed here, so the 0 comes from the plain character itself.
  EXPECT_EQ(static_cast<AnimGraphOwner&>(plain).RunStateChoiceScript(kChunk, sizeof kChunk - 1, "p"), 0);
  EXPECT_EQ(static_cast<AnimGraphOwner&>(plain).EvaluateParameter(record, "p"), 0.0f);
}

}  // namespace
}  // namespace lua_soldier_body_test
