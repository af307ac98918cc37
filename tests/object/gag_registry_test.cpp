// The gag registry and the nav-point table over generated property databases: how "Action"
// and "NavPoint" objects fill them at the world build, the maker table, the built-in actions
// run by an entity, and a gag left waiting across a reload and a shutdown of the script
// system. A counting action registered by this program shows that every action made is
// deleted exactly once.

#include "object/entity/gag_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/data/game_vars.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/entity/gag_registry_actions.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/entity_probes.h"
#include "object/level/script_system.h"

namespace gag_registry_test {
namespace {

using entity_probes::Journal;
using entity_probes::Lines;
using entity_probes::ProbeReceiver;

// ---- a counting action, made through a row this program adds ----

const uint32_t kGagRegistryCountedClass = Crc32String("Action_Counted");
// Raised by each constructor and lowered by each destructor of the counting action. A positive
// rest at teardown means a leak, a negative one a double delete.
int gGagRegistryLiveActions = 0;

// Stands in for a real action: it notes its name in the journal when run, so a test can read both
// which actions ran and in what order.
class GagRegistryCountedAction : public CGagAction {
 public:
  // A null entry or an entry without a name gives an empty string, since a std::string must not be
  // built from a null pointer.
  explicit GagRegistryCountedAction(const WorldEntry* entry)
      : name_(entry != nullptr && entry->GetName() != nullptr ? entry->GetName() : "") {
    ++gGagRegistryLiveActions;
  }
  ~GagRegistryCountedAction() override { --gGagRegistryLiveActions; }
  void Run(CScriptEntity*, bool*) override { Journal().push_back(name_); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

CGagAction* GagRegistryMakeCounted(WorldEntry* entry) {
  return new GagRegistryCountedAction(entry);
}
CGagAction* GagRegistryMakeNothing(WorldEntry*) { return nullptr; }

// The reset comes first so that a row left by an earlier test cannot make this registration count
// as a repeat and return 0.
void GagRegistryAddTestRows() {
  GagAction_ResetMakers();
  const GagActionMakerRow rows[] = {{kGagRegistryCountedClass, GagRegistryMakeCounted}};
  ASSERT_EQ(GagAction_RegisterMakers(rows, 1), 1u);
}

// ---- an entity that runs gags, as a level object's component ----

constexpr uint32_t kGagRunnerGroup = 0x77;

class GagRunner;
// Non-owning list of the live runners. Tests reach a runner through it when the world build, and
// not the test, created it.
std::vector<GagRunner*> gGagRunners;

// Joins the two roles a gag needs: a script entity that steps through the actions, and an event
// receiver through which the end of a wait comes back.
class GagRunner : public CEventReceiver, public CScriptEntity {
 public:
  GagRunner() {
    gGagRunners.push_back(this);
    // Virtual calls made during construction resolve to this class, so the group and count below
    // are already the ones in use here.
    SubscribeEvent(this);
  }
  ~GagRunner() override {
    // Done while the object is still whole, so that no event can be delivered to a runner that is
    // being destroyed.
    UnsubscribeAll(this);
    gGagRunners.erase(std::find(gGagRunners.begin(), gGagRunners.end(), this));
  }
  void HandleEvent(const CMessage& message) override {
    // The message that ends a wait arrives here like any other event. It is taken first so that it
    // resumes the gag and does not show up in the journal.
    if (HandleWaitMessage(message)) return;
    Journal().push_back("runner:" + std::to_string(message.GetTypeId()));
  }
  int32_t GetSubscriptionCount() const override { return 1; }
  uint32_t GetSubscriptionId(int32_t) const override { return kGagRunnerGroup; }
  CObservable* GetOwningObject() override { return nullptr; }
  // Both halves are needed: with the gag cleared but the timer left running, a wait would still
  // end later for a gag that has been stopped.
  void StopGag() override {
    ClearGag();
    timer.Cancel();
  }
  // Reported when a gag runs past its last action. A gag ended by a return action does not get
  // here, which the tests read from the missing journal line.
  void OnGagFinished() override { Journal().push_back("finished"); }
  void GetPosition(RQ::Vector3*) override {}
  void GetTransform(RQ::Matrix4*) override {}
  void Wait(float ticks) override {
    // The length is noted before the timer starts, so tests can check the conversion to ticks and
    // also count how many waits really began.
    waits.push_back(ticks);
    WaitWithTimer(timer, ticks, this);
  }

  CEventTimer timer;
  std::vector<float> waits;
};

// The holder owns nothing: the factory's release deletes the runner.
bool GagRunnerFactory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  // Without an object or a holder there is nothing to create or release, and that counts as
  // success.
  if (object == nullptr || object->m_pHolder == nullptr) return true;
  if (operation == kFactoryCreate) {
    auto* runner = new GagRunner;
    // Once appended, the runner is reached through the holder until release. If the append fails
    // nothing refers to it, so it is deleted here.
    if (object->m_pHolder->Append(runner)) return true;
    delete runner;
    return false;
  }
  // Any operation other than create lands here. Should the holder's entry be null or of another
  // type, the cast gives null and the delete does nothing.
  delete dynamic_cast<GagRunner*>(object->m_pHolder->Get(0));
  return true;
}

// Registration takes the address of this object, so it has static lifetime and is defined before
// the initialiser that uses it.
ObjectFactory gGagRunnerFactory;
// Only the side effect matters: the initialiser registers the class before main starts, so it is
// known by the time a test builds a world.
[[maybe_unused]] const bool gGagRunnerRegistered = [] {
  ObjectFactory_Register(&gGagRunnerFactory, Crc32String("GagRunner"), GagRunnerFactory, 1);
  return true;
}();

// The classes every test's database holds: the action classes share the gag properties.
const char* const kGagRegistryClasses = R"(
    {"name": "GagStep", "properties": [{"name": "GagName", "type": 2},
                                       {"name": "ActionIndex", "type": 3}]},
    {"name": "Action_Counted", "parent": "GagStep"},
    {"name": "Action_Unscripted", "parent": "GagStep"},
    {"name": "Action_Fade", "parent": "GagStep"},
    {"name": "Action_Return", "parent": "GagStep"},
    {"name": "Action_Message", "parent": "GagStep", "properties": [
        {"name": "Group", "type": 6}, {"name": "#22747cc0", "type": 6}]},
    {"name": "Action_Wait", "parent": "GagStep", "properties": [
        {"name": "#e06b307a", "type": 4}]},
    {"name": "NavPoint", "properties": [{"name": "ID", "type": 3}]},
    {"name": "GagRunner"})";

// Builds one JSON instance as text. An empty gag name leaves the property out altogether, and the
// last argument is pasted in as ready-made members, such as "Group": [5]. Nothing is escaped, so
// names must not contain quotes or backslashes.
std::string GagStep(const std::string& name, const std::string& cls, const std::string& gag,
                    int index, const std::string& more = "") {
  std::string values = "\"ActionIndex\": " + std::to_string(index);
  if (!gag.empty()) values += ", \"GagName\": \"" + gag + "\"";
  if (!more.empty()) values += ", " + more;
  return "{\"name\": \"" + name + "\", \"class\": \"" + cls + "\", \"values\": {" + values + "}}";
}

// The number is passed as text so that an empty string can mean a nav point without an ID
// property, which differs from one numbered 0.
std::string GagNavPoint(const std::string& name, const std::string& id) {
  const std::string values = id.empty() ? "" : "\"ID\": " + id;
  return "{\"name\": \"" + name + "\", \"class\": \"NavPoint\", \"values\": {" + values + "}}";
}

class GagRegistryTest : public entity_probes::EntityTest {
 protected:
  void SetUp() override {
    entity_probes::EntityTest::SetUp();
    // The counting maker must be in the table before any Bind, because the world build looks up
    // the maker of each action as it meets it.
    GagRegistryAddTestRows();
    gGagRegistryLiveActions = 0;
    NodeTypeMap_Build();
    CGameVarStore::Init();
    ASSERT_TRUE(ScriptSystem_Init(false));
    // Set only once the script system is up, so teardown does not shut down a system that failed
    // to start.
    running_ = true;
  }
  void TearDown() override {
    // The system goes down before the counters are read, since the gags and runners of the last
    // world are deleted by that shutdown.
    Shutdown();
    CGameVarStore::Shutdown();
    EXPECT_EQ(gGagRegistryLiveActions, 0);
    EXPECT_TRUE(gGagRunners.empty());
    GagAction_ResetMakers();
    entity_probes::EntityTest::TearDown();
  }
  // The flag makes a second call harmless, so a test may shut the system down in its own body and
  // teardown can still call this.
  void Shutdown() {
    if (running_) ScriptSystem_Shutdown();
    running_ = false;
  }

  // Binds a database of these instances, which builds the world from it.
  void Bind(const std::string& instances, bool reload = false) {
    // On a reload the instances argument is ignored and the bytes already held in the block are
    // bound again, so the level comes back exactly as it was.
    if (!reload) {
      block_ = datagen::GenerateBlock("flexprop", std::string("{\"classes\": [") +
                                                      kGagRegistryClasses +
                                                      "], \"instances\": [" + instances + "]}");
      ASSERT_FALSE(block_.empty());
    }
    ASSERT_TRUE(LevelDatabase_Bind(block_.data(), block_.size(), nullptr, 0, reload));
  }

  // Searches the world in order and returns the first entry of that name, or null. Entries without
  // a name are skipped, as strcmp needs two strings.
  static WorldEntry* Entry(const char* name) {
    for (int32_t i = 0; i < World_GetCount(); ++i) {
      const char* n = World_At(i)->GetName();
      if (n != nullptr && std::strcmp(n, name) == 0) return World_At(i);
    }
    return nullptr;
  }

  static CScriptedGag* Gag(const char* name) { return GagRegistry_FindGag(Crc32String(name)); }

  // Lists the indices in the order the gag stores them, so comparing with a sorted list also
  // checks the sorting.
  static std::vector<int32_t> Indices(const CScriptedGag* gag) {
    std::vector<int32_t> indices;
    for (std::size_t i = 0; i < gag->PairCount(); ++i) indices.push_back(gag->Pair(i).first);
    return indices;
  }

  // A null action and one of another class both give "(other)", because dynamic_cast yields null
  // for either.
  static std::string ActionName(const CScriptedGag* gag, std::size_t pair) {
    const auto* action = dynamic_cast<const GagRegistryCountedAction*>(gag->Pair(pair).second);
    return action != nullptr ? action->Name() : "(other)";
  }

  std::vector<uint8_t> block_;
  bool running_ = false;
};

// ---- registration and the maker table ----

TEST_F(GagRegistryTest, BothNodeTypesAndTheBuiltInMakersAreRegisteredBeforeTheFirstBuild) {
  const NodeType* action = NodeType_Find(Crc32String("Action"));
  const NodeType* navPoint = NodeType_Find(Crc32String("NavPoint"));
  ASSERT_NE(action, nullptr);
  ASSERT_NE(navPoint, nullptr);
  EXPECT_EQ(action->handler, &GagAction_Register);
  EXPECT_EQ(navPoint->handler, &NavPoint_Register);

  // Drops the counting row added by the fixture, leaving the built-in table alone; that is why
  // Action_Counted is expected to have no maker below.
  GagAction_ResetMakers();
  const struct {
    const char* className;
    GagActionMaker maker;
  } rows[] = {
      {"Action_Fade", GagFade_Make},       {"Action_Message", GagSendMessages_Make},
      {"Action_Return", GagStop_Make},     {"Action_Wait", GagWait_Make},
      {"Action_Counted", nullptr},         {"Action_Unscripted", nullptr},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(GagAction_FindMaker(Crc32String(row.className)), row.maker) << row.className;
  }
  EXPECT_EQ(GagAction_FindMaker(kGroupBroadcastActionClass), &GroupBroadcastAction_Make);
  // The four makers found in the loop and the group broadcast make five.
  EXPECT_EQ(GagAction_MakerCount(), 5u);

  // The script entities' look-up is the registry's.
  EXPECT_TRUE(GagRegistry_IsCreated());
  Bind(GagStep("a", "Action_Fade", "Intro", 0));
  ASSERT_NE(Gag("Intro"), nullptr);
  // Script entities look gags up through GagRegistry_Find, so it has to return the very object the
  // registry holds.
  EXPECT_EQ(GagRegistry_Find(Crc32String("Intro")), Gag("Intro"));
  EXPECT_EQ(GagRegistry_Find(Crc32String("Outro")), nullptr);
}

TEST_F(GagRegistryTest, AddedMakerRowsRefuseRepeatsNullMakersAndRowsPastTheTable) {
  GagAction_ResetMakers();
  const GagActionMakerRow first[] = {
      {kGagRegistryCountedClass, GagRegistryMakeCounted},
      {kGagRegistryCountedClass, GagRegistryMakeNothing},  // repeat within one call
      {kActionWaitClass, GagRegistryMakeNothing},          // repeat of a built-in row
      {0x00ABCDEFu, nullptr},
  };
  // The return value is the number of rows taken, not offered: of these four only the first gets
  // in.
  EXPECT_EQ(GagAction_RegisterMakers(first, 4), 1u);
  EXPECT_EQ(GagAction_FindMaker(kGagRegistryCountedClass), &GagRegistryMakeCounted);
  EXPECT_EQ(GagAction_FindMaker(kActionWaitClass), &GagWait_Make);
  EXPECT_EQ(GagAction_FindMaker(0x00ABCDEFu), nullptr);

  std::vector<GagActionMakerRow> more;
  // The inclusive bound offers one row more than there is room for. If 6 of 8 rows were in use, i
  // would run over 6, 7 and 8: three rows for two free places.
  for (uint32_t i = GagAction_MakerCount(); i <= kGagActionMakerRows; ++i) {
    more.push_back({0x51000000u + i, GagRegistryMakeNothing});
  }
  // The table's last free row is taken; the one after it is refused.
  EXPECT_EQ(GagAction_RegisterMakers(more.data(), more.size()), more.size() - 1);
  EXPECT_EQ(GagAction_MakerCount(), kGagActionMakerRows);
  EXPECT_EQ(GagAction_FindMaker(more[more.size() - 2].classHash), &GagRegistryMakeNothing);
  EXPECT_EQ(GagAction_FindMaker(more.back().classHash), nullptr);
  // A null list is refused even though the count says 3, so the pointer is checked before any row
  // is read.
  EXPECT_EQ(GagAction_RegisterMakers(nullptr, 3), 0u);
}

// ---- the world build ----

TEST_F(GagRegistryTest, ActionsJoinOneGagPerNameInIndexOrderAndNavPointsTheirNumbers) {
  const std::string longName(100, 'n');
  // The steps of Intro are listed as 2, 0, 1 so that the order found later can only come from
  // ActionIndex and not from the database.
  Bind(GagStep("intro_2", "Action_Counted", "Intro", 2) + ", " +
       GagStep("intro_0", "Action_Counted", "Intro", 0) + ", " +
       GagStep("intro_1", "Action_Unscripted", "Intro", 1) + ", " +
       GagStep("nameless", "Action_Counted", "", 5) + ", " +
       GagStep("twice_a", "Action_Counted", "Twice", 3) + ", " +
       GagStep("twice_b", "Action_Counted", "Twice", 3) + ", " +
       GagStep("long", "Action_Counted", longName, -4) + ", " +
       GagNavPoint("seven_a", "7") + ", " + GagNavPoint("seven_b", "7") + ", " +
       GagNavPoint("nine", "9") + ", " + GagNavPoint("unnumbered", "") + ", " +
       GagNavPoint("negative", "-2"));

  const CScriptedGag* intro = Gag("Intro");
  ASSERT_NE(intro, nullptr);
  EXPECT_TRUE(ScriptedGag_Exists(Crc32String("Intro")));
  EXPECT_EQ(intro->NameHash(), Crc32String("Intro"));
  EXPECT_STREQ(intro->DiagnosticName(), "CScriptedGag::Intro");
  EXPECT_EQ(Indices(intro), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(ActionName(intro, 0), "intro_0");
  EXPECT_EQ(intro->Pair(1).second, nullptr);  // its class has no row: held as null
  EXPECT_EQ(ActionName(intro, 2), "intro_2");
  EXPECT_EQ(intro->NullActionCount(), 1u);

  // Without a gag name: the gag of the empty name.
  const CScriptedGag* nameless = Gag("");
  ASSERT_NE(nameless, nullptr);
  EXPECT_STREQ(nameless->DiagnosticName(), "CScriptedGag::");
  EXPECT_EQ(Indices(nameless), (std::vector<int32_t>{5}));

  // The later of two actions at one index replaces (and deletes) the earlier.
  const CScriptedGag* twice = Gag("Twice");
  ASSERT_NE(twice, nullptr);
  ASSERT_EQ(Indices(twice), (std::vector<int32_t>{3}));
  EXPECT_EQ(ActionName(twice, 0), "twice_b");

  const CScriptedGag* longGag = Gag(longName.c_str());
  ASSERT_NE(longGag, nullptr);
  // The prefix and 100 letters do not fit the name buffer, so the text is cut and the last byte
  // kept for the terminator. The look-up still succeeds because it uses the hash of the full name.
  EXPECT_EQ(std::strlen(longGag->DiagnosticName()), CScriptedGag::kDiagnosticNameSize - 1);
  EXPECT_EQ(std::string(longGag->DiagnosticName()),
            ("CScriptedGag::" + longName).substr(0, CScriptedGag::kDiagnosticNameSize - 1));
  EXPECT_EQ(Indices(longGag), (std::vector<int32_t>{-4}));

  EXPECT_FALSE(ScriptedGag_Exists(Crc32String("Outro")));
  // The live ones are intro_0, intro_2, nameless, twice_b and long. Of the other two, twice_a was
  // replaced and intro_1 never had an object.
  EXPECT_EQ(gGagRegistryLiveActions, 5);

  const struct {
    int32_t id;
    // For a number used twice the later entry wins, so 7 gives seven_b. A missing ID counts as 0,
    // and negative numbers are accepted.
    const char* entry;
  } navs[] = {{7, "seven_b"}, {9, "nine"}, {0, "unnumbered"}, {-2, "negative"}, {8, nullptr}};
  for (const auto& n : navs) {
    EXPECT_EQ(NavPoint_Find(n.id), n.entry != nullptr ? Entry(n.entry) : nullptr) << n.id;
  }
  EXPECT_EQ(NavPoint_Count(), 4u);

  const GagRegistryCounts counts = GagRegistry_Counts();
  EXPECT_EQ(counts.gags, 4u);
  // Counts held pairs, including the null one: three for Intro and one for each of the other three
  // gags.
  EXPECT_EQ(counts.actions, 6u);
  EXPECT_EQ(counts.nullActions, 1u);
  // Five were registered although the table holds four numbers, because both entries numbered 7
  // are counted here.
  EXPECT_EQ(counts.navPoints, 5u);
  // The world build counts both node types as such.
  EXPECT_EQ(World_LastBuild().byNodeType, 12);
}

TEST_F(GagRegistryTest, AGagOwnsItsActionsWhenTheyAreReplacedRemovedOrCleared) {
  // Used without the registry, so each change in the live count comes from this one gag.
  CScriptedGag gag(Crc32String("Own"), "Own");
  gag.SetAction(new GagRegistryCountedAction(nullptr), 0);
  gag.SetAction(new GagRegistryCountedAction(nullptr), 1);
  gag.SetAction(new GagRegistryCountedAction(nullptr), 1);  // the first one at 1 goes
  EXPECT_EQ(gGagRegistryLiveActions, 2);
  auto* kept = new GagRegistryCountedAction(nullptr);
  gag.SetAction(kept, 2);
  // Setting the pointer already held must not delete it, or the gag would be left with a dangling
  // action.
  gag.SetAction(kept, 2);  // itself: kept
  EXPECT_EQ(gGagRegistryLiveActions, 3);
  gag.SetAction(nullptr, 0);  // a null replaces too
  EXPECT_EQ(gGagRegistryLiveActions, 2);
  gag.RemoveAction(1);
  gag.RemoveAction(9);  // missing: nothing
  EXPECT_EQ(gGagRegistryLiveActions, 1);
  // Index 0 is still listed: setting null deletes the old action but keeps the pair, while
  // RemoveAction takes the pair away.
  EXPECT_EQ(Indices(&gag), (std::vector<int32_t>{0, 2}));
  gag.ClearActions();
  EXPECT_EQ(gag.PairCount(), 0u);
  EXPECT_EQ(gGagRegistryLiveActions, 0);

  // Without a registry an action has nowhere to go and is deleted.
  Shutdown();
  // The call takes ownership in every case, so the caller must not touch the action afterwards,
  // even when there is no registry to hold it.
  GagRegistry_AddAction(new GagRegistryCountedAction(nullptr), "Intro", 0);
  EXPECT_EQ(gGagRegistryLiveActions, 0);
  EXPECT_FALSE(ScriptedGag_Exists(Crc32String("Intro")));
}

// ---- the built-in actions, run by an entity ----

TEST_F(GagRegistryTest, TheMessageActionSendsEachIdInOrderToItsWholeGroup) {
  Bind(GagStep("groups", "Action_Message", "Talk", 0,
               R"("Group": [5, 7], "#22747cc0": [257, 258])") + ", " +
       GagStep("everyone", "Action_Message", "Talk", 1, R"("Group": [], "#22747cc0": [259])") +
       ", " + GagStep("silent", "Action_Message", "Talk", 2, R"("Group": [5])") + ", " +
       GagStep("fade", "Action_Fade", "Talk", 3) + ", " +
       GagStep("last", "Action_Counted", "Talk", 4));
  ProbeReceiver five("five", {5});
  ProbeReceiver both("both", {7, 5});
  ProbeReceiver nine("nine", {9});
  // Subscription order is the delivery order expected below. The runner subscribes in its own
  // constructor, after these three, and so comes last in the broadcast.
  for (ProbeReceiver* r : {&five, &both, &nine}) SubscribeEvent(r);

  GagRunner entity;
  // With no wait in this gag, all five actions run inside this call and the journal is complete
  // when it returns.
  ScriptEntity_StartGagByName(&entity, "Talk", 0);
  // The outer order is by message id and the inner by receiver. The receiver "both" belongs to
  // groups 7 and 5, yet gets each id once.
  EXPECT_EQ(TakeJournal(), (Lines{// 257 and 258 each to the groups, each receiver once
                                  "five:257", "both:257", "five:258", "both:258",
                                  // an empty group list: every subscriber
                                  "five:259", "both:259", "nine:259", "runner:259",
                                  // no ids: nothing; the fade goes on
                                  "last", "finished"}));
  // A gag that runs to its end stays attached with the index at -1, whereas a return action clears
  // the pointer too.
  EXPECT_EQ(entity.m_pGag, Gag("Talk"));
  EXPECT_EQ(entity.m_actionIndex, -1);
  EXPECT_TRUE(entity.waits.empty());
  // These receivers live on the stack, so they are taken out of the event system before they go
  // out of scope.
  for (ProbeReceiver* r : {&five, &both, &nine}) UnsubscribeAll(r);
}

TEST_F(GagRegistryTest, TheWaitHoldsTheGagForItsSecondsInTicksAndTheReturnStopsIt) {
  Bind(GagStep("long", "Action_Wait", "Pause", 0, R"("#e06b307a": 2.0)") + ", " +
       GagStep("after", "Action_Counted", "Pause", 1) + ", " +
       GagStep("zero", "Action_Wait", "Pause", 2, R"("#e06b307a": 0.0)") + ", " +
       GagStep("negative", "Action_Wait", "Pause", 3, R"("#e06b307a": -1.5)") + ", " +
       GagStep("absent", "Action_Wait", "Pause", 4) + ", " +
       GagStep("stop", "Action_Return", "Pause", 5) + ", " +
       GagStep("never", "Action_Counted", "Pause", 6));
  GagRunner entity;
  ScriptEntity_StartGagByName(&entity, "Pause", 0);
  EXPECT_EQ(TakeJournal(), Lines{});
  ASSERT_EQ(entity.waits.size(), 1u);
  // Seconds become ticks at 59.94 per second, so 2.0 gives 119.88 ticks.
  EXPECT_FLOAT_EQ(entity.waits[0], 2.0f * 59.94f);
  // The index stays on the waiting action, and the gag goes on with the next one when the timer
  // ends.
  EXPECT_EQ(entity.m_actionIndex, 0);

  // 119 ticks fall just short of 119.88, so nothing may run yet; one more tick takes the total to
  // 120 and past the end.
  AdvanceTimers(119.0f);
  EXPECT_EQ(TakeJournal(), Lines{});
  AdvanceTimers(1.0f);
  // Zero, negative and absent waits go straight on; the return ends the gag unreported.
  EXPECT_EQ(TakeJournal(), Lines{"after"});
  // Still one: a wait that is zero, negative or absent does not reach the entity's Wait at all, so
  // no timer is started for it.
  EXPECT_EQ(entity.waits.size(), 1u);
  EXPECT_EQ(entity.m_pGag, nullptr);
  EXPECT_EQ(entity.m_actionIndex, -1);
  EXPECT_FALSE(entity.timer.IsActive());
}

// ---- the lifecycle ----

TEST_F(GagRegistryTest, AGagWaitingInItsWaitSurvivesNeitherAReloadNorTheShutdown) {
  const std::string level =
      R"({"name": "runner", "class": "GagRunner"}, )" +
      GagStep("hello", "Action_Message", "Intro", 0, R"("Group": [119], "#22747cc0": [1280])") +
      ", " + GagStep("pause", "Action_Wait", "Intro", 1, R"("#e06b307a": 3.0)") + ", " +
      GagStep("stop", "Action_Return", "Intro", 2) + ", " +
      GagStep("counted", "Action_Counted", "Intro", 3) + ", " + GagNavPoint("spot", "1");
  Bind(level);
  // Starts the gag and checks that it has stopped at its wait. The first action sends to group
  // 119, which is the runner's own group 0x77, so the runner's journal line proves the gag began.
  auto startAndWait = [&] {
    ASSERT_EQ(gGagRunners.size(), 1u);
    GagRunner* runner = gGagRunners[0];
    ASSERT_TRUE(ScriptedGag_Exists(Crc32String("Intro")));
    ScriptEntity_StartGagByName(runner, "Intro", 0);
    EXPECT_EQ(TakeJournal(), Lines{"runner:1280"});
    EXPECT_EQ(runner->m_pGag, Gag("Intro"));
    EXPECT_EQ(runner->m_actionIndex, 1);
    EXPECT_TRUE(runner->timer.IsActive());
  };
  auto expectLevel = [&] {
    const GagRegistryCounts counts = GagRegistry_Counts();
    EXPECT_EQ(counts.gags, 1u);
    EXPECT_EQ(counts.actions, 4u);  // not twice as many after a reload
    EXPECT_EQ(counts.navPoints, 1u);
    // One of the four actions is a counting one; the built-in three do not touch this counter.
    EXPECT_EQ(gGagRegistryLiveActions, 1);
    EXPECT_EQ(NavPoint_Find(1), Entry("spot"));
  };
  expectLevel();
  startAndWait();

  // The reload deletes the waiting runner before its gag, then builds both anew.
  ASSERT_TRUE(ScriptSystem_Init(true));
  EXPECT_TRUE(gGagRunners.empty());
  EXPECT_FALSE(ScriptedGag_Exists(Crc32String("Intro")));
  EXPECT_EQ(NavPoint_Find(1), nullptr);
  EXPECT_EQ(gGagRegistryLiveActions, 0);
  // Only the flag matters here, as Bind uses the block it already holds.
  Bind(level, true);
  expectLevel();
  startAndWait();
  // Past the wait the new runner goes on to the return: no finished report.
  for (int step = 0; step < 40; ++step) ScriptSystem_Step(kScriptStepMaxTicks);
  EXPECT_EQ(TakeJournal(), Lines{});
  // The return cleared the gag, so the counting action behind it did not run and left no journal
  // line.
  EXPECT_EQ(gGagRunners[0]->m_pGag, nullptr);

  // Puts the same runner back into its wait, so that the shutdown below meets an active timer and
  // a gag in use.
  startAndWait();
  Shutdown();
  EXPECT_TRUE(gGagRunners.empty());
  EXPECT_FALSE(GagRegistry_IsCreated());
  // Look-ups remain valid calls once the registry is gone and simply find nothing.
  EXPECT_EQ(GagRegistry_Find(Crc32String("Intro")), nullptr);
  EXPECT_EQ(NavPoint_Find(1), nullptr);
  EXPECT_EQ(gGagRegistryLiveActions, 0);
}

}  // namespace
}  // namespace gag_registry_test
