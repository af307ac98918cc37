// The rig trigger on the real entity base, the real property database and rig handler, with
// real soldiers (the player tests' hit world) and injected timer ticks: its life through the
// level-start, take and let-go events (one-shot, a delay, neither, start-active), the relays
// of every triple to a recording receiver and a recording sound player, holding a soldier and
// letting it go, the filter, the query answered only in its own class, and the level's
// clean-up destroying its rig under it.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ai/ai_events.h"
#include "ai/rig_animation_zone.h"
#include "ai/rig_trigger.h"
#include "ai/tactic_rig_trigger.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "loading/datagen_files.h"
#include "object/base/deferred_release.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/event_timer.h"
#include "object/entity/script_object.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "player/character/soldier_services.h"
#include "player/hit_world.h"
#include "system/memory_manager.h"
#include "logic/logic_fixture.h"

namespace rig_trigger_test {
namespace {

namespace TEv = RigTriggerEvent;

// 0x501 is 1281, the id of the one record in WorldStream(). The two must change together, since
// Soldier() asks the world for a soldier by this number.
constexpr uint32_t kArmedRecord = 0x501u;
// The same 300 stands in the database as the second list of a relay triple. A Recorder built with
// this group therefore hears what the triggers relay.
constexpr uint32_t kGroup = 300;
// The database gives the rig as a path with an extension, but the trigger exposes a hash. Hashing
// the same path here gives the value RigDefinition() is compared with.
const uint32_t kCoverRig = FileBaseNameHash("rigs/cover_low.rig");

// The smallest world that yields a soldier. The record refers to the two resources by name,
// "boxes" for collision and "armed" for the skeleton, so renaming a resource means renaming it in
// the record too.
const char* WorldStream() {
  return R"({"level_a.str": {"stream": {
    "anim_object_types": {
      "resources": [{"name": "boxes", "boxes": "soldier"},
                    {"name": "armed", "skeleton": "armed_soldier"}],
      "records": [{"id": 1281, "collision": "boxes", "skeleton": "armed", "voice": 7}]}}}})";
}

// Each relay triple's lists name message 0x600 + its index and the recorder's group; its
// sound id is 0x700 + the index. "relay" holds the soldier, "quiet" has lists but no sounds.
const char* const kDatabase = R"({"classes": [
  {"name": "RigTrigger", "properties": [
    {"name": "#7369cabc", "type": 2}, {"name": "#6672b460", "type": 3},
    {"name": "#016db2d0", "type": 3}, {"name": "#5e695e6b", "type": 3},
    {"name": "#9bdb212c", "type": 4}, {"name": "#65b3fb76", "type": 3},
    {"name": "#56caf643", "type": 6}, {"name": "#3543808e", "type": 3},
    {"name": "#78685a2b", "type": 6},
    {"name": "#f2be3c91", "type": 6}, {"name": "#219931c1", "type": 6}, {"name": "#54244391", "type": 1},
    {"name": "#34133109", "type": 6}, {"name": "#24207560", "type": 6}, {"name": "#519d0730", "type": 1},
    {"name": "#70ef3faa", "type": 6}, {"name": "#655e70bd", "type": 6}, {"name": "#10e302ed", "type": 1},
    {"name": "#4962036f", "type": 6}, {"name": "#54b66a20", "type": 6}, {"name": "#210b1870", "type": 1},
    {"name": "#5e19172c", "type": 6}, {"name": "#f2c16194", "type": 6}, {"name": "#877c13c4", "type": 1},
    {"name": "#3a787ae5", "type": 6}, {"name": "#37665f1a", "type": 6}, {"name": "#42db2d4a", "type": 1},
    {"name": "#2d036ea6", "type": 6}, {"name": "#911154ae", "type": 6}, {"name": "#e4ac26fe", "type": 1}]}],
 "instances": [
  {"name": "one_shot", "class": "RigTrigger", "transform": [1,0,0, 0,1,0, 0,0,1, 5,6,0],
   "values": {"#7369cabc": "rigs/cover_low.rig", "#3543808e": 1, "#6672b460": 1,
              "#5e695e6b": 1, "#34133109": [1537], "#24207560": [300]}},
  {"name": "delayed", "class": "RigTrigger",
   "values": {"#7369cabc": "rigs/cover_low.rig", "#3543808e": 1, "#9bdb212c": 2.0,
              "#34133109": [1537], "#24207560": [300]}},
  {"name": "plain", "class": "RigTrigger",
   "values": {"#7369cabc": "rigs/cover_low.rig", "#3543808e": 1, "#016db2d0": 1,
              "#56caf643": [9, 10], "#34133109": [1537], "#24207560": [300]}},
  {"name": "endless", "class": "RigTrigger",
   "values": {"#7369cabc": "rigs/cover_low.rig", "#3543808e": 1, "#9bdb212c": Infinity,
              "#34133109": [1537], "#24207560": [300]}},
  {"name": "waiting", "class": "RigTrigger", "values": {"#7369cabc": "rigs/cover_low.rig"}},
  {"name": "filtered", "class": "RigTrigger", "values": {"#78685a2b": [5, 6]}},
  {"name": "relay", "class": "RigTrigger",
   "values": {"#3543808e": 1, "#65b3fb76": 1,
     "#f2be3c91": [1536], "#219931c1": [300], "#54244391": 1792,
     "#34133109": [1537], "#24207560": [300], "#519d0730": 1793,
     "#70ef3faa": [1538], "#655e70bd": [300], "#10e302ed": 1794,
     "#4962036f": [1539], "#54b66a20": [300], "#210b1870": 1795,
     "#5e19172c": [1540], "#f2c16194": [300], "#877c13c4": 1796,
     "#3a787ae5": [1541], "#37665f1a": [300], "#42db2d4a": 1797,
     "#2d036ea6": [1542], "#911154ae": [300], "#e4ac26fe": 1798}},
  {"name": "balcony", "class": "RigTrigger",
   "values": {"#7369cabc": "rigs/BALCONYGIKIMIIACCAEAAAA.rig", "#3543808e": 1, "#6672b460": 1,
              "#f2be3c91": [1536], "#219931c1": [300], "#54244391": 1792,
              "#34133109": [1537], "#24207560": [300], "#519d0730": 1793,
              "#70ef3faa": [1538], "#655e70bd": [300], "#10e302ed": 1794,
              "#78685a2b": [5]}},
  {"name": "ledge", "class": "RigTrigger",
   "values": {"#7369cabc": "rigs/cover_low.rig", "#3543808e": 1}},
  {"name": "quiet", "class": "RigTrigger",
   "values": {"#3543808e": 1, "#f2be3c91": [1536], "#219931c1": [300],
              "#34133109": [1537], "#24207560": [300]}}]})";

// One call of the sound player, kept with its arguments so a test can check which sound was
// played, on which object and with which mark.
struct Played {
  uint32_t alias;
  CGameObject* object;
  bool marked;
};
// This is global because the sound player is installed as a plain function pointer, which can
// carry no fixture. SetUp empties it, so the counts in a test start from zero.
std::vector<Played> gPlayed;
uint32_t RecordSound(uint32_t alias, CGameObject* object, bool marked) {
  gPlayed.push_back({alias, object, marked});
  return 1;
}

// Owns everything a trigger test makes: triggers of both kinds, soldiers, the property block and
// the services. Tests make objects through the helpers below, because TearDown releases just what
// those helpers have recorded.
class RigTriggerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  // Services go in before the world is built. Rig types and the property database must both be
  // ready before Make() creates a trigger, which takes its values from the database and its rig
  // from the handler.
  void SetUp() override {
    SetPlayerServices(&services_);
    Soldier_InstallServices(&soldierServices_);
    world_.SetUp(WorldStream());
    // A fatal assertion inside a called function ends only that function, not its caller. This
    // check stops SetUp here if building the world failed, instead of going on with half a world.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(RuntimeRig_RegisterTypes());
    // Timers and subscriptions are shared by the whole process. Clearing them here keeps one left
    // by an earlier test from firing or hearing messages in this one.
    StopAllTimers();
    ClearAllSubscriptions();
    block_ = datagen::GenerateBlock("flexprop", kDatabase);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    gPlayed.clear();
    RigTrigger_InstallSoundPlayer(&RecordSound);
  }
  // The order matters. Triggers go first, while the soldiers they may still record and the rig
  // handler they return rigs to are alive. Then come the soldiers, the database and the rig types,
  // then the world, and last the services that were installed before it.
  void TearDown() override {
    for (auto& placed : placed_) {
      RigTrigger_Factory(&placed->object, kRigTriggerClassHash, kFactoryRelease, 0);
    }
    placed_.clear();
    for (auto& placed : tactic_) {
      TacticRigTrigger_Factory(&placed->object, kTacticRigTriggerClassHash, kFactoryRelease, 0);
    }
    tactic_.clear();
    // The flags are global, so the full mask clears whatever a test raised and the next one starts
    // with none set.
    AIEventFlags_Clear(0xffffffffu);
    EXPECT_EQ(RuntimeRig_Handler()->LiveRigCount(), 0u) << "every trigger gave its rig back";
    RigTrigger_InstallSoundPlayer(nullptr);
    for (CSoldier* soldier : made_) world_.Release(soldier);
    made_.clear();
    // Runs the releases still pending while the world and the services exist. After the lines
    // below they would run against things already torn down.
    DeferredRelease::FlushAll();
    StopAllTimers();
    ClearAllSubscriptions();
    FlexProp_UnloadDatabase();
    RuntimeRig_UnregisterTypes();
    world_.TearDown();
    Soldier_InstallServices(nullptr);
    SetPlayerServices(nullptr);
  }

  // Creates a trigger from the database instance of that name. It is not started: the caller sends
  // kLevelStart to have it begin its life. The Placed entry owns the object, and placed_ holds it
  // by pointer, so the returned reference stays valid when the vector grows.
  CRigTrigger& Make(const char* name) {
    placed_.push_back(std::make_unique<logic_fixture::Placed>(name, "RigTrigger"));
    logic_fixture::Placed& placed = *placed_.back();
    EXPECT_TRUE(RigTrigger_Factory(&placed.object, kRigTriggerClassHash, kFactoryCreate, 0));
    return *static_cast<CRigTrigger*>(CRigTrigger::FromComponent(placed.holder.Get(0)));
  }
  // Releases one trigger before the test ends, finding its entry by the address of its component.
  // The factory release comes before the erase because it needs the object the entry owns. The
  // erase invalidates the iterator, hence the immediate return. The caller's reference is dead
  // afterwards.
  void Unmake(CRigTrigger& trigger) {
    for (auto it = placed_.begin(); it != placed_.end(); ++it) {
      if ((*it)->holder.Get(0) != &trigger) continue;
      RigTrigger_Factory(&(*it)->object, kRigTriggerClassHash, kFactoryRelease, 0);
      placed_.erase(it);
      return;
    }
  }
  // The tactic counterpart of Make(). It keeps its own list because TearDown must release these
  // objects with their own factory and class hash.
  CTacticRigTrigger& MakeTactic(const char* name) {
    tactic_.push_back(std::make_unique<logic_fixture::Placed>(name, "TacticRigTrigger"));
    logic_fixture::Placed& placed = *tactic_.back();
    EXPECT_TRUE(TacticRigTrigger_Factory(&placed.object, kTacticRigTriggerClassHash,
                                         kFactoryCreate, 0));
    return *static_cast<CTacticRigTrigger*>(
        CTacticRigTrigger::FromComponent(placed.holder.Get(0)));
  }
  // May return null, so callers assert on the result. The soldier is recorded before InitAI so
  // that TearDown releases it whatever follows. InitAI comes before any rig message, because those
  // messages name a soldier by its AI.
  CSoldier* Soldier() {
    CSoldier* soldier = world_.MakeSoldier(kArmedRecord, hitworld::Placement(0, 0, 0, 0));
    if (soldier == nullptr) return nullptr;
    made_.push_back(soldier);
    soldier->InitAI(0, 0);
    return soldier;
  }
  // Takes the common event base, so both trigger classes can be driven with it.
  static void Tell(CEventReceiver& trigger, uint32_t id) {
    trigger.HandleEvent(CSimpleMessage(id));
  }
  // Plays the part of the rig by calling the listener directly; no soldier has to walk to a rig or
  // occupy it. The message carries the address of the soldier's AI, not of the soldier, and a null
  // soldier is sent as 0.
  static void FromRig(CRigTrigger& trigger, uint32_t id, CSoldier* soldier) {
    const uintptr_t ai = soldier != nullptr ? reinterpret_cast<uintptr_t>(soldier->GetAI()) : 0;
    trigger.OnRigMessage(RigMessage(id, ai));
  }
  // Keeps the order of hearing, so comparing the result with a list checks the sequence as well as
  // the set of messages.
  static std::vector<uint32_t> Ids(const logic_fixture::Recorder& recorder) {
    std::vector<uint32_t> ids;
    for (const logic_fixture::Heard& heard : recorder.heard) ids.push_back(heard.id);
    return ids;
  }

  // The two service objects are installed by address, so they must live until TearDown has
  // replaced them with null. As fixture members they do.
  hitworld::RecordingServices services_;
  SoldierServices soldierServices_;
  hitworld::World world_;
  std::vector<CSoldier*> made_;
  std::vector<uint8_t> block_;
  std::vector<std::unique_ptr<logic_fixture::Placed>> placed_;
  std::vector<std::unique_ptr<logic_fixture::Placed>> tactic_;
};

TEST_F(RigTriggerTest, TheClassesAreRegisteredUnderTheirHashes) {
  EXPECT_TRUE(RigTrigger_RegisterClass());
  EXPECT_TRUE(TacticRigTrigger_RegisterClass());
  EXPECT_TRUE(RigAnimationZone_RegisterClass());
  // The factory map is shared by the process. It is built here only if nobody has built it yet,
  // and cleared at the end only in that case, so the test leaves it as it was found.
  const bool built = FactoryMap_IsBuilt();
  if (!built) FactoryMap_Build(false);
  struct Row {
    uint32_t hash;
    ObjectFactoryFn create;
  } rows[] = {{kRigTriggerClassHash, RigTrigger_Factory},
              {kTacticRigTriggerClassHash, TacticRigTrigger_Factory},
              {kRigAnimationZoneClassHash, RigAnimationZone_Factory}};
  for (const Row& row : rows) {
    const ObjectFactory* factory = Factory_Find(row.hash);
    ASSERT_NE(factory, nullptr) << std::hex << row.hash;
    EXPECT_EQ(factory->create, row.create);
  }
  if (!built) FactoryMap_Clear();
}

// "plain" sets #3543808e and goes straight to Active; "waiting" leaves it out and stays Inactive
// until told. In both, the rig appears with activation: Rig() is null before it.
TEST_F(RigTriggerTest, LevelStartReadsTheFieldsAndStartsActiveOnlyWhenAsked) {
  CRigTrigger& plain = Make("plain");
  CRigTrigger& waiting = Make("waiting");
  EXPECT_FALSE(plain.HasStarted());
  EXPECT_EQ(plain.Rig(), nullptr);
  Tell(plain, TEv::kLevelStart);
  Tell(waiting, TEv::kLevelStart);
  EXPECT_TRUE(plain.HasStarted());
  EXPECT_STREQ(plain.StateName(), "Active");
  ASSERT_NE(plain.Rig(), nullptr);
  EXPECT_EQ(plain.Rig()->GetListener(), static_cast<CRigListener*>(&plain));
  EXPECT_EQ(plain.RigDefinition(), kCoverRig) << "the base name's hash";
  EXPECT_TRUE(plain.OptionByte());
  ASSERT_NE(plain.ExtraList(), nullptr);
  // "plain" lists 9 and 10 under #56caf643, hence two entries.
  EXPECT_EQ(plain.ExtraList()->count, 2);
  EXPECT_FALSE(plain.UsedMark()) << "no mark without mark-on-use";
  EXPECT_TRUE(waiting.HasStarted());
  EXPECT_STREQ(waiting.StateName(), "Inactive");
  EXPECT_EQ(waiting.Rig(), nullptr);
  Tell(waiting, TEv::kActivate);
  EXPECT_STREQ(waiting.StateName(), "Active");
  EXPECT_NE(waiting.Rig(), nullptr);
}

// In these four instances only the let-go triple has a message list, so the taken message relays
// nothing and the group hears 0x601 (1537) alone. "one_shot" sets #6672b460, "delayed" a delay of
// 2.0, "endless" an infinite one and "plain" neither.
TEST_F(RigTriggerTest, TheLetGoEndsAsOneShotDelayOrNeitherSays) {
  logic_fixture::Recorder group({kGroup});
  struct Case {
    const char* name;
    const char* after;  // the state after the let-go
    bool keepsRig;
    bool timer;
  } cases[] = {
      {"one_shot", "Disabled", false, false},
      {"delayed", "Inactive", false, true},
      {"plain", "Active", true, false},
      {"endless", "Inactive", false, false},  // an infinite delay starts no timer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    group.heard.clear();
    CRigTrigger& trigger = Make(c.name);
    Tell(trigger, TEv::kLevelStart);
    ASSERT_STREQ(trigger.StateName(), "Active");
    CRuntimeRig* rig = trigger.Rig();
    ASSERT_NE(rig, nullptr);
    CSoldier* soldier = Soldier();
    ASSERT_NE(soldier, nullptr);
    FromRig(trigger, TEv::kRigTaken, soldier);
    EXPECT_EQ(trigger.Soldier(), soldier);
    FromRig(trigger, TEv::kRigLetGo, soldier);
    EXPECT_STREQ(trigger.StateName(), c.after);
    EXPECT_EQ(trigger.Rig() != nullptr, c.keepsRig);
    // A non-null rig could also be a new one made after the let-go. Comparing addresses shows that
    // the trigger kept the rig it had.
    if (c.keepsRig) {
      EXPECT_EQ(trigger.Rig(), rig);
    }
    EXPECT_EQ(trigger.Soldier(), nullptr);
    EXPECT_EQ(trigger.ReactivationTimer().IsActive(), c.timer);
    EXPECT_EQ(Ids(group), (std::vector<uint32_t>{0x601})) << "the let-go messages went out";
    // Released inside the loop so that a kept rig, a running timer or a listening trigger does not
    // reach into the next case.
    Unmake(trigger);
  }
}

TEST_F(RigTriggerTest, ADelayOfTwoSecondsComesBackActiveAfter11988TicksWithANewRig) {
  CRigTrigger& trigger = Make("delayed");
  Tell(trigger, TEv::kLevelStart);
  // The delay is held in ticks: 2.0 seconds at 59.94 ticks a second make 119.88.
  EXPECT_FLOAT_EQ(trigger.ReactivationDelay(), 119.88f);
  FromRig(trigger, TEv::kRigTaken, nullptr);
  FromRig(trigger, TEv::kRigLetGo, nullptr);
  ASSERT_STREQ(trigger.StateName(), "Inactive");
  EXPECT_EQ(RuntimeRig_Handler()->LiveRigCount(), 0u) << "the rig was released";
  // 119 ticks leave 0.88 of the 119.88 to run, so the trigger must still be waiting. One more tick
  // passes the end and the timer fires.
  AdvanceTimers(119.0f);
  EXPECT_STREQ(trigger.StateName(), "Inactive");
  AdvanceTimers(1.0f);
  EXPECT_STREQ(trigger.StateName(), "Active");
  ASSERT_NE(trigger.Rig(), nullptr);
  EXPECT_EQ(RuntimeRig_Handler()->LiveRigCount(), 1u);
  // Disabled, its release still starts the timer; the activate it fires finds no way out.
  Tell(trigger, TEv::kDisable);
  EXPECT_TRUE(trigger.ReactivationTimer().IsActive());
  // 120 ticks are again just past the 119.88, so the timer has certainly fired and the state
  // checked next is the one after its activate message.
  AdvanceTimers(120.0f);
  EXPECT_STREQ(trigger.StateName(), "Disabled");
  EXPECT_EQ(trigger.Rig(), nullptr);
}

TEST_F(RigTriggerTest, MarkOnUseSetsTheMarkAtActivationAndLetGoAndTheEventClearsIt) {
  CRigTrigger& trigger = Make("plain");
  Tell(trigger, TEv::kLevelStart);
  EXPECT_FALSE(trigger.UsedMark());
  CRigTrigger& marking = Make("one_shot");
  Tell(marking, TEv::kLevelStart);
  EXPECT_TRUE(marking.UsedMark()) << "activation marks";
  // Clearing the mark in between separates the two causes: the mark seen after the let-go cannot
  // be left over from activation. The let-go is sent without a taken before it, so marking does
  // not depend on a recorded soldier.
  Tell(marking, TEv::kClearUsedMark);
  EXPECT_FALSE(marking.UsedMark());
  FromRig(marking, TEv::kRigLetGo, nullptr);
  EXPECT_STREQ(marking.StateName(), "Disabled");
  EXPECT_TRUE(marking.UsedMark()) << "the let-go marks, after its disable";
}

// "relay" is neither one-shot nor delayed, so it stays Active through the whole sequence. The
// let-go comes last because it makes the trigger forget the soldier, and the other sounds must
// still find him.
TEST_F(RigTriggerTest, EveryTripleRelaysItsMessagesAndItsSoundOnTheSoldier) {
  logic_fixture::Recorder group({kGroup});
  CRigTrigger& trigger = Make("relay");
  Tell(trigger, TEv::kLevelStart);
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  FromRig(trigger, TEv::kRigTaken, soldier);
  // The five extra triples, with the soldier still recorded.
  for (int i = 2; i < 7; ++i) Tell(trigger, kRigRelayTriples[i].event);
  FromRig(trigger, TEv::kRigLetGo, soldier);
  // The order of sending, not of the table: taken is index 0, the loop sends indices 2 to 6, and
  // let-go, index 1, ends the list.
  const std::vector<uint32_t> expected = {0x600, 0x602, 0x603, 0x604, 0x605, 0x606, 0x601};
  EXPECT_EQ(Ids(group), expected);
  // Fatal, because the loop below indexes gPlayed by the length of expected and would read past
  // its end if a sound were absent.
  ASSERT_EQ(gPlayed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Message and sound numbers run in step: 0x602 goes with 0x602 + 0x100 = 0x702, which the
    // database writes as 1794.
    EXPECT_EQ(gPlayed[i].alias, expected[i] + 0x100) << i;
    EXPECT_EQ(gPlayed[i].object, soldier) << "on the soldier";
    EXPECT_TRUE(gPlayed[i].marked) << "a holding trigger marks its sound";
  }
  // Not active: no relay.
  Tell(trigger, TEv::kDisable);
  // Emptied first, so that anything heard from here on can only come from the relay sent while
  // disabled.
  group.heard.clear();
  Tell(trigger, TEv::kRelayA);
  EXPECT_TRUE(group.heard.empty());
}

// "relay" sets #65b3fb76 and "quiet" does not, and that alone decides the hold. Both stay Active
// after a let-go, which is why the same trigger can be taken a second time.
TEST_F(RigTriggerTest, AHoldingTriggerStopsTheSoldierAndItsLetGoClearsTheLink) {
  struct Case {
    const char* name;
    bool holds;
  } cases[] = {{"relay", true}, {"quiet", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRigTrigger& trigger = Make(c.name);
    Tell(trigger, TEv::kLevelStart);
    CSoldier* soldier = Soldier();
    ASSERT_NE(soldier, nullptr);
    FromRig(trigger, TEv::kRigTaken, soldier);
    EXPECT_EQ(soldier->MountedGunHolder(), c.holds ? trigger.GameObject() : nullptr);
    EXPECT_FALSE(soldier->UsingMountedGun()) << "the hold raises no mounted-gun flag";
    FromRig(trigger, TEv::kRigLetGo, soldier);
    EXPECT_EQ(soldier->MountedGunHolder(), nullptr) << "cleared at the let-go";
    // Taken again and the trigger released: the link goes too.
    FromRig(trigger, TEv::kRigTaken, soldier);
    // No let-go is sent this time. Disabling must itself undo the link, or the soldier would keep
    // pointing at a trigger that no longer holds him.
    Tell(trigger, TEv::kDisable);
    EXPECT_EQ(soldier->MountedGunHolder(), nullptr);
    EXPECT_EQ(trigger.Soldier(), nullptr);
  }
}

// Neither trigger is sent kLevelStart, so the filter has to work before the level starts.
// "filtered" lists 5 and 6: {7} shares nothing with it, {7, 6} shares 6 and passes. A null list
// and an empty one count the same.
TEST_F(RigTriggerTest, TheFilterTakesAnyCommonIdAndAnObjectWithoutOneTakesEveryone) {
  CRigTrigger& open = Make("plain");
  CRigTrigger& filtered = Make("filtered");
  const uint32_t seven[] = {7}, sevenSix[] = {7, 6};
  const FlexPropList none{0, nullptr}, justSeven{1, seven}, both{2, sevenSix};
  struct Case {
    CRigTrigger* trigger;
    const FlexPropList* ids;
    bool matches;
  } cases[] = {
      {&open, nullptr, true}, {&open, &none, true},       {&open, &justSeven, true},
      {&filtered, nullptr, false}, {&filtered, &none, false}, {&filtered, &justSeven, false},
      {&filtered, &both, true},
  };
  for (const Case& c : cases) {
    // On failure this prints which trigger it was and the number of ids, with -1 standing for a
    // null list.
    EXPECT_EQ(c.trigger->MatchesFilter(c.ids), c.matches)
        << (c.trigger == &open) << " " << (c.ids != nullptr ? c.ids->count : -1);
  }
}

TEST_F(RigTriggerTest, OnlyAnActiveTriggerAnswersAndOnlyAQueryOfItsOwnClass) {
  CRigTrigger& trigger = Make("waiting");
  Tell(trigger, TEv::kLevelStart);
  CRigTriggerQuery query;
  trigger.HandleEvent(query);
  EXPECT_EQ(query.result, nullptr) << "inactive";
  Tell(trigger, TEv::kActivate);
  // The first query went in as an event; this one takes the way through the rig to its listener.
  // An active trigger has to answer on that path as well.
  trigger.Rig()->GetListener()->OnRigMessage(query);
  EXPECT_EQ(query.result, &trigger);
  // Another question with the same id (the speaker zones') is left alone.
  CQueryMessage other(CRigTriggerQuery::kTypeId);
  trigger.HandleEvent(other);
  EXPECT_EQ(other.answer, 0u);
}

TEST_F(RigTriggerTest, TheLevelsCleanUpDestroyingTheRigsLeavesEveryTriggerSound) {
  CRigTrigger& delayed = Make("delayed");
  CRigTrigger& plain = Make("plain");
  Tell(delayed, TEv::kLevelStart);
  Tell(plain, TEv::kLevelStart);
  ASSERT_EQ(RuntimeRig_Handler()->LiveRigCount(), 2u);
  // The restart's clean-up: the handler destroys the live rigs under their triggers.
  RuntimeRig_Handler()->DestroyInstances();
  EXPECT_EQ(delayed.Rig(), nullptr);
  EXPECT_EQ(plain.Rig(), nullptr);
  // Deactivating releases nothing it no longer holds; the delay's timer runs.
  Tell(delayed, TEv::kDeactivate);
  EXPECT_TRUE(delayed.ReactivationTimer().IsActive());
  // The trigger goes with its timer running: the timer stops with it.
  Unmake(delayed);
  // 200 ticks are well past the 119.88 of the delay. A timer still running would now fire into the
  // released trigger.
  AdvanceTimers(200.0f);
  Tell(plain, TEv::kDeactivate);
  Tell(plain, TEv::kActivate);
  EXPECT_NE(plain.Rig(), nullptr) << "a new rig after the restart";
}

// "balcony" fills three triples, so taken, kRelayA and let-go give 0x600, 0x602 and 0x601 in the
// order they are sent. The sounds play on the soldier but unmarked, unlike those of a holding
// CRigTrigger.
TEST_F(RigTriggerTest, ATacticTriggerRelaysWithoutHoldingAndAOneShotEndsDisabled) {
  logic_fixture::Recorder group({kGroup});
  CTacticRigTrigger& trigger = MakeTactic("balcony");
  Tell(trigger, TEv::kLevelStart);
  ASSERT_STREQ(trigger.StateName(), "Active");
  ASSERT_NE(trigger.Rig(), nullptr);
  EXPECT_EQ(trigger.Rig()->GetListener(), static_cast<CRigListener*>(&trigger));
  EXPECT_TRUE(trigger.OneShot()) << "read at activation";
  CSoldier* soldier = Soldier();
  ASSERT_NE(soldier, nullptr);
  // FromRig() accepts only a CRigTrigger, so the message is built by hand here in the same form,
  // with the AI's address.
  trigger.OnRigMessage(RigMessage(TEv::kRigTaken, reinterpret_cast<uintptr_t>(soldier->GetAI())));
  EXPECT_EQ(trigger.Soldier(), soldier);
  EXPECT_EQ(soldier->MountedGunHolder(), nullptr) << "no hold";
  Tell(trigger, TEv::kRelayA);
  trigger.OnRigMessage(RigMessage(TEv::kRigLetGo, reinterpret_cast<uintptr_t>(soldier->GetAI())));
  EXPECT_EQ(Ids(group), (std::vector<uint32_t>{0x600, 0x602, 0x601}));
  ASSERT_EQ(gPlayed.size(), 3u);
  for (const Played& played : gPlayed) {
    EXPECT_EQ(played.object, soldier);
    EXPECT_FALSE(played.marked);
  }
  EXPECT_STREQ(trigger.StateName(), "Disabled");
  EXPECT_EQ(trigger.Rig(), nullptr);
  EXPECT_EQ(trigger.Soldier(), nullptr);
}

// The first case raises the flag. The other two change one thing each, the team and then the rig,
// so the flag is shown to need both.
TEST_F(RigTriggerTest, OnlyTheBalconyRigTakenByAnAxisSoldierRaisesTheVoiceFlag) {
  struct Case {
    const char* name;
    int32_t team;
    bool flag;
  } cases[] = {{"balcony", 2, true}, {"balcony", 1, false}, {"ledge", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << c.team);
    // Without this, the flag raised by the first case would still be set when the later cases
    // expect it clear.
    AIEventFlags_Clear(0xffffffffu);
    CTacticRigTrigger& trigger = MakeTactic(c.name);
    Tell(trigger, TEv::kLevelStart);
    CSoldier* soldier = Soldier();
    ASSERT_NE(soldier, nullptr);
    // The soldier and his AI each have their own team setter, so both are set to keep the two in
    // agreement.
    soldier->SetTeam(c.team);
    soldier->AI().SetTeam(c.team);
    trigger.OnRigMessage(RigMessage(TEv::kRigTaken, reinterpret_cast<uintptr_t>(soldier->GetAI())));
    EXPECT_EQ(AIEventFlags_Test(AIEVT_NEAREST_2SWN), c.flag);
  }
}

TEST_F(RigTriggerTest, EachTriggerAnswersOnlyItsOwnQueryAndFiltersOnItsOwnList) {
  CTacticRigTrigger& tactic = MakeTactic("balcony");
  CRigTrigger& generic = Make("plain");
  Tell(tactic, TEv::kLevelStart);
  Tell(generic, TEv::kLevelStart);
  CTacticRigTriggerQuery tacticQuery;
  CRigTriggerQuery genericQuery;
  // Crossed on purpose: each trigger first gets the other's query and must leave the result null.
  // The same two queries then go to their own triggers, which shows they were fit to be answered.
  tactic.Rig()->GetListener()->OnRigMessage(genericQuery);
  generic.Rig()->GetListener()->OnRigMessage(tacticQuery);
  EXPECT_EQ(genericQuery.result, nullptr);
  EXPECT_EQ(tacticQuery.result, nullptr);
  tactic.Rig()->GetListener()->OnRigMessage(tacticQuery);
  generic.Rig()->GetListener()->OnRigMessage(genericQuery);
  EXPECT_EQ(tacticQuery.result, &tactic);
  EXPECT_EQ(genericQuery.result, &generic);
  // "balcony" filters on 5 alone, so a list holding 5 passes. A null list does not, because a
  // trigger with a filter refuses whoever brings no ids.
  const uint32_t five[] = {5};
  const FlexPropList inFilter{1, five};
  EXPECT_TRUE(tactic.MatchesFilter(&inFilter));
  EXPECT_FALSE(tactic.MatchesFilter(nullptr));
  // The level's clean-up takes the rig; the release finds nothing to give back.
  RuntimeRig_Handler()->DestroyInstances();
  EXPECT_EQ(tactic.Rig(), nullptr);
  Tell(tactic, TEv::kDeactivate);
  EXPECT_STREQ(tactic.StateName(), "Inactive");
}

}  // namespace
}  // namespace rig_trigger_test
