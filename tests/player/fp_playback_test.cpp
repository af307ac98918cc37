// The first-person arms and weapon playing their paired animations from generated banks on the
// real graph: the bank names each side asks, the 256-character bound, one-shot notices on each
// layer, misses (one alert, the event at the next update), a weapon that is not shown, the
// joint masks per skeleton and their level end, the graph's questions to the AI, and what the
// player asks of the arms.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fp_world.h"
#include "player/character/character_hooks.h"

namespace {

using fpworld::Heard;

// World is a public base here because the start functions in the notice test call MakeArms and
// MakeWeapon through a plain FpPlayback reference. With protected inheritance, C++ would refuse
// that access from the test classes derived from this one.
class FpPlayback : public ::testing::Test, public fpworld::World {
 protected:
  void SetUp() override { World::SetUp(); }
  void TearDown() override { World::TearDown(); }

  // The set and entry the layer of the mask (null: the whole body) plays.
  static std::pair<uint32_t, uint32_t> Playing(CCharacter& character,
                                               const Kesta::Character::JointMask* mask) {
    // A mask with no layer of its own answers {0, 0} instead of dereferencing null, so a failed
    // start shows up as a mismatch and a test can also expect the zero pair on purpose.
    const CAnimNodeRef* layer = character.GetAnimGraph()->FindLayer(mask);
    if (layer == nullptr) return {0, 0};
    return {layer->m_setHash, layer->m_animHash};
  }
  static std::pair<uint32_t, uint32_t> Named(const char* set, const std::string& entry) {
    // Set and entry are hashed separately, matching the two hashes a layer stores. The joined
    // "set:entry" form appears only in the alert text.
    return {Crc32String(set), Crc32String(entry.c_str())};
  }
};

TEST_F(FpPlayback, EachSideAsksItsOwnBankAndAHiddenWeaponPlaysNothing) {
  CPlayerArms* arms = MakeArms();
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
  ASSERT_NE(arms, nullptr);
  ASSERT_NE(weapon, nullptr);
  // Init played the arms' standing spine clip on their spine layer.
  EXPECT_EQ(Playing(*arms, arms->SpineMask()), Named("Spine", "Spine_Idle_Standing"));

  // Not shown after Init: 1, and neither the graph nor the notice changes.
  EXPECT_EQ(weapon->PlayAnimation("Reload", 24, 0.0f), 1);
  // The weapon starts no animation in Init, unlike the arms, so a count of 0 after the refused
  // call shows that no layer was created at all.
  EXPECT_EQ(weapon->GetAnimGraph()->LayerCount(), 0u);
  EXPECT_EQ(weapon->BodyNotice().Id(), kAnimNoticeNone);

  weapon->SetShown(true);
  // A shown weapon answers 0. That means the request was taken, not that the clip exists: a later
  // test gets 0 for an entry its bank lacks.
  EXPECT_EQ(weapon->PlayAnimation("Reload", kAnimNoticeNone, 0.0f), 0);
  // The weapon is passed along because the arms' bank is named after it: "TestGun" gives
  // "TestGunHands". The weapon itself must be started by its own call.
  EXPECT_TRUE(ArmsStateLookup(arms, weapon, "Reload", 0, 24, 0.0f));
  EXPECT_EQ(Playing(*weapon, nullptr), Named("TestGun", "Reload"));
  EXPECT_EQ(Playing(*arms, nullptr), Named("TestGunHands", "Reload"));
  EXPECT_EQ(arms->BodyNotice().Id(), 24);
  EXPECT_EQ(arms->BodyNotice().Receiver(), arms);

  // Hidden again, a start with a notice leaves the weapon's notice and layer as they were.
  weapon->PlayAnimation("Fire", 24, 0.0f);
  ASSERT_EQ(weapon->BodyNotice().Id(), 24);
  weapon->SetShown(false);
  // 77 differs from the armed 24, so a start that set the notice before testing whether the weapon
  // is shown would be caught by the next check.
  EXPECT_EQ(weapon->PlayAnimationOnLayer("Reload", 77, 0, 0.0f), 1);
  EXPECT_EQ(weapon->BodyNotice().Id(), 24);
  EXPECT_TRUE(weapon->BodyNotice().Armed());
  EXPECT_EQ(Playing(*weapon, nullptr), Named("TestGun", "Fire"));

  // The banks' optional clips, by name hash.
  EXPECT_TRUE(weapon->BankHas("FireLast"));
  EXPECT_TRUE(weapon->HandsBankHas("ReloadAddBullet"));
  CPlayerWeapon* plain = MakeWeapon(fpworld::kPlain);
  EXPECT_FALSE(plain->BankHas("FireLast"));
  EXPECT_FALSE(plain->HandsBankHas("ReloadAddBullet"));
  // The plain gun's hands do have a bank, so the two false answers above mean that the clip is
  // absent from it, not that the lookup had no bank to search.
  EXPECT_TRUE(plain->HandsBankHas("Reload"));
}

TEST_F(FpPlayback, TheArmsHangUnderTheirPlayerAndPassTheirMessagesOnToIt) {
  CPlayerArms* arms = MakeArms();
  ASSERT_NE(arms, nullptr);
  EXPECT_FALSE(arms->WeaponShown());
  ASSERT_NE(arms->GetRenderNode(), nullptr);
  EXPECT_EQ(arms->GetRenderNode()->SkinIndex(), 3);
  EXPECT_EQ(arms->BodyNotice().Id(), kAnimNoticeNone);
  // The parent link goes through the queued scene operations, so they are flushed before Parent()
  // is read.
  SceneRoot::FlushSceneOps();
  EXPECT_EQ(arms->Parent(), &player());
  // The script holder first, then the parent, with the pointer-sized argument.
  fpworld::ListeningHolder listener;
  arms->SetScriptHolder(&listener.record);
  // The value needs more than 32 bits. On a 64-bit build, any step that narrowed it would deliver
  // 0x56789ABC, and both comparisons below would fail.
  const uintptr_t argument = static_cast<uintptr_t>(0x123456789ABCull);
  arms->SendScriptMessage(24, argument);
  EXPECT_EQ(listener.Messages(), (std::vector<Heard>{{24, argument}}));
  EXPECT_EQ(player().heard, (std::vector<Heard>{{24, argument}}));
  arms->SetScriptHolder(nullptr);
  arms->SendScriptMessage(13, 0);
  // With no script holder the message still reaches the parent: one entry from event 24 and a
  // second from event 13.
  EXPECT_EQ(player().heard.size(), 2u);
  // The weapon's joints by name and hash; null for one its skeleton lacks.
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
  const float* shell = weapon->GetJointMatrixByName("JO_shell");
  ASSERT_NE(shell, nullptr);
  // Both lookups must give the same address, not just equal numbers, so the name and the hash lead
  // to one joint matrix.
  EXPECT_EQ(weapon->GetJointMatrixByHash(kWeaponEjectPoint), shell);
  // Elements 12 to 14 of the matrix are its translation, so index 13 is the joint's y offset.
  EXPECT_FLOAT_EQ(shell[13], 0.3f);
  EXPECT_EQ(weapon->GetJointMatrixByName("JO_nowhere"), nullptr);
  EXPECT_EQ(weapon->GetJointMatrixByHash(0x1234u), nullptr);
}

TEST_F(FpPlayback, AFullNameOf255CharactersPlaysAndOneOf256IsMissingNeverCut) {
  CPlayerArms* arms = MakeArms();
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
  fpworld::ListeningHolder listener;
  arms->SetScriptHolder(&listener.record);
  const std::string entry = fpworld::LongEntry();
  // The bound applies to the joined name. "TestGunHands:" takes 13 characters, which leaves 242
  // for the entry. The test stops here if that sum is off, since the cases below would no longer
  // sit on the edge.
  ASSERT_EQ(std::string("TestGunHands:").size() + entry.size(), 255u);
  EXPECT_TRUE(ArmsStateLookup(arms, weapon, entry.c_str(), 0, kAnimNoticeNone, 0.0f));
  EXPECT_EQ(Playing(*arms, nullptr), Named("TestGunHands", entry));
  // One more character: refused whole, though its first 255 name the entry above.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ArmsStateLookup(arms, weapon, (entry + "L").c_str(), 0, 24, 0.0f));
  // Reading the captured text also ends the capture, so it comes before the checks and their
  // failure messages reach the console.
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Missing state: TestGunHands:" + entry + "L !\r\n"), std::string::npos);
  EXPECT_EQ(Playing(*arms, nullptr), Named("TestGunHands", entry));
  arms->Update(1.0f);
  // A name refused for its length is treated like any other miss: its event still arrives, at the
  // next update and with argument 0, so whoever waits for 24 is not left hanging.
  EXPECT_EQ(listener.Messages(), (std::vector<Heard>{{24, 0}}));
  // The listener is a local and is gone before TearDown runs, so the arms must not keep a pointer
  // to its record.
  arms->SetScriptHolder(nullptr);
}

TEST_F(FpPlayback, ANoticePostsOnceWhenItsAnimationEndsAndNoneNeverPosts) {
  struct Row {
    const char* what;
    // The clip's length, from which the number of updates until its end is worked out. It must
    // match the bank's clip, or the post would seem to come early or late.
    float seconds;
    int32_t id;
    // Starts the animation on a fresh object and answers it.
    std::function<CCharacter*(FpPlayback&, int32_t)> start;
  };
  const Row rows[] = {
      {"the hands' Fire", fpworld::kFireSeconds, 24,
       [](FpPlayback& t, int32_t id) -> CCharacter* {
         CPlayerArms* arms = t.MakeArms();
         CPlayerWeapon* weapon = t.MakeWeapon(fpworld::kGun);
         EXPECT_TRUE(ArmsStateLookup(arms, weapon, "Fire", 0, id, 0.0f));
         return arms;
       }},
      {"the arms' spine clip", fpworld::kSpineReloadSeconds, static_cast<int32_t>(0xA90556C8u),
       [](FpPlayback& t, int32_t id) -> CCharacter* {
         CPlayerArms* arms = t.MakeArms();
         arms->PlaySpineAnimation("Spine_Reload_Stand", kArmsSpineLayer, id, 0.15f);
         // This id has its top bit set and is negative as an int32_t, yet it must post. Having no
         // notice is therefore decided by comparing with kAnimNoticeNone, not by the sign.
         EXPECT_EQ(arms->SpineNotice().Id(), id);
         return arms;
       }},
      {"the weapon's Reload", fpworld::kReloadSeconds, 24,
       [](FpPlayback& t, int32_t id) -> CCharacter* {
         CPlayerWeapon* weapon = t.MakeWeapon(fpworld::kGun);
         // Without this the play call would answer 1 and arm nothing, because a new weapon starts
         // out hidden.
         weapon->SetShown(true);
         EXPECT_EQ(weapon->PlayAnimation("Reload", id, 0.0f), 0);
         return weapon;
       }},
      {"the weapon's part layer", 0.25f, 31,
       [](FpPlayback& t, int32_t id) -> CCharacter* {
         CPlayerWeapon* weapon = t.MakeWeapon(fpworld::kTwoPartA);
         weapon->SetShown(true);
         weapon->PlayAnimationOnLayer("Fire", id, kWeaponPartLayerA, 0.0f);
         // Part layers use a notice of their own, apart from the body's, so the id is looked for
         // in PartNotice here.
         EXPECT_EQ(weapon->PartNotice().Id(), id);
         return weapon;
       }},
  };
  for (const Row& row : rows) {
    // Each case runs twice, once with its id and once with none. The second run shows that
    // reaching the end of the clip does not post by itself.
    for (const int32_t id : {row.id, kAnimNoticeNone}) {
      SCOPED_TRACE(std::string(row.what) + " notice " + std::to_string(id));
      CCharacter* character = row.start(*this, id);
      ASSERT_NE(character, nullptr);
      fpworld::ListeningHolder listener;
      character->SetScriptHolder(&listener.record);
      const int32_t ticks = fpworld::TicksToEnd(row.seconds);
      // Runs one update fewer than the end needs. With 15 ticks, 14 pass in silence here and the
      // 15th, below, must post.
      for (int32_t t = 1; t < ticks; ++t) character->UpdateAnimation(1.0f);
      EXPECT_TRUE(listener.Messages().empty());
      character->UpdateAnimation(1.0f);
      const std::vector<Heard> once = id != kAnimNoticeNone ? std::vector<Heard>{{id, 0}}
                                                            : std::vector<Heard>{};
      EXPECT_EQ(listener.Messages(), once);
      // Stopped or looping, the graph tells the layer again and again: nothing more posts.
      for (int32_t t = 0; t < 3 * ticks; ++t) character->UpdateAnimation(1.0f);
      EXPECT_EQ(listener.Messages(), once);
      // The listener ends with this iteration, so it is detached before the character is released.
      character->SetScriptHolder(nullptr);
      Release(character);
    }
  }
}

TEST_F(FpPlayback, AnArmsMissAlertsOnceAndPostsItsEventAtTheNextUpdateAndAWeaponMissIsSilent) {
  // The memory of alerted names belongs to no single object and can outlast a test, so it is
  // emptied first. Otherwise a name alerted earlier would stay silent here.
  FirstPersonAnim_ForgetAlerts();
  CPlayerArms* arms = MakeArms();
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
  weapon->SetShown(true);
  fpworld::ListeningHolder listener;
  arms->SetScriptHolder(&listener.record);
  // Gives the body layer something to keep playing, so the checks below can tell a miss that
  // leaves the layer alone from one that clears it.
  ASSERT_TRUE(ArmsStateLookup(arms, weapon, "Idle", 0, kAnimNoticeNone, 0.0f));

  testing::internal::CaptureStdout();
  EXPECT_FALSE(ArmsStateLookup(arms, weapon, "Cook", 0, 24, 0.0f));
  EXPECT_FALSE(ArmsStateLookup(arms, weapon, "Cook", 0, 24, 0.0f));
  arms->PlaySpineAnimation("Spine_Nowhere", kArmsSpineLayer, 19, 0.15f);
  EXPECT_EQ(weapon->PlayAnimation("Cook", 25, 0.0f), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  const std::string line = "Missing state: TestGunHands:Cook !\r\n";
  // Has to stop the test on failure: with no match, the position plus one would wrap to 0, and the
  // once-only check below would pass without proving anything.
  ASSERT_NE(printed.find(line), std::string::npos);
  EXPECT_EQ(printed.find(line, printed.find(line) + 1), std::string::npos) << "once per name";
  EXPECT_NE(printed.find("Missing state: Spine:Spine_Nowhere !\r\n"), std::string::npos);
  EXPECT_EQ(printed.find("TestGun:Cook"), std::string::npos) << "weapon misses are silent";
  // Nothing inside the play calls; the previous animations play on.
  EXPECT_TRUE(listener.Messages().empty());
  EXPECT_EQ(Playing(*arms, nullptr), Named("TestGunHands", "Idle"));
  EXPECT_EQ(Playing(*arms, arms->SpineMask()), Named("Spine", "Spine_Idle_Standing"));

  arms->Update(1.0f);
  // The two failed Cook calls share the body notice and give a single 24. The spine miss has its
  // own notice and follows with 19.
  EXPECT_EQ(listener.Messages(), (std::vector<Heard>{{24, 0}, {19, 0}}));
  for (int i = 0; i < 120; ++i) arms->Update(1.0f);
  EXPECT_EQ(listener.Messages().size(), 2u) << "the looping Idle's ends post nothing";
  fpworld::ListeningHolder weaponListener;
  weapon->SetScriptHolder(&weaponListener.record);
  for (int i = 0; i < 120; ++i) weapon->UpdateAnimation(1.0f);
  // The weapon has not been updated since its miss, so a postponed 25 would be heard in this loop.
  // A weapon's miss drops its event, where the arms' miss delivers it.
  EXPECT_TRUE(weaponListener.Messages().empty());

  // A new level says it again.
  FirstPersonAnim_ForgetAlerts();
  testing::internal::CaptureStdout();
  ArmsStateLookup(arms, weapon, "Cook", 0, kAnimNoticeNone, 0.0f);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(line), std::string::npos);
  arms->SetScriptHolder(nullptr);
  weapon->SetScriptHolder(nullptr);
}

// Whether a joint index is in the set, by the names and hashes the layers are made of.
bool FpJointIn(const Kesta::Character::Skeleton& skeleton, int32_t joint,
               const std::vector<uint32_t>& hashes) {
  // The index must lie between 0 and the joint count, as it is cast to unsigned without a test.
  // The loops that call this keep to that range.
  const uint32_t hash = skeleton.GetJoint(static_cast<uint32_t>(joint)).hash;
  for (uint32_t h : hashes) {
    if (h == hash) return true;
  }
  return false;
}

TEST_F(FpPlayback, MasksHoldTheirJointsPerSkeletonAndGoAtTheLevelEnd) {
  // These 19 hashes list part A's possible joints. A skeleton may hold only some of them: the
  // large weapon has all 19, the small one 10.
  const std::vector<uint32_t> partA = {
      0xcca55949u, 0x55ac08f3u, 0x22ab3865u, 0xbccfadc6u, 0xcbc89d50u, 0x52c1cceau, 0x25c6fc7cu,
      0xb579e1edu, 0xc27ed17bu, 0xfb17834cu, 0x8c10b3dau, 0x1519e260u, 0x621ed2f6u, 0xfc7a4755u,
      0x8b7d77c3u, 0x12742679u, 0x657316efu, 0xf5cc0b7eu, 0x82cb3be8u};
  const std::vector<uint32_t> spine = {Crc32String("character_root"), Crc32String("JO_pelvis"),
                                       Crc32String("JO_lumbar1"), 0xde46b4d6u, 0x380f1ca5u,
                                       0xbfed3c6au, 0x9535d2cau};
  // A weapon of one piece makes no masks; a part layer without them is the whole body.
  CPlayerWeapon* plain = MakeWeapon(fpworld::kPlain);
  // Masks are counted across all weapons, so this is read before any two-part weapon is made.
  EXPECT_EQ(WeaponPartMaskCount(), 0u);
  plain->SetShown(true);
  plain->PlayAnimationOnLayer("Fire", 24, kWeaponPartLayerB, 0.0f);
  EXPECT_EQ(Playing(*plain, nullptr), Named("PlainGun", "Fire"));
  EXPECT_EQ(plain->BodyNotice().Id(), 24);
  EXPECT_EQ(plain->PartNotice().Id(), kAnimNoticeNone);

  CPlayerWeapon* big = MakeWeapon(fpworld::kTwoPartA);
  CPlayerWeapon* small = MakeWeapon(fpworld::kTwoPartB);
  CPlayerArms* bigArms = MakeArms(fpworld::kArms);
  CPlayerArms* smallArms = MakeArms(fpworld::kSmallArms);
  // One pair of masks for each two-part skeleton. The plain gun made earlier adds nothing to the
  // count.
  EXPECT_EQ(WeaponPartMaskCount(), 2u);
  EXPECT_EQ(ArmsSpineMaskCount(), 2u);
  for (CCharacter* character : {static_cast<CCharacter*>(big), static_cast<CCharacter*>(small)}) {
    const Kesta::Character::Skeleton* skeleton = character->GetSkeleton()->GetSkeleton();
    ASSERT_NE(skeleton, nullptr);
    const WeaponPartMasks* masks = FindWeaponPartMasks(skeleton);
    ASSERT_NE(masks, nullptr);
    EXPECT_EQ(masks->a.Priority(), 12u);
    EXPECT_EQ(masks->b.Priority(), 11u);
    EXPECT_EQ(masks->a.KeepWeight(), 1);
    EXPECT_EQ(masks->a.GetSkeleton(), skeleton);
    int32_t inA = 0;
    for (int32_t j = 0; j < static_cast<int32_t>(skeleton->JointCount()); ++j) {
      const bool expected = FpJointIn(*skeleton, j, partA);
      EXPECT_EQ(masks->a.Joints().Contains(j), expected) << j;
      // Part B is the exact complement of part A, so every joint belongs to one part and no joint
      // to both. The two layers together cover the whole weapon without overlapping.
      EXPECT_EQ(masks->b.Joints().Contains(j), !expected) << j;
      inA += expected ? 1 : 0;
    }
    EXPECT_EQ(inA, skeleton == big->GetSkeleton()->GetSkeleton() ? 19 : 10);
  }
  for (CPlayerArms* arms : {bigArms, smallArms}) {
    const Kesta::Character::Skeleton* skeleton = arms->GetSkeleton()->GetSkeleton();
    const Kesta::Character::JointMask* mask = arms->SpineMask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Priority(), 100u);
    EXPECT_EQ(mask->KeepWeight(), 1);
    int32_t in = 0;
    for (int32_t j = 0; j < static_cast<int32_t>(skeleton->JointCount()); ++j) {
      EXPECT_EQ(mask->Joints().Contains(j), FpJointIn(*skeleton, j, spine)) << j;
      in += mask->Joints().Contains(j) ? 1 : 0;
    }
    // The spine list has seven joints. The full arms have all of them and the small arms only two,
    // so a mask must be built from the joints its own skeleton has.
    EXPECT_EQ(in, arms == bigArms ? 7 : 2);
  }

  // Layer 5 plays on part B and refreshes A; layer 6 on A; each with the part notice.
  big->SetShown(true);
  const WeaponPartMasks* masks = FindWeaponPartMasks(big->GetSkeleton()->GetSkeleton());
  big->PlayAnimationOnLayer("Idle", kAnimNoticeNone, kWeaponPartLayerB, 0.0f);
  big->PlayAnimationOnLayer("Fire", 31, kWeaponPartLayerA, 0.0f);
  EXPECT_EQ(Playing(*big, &masks->b), Named("TwoPart", "Idle"));
  EXPECT_EQ(Playing(*big, &masks->a), Named("TwoPart", "Fire"));
  EXPECT_EQ(Playing(*big, nullptr), std::make_pair(0u, 0u));
  // Both part layers share one notice and the later start decides it: Idle set none, then Fire set
  // 31. In the opposite order the 31 would be lost.
  EXPECT_EQ(big->PartNotice().Id(), 31);

  for (CCharacter* character : {static_cast<CCharacter*>(plain), static_cast<CCharacter*>(big),
                                static_cast<CCharacter*>(small), static_cast<CCharacter*>(bigArms),
                                static_cast<CCharacter*>(smallArms)}) {
    // Layers are found by the address of their mask, so the characters playing on them are
    // released before the level end drops the masks.
    Release(character);
  }
  WeaponObjects_LevelEnd();
  EXPECT_EQ(WeaponPartMaskCount(), 0u);
  EXPECT_EQ(ArmsSpineMaskCount(), 0u);
  // A restart forgets the arms' masks; the next arms make theirs again.
  CPlayerArms* again = MakeArms();
  EXPECT_EQ(ArmsSpineMaskCount(), 1u);
  Release(again);
  PlayerArms_Reset();
  EXPECT_EQ(ArmsSpineMaskCount(), 0u);
}

// What the hooks were asked, and their answers.
struct FpHookLog {
  // The hooks below are lambdas without captures and cannot reach the test's locals, so they
  // record into this one static log. It keeps its contents between uses and has to be cleared
  // before recording.
  static FpHookLog& Get() {
    static FpHookLog log;
    return log;
  }
  std::vector<std::pair<CCharacter*, std::string>> choices;
  std::vector<std::pair<CCharacter*, std::string>> expressions;
};

TEST_F(FpPlayback, TheGraphsQuestionsGoToTheAIsScriptsWithTheObjectAsContext) {
  CPlayerArms* arms = MakeArms();
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
  const AnimExpressionRecord expression{};
  static const char kChunk[] = "SetStateChoice(3)";
  // Without hooks: 0.
  for (AnimGraphOwner* owner : {static_cast<AnimGraphOwner*>(arms), static_cast<AnimGraphOwner*>(weapon)}) {
    // The size leaves out the terminating zero: "SetStateChoice(3)" is passed as 17 characters.
    EXPECT_EQ(owner->RunStateChoiceScript(kChunk, sizeof kChunk - 1, "choice"), 0);
    EXPECT_EQ(owner->EvaluateParameter(expression, "(unspecified)"), 0.0f);
  }

  FpHookLog::Get() = FpHookLog();
  CharacterScriptHooks recording;
  recording.runStateChoiceScript = [](CCharacter* context, const char* buffer, uint32_t size,
                                      const char* name) {
    // The text is built from the pointer and the size, not up to a zero, so a call that passes 5
    // is recorded as "SetSt".
    FpHookLog::Get().choices.emplace_back(context, std::string(buffer, size) + "@" + name);
    // 42 here and 2.5 below differ from the 0 given without hooks, so seeing them at the caller
    // shows that the hook's answer was passed back.
    return 42;
  };
  recording.evaluateScriptExpression = [](CCharacter* context, const AnimExpressionRecord&,
                                          const char* name) {
    FpHookLog::Get().expressions.emplace_back(context, name);
    return 2.5f;
  };
  CharacterHooks_SetScriptHooks(&recording);
  EXPECT_TRUE(CharacterHooks_HasScriptHooks());
  // Through the graph's owner, as the graph's tasks ask; the weapon runs state choices too.
  AnimGraphOwner* armsOwner = arms->GetAnimGraph()->m_owner;
  AnimGraphOwner* weaponOwner = weapon->GetAnimGraph()->m_owner;
  EXPECT_EQ(armsOwner->RunStateChoiceScript(kChunk, sizeof kChunk - 1, "arms"), 42);
  EXPECT_EQ(weaponOwner->RunStateChoiceScript(kChunk, 5, "weapon"), 42);
  EXPECT_EQ(weaponOwner->EvaluateParameter(expression, "Speed"), 2.5f);
  // The hooks were registered by the address of a local, so they are taken out before it goes out
  // of scope.
  CharacterHooks_SetScriptHooks(nullptr);
  EXPECT_EQ(FpHookLog::Get().choices,
            (std::vector<std::pair<CCharacter*, std::string>>{
                {arms, "SetStateChoice(3)@arms"}, {weapon, "SetSt@weapon"}}));
  EXPECT_EQ(FpHookLog::Get().expressions,
            (std::vector<std::pair<CCharacter*, std::string>>{{weapon, "Speed"}}));
}

TEST_F(FpPlayback, ThePlayersSpineClipsArmsStatesAndSpeedReachTheArmsAndTheWeapon) {
  CPlayerArms* arms = MakeArms();
  CPlayerWeapon* weapon = MakeWeapon(fpworld::kGun);
  fpworld::Player& p = player();
  // Without arms nothing plays and nothing breaks.
  p.PlaySpineAnimation("Spine_Reload_Stand", 2, -1.0f, 0.15f);
  p.EnterArmsState("Reload", 1, -1.0f);
  p.SetWeaponAnimationSpeed(0.5f);
  // The calls above ran with no arms set. From here on the same calls have a target, and the
  // weapon supplies the name of the hands' bank.
  p.m_arms = arms;
  p.m_currentWeapon = weapon;

  // The mode is the layer, the end time the notice.
  p.PlaySpineAnimation("Spine_Death_Standing", 2, 23.0f, 0.15f);
  EXPECT_EQ(Playing(*arms, arms->SpineMask()), Named("Spine", "Spine_Death_Standing"));
  EXPECT_EQ(arms->SpineNotice().Id(), 23);
  p.PlaySpineAnimation("Spine_Reload_Stand", 2, -1.0f, 0.15f);
  // An end time of -1 stands for no notice, and it also replaces the 23 left by the clip before.
  // Otherwise that old id could post at the end of this one.
  EXPECT_EQ(arms->SpineNotice().Id(), kAnimNoticeNone);
  p.PlayStanceSpine("Spine_Idle_Standing");
  EXPECT_EQ(Playing(*arms, arms->SpineMask()), Named("Spine", "Spine_Idle_Standing"));
  p.EnterArmsState("Reload", 1, 24.0f);
  EXPECT_EQ(Playing(*arms, nullptr), Named("TestGunHands", "Reload"));
  EXPECT_EQ(arms->BodyNotice().Id(), 24);

  p.SetWeaponAnimationSpeed(0.5f);
  // One call sets both graphs. The hands and the weapon play paired clips, which would drift apart
  // at different speeds.
  EXPECT_EQ(arms->GetAnimGraph()->m_speed, 0.5f);
  EXPECT_EQ(weapon->GetAnimGraph()->m_speed, 0.5f);
  struct Row {
    float intensity;
    float speed;
  };
  // The order matters: the first row must bring the speed back from 0.5 to 1, and the last from
  // 0.8 to 1. An intensity of 0.005 counts as standing still and plays at full speed, while 0.6
  // slows both graphs to 0.8.
  for (const Row& row : {Row{0.0f, 1.0f}, Row{0.005f, 1.0f}, Row{0.6f, 0.8f}, Row{1.0f, 1.0f}}) {
    p.m_moveIntensity = row.intensity;
    // The intensity comes back unchanged. The speed derived from it is seen only in the two
    // graphs.
    EXPECT_EQ(p.ApplyMoveIntensity(), row.intensity);
    EXPECT_FLOAT_EQ(arms->GetAnimGraph()->m_speed, row.speed) << row.intensity;
    EXPECT_FLOAT_EQ(weapon->GetAnimGraph()->m_speed, row.speed) << row.intensity;
  }
}

}  // namespace
