// The gag actions the level logic adds: for each kind, made from its level object through the
// registry's maker table, what one run does (continues or suspends, the calls it makes, the
// messages its group hears), and the typed messages' values.

#include "logic/gag_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "logic/gag_nodes.h"
#include "logic/logic_fixture.h"
#include "logic/node_services_fake.h"
#include "object/entity/gag_registry.h"

namespace {

using logic_fixture::Placed;

// Runs gag actions against recording fakes and compares what the fakes noted with values written
// in a small level database. The fixture registers the makers, installs the fake scene and
// services through global setters, and subscribes a listener to the group below. RunKind then
// turns a kind hash and an instance name into one action, runs it once and hands back the continue
// flag, while the entity, services, player and listener keep the side effects for the checks. The
// fakes are shared by the cases of a test, so the table loop resets them before each run. The last
// two tests need no fixture and look at the messages alone. The group number must match the 950 in
// the database text, or the listener hears nothing.
constexpr uint32_t kActGroup = 950;

// "full" gives a value to each property of Act, so one instance can serve many kinds; "empty"
// gives none and shows the defaults. PairNoFlag leaves out the property "#ee627b54" altogether,
// while "keep" sets it to 0, which separates an absent reset flag from a false one. "NoSuchObject"
// is on purpose no instance of this database, for the kinds that look an object up by name.
const char* const kActDatabase = R"({"classes": [
  {"name": "Act", "properties": [
    {"name": "#ac016bc1", "type": 6}, {"name": "#eca06a44", "type": 4},
    {"name": "#5586f135", "type": 4}, {"name": "#790009e3", "type": 2},
    {"name": "#a4458b81", "type": 2}, {"name": "#2b6e9740", "type": 2},
    {"name": "#3cd06b6c", "type": 4}, {"name": "#1664515a", "type": 4},
    {"name": "#bd50b5ed", "type": 3}, {"name": "#a48e3ab0", "type": 4},
    {"name": "#6b433a31", "type": 4}, {"name": "#7f29e296", "type": 4},
    {"name": "#e5f03eb3", "type": 4}, {"name": "#6061019a", "type": 4},
    {"name": "#5ec96c36", "type": 4}, {"name": "#6f1f0f1c", "type": 4},
    {"name": "#e2531fd0", "type": 2}, {"name": "#c2ddc2e6", "type": 2},
    {"name": "#e842b76e", "type": 2}, {"name": "#7012d5e8", "type": 2},
    {"name": "#b63908e8", "type": 2}, {"name": "#27bd3430", "type": 3},
    {"name": "#cc55d6ad", "type": 3}, {"name": "#b85e069f", "type": 3},
    {"name": "#3bf57880", "type": 3}, {"name": "#be0cf2bc", "type": 3},
    {"name": "#0f63ced7", "type": 3}, {"name": "#7414fa07", "type": 3},
    {"name": "#cfa6377b", "type": 4}, {"name": "#695de26c", "type": 3}]},
  {"name": "Pair", "properties": [
    {"name": "#ac016bc1", "type": 6}, {"name": "#7012d5e8", "type": 2},
    {"name": "#b63908e8", "type": 2}, {"name": "#ee627b54", "type": 3}]},
  {"name": "PairNoFlag", "properties": [
    {"name": "#ac016bc1", "type": 6}, {"name": "#7012d5e8", "type": 2},
    {"name": "#b63908e8", "type": 2}]}],
 "instances": [
  {"name": "full", "class": "Act", "values": {
    "#ac016bc1": [950], "#eca06a44": 1.0, "#5586f135": 2.0, "#790009e3": "DoorOpened",
    "#a4458b81": "door_gag", "#2b6e9740": "models/crate.msh", "#3cd06b6c": 8.0,
    "#1664515a": 90.0, "#bd50b5ed": 6, "#a48e3ab0": 2.0, "#6b433a31": 0.5, "#7f29e296": 3.0,
    "#e5f03eb3": 0.25, "#6061019a": 1.0, "#5ec96c36": 2.0, "#6f1f0f1c": 0.5,
    "#e2531fd0": "alpha", "#c2ddc2e6": "hold", "#e842b76e": "NoSuchObject",
    "#7012d5e8": "Baker", "#b63908e8": "Jones", "#27bd3430": 1, "#cc55d6ad": 1,
    "#b85e069f": 1, "#3bf57880": 1, "#be0cf2bc": 1, "#0f63ced7": 77, "#7414fa07": 1,
    "#cfa6377b": 2.0, "#695de26c": 12}},
  {"name": "empty", "class": "Act", "values": {}},
  {"name": "keep", "class": "Pair", "values": {"#ac016bc1": [950], "#7012d5e8": "Baker",
    "#b63908e8": "Jones", "#ee627b54": 0}},
  {"name": "pairdefault", "class": "PairNoFlag", "values": {"#ac016bc1": [950],
    "#7012d5e8": "Baker", "#b63908e8": "Jones"}}]})";

// An entity that notes what the actions ask of it.
class NotingEntity final : public CScriptEntity {
 public:
  void StopGag() override {
    ClearGag();
    stops++;
  }
  // Three different coordinates, so a check on one axis cannot pass by reading another; the
  // explosion case expects z = 3.
  void GetPosition(RQ::Vector3* out) override { *out = RQ::Vector3(1.0f, 2.0f, 3.0f); }
  void GetTransform(RQ::Matrix4* out) override { out->Identity(); }
  // Only notes the ticks. Whether the gag suspends is read from the continue flag, not from this
  // call.
  void Wait(float ticks) override { waits.push_back(ticks); }
  // Keeps the hash and starts nothing, so a play-gag case needs no real gag behind "door_gag".
  void RunGagByHash(uint32_t gagHash, int32_t index) override {
    started.push_back(gagHash);
    (void)index;
  }
  CObservable* GetOwningObject() override { return nullptr; }
  std::vector<float> waits;
  std::vector<uint32_t> started;
  int32_t stops = 0;
};

// Notes the typed messages of its group by class.
class TypedListener final : public CEventReceiver {
 public:
  TypedListener() = default;
  // Takes the listener out of the event table before its memory goes, since the table is global
  // and outlives the test.
  ~TypedListener() override { UnsubscribeAll(this); }
  // The id is noted for every message, also for one that matches neither cast, so an empty `ids`
  // proves that the group heard nothing at all.
  void HandleEvent(const CMessage& message) override {
    ids.push_back(message.GetTypeId());
    if (const auto* start = dynamic_cast<const StartGagMessage*>(&message)) {
      gags.push_back(start->GagHash());
    }
    if (const auto* pair = dynamic_cast<const SoldierNamePairMessage*>(&message)) {
      // The flag is stored as a third word, 1 or 0, so that a whole pair can be compared as one
      // vector.
      pairs.push_back({pair->First(), pair->Second(), pair->Reset() ? 1u : 0u});
    }
  }
  int32_t GetSubscriptionCount() const override { return 1; }
  // The index is ignored because there is a single subscription.
  uint32_t GetSubscriptionId(int32_t) const override { return kActGroup; }
  std::vector<uint32_t> ids;
  std::vector<uint32_t> gags;
  std::vector<std::vector<uint32_t>> pairs;
};

class GagActionsTest : public logic_fixture::LogicTest {
 protected:
  // The database is generated once for the suite; the tests only read it and place their own
  // entries from it.
  static void SetUpTestSuite() { Generate(kActDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    // The maker table is global, so it is emptied first; makers left from elsewhere would upset
    // the count below.
    GagAction_ResetMakers();
    // Counts the newly added makers: the 21 different kinds of the case table and the 13 no-op
    // kinds make 34. A new kind needs this number raised and a case of its own. The second call
    // must add 0, which shows that registering twice does no harm.
    ASSERT_EQ(GagActions_Register(), 34u);
    EXPECT_EQ(GagActions_Register(), 0u);
    SetGameModeServices(&scene_);
    SetLevelNodeServices(&services_);
    // The player kinds act on the first slot, so the local player stands there unless a test
    // replaces the list.
    scene_.players = {&player_};
    // After the fixture has emptied the table.
    SubscribeEvent(&listener_);
  }
  void TearDown() override {
    // The setters hold plain pointers to members of this fixture, so both are cleared before the
    // fixture is destroyed.
    SetLevelNodeServices(nullptr);
    SetGameModeServices(nullptr);
    GagAction_ResetMakers();
    logic_fixture::LogicTest::TearDown();
  }
  // Makes the kind from the instance, runs it once, and answers the continue byte.
  bool RunKind(uint32_t kind, const char* instance, const char* className = "Act") {
    // "pairdefault" overrides the class argument, so the case table can name just an instance and
    // still reach the class without the flag.
    Placed placed(instance, std::string(instance) == "pairdefault" ? "PairNoFlag" : className);
    GagActionMaker make = GagAction_FindMaker(kind);
    EXPECT_NE(make, nullptr) << std::hex << kind;
    // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so a
    // null is guarded by hand. The true returned here means nothing; the failure is already
    // recorded.
    if (make == nullptr) return true;
    CGagAction* action = make(&placed.entry);
    EXPECT_NE(action, nullptr);
    if (action == nullptr) return true;
    // Starts as true, so a kind that suspends has to write false itself.
    bool continueFlag = true;
    RunGagAction(*action, &entity_, &continueFlag);
    // One run ends in "Stopped" for the suspending kinds too: a false flag holds up the gag, not
    // the action.
    EXPECT_STREQ(GagAction_StateText(*action), "Stopped");
    // The maker hands over ownership. The action goes before `placed`, whose entry it was made
    // from.
    delete action;
    return continueFlag;
  }

 public:
  // Public because the table's lambdas reach these through a GagActionsTest reference, and a
  // TEST_F body, being a derived class, may not use protected members that way.
  node_fake::Scene scene_;
  node_fake::RecordingNodeServices services_;
  node_fake::LocalPlayer player_;
  NotingEntity entity_;
  TypedListener listener_;
};

// One row of the table. `before` changes the freshly reset fakes, `check` reads them after the
// run; either may be null, and without a check only the continue flag and the stopped state are
// tested.
struct KindCase {
  const char* what;
  uint32_t kind;
  const char* instance;
  bool continues;
  std::function<void(GagActionsTest&)> before;
  std::function<void(const node_fake::RecordingNodeServices&, const NotingEntity&,
                     const node_fake::LocalPlayer&, const TypedListener&)>
      check;
};

TEST_F(GagActionsTest, EachKindDoesItsOneThing) {
  using S = node_fake::RecordingNodeServices;
  using P = node_fake::LocalPlayer;
  // Ticks per second. The level gives times in seconds and the services get ticks, so 2.0 becomes
  // 119.88.
  const float t = 59.94f;
  const uint32_t door = Crc32String("door_gag");
  const KindCase cases[] = {
      {"random wait: the draw between its bounds, in ticks", 0x8672D41Fu, "full", false,
       nullptr,
       [&](const S& s, const NotingEntity& e, const P&, const TypedListener&) {
         ASSERT_EQ(s.randomAsked.size(), 1u);
         EXPECT_FLOAT_EQ(s.randomAsked[0].first, t);
         EXPECT_FLOAT_EQ(s.randomAsked[0].second, 2.0f * t);
         // The fake's answer reaches Wait unscaled: the bounds were already in ticks, so
         // converting the draw again would give 179.82 instead of 3.
         EXPECT_EQ(e.waits, std::vector<float>{3.0f});
       }},
      {"random wait: a draw of 0 goes straight on", 0x8672D41Fu, "empty", true,
       [](GagActionsTest& f) { f.services_.randomAnswer = 0.0f; },
       [](const S&, const NotingEntity& e, const P&, const TypedListener&) {
         EXPECT_TRUE(e.waits.empty());
       }},
      {"wait for message: a waiter under the group", 0x228D9E8Eu, "full", false, nullptr,
       [](const S&, const NotingEntity& e, const P&, const TypedListener&) {
         // ASSERT leaves only this lambda, which is enough to keep the next line from reading
         // through null; the loop goes on with the next case.
         ASSERT_NE(e.m_pWaiter, nullptr);
         EXPECT_EQ(e.m_pWaiter->m_eventId, Crc32String("DoorOpened"));
       }},
      {"group gag: the typed start to the group", 0x280E091Eu, "full", true, nullptr,
       [&](const S&, const NotingEntity&, const P&, const TypedListener& l) {
         // Heard because "full" lists group 950, the one the listener subscribes to.
         EXPECT_EQ(l.gags, std::vector<uint32_t>{door});
       }},
      {"play gag (first hash)", 0x1EB30BD8u, "full", false, nullptr,
       [&](const S&, const NotingEntity& e, const P&, const TypedListener&) {
         EXPECT_EQ(e.started, std::vector<uint32_t>{door});
       }},
      {"play gag (second hash)", 0xADCD402Du, "full", false, nullptr,
       [&](const S&, const NotingEntity& e, const P&, const TypedListener&) {
         EXPECT_EQ(e.started, std::vector<uint32_t>{door});
       }},
      {"set model: an entity without level entity is left alone", 0xF8A0853Eu, "full", true,
       nullptr, nullptr},
      {"explosion at the entity's place", 0x405F8BDFu, "full", true, nullptr,
       [](const S& s, const NotingEntity&, const P&, const TypedListener&) {
         ASSERT_EQ(s.explosions.size(), 1u);
         EXPECT_FLOAT_EQ(s.explosions[0].radius, 8.0f);
         EXPECT_FLOAT_EQ(s.explosions[0].damage, 90.0f);
         EXPECT_EQ(s.explosions[0].damageKind, 6);
         EXPECT_FLOAT_EQ(s.explosions[0].position.z, 3.0f);
       }},
      {"camera shake: strength, rate x duration, duration in ticks", 0xC201A932u, "full", true,
       nullptr,
       [&](const S& s, const NotingEntity&, const P&, const TypedListener&) {
         // The middle value is 2.0 x 3.0 = 6.0 with the duration still in seconds; only the last
         // value is converted, 3.0 x 59.94 = 179.82.
         EXPECT_EQ(s.shakes, (std::vector<std::vector<float>>{{0.5f, 6.0f, 3.0f * t}}));
       }},
      {"slow motion: its ramps in ticks", 0x7D8FEF0Eu, "full", true, nullptr,
       [&](const S& s, const NotingEntity&, const P&, const TypedListener&) {
         // Three times in ticks, 59.94, 119.88 and 29.97, then 0.25, which is a factor and stays
         // unscaled.
         EXPECT_EQ(s.slowMotion,
                   (std::vector<std::vector<float>>{{1.0f * t, 2.0f * t, 0.5f * t, 0.25f}}));
       }},
      {"squad behaviour by the squad's name", 0x44743239u, "full", true, nullptr,
       [](const S& s, const NotingEntity&, const P&, const TypedListener&) {
         EXPECT_EQ(s.squads, (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {Crc32String("alpha"), Crc32String("hold")}}));
       }},
      {"give object: no scene object of the name, no message", 0x9D8D3580u, "full", true,
       nullptr,
       [](const S&, const NotingEntity&, const P&, const TypedListener& l) {
         EXPECT_TRUE(l.ids.empty());
       }},
      {"name pair: both hashes and the reset flag, true when absent", 0x67A41EE0u, "pairdefault",
       true, nullptr,
       [](const S&, const NotingEntity&, const P&, const TypedListener& l) {
         EXPECT_EQ(l.pairs, (std::vector<std::vector<uint32_t>>{
                                {Crc32String("Baker"), Crc32String("Jones"), 1u}}));
       }},
      {"attach player: no scene object of the name, no flag changes", 0x58EE759Au, "full", true,
       nullptr,
       [](const S&, const NotingEntity&, const P& p, const TypedListener&) {
         EXPECT_FALSE(p.TestFlags(PlayerFlag::kHeldInPlace));
       }},
      {"detach player: off the scene root, its flags of the free player", 0xAF351981u, "empty",
       true, nullptr,
       [](const S&, const NotingEntity&, const P& p, const TypedListener&) {
         EXPECT_TRUE(p.TestFlags(PlayerFlag::kLifeBit100));
         EXPECT_FALSE(p.TestFlags(PlayerFlag::kDead));
       }},
      {"recover: flag 0x800 and the pose", 0x5075F8AAu, "full", true, nullptr,
       [](const S& s, const NotingEntity&, const P& p, const TypedListener&) {
         // The loop cleared all flags before the run, so the kind itself has set this one.
         EXPECT_TRUE(p.TestFlags(PlayerFlag::kDead));
         EXPECT_EQ(s.poses, (std::vector<std::pair<bool, bool>>{{true, true}}));
       }},
      {"kill: items cleared, 1000 health taken", 0xDD34B67Bu, "full", true, nullptr,
       [](const S& s, const NotingEntity&, const P& p, const TypedListener&) {
         EXPECT_EQ(s.itemCountersCleared, 1);
         // Noted as a change, not as a new health value: ten times the 100 the loop gives the
         // player.
         EXPECT_EQ(p.healthChanges, std::vector<float>{-1000.0f});
       }},
      {"shell shock", 0x9D6B42B8u, "full", true, nullptr, nullptr},
      {"weapon modifier by its id", 0x800B5FCEu, "full", true, nullptr,
       [](const S& s, const NotingEntity&, const P&, const TypedListener&) {
         EXPECT_EQ(s.modifiers, std::vector<uint32_t>{77});
       }},
      {"invulnerability on", 0x425CEF0Fu, "full", true, nullptr,
       [](const S&, const NotingEntity&, const P& p, const TypedListener&) {
         EXPECT_TRUE(p.TestFlags(PlayerFlag::kInvulnerable));
       }},
      {"invulnerability: nothing under the debug switch", 0x425CEF0Fu, "full", true,
       [](GagActionsTest& f) { f.services_.debugInvulnerable = true; },
       [](const S&, const NotingEntity&, const P& p, const TypedListener&) {
         EXPECT_FALSE(p.TestFlags(PlayerFlag::kInvulnerable));
       }},
      {"protect off-line", 0x88A8A483u, "empty", true, nullptr,
       [](const S&, const NotingEntity&, const P& p, const TypedListener&) {
         EXPECT_TRUE(p.TestFlags(PlayerFlag::kInvulnerable));
       }},
      {"protect: nothing in multiplayer", 0x88A8A483u, "empty", true,
       [](GagActionsTest& f) { f.services_.multiplayer = true; },
       [](const S&, const NotingEntity&, const P& p, const TypedListener&) {
         EXPECT_FALSE(p.TestFlags(PlayerFlag::kInvulnerable));
       }},
      {"camera view: squad command ends, the view goes to the node", 0xAFDF9739u, "full", true,
       nullptr,
       [](const S& s, const NotingEntity&, const P& p, const TypedListener&) {
         EXPECT_EQ(s.squadCommandsEnded, 1);
         // The 12 is the value of "#695de26c" in "full".
         EXPECT_EQ(p.views, (std::vector<std::pair<bool, uint32_t>>{{true, 12u}}));
       }},
      {"camera view 0 gives the view back", 0xAFDF9739u, "empty", true, nullptr,
       [](const S&, const NotingEntity&, const P& p, const TypedListener&) {
         // With the property absent the node reads as 0, which switches the view off and passes
         // 0xFFFFFFFF, that is -1, as the node.
         EXPECT_EQ(p.views, (std::vector<std::pair<bool, uint32_t>>{{false, 0xFFFFFFFFu}}));
       }},
      {"camera view: nothing for a dead player", 0xAFDF9739u, "full", true,
       [](GagActionsTest& f) { f.player_.health = 0.0f; },
       [](const S&, const NotingEntity&, const P& p, const TypedListener&) {
         EXPECT_TRUE(p.views.empty());
       }},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned in place, so the pointer given to SetLevelNodeServices stays valid while the
    // records and switches such as `multiplayer` return to their defaults.
    services_ = node_fake::RecordingNodeServices();
    entity_.waits.clear();
    entity_.started.clear();
    listener_.ids.clear();
    listener_.gags.clear();
    listener_.pairs.clear();
    // Flags set by an earlier case would otherwise satisfy a later one, as with the invulnerable
    // flag that several rows test.
    player_.ClearFlags(0xFFFFFFFFu);
    player_.healthChanges.clear();
    player_.views.clear();
    player_.health = 100.0f;
    // Must come after the resets, which would undo it.
    if (c.before) c.before(*this);
    EXPECT_EQ(RunKind(c.kind, c.instance), c.continues);
    if (c.check) c.check(services_, entity_, player_, listener_);
  }
}

TEST_F(GagActionsTest, TheNoOpKindsContinueAndTheFirstPlayerKindsNeedOne) {
  const uint32_t noOps[] = {0x5EA78889u, 0xA86D816Eu, 0x7C5BD79Bu, 0x939C4BB0u, 0xB7B478D0u,
                            0xDE027320u, 0x3BDB40CFu, 0xD8E4F698u, 0x93817A60u, 0x33122F8Du,
                            0xFFF23241u, 0x8CDD97CBu, 0xBF44B447u};
  // Run on "full" so that each property has a value and the group has a listener: a kind that did
  // send something would be heard.
  for (uint32_t kind : noOps) EXPECT_TRUE(RunKind(kind, "full")) << std::hex << kind;
  EXPECT_TRUE(listener_.ids.empty());
  // A networked avatar in the first slot: the player kinds touch nothing.
  node_fake::Avatar avatar;
  // The avatar takes the slot of the local player, so `player_` must stay untouched below although
  // these kinds find somebody in the list.
  scene_.players = {&avatar};
  for (uint32_t kind : {0x5075F8AAu, 0xDD34B67Bu, 0x425CEF0Fu, 0x88A8A483u, 0xAFDF9739u,
                        0xAF351981u, 0x800B5FCEu}) {
    EXPECT_TRUE(RunKind(kind, "full")) << std::hex << kind;
  }
  EXPECT_FALSE(player_.TestFlags(PlayerFlag::kInvulnerable | PlayerFlag::kDead));
  EXPECT_TRUE(player_.views.empty());
  EXPECT_TRUE(player_.healthChanges.empty());
  EXPECT_TRUE(services_.modifiers.empty());
}

TEST_F(GagActionsTest, TheNamePairKeepsItsResetFlagWhenTheLevelSaysZero) {
  // Here the class declares the flag and the level writes 0, so the third word must be 0; a
  // default applied to any zero value would turn it into 1.
  EXPECT_TRUE(RunKind(0x67A41EE0u, "keep", "Pair"));
  EXPECT_EQ(listener_.pairs, (std::vector<std::vector<uint32_t>>{
                                 {Crc32String("Baker"), Crc32String("Jones"), 0u}}));
}

}  // namespace

// A soldier hangs under itself the message's associated object: the gag's message must carry
// the object there, whatever the group's capacity.
TEST(GagGiveObjectMessage, CarriesTheObjectAsItsAssociatedObject) {
  // Raw aligned bytes, never constructed as an object. Only the address counts, so the message
  // must carry the pointer without using what it points to.
  alignas(16) unsigned char storage[64] = {};
  auto* object = reinterpret_cast<CGameObject*>(storage);
  // Capacity 0 is included because the object must be there even when the group has no room for
  // anybody.
  for (const int32_t capacity : {0, 1, 4}) {
    const AttachObjectMessage message(object, capacity);
    EXPECT_EQ(message.GetTypeId(), 0x156B3781u);
    EXPECT_EQ(message.GetAssociatedObject(), reinterpret_cast<uintptr_t>(object));
    EXPECT_EQ(message.Object(), object);
  }
  const AttachObjectMessage none(nullptr, 1);
  EXPECT_EQ(none.GetAssociatedObject(), 0u);
}

// A soldier reads the name pair through the associated object: the two hashes, then the flag.
TEST(GagNamePairMessage, PointsAtItsWordsAndResetFlag) {
  for (const bool reset : {true, false}) {
    // Two different numbers, so that swapped words would show.
    const SoldierNamePairMessage message(11u, 22u, reset, 2);
    EXPECT_EQ(message.GetTypeId(), 0x8C29DA54u);
    // The associated object is an address held as an integer, read back here as the layout a
    // soldier expects. It is read while the message is alive.
    const auto* words = reinterpret_cast<const SoldierOrderWords*>(message.GetAssociatedObject());
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->words[0], 11u);
    EXPECT_EQ(words->words[1], 22u);
    EXPECT_EQ(words->flag, reset ? 1 : 0);
  }
}
