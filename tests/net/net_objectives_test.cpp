// The networked objective mode, capture the flag and capture point on generated levels built
// by their factories in a networked session: what each announces and when, the pending tallies
// and their flush, the point's value replication, and that a console's messages to them change
// nothing. The messages are held to the Python client's table byte for byte.

#include "net/game/net_objectives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "logic/hills_mode.h"
#include "logic/logic_fixture.h"
#include "logic/net_objective_makers.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_managers.h"
#include "net/game/net_use_triggers.h"
#include "net/session/session_info.h"
#include "net/wire/bit_stream.h"
#include "net_avatar_support.h"
#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/spawning/spawned_objects.h"
#include "objective_cases.h"
#include "player/avatar.h"
#include "system/memory_manager.h"

namespace {

using net_avatar_test::AvatarPuppet;
using net_avatar_test::AvatarWorld;
using objective_cases::ExpectRow;

// Ticks in one second. The Update calls below take ticks, so Update(kSecond) advances the game by
// a second.
constexpr float kSecond = 59.94f;

// A player of the scene, whose network part is a console's avatar.
class ObjectivePlayer final : public CAvatar {
 public:
  // The avatar must exist before its player, which is why Player() creates the avatar first and
  // links it back to the player afterwards.
  ObjectivePlayer(int32_t team, NetAvatar& avatar) : team_(team), avatar_(avatar) {}
  NetAvatar* GetNetAvatar() override { return &avatar_; }
  int32_t GetTeam() const override { return team_; }
  float GetHealth() const override { return 100.0f; }
  // Kept as real state, because the modes set it and the zone test reads it back to see who
  // carries the item.
  bool IsFlagCarrier() const override { return carrier_; }
  void SetFlagCarrier(bool on) override { carrier_ = on; }
  uint32_t GetGameStateWord() const override { return word_; }
  void SetGameStateWord(uint32_t word) override { word_ = word; }

 private:
  uint32_t word_ = 0;
  int32_t team_;
  // Not owned: the puppet lives in gObjectiveAvatars until ObjectiveRelease erases it.
  NetAvatar& avatar_;
  bool carrier_ = false;
};

// A console's avatar whose player is the scene's.
class ObjectivePuppet final : public AvatarPuppet {
 public:
  using AvatarPuppet::AvatarPuppet;
  PlayerInterface* GetPlayerInterface() override { return player; }
  // Null from the avatar's creation until Player() has built the scene player and stored it here.
  PlayerInterface* player = nullptr;
};

// Owns the avatars. It stands outside the fixture because the factory takes two plain functions,
// which have no fixture to reach.
std::vector<std::unique_ptr<ObjectivePuppet>> gObjectiveAvatars;
NetAvatar* ObjectiveTake(const NetAvatarCreateRecord& r) {
  gObjectiveAvatars.push_back(std::make_unique<ObjectivePuppet>(r));
  return gObjectiveAvatars.back().get();
}
// Erasing the entry destroys the avatar and invalidates the iterator, hence the return straight
// after it. A pointer that is not in the list is ignored.
void ObjectiveRelease(NetAvatar* avatar) {
  for (auto it = gObjectiveAvatars.begin(); it != gObjectiveAvatars.end(); ++it) {
    if (it->get() == avatar) {
      gObjectiveAvatars.erase(it);
      return;
    }
  }
}

// The game services that the modes call, reduced to a recorder: round ends, the mode's code and
// spawned pick-ups are kept for the tests to read, and the scene's players are the ones Player()
// added.
class ObjectiveRules : public GameModeServices {
 public:
  bool IsNetworked() override { return true; }
  int32_t ScoreLimit() override { return -1; }
  // Only the team is kept, which is all the tests compare.
  void EndRound(int32_t team, CGameObject*, float, uint8_t, uint8_t, uint8_t) override {
    ends.push_back(team);
  }
  // One recorded end makes the round end pending for the rest of the test, since nothing empties
  // the list.
  bool IsRoundEndPending() override { return !ends.empty(); }
  void SetGameMode(int32_t c) override { code = c; }
  void QueueIntoScene(CGameObject*) override {}
  int32_t ScenePlayerCount() override { return static_cast<int32_t>(players.size()); }
  CGameObject* ScenePlayer(int32_t slot) override {
    return slot >= 0 && slot < ScenePlayerCount() ? players[static_cast<size_t>(slot)] : nullptr;
  }
  // The ground is the plane z = 0: x and y are copied and the height is dropped, so a flag placed
  // at (10, 0, 1) lies at (10, 0, 0).
  void SnapToGround(const RQ::Vector3& at, RQ::Matrix4* out) override {
    out->Identity();
    out->m[12] = at.x;
    out->m[13] = at.y;
  }
  SpawnedSlot* SpawnPickup(const RQ::Matrix4&, int32_t, uint32_t kind, uintptr_t) override {
    // Slots are held by pointer, so the address returned to a mode stays good when the vector
    // grows.
    slots.emplace_back(new SpawnedSlot());
    SpawnedSlot* slot = slots.back().get();
    slot->flags = SpawnedSlot::kInUseBit;
    // The object is merely a non-null marker and must not be dereferenced. The first slot gets
    // tags[1], the sixteenth tags[0], and the seventeenth shares tags[1] again.
    slot->object = reinterpret_cast<CStaticObject*>(&tags[slots.size() % 16]);
    slot->description.category = kind;
    return slot;
  }
  // The slot is marked free but not deleted, so a mode that still holds the pointer reads valid
  // memory.
  void ReleasePickup(SpawnedSlot* slot) override { slot->flags = 0; }

  int32_t code = 0;
  std::vector<int32_t> ends;
  std::vector<CGameObject*> players;
  std::vector<std::unique_ptr<SpawnedSlot>> slots;
  char tags[16] = {};
};

// The parent class of every level below. It gives each instance its Group, the number by which the
// other instances and the messages name it.
const char* const kBase = R"({"name": "Base", "properties": [{"name": "Group", "type": 6}]})";

std::string CtfLevel() {
  // The mode names group 201 for the Allied side and 202 for the Axis, and each group holds a base
  // and a flag. The tests find objects by their place in the instance list: 0 is the mode, 1 the
  // Allied base.
  return std::string(R"({"classes": [)") + kBase + R"(,
    {"name": "ObjectiveCTF", "parent": "Base", "properties": [
      {"name": "#d979551d", "type": 6}, {"name": "#78712ca7", "type": 6},
      {"name": "#236bade2", "type": 3}]},
    {"name": "BasicTrigger", "parent": "Base"},
    {"name": "FlagSpawn", "parent": "Base"}],
   "instances": [
    {"name": "ctf", "class": "ObjectiveCTF", "values": {"Group": [100], "#d979551d": [201],
      "#78712ca7": [202], "#236bade2": 3}},
    {"name": "allied_base", "class": "BasicTrigger", "values": {"Group": [201]}},
    {"name": "axis_base", "class": "BasicTrigger", "values": {"Group": [202]}},
    {"name": "allied_flag", "class": "FlagSpawn",
     "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 10.0, 0.0, 1.0], "values": {"Group": [201]}},
    {"name": "axis_flag", "class": "FlagSpawn",
     "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, -10.0, 0.0, 1.0], "values": {"Group": [202]}}]})";
}

// The objective mode of a victory kind (1 timer, 2 counter) and one capture point of 1 s.
std::string ObjectiveLevel(int kind) {
  // The victory kind is spliced into the JSON as a number. The mode is object 0 and the point
  // object 1, the indices that the tests pass to NodeAt.
  return std::string(R"({"classes": [)") + kBase + R"(,
    {"name": "OBJMODECEMMOEAAMKAAAAAA", "parent": "Base", "properties": [
      {"name": "#9ce0e389", "type": 3}, {"name": "#222d007d", "type": 3}]},
    {"name": "MPFlagCaptureTrigger", "parent": "Base", "properties": [
      {"name": "#d6205513", "type": 3}]}],
   "instances": [
    {"name": "mode", "class": "OBJMODECEMMOEAAMKAAAAAA",
     "values": {"Group": [100], "#9ce0e389": )" + std::to_string(kind) + R"(, "#222d007d": 1}},
    {"name": "point", "class": "MPFlagCaptureTrigger",
     "values": {"Group": [301], "#d6205513": 10}}]})";
}

// The zone mode (target 3 s) with one zone per team at x = 30 (Allied) and x = -30 (Axis) and
// one FlagSpawn at (5, 0).
std::string ZoneLevel() {
  // The mode names its two zones by the groups 301 and 401. The spawn's group, 900, is in neither
  // list.
  return std::string(R"({"classes": [)") + kBase + R"(,
    {"name": "MODEGCCAOMKCMKAEAAAA", "parent": "Base", "properties": [
      {"name": "#5fe63d2f", "type": 6}, {"name": "#74f36fc4", "type": 6},
      {"name": "#6ec9ee6a", "type": 4}]},
    {"name": "BasicTrigger", "parent": "Base"},
    {"name": "FlagSpawn", "parent": "Base"}],
   "instances": [
    {"name": "mode", "class": "MODEGCCAOMKCMKAEAAAA",
     "values": {"Group": [100], "#5fe63d2f": [301], "#74f36fc4": [401], "#6ec9ee6a": 3.0}},
    {"name": "allied_zone", "class": "BasicTrigger",
     "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 30.0, 0.0, 0.0], "values": {"Group": [301]}},
    {"name": "axis_zone", "class": "BasicTrigger",
     "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, -30.0, 0.0, 0.0], "values": {"Group": [401]}},
    {"name": "spawn", "class": "FlagSpawn",
     "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 5.0, 0.0, 0.0], "values": {"Group": [900]}}]})";
}

// The hills mode (capture 1 s, countdown 2 s) with one hill at x = 10.
std::string HillLevel() {
  // The hill and its mode are tied by sharing group 401, not by a property that names the other.
  return std::string(R"({"classes": [)") + kBase + R"(,
    {"name": "ObjectiveHill", "parent": "Base", "properties": [
      {"name": "#9d06233c", "type": 4}, {"name": "#c7dbf822", "type": 4}]},
    {"name": "BlitzkriegTrigger", "parent": "Base", "properties": [
      {"name": "TriggerClass", "type": 2}, {"name": "#a7e8eb9d", "type": 3}]}],
   "instances": [
    {"name": "hills", "class": "ObjectiveHill",
     "values": {"Group": [401], "#9d06233c": 1.0, "#c7dbf822": 2.0}},
    {"name": "hill", "class": "BlitzkriegTrigger",
     "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 10.0, 0.0, 0.0],
     "values": {"Group": [401], "TriggerClass": "BasicTrigger", "#a7e8eb9d": 0}}]})";
}

// A pick-up trigger that comes back after 2 s and a reactivating trigger of 1 s (its class a
// name with its type hash, tools/datagen preimage 8be28683).
std::string UseTriggerLevel() {
  // The pick-up trigger is object 0 and the reactivating one object 1. Their times are in seconds,
  // so the test needs 2 * kSecond ticks to bring the first one back.
  return std::string(R"({"classes": [)") + kBase + R"(,
    {"name": "BazookaTrigger", "parent": "Base", "properties": [
      {"name": "#ab11f11e", "type": 4}, {"name": "#eb7ea942", "type": 8}]},
    {"name": "REACTMAAIEGEEKGEAAAAA", "parent": "Base", "properties": [
      {"name": "#ab11f11e", "type": 4}]}],
   "instances": [
    {"name": "bazooka", "class": "BazookaTrigger",
     "values": {"Group": [600], "#ab11f11e": 2.0, "#eb7ea942": "bazooka.mdl"}},
    {"name": "reactivating", "class": "REACTMAAIEGEEKGEAAAAA",
     "values": {"Group": [700], "#ab11f11e": 1.0}}]})";
}

class NetObjectivesTest : public testing::Test {
 protected:
  // The services, the makers and the avatar factory are in place before a test calls Build or
  // Player, because what those create depends on them: networked modes from the makers,
  // ObjectivePuppets from the factory.
  void SetUp() override {
    MemoryManager_Startup();
    StopAllTimers();
    ClearAllSubscriptions();
    SetGameModeServices(&rules_);
    InstallNetObjectives();
    InstallServerAvatarFactory({&ObjectiveTake, &ObjectiveRelease});
    GetSessionInfo()->SetServer();
    RegisterNetMessageHandler(kNetMessageIdChat, &RefuseUnbuiltFamily);
    CreateNetManagers();
    ASSERT_TRUE(ScriptSystem_Init(false));
  }
  void TearDown() override {
    // The world goes first, while the managers and the script system its objects were built with
    // still exist.
    World_Clear();
    records_.clear();
    // Done while the avatar factory is still installed, so that an avatar given up here can still
    // reach ObjectiveRelease.
    DestroyNetManagers();
    InstallServerAvatarFactory({});
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    InstallNetObjectiveMakers({});
    // The services point at a member of this fixture, so the pointer must be withdrawn before the
    // fixture is destroyed.
    SetGameModeServices(nullptr);
    StopAllTimers();
    ClearAllSubscriptions();
  }
  template <typename T>
  T* NodeAt(int32_t index) {
    // Goes from the world's entry to its script object, then to the state machine that owns the
    // holder's first component. The dynamic_cast makes the result null when the factory built some
    // other class, so a non-null result also proves that the networked class was made.
    auto* object = static_cast<ScriptObject*>(World_At(index)->runtime);
    if (object == nullptr || object->m_pHolder == nullptr) return nullptr;
    auto* owner = CStateMachineEntity::FromComponent(object->m_pHolder->Get(0));
    return dynamic_cast<T*>(owner);
  }
  void Build(const std::string& json) {
    // The block is a member so that its bytes outlast the database loaded from them, which
    // TearDown unloads. A failed ASSERT here leaves Build but not the test that called it.
    block_ = datagen::GenerateBlock("flexprop", json);
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    ASSERT_TRUE(World_BuildObjects());
    // Sent once all objects exist, so a mode that handles the level start can already find its
    // bases, flags or zones.
    Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
  }
  // Builds both halves of a player. The announcement makes the manager create an avatar through
  // ObjectiveTake, then a scene player is built around that avatar and the two are linked. Each
  // owner may be used again only after his avatar has been removed, as the last test does.
  ObjectivePlayer* Player(uint32_t owner, int32_t team, float x = 0.0f, float y = 0.0f) {
    AvatarAnnouncement announcement;
    announcement.create = true;
    // The tests name a player by this id in their messages, always as MakeNetId(owner, 19).
    announcement.avatarId = MakeNetId(owner, 19);
    announcement.infoId = MakeNetId(owner, 16);
    announcement.lifeId = MakeNetId(owner, 17);
    announcement.damageId = MakeNetId(owner, 18);
    announcement.team = static_cast<uint32_t>(team);
    announcement.alive = true;
    std::snprintf(announcement.name, sizeof announcement.name, "p%u", owner);
    EXPECT_TRUE(GetAvatarManager()->OnCreate(static_cast<uint8_t>(owner), announcement));
    // The cast holds because ObjectiveTake, the factory's maker, creates nothing but
    // ObjectivePuppets.
    auto& avatar = *static_cast<ObjectivePuppet*>(
        GetAvatarManager()->FindByPlayerIndex(static_cast<int32_t>(owner))->avatar);
    avatar.team = team;
    players_.emplace_back(new ObjectivePlayer(team, avatar));
    ObjectivePlayer* p = players_.back().get();
    avatar.player = p;
    p->SetPosition(RQ::Vector3(x, y, 0.0f));
    // The scene slot follows the order of the calls, not the owner: in the capture the flag test
    // owner 2 sits in slot 1.
    rules_.players.push_back(p);
    ScriptObject* record = nullptr;
    // Enter and trigger messages carry a script record rather than the player himself, so each
    // player gets one and Record() finds it again.
    EXPECT_EQ(ScriptObject_Create("", &record, p, nullptr), 0);
    records_.push_back({p, record});
    return p;
  }
  static AvatarPuppet& Avatar(uint32_t owner) {
    return *static_cast<AvatarPuppet*>(
        GetAvatarManager()->FindByPlayerIndex(static_cast<int32_t>(owner))->avatar);
  }
  ScriptObject* Record(CGameObject* who) {
    for (auto& [o, r] : records_) {
      if (o == who) return r;
    }
    return nullptr;
  }
  // The messages to the object since the last call.
  std::vector<SentMessage> Take(const NetObject& object) {
    // Messages to other objects are dropped too, because the whole list is cleared after the
    // matching ones are copied. A test that watches two objects cannot call this for one and then
    // for the other.
    std::vector<SentMessage> out;
    for (const SentMessage& m : world_.sent) {
      if (m.target == object.NetId()) out.push_back(m);
    }
    world_.sent.clear();
    return out;
  }
  // A console's message, read whole by the family's handler, to the object.
  void FromConsole(NetObject& object, const BitStream& written, uint8_t sender = 1) {
    // The sender is passed beside the message, not inside it. This lets a test have one console
    // send a claim that names another player's avatar.
    world_.Deliver(sender, &object, net_avatar_test::Finish(written));
  }

  AvatarWorld world_;
  ObjectiveRules rules_;
  std::vector<uint8_t> block_;
  // Fixture members are destroyed after TearDown, so the players still exist while the world and
  // the managers are taken down.
  std::vector<std::unique_ptr<ObjectivePlayer>> players_;
  std::vector<std::pair<CGameObject*, ScriptObject*>> records_;
};

// ---- capture the flag ----

TEST_F(NetObjectivesTest, CaptureTheFlagAnnouncesPickUpsCapturesAndReturns) {
  Build(CtfLevel());
  auto* mode = NodeAt<NetGameModeCTF>(0);
  ASSERT_NE(mode, nullptr) << "the networked mode";
  EXPECT_EQ(rules_.code, kGameModeCodeCtf);
  EXPECT_EQ(mode->NetId(), MakeNetId(255, NetGameModeCTF::kClassId));
  // Each player stands at the other side's flag: the Axis flag is at x = -10 and the Allied one at
  // x = 10.
  ObjectivePlayer* a = Player(0, 1, -10.0f, 0.0f);
  ObjectivePlayer* x = Player(2, 2, 10.0f, 0.0f);
  // Drops whatever the level start and the two avatars sent, so that the counts below begin at
  // zero.
  world_.sent.clear();

  // Kind 9 is the Axis flag, taken here by an Allied player; kind 8, further down, is the Allied
  // one.
  mode->OnPickUp(9, a, nullptr, false);
  std::vector<SentMessage> sent = Take(*mode);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mask, kEveryPeer);
  ExpectRow("ctf_axis_flag_taken_by_0", sent[0]);
  // A's walk into his base: the capture.
  auto* base = static_cast<ScriptObject*>(World_At(1)->runtime);
  // Sent to group 100, the mode's own, with the base as the trigger and the player's record as the
  // one who entered.
  Message_SendToObject(kTriggerMessage, 100, base, 0, reinterpret_cast<uintptr_t>(Record(a)), 0);
  sent = Take(*mode);
  ASSERT_EQ(sent.size(), 1u);
  ExpectRow("ctf_allied_capture_by_0", sent[0]);

  // X drops the Allied flag; an Allied player stands by it, then goes: returning 1, then 0;
  // after 20 s alone it is returned.
  mode->OnPickUp(8, x, nullptr, false);
  x->SetPosition(RQ::Vector3(30.0f, 30.0f, 0.0f));
  mode->OnCarrierDropped(x);
  // The pick-up and the drop are announced as well; they are taken off here so that the next list
  // holds the returning messages alone.
  Take(*mode);
  // One unit from the flag dropped at (30, 30) counts as standing by it; the 20 units of the next
  // move do not.
  a->SetPosition(RQ::Vector3(31.0f, 30.0f, 0.0f));
  mode->Update(kSecond);
  a->SetPosition(RQ::Vector3(50.0f, 30.0f, 0.0f));
  mode->Update(kSecond);
  sent = Take(*mode);
  ASSERT_EQ(sent.size(), 2u);
  ExpectRow("ctf_allied_returning_on", sent[0]);
  ExpectRow("ctf_allied_returning_off", sent[1]);
  // Twenty steps of one second complete the wait, and the single message shows that the return is
  // announced once and not repeated on each update.
  for (int i = 0; i < 20; ++i) mode->Update(kSecond);
  sent = Take(*mode);
  ASSERT_EQ(sent.size(), 1u);
  ExpectRow("ctf_allied_returned", sent[0]);

  // What a console sends the mode is read whole and changes nothing.
  const int32_t captures = mode->Captures(1);
  // The body differs by code: 0 and 1 carry an avatar id, 3 a flag, and 2 nothing more. Each
  // message must have its exact body, because the handler reads it to the end.
  for (uint32_t code : {0u, 1u, 2u, 3u}) {
    BitStream s;
    s.WriteRangedInt(static_cast<int32_t>(code), 0, NetGameModeCTF::kCodeMax);
    s.WriteBits(1u, 2);
    if (code <= 1) s.WriteNetId(MakeNetId(1, 19));
    if (code == 3) s.WriteBool(true);
    FromConsole(*mode, s);
  }
  EXPECT_EQ(mode->Captures(1), captures);
  EXPECT_TRUE(Take(*mode).empty());
}

// ---- the objective mode ----

TEST_F(NetObjectivesTest, PendingTimesFlushOncePerSecondInWholeSeconds) {
  Build(ObjectiveLevel(kObjectiveVictoryTimer));
  auto* mode = NodeAt<NetObjectiveGameMode>(0);
  ASSERT_NE(mode, nullptr) << "the networked mode";
  ASSERT_NE(NodeAt<NetFlagCaptureTrigger>(1), nullptr) << "the networked point";
  world_.sent.clear();
  // 0.3 s of Allied time a frame of two ticks, for 100 frames: 9 s at each flush.
  std::vector<float> announced;
  // A frame is 2 ticks, so 30 frames make 60 ticks and pass the 59.94 of a second. The time is
  // added before the update, so the flush in frame 30 holds 30 * 0.3 = 9. The next ones come in
  // frames 60 and 90.
  for (int frame = 0; frame < 100; ++frame) {
    mode->AddAlliedTime(0.3f);
    mode->Update(2.0f);
    for (const SentMessage& m : Take(*mode)) {
      if (announced.empty()) ExpectRow("objective_allied_time_9", m);
      announced.push_back(mode->AlliedTime());
    }
  }
  EXPECT_EQ(announced, (std::vector<float>{9.0f, 18.0f, 27.0f}));
  // One hundred frames add 30 s, of which 27 were flushed. The last ten frames are still waiting.
  EXPECT_NEAR(mode->PendingAlliedTime(), 3.0f, 1e-4f);

  // -2.7 for each team lowers each by 3; Axis goes first. 0.3 rounds to nothing and is still
  // announced.
  mode->Flush();
  mode->SetAlliedTime(10.0f);
  mode->SetAxisTime(10.0f);
  Take(*mode);
  mode->SubAlliedTime(2.7f);
  mode->SubAxisTime(2.7f);
  mode->Flush();
  // The pending 2.7 is rounded to 3 before it is applied: 10 - 3 = 7.
  EXPECT_EQ(mode->AlliedTime(), 7.0f);
  EXPECT_EQ(mode->AxisTime(), 7.0f);
  std::vector<SentMessage> sent = Take(*mode);
  ASSERT_EQ(sent.size(), 2u);
  ExpectRow("objective_axis_time_7", sent[0]);
  ExpectRow("objective_allied_time_7", sent[1]);
  mode->AddAlliedTime(0.3f);
  // A pending amount that is not zero is enough for a message, even though 0.3 rounds to 0 and the
  // time stays at 7.
  mode->Flush();
  EXPECT_EQ(mode->AlliedTime(), 7.0f);
  sent = Take(*mode);
  ASSERT_EQ(sent.size(), 1u);
  ExpectRow("objective_allied_time_7", sent[0]);
  // The 0.3 was used up by the flush before, not carried over, so this one finds nothing to send.
  mode->Flush();
  EXPECT_TRUE(Take(*mode).empty()) << "nothing pending, nothing sent";

  // The timer's victory: both times, then the round end.
  mode->WinRound(1);
  sent = Take(*mode);
  ASSERT_EQ(sent.size(), 2u);
  ExpectRow("objective_allied_time_7", sent[0]);
  ExpectRow("objective_axis_time_7", sent[1]);
  EXPECT_EQ(rules_.ends, std::vector<int32_t>{1});
}

TEST_F(NetObjectivesTest, CountsWaitForTheFlushHeldCountsGoAtOnceAndConsolesChangeNothing) {
  Build(ObjectiveLevel(kObjectiveVictoryCounter));
  auto* mode = NodeAt<NetObjectiveGameMode>(0);
  ASSERT_NE(mode, nullptr);
  world_.sent.clear();
  // Both changes go into one pending sum, 7 - 2 = 5, which the flush applies and announces as a
  // single message.
  mode->AddAxisCount(7);
  mode->SubAxisCount(2);
  EXPECT_EQ(mode->AxisCount(), 0) << "until the flush";
  EXPECT_TRUE(Take(*mode).empty());
  // Past the field's 10 bits a count goes as 1023.
  mode->SetAlliedCount(2000);
  mode->AddAlliedCount(1);
  // One update of a full second is enough to set off the flush.
  mode->Update(kSecond);
  EXPECT_EQ(mode->AxisCount(), 5);
  // The limit applies to the message alone: the mode keeps 2000 + 1 = 2001 while the peers are
  // told 1023.
  EXPECT_EQ(mode->AlliedCount(), 2001);
  std::vector<SentMessage> sent = Take(*mode);
  ASSERT_EQ(sent.size(), 2u);
  ExpectRow("objective_axis_count_5", sent[0]);
  ExpectRow("objective_allied_count_1023", sent[1]);

  // The held count does not wait for a flush; its message is there without an update in between.
  mode->AddAlliedHeld();
  sent = Take(*mode);
  ASSERT_EQ(sent.size(), 1u);
  ExpectRow("objective_allied_held_up", sent[0]);
  EXPECT_EQ(mode->AlliedHeld(), 1);

  // Each code is written with the body its reader expects. The bounds must match too, since they
  // set the width of the field: 0 to 31 takes five bits for code 1, 0 to 15 four bits for code 4.
  for (int32_t code = 0; code <= NetObjectiveGameMode::kCodeMax; ++code) {
    BitStream s;
    s.WriteRangedInt(code, 0, NetObjectiveGameMode::kCodeMax);
    s.WriteBool(true);
    if (code == 0) s.WriteBool(true);
    if (code == 1 || code == 4) {
      s.WriteBool(true);
      s.WriteRangedInt(3, 0, code == 1 ? 31 : 15);
    }
    if (code == 2) s.WriteRangedInt(1000, 0, 1023);
    if (code == 3) s.WriteQuantizedFloat(500.0f, 10, 0.0f, 999.0f);
    FromConsole(*mode, s);
  }
  EXPECT_EQ(mode->AlliedCount(), 2001);
  EXPECT_EQ(mode->AlliedHeld(), 1);
  // A console's change must not be left waiting either, or the next flush would apply it.
  EXPECT_EQ(mode->PendingAlliedCount(), 0);
  EXPECT_TRUE(Take(*mode).empty());
}

// ---- the capture point ----

TEST_F(NetObjectivesTest, ThePointsValueGoesAtItsFirstAndEveryTenthChange) {
  Build(ObjectiveLevel(kObjectiveVictoryTimer));
  auto* point = NodeAt<NetFlagCaptureTrigger>(1);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->NetId(), MakeNetId(255, NetFlagCaptureTrigger::kClassId));
  ObjectivePlayer* a = Player(0, 1);
  world_.sent.clear();
  // The event goes straight to the point's own holder with the player's record.
  point->GetScriptObject()->m_pHolder->SendMessage(static_cast<int32_t>(kPlayerEnterEvent), 0,
                                                   reinterpret_cast<uintptr_t>(Record(a)), 0);
  std::vector<SentMessage> sent = Take(*point);
  ASSERT_EQ(sent.size(), 1u);
  ExpectRow("point_entered_by_0", sent[0]);

  std::vector<int> marked;
  // The mask is cleared after each change, or the mark of the first one would still be seen at the
  // second. The first change marks the value, then every tenth after it: 1, 11 and 21.
  for (int change = 1; change <= 25; ++change) {
    point->AdvanceAllied(1.0f);
    if (point->dirtyMask != 0) marked.push_back(change);
    point->ClearDirtyMask();
  }
  EXPECT_EQ(marked, (std::vector<int>{1, 11, 21}));
  // Packed between two marks, the value is the one of the packing.
  BitStream s;
  // The last mark was at change 21 and four more followed. The packed value is compared with the
  // current one, so it must be read at packing time and not stored when the mark is set.
  EXPECT_EQ(point->PackUpdate(1, s, 1, false), 1u);
  s.SetPosition(0);
  EXPECT_EQ(s.ReadBits(2), uint32_t{NetFlagCaptureTrigger::kValue});
  float value = 0.0f;
  ASSERT_TRUE(s.ReadQuantizedFloat(value, NetFlagCaptureTrigger::kValueBits, -1.0f, 1.0f));
  // The tolerance is that of six bits: 63 steps across -1 to 1 are 2/63 each, and rounding is off
  // by at most half a step.
  EXPECT_NEAR(value, point->Value(), 1.0f / 63.0f);

  // Standing alone long enough, A takes it for the Allied side.
  for (int i = 0; i < 20 && point->OwnerTeam() != 1; ++i) point->Update(kSecond);
  EXPECT_EQ(point->OwnerTeam(), 1);
  bool owned = false;
  for (const SentMessage& m : Take(*point)) {
    // The low bits come first: in 0x04 the two lowest are code 0 and the next two are state 1.
    if (m.bits == 4 && m.bytes[0] == 0x04) owned = true;
  }
  EXPECT_TRUE(owned) << "code 0 with state 1";

  // A console's messages change nothing.
  BitStream fake;
  fake.WriteRangedInt(2, 0, 3);
  fake.WriteQuantizedFloat(-1.0f, 6, -1.0f, 1.0f);
  const float before = point->Value();
  FromConsole(*point, fake);
  EXPECT_EQ(point->Value(), before);
}

// ---- the zone mode ----

// A console's report of the pick-up and the record's grant are two roads to one take: the
// first applies and is announced once, the other finds the item carried.
TEST_F(NetObjectivesTest, AZonePickUpByEitherRoadIsAppliedAndAnnouncedOnce) {
  Build(ZoneLevel());
  auto* mode = NodeAt<NetGameModeZone>(0);
  ASSERT_NE(mode, nullptr) << "the networked mode";
  EXPECT_EQ(rules_.code, kGameModeCodeZone);
  ASSERT_NE(mode->ItemPickup(), nullptr);
  ObjectivePlayer* a = Player(0, 1);
  ObjectivePlayer* x = Player(1, 2);
  // The item lies at x = 5, so avatar 0 is half a unit from it and avatar 1 is 35 away. The scene
  // players both stay at the origin; the report is judged by where the avatar is.
  Avatar(0).SetFromMatrix(net_avatar_test::MatrixAt(5.5f, 0.0f, 0.0f));
  Avatar(1).SetFromMatrix(net_avatar_test::MatrixAt(40.0f, 0.0f, 0.0f));
  world_.sent.clear();
  auto report = [&](uint8_t sender, uint32_t id) {
    BitStream s;
    s.WriteRangedInt(static_cast<int32_t>(NetGameModeZone::kTaken), 0, NetGameModeZone::kCodeMax);
    s.WriteNetId(id);
    FromConsole(*mode, s, sender);
  };
  (void)x;
  // Nobody's but his own, within reach, alive.
  report(1, MakeNetId(1, 19));
  EXPECT_EQ(mode->CarrierTeam(), 0) << "too far";
  // Avatar 0 is within reach, but the claim comes from console 1, so this one fails on the sender.
  report(1, MakeNetId(0, 19));
  EXPECT_EQ(mode->CarrierTeam(), 0) << "another's avatar";
  EXPECT_EQ(mode->RefusedClaims(), 2u);
  EXPECT_TRUE(Take(*mode).empty());
  report(0, MakeNetId(0, 19));
  EXPECT_EQ(mode->CarrierTeam(), 1);
  EXPECT_TRUE(a->IsFlagCarrier());
  EXPECT_EQ(mode->ItemPickup(), nullptr) << "off the ground";
  std::vector<SentMessage> sent = Take(*mode);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mask, kEveryPeer) << "the reporter too";
  // Two bits of code and fifteen of net id.
  EXPECT_EQ(sent[0].bits, 17);
  // The other road now finds the item taken.
  EXPECT_FALSE(mode->CanPickUp(kCarriedItemKind, x));
  report(0, MakeNetId(0, 19));
  EXPECT_TRUE(Take(*mode).empty());

  // His death drops it where he fell (code 1); then the grant's road takes it, once.
  mode->OnCarrierDropped(a);
  sent = Take(*mode);
  ASSERT_EQ(sent.size(), 1u);
  // The code is in the two lowest bits of the first byte.
  EXPECT_EQ(sent[0].bytes[0] & 3u, uint32_t{NetGameModeZone::kCarrierDropped});
  ASSERT_NE(mode->ItemPickup(), nullptr);
  ASSERT_TRUE(mode->CanPickUp(kCarriedItemKind, x));
  // Called directly, as a grant would do it, with no message from a console. The single
  // announcement shows that both roads end in the same take.
  mode->OnPickUp(kCarriedItemKind, x, nullptr, false);
  EXPECT_EQ(mode->CarrierTeam(), 2);
  EXPECT_EQ(Take(*mode).size(), 1u);
  EXPECT_FALSE(mode->CanPickUp(kCarriedItemKind, a));
}

// ---- the hills ----

TEST_F(NetObjectivesTest, HillOccupancyGoesToTheRightPeersAndOnlyAnOccupantsCaptureCounts) {
  Build(HillLevel());
  MPGameModeHills* mode = HillsGameMode();
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(mode->HillCount(), 1);
  // The mode hands out its hills by their base type; the cast fails if the plain hill was built in
  // place of the networked one.
  auto* hill = dynamic_cast<NetObjectiveHill*>(mode->Hill(0));
  ASSERT_NE(hill, nullptr) << "the networked hill";
  EXPECT_EQ(hill->NetId(), MakeNetId(255, NetObjectiveHill::kClassId));
  // Player index 0 is a console like any other.
  ObjectivePlayer* a = Player(0, 1);
  ObjectivePlayer* x = Player(1, 2);
  world_.sent.clear();

  // A first bit of 0 means a capture and the second bit names the side, 1 for Allied.
  auto capture = [&](uint8_t sender, bool allied) {
    BitStream s;
    s.WriteBool(false);
    s.WriteBool(allied);
    FromConsole(*hill, s, sender);
  };
  // The first of three refusals: player 0 exists but has not entered the hill.
  capture(0, true);
  EXPECT_EQ(hill->Owner(), 0) << "not on the hill";
  hill->OnPlayerEnter(a);
  std::vector<SentMessage> sent = Take(*hill);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mask, PeerMaskExcept(0)) << "all but the entering player's console";
  // Two single bits, a net id of 15 bits and a field of 32, 49 in all.
  EXPECT_EQ(sent[0].bits, 1 + 1 + 15 + 32);
  hill->OnPlayerEnter(x);
  sent = Take(*hill);
  ASSERT_EQ(sent.size(), 1u);
  // The second team's arrival goes to both players as well, unlike the first entry, which left out
  // the console of the player who entered.
  EXPECT_EQ(sent[0].mask, kEveryPeer) << "contested: player 0 hears it too";

  capture(0, true);
  EXPECT_EQ(hill->Owner(), 0) << "contested";
  // Console 1 belongs to an Axis player but claims the hill for the Allied side.
  capture(1, true);
  EXPECT_EQ(hill->Owner(), 0) << "of the other team";
  hill->OnPlayerLeave(x);
  sent = Take(*hill);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mask, PeerMaskExcept(1));
  // With the Axis player gone, the claim that was refused twice from this console now holds: on
  // the hill, uncontested, and for his own team.
  capture(0, true);
  EXPECT_EQ(hill->Owner(), 1);
  EXPECT_EQ(hill->RefusedClaims(), 3u);
  EXPECT_TRUE(Take(*hill).empty()) << "a reported capture is not announced again";
  capture(0, true);
  EXPECT_EQ(hill->RefusedClaims(), 4u) << "the hill is his team's already";

  // The server's own capture goes to every peer.
  hill->OnCaptured(2);
  sent = Take(*hill);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mask, kEveryPeer);
  EXPECT_EQ(sent[0].bits, 2);
  // Both bits are 0, the same layout that the capture helper above writes for an Axis claim.
  EXPECT_EQ(sent[0].bytes[0] & 3u, 0u) << "capture, Axis";
}

// ---- the use triggers ----

TEST_F(NetObjectivesTest, APickUpTriggerGoesToTheFirstAskerAndComesBackThroughHim) {
  Build(UseTriggerLevel());
  auto* trigger = NodeAt<NetBazookaTrigger>(0);
  ASSERT_NE(trigger, nullptr) << "the networked trigger";
  EXPECT_EQ(trigger->NetId(), MakeNetId(255, NetBazookaTrigger::kClassId));
  Player(0, 1);
  Player(1, 2);
  world_.sent.clear();
  // The sender and the named avatar are separate arguments, so a request can be made in another
  // player's name.
  auto ask = [&](uint8_t sender, uint32_t code, uint32_t id) {
    BitStream s;
    s.WriteBits(code, 2);
    s.WriteNetId(id);
    FromConsole(*trigger, s, sender);
  };
  // Reads each announcement back as its code and id and checks on the way that it went to every
  // peer. An activation names nobody and comes out with id 0.
  auto codes = [&]() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const SentMessage& m : Take(*trigger)) {
      BitStream r = net_avatar_test::Message({m.bytes, m.bits});
      const uint32_t code = r.ReadBits(2);
      uint32_t id = 0;
      r.ReadNetId(id);
      EXPECT_EQ(m.mask, kEveryPeer);
      out.push_back({code, id});
    }
    return out;
  };
  using Codes = std::vector<std::pair<uint32_t, uint32_t>>;
  ASSERT_TRUE(trigger->Active());
  ask(1, NetBazookaTrigger::kUseRequest, MakeNetId(0, 19));
  EXPECT_TRUE(trigger->Active()) << "another's avatar";
  // Both consoles ask while the trigger was last seen active. The first request takes it and
  // switches it off, so the second is refused.
  ask(0, NetBazookaTrigger::kUseRequest, MakeNetId(0, 19));
  ask(1, NetBazookaTrigger::kUseRequest, MakeNetId(1, 19));
  EXPECT_FALSE(trigger->Active());
  EXPECT_EQ(codes(), (Codes{{NetBazookaTrigger::kUsedBy, MakeNetId(0, 19)}})) << "the first wins";
  // Back only through its grantee, and only once its time has passed.
  ask(1, NetBazookaTrigger::kActivationRequest, MakeNetId(1, 19));
  // The right console but too early: no time has passed since the grant.
  ask(0, NetBazookaTrigger::kActivationRequest, MakeNetId(0, 19));
  EXPECT_FALSE(trigger->Active());
  // The full 2 s have passed, yet the trigger stays off, because its grantee is still in the game
  // and must ask for it.
  trigger->FrameUpdate(2.0f * kSecond);
  EXPECT_FALSE(trigger->Active()) << "nobody brings it back but its grantee";
  ask(0, NetBazookaTrigger::kActivationRequest, MakeNetId(0, 19));
  EXPECT_TRUE(trigger->Active());
  EXPECT_EQ(codes(), (Codes{{NetBazookaTrigger::kActivated, 0u}}));
  // The four are the request in another's name, the late second asker, the activation by a player
  // who was not the grantee, and the grantee's early one.
  EXPECT_EQ(trigger->RefusedClaims(), 4u);

  // A grantee who leaves: the server brings it back itself after the time.
  ask(1, NetBazookaTrigger::kUseRequest, MakeNetId(1, 19));
  // Removed after his grant but before the time is up, so there is nobody left who could ask for
  // the activation.
  GetAvatarManager()->RemoveByPlayerIndex(1);
  // Half of the 2 s. The wait starts anew with this grant, and the grantee's leaving does not cut
  // it short.
  trigger->FrameUpdate(1.0f * kSecond);
  EXPECT_FALSE(trigger->Active());
  trigger->FrameUpdate(1.0f * kSecond);
  EXPECT_TRUE(trigger->Active());
  EXPECT_EQ(codes(), (Codes{{NetBazookaTrigger::kUsedBy, MakeNetId(1, 19)},
                            {NetBazookaTrigger::kActivated, 0u}}));
}

TEST_F(NetObjectivesTest, AReactivatingTriggerQueuesEachPlayerOnceAndServesOnlyThoseStillThere) {
  Build(UseTriggerLevel());
  auto* trigger = NodeAt<NetReactivatingTrigger>(1);
  ASSERT_NE(trigger, nullptr) << "the networked trigger";
  for (uint32_t owner : {0u, 1u, 2u}) Player(owner, 1);
  world_.sent.clear();
  auto ask = [&](uint8_t sender, uint32_t code, uint32_t id) {
    BitStream s;
    s.WriteBits(code, 2);
    s.WriteNetId(id);
    FromConsole(*trigger, s, sender);
  };
  auto grants = [&]() {
    std::vector<uint32_t> out;
    for (const SentMessage& m : Take(*trigger)) {
      BitStream r = net_avatar_test::Message({m.bytes, m.bits});
      EXPECT_EQ(r.ReadBits(2), uint32_t{NetReactivatingTrigger::kGranted});
      uint32_t id = 0;
      r.ReadNetId(id);
      out.push_back(id);
    }
    return out;
  };
  ASSERT_TRUE(trigger->Active());
  // The trigger is free, so the request is granted at once and never enters the queue.
  ask(0, NetReactivatingTrigger::kUseRequest, MakeNetId(0, 19));
  EXPECT_FALSE(trigger->Active());
  EXPECT_EQ(grants(), std::vector<uint32_t>{MakeNetId(0, 19)});
  // Busy: 1 twice and 2 are queued, 1 once; 2 leaves the trigger; 0 cannot take 1 out.
  ask(1, NetReactivatingTrigger::kUseRequest, MakeNetId(1, 19));
  ask(1, NetReactivatingTrigger::kUseRequest, MakeNetId(1, 19));
  ask(2, NetReactivatingTrigger::kUseRequest, MakeNetId(2, 19));
  EXPECT_EQ(trigger->WaitingIdCount(), 2);
  // A player may take himself out of the queue; the next message tries the same for player 1 from
  // console 0 and has no effect.
  ask(2, NetReactivatingTrigger::kLeft, MakeNetId(2, 19));
  ask(0, NetReactivatingTrigger::kLeft, MakeNetId(1, 19));
  ASSERT_EQ(trigger->WaitingIdCount(), 1);
  EXPECT_EQ(trigger->WaitingId(0), MakeNetId(1, 19));
  // Player 2 joins again behind player 1, so the queue is 1, 2 when the turn comes.
  ask(2, NetReactivatingTrigger::kUseRequest, MakeNetId(2, 19));
  EXPECT_TRUE(grants().empty());

  // 1 leaves and a newcomer takes his id: his turn is not the newcomer's.
  GetAvatarManager()->RemoveByPlayerIndex(1);
  // The newcomer gets the same avatar id, MakeNetId(1, 19), so a queue that compared ids alone
  // would take him for the player who waited.
  Player(1, 2);
  // Called directly rather than by letting the trigger's second run out. One call passes over the
  // stale entry and serves player 2, which leaves the queue empty.
  trigger->ServeNext();
  EXPECT_EQ(grants(), std::vector<uint32_t>{MakeNetId(2, 19)});
  EXPECT_EQ(trigger->WaitingIdCount(), 0);
  trigger->ServeNext();
  EXPECT_TRUE(grants().empty()) << "an empty queue serves nobody";
}

}  // namespace
