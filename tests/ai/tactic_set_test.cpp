// The second tactic set: its look-up over the table's ten hashes (the pursuit only by its own
// constant, the dummy static, the first-look-up tactics made once and retried after a refused
// allocation), the look-up's own creation, a record naming the dummy and the low-resolution
// ambient tactic, both of which decline at every level; the fixed-fire idle's two poses; and
// the stay-on-gun tactic's squad-distance test. The oracle vectors give the table to a Python
// zlib.crc32 check (tests/oracles/test_ai_tactic_set_oracle.py).

#include "ai/tactic_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/soldier_ai.h"
#include "ai_scene.h"
#include "engine/name_hash.h"
#include "support/oracle_vector_file.h"
#include "system/memory_manager.h"
#include "test_squads.h"

namespace tactic_set_test {
namespace {

struct Row {
  uint32_t hash;
  const char* name;
};
// The table as the tactics are named in data, independently of the constants' own names.
const Row kTable[] = {
    {0xD3D23358u, "Tactic:DeathFromAboveTactic"},
    {0xD14D00F0u, "Tactic:FixedFireIdleTactic"},
    {0x08FC78A2u, "Tactic:GrenadeReactionsTactic"},
    {0xB8D84AA0u, "Tactic:LocomotionICSTactic"},
    {0x5A559637u, "Tactic:DistanceBasedLocomotionICSTactic"},
    {0x61473B43u, "Tactic:LowResolutionAmbientICS"},
    {0x88478DE2u, "Tactic:PursuePlayerTactic"},
    {0x2BD0F147u, "Tactic:StandAndFireICSTactic"},
    {0x6ea7c44cu, "Tactic:StayOnMMGTactic"},
    {0xABE6BF4Du, "Tactic:DummyTactic"},
};

// Names of the allocations to refuse. The filter reads the set at each request, so a test can
// change it midway without installing the filter again.
std::set<std::string> gRefused;

// Registers and creates nothing itself, since the tests look at the state before those calls and
// refuse some of their allocations.
class TacticSetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    gRefused.clear();
    RQ::ResourceTypes_Init();
    Tactics_SetAllocationFilter([](const char* what) { return gRefused.count(what) != 0; });
  }
  // Takes the filter away first, then undoes the rest. The first test has already destroyed the
  // set and unregistered the type by now, so both calls have to bear being repeated.
  void TearDown() override {
    Tactics_SetAllocationFilter(nullptr);
    TacticSet_Destroy();
    TacticsList_UnregisterType();
    RQ::ResourceTypes_Shutdown();
  }
  CSoldierAI ai;
};

// Registration makes two of the tactics, the pursuit and the grenade reactions, and creation makes
// the look-up through which all ten are found; with registration alone even those two are not
// found. The later steps take the parts away again in turn.
TEST_F(TacticSetTest, EveryHashOfTheTableFindsItsTacticOnceTheLookupExists) {
  ASSERT_TRUE(TacticsList_RegisterType());
  for (const Row& row : kTable) {
    EXPECT_EQ(Tactic_FindByCrc(row.hash), nullptr) << row.name << ": no look-up yet";
  }
  ASSERT_TRUE(TacticSet_Create());
  ASSERT_NE(TacticSet_GetLookup(), nullptr);
  for (const Row& row : kTable) {
    CTactic* tactic = Tactic_FindByCrc(row.hash);
    ASSERT_NE(tactic, nullptr) << row.name;
    EXPECT_STREQ(tactic->Name(), row.name);
    EXPECT_EQ(Tactic_FindByCrc(row.hash), tactic) << row.name << ": one instance";
    EXPECT_EQ(TacticSet_GetLookup()->FindTactic(row.hash), tactic);
  }
  // Compared by address, because the dummy is one static object and is not made for the look-up.
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kDummy), &DummyTactic_Get());
  EXPECT_EQ(Tactic_FindByCrc(Crc32String("PursuePlayerTactic")), nullptr)
      << "the pursuit's name hash is not its look-up hash";
  EXPECT_EQ(Tactic_FindByCrc(0x12345678u), nullptr);

  // Unregistration takes the two registration-time tactics; the others stay.
  TacticsList_UnregisterType();
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kPursuePlayer), nullptr);
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kGrenadeReactions), nullptr);
  EXPECT_NE(Tactic_FindByCrc(TacticHash::kFixedFireIdle), nullptr);
  EXPECT_TRUE(TacticSet_Destroy());
  EXPECT_EQ(TacticSet_GetLookup(), nullptr);
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kDummy), nullptr) << "no look-up, no second set";
  EXPECT_TRUE(TacticSet_LevelInit() && TacticSet_LevelRestart() && TacticSet_LevelShutdown());
}

TEST_F(TacticSetTest, ARefusedAllocationFindsNothingAndTheNextLookupTriesAgain) {
  gRefused = {"CExtraTacticLookup"};
  EXPECT_FALSE(TacticSet_Create());
  EXPECT_EQ(TacticSet_GetLookup(), nullptr);
  gRefused.clear();
  ASSERT_TRUE(TacticSet_Create());

  // An earlier test in the process may have left this tactic made; it would then be found without
  // an allocation, and the refusal would go untested.
  TacticSet_ForgetFirstLookupTactics();
  gRefused = {"Tactic:StandAndFireICSTactic"};
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kStandAndFireICS), nullptr);
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kStandAndFireICS), nullptr) << "refused again";
  gRefused.clear();
  CTactic* made = Tactic_FindByCrc(TacticHash::kStandAndFireICS);
  ASSERT_NE(made, nullptr) << "the retry made it";
  // Refusing the name again proves that the look-up hands back the kept instance: a new request
  // would be refused and give null.
  gRefused = {"Tactic:StandAndFireICSTactic"};
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kStandAndFireICS), made) << "kept once made";

  gRefused = {"Tactic:PursuePlayerTactic"};
  // Registration succeeds even though one of its two tactics is refused; the other is still made
  // and found.
  ASSERT_TRUE(TacticsList_RegisterType());
  EXPECT_EQ(Tactic_FindByCrc(TacticHash::kPursuePlayer), nullptr);
  EXPECT_NE(Tactic_FindByCrc(TacticHash::kGrenadeReactions), nullptr);
}

// A "Tactic" field of the hashes, as the stream lays it out: key, type, size, then the data.
void Feed(CTacticsListHandler& handler, uint32_t id, const std::vector<uint32_t>& hashes) {
  // Three header words of 4 bytes and then the hashes, so three hashes take 12 + 12 = 24 bytes.
  // The handler is given a pointer into this buffer, which therefore has to live until the calls
  // are done.
  std::vector<uint8_t> bytes(12 + 4 * hashes.size());
  const uint32_t header[3] = {CTacticsListHandler::kTacticField, RQ::kFieldTypeUIntArray,
                              static_cast<uint32_t>(4 * hashes.size())};
  std::memcpy(bytes.data(), header, sizeof header);
  std::memcpy(bytes.data() + 12, hashes.data(), 4 * hashes.size());
  const uint32_t type = 0;
  ASSERT_TRUE(handler.OnEntryBegin(&type, id));
  const auto* field = reinterpret_cast<const RQ::FieldRecord*>(bytes.data());
  handler.OnField(&type, id, &field);
  handler.OnEntryEnd(&type, id);
}

// Acts every time and counts.
class CountingTactic final : public CTactic {
 public:
  CountingTactic() : CTactic("Tactic:Counting") {}
  // The count is raised first, so the answer is true from the first call on. Both entry points
  // share it, so a test need not know which one a combat level uses.
  bool Run(CSoldierAIInterface*) override { return ++runs > 0; }
  bool RunAmbient(CSoldierAIInterface*) override { return ++runs > 0; }
  int runs = 0;
};

TEST_F(TacticSetTest, ADummyOrLowResolutionRecordDeclinesAtEveryLevelAndTheNextIsAsked) {
  ASSERT_TRUE(TacticsList_RegisterType());
  ASSERT_TRUE(TacticSet_Create());
  CTacticsListHandler& handler = *TacticsList_GetHandler();
  const uint32_t type = 0;
  const RQ::TypeSummaryCount one{1, -1};
  ASSERT_TRUE(handler.OnTypeSummary(&type, &one));
  Feed(handler, 7, {TacticHash::kDummy, TacticHash::kLowResolutionAmbient,
                    Crc32String("PursuePlayerTactic")});
  TacticsList* list = TacticsList_Choose(7);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 2) << "the pursuit's name hash was dropped";
  CountingTactic next;
  list->Add(&next);
  for (int32_t level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    ai.SetCombatLevel(level);
    next.runs = 0;
    // Run answers with the tactic that acted, so getting `next`, the third in the list, shows that
    // the dummy and the low-resolution tactic were passed over.
    EXPECT_EQ(list->Run(&ai), &next);
    EXPECT_EQ(next.runs, 1);
  }
  EXPECT_TRUE(ai.GetActionStack()->IsEmpty());
}

// Runs outside the fixture, so it starts and stops the systems itself, and opens the file first so
// that a skip leaves nothing started. Each line holds a tag, the name asked for, its hash and the
// name of the tactic found, or "-" for none; the results are written out and not asserted here.
TEST(OracleVectorsTacticSet, TheLookupTable) {
  VectorFile out("ai_tactic_set_lookup.txt");
  OPEN_OR_SKIP(out);
  MemoryManager_Startup();
  RQ::ResourceTypes_Init();
  ASSERT_TRUE(TacticsList_RegisterType());
  ASSERT_TRUE(TacticSet_Create());
  for (const Row& row : kTable) {
    const CTactic* found = Tactic_FindByCrc(row.hash);
    out.Word("row").Word(row.name).Hex(row.hash).Word(found != nullptr ? found->Name() : "-").End();
  }
  // Names that must find nothing, with the hash the look-up was asked.
  for (const char* name : {"PursuePlayerTactic", "Tactic:DummyTactic", "DummyTactic2"}) {
    const uint32_t hash = Crc32String(name);
    const CTactic* found = Tactic_FindByCrc(hash);
    out.Word("none").Word(name).Hex(hash).Word(found != nullptr ? found->Name() : "-").End();
  }
  TacticSet_Destroy();
  TacticsList_UnregisterType();
  RQ::ResourceTypes_Shutdown();
}

// ---- on soldiers ----

using aiscene::Scene;
constexpr uint32_t kSquadId = 0x5A12u;
constexpr uint32_t kRigState = 0xF1AEu;

class TacticSetScene : public aiscene::SceneTest {};

TEST_F(TacticSetScene, FixedFireIdlePlaysEitherPoseInTheIdleRigAndAlwaysActs) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CFixedFireIdleTactic idle;
  // No idle rig: it acts all the same, with nothing queued.
  EXPECT_TRUE(idle.Run(&AI(soldier)));
  EXPECT_TRUE(Stack(soldier).IsEmpty());

  CRuntimeRig* rig = scene.Rig(0x1u, kRigState, {0, 0, 0});
  rig->SetFlags(kAIIdleRigFlag);
  AI(soldier).GetRigUser()->SetRig(rig);
  std::vector<std::string> levels;
  // Draws of the program's generator: 0 is even, 1 odd.
  scene.random.Queue({0.2f, 0.7f, 0.49f, 0.5f});
  // A draw below 0.5 gives the first pose and one from 0.5 up the second. The last two draws, 0.49
  // and 0.5, stand on either side of that limit, so the poses alternate over the four runs.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(idle.Run(&AI(soldier)));
  }
  // The runs add to the stack without clearing it, so four runs leave four levels, the oldest
  // first.
  EXPECT_EQ(aitrace::Levels(Stack(soldier)),
            (std::vector<std::string>{"STAT 0x671209f5 in 0x0000f1ae", "STAT 0xc2f8e197 in 0x0000f1ae",
                                      "STAT 0x671209f5 in 0x0000f1ae", "STAT 0xc2f8e197 in 0x0000f1ae"}));
}

// The distance is measured on the flat: the diagonal gun is 5.586 * 1.414 = 7.9 away and is taken,
// though its 5 m of height would make it about 9.35. The limit lies between 7.9 and 8.1, and two
// opposite headings at the same place show that the facing does not count.
TEST_F(TacticSetScene, StayOnGunTakesAnyGunWithinTheSquadRadiusWhateverItsFacing) {
  TestSquads squads;
  ASSERT_NE(squads.Make(kSquadId), nullptr);
  CStayOnMMGTactic stay;
  struct GunRow {
    const char* name;
    RQ::Vector3 at;
    float heading;
    bool usable;
  } rows[] = {
      {"7.9 away facing the squad", {7.9f, 0, 0}, 1.5707963f, true},
      {"7.9 away facing away", {7.9f, 0, 0}, -1.5707963f, true},
      {"7.9 away diagonally, 5 m above", {5.586f, 5.586f, 5.0f}, 0.0f, true},
      {"8.1 away", {0, 8.1f, 0}, 3.1415926f, false},
  };
  // Set before the soldier is made so that it joins the squad, and cleared again below so that
  // `alone` joins none.
  scene.squadId = kSquadId;
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  for (const GunRow& row : rows) {
    SCOPED_TRACE(row.name);
    CRuntimeRig* gun = scene.Rig(CMountedGunTactic::kGunRigKind, kRigState, row.at, row.heading);
    EXPECT_EQ(stay.CanUseGun(&AI(soldier), gun), row.usable);
  }
  scene.squadId = 0;
  CSoldier* alone = scene.Soldier(1, {0, 0, 0});
  // At 1 m the gun is well inside the radius, so the missing squad is what refuses it.
  EXPECT_FALSE(stay.CanUseGun(&AI(alone), scene.Rig(CMountedGunTactic::kGunRigKind, kRigState, {1, 0, 0})))
      << "no squad, no gun";
  EXPECT_FALSE(stay.FireGun(&AI(soldier), nullptr, nullptr)) << "no target, no burst";
}

}  // namespace
}  // namespace tactic_set_test
