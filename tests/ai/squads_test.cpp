// Squads of a built level: the definitions' squads (one per id, the first "Tactical", the
// mission override, the kind, a full pool), sixteen listed members and a seventeenth record,
// a refused record, the relay of level messages to the members (by kind, the assignment to
// another squad or to none, the player's command), and what outlives a squad: records,
// points, tracked objects and the player's command after a restart, and a relay whose
// delivery destroys a member.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/soldier_perception.h"
#include "ai/squad_world.h"
#include "ai/tactics.h"
#include "object/entity/damage_message.h"
#include "object/entity/script_entity.h"
#include "object/scene/scene_root.h"
#include "platform/print.h"
#include "player/player.h"

namespace squads_test {
namespace {

using squadworld::Definition;
using squadworld::Point;
using squadworld::PointSpec;

constexpr uint32_t kAlphaGroup = 0x000A0001u;
constexpr uint32_t kBravoGroup = 0x000A0002u;

// A level-logic action that sends the squad assignment of its squad id to its group.
std::string Assignment(const std::string& name, const std::string& squad, uint32_t group) {
  return "{\"name\": \"" + name + "\", \"class\": \"SquadAssignment\", \"values\": {\"Group\": [" +
         std::to_string(group) + "], \"#e2531fd0\": \"" + squad + "\"}}";
}

class SquadsTest : public squadworld::SquadWorld {
 protected:
  // The named assignment action runs.
  static void Assign(const char* actionName) {
    std::unique_ptr<CGagAction> action(GroupBroadcastAction_Make(Entry(actionName)));
    ASSERT_NE(action, nullptr);
    action->Run(nullptr, nullptr);
  }
  static void Send(uint32_t type, uint32_t group) {
    CEvent event(type, 1);
    event.AddRecipient(group);
    SendEvent(event);
  }
};

TEST_F(SquadsTest, DefinitionsMakeOneSquadAnIdWithItsKindRouteObjectAndOverride) {
  Build({Definition("alpha_def", "Alpha", 1, "a1", 1, kAlphaGroup),
         Definition("alpha_again", "Alpha", 2, "", 0),
         Definition("tactical_one", "Tactical", -1, "", 1),
         Definition("tactical_two", "Tactical", 2, "", 1),
         Definition("bravo_def", "Bravo", 7),
         Definition("charlie_def", "Charlie", 2, "", 0)});
  EXPECT_EQ(World_LastBuild().byNodeType, 6);
  CSquadManager& manager = *SquadManager_Get();
  ASSERT_EQ(manager.SquadCount(), 4) << "a repeated id makes nothing";
  CSquad* alpha = Squad("Alpha");
  CSquad* tactical = Squad("Tactical");
  CSquad* bravo = Squad("Bravo");
  CSquad* charlie = Squad("Charlie");
  const CSquad* order[] = {alpha, tactical, bravo, charlie};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(manager.SquadAt(i), order[i]) << i;
  int32_t cursor = 0;
  for (const CSquad* squad : order) EXPECT_EQ(manager.GetNextSquad(&cursor), squad);
  EXPECT_EQ(manager.GetNextSquad(&cursor), nullptr);
  EXPECT_EQ(cursor, 4);

  // The first definition of the id decides.
  ASSERT_NE(alpha, nullptr);
  EXPECT_NE(dynamic_cast<CFormationSquadBehaviour*>(alpha->Behaviour()), nullptr);
  EXPECT_EQ(alpha->Behaviour()->Kind(), 1);
  EXPECT_STREQ(alpha->Objectives().Name(), "alpha_def");
  EXPECT_EQ(alpha->Objectives().FirstId(), Crc32String("a1"));
  EXPECT_TRUE(alpha->MissionOverride());
  ASSERT_NE(alpha->GetInstance(), nullptr) << "the squad's script object";
  EXPECT_EQ(alpha->GetInstance()->m_pInstance, Entry("alpha_def"));
  EXPECT_EQ(ObjectiveLists_FindSquad(Crc32String("Alpha")), alpha);
  EXPECT_EQ(ObjectiveLists_Count(), 4);

  // No kind property, and a kind outside 0 to 2: the tactical behaviour.
  EXPECT_EQ(manager.TacticalSquad(), tactical);
  for (CSquad* squad : {tactical, bravo}) {
    ASSERT_NE(squad, nullptr);
    EXPECT_NE(dynamic_cast<CTacticalSquadBehaviour*>(squad->Behaviour()), nullptr);
    EXPECT_EQ(squad->Behaviour()->Kind(), 0);
  }
  EXPECT_FALSE(tactical->MissionOverride()) << "the tactical squad takes no override";
  EXPECT_FALSE(bravo->MissionOverride());
  ASSERT_NE(charlie, nullptr);
  EXPECT_NE(dynamic_cast<CGatherSquadBehaviour*>(charlie->Behaviour()), nullptr);
  EXPECT_FALSE(charlie->MissionOverride()) << "0 is no override";

  // A second squad of the id made directly: the first stays the tactical one and the one
  // found; the second, not tactical, reads its override.
  CSquad* second = manager.CreateSquad(Crc32String("Tactical"), Entry("tactical_two"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(manager.TacticalSquad(), tactical);
  EXPECT_EQ(Squad("Tactical"), tactical);
  EXPECT_TRUE(second->MissionOverride());
  EXPECT_EQ(manager.SquadCount(), 5);
}

TEST_F(SquadsTest, TheThirtySecondDefinitionMakesNoSquadAndSaysWhy) {
  std::vector<std::string> definitions;
  for (int i = 0; i < 32; ++i) {
    definitions.push_back(Definition("squad_" + std::to_string(i), "S" + std::to_string(i)));
  }
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  Build(definitions);
  const std::string out = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);
  EXPECT_EQ(SquadManager_Get()->SquadCount(), 31);
  EXPECT_EQ(Squad("S31"), nullptr);
  EXPECT_NE(Squad("S30"), nullptr);
  EXPECT_EQ(ObjectiveLists_Count(), 31);
  const std::string line =
      "SquadDefinition - 'squad_31' makes no squad: 31 squads are held, the pool has room for 0\n";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find("makes no squad"), out.rfind("makes no squad")) << out;
}

TEST_F(SquadsTest, SixteenAreListedTheSeventeenthHasARecordAndEveryChangeIsHeard) {
  Build({Definition("alpha_def", "Alpha", 1)});
  CSquad* alpha = Squad("Alpha");
  ASSERT_NE(alpha, nullptr);
  auto* behaviour = dynamic_cast<CFollowSquadBehaviour*>(alpha->Behaviour());
  ASSERT_NE(behaviour, nullptr);
  std::vector<CSoldier*> soldiers;
  for (int i = 0; i < 16; ++i) soldiers.push_back(Soldier("Alpha", 2.0f * i));
  ASSERT_EQ(alpha->MemberCount(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(alpha->Member(i)->AI(), &AI(soldiers[i])) << i;
  behaviour->Update(1.0f);
  ASSERT_FALSE(behaviour->ReplanPending());

  CSoldier* seventeenth = Soldier("Alpha", 40.0f);
  SquadMember* record = AI(seventeenth).GetSquadMember();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetSquad(), alpha) << "unlisted, it names its squad";
  EXPECT_FALSE(alpha->Lists(record));
  EXPECT_EQ(alpha->MemberCount(), 16);
  EXPECT_TRUE(behaviour->ReplanPending() && behaviour->ReapplyPending()) << "heard as a join";

  // An unlisted record leaves nothing behind; a listed one leaves the order of the rest.
  behaviour->Update(1.0f);
  Release(seventeenth);
  EXPECT_EQ(alpha->MemberCount(), 16);
  EXPECT_TRUE(behaviour->ReplanPending());
  EXPECT_FALSE(behaviour->ReapplyPending()) << "a removal only re-plans";
  Release(soldiers[3]);
  ASSERT_EQ(alpha->MemberCount(), 15);
  EXPECT_EQ(alpha->Member(3)->AI(), &AI(soldiers[4]));
  EXPECT_EQ(alpha->Member(14)->AI(), &AI(soldiers[15]));

  // A record the pool refuses: none, nothing listed, and the behaviour still hears of it.
  behaviour->Update(1.0f);
  Squads_SetAllocationFilter([](const char* what) { return std::string(what) == "SquadMember"; });
  CSoldier* refused = Soldier("Alpha", 50.0f);
  Squads_SetAllocationFilter(nullptr);
  EXPECT_EQ(AI(refused).GetSquadMember(), nullptr);
  EXPECT_EQ(alpha->MemberCount(), 15);
  EXPECT_TRUE(behaviour->ReplanPending() && behaviour->ReapplyPending());
}

TEST_F(SquadsTest, AnAssignmentMovesEveryMemberOnceAndAnUnknownIdLeavesThemInNone) {
  Build({Definition("alpha_def", "Alpha", 2, "a1", -1, kAlphaGroup),
         Definition("bravo_def", "Bravo", 2, "", -1, kBravoGroup),
         Point({"a1", "Alpha", "a1", "", 0, 0.0f, 0.0f, 0.0f, 2.0f, "\"#e82c5081\": 1"}),
         Assignment("to_alpha", "Alpha", kAlphaGroup), Assignment("to_bravo", "Bravo", kAlphaGroup),
         Assignment("to_nobody", "Nobody", kBravoGroup)});
  CSquad* alpha = Squad("Alpha");
  CSquad* bravo = Squad("Bravo");
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(bravo, nullptr);
  CSoldier* first = Soldier("Alpha", 0.0f);
  CSoldier* second = Soldier("Alpha", 2.0f);
  ASSERT_EQ(alpha->MemberCount(), 2);
  // The readers while the squad's point is a sprint point.
  EXPECT_EQ(Tactic_MoveSpeedClass(&AI(first)), 1);
  EXPECT_EQ(Squads_SoldierRoutePointFlags(first), 0x80u);
  EXPECT_EQ(AI(first).Perception().Squad(), alpha);

  // Into its own squad again: each member once, and both stay.
  Assign("to_alpha");
  ASSERT_EQ(alpha->MemberCount(), 2);
  EXPECT_EQ(alpha->Member(0)->AI(), &AI(first));
  EXPECT_EQ(alpha->Member(1)->AI(), &AI(second));

  // Each member moves though the first's move shifts the list under the relay.
  Assign("to_bravo");
  EXPECT_EQ(alpha->MemberCount(), 0);
  ASSERT_EQ(bravo->MemberCount(), 2);
  EXPECT_EQ(bravo->Member(0)->AI(), &AI(first));
  EXPECT_EQ(bravo->Member(1)->AI(), &AI(second));

  // No squad has the id: no record, and every reader sees no squad.
  Assign("to_nobody");
  EXPECT_EQ(bravo->MemberCount(), 0);
  for (CSoldier* soldier : {first, second}) {
    CSoldierAI& ai = AI(soldier);
    EXPECT_EQ(ai.GetSquadMember(), nullptr);
    EXPECT_EQ(ai.Perception().Squad(), nullptr);
    EXPECT_EQ(ai.Perception().Tracker().Squad(), nullptr);
    EXPECT_EQ(Tactic_MoveSpeedClass(&ai), 2);
    EXPECT_EQ(Squads_SoldierRoutePointFlags(soldier), 0u);
    EXPECT_TRUE(ai.Perception().Accepts(soldier));
  }
  // Nothing is relayed to the squad that lost them.
  Assign("to_bravo");
  EXPECT_EQ(bravo->MemberCount(), 0);
}

// Records the soldiers' voice events; the first drop-point call-out of `speaker` destroys
// `victim` at once.
class VoiceServices final : public PlayerServices {
 public:
  void FireSoldierVoiceEvent(int32_t event, CSoldier* soldier) override {
    speakers.push_back(soldier);
    (void)event;
    if (soldier == speaker && onSpeak) {
      auto run = std::move(onSpeak);
      onSpeak = nullptr;
      run();
    }
  }
  std::vector<CSoldier*> speakers;
  CSoldier* speaker = nullptr;
  std::function<void()> onSpeak;
};

TEST_F(SquadsTest, TheRelayHitsEachMemberByItsKindPassesOtherMessagesOnAndSkipsTheDestroyed) {
  VoiceServices voices;
  SetPlayerServices(&voices);
  Build({Definition("alpha_def", "Alpha", 2, "", -1, kAlphaGroup)});
  CSquad* alpha = Squad("Alpha");
  ASSERT_NE(alpha, nullptr);
  struct Case {
    uint32_t message;
    uint32_t kind;
    bool dead;
  };
  const Case cases[] = {{CSquad::kRelayKill, kDamageKind6, false},
                        {CSquad::kRelayKind7, kDamageKind7, true},
                        {CSquad::kRelayKind8, kDamageKind8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CSoldier* a = Soldier("Alpha", 0.0f);
    CSoldier* b = Soldier("Alpha", 2.0f);
    Send(c.message, kAlphaGroup);
    for (CSoldier* soldier : {a, b}) {
      const AIDamageRecord* record = AI(soldier).GetDamageRecord();
      EXPECT_EQ(record->lastDamage.kind, c.kind);
      EXPECT_EQ(AI(soldier).Health(), 0.0f);
      EXPECT_EQ(AI(soldier).IsDead(), c.dead);
    }
    if (c.message == CSquad::kRelayKill) {
      // Only the living get the kill: no second hit is counted.
      const int32_t hits = AI(a).DeathHits();
      Send(c.message, kAlphaGroup);
      EXPECT_EQ(AI(a).DeathHits(), hits);
    }
    ReleaseSoldiers();
  }

  // Any other message reaches each soldier as it is; a member destroyed by an earlier
  // delivery of the same message is skipped (ASan sees any use of it).
  CSoldier* a = Soldier("Alpha", 0.0f);
  CSoldier* b = Soldier("Alpha", 2.0f);
  CSoldier* c = Soldier("Alpha", 4.0f);
  // The deaths above cried out; only what the relay makes them say counts here.
  voices.speakers.clear();
  voices.speaker = a;
  voices.onSpeak = [this, b] { Release(b); };
  Send(CSoldier::kDropPointMessage, kAlphaGroup);
  EXPECT_EQ(voices.speakers, (std::vector<CSoldier*>{a, c}));
  ASSERT_EQ(alpha->MemberCount(), 2);
  Send(CSoldier::kDropPointMessage, kAlphaGroup);
  EXPECT_EQ(voices.speakers, (std::vector<CSoldier*>{a, c, a, c}));
  ReleaseSoldiers();
  SetPlayerServices(&services_);
}

class Commander final : public CPlayer {};

TEST_F(SquadsTest, ThePlayerTakesCommandOfASquadAndOnlyThatSquadReleasesIt) {
  Build({Definition("alpha_def", "Alpha", 2, "", -1, kAlphaGroup),
         Definition("bravo_def", "Bravo", 2, "", -1, kBravoGroup)});
  Commander player;
  ASSERT_TRUE(QueueAddPlayer(&player));
  Send(CSquad::kPlayerTakesCommand, kAlphaGroup);
  EXPECT_EQ(player.Squad().Squad(), Squad("Alpha"));
  EXPECT_EQ(player.Squad().follow, 1);
  Send(CSquad::kPlayerReleases, kBravoGroup);
  EXPECT_EQ(player.Squad().Squad(), Squad("Alpha")) << "another squad releases nothing";
  Send(CSquad::kPlayerTakesCommand, kBravoGroup);
  EXPECT_EQ(player.Squad().Squad(), Squad("Bravo"));
  Send(CSquad::kPlayerReleases, kBravoGroup);
  EXPECT_EQ(player.Squad().Squad(), nullptr);
  QueueRemovePlayer(&player);
}

TEST_F(SquadsTest, ARestartLeavesRecordsPointsTrackedObjectsAndThePlayerNamingNoSquad) {
  Build({Definition("alpha_def", "Alpha", 2, "a1", -1, kAlphaGroup),
         Point({"a1", "Alpha", "a1", "", 0, 0.0f, 0.0f, 0.0f, 2.0f, ""})});
  CSquad* alpha = Squad("Alpha");
  ASSERT_NE(alpha, nullptr);
  Commander player;
  ASSERT_TRUE(QueueAddPlayer(&player));
  Send(CSquad::kPlayerTakesCommand, kAlphaGroup);
  ASSERT_EQ(player.Squad().Squad(), alpha);
  CSoldier* first = Soldier("Alpha", 0.0f);
  CSoldier* second = Soldier("Alpha", 2.0f);
  CAITrackedObject* tracked = second->GetAITrackable();
  ASSERT_NE(tracked, nullptr);
  ASSERT_TRUE(tracked->AddTracker(alpha));
  CSquadObjective* point = PointNamed("a1");
  ASSERT_NE(point, nullptr);
  ASSERT_EQ(point->List(), &alpha->Objectives());

  // The AI's restart steps for the squads.
  SquadManager_Get()->ForgetSquads();
  SquadPool_Reset();
  SquadManager_Get()->ForgetTacticalSquad();
  ObjectiveLists_Empty();
  EXPECT_EQ(AI(first).GetSquadMember()->GetSquad(), nullptr);
  EXPECT_EQ(AI(first).Perception().Squad(), nullptr);
  EXPECT_EQ(point->List(), nullptr);
  EXPECT_EQ(point->Squad(), nullptr);
  EXPECT_EQ(player.Squad().Squad(), nullptr);
  EXPECT_EQ(tracked->TrackerCount(), 0);

  // A new squad in the freed slot is not taken for the old one.
  CSquad* next = SquadManager_Get()->CreateSquad(Crc32String("Bravo"), nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(tracked->IsTrackedBy(next));
  EXPECT_EQ(AI(second).GetSquadMember()->GetSquad(), nullptr);
  EXPECT_EQ(next->MemberCount(), 0);
  // The soldiers go after the squads: their records leave nothing (ASan sees any use).
  Release(first);
  Release(second);
  EXPECT_EQ(next->MemberCount(), 0);
  QueueRemovePlayer(&player);
}

}  // namespace
}  // namespace squads_test
