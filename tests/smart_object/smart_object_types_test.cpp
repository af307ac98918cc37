// Smart-object definitions that the data-set generator writes (tools/datagen/smartobjtypes.py),
// read through the real resource stream reader: every field of the six types, the text tables
// with unlisted texts, the categories' layer table, the link at the stream's last type record
// (initial states, dropped ids, the state definitions and their transitions), two streams in
// one level, the minimum-hits node before and after its types, and the level's release.

#include <gtest/gtest.h>

#include <cmath>

#include "object/entity/message.h"
#include "object/entity/state_machine.h"
#include "smart_object_fixture.h"

namespace {

using sotest::PlacedTest;
using sotest::TypesTest;

// Checks registration by lookup alone, with no stream read: each name is hashed with NameKey and
// must lead to a handler while a manager exists, then to the default one once it is deleted.
TEST_F(TypesTest, SixHandlersAnswerUnderTheirNamesUntilTheManagerGoes) {
  const char* names[] = {"SmartObjectType",        "SOBHitPointThresholdType",
                         "SOBStateType",           "SOBLODLevelType",
                         "SOBStateTransitionType", "SOBCustomPropertyType"};
  const uint32_t* keyRef = nullptr;
  for (const char* name : names) {
    // An unknown key gives the default handler and not null, as the second loop shows, so a null
    // check alone would pass for a name that was not registered.
    RQ::CResourceTypeHandler* handler = RQ::ResourceTypes_Find(RQ::NameKey(name).value, &keyRef);
    EXPECT_NE(handler, RQ::ResourceTypes_GetDefault()) << name;
    EXPECT_NE(handler, nullptr) << name;
  }
  SmartObjectTypeManager::Delete();
  for (const char* name : names) {
    EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey(name).value, &keyRef), RQ::ResourceTypes_GetDefault())
        << name;
  }
  // The free lookup function has to cope with there being no manager at all, and answers null
  // then.
  EXPECT_EQ(SmartObjectTypes_Find(1), nullptr);
  // The test began with a manager in place, so it puts one back before it ends.
  SmartObjectTypeManager::Create();
}

// One stream fills all six tables. The state "full" sets the fields under test and "bare" sets
// none, so each value can be compared with its default. Records name each other by text in the
// stream, and the checks follow the pointers that the link puts in place of those names.
TEST_F(TypesTest, EveryFieldOfEveryTypeIsRead) {
  ASSERT_TRUE(ReadStream(R"({
      "thresholds": [{"name": "half", "percentage": 50, "event": "Cracked"}],
      "states": [
        {"name": "full", "transitions": ["crack"], "lods": ["near", "far"], "density": "Steel",
         "friction": "Rough", "restitution": "Bouncy", "categories": ["Player"],
         "collision": 77, "playback": "Ping-Pong", "shape": "Capsule", "team": "AXIS",
         "flags": ["physics", "dynamic", "model_a", "model_b", "ai", "blocks_navigation",
                   "pass_through"],
         "clip_end": "ClipDone", "rig": 12, "motion": "sKiNnEd"},
        {"name": "bare"}],
      "lods": [{"name": "near"}, {"name": "far"}],
      "transitions": [{"name": "crack", "target": "bare", "event": "Cracked",
                       "actions": ["First line", "Second line"]}],
      "custom": [{"name": "c1"}, {"name": "c2"}],
      "types": [{"name": "crate", "hit_points": 250, "distance": 55,
                 "states": ["full", "bare"], "thresholds": ["half"]}]})"));
  const SmartObjectTypeRecord* crate = Type("crate");
  ASSERT_NE(crate, nullptr);
  EXPECT_EQ(crate->hitPoints, 250u);
  EXPECT_FLOAT_EQ(crate->distance, 55.0f);
  ASSERT_EQ(crate->states.size(), 2u);
  ASSERT_EQ(crate->thresholds.size(), 1u);
  EXPECT_EQ(crate->thresholds[0]->percentage, 50u);
  EXPECT_EQ(crate->thresholds[0]->event, Crc32String("Cracked"));
  // No state carries the initial flag: set-up falls back to the first listed state.
  EXPECT_EQ(crate->initialState, nullptr);

  // States keep the order of the type's own list, so index 0 is "full" and index 1 is "bare".
  const SOBState& full = *crate->states[0];
  // The density text is turned into a mass here: "Steel" gives 10000.1, against 1.0 for the state
  // without the field.
  EXPECT_FLOAT_EQ(full.mass, 10000.1f);
  EXPECT_FLOAT_EQ(full.friction, 0.75f);
  EXPECT_FLOAT_EQ(full.restitution, 1.0f);
  // "Player" alone among the categories gives layer 16; a state with no categories gets 255, as
  // "bare" shows below.
  EXPECT_EQ(full.collisionLayer, 16u);
  EXPECT_EQ(full.collisionDefinition, 77u);
  EXPECT_EQ(full.playbackMode, 2);
  EXPECT_EQ(full.bodyShape, 1);
  EXPECT_EQ(full.team, 2u);
  // Seven flag words give seven bits, 0x71b in sum. The comparison is for equality, so a stray
  // extra bit fails as well as a missing one.
  EXPECT_EQ(full.flags, 0x001 | 0x002 | 0x008 | 0x010 | 0x100 | 0x200 | 0x400);
  EXPECT_EQ(full.clipEndEvent, Crc32String("ClipDone"));
  EXPECT_EQ(full.rigId, 12u);
  // The odd capitals in "sKiNnEd" still give kind 2, so motion texts match whatever their case.
  // Playback and team texts do not: see "loop" and "Axis" in the next test.
  EXPECT_EQ(full.motionKind, 2u);
  ASSERT_EQ(full.lodLevels.size(), 2u);
  EXPECT_EQ(full.lodLevels[0]->id, Crc32String("near"));
  EXPECT_EQ(full.lodLevels[1]->id, Crc32String("far"));
  ASSERT_EQ(full.transitions.size(), 1u);
  // The target is the very record that the type lists, not a second one of the same name; pointer
  // equality is what the state machine depends on.
  EXPECT_EQ(full.transitions[0]->target, crate->states[1]);
  // Two action fields are one text, joined by a line feed.
  EXPECT_STREQ(full.transitions[0]->actionText, "First line\nSecond line");

  // The defaults of a state without fields.
  const SOBState& bare = *crate->states[1];
  EXPECT_FLOAT_EQ(bare.mass, 1.0f);
  EXPECT_FLOAT_EQ(bare.friction, 1.0f);
  EXPECT_FLOAT_EQ(bare.restitution, 0.0f);
  EXPECT_EQ(bare.collisionLayer, 255u);
  EXPECT_EQ(bare.bodyShape, 2);
  EXPECT_EQ(bare.flags, 0);
  // No clip is named in the stream, so the pointer must be null and not left unset.
  EXPECT_EQ(bare.clip, nullptr);

  // The two custom properties are counted though nothing in the stream refers to them. Nothing is
  // dropped because each name used has its record, and the link ran a single time for the one
  // type.
  const SmartObjectTypeCounts counts = Manager().Counts();
  EXPECT_EQ(counts.types, 1);
  EXPECT_EQ(counts.states, 2);
  EXPECT_EQ(counts.lodLevels, 2);
  EXPECT_EQ(counts.transitions, 1);
  EXPECT_EQ(counts.customProperties, 2);
  EXPECT_EQ(counts.dropped, 0);
  EXPECT_EQ(counts.links, 1);
}

TEST_F(TypesTest, TextTablesMatchExactlyAndUnlistedTextsTakeTheirOwnValue) {
  // Each row sets one field and gives the expected value of all seven results, so a text that ends
  // up in the wrong member fails just as a wrong table value does.
  struct Row {
    const char* field;
    const char* text;
    float mass, friction, restitution;
    int playback, shape;
    uint32_t team, motion;
  };
  const float kMass = 1.0f, kFriction = 1.0f, kRestitution = 0.0f;  // the defaults
  // For density the unlisted value differs from the default: "wood" gives 1000.1, while a state
  // without the field has 1.0. An unlisted shape such as "Cone" gives 2, the same as no shape at
  // all. Playback and team heed case, so "loop" and "Axis" give 0, where "Loop" gives 1 and "AXIS"
  // gave 2 in the test before.
  const Row rows[] = {
      {"density", "Aerogel", 1.1f, kFriction, kRestitution, 0, 2, 0, 0},
      {"density", "Depleted Uranium", 1000000.1f, kFriction, kRestitution, 0, 2, 0, 0},
      // An unlisted density is 1000.1, not the default.
      {"density", "wood", 1000.1f, kFriction, kRestitution, 0, 2, 0, 0},
      {"friction", "Slippery", kMass, 0.0f, kRestitution, 0, 2, 0, 0},
      {"friction", "Glue", kMass, 0.5f, kRestitution, 0, 2, 0, 0},
      {"restitution", "Stiff", kMass, kFriction, 0.0f, 0, 2, 0, 0},
      {"restitution", "Rubber", kMass, kFriction, 0.5f, 0, 2, 0, 0},
      {"playback", "Loop", kMass, kFriction, kRestitution, 1, 2, 0, 0},
      {"playback", "loop", kMass, kFriction, kRestitution, 0, 2, 0, 0},
      {"shape", "Sphere", kMass, kFriction, kRestitution, 0, 0, 0, 0},
      {"shape", "Custom...", kMass, kFriction, kRestitution, 0, 3, 0, 0},
      {"shape", "Cone", kMass, kFriction, kRestitution, 0, 2, 0, 0},
      {"team", "ALLIES", kMass, kFriction, kRestitution, 0, 2, 1, 0},
      {"team", "Axis", kMass, kFriction, kRestitution, 0, 2, 0, 0},
      {"motion", "RIGID", kMass, kFriction, kRestitution, 0, 2, 0, 1},
      {"motion", "Floppy", kMass, kFriction, kRestitution, 0, 2, 0, 0},
  };
  // Both lists are left open here; their closing brackets come with the text joined on in the
  // ReadStream call.
  std::string states = "[";
  std::string listed = "[";
  for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const std::string name = "s" + std::to_string(i);
    // Row 0 becomes {"name": "s0", "density": "Aerogel"}. The comma goes before each entry but the
    // first, which keeps the list valid without trimming its end.
    states += std::string(i ? ", " : "") + R"({"name": ")" + name + R"(", ")" + rows[i].field +
              R"(": ")" + rows[i].text + R"("})";
    listed += std::string(i ? ", " : "") + "\"" + name + "\"";
  }
  // One type lists all the states, which gives the stream the type record that sets off the link.
  // The tail "]}]}" closes the state list, the type, the type list and the whole object, in that
  // order.
  ASSERT_TRUE(ReadStream(R"({"states": )" + states + R"(], "types": [{"name": "t", "states": )" +
                         listed + "]}]}"));
  for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const Row& row = rows[i];
    // States are looked up by name, so the check does not rest on the order in which the table
    // stores them.
    const SOBState* s = State(("s" + std::to_string(i)).c_str());
    ASSERT_NE(s, nullptr) << i;
    EXPECT_FLOAT_EQ(s->mass, row.mass) << row.text;
    EXPECT_FLOAT_EQ(s->friction, row.friction) << row.text;
    EXPECT_FLOAT_EQ(s->restitution, row.restitution) << row.text;
    EXPECT_EQ(s->playbackMode, row.playback) << row.text;
    EXPECT_EQ(s->bodyShape, row.shape) << row.text;
    EXPECT_EQ(s->team, row.team) << row.text;
    EXPECT_EQ(s->motionKind, row.motion) << row.text;
  }
}

// Tests the mapping from hashes to layer as a plain function, with neither fixture nor stream.
// Each known hash adds its bits to a mask, and the whole mask picks the layer. A mask with no bits
// gives 255, while a mask that has bits but no row gives 0.
TEST(SmartObjectLayers, EachMaskOfTheTableGivesItsLayer) {
  // The category names by their bits; "Player" and "SmartObjects" by their own hashes.
  const uint32_t player = Crc32String("Player");
  const uint32_t smart = Crc32String("SmartObjects");
  // Pins the hash as a number, so a change in the hash function shows up here and not just as a
  // wrong layer further down.
  EXPECT_EQ(smart, 0x83d1a4cau);
  struct Row {
    std::vector<uint32_t> hashes;
    uint32_t layer;
  };
  // The bits can be worked out by comparing rows: adding "SmartObjects" turns 0x03c into 0x43c, so
  // it is 0x400, and adding 0xc0ba51f5 turns that into 0x43e, so it is 0x002. Only the full mask
  // counts: "Player" gives 16 and 0x3a5d68a8 gives 18, but the two together give 24, which neither
  // has alone.
  const Row rows[] = {
      {{}, 255},
      {{0x12345678u}, 255},
      {{0xc0ba51f5u}, 19},
      {{player}, 16},
      {{player, 0x4d163001u, 0xcb41d8f7u, 0x9f418371u}, 28},  // 0x03c
      {{0x3a5d68a8u}, 18},
      {{player, 0x3a5d68a8u}, 24},
      {{0x3a5d68a8u, 0x3fd71a0du, 0x41531fefu}, 27},         // 0x2c0
      {{0x3fd71a0du, 0xe84f776au, 0x41531fefu}, 25},         // 0x380
      {{0x4a1ff687u, player}, 0},                             // 0x7fe
      {{player, 0x4d163001u, 0x9f418371u, 0xcb41d8f7u, 0x3a5d68a8u, 0x3fd71a0du, 0xe84f776au,
        0x41531fefu, smart},
       30},                                                   // 0x7fc
      {{player, 0x4d163001u, 0xcb41d8f7u, 0x9f418371u, 0x3a5d68a8u, 0x3fd71a0du, 0xe84f776au,
        0x41531fefu},
       29},                                                   // 0x3fc
      {{player, 0x4d163001u, 0xcb41d8f7u, 0x9f418371u, smart}, 26},           // 0x43c
      {{0xc0ba51f5u, player, 0x4d163001u, 0xcb41d8f7u, 0x9f418371u, smart}, 23},  // 0x43e
      {{0xc0ba51f5u, 0x3a5d68a8u, 0x3fd71a0du, 0x41531fefu, smart}, 22},       // 0x6c2
      // "Player" with four others makes 0x0dc, which no row names.
      {{player, 0x3a5d68a8u, 0x3fd71a0du, 0x9f418371u, 0x4d163001u}, 0},
      // A repeated name adds nothing.
      {{player, player}, 16},
  };
  for (const Row& row : rows) {
    // The empty row passes a count of zero, and data() of an empty vector may be null, so the
    // function must not read through the pointer in that case.
    EXPECT_EQ(SOBLayerOfCategories(row.hashes.data(), static_cast<uint32_t>(row.hashes.size())),
              row.layer)
        << row.hashes.size() << " hashes";
  }
}

// Takes the same mapping through the generator and the reader. A category written as "#" and hex
// digits has to arrive as that hash itself. If "#3a5d68a8" and the others were hashed as words,
// they would add no bits, and "b" would get layer 16 from "Player" alone and not 0.
TEST_F(TypesTest, TheCategoryFieldReachesTheStatesLayer) {
  ASSERT_TRUE(ReadStream(R"({
      "states": [{"name": "a", "categories": ["Player"]},
                 {"name": "b", "categories": ["Player", "#3a5d68a8", "#3fd71a0d", "#9f418371",
                                              "#4d163001"]},
                 {"name": "c", "categories": ["Nothing"]}],
      "types": [{"name": "t", "states": ["a", "b", "c"]}]})"));
  EXPECT_EQ(State("a")->collisionLayer, 16u);
  EXPECT_EQ(State("b")->collisionLayer, 0u);
  EXPECT_EQ(State("c")->collisionLayer, 255u);
}

// The initial state is chosen for each type by going through that type's own list. In "t" both "a"
// and "c" are flagged and the later one, "c", wins; in "u" only "a" is flagged, so it is chosen
// although "b" stands first.
TEST_F(TypesTest, TheInitialStateIsTheLastFlaggedOneAndEveryStateHasItsMachine) {
  ASSERT_TRUE(ReadStream(R"({
      "states": [{"name": "a", "flags": ["initial"], "transitions": ["to_c"]},
                 {"name": "b"}, {"name": "c", "flags": ["initial"]}],
      "transitions": [{"name": "to_c", "target": "c", "event": "Go", "actions": ["Run 1"]}],
      "types": [{"name": "t", "states": ["a", "b", "c"]},
                {"name": "u", "states": ["b", "a"]}]})"));
  const SmartObjectTypeRecord* t = Type("t");
  const SmartObjectTypeRecord* u = Type("u");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(t->initialState, State("c"));
  EXPECT_EQ(u->initialState, State("a"));

  // One definition per state though two types list it: "Unknown", entry ApplyState, the
  // record as its extra word, then its transitions and the final question.
  const SOBState* a = State("a");
  ASSERT_NE(a->definition, nullptr);
  EXPECT_STREQ(a->definition->m_name, kSmartObjectStateName);
  EXPECT_EQ(a->definition->m_pParent, nullptr);
  EXPECT_EQ(a->definition->m_onEnter, &SmartObject_EnterState);
  EXPECT_EQ(a->definition->m_onExit, nullptr);
  // The machine's definition carries the record's address as a plain integer, so the record has to
  // stay where it is for as long as the definition is in use.
  EXPECT_EQ(a->definition->m_extra, reinterpret_cast<uintptr_t>(a));
  // One transition from the stream plus the question that each definition gets at its end.
  ASSERT_EQ(a->definition->m_transitionCount, 2);
  const StateTransition* list = a->definition->m_pTransitions;
  EXPECT_EQ(list[0].m_eventId, Crc32String("Go"));
  // "c" comes after "a" in the list, yet the transition of "a" already points at its definition,
  // so the link has to handle targets that stand later in the list.
  EXPECT_EQ(list[0].m_pTarget, State("c")->definition);
  EXPECT_EQ(list[0].m_action, &RunTransitionActions);
  EXPECT_EQ(list[0].m_extra, reinterpret_cast<uintptr_t>(a->transitions[0]));
  EXPECT_EQ(list[1].m_eventId, kQuerySmartObject);
  // The question leads back to the state's own definition and is answered by the action, so asking
  // does not move the object to another state.
  EXPECT_EQ(list[1].m_pTarget, a->definition);
  EXPECT_EQ(list[1].m_action, &AnswerSmartObject);
  // An entry with event id 0 ends the list. It lies one past the count, so the array needs room
  // for one more than m_transitionCount.
  EXPECT_EQ(list[2].m_eventId, 0u);
  // A state without transitions still answers the question.
  ASSERT_EQ(State("b")->definition->m_transitionCount, 1);
  EXPECT_EQ(State("b")->definition->m_pTransitions[0].m_eventId, kQuerySmartObject);
}

// Puts missing ids in every kind of list at once, first, in the middle and last, and checks both
// what is kept and what is reported.
TEST_F(TypesTest, UnresolvedIdsAreDroppedWithOneWarningEachKindAndTwelveTransitionsStay) {
  // These two lists are also left open: the stream text below adds "missing1" and "missing2" to
  // one and the transition "lost" to the other before it closes them.
  std::string transitions = "[";
  std::string listed = "[";
  for (int i = 0; i < 12; ++i) {
    // Transition t0 sends E0, t1 sends E1 and so on, so the event alone shows whether the order
    // was kept.
    transitions += std::string(i ? ", " : "") + R"({"name": "t)" + std::to_string(i) +
                   R"(", "target": "b", "event": "E)" + std::to_string(i) + R"("})";
    listed += std::string(i ? ", " : "") + "\"t" + std::to_string(i) + "\"";
  }
  ASSERT_TRUE(ReadStream(R"({
      "thresholds": [{"name": "h", "percentage": 10, "event": "X"}],
      "states": [{"name": "a", "transitions": )" + listed + R"(, "missing1", "missing2"],
                  "lods": ["gone"]},
                 {"name": "b"}],
      "transitions": )" + transitions + R"(, {"name": "lost", "target": "nowhere", "event": "L"}],
      "types": [{"name": "t", "states": ["a", "ghost", "b", "ghost2"],
                 "thresholds": ["ghost", "h"]}]})"));
  const SmartObjectTypeRecord* t = Type("t");
  ASSERT_NE(t, nullptr);
  // No null entries: the found ones in order.
  ASSERT_EQ(t->states.size(), 2u);
  EXPECT_EQ(t->states[0], State("a"));
  EXPECT_EQ(t->states[1], State("b"));
  ASSERT_EQ(t->thresholds.size(), 1u);
  EXPECT_EQ(t->thresholds[0]->percentage, 10u);
  // More than ten transitions are all kept, in order.
  const SOBState* a = State("a");
  ASSERT_EQ(a->transitions.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(a->transitions[static_cast<std::size_t>(i)]->event, Crc32String(("E" + std::to_string(i)).c_str()));
  }
  // Twelve transitions plus the closing question; the two missing ids leave no gap and no extra
  // entry.
  EXPECT_EQ(a->definition->m_transitionCount, 13);
  // The only level of detail named, "gone", has no record, so the list ends up empty and holds no
  // null pointer.
  EXPECT_TRUE(a->lodLevels.empty());
  // The lost target leaves a transition the machine never takes.
  const SOBStateTransition* lost = Manager().FindTransition(Crc32String("lost"));
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->target, nullptr);
  // 2 states, 1 threshold, 2 transitions, 1 level of detail, 1 target.
  EXPECT_EQ(Manager().Counts().dropped, 7);
  // Seven ids are dropped but five warnings appear, one for each kind: "ghost" and "ghost2" share
  // the state warning, and "missing1" and "missing2" share the transition warning.
  EXPECT_EQ(Occurrences(output_, "WARNING: "), 5) << output_;
  // The two searches do not overlap, since "names target state " does not contain "names state ".
  // Each therefore counts its own kind of warning.
  EXPECT_EQ(Occurrences(output_, "names state "), 1) << output_;
  EXPECT_EQ(Occurrences(output_, "names target state "), 1) << output_;
}

// The second stream names "a1" from the first, both in a type's list and as a transition's target.
// Names must therefore be looked up among all records of the level, while the linking itself
// covers just the new ones. Pointers stored by the first link are still in use afterwards, so
// adding records must not move old ones.
TEST_F(TypesTest, EachStreamLinksOnlyWhatItBroughtAndTheTablesNeverMove) {
  ASSERT_TRUE(ReadStreams({
      {"a.str", R"({"states": [{"name": "a1", "flags": ["initial"]}],
                    "types": [{"name": "first", "hit_points": 5, "states": ["a1"]}]})"},
      {"b.str", R"({"states": [{"name": "b1", "transitions": ["b_to_a"]}],
                    "transitions": [{"name": "b_to_a", "target": "a1", "event": "Back"}],
                    "types": [{"name": "second", "states": ["b1", "a1"]}]})"},
  }));
  const SmartObjectTypeRecord* first = Type("first");
  const SmartObjectTypeRecord* second = Type("second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The first stream's lists survive the second link.
  ASSERT_EQ(first->states.size(), 1u);
  EXPECT_EQ(first->initialState, State("a1"));
  ASSERT_EQ(second->states.size(), 2u);
  // "b1" stands first but carries no flag, so the flagged "a1" from the other stream is chosen
  // over it.
  EXPECT_EQ(second->initialState, State("a1"));
  EXPECT_EQ(State("b1")->transitions[0]->target, State("a1"));
  // a1's definition was built by the first link; the second shares it.
  EXPECT_EQ(State("b1")->definition->m_pTransitions[0].m_pTarget, State("a1")->definition);
  // Each stream brings its own last type record, so each sets off one link.
  EXPECT_EQ(Manager().Counts().links, 2);
  EXPECT_EQ(Manager().Counts().types, 2);
  EXPECT_EQ(Manager().Counts().dropped, 0);
}

// The summary is written by hand here so that its count disagrees with the content. The count sets
// the room for the records: the first is kept, and the ones after it are turned away without
// overwriting it.
TEST_F(TypesTest, EntriesPastTheAnnouncedRoomAreRefused) {
  // The stream announces one type but brings three.
  data_.Generate(R"({"level_a.str": {"stream": {
      "summary": [{"type": "SmartObjectType", "count": 1}],
      "smart_objects": {"types": [{"name": "a"}, {"name": "b"}, {"name": "c"}]}}}})");
  streamtest::ReadStreamFile("level_a.str", &output_);
  EXPECT_NE(Type("a"), nullptr);
  EXPECT_EQ(Type("b"), nullptr);
  EXPECT_EQ(Type("c"), nullptr);
  EXPECT_EQ(Manager().Counts().types, 1);
  // The link ran at the announced count, once.
  EXPECT_EQ(Manager().Counts().links, 1);
}

// Release empties the tables but keeps the manager and its handlers, since the second stream is
// read with no new Create.
TEST_F(TypesTest, LevelReleaseFreesEveryTableAndTheNextLevelStartsAfresh) {
  ASSERT_TRUE(ReadStream(R"({"states": [{"name": "s"}],
                             "transitions": [{"name": "x", "target": "s", "actions": ["A b"]}],
                             "types": [{"name": "t", "states": ["s", "missing"]}]})"));
  ASSERT_NE(Type("t"), nullptr);
  EXPECT_EQ(Occurrences(output_, "WARNING: "), 1);
  SmartObjectTypes_Release();
  EXPECT_EQ(Type("t"), nullptr);
  const SmartObjectTypeCounts counts = Manager().Counts();
  // The counts are summed to check five of them at once; with no negative count, the sum is zero
  // only if each one is.
  EXPECT_EQ(counts.types + counts.states + counts.transitions + counts.dropped + counts.links, 0);
  // The next level warns again.
  ASSERT_TRUE(ReadStream(R"({"states": [{"name": "s"}],
                             "types": [{"name": "t", "states": ["s", "missing"]}]})"));
  // One warning and not two: output_ has to hold the second read alone, and the limit of one
  // warning for each kind has to start again with the level.
  EXPECT_EQ(Occurrences(output_, "WARNING: "), 1);
  EXPECT_NE(Type("t"), nullptr);
}

TEST_F(TypesTest, TheSummaryLineNamesTheLevel) {
  ASSERT_TRUE(ReadStream(R"({"states": [{"name": "s", "transitions": ["x"]}],
                             "transitions": [{"name": "x", "target": "s"}],
                             "types": [{"name": "t", "states": ["s", "q"]}]})"));
  // Capture starts after the stream has been read, so the warning about "q" and other loading
  // output cannot mix with the line under test.
  testing::internal::CaptureStdout();
  // The level's name comes from the caller and not from the stream; the single dropped id is "q".
  SmartObjectTypes_PrintSummary("2_182");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "SmartObjectTypeManager - level '2_182': 1 types, 1 states, 1 transitions, 1 dropped\n");
}

// The node's integer property of the type's name, clamped to 0..65535, whether the node comes
// before or after the types; the waiting names are forgotten with the level.
TEST_F(PlacedTest, MinimumHitsComeFromTheNodeBeforeOrAfterTheTypes) {
  const char* types = R"({"types": [{"name": "a", "minimum_hits": "BarrelMin"},
                                    {"name": "b", "minimum_hits": "Huge"},
                                    {"name": "c", "minimum_hits": "Below"},
                                    {"name": "d", "minimum_hits": "Absent"}]})";
  const struct {
    const char* type;
    // "Huge" is cut to 65535, the most a uint16_t can hold; without the clamp the value would wrap
    // to some smaller number. "Below" ends at 0, the lower limit, and "Absent" comes out as 0 too.
    uint16_t value;
  } want[] = {{"a", 25}, {"b", 65535}, {"c", 0}, {"d", 0}};
  // After: the types wait for the node.
  ASSERT_TRUE(ReadStream(types));
  // Until the node arrives all four types read 0, so a type that is still waiting looks the same
  // as one whose minimum is really 0.
  for (const auto& w : want) EXPECT_EQ(Type(w.type)->minimumHits, 0) << w.type;
  Manager().OnMinimumHitsNode(Entry(2));
  for (const auto& w : want) EXPECT_EQ(Type(w.type)->minimumHits, w.value) << w.type;
  // Before: the next level's node is known when its types arrive.
  SmartObjectTypes_Release();
  Manager().OnMinimumHitsNode(Entry(2));
  ASSERT_TRUE(ReadStream(types));
  for (const auto& w : want) EXPECT_EQ(Type(w.type)->minimumHits, w.value) << w.type;
  // A level released with types waiting: a later node writes into no freed record (ASan).
  SmartObjectTypes_Release();
  ASSERT_TRUE(ReadStream(types));
  SmartObjectTypes_Release();
  Manager().OnMinimumHitsNode(Entry(2));
  // A node that arrives with no types loaded must not create any.
  EXPECT_EQ(Manager().Counts().types, 0);
}

// Uses no fixture and makes no call beforehand, so the registration has to come from static set-up
// at program start and not from creating a manager.
TEST(SmartObjectNodeType, TheMinimumHitsNodeTypeIsRegisteredBeforeMain) {
  EXPECT_TRUE(SmartObjectTypes_NodeTypeRegistered());
}

}  // namespace
