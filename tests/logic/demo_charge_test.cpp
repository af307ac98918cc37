// The demolition charge as its level data configures it: for each (properties, events) the
// trail of states, what its targets heard, and what it asked of the player, the AI and the
// world (offers, withdrawals, the planting flag, dangers, the fuse, the explosion).

#include "logic/demo_charge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "logic/logic_fixture.h"
#include "logic/node_services_fake.h"

namespace {

using logic_fixture::Placed;
using logic_fixture::Recorder;

// Drives a demolition charge through scripted steps and compares what it did with expected
// results. Level data text is generated into configurations; a test places one instance, has the
// node factory build the charge on it, then sends it events, group messages and timer ticks. Its
// requests land in recording services and a fake player, which the fixture installs through global
// pointers and handles and clears before they are destroyed. Messages to its targets land in a
// Recorder on their group. One test checks states and counts for many configurations, the other
// the values carried by the requests.
constexpr uint32_t kChargeGroup = 400;
constexpr uint32_t kChargeTargets = 300;
// The same ids stand in decimal in the level data below, 177 and 178, and are sent to group 300; a
// change here has to be made there too.
constexpr uint32_t kChargePlanted = 0xB1, kChargeDetonated = 0xB2;
// A fuse is given in seconds but runs on the timer list in ticks: 2 s is 119.88 ticks.
constexpr float kChargeTicksPerSecond = 59.94f;

// Properties are named by hash, and an instance leaves out what it does not set. #3543808e is
// missing from disabled, which therefore starts Disabled. #906e7097 is missing from sleeper, which
// waits for a trigger instead of burning a fuse. #77d103f9 is the fuse in seconds, 2 for fused and
// 0 for instant. The last three numbers of the transform are the position 4, 5, 6.
const char* const kChargeDatabase = R"({"classes": [
  {"name": "DemoCharge", "properties": [
    {"name": "Group", "type": 6}, {"name": "#3543808e", "type": 3},
    {"name": "#906e7097", "type": 3}, {"name": "#77d103f9", "type": 3},
    {"name": "#2394a82b", "type": 3}, {"name": "#f125da43", "type": 2},
    {"name": "#bf9a83e3", "type": 2}, {"name": "#b2666347", "type": 2},
    {"name": "#6c02be35", "type": 2}, {"name": "#ae54d4e6", "type": 3},
    {"name": "#a2456844", "type": 3}, {"name": "#27873dea", "type": 6},
    {"name": "#d23b04bd", "type": 6}, {"name": "#d9a51ab4", "type": 6},
    {"name": "#5735c768", "type": 6}]}],
 "instances": [
  {"name": "fused", "class": "DemoCharge", "transform": [1,0,0, 0,1,0, 0,0,1, 4,5,6],
   "values": {"Group": [400], "#3543808e": 1, "#906e7097": 1, "#77d103f9": 2,
              "#2394a82b": 3322632953, "#6c02be35": "Plant it", "#ae54d4e6": 3,
              "#a2456844": 1, "#b2666347": "bridge_wreck.msh",
              "#27873dea": [177], "#d23b04bd": [300], "#d9a51ab4": [178], "#5735c768": [300]}},
  {"name": "instant", "class": "DemoCharge",
   "values": {"Group": [400], "#3543808e": 1, "#906e7097": 1, "#77d103f9": 0,
              "#ae54d4e6": 1, "#27873dea": [177], "#d23b04bd": [300], "#d9a51ab4": [178],
              "#5735c768": [300]}},
  {"name": "sleeper", "class": "DemoCharge",
   "values": {"Group": [400], "#3543808e": 1, "#ae54d4e6": 5,
              "#27873dea": [177], "#d23b04bd": [300], "#d9a51ab4": [178], "#5735c768": [300]}},
  {"name": "disabled", "class": "DemoCharge",
   "values": {"Group": [400], "#906e7097": 1, "#77d103f9": 1}}]})";

// Steps reach the charge by three routes: events sent to its own holder, messages addressed to its
// group, and ticks that let its timers run.
enum class ChargeStep { kInit, kEnterLocal, kEnterOther, kLeaveLocal, kUse, kProgress, kAbort,
                        kHeldDone, kTrigger, kEnable, kKill, kTicks };

struct ChargeAction {
  ChargeStep step;
  // Read by kTicks alone; the other steps leave it at 0.
  float ticks = 0.0f;
};

struct ChargeCase {
  const char* what;
  const char* instance;
  bool localPlayer;  // the scene's first player is the level's own
  std::vector<ChargeAction> steps;
  // One state name for each step, taken after it; a step the charge ignores repeats the name
  // before it.
  std::vector<std::string> trail;
  std::vector<uint32_t> heard;  // by the targets, in order
  // Counted over the whole run, so a return to Ready adds to it: the broken-off plant ends with 3.
  int32_t offers;
  // A return to Enabled leaves and enters it again: its exit withdraws as well.
  int32_t withdrawals;
  bool planting;            // the local player's flag at the end
  int32_t restores;         // weapon restore messages the local player got
  int32_t explosions;
};

class DemoChargeTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kChargeDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    SetGameModeServices(&scene_);
    SetLevelNodeServices(&services_);
    // Player events carry a ScriptObject, not a player; the handle's subject ties each record to
    // its fake.
    localRecord_.m_handle.SetSubject(&local_);
    otherRecord_.m_handle.SetSubject(&other_);
  }
  // Undoes SetUp backwards. The handles and global pointers refer to members of this fixture,
  // which gtest destroys after TearDown, and the next test gets a new fixture.
  void TearDown() override {
    localRecord_.m_handle.SetSubject(nullptr);
    otherRecord_.m_handle.SetSubject(nullptr);
    SetLevelNodeServices(nullptr);
    SetGameModeServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }
  void Run(const ChargeAction& a, Placed& placed) {
    // Sends to the holder directly, with the object's address packed into an integer argument;
    // nullptr becomes 0.
    auto event = [&](uint32_t id, ScriptObject* who) {
      placed.holder.SendMessage(static_cast<int32_t>(id), 0x5150,
                                reinterpret_cast<uintptr_t>(who), 0);
    };
    switch (a.step) {
      case ChargeStep::kInit: event(kInitialiseEvent, nullptr); break;
      case ChargeStep::kEnterLocal: event(kPlayerEnterEvent, &localRecord_); break;
      case ChargeStep::kEnterOther: event(kPlayerEnterEvent, &otherRecord_); break;
      case ChargeStep::kLeaveLocal: event(kPlayerLeaveEvent, &localRecord_); break;
      // The player's use and held-action events carry values, not an object.
      case ChargeStep::kUse: placed.holder.SendMessage(kCSAUseEvent, 7, 9, 0); break;
      case ChargeStep::kProgress: placed.holder.SendMessage(kCSAProgressEvent, 0, 0, 0); break;
      case ChargeStep::kAbort: placed.holder.SendMessage(kCSAAbortEvent2, 0, 0, 0); break;
      // The end of the held action is a timer event sent by hand, so a plant completes without
      // advancing the timer list or using up fuse time.
      case ChargeStep::kHeldDone: placed.holder.SendMessage(kTimerEvent, 0, 0, 0); break;
      case ChargeStep::kTrigger:
        // Addressed by group number, which has to match the instances' Group value, instead of
        // going straight to the holder.
        Message_SendToObject(kTriggerMessage, kChargeGroup, nullptr, 0, 0, 0);
        break;
      case ChargeStep::kEnable:
        Message_SendToObject(kEnableMessage, kChargeGroup, nullptr, 0, 0, 0);
        break;
      case ChargeStep::kKill:
        Message_SendToObject(kKillMessage, kChargeGroup, nullptr, 0, 0, 0);
        break;
      case ChargeStep::kTicks: AdvanceTimers(a.ticks); break;
    }
  }
  // The factory attaches the charge to the placed object, and it is read back as the holder's
  // first component. That is a CEventReceiver, so the two From calls lead back to the owner before
  // the downcast. An empty holder gives null. The factory check is an EXPECT because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  DemoCharge* Make(Placed& placed) {
    EXPECT_TRUE(Node_Factory<DemoCharge>(&placed.object, kDemoChargeTypeHash, kFactoryCreate, 0));
    CEventReceiver* component = placed.holder.Get(0);
    return component != nullptr ? static_cast<DemoCharge*>(CStateMachineEntity::FromOwner(
                                      CStateMachineEntity::FromComponent(component)))
                                : nullptr;
  }
  // Call it while the Placed still exists: the release goes through the same factory and object as
  // the creation.
  static void Unmake(Placed& placed) {
    Node_Factory<DemoCharge>(&placed.object, kDemoChargeTypeHash, kFactoryRelease, 0);
  }

  node_fake::Scene scene_;
  node_fake::RecordingNodeServices services_;
  node_fake::LocalPlayer local_;
  node_fake::LocalPlayer other_;
  // Takes the place of first player in the row where that is not the level's own.
  node_fake::Avatar avatar_;
  ScriptObject localRecord_;
  ScriptObject otherRecord_;
};

TEST_F(DemoChargeTest, FollowsItsTableForEachConfiguration) {
  using S = ChargeStep;
  // The first row advances 119.38 ticks and is still Charged, then 1 more to 120.38, which passes
  // the fuse's 119.88.
  const float fuse = 2.0f * kChargeTicksPerSecond;
  // The counts tell apart rows with similar trails. Leaving while planting ends with 2 restores
  // and the planting flag clear, while a second player's entry goes back to Ready with no restore
  // and the flag still set. The sleeper goes from Ready to Sleeping on the use itself, and 1000
  // ticks do not set it off; the first trigger does, and the second finds it Deaf.
  const ChargeCase cases[] = {
      {"a planted charge burns its fuse down and explodes once", "fused", true,
       {{S::kInit}, {S::kEnterLocal}, {S::kUse}, {S::kProgress}, {S::kHeldDone}, {S::kTrigger},
        {S::kEnterLocal}, {S::kTicks, fuse - 0.5f}, {S::kTicks, 1.0f}, {S::kTrigger}},
       {"Enabled", "Ready", "Charging", "Charging", "Charged", "Charged", "Charged", "Charged",
        "Deaf", "Deaf"},
       {kChargePlanted, kChargeDetonated}, 1, 2, false, 1, 1},
      {"leaving before the plant withdraws the action", "fused", true,
       {{S::kInit}, {S::kEnterLocal}, {S::kLeaveLocal}},
       {"Enabled", "Ready", "Enabled"}, {}, 1, 2, false, 1, 0},
      {"leaving while planting returns the charge to Enabled and frees the planter", "fused",
       true, {{S::kInit}, {S::kEnterLocal}, {S::kUse}, {S::kLeaveLocal}},
       {"Enabled", "Ready", "Charging", "Enabled"}, {}, 1, 2, false, 2, 0},
      {"a broken-off plant offers the action again", "fused", true,
       {{S::kInit}, {S::kEnterLocal}, {S::kUse}, {S::kAbort}},
       {"Enabled", "Ready", "Charging", "Ready"}, {}, 3, 0, false, 1, 0},
      {"a second player entering mid-plant sends it back to Ready; the planter is held",
       "fused", true, {{S::kInit}, {S::kEnterLocal}, {S::kUse}, {S::kEnterOther}},
       {"Enabled", "Ready", "Charging", "Ready"}, {}, 2, 0, true, 0, 0},
      {"a fuse of 0 still burns a tick: the planted list goes first", "instant", true,
       {{S::kInit}, {S::kEnterLocal}, {S::kUse}, {S::kHeldDone}, {S::kTicks, 1.0f}},
       {"Enabled", "Ready", "Charging", "Charged", "Deaf"},
       {kChargePlanted, kChargeDetonated}, 1, 2, false, 1, 1},
      {"an unarmed charge sleeps until it is triggered", "sleeper", true,
       {{S::kInit}, {S::kEnterLocal}, {S::kUse}, {S::kEnterLocal}, {S::kTicks, 1000.0f},
        {S::kTrigger}, {S::kTrigger}},
       {"Enabled", "Ready", "Sleeping", "Sleeping", "Sleeping", "Deaf", "Deaf"},
       {kChargePlanted, kChargeDetonated}, 1, 2, false, 1, 1},
      {"a charge that does not start enabled waits for EnableMessage", "disabled", true,
       {{S::kInit}, {S::kEnterLocal}, {S::kEnable}, {S::kEnterLocal}, {S::kKill},
        {S::kEnable}},
       {"Disabled", "Disabled", "Enabled", "Ready", "Deaf", "Deaf"}, {}, 1, 1, false, 0, 0},
      {"a networked first player is offered nothing", "fused", false,
       {{S::kInit}, {S::kEnterLocal}, {S::kUse}, {S::kHeldDone}},
       {"Enabled", "Ready", "Charging", "Charged"}, {kChargePlanted}, 0, 0, false, 0, 0},
  };
  for (const ChargeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned in place, so the global pointer set in SetUp goes on pointing at this recorder, now
    // empty.
    services_ = node_fake::RecordingNodeServices();
    local_.scriptMessages.clear();
    // The row with the second player ends with this flag set, and the rows share local_, so it has
    // to be cleared before the next one.
    local_.ClearFlags(kPlayerPlantingFlag);
    // The cast gives both arms of the conditional one pointer type. Events still name local_ when
    // avatar_ is first, so the networked row reaches Charged, yet with no offer.
    scene_.players = {c.localPlayer ? static_cast<CGameObject*>(&local_) : &avatar_};
    // Listens from before the charge exists until the end of the row.
    Recorder targets({kChargeTargets});
    Placed placed(c.instance, "DemoCharge");
    DemoCharge* charge = Make(placed);
    ASSERT_NE(charge, nullptr);
    std::vector<std::string> trail;
    for (const ChargeAction& a : c.steps) {
      Run(a, placed);
      trail.push_back(charge->GetReceiver().GetName());
    }
    EXPECT_EQ(trail, c.trail);
    std::vector<uint32_t> heard;
    // Other ids that reach the targets are dropped here, so a row speaks just for the planted and
    // detonated messages and their order.
    for (const auto& h : targets.heard) {
      if (h.id == kChargePlanted || h.id == kChargeDetonated) heard.push_back(h.id);
    }
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(static_cast<int32_t>(services_.offers.size()), c.offers);
    EXPECT_EQ(static_cast<int32_t>(services_.withdrawn.size()), c.withdrawals);
    EXPECT_EQ(local_.TestFlags(kPlayerPlantingFlag), c.planting);
    int32_t restores = 0;
    // Each comparison adds 1 or 0; the first of the pair is the message id.
    for (const auto& m : local_.scriptMessages) restores += m.first == kWeaponRestoreMessage;
    EXPECT_EQ(restores, c.restores);
    EXPECT_EQ(static_cast<int32_t>(services_.explosions.size()), c.explosions);
    // With no offers this loop checks nothing; the count above covers that row.
    for (CPlayer* to : services_.offeredTo) EXPECT_EQ(to, &local_);
    // Released before its Placed and the recorder go. The timers are stopped as well, since a row
    // can end in mid-fuse: the last one stops in Charged with no ticks run.
    Unmake(placed);
    StopAllTimers();
  }
}

TEST_F(DemoChargeTest, TheOfferTheDangerAndTheExplosionCarryTheLevelsValues) {
  scene_.players = {&local_};
  Placed placed("fused", "DemoCharge");
  DemoCharge* charge = Make(placed);
  ASSERT_NE(charge, nullptr);
  const ChargeAction plant[] = {{ChargeStep::kInit}, {ChargeStep::kEnterLocal},
                                {ChargeStep::kUse}, {ChargeStep::kHeldDone}};
  for (const ChargeAction& a : plant) Run(a, placed);
  ASSERT_EQ(services_.offers.size(), 1u);
  const CSAEntry& entry = services_.offers[0];
  // Keyed by the hash of the instance name, not of the class; the withdrawal below has to carry
  // the same id to match its offer.
  EXPECT_EQ(entry.id, Crc32String("fused"));
  EXPECT_EQ(entry.priority, 7);
  EXPECT_EQ(entry.kind, 11u);
  EXPECT_EQ(entry.actionHash, 0x3E4467B9u);
  EXPECT_EQ(entry.frontOnly, 1);
  EXPECT_EQ(entry.scriptObject, &placed.object);
  EXPECT_FLOAT_EQ(entry.position.x, 4.0f);
  // The level text is narrow and the entry's text is UTF-16, hence the u literal; the copy into a
  // u16string makes this compare characters and not pointers.
  EXPECT_EQ(std::u16string(entry.text), u"Plant it");
  // One withdrawal by the time the charge is armed; a full run in the table above ends with 2.
  EXPECT_EQ(services_.withdrawn, std::vector<uintptr_t>{Crc32String("fused")});

  // Armed: the AI's danger for the fuse, the countdown on the first player's HUD.
  ASSERT_EQ(services_.dangers.size(), 1u);
  EXPECT_FLOAT_EQ(services_.dangers[0].radius, 15.0f);
  // Here the class name is hashed, unlike the offer's id.
  EXPECT_EQ(services_.dangers[0].kind, Crc32String("DemoCharge"));
  EXPECT_FLOAT_EQ(services_.dangers[0].seconds, 2.0f);
  EXPECT_FLOAT_EQ(services_.dangers[0].position.z, 6.0f);
  // Comparing the whole vector also shows that the countdown was sent once.
  EXPECT_EQ(local_.hud, std::vector<float>{2.0f});
  EXPECT_TRUE(charge->FuseTimer().IsActive());
  // Without a registered gag of its name the wreck is not made.
  EXPECT_EQ(charge->Wreck(), nullptr);

  // The fuse's 119.88 ticks and half a tick more, so the end does not rest on exact equality.
  AdvanceTimers(2.0f * kChargeTicksPerSecond + 0.5f);
  ASSERT_EQ(services_.explosions.size(), 1u);
  const CExplosion& e = services_.explosions[0];
  EXPECT_EQ(e.sizeClass, 3);
  // The same radius as the danger announced to the AI.
  EXPECT_FLOAT_EQ(e.radius, 15.0f);
  EXPECT_FLOAT_EQ(e.damage, 250.0f);
  EXPECT_FLOAT_EQ(e.position.y, 5.0f);
  EXPECT_EQ(services_.sounds, std::vector<uint32_t>{Crc32String("explo_grenade")});
  Unmake(placed);
}

}  // namespace
