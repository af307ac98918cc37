// The single-player capture point with real counter and timer nodes on the real timer list,
// driven by test ticks: the lost message at once, the rise and the decay, the Axis defender,
// the taken and lost lists, the counter's increments and the timer's pause, bonus and resume.

#include "logic/flag_capture_trigger.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "logic/counter_node.h"
#include "logic/game_mode_services.h"
#include "logic/logic_fixture.h"
#include "logic/message_timer_node.h"
#include "object/entity/event_timer.h"
#include "object/entity/object_message.h"
#include "player/avatar.h"
#include "player/character/soldier.h"

namespace flag_capture_test {
namespace {

using logic_fixture::Placed;
using logic_fixture::Recorder;

// Tests a capture point whose value moves between lost (-1) and taken (1), wired by level data to
// real counter and timer nodes. The fixture builds the three on placed objects; a test starts the
// level, sends enter and leave events to the point, and steps frames that update the point and
// then the shared timer list. Results are read from the point's own value and flags, from
// recorders on its group and its target group, and from the counter and timer it addresses by
// group. The point hears volume events only once the level start has activated it.
constexpr uint32_t kPointGroup = 401;
constexpr uint32_t kCounterGroup = 410;
constexpr uint32_t kTimerGroup = 420;
// Receives the point's taken and lost lists, ids 209 and 210 in the level data.
constexpr uint32_t kListTargets = 500;
// Frames of 0.3 s: no interval boundary falls on a frame.
constexpr float kFrame = 0.3f * 59.94f;

// The point rises from -1 to 1 in 10 s, which is 0.06 a frame, and falls back in 5 s, 0.12 a
// frame. Its taken and lost ids go to group 500, while the counter listens on 410 and the timer on
// 420. The instance plain sets just its group and the 10, so it addresses no counter, timer or
// list.
const char* const kDatabase = R"({"classes": [
  {"name": "Base", "properties": [{"name": "Group", "type": 6}]},
  {"name": "Point", "parent": "Base", "properties": [
    {"name": "#d6205513", "type": 3}, {"name": "#028c1090", "type": 3},
    {"name": "#e62f2a70", "type": 3}, {"name": "#df17de01", "type": 3},
    {"name": "#50c77f1a", "type": 3}, {"name": "#030ba9e5", "type": 3},
    {"name": "#906e7097", "type": 3}, {"name": "#999e9927", "type": 3},
    {"name": "#1e571a7b", "type": 3}, {"name": "#f2c6e65f", "type": 3},
    {"name": "#2495aa1f", "type": 6}, {"name": "#1d1c9f85", "type": 6},
    {"name": "#909c82fd", "type": 6}, {"name": "#d90ede98", "type": 6},
    {"name": "#326cbc45", "type": 6}]},
  {"name": "Counter", "parent": "Base", "properties": [
    {"name": "#52b9821b", "type": 3}, {"name": "#3543808e", "type": 3}]},
  {"name": "Timer", "parent": "Base", "properties": [{"name": "#77d103f9", "type": 3}]}],
 "instances": [
  {"name": "point", "class": "Point", "values": {"Group": [401], "#d6205513": 10,
    "#028c1090": 1, "#e62f2a70": 5, "#df17de01": 1, "#50c77f1a": 2, "#030ba9e5": 3,
    "#906e7097": 1, "#999e9927": 1, "#1e571a7b": 2, "#f2c6e65f": 4,
    "#2495aa1f": [410], "#1d1c9f85": [420], "#909c82fd": [209], "#d90ede98": [210],
    "#326cbc45": [500]}},
  {"name": "plain", "class": "Point", "values": {"Group": [401], "#d6205513": 10}},
  {"name": "counter", "class": "Counter", "values": {"Group": [410], "#52b9821b": 1000,
    "#3543808e": 1}},
  {"name": "timer", "class": "Timer", "values": {"Group": [420], "#77d103f9": 100}},
  {"name": "body", "class": "Base", "values": {"Group": [900]}},
  {"name": "soldier", "class": "Base", "values": {"Group": [901]}}]})";

// A living player of team 1, the side that takes the point. Team and health are fixed, so he
// cannot die or change sides during a test.
class TestPlayer final : public CAvatar {
 public:
  int32_t GetTeam() const override { return 1; }
  float GetHealth() const override { return 100.0f; }
};

// Builds the soldier inside its own buffer, so the destructor is called by hand and nothing is
// deleted. The pointer leads into the same box, which therefore must not be copied or moved; the
// fixture holds it by unique_ptr.
struct SoldierBox {
  SoldierBox() : soldier(new (bytes) CSoldier()) {}
  ~SoldierBox() { soldier->~CSoldier(); }
  alignas(CSoldier) unsigned char bytes[sizeof(CSoldier)];
  CSoldier* soldier;
};

class QuietRules : public GameModeServices {
 public:
  void QueueIntoScene(CGameObject*) override {}
  int32_t SoldierLimit() override { return limit; }
  // Read back by the first test as the point's soldier capacity.
  int32_t limit = 8;
};

// Creates the node on the placed object and finds it again as the holder's first component, or
// returns null if there is none. Node must be the type that typeHash names, because the
// static_cast does not check it. The caller ends the node with Release, not with delete.
template <typename Node>
Node* Make(Placed& placed, uint32_t typeHash) {
  EXPECT_TRUE(Node_Factory<Node>(&placed.object, typeHash, kFactoryCreate, 0));
  CEventReceiver* component = placed.holder.Get(0);
  return component != nullptr ? static_cast<Node*>(CStateMachineEntity::FromComponent(component))
                              : nullptr;
}

// Takes the same type and hash as the matching Make.
template <typename Node>
void Release(Placed& placed, uint32_t typeHash) {
  Node_Factory<Node>(&placed.object, typeHash, kFactoryRelease, 0);
}

class FlagCaptureTriggerTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kDatabase); }
  // Builds a player, an Axis soldier, the counter, the timer and last the point. The level start
  // is left to the tests, so that the time before it can be tested too.
  void SetUp() override {
    LogicTest::SetUp();
    SetGameModeServices(&rules_);
    body_ = std::make_unique<Placed>("body");
    body_->object.m_handle.SetSubject(&player_);
    soldierBody_ = std::make_unique<Placed>("soldier");
    soldierBox_ = std::make_unique<SoldierBox>();
    // Team 2 is the side the point counts as defenders; a later test switches him to 1 to show the
    // difference.
    soldierBox_->soldier->AI().SetTeam(2);
    soldierBody_->object.m_handle.SetSubject(soldierBox_->soldier);
    counterPlaced_ = std::make_unique<Placed>("counter");
    counter_ = Make<CounterNode>(*counterPlaced_, kCounterTypeHash);
    timerPlaced_ = std::make_unique<Placed>("timer");
    timer_ = Make<MessageTimerNode>(*timerPlaced_, kMessageTimerTypeHash);
    timerPlaced_->holder.SendMessage(static_cast<int32_t>(kInitialiseEvent), 0, 0, 0);
    pointPlaced_ = std::make_unique<Placed>("point", "FlagCaptureTrigger");
    point_ = Make<CFlagCaptureTrigger>(*pointPlaced_, kFlagCaptureTriggerTypeHash);
    ASSERT_NE(counter_, nullptr);
    ASSERT_NE(timer_, nullptr);
    ASSERT_NE(point_, nullptr);
  }
  // Nodes are released while their Placed objects still exist, the point ahead of the timer and
  // counter it sends to. Both handles are cleared before the soldier and the player they refer to
  // are gone.
  void TearDown() override {
    Release<CFlagCaptureTrigger>(*pointPlaced_, kFlagCaptureTriggerTypeHash);
    Release<MessageTimerNode>(*timerPlaced_, kMessageTimerTypeHash);
    Release<CounterNode>(*counterPlaced_, kCounterTypeHash);
    pointPlaced_.reset();
    timerPlaced_.reset();
    counterPlaced_.reset();
    soldierBody_->object.m_handle.SetSubject(nullptr);
    body_->object.m_handle.SetSubject(nullptr);
    soldierBody_.reset();
    body_.reset();
    soldierBox_.reset();
    SetGameModeServices(nullptr);
    LogicTest::TearDown();
  }
  // Goes to the point's own holder and not to its group, so it does not show up in a Recorder on
  // that group. The argument is the address of the script object, whose handle leads to the player
  // or the soldier.
  void Event(uint32_t id, Placed& who) {
    pointPlaced_->holder.SendMessage(static_cast<int32_t>(id), 0,
                                     reinterpret_cast<uintptr_t>(&who.object), 0);
  }
  // Group 0 addresses everyone, so one send also activates the further points that the last test
  // makes.
  void LevelStart() { Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0); }
  // Within a frame the point updates before the timers advance. Both get the same 17.982 ticks,
  // which keeps the point and the message timer on one clock.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      point_->Update(kFrame);
      AdvanceTimers(kFrame);
    }
  }
  // Lost at the start, then taken after 34 frames (10.2 s) of a player inside.
  void Take() {
    Event(kPlayerEnterEvent, *body_);
    // 33 frames bring the value from -1 to 0.98; the 34th would pass 1, where it is held, hence
    // the exact value below.
    Frames(34);
    ASSERT_FALSE(point_->Changing());
    ASSERT_FLOAT_EQ(point_->Value(), 1.0f);
  }
  // What was sent to the group; the level start reaches everybody.
  static std::vector<uint32_t> Ids(const Recorder& r) {
    std::vector<uint32_t> ids;
    for (const auto& h : r.heard) {
      if (h.id != kLevelStartMessage) ids.push_back(h.id);
    }
    return ids;
  }

  QuietRules rules_;
  TestPlayer player_;
  std::unique_ptr<SoldierBox> soldierBox_;
  std::unique_ptr<Placed> body_, soldierBody_, counterPlaced_, timerPlaced_, pointPlaced_;
  // The nodes live on their Placed objects; these pointers are good from SetUp until the matching
  // Release.
  CounterNode* counter_ = nullptr;
  MessageTimerNode* timer_ = nullptr;
  CFlagCaptureTrigger* point_ = nullptr;
};

TEST_F(FlagCaptureTriggerTest, AFreshPointIsActivatedAndSaysLostAtItsFirstUpdate) {
  Recorder heard({kPointGroup});
  // Not yet active: volume events are not heard.
  Event(kPlayerEnterEvent, *body_);
  EXPECT_FALSE(point_->Occupied());
  LevelStart();
  EXPECT_EQ(Ids(heard), std::vector<uint32_t>({kCaptureChangingMessage}));
  // The limit that QuietRules gives.
  EXPECT_EQ(point_->SoldierCapacity(), 8);
  // The value of -1 is found settled at this update; activation alone had just reported a change.
  Frames(1);
  EXPECT_EQ(Ids(heard), std::vector<uint32_t>({kCaptureChangingMessage, kCaptureAxisMessage}));
  EXPECT_FALSE(point_->Changing());
  // A settled point does not repeat its message.
  Frames(5);
  EXPECT_EQ(Ids(heard).size(), 2u);
}

TEST_F(FlagCaptureTriggerTest, TakenInTenSecondsWithItsListsAndTheTimerResumed) {
  Recorder heard({kPointGroup});
  Recorder lists({kListTargets});
  LevelStart();
  Event(kPlayerEnterEvent, *body_);
  // 9.9 s of rise give -1 + 33 * 0.06 = 0.98, one frame short of taken.
  Frames(33);
  EXPECT_TRUE(point_->Changing());
  EXPECT_LT(point_->Value(), 1.0f);
  EXPECT_TRUE(Ids(lists).empty());
  Frames(1);
  EXPECT_FLOAT_EQ(point_->Value(), 1.0f);
  EXPECT_FALSE(point_->Changing());
  // Changing at the start; entered before its first update, it never settled as lost.
  EXPECT_EQ(Ids(heard), std::vector<uint32_t>({kCaptureChangingMessage, kCaptureAlliedMessage}));
  EXPECT_EQ(Ids(lists), std::vector<uint32_t>({209}));
  // The capture has reached the timer through its group.
  EXPECT_STREQ(timer_->GetReceiver().GetName(), "Started");
}

TEST_F(FlagCaptureTriggerTest, ALivingAxisSoldierStopsTheRiseButNotTheDecay) {
  LevelStart();
  Event(kPlayerEnterEvent, *body_);
  // Ten frames at 0.06 raise the value to -0.4.
  Frames(10);
  const float risen = point_->Value();
  EXPECT_NEAR(risen, -1.0f + 0.6f, 1e-4f);
  Event(kCharacterEnterEvent, *soldierBody_);
  EXPECT_EQ(point_->SoldierCount(), 1);
  // The rise is held, not slowed: without the defender five frames would have added 0.3.
  Frames(5);
  EXPECT_FLOAT_EQ(point_->Value(), risen);
  // Empty of players: it decays (5 s for the span) with the soldier still inside.
  Event(kPlayerLeaveEvent, *body_);
  // Two frames at 0.12, twice the speed of the rise, lead from -0.4 to -0.64.
  Frames(2);
  EXPECT_NEAR(point_->Value(), risen - 0.24f, 1e-4f);
  // Back inside, the soldier dies: the rise goes on at the next update.
  Event(kPlayerEnterEvent, *body_);
  // No leave event follows. The update itself has to notice that a listed soldier has no health
  // left and drop him before it decides on the rise, since one frame must show both.
  soldierBox_->soldier->AI().GetStatus().health = 0.0f;
  const float before = point_->Value();
  Frames(1);
  EXPECT_EQ(point_->SoldierCount(), 0);
  EXPECT_GT(point_->Value(), before);
}

TEST_F(FlagCaptureTriggerTest, SoldiersAreListedOnceByAxisTeamAndForgottenOnRelease) {
  LevelStart();
  Event(kCharacterEnterEvent, *soldierBody_);
  // A second entry with no leave between must not list him twice.
  Event(kCharacterEnterEvent, *soldierBody_);
  EXPECT_EQ(point_->SoldierCount(), 1);
  // Static, so it needs no point: a soldier who disappears without a leave event is forgotten
  // wherever he was listed.
  CFlagCaptureTrigger::RemoveSoldierFromAll(soldierBox_->soldier);
  EXPECT_EQ(point_->SoldierCount(), 0);
  // An Allied soldier is no defender; the player's event is no soldier's.
  soldierBox_->soldier->AI().SetTeam(1);
  Event(kCharacterEnterEvent, *soldierBody_);
  Event(kCharacterEnterEvent, *body_);
  EXPECT_EQ(point_->SoldierCount(), 0);
}

TEST_F(FlagCaptureTriggerTest, ThePlayerFlagFollowsTheLatestPlayerEvent) {
  LevelStart();
  Event(kPlayerEnterEvent, *body_);
  Event(kPlayerEnterEvent, *body_);
  // Two entries and one leave clear it, so it is a flag and not a count of players.
  Event(kPlayerLeaveEvent, *body_);
  EXPECT_FALSE(point_->Occupied());
  // A soldier's volume event is no player's.
  Event(kPlayerEnterEvent, *soldierBody_);
  EXPECT_FALSE(point_->Occupied());
}

TEST_F(FlagCaptureTriggerTest, TheCounterGetsItsAmountOncePerIntervalWhileTaken) {
  LevelStart();
  Take();
  const int32_t start = counter_->Count();
  // Six frames are 1.8 s, short of the 2 s interval; the seventh makes 2.1 s and adds the amount
  // of 3. Seven more reach 4.2 s, past the second boundary at 4 s.
  Frames(6);
  EXPECT_EQ(counter_->Count(), start);
  Frames(1);
  EXPECT_EQ(counter_->Count(), start + 3);
  Frames(7);
  EXPECT_EQ(counter_->Count(), start + 6);
}

TEST_F(FlagCaptureTriggerTest, LostAgainTheTimerPausesGetsItsBonusesAndResumesOnRetake) {
  Recorder lists({kListTargets});
  LevelStart();
  Take();
  Frames(66);  // held 19.8 s more
  Event(kPlayerLeaveEvent, *body_);
  // The decay takes 2.5 s to 0: 9 frames (2.7 s) pass it.
  Frames(8);
  // 8 frames leave 1 - 0.96 = 0.04, still above 0 and so still held. The ninth gives -0.08, and
  // with the change of sign come the pause, the changing state and the lost list.
  EXPECT_FALSE(timer_->Paused());
  Frames(1);
  EXPECT_TRUE(timer_->Paused());
  EXPECT_TRUE(point_->Changing());
  EXPECT_EQ(Ids(lists), std::vector<uint32_t>({209, 210}));
  // Lost at -1 after 5 s of decay in all (17 frames); the bonus waits for 2 s of being lost.
  Frames(8);
  ASSERT_FALSE(point_->Changing());
  ASSERT_FLOAT_EQ(point_->Value(), -1.0f);
  // While paused, the timer keeps its remaining ticks here although the frames go on advancing the
  // timer list, so a difference can come from the bonus alone.
  const float saved = timer_->SavedTicks();
  Frames(6);
  EXPECT_FLOAT_EQ(timer_->SavedTicks(), saved);
  Frames(1);
  // The bonus is 4 s, or 239.76 ticks. It is there at 2.1 s of being lost and was not at 1.8 s.
  EXPECT_FLOAT_EQ(timer_->SavedTicks(), saved + 4.0f * 59.94f);
  // Retaken: resumed from what was saved.
  Event(kPlayerEnterEvent, *body_);
  // The whole rise from -1 again; the second 209 shows that the taken list is sent anew on a
  // retake.
  Frames(34);
  EXPECT_FALSE(timer_->Paused());
  EXPECT_EQ(Ids(lists), std::vector<uint32_t>({209, 210, 209}));
}

TEST_F(FlagCaptureTriggerTest, EveryPointIsInTheTableASixthToo) {
  // The nodes are made on objects inside these, so a Placed must not move when the vector grows;
  // the unique_ptr keeps it at one address.
  std::vector<std::unique_ptr<Placed>> placed;
  // Includes the fixture's own point, so the test compares differences.
  const int32_t before = CFlagCaptureTrigger::TableCount();
  for (int i = 0; i < 6; ++i) {
    placed.push_back(std::make_unique<Placed>("plain", "FlagCaptureTrigger"));
    ASSERT_NE(Make<CFlagCaptureTrigger>(*placed.back(), kFlagCaptureTriggerTypeHash), nullptr);
  }
  EXPECT_EQ(CFlagCaptureTrigger::TableCount(), before + 6);
  LevelStart();
  Placed& last = *placed.back();
  // Sent to the last point's own holder, because Event would reach the fixture's point instead.
  last.holder.SendMessage(static_cast<int32_t>(kCharacterEnterEvent), 0,
                          reinterpret_cast<uintptr_t>(&soldierBody_->object), 0);
  auto* sixth = static_cast<CFlagCaptureTrigger*>(
      CStateMachineEntity::FromComponent(last.holder.Get(0)));
  EXPECT_EQ(sixth->SoldierCount(), 1);
  // The soldier is listed at the last point made, so the sweep has to get past the points before
  // it.
  CFlagCaptureTrigger::RemoveSoldierFromAll(soldierBox_->soldier);
  EXPECT_EQ(sixth->SoldierCount(), 0);
  // Released by hand before the vector destroys the Placed objects; the count below shows that
  // each release takes its point out of the table.
  for (auto& p : placed) Release<CFlagCaptureTrigger>(*p, kFlagCaptureTriggerTypeHash);
  EXPECT_EQ(CFlagCaptureTrigger::TableCount(), before);
}

}  // namespace
}  // namespace flag_capture_test
