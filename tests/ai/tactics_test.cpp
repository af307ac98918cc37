// The tactic framework: the list run (the first that acts ends it, a changed key is put back,
// a changed timer stays, RunAmbient above combat level 1), the look-up of the nine hashes of
// the first set, the lists read from "TacticsListType" records (16 of 20, unknown hashes
// dropped, two summaries, no records, the choice with its fallback) and the registration with
// allocations refused.

#include "ai/tactics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai/soldier_ai.h"
#include "engine/name_hash.h"
#include "system/memory_manager.h"

namespace tactics_test {
namespace {

// Shared log of the questions asked, in call order, as tactic name plus method. It is global, so
// SetUp empties it before each test, and a test that runs a list twice clears it in between.
std::vector<std::string> gAsked;

// A tactic that logs each question, may change the timer block first, and answers its script.
class ScriptedTactic final : public CTactic {
 public:
  ScriptedTactic(const char* name, bool acts, bool ambientActs = false)
      : CTactic(name), m_acts(acts), m_ambientActs(ambientActs) {}
  bool Run(CSoldierAIInterface* ai) override {
    gAsked.push_back(std::string(Name()) + ".Run");
    Touch(ai);
    return m_acts;
  }
  // Without ambientOwn the call goes to the base class and leaves no entry in gAsked, so a tactic
  // can be asked here without showing in the log.
  bool RunAmbient(CSoldierAIInterface* ai) override {
    if (!ambientOwn) return CTactic::RunAmbient(ai);
    gAsked.push_back(std::string(Name()) + ".RunAmbient");
    Touch(ai);
    return m_ambientActs;
  }
  uint32_t newKey = 0;      // non-zero: Reset with this key and 3 timers, timer 0 = 9
  float timerOneTo = -1.0f;  // not negative: timer 1 set to it
  bool ambientOwn = false;

 private:
  // The reset comes before the single timer, so with both set timer 1 is written into the new
  // block. Both changes happen before the answer is returned, which lets a tactic alter the block
  // and still decline.
  void Touch(CSoldierAIInterface* ai) {
    CAIParamBlock* block = ai->GetTimerBlock();
    if (newKey != 0) {
      block->Reset(newKey, 3);
      block->Set(0, 9.0f);
    }
    if (timerOneTo >= 0.0f) block->Set(1, timerOneTo);
  }
  bool m_acts;
  bool m_ambientActs;
};

class TacticsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    gAsked.clear();
    RQ::ResourceTypes_Init();
  }
  // The allocation filter is global and would reach into the next test if left set. The list type
  // is unregistered while the resource types still exist. Tests that have already unregistered
  // come through here a second time, so the result is ignored.
  void TearDown() override {
    Tactics_SetAllocationFilter(nullptr);
    TacticsList_UnregisterType();
    RQ::ResourceTypes_Shutdown();
  }
  CSoldierAI ai;
};

TEST_F(TacticsTest, TheListAsksInOrderUntilOneActsAndPutsBackAChangedKey) {
  // Two timers, so index 1 exists for the second tactic to write.
  ai.GetTimerBlock()->Reset(0xAAu, 2);
  ai.GetTimerBlock()->Set(0, 1.5f);
  ScriptedTactic keyChanger("Tactic:A", false);
  keyChanger.newKey = 0xBBu;
  ScriptedTactic timerChanger("Tactic:B", false);
  timerChanger.timerOneTo = 4.0f;
  ScriptedTactic actor("Tactic:C", true);
  ScriptedTactic never("Tactic:D", true);
  // The list is given plain pointers to tactics on the stack. They are declared before it and so
  // outlive it.
  TacticsList list;
  for (CTactic* t : {static_cast<CTactic*>(&keyChanger), static_cast<CTactic*>(&timerChanger),
                     static_cast<CTactic*>(&actor), static_cast<CTactic*>(&never)}) {
    list.Add(t);
  }
  EXPECT_EQ(list.Run(&ai), &actor);
  EXPECT_EQ(gAsked, (std::vector<std::string>{"Tactic:A.Run", "Tactic:B.Run", "Tactic:C.Run"}));
  const CAIParamBlock& block = *ai.GetTimerBlock();
  EXPECT_EQ(block.GetKey(), 0xAAu) << "the key a declining tactic changed is put back";
  EXPECT_EQ(block.Count(), 2u);
  EXPECT_FLOAT_EQ(block.Get(0), 1.5f) << "with its timers";
  // The second tactic's 4.0 survives only if the key is put back right after the first one
  // declines. Restoring the saved block at the end of the run would wipe it out.
  EXPECT_FLOAT_EQ(block.Get(1), 4.0f) << "a changed timer under the same key stays";

  // Above combat level 1 the ambient decision is asked; the base declines.
  gAsked.clear();
  ai.SetCombatLevel(2);
  actor.ambientOwn = true;
  EXPECT_EQ(list.Run(&ai), nullptr);
  // The other three tactics use the base version, which does not log, so a single entry does not
  // mean that only one was asked. The actor declines too, because its ambientActs was left false,
  // and the run ends with null.
  EXPECT_EQ(gAsked, (std::vector<std::string>{"Tactic:C.RunAmbient"}));
  EXPECT_EQ(TacticsList().Run(&ai), nullptr) << "an empty list acts for nobody";
}

TEST_F(TacticsTest, TheNineHashesFindTheirTacticsAndCloseCombatOnlyByItsConstant) {
  ASSERT_TRUE(TacticsList_RegisterType());
  const std::pair<uint32_t, const char*> first[] = {
      {TacticHash::kAgony, "Tactic:AgonyTactic"},
      {TacticHash::kHitReaction, "Tactic:TacticHitReaction"},
      {TacticHash::kAmbient, "Tactic:AmbientICSTactic"},
      {TacticHash::kHotSpot, "Tactic:HotSpotTactic"},
      {TacticHash::kCoverPoint, "Tactic:CoverPointTactic"},
      {TacticHash::kFixedFire, "Tactic:FixedFireTactic"},
      {TacticHash::kMountedGun, "Tactic:MMGTactic"},
      {TacticHash::kPathFinder, "Tactic:TacticPathFinder"},
      {TacticHash::kCloseCombat, "Tactic:CloseCombat"},
  };
  for (const auto& [hash, name] : first) {
    CTactic* tactic = Tactic_FindByCrc(hash);
    ASSERT_NE(tactic, nullptr) << name;
    EXPECT_STREQ(tactic->Name(), name);
    // Two different hashes are in play: NameHash covers the full name with its "Tactic:" prefix,
    // while the look-up goes by the part after the prefix. Close combat is the exception, found by
    // a constant that is not the CRC of "CloseCombat".
    EXPECT_EQ(tactic->NameHash(), Crc32String(name));
    // The hit reaction and agony are built (their own tests); the rest decline for now.
    if (hash != TacticHash::kHitReaction && hash != TacticHash::kAgony) {
      EXPECT_FALSE(tactic->Run(&ai)) << name << " declines until it is built";
    }
    const std::string full(name);
    if (hash != TacticHash::kCloseCombat) {
      EXPECT_EQ(Crc32String(full.substr(std::strlen("Tactic:")).c_str()), hash) << name;
    }
  }
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kAgony), Tactic_FindByCrc(TacticHash::kAgony));
  EXPECT_EQ(Tactic_FindByCrc(Crc32String("CloseCombat")), nullptr);
  EXPECT_EQ(Tactic_FindByCrc(0x12345678u), nullptr);
  EXPECT_EQ(Tactic_FindByCrc(Crc32String("DummyTactic")), nullptr) << "the second set's";

  EXPECT_TRUE(TacticsList_UnregisterType());
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kCoverPoint), nullptr);
  EXPECT_NE(Tactic_FindByCrc(TacticHash::kAgony), nullptr) << "kept for the program";
}

TEST_F(TacticsTest, RefusedAllocationsLeaveTheirSingletonsNullAndNoHandlerFailsRegistration) {
  // Returning true refuses the allocation of that name. The filter must be in place before
  // registration, since that is when the tactics are made.
  Tactics_SetAllocationFilter([](const char* what) {
    return std::strcmp(what, "Tactic:CoverPointTactic") == 0;
  });
  // One refused tactic does not fail registration; its look-up just gives null while the others
  // work.
  ASSERT_TRUE(TacticsList_RegisterType());
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kCoverPoint), nullptr);
  EXPECT_NE(Tactic_FindByCrc(TacticHash::kFixedFire), nullptr);
  EXPECT_TRUE(TacticsList_UnregisterType());

  Tactics_SetAllocationFilter([](const char* what) {
    return std::strcmp(what, "TacticsListType") == 0;
  });
  EXPECT_FALSE(TacticsList_RegisterType());
  EXPECT_EQ(TacticsList_GetHandler(), nullptr);
  EXPECT_EQ(TacticsList_Choose(0), nullptr);
  EXPECT_NE(Tactic_FindByCrc(TacticHash::kMountedGun), nullptr) << "the tactics are made";
  // Unregistering must also succeed after a registration that returned false, because the tactics
  // made by then still have to go.
  EXPECT_TRUE(TacticsList_UnregisterType());
}

// A "Tactic" field of the hashes, as the stream lays it out: key, type, size, then the data.
std::vector<uint8_t> TacticField(const std::vector<uint32_t>& hashes, uint32_t key = 0x9860CDD2u) {
  // Three 32-bit header words take 12 bytes, then 4 per hash: two hashes give a size field of 8
  // and 20 bytes in all.
  std::vector<uint8_t> bytes(12 + 4 * hashes.size());
  const uint32_t header[3] = {key, RQ::kFieldTypeUIntArray, static_cast<uint32_t>(4 * hashes.size())};
  std::memcpy(bytes.data(), header, sizeof header);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!hashes.empty()) std::memcpy(bytes.data() + 12, hashes.data(), 4 * hashes.size());
  return bytes;
}

void Feed(CTacticsListHandler& handler, uint32_t id, const std::vector<uint32_t>& hashes,
          uint32_t fieldKey = 0x9860CDD2u) {
  const uint32_t type = 0;
  // This has to hold even for an entry that finds no room: the refusal shows in the list count,
  // not in this result. A failed ASSERT here leaves only this helper, not the calling test.
  ASSERT_TRUE(handler.OnEntryBegin(&type, id));
  const std::vector<uint8_t> bytes = TacticField(hashes, fieldKey);
  const auto* field = reinterpret_cast<const RQ::FieldRecord*>(bytes.data());
  handler.OnField(&type, id, &field);
  handler.OnEntryEnd(&type, id);
}

TEST_F(TacticsTest, RecordsBecomeListsThatNeverMoveAndSoldiersChooseByIdOrTakeTheFirst) {
  ASSERT_TRUE(TacticsList_RegisterType());
  CTacticsListHandler& handler = *TacticsList_GetHandler();
  EXPECT_EQ(TacticsList_Choose(1), nullptr) << "no records: no list";

  const uint32_t type = 0;
  const RQ::TypeSummaryCount one{1, -1};
  ASSERT_TRUE(handler.OnTypeSummary(&type, &one));
  std::vector<uint32_t> twenty;
  // Each two rounds add four hashes, of which three are known: fixed fire, fixed fire, cover
  // point. Ten rounds thus give 15 kept entries, 0 to 14, with a cover point last. Ambient then
  // takes place 15, and the four after it fall to the limit of 16. Repeated tactics are not
  // merged.
  for (int i = 0; i < 10; ++i) {
    twenty.push_back(TacticHash::kFixedFire);
    twenty.push_back(i % 2 == 0 ? 0xDEADBEEFu : TacticHash::kCoverPoint);
  }
  twenty.push_back(TacticHash::kAmbient);
  twenty.push_back(TacticHash::kHitReaction);
  twenty.push_back(TacticHash::kMountedGun);
  twenty.push_back(TacticHash::kCloseCombat);
  twenty.push_back(TacticHash::kAgony);
  Feed(handler, 0x100u, twenty);
  ASSERT_EQ(handler.ListCount(), 1);
  TacticsList* first = handler.List(0);
  EXPECT_EQ(first->GetId(), 0x100u);
  ASSERT_EQ(first->Count(), 16) << "20 of 25 found, the first 16 kept; unknown ones dropped";
  EXPECT_EQ(first->At(0), Tactic_FindByCrc(TacticHash::kFixedFire));
  EXPECT_EQ(first->At(14), Tactic_FindByCrc(TacticHash::kCoverPoint));
  EXPECT_EQ(first->At(15), Tactic_FindByCrc(TacticHash::kAmbient));

  // A second summary adds room behind the first list, which stays where it is.
  const RQ::TypeSummaryCount two{2, -1};
  // Room adds up over the summaries: 1 + 2 = 3 lists.
  ASSERT_TRUE(handler.OnTypeSummary(&type, &two));
  Feed(handler, 0x200u, {TacticHash::kMountedGun});
  Feed(handler, 0x300u, {TacticHash::kCoverPoint}, 0x1111u);  // another field: ignored
  Feed(handler, 0x400u, {TacticHash::kCoverPoint});           // past the room: refused
  ASSERT_EQ(handler.ListCount(), 3);
  EXPECT_EQ(handler.List(0), first);
  // The record whose field was ignored still used up a place, as an empty list. That is why the
  // fourth record found no room.
  EXPECT_EQ(handler.List(2)->Count(), 0);

  EXPECT_EQ(TacticsList_Choose(0x200u), handler.List(1));
  EXPECT_EQ(TacticsList_Choose(0x999u), first) << "no match: the first list";
  // Clearing drops the lists but leaves the handler registered, so it can still be asked for its
  // count. The pointer taken earlier is not used after this.
  TacticsList_Clear();
  EXPECT_EQ(handler.ListCount(), 0);
  EXPECT_EQ(TacticsList_Choose(0x200u), nullptr);
}

TEST_F(TacticsTest, WithoutASquadTheMoveSpeedIsClassTwo) {
  // The fixture's soldier AI was never put in a squad, and the answer needs no registered tactics.
  EXPECT_EQ(Tactic_MoveSpeedClass(&ai), 2);
}

}  // namespace
}  // namespace tactics_test
