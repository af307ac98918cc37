// The speaker and voice-line zones on the real node framework, with soldiers on live script
// objects, a recording audio back end and injected ticks: tracking and its bound, who
// qualifies (the controller's team, the groups), taking a speaker with its gag and its
// messages (a once zone still tells its targets), the two query classes, re-arming; the voice
// line at once or after its delay, the 600 ticks of a line that did not play, the line's end
// from the mixer, once and again, the entry marker and the first player's position, and a
// speaker or a zone gone while the line runs.

#include "audio/voice_zones.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_entries.h"
#include "audio/audio_system.h"
#include "engine/name_hash.h"
#include "logic/logic_fixture.h"
#include "logic/node_framework.h"
#include "object/entity/gag_registry.h"
#include "object/entity/script_entity.h"
#include "object/level/script_system.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "player/character/soldier.h"
#include "player/player.h"
#include "support/audio_test_back_end.h"
#include "system/memory_manager.h"

namespace voice_zones_test {
namespace {

using audiotest::RecordingBackEnd;
using audiotest::ScopedBackEnd;
using logic_fixture::Placed;
using logic_fixture::Recorder;

// The database below spells these ids in decimal: 0x1111 is 4369, 0x2222 is 8738, 0x3333 is 13107
// and 0x4444 is 17476. An id changed here has to change there too, or the recorder comparisons
// fail.
constexpr uint32_t kTakenId = 0x1111;
constexpr uint32_t kRearmId = 0x2222;
constexpr uint32_t kStartedId = 0x3333;
constexpr uint32_t kOverId = 0x4444;
// The target lists in the database hold these two numbers, and the fixture's recorders listen
// under them, so a message sent to any other target goes unheard here.
constexpr uint32_t kStartTargets = 700;
constexpr uint32_t kOverTargets = 701;

// The instances are built to differ in one thing at a time. speaker and speaker_once differ only
// in #6672b460, as do line_now and line_once, so the Disabled outcome rests on that value alone.
// line_asleep is the one zone without #3543808e and is expected to start Inactive. Group 42 is
// both the filter value and the group of "grouped", while "plain" is in group 10 and shares none.
const char* const kZonesDatabase = R"({"classes": [
  {"name": "SpeakerZone", "properties": [
    {"name": "Group", "type": 6}, {"name": "#6672b460", "type": 3},
    {"name": "#3543808e", "type": 3}, {"name": "#64d20921", "type": 3},
    {"name": "Filter", "type": 6}, {"name": "#56caf643", "type": 6},
    {"name": "#99836de6", "type": 6}, {"name": "#92de42f4", "type": 6},
    {"name": "#a7ff56ae", "type": 6}, {"name": "#69a4f5ad", "type": 6},
    {"name": "#a4458b81", "type": 2}]},
  {"name": "VoiceLineZone", "properties": [
    {"name": "Group", "type": 6}, {"name": "#6672b460", "type": 3},
    {"name": "#3543808e", "type": 3}, {"name": "#64d20921", "type": 3},
    {"name": "#56caf643", "type": 6}, {"name": "#48980d64", "type": 3},
    {"name": "#65b3fb76", "type": 3}, {"name": "#735baf9f", "type": 4},
    {"name": "#78a04dc5", "type": 2},
    {"name": "#99836de6", "type": 6}, {"name": "#92de42f4", "type": 6},
    {"name": "#a7ff56ae", "type": 6}, {"name": "#69a4f5ad", "type": 6}]},
  {"name": "Thing", "properties": [{"name": "Group", "type": 6}]}],
 "instances": [
  {"name": "speaker", "class": "SpeakerZone", "values": {"Group": [600], "#3543808e": 1,
   "#64d20921": 1, "#99836de6": [4369], "#92de42f4": [700], "#a7ff56ae": [8738],
   "#69a4f5ad": [701], "#a4458b81": "talk_gag"}},
  {"name": "speaker_once", "class": "SpeakerZone", "values": {"Group": [600], "#3543808e": 1,
   "#6672b460": 1, "#64d20921": 1, "#99836de6": [4369], "#92de42f4": [700],
   "#a7ff56ae": [8738], "#69a4f5ad": [701], "#a4458b81": "talk_gag"}},
  {"name": "speaker_filter", "class": "SpeakerZone", "values": {"Group": [600],
   "#3543808e": 1, "#64d20921": 1, "Filter": [42], "#a4458b81": "talk_gag"}},
  {"name": "line_now", "class": "VoiceLineZone", "values": {"Group": [601], "#3543808e": 1,
   "#64d20921": 1, "#78a04dc5": "VO_Hello", "#99836de6": [13107], "#92de42f4": [700],
   "#a7ff56ae": [17476], "#69a4f5ad": [701]}},
  {"name": "line_once", "class": "VoiceLineZone", "values": {"Group": [601], "#3543808e": 1,
   "#6672b460": 1, "#64d20921": 1, "#78a04dc5": "VO_Hello", "#99836de6": [13107],
   "#92de42f4": [700], "#a7ff56ae": [17476], "#69a4f5ad": [701]}},
  {"name": "line_delayed", "class": "VoiceLineZone", "values": {"Group": [601],
   "#3543808e": 1, "#64d20921": 1, "#735baf9f": 2.0, "#78a04dc5": "VO_Hello",
   "#99836de6": [13107], "#92de42f4": [700], "#a7ff56ae": [17476], "#69a4f5ad": [701]}},
  {"name": "line_marked", "class": "VoiceLineZone", "values": {"Group": [601],
   "#3543808e": 1, "#64d20921": 1, "#65b3fb76": 1, "#48980d64": 5,
   "#78a04dc5": "VO_Hello"}},
  {"name": "line_groups", "class": "VoiceLineZone", "values": {"Group": [601],
   "#3543808e": 1, "#64d20921": 3, "#56caf643": [42], "#78a04dc5": "VO_Hello"}},
  {"name": "line_asleep", "class": "VoiceLineZone", "values": {"Group": [601],
   "#64d20921": 1, "#78a04dc5": "VO_Hello"}},
  {"name": "plain", "class": "Thing", "values": {"Group": [10]}},
  {"name": "grouped", "class": "Thing", "values": {"Group": [42]}}]})";

// A soldier on a live script object of a placed instance; its controller's team is given. A
// spawned one's script object stands for its spawner's record of it, as the spawners make it.
struct Character {
  // The entry has to be filled from the database before the script object is created, because
  // creation is given the entry. Only afterwards can the entry and the soldier be pointed back at
  // the new record.
  Character(const char* instance, int32_t team, bool spawned = false) {
    EXPECT_TRUE(FindInstanceByName(&entry.instance, instance)) << instance;
    if (spawned) node.Watch(&soldier);
    // The cast on one arm gives the whole conditional the type CObservable*, to which the other
    // arm then converts.
    CObservable* subject = spawned ? static_cast<CObservable*>(&node) : &soldier;
    EXPECT_EQ(ScriptObject_Create("", &record, subject, &entry), 0);
    entry.runtime = record;
    soldier.SetScriptHolder(record);
    soldier.AI().SetTeam(team);
  }
  ~Character() { Destroy(); }
  // Can be called more than once: the record is cleared at the end, and one that is no longer live
  // is left alone. The destructor runs it while the soldier and the node still exist, so the
  // script object goes before its subject does.
  void Destroy() {
    if (record != nullptr && ScriptObject_IsLive(record)) ScriptObject_Destroy(record);
    record = nullptr;
  }
  WorldEntry entry;
  CSoldier soldier;
  SpawnedSoldierNode node;
  ScriptObject* record = nullptr;
};

// The action is created with no link to the fixture, so it reaches the current test's list through
// this pointer. It is null outside a test, and Run then records nothing.
std::vector<std::string>* gGagRuns = nullptr;
class NotingAction final : public CGagAction {
 public:
  void Run(CScriptEntity*, bool*) override {
    if (gGagRuns != nullptr) gGagRuns->push_back("talk");
  }
};

// Order and duplicates are kept, so comparing the result with a one-element vector also proves
// that the message was heard exactly once.
std::vector<uint32_t> Ids(const Recorder& recorder) {
  std::vector<uint32_t> ids;
  for (const logic_fixture::Heard& heard : recorder.heard) ids.push_back(heard.id);
  return ids;
}

class VoiceZonesTest : public logic_fixture::LogicTest {
 protected:
  // The database is generated once for the suite; the tests make their own zones and characters
  // from its instances.
  static void SetUpTestSuite() { Generate(kZonesDatabase); }
  void SetUp() override {
    MemoryManager_Startup();
    logic_fixture::LogicTest::SetUp();
    ASSERT_TRUE(ScriptSystem_Init(false));
    // The base's set-up cleared every subscription: the recorders stand under their ids again.
    SubscribeEvent(&starts);
    SubscribeEvent(&overs);
    // The recording back end goes in before the audio system is created, so the system never
    // starts on another one.
    scope_ = std::make_unique<ScopedBackEnd>(backEnd);
    ASSERT_NE(RQAudio_CreateSystem(), nullptr);
    RQAudio_SetZone(0);
    ASSERT_TRUE(GagRegistry_Create());
    // The name has to match the #a4458b81 value of the speaker instances, which is how taking a
    // speaker leads to this action.
    GagRegistry_AddAction(new NotingAction(), "talk_gag", 0);
    gGagRuns = &gagRuns;
    SceneRoot::ResetScene();
  }
  void TearDown() override {
    SceneRoot::ResetScene();
    gGagRuns = nullptr;
    GagRegistry_Destroy();
    // Reset by hand because the fixture's members are destroyed only after TearDown, which would
    // be later than the deletion of the audio system below.
    scope_.reset();
    RQAudio_DeleteSystem();
    ScriptSystem_Shutdown();
    logic_fixture::LogicTest::TearDown();
  }

  // A volume event naming the character, as the zone's tracker delivers it.
  static void Volume(Placed& zone, uint32_t id, const Character* who) {
    // The character travels as the address of its script object, not of its soldier. Without a
    // character the argument is 0, which is how Send delivers player, trigger, disable and re-arm
    // messages.
    zone.holder.SendMessage(static_cast<int32_t>(id), 0,
                            reinterpret_cast<uintptr_t>(who != nullptr ? who->record : nullptr),
                            0);
  }
  static void Send(Placed& zone, uint32_t id) { Volume(zone, id, nullptr); }

  RecordingBackEnd backEnd;
  std::vector<std::string> gagRuns;
  Recorder starts{{kStartTargets}};
  Recorder overs{{kOverTargets}};

 private:
  std::unique_ptr<ScopedBackEnd> scope_;
};

// A placed zone made by its class factory, and released with the test's scope.
template <class Zone>
struct MadeZone {
  // The factory attaches a node to the placed object's holder, where it is the first receiver; the
  // zone is then found from that node. The initialise event comes last, so the state a test reads
  // straight after construction is the zone's starting state.
  MadeZone(const char* instance, uint32_t typeHash) : placed(instance, "Zone"), hash(typeHash) {
    EXPECT_TRUE(Node_Factory<Zone>(&placed.object, hash, kFactoryCreate, 0)) << instance;
    node = placed.holder.Get(0);
    zone = Zone::FromOwner(CReceiverFirstEntity::FromComponent(node));
    placed.holder.SendMessage(static_cast<int32_t>(kInitialiseEvent), 0, 0, 0);
  }
  ~MadeZone() { Release(); }
  // Clearing zone makes a second release do nothing, so a test may release early and still leave
  // the destructor to run. The node pointer is not cleared, so State() may be called only before
  // the release.
  void Release() {
    if (zone != nullptr) Node_Factory<Zone>(&placed.object, hash, kFactoryRelease, 0);
    zone = nullptr;
  }
  std::string State() const { return node->GetName(); }
  // Declared first, so it is destroyed last: the release in the destructor still needs the placed
  // object.
  Placed placed;
  uint32_t hash;
  CEventReceiver* node = nullptr;
  Zone* zone = nullptr;
};
using Speakers = MadeZone<SpeakerZone>;
using Lines = MadeZone<VoiceLineZone>;

// ---- the speaker zone ----

TEST_F(VoiceZonesTest, ASpeakerZoneTracksThirtyTwoAndForgetsWhoLeavesOrIsRemoved) {
  Speakers made("speaker", kSpeakerZoneTypeHash);
  // A deque does not move its elements when it grows at the end. That matters because script
  // objects and the zone's slots refer to the soldiers by address.
  std::deque<Character> crowd;
  // One more than the slots, 33 for 32. All are of team 2 although the zone's instance asks for
  // team 1: this zone tracks whoever enters and judges the team later.
  for (int i = 0; i < SpeakerZone::kSlots + 1; ++i) crowd.emplace_back("plain", 2);
  for (Character& c : crowd) Volume(made.placed, kCharacterEnterEvent, &c);
  EXPECT_EQ(made.zone->TrackedCount(), SpeakerZone::kSlots);
  for (int slot = 0; slot < SpeakerZone::kSlots; ++slot) {
    EXPECT_NE(made.zone->TrackedAt(slot), &crowd.back().soldier) << "the 33rd is not tracked";
  }
  // A leaver frees its slot, which the next entry takes; one who never entered changes nothing.
  Volume(made.placed, kCharacterLeaveEvent, &crowd[3]);
  Volume(made.placed, kCharacterLeaveEvent, &crowd.back());
  // Of the two leave events only the one for crowd[3] counts, so 32 becomes 31; the last character
  // held no slot to free.
  EXPECT_EQ(made.zone->TrackedCount(), SpeakerZone::kSlots - 1);
  Volume(made.placed, kCharacterEnterEvent, &crowd.back());
  EXPECT_EQ(made.zone->TrackedAt(3), &crowd.back().soldier);
  // A removal names its object as the sender of an object message.
  Message_SendToObject(kZoneObjectRemovedEvent, 600, crowd[5].record, 0, 0, 0);
  EXPECT_EQ(made.zone->TrackedCount(), SpeakerZone::kSlots - 1);
  // The slot stays empty in place; later characters do not move down to fill it, so slot numbers
  // remain stable.
  EXPECT_EQ(made.zone->TrackedAt(5), nullptr);
}

TEST_F(VoiceZonesTest, ASpeakerIsTakenWhenBothAQualifyingCharacterAndAPlayerAreInside) {
  struct Case {
    const char* what;
    const char* instance;
    std::string afterTaken;
    std::string afterRearm;
  };
  const Case cases[] = {
      {"again and again", "speaker", "Inactive", "Active"},
      // The zone hears its own speaker first, so its targets do; only then is it Disabled.
      {"once", "speaker_once", "Disabled", "Disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorders and the gag list belong to the fixture and outlive a loop pass, so each case
    // has to empty them or it would count the messages of the one before.
    starts.heard.clear();
    overs.heard.clear();
    gagRuns.clear();
    Speakers made(c.instance, kSpeakerZoneTypeHash);
    ASSERT_EQ(made.State(), "Active") << "it starts active";
    // The stranger enters first and so comes before the ally in the slots. The query further down
    // must pass over it because its team is 2 and the question is for team 1.
    Character stranger("plain", 2);
    Character ally("plain", 1);
    Volume(made.placed, kCharacterEnterEvent, &stranger);
    Volume(made.placed, kCharacterEnterEvent, &ally);
    EXPECT_TRUE(gagRuns.empty()) << "no player inside yet";
    EXPECT_EQ(made.State(), "Active");
    Send(made.placed, kPlayerEnterEvent);
    EXPECT_EQ(gagRuns, std::vector<std::string>{"talk"});
    EXPECT_EQ(Ids(starts), std::vector<uint32_t>{kTakenId});
    EXPECT_EQ(made.State(), c.afterTaken);

    // The query names the ally and keeps it as the speaker; re-arming releases it.
    SpeakerQueryMessage query(1, nullptr);
    made.placed.holder.Broadcast(query);
    EXPECT_EQ(query.Speaker(), &ally.soldier);
    EXPECT_EQ(made.zone->Speaker(), &ally.soldier);
    // Set by hand, to stand for a line in progress, so that the re-arm has something to undo: the
    // zone, the state and the position flag must all be back at zero afterwards.
    ally.soldier.voiceLine.zone = made.node;
    ally.soldier.voiceLine.state = kVoiceLineSpeaking;
    ally.soldier.voiceLine.positionSet = 1;
    Send(made.placed, kZoneRearmEvent);
    // Only the Inactive zone takes the re-arm. The Disabled one stays as it is and sends its
    // second set of targets nothing.
    if (c.afterTaken == "Inactive") {
      EXPECT_EQ(Ids(overs), std::vector<uint32_t>{kRearmId});
      EXPECT_EQ(made.zone->Speaker(), nullptr);
      EXPECT_EQ(ally.soldier.voiceLine.zone, nullptr);
      EXPECT_EQ(ally.soldier.voiceLine.state, 0);
      EXPECT_EQ(ally.soldier.voiceLine.positionSet, 0);
    } else {
      EXPECT_TRUE(overs.heard.empty()) << "a disabled zone is not re-armed";
    }
    EXPECT_EQ(made.State(), c.afterRearm);
  }
}

TEST_F(VoiceZonesTest, OnlyASpeakerQueryIsAnsweredAndItsTeamOrGroupsDecide) {
  Speakers made("speaker_filter", kSpeakerZoneTypeHash);
  Character ally("plain", 1);
  Character grouped("grouped", 2);
  Volume(made.placed, kCharacterEnterEvent, &ally);
  Volume(made.placed, kCharacterEnterEvent, &grouped);
  // The zone's filter: a shared group, whatever the team.
  EXPECT_FALSE(made.zone->Qualifies(&ally.soldier));
  EXPECT_TRUE(made.zone->Qualifies(&grouped.soldier));

  // The list is borrowed from the zone's own Filter property, which holds 42, so the last case
  // asks with a real property list.
  const FlexPropList* group42 = Node_GetList(&made.placed.object, VoiceZoneProp::kFilter);
  struct Case {
    const char* what;
    int32_t team;
    const FlexPropList* groups;
    const CSoldier* answer;
  };
  // A query is decided by what it carries, not by the zone's filter: the first row finds the ally,
  // whom Qualifies has just refused. Once groups are given the team no longer counts, so the last
  // row finds the grouped soldier of team 2 although it asks for team 1.
  const Case cases[] = {
      {"team 1, no groups", 1, nullptr, &ally.soldier},
      {"team 2, no groups", 2, nullptr, &grouped.soldier},
      {"a team nobody is of", 3, nullptr, nullptr},
      {"group 42, whatever the team", 1, group42, &grouped.soldier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpeakerQueryMessage query(c.team, c.groups);
    made.placed.holder.Broadcast(query);
    EXPECT_EQ(query.Speaker(), c.answer);
    // Each answer replaces the zone's speaker, an empty one included: the third case leaves it
    // null after the second had set the grouped soldier.
    EXPECT_EQ(made.zone->Speaker(), c.answer);
  }
  // A rig trigger's question of the same id is not the zone's to answer.
  CQueryMessage rigQuestion(kSpeakerQueryEvent);
  // The message has the same id but is of the plain query class, so its answer must stay 0 even
  // though a suitable character is inside.
  made.placed.holder.Broadcast(rigQuestion);
  EXPECT_EQ(rigQuestion.answer, 0u);
  // Disabled, the zone still answers.
  Send(made.placed, kDisableMessage);
  ASSERT_EQ(made.State(), "Disabled");
  SpeakerQueryMessage late(1, nullptr);
  made.placed.holder.Broadcast(late);
  EXPECT_EQ(late.Speaker(), &ally.soldier);
}

// ---- the voice-line zone ----

TEST_F(VoiceZonesTest, OnlySoldiersOfTheTeamOrTheGroupsAreTracked) {
  struct Case {
    const char* what;
    const char* zone;
    const char* instance;
    int32_t controllerTeam;
    bool soldier;
    bool spawned;
    int32_t tracked;
  };
  // The value 3 in line_groups is not compared as a team: a soldier whose controller is of team 3
  // is refused when it shares no group, while one of team 2 in group 42 is tracked.
  const Case cases[] = {
      {"its controller's team", "line_now", "plain", 1, true, false, 1},
      {"a spawned soldier of the team", "line_now", "plain", 1, true, true, 1},
      {"another team", "line_now", "plain", 2, true, false, 0},
      {"team 3 zone: a shared group", "line_groups", "grouped", 2, true, false, 1},
      {"team 3 zone: no shared group", "line_groups", "plain", 3, true, false, 0},
      {"not a soldier, though in the group", "line_groups", "grouped", 3, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines made(c.zone, kVoiceLineZoneTypeHash);
    Character who(c.instance, c.controllerTeam, c.spawned);
    CGameObject thing;
    ScriptObject* thingRecord = nullptr;
    if (!c.soldier) {
      // The plain object borrows the character's entry and with it group 42, so nothing but its
      // type can keep it out of the slots.
      ASSERT_EQ(ScriptObject_Create("", &thingRecord, &thing, &who.entry), 0);
      made.placed.holder.SendMessage(static_cast<int32_t>(kCharacterEnterEvent), 0,
                                     reinterpret_cast<uintptr_t>(thingRecord), 0);
    } else {
      Volume(made.placed, kCharacterEnterEvent, &who);
    }
    EXPECT_EQ(made.zone->TrackedCount(), c.tracked);
    // The record is destroyed here because its subject is a local of this pass and is about to go.
    if (thingRecord != nullptr) ScriptObject_Destroy(thingRecord);
  }
}

TEST_F(VoiceZonesTest, ALineThatDidNotPlayLastsSixHundredTicksThenTheTargetsHearItIsOver) {
  // The back end still notes each lookup but starts no sound, so no mixer notice will come and the
  // zone has to end the line by its own timer.
  backEnd.startNothing = true;
  struct Case {
    const char* what;
    const char* instance;
    float delay;
    std::string afterLine;
  };
  // The delay is given in ticks: 2.0 seconds in the database at 59.94 ticks a second makes 119.88.
  const Case cases[] = {
      {"no delay, again and again", "line_now", 0.0f, "Active"},
      {"no delay, once", "line_once", 0.0f, "Disabled"},
      {"two seconds of delay: 119.88 ticks", "line_delayed", 119.88f, "Active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    starts.heard.clear();
    overs.heard.clear();
    backEnd.lookups.clear();
    Lines made(c.instance, kVoiceLineZoneTypeHash);
    ASSERT_EQ(made.State(), "Active");
    Character ally("plain", 1);
    Volume(made.placed, kCharacterEnterEvent, &ally);
    EXPECT_TRUE(backEnd.lookups.empty()) << "nobody speaks without a player inside";
    Send(made.placed, kPlayerEnterEvent);
    if (c.delay > 0.0f) {
      EXPECT_EQ(made.zone->ChosenSpeaker(), &ally.soldier);
      // The two steps bracket the delay: 119.83 ticks is just short of 119.88, and a further 0.1
      // reaches 119.93.
      AdvanceTimers(c.delay - 0.05f);
      EXPECT_TRUE(backEnd.lookups.empty()) << "still waiting";
      AdvanceTimers(0.1f);
    }
    ASSERT_EQ(backEnd.LookedUpAliases(), std::vector<uint32_t>{Crc32String("VO_Hello")});
    EXPECT_EQ(made.zone->SpeakingSoldier(), &ally.soldier);
    EXPECT_EQ(ally.soldier.voiceLine.zone, made.node);
    EXPECT_EQ(ally.soldier.voiceLine.state, kVoiceLineSpeaking);
    EXPECT_EQ(Ids(starts), std::vector<uint32_t>{kStartedId});
    EXPECT_EQ(made.State(), "Inactive");

    // The margins leave room for the 0.05 tick by which the delayed case overshot: even if that
    // counted towards the line, 599.95 is still under 600, and the next 0.2 brings it to 600.15.
    AdvanceTimers(599.9f);
    EXPECT_TRUE(overs.heard.empty());
    EXPECT_EQ(ally.soldier.voiceLine.state, kVoiceLineSpeaking);
    AdvanceTimers(0.2f);
    EXPECT_EQ(Ids(overs), std::vector<uint32_t>{kOverId});
    EXPECT_EQ(ally.soldier.voiceLine.zone, nullptr);
    EXPECT_EQ(ally.soldier.voiceLine.state, 0);
    EXPECT_EQ(made.zone->SpeakingSoldier(), nullptr);
    EXPECT_EQ(made.State(), c.afterLine);
    // Returning to Active does not by itself start another line, even though the ally is still
    // tracked.
    EXPECT_EQ(backEnd.lookups.size(), 1u) << "the line is spoken once";
  }
}

TEST_F(VoiceZonesTest, APlayingLineEndsWhenTheMixerSaysItStoppedOrFinished) {
  const uint32_t alias = Crc32String("VO_Hello");
  // The alias gets one entry to play, so this time a sound really starts and the end must come
  // from the mixer notice.
  backEnd.Give(alias, {RQBankSoundEntry()});
  for (uint32_t endCode : {kSoundNotifyStopped, kSoundNotifyFinished}) {
    SCOPED_TRACE(endCode);
    overs.heard.clear();
    backEnd.starts.clear();
    Lines made("line_now", kVoiceLineZoneTypeHash);
    Character ally("plain", 1);
    // The player enters before the ally here, the reverse of the timed test: whichever comes
    // second completes the pair and starts the line.
    Send(made.placed, kPlayerEnterEvent);
    Volume(made.placed, kCharacterEnterEvent, &ally);
    ASSERT_EQ(backEnd.starts.size(), 1u);
    const uint32_t handle = backEnd.starts[0].handle;
    EXPECT_FALSE(made.zone->LineTimer().IsActive()) << "a playing line waits for its end";
    RQSoundEntry* instance = backEnd.Instance(handle);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->callbackMask, kVoiceLineCallbackMask);
    // The zone's address is handed over as a callback argument, which is how the notice finds its
    // way back to the zone.
    EXPECT_EQ(instance->callbackArgs[1], reinterpret_cast<uintptr_t>(made.zone));
    EXPECT_EQ(backEnd.starts[0].entries.at(0).marker, 0) << "the speaker is not marked";
    // The started notice passes the mask but ends nothing.
    backEnd.Notify(handle, 1);
    EXPECT_TRUE(overs.heard.empty());
    EXPECT_EQ(made.State(), "Inactive");
    backEnd.Notify(handle, endCode);
    EXPECT_EQ(Ids(overs), std::vector<uint32_t>{kOverId});
    EXPECT_EQ(ally.soldier.voiceLine.zone, nullptr);
    EXPECT_EQ(made.State(), "Active");
  }
}

TEST_F(VoiceZonesTest, AMarkedSpeakerStartsAtTheEntryMarkerAndKeepsTheFirstPlayersPlace) {
  backEnd.Give(Crc32String("VO_Hello"), {RQBankSoundEntry()});
  for (bool withPlayer : {true, false}) {
    SCOPED_TRACE(withPlayer ? "a first player" : "no player");
    SceneRoot::ResetScene();
    backEnd.starts.clear();
    CPlayer player;
    if (withPlayer) {
      player.SetPosition(RQ::Vector3(4.0f, 5.0f, 6.0f));
      ASSERT_TRUE(QueueAddPlayer(&player));
      // The player was only queued; the flush puts it into the scene, and this has to happen
      // before the line starts and looks for a first player.
      SceneRoot::FlushSceneOps();
    }
    Lines made("line_marked", kVoiceLineZoneTypeHash);
    EXPECT_EQ(made.zone->Number(), 5);
    Character ally("plain", 1);
    Volume(made.placed, kCharacterEnterEvent, &ally);
    Send(made.placed, kPlayerEnterEvent);
    ASSERT_EQ(backEnd.starts.size(), 1u);
    EXPECT_EQ(backEnd.starts[0].entries.at(0).marker, 1);
    // The instance gives 5, and speaking the line leaves 1.
    EXPECT_EQ(made.zone->Number(), 1);
    // With no player in the scene the line still starts, but the position is left unset and must
    // not be read.
    EXPECT_EQ(ally.soldier.voiceLine.positionSet, withPlayer ? 1 : 0);
    if (withPlayer) {
      RQ::Vector3 at;
      player.GetPosition(at);
      EXPECT_FLOAT_EQ(ally.soldier.voiceLine.position.x, at.x);
      EXPECT_FLOAT_EQ(ally.soldier.voiceLine.position.y, at.y);
      EXPECT_FLOAT_EQ(ally.soldier.voiceLine.position.z, at.z);
    }
    made.Release();
    // The player is a local of this pass, so the scene has to let go of it before the pass ends.
    SceneRoot::ResetScene();
  }
}

TEST_F(VoiceZonesTest, ASleepingZoneSpeaksOnlyOnceTriggered) {
  backEnd.startNothing = true;
  Lines made("line_asleep", kVoiceLineZoneTypeHash);
  ASSERT_EQ(made.State(), "Inactive");
  Character ally("plain", 1);
  Volume(made.placed, kCharacterEnterEvent, &ally);
  Send(made.placed, kPlayerEnterEvent);
  EXPECT_TRUE(backEnd.lookups.empty()) << "it does not want to speak yet";
  // The ally and the player were noted while the zone was asleep, so the trigger alone is enough
  // and nobody has to enter again.
  Send(made.placed, kTriggerMessage);
  EXPECT_EQ(backEnd.lookups.size(), 1u);
  // Inactive is also the state of a zone whose line is running, so the state looks the same before
  // and after; the lookup count is what shows that it spoke.
  EXPECT_EQ(made.State(), "Inactive");
}

TEST_F(VoiceZonesTest, ASpeakerOrAZoneGoneWhileTheLinePlaysLeavesNothingDangling) {
  const uint32_t alias = Crc32String("VO_Hello");
  backEnd.Give(alias, {RQBankSoundEntry()});
  {
    // The speaker goes mid-line: the mixer's end and the next entries find no soldier.
    Lines made("line_now", kVoiceLineZoneTypeHash);
    // Held by pointer so that the soldier can be destroyed while its line is still running.
    auto ally = std::make_unique<Character>("plain", 1);
    Send(made.placed, kPlayerEnterEvent);
    Volume(made.placed, kCharacterEnterEvent, ally.get());
    ASSERT_EQ(backEnd.starts.size(), 1u);
    ally.reset();
    EXPECT_EQ(made.zone->SpeakingSoldier(), nullptr);
    backEnd.Notify(backEnd.starts[0].handle, kSoundNotifyFinished);
    EXPECT_EQ(Ids(overs), std::vector<uint32_t>{kOverId});
    EXPECT_EQ(made.State(), "Active");
    // Its slot is found empty on the next try: the count goes back to 0.
    Send(made.placed, kPlayerEnterEvent);
    EXPECT_EQ(made.zone->TrackedCount(), 0);
    // The player's entry made the zone try again, but with no soldier left it starts nothing, so
    // the count remains at the first line's.
    EXPECT_EQ(backEnd.starts.size(), 1u);
  }
  {
    // The zone goes mid-line: its soldier is released, and the line's end reaches nobody.
    backEnd.starts.clear();
    overs.heard.clear();
    // Declared before the zone so that it outlives it, and its voice line can be checked once the
    // zone is gone.
    Character ally("plain", 1);
    auto made = std::make_unique<Lines>("line_now", kVoiceLineZoneTypeHash);
    Send(made->placed, kPlayerEnterEvent);
    Volume(made->placed, kCharacterEnterEvent, &ally);
    ASSERT_EQ(backEnd.starts.size(), 1u);
    ASSERT_NE(ally.soldier.voiceLine.zone, nullptr);
    made.reset();
    EXPECT_EQ(ally.soldier.voiceLine.zone, nullptr);
    EXPECT_EQ(ally.soldier.voiceLine.state, 0);
    // The sound was started with the zone's raw address as an argument, so this late notice would
    // reach a destroyed zone if the release had not cut the link.
    backEnd.Notify(backEnd.starts[0].handle, kSoundNotifyStopped);
    EXPECT_TRUE(overs.heard.empty());
  }
}

// A plain TEST, because asking about registration needs none of the systems the fixture starts.
TEST(VoiceZoneFactories, BothZonesAreRegisteredUnderTheirTypeHashes) {
  EXPECT_TRUE(VoiceZones_FactoriesRegistered());
}

}  // namespace
}  // namespace voice_zones_test
