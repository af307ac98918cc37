// Operations and operators made into tasks: sequences (with message tasks), random choices
// under a seeded draw, selections by a parameter, blends, and the registry's FindAnimation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "anim/anim_system.h"
#include "anim/blend_nodes.h"
#include "anim/character_operations.h"
#include "anim/operation_tasks.h"
#include "anim_bank_records.h"
#include "anim_playback_world.h"

namespace {

namespace kc = Kesta::Character;
using PlaybackTask::TaskRef;

// The owner that the fixture hangs on the animation context, so that operators with a parameter
// have someone to ask. Only EvaluateParameter gives answers a test can set, through `values`; the
// other methods return zeros or null, and the setters drop what they are given.
struct OperationTestOwner : AnimGraphOwner {
  kc::SkeletonInstance* GetSkeletonInstance() override { return nullptr; }
  void GetPosition(float* out3) override { out3[0] = out3[1] = out3[2] = 0.0f; }
  float GetHeading() override { return 0.0f; }
  void SetPosition(const float*) override {}
  void SetHeading(float) override {}
  void GetWorldMatrix(float* out16) override { std::memset(out16, 0, 64); }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(const char*, uint32_t, const char*) override { return 0; }
  // The name is built from pointer and length, so the text needs no terminator. A null text is
  // mapped to a literal key first, because building a std::string from null is undefined. A name
  // that is not in `values` evaluates to 0, so a test has to set only the parameters it cares
  // about.
  float EvaluateParameter(const AnimExpressionRecord& expression, const char*) override {
    auto it = values.find(expression.name.text != nullptr ? std::string(expression.name.text, expression.name.length) : "");
    return it != values.end() ? it->second : 0.0f;
  }
  std::map<std::string, float> values;
};

// Counts the notifications instead of acting on them, which lets the sequence test tell one call
// from one call per Advance.
struct OperationNotifyingContext : AnimContext {
  void NotifyCurrentLayer() override { ++notified; }
  int notified = 0;
};

using OperationWriter = std::function<uint32_t(AnimImageWriter&)>;

// The record is nothing but its type header. Like the other writers it returns its own offset,
// which the caller patches into the field that points to it.
OperationWriter OperationMessage() {
  return [](AnimImageWriter& w) { return w.Begin("Kesta::Character::MessageOperation"); };
}

// A compound of the operator (written by `tail` after its type) over operands of the class.
OperationWriter OperationCompound(const char* op, std::function<void(AnimImageWriter&)> tail, const char* operandClass,
                                  std::vector<OperationWriter> children, std::vector<uint32_t> words = {}) {
  // Captures by copy, because the writer runs later, inside Walk, when the arguments are gone.
  // `op` and `operandClass` are copied as pointers only, so pass string literals.
  return [=](AnimImageWriter& w) {
    const uint32_t n = static_cast<uint32_t>(children.size());
    const uint32_t at = w.Begin("Kesta::Character::CompoundOperation");
    // The count is followed by the operator's offset at +8 and one operand offset per child from
    // +12. All are written as zero first, since their targets come later in the image and have no
    // offset yet.
    w.U32(n);
    w.U32(0);
    for (uint32_t i = 0; i < n; ++i) w.U32(0);
    // The tail has to run straight after Begin: its words are the operator's own fields and must
    // directly follow the type.
    w.Patch32(at + 8, w.Begin(op));
    if (tail) tail(w);
    for (uint32_t i = 0; i < n; ++i) {
      // An operand is its type, the child's offset at +4 and, for some classes, further words. The
      // child is written only after these words, otherwise its bytes would land among the
      // operand's fields.
      const uint32_t operand = w.Begin(operandClass);
      w.U32(0);
      const std::string cls(operandClass);
      if (cls.find("Weighted") != std::string::npos || cls.find("MatrixBlend") != std::string::npos) {
        // Children beyond the end of `words` get 0, so a caller that needs no weights can leave
        // the list out.
        w.U32(i < words.size() ? words[i] : 0);
      }
      if (cls.find("MatrixBlend") != std::string::npos) w.U32(0);
      // With two children the slots are at +12 and +16.
      w.Patch32(at + 12 + 4 * i, operand);
      w.Patch32(operand + 4, children[i](w));
    }
    return at;
  };
}

// A parameter field naming `text`.
std::function<void(AnimImageWriter&)> OperationParameter(const char* text) {
  // The field is five words: the name's offset, its length and three zeros. The text goes behind
  // them and its offset is patched into the first word, so "choice" stores length 6 and then its
  // characters. Align follows because a text of arbitrary length would leave the next record at an
  // odd offset.
  return [=](AnimImageWriter& w) {
    const uint32_t field = w.Here();
    w.U32(0);
    w.U32(static_cast<uint32_t>(std::strlen(text)));
    w.U32(0);
    w.U32(0);
    w.U32(0);
    const uint32_t name = w.Text(text);
    w.Patch32(field, name);
    w.Align();
  };
}

// Adds to the playback world a parameter owner and the storage behind every walked record, so the
// operations that Walk returns stay usable until the fixture is destroyed.
struct OperationTasksFixture : ::testing::Test, PlaybackWorld {
  void SetUp() override {
    Start();
    // Set after Start, so that the owner is in place on the context the tests will run with.
    context.m_owner = &owner;
  }
  void TearDown() override {
    // The draw function is set for the whole program, not per fixture. Without this reset a test's
    // counting draw would carry over into the tests that run after it.
    PlaybackTask::SetAnimRandomIndex(nullptr);
    Stop();
  }
  // Turns a writer into a live operation: writes the record behind a root word, patches the root
  // to point at it and walks the bytes. A failed walk is reported but does not stop the test, as
  // ASSERT cannot be used in a function that returns a value. The result is null if the root is
  // not an Operation, and it is owned by `walks`, not by the caller.
  const kc::Operation* Walk(const OperationWriter& write) {
    AnimImageWriter w = AnimRootedWriter();
    w.Patch32(0, write(w));
    w.U32(0);
    // The walked records view their bytes: keep them.
    images.push_back(std::make_unique<std::vector<uint8_t>>(w.bytes));
    walks.push_back(std::make_unique<AnimRecordWalk>(WalkAnimRecord(*images.back())));
    EXPECT_TRUE(walks.back()->ok) << walks.back()->error;
    return dynamic_cast<const kc::Operation*>(walks.back()->root);
  }
  // A null task and a task that is not a clip both give 0, so a comparison with a clip's hash
  // fails cleanly instead of dereferencing null.
  static uint32_t ClipHashOf(const TaskRef& task) {
    auto* clip = dynamic_cast<PlaybackTask::Animation*>(task.get());
    return clip != nullptr ? clip->AnimHash() : 0;
  }
  OperationTestOwner owner;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> images;
  // Declared after `images` so that it is destroyed first: the walks view those bytes and must not
  // outlive them.
  std::vector<std::unique_ptr<AnimRecordWalk>> walks;
};

// The order matters: tests write their expected operand as an index into this array, which matches
// the child order of OperationThreeClips.
const uint32_t kOperationClips[3] = {kPlaybackWalkClip, kPlaybackStillClip, kPlaybackEmptyClip};

std::vector<OperationWriter> OperationThreeClips() {
  return {BankPlay(kOperationClips[0]), BankPlay(kOperationClips[1]), BankPlay(kOperationClips[2])};
}

TEST_F(OperationTasksFixture, ASequenceOfOneIsItsChildAndAMessageShowsThePreviousPose) {
  const kc::Operation* single = Walk(OperationCompound("Kesta::Character::SequenceOperator", nullptr,
                                                       "Kesta::Character::SimpleOperand", {BankPlay(kPlaybackWalkClip)}));
  // No Sequence is wrapped around a single child; the task itself is already the clip.
  TaskRef one = PlaybackTask::InstantiateOperation(single);
  EXPECT_EQ(ClipHashOf(one), kPlaybackWalkClip);

  const kc::Operation* pair = Walk(OperationCompound("Kesta::Character::SequenceOperator", nullptr,
                                                     "Kesta::Character::SimpleOperand",
                                                     {BankPlay(kPlaybackStillClip), OperationMessage()}));
  TaskRef queueRef = PlaybackTask::InstantiateOperation(pair);
  auto* queue = dynamic_cast<PlaybackTask::Sequence*>(queueRef.get());
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(queue->Count(), 2u);
  auto* message = dynamic_cast<PlaybackTask::MessageTask*>(queue->At(1));
  ASSERT_NE(message, nullptr);
  // The message has no pose of its own, so it is linked to the task before it in the queue.
  EXPECT_EQ(message->Previous(), queue->At(0));
  // QueryNode tells message tasks from the rest: a message answers with itself, a clip with null.
  EXPECT_EQ(message->QueryNode(), message);
  EXPECT_EQ(queue->At(0)->QueryNode(), nullptr);

  OperationNotifyingContext notifying;
  notifying.m_skeleton = &instance;
  // Makes the counting context the current one, which is how a task advanced without a context
  // argument reaches it.
  AnimContextScope scope(&notifying);
  kc::JointPose pose[kc::kPoseJoints];
  // Only the message is advanced, never the queue, so whatever appears in `pose` has come through
  // its link to the previous task. Three steps show that the notification is not repeated.
  for (int i = 0; i < 3; ++i) message->Advance(0.1f, pose);
  EXPECT_EQ(notifying.notified, 1);  // once
  EXPECT_TRUE(message->IsPlaying());
  // The still clip's root shows through (its root motion since the last sample: none).
  EXPECT_NEAR(pose[0].translation[0], 0.0f, 1e-6);
  EXPECT_EQ(pose[1].translation[2], 1.0f);
  TaskRef copy = message->Clone();
  ASSERT_TRUE(copy);
  // A clone without a previous task would have no pose to show.
  EXPECT_NE(static_cast<PlaybackTask::MessageTask*>(copy.get())->Previous(), nullptr);
}

uint32_t g_operationDrawCounter = 0;
// Stands in for the random source with a repeating count: for n = 3 it returns 0, 1, 2, 0 and so
// on. The test for zero avoids a division by zero.
uint32_t OperationCountingDraw(uint32_t n) { return n == 0 ? 0 : g_operationDrawCounter++ % n; }

// Weights 1, 2, 0 add up to 3: draw 0 falls to operand 0, draws 1 and 2 to operand 1, and operand
// 2 is never reached. With all weights zero the draw is over the three operands themselves. The
// expected rows assume that one instantiation takes one draw.
TEST_F(OperationTasksFixture, RandomChoicesFollowTheWeightsUnderASeededDraw) {
  struct RandomCase {
    const char* name;
    std::vector<uint32_t> weights;
    std::vector<uint32_t> chosen;  // over six draws
  };
  const std::vector<RandomCase> cases = {
      {"no weight: uniform", {0, 0, 0}, {0, 1, 2, 0, 1, 2}},
      {"one weight: always it", {0, 5, 0}, {1, 1, 1, 1, 1, 1}},
      {"weights 1, 2", {1, 2, 0}, {0, 1, 1, 0, 1, 1}},
  };
  PlaybackTask::SetAnimRandomIndex(&OperationCountingDraw);
  for (const auto& c : cases) {
    // Each case starts at draw 0; otherwise its expected row would depend on the cases before it.
    g_operationDrawCounter = 0;
    const kc::Operation* random = Walk(OperationCompound("Kesta::Character::RandomOperator", nullptr,
                                                         "Kesta::Character::WeightedOperand", OperationThreeClips(),
                                                         c.weights));
    for (uint32_t expected : c.chosen) {
      TaskRef task = PlaybackTask::InstantiateOperation(random);
      EXPECT_EQ(ClipHashOf(task), kOperationClips[expected]) << c.name;
    }
  }
}

TEST_F(OperationTasksFixture, SelectionsCountFromOneAndFallBackToTheFirst) {
  const kc::Operation* select = Walk(OperationCompound("Kesta::Character::SelectionOperator",
                                                       OperationParameter("choice"), "Kesta::Character::SimpleOperand",
                                                       OperationThreeClips()));
  struct SelectionCase {
    float value;
    uint32_t operand;
  };
  // The value is cut to a whole number and counted from one, so 1.9 still means the first operand
  // and 2.0 the second. Everything outside 1 to 3 takes the first: 4.0 is past the end, 0.4 and
  // -1.0 are below the start, and NaN compares with nothing.
  const std::vector<SelectionCase> cases = {
      {1.0f, 0}, {1.9f, 0}, {2.0f, 1}, {3.0f, 2}, {4.0f, 0}, {0.4f, 0}, {-1.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  // One walked operation serves all cases, since the parameter is read anew at each instantiation.
  for (const auto& c : cases) {
    owner.values = {{"choice", c.value}};
    EXPECT_EQ(ClipHashOf(PlaybackTask::InstantiateOperation(select)), kOperationClips[c.operand]) << c.value;
  }
}

TEST_F(OperationTasksFixture, LoopCountsAreDrawnBetweenTheFewestAndTheMost) {
  PlaybackTask::SetAnimRandomIndex(&OperationCountingDraw);
  g_operationDrawCounter = 0;
  const kc::Operation* clip = Walk([](AnimImageWriter& w) {
    const uint32_t at = w.Begin("Kesta::Character::AnimationOperation");
    w.U32(2);  // fewest
    w.U32(4);  // most
    w.U32(0);
    w.U32(kPlaybackWalkClip);
    // No stored events; this is the count that the event table test sets to 3.
    w.U16(0);
    while (w.Here() < at + 48) w.U8(0);
    return at;
  });
  std::vector<int32_t> loops;
  for (int i = 0; i < 4; ++i) {
    TaskRef task = PlaybackTask::InstantiateOperation(clip);
    loops.push_back(static_cast<PlaybackTask::Animation*>(task.get())->Loops());
  }
  // Both ends are included: 2 to 4 is a draw over three values, so draws 0, 1, 2, 0 give 2, 3, 4,
  // 2 loops.
  EXPECT_EQ(loops, (std::vector<int32_t>{2, 3, 4, 2}));
}

TEST_F(OperationTasksFixture, BlendOperatorsMakeTheirNodesAndThePlainLinearBlendNothing) {
  // Writes a blend operator's fields: five zero words per parameter, the entry count, then two
  // floats per entry. The first float is the key that the parameter's value is compared with.
  auto entries = [](std::vector<std::pair<float, float>> values, int parameters) {
    return [=](AnimImageWriter& w) {
      // Unnamed parameters: a name's text would land inside the record.
      for (int p = 0; p < parameters * 5; ++p) w.U32(0);
      w.U32(static_cast<uint32_t>(values.size()));
      for (const auto& [a, b] : values) {
        w.F32(a);
        w.F32(b);
      }
    };
  };
  const kc::Operation* phased = Walk(OperationCompound("Kesta::Character::PhaseMatchedLinearBlendOperator",
                                                       entries({{1.0f, 1.0f}, {2.0f, 0.5f}}, 1),
                                                       "Kesta::Character::SimpleOperand",
                                                       {BankPlay(kPlaybackWalkClip), BankPlay(kPlaybackStillClip)}));
  TaskRef node = PlaybackTask::InstantiateOperation(phased);
  ASSERT_NE(dynamic_cast<PlaybackTask::PhaseMatchedLinearBlend*>(node.get()), nullptr);
  // Set after the node is made, so it is Advance that gets to see it. 1.5 lies between the keys
  // 1.0 and 2.0, which makes entry 0 the lower neighbour and entry 1 the upper.
  owner.values = {{"", 1.5f}};
  kc::JointPose pose[kc::kPoseJoints];
  node->Advance(0.1f, pose);
  EXPECT_EQ(static_cast<PlaybackTask::PhaseMatchedLinearBlend*>(node.get())->Lower(), 0);
  EXPECT_EQ(static_cast<PlaybackTask::PhaseMatchedLinearBlend*>(node.get())->Upper(), 1);

  const kc::Operation* plain = Walk(OperationCompound("Kesta::Character::LinearBlendOperator",
                                                      entries({{0.0f, 0.0f}, {1.0f, 0.0f}}, 1),
                                                      "Kesta::Character::SimpleOperand",
                                                      {BankPlay(kPlaybackWalkClip), BankPlay(kPlaybackStillClip)}));
  // The record itself walks without error; it is the instantiation that yields an empty reference,
  // just as it does for a null operation.
  EXPECT_FALSE(PlaybackTask::InstantiateOperation(plain));
  EXPECT_FALSE(PlaybackTask::InstantiateOperation(nullptr));
}

// The load-time measure of an entry follows the instantiation: a clip or a message is one task,
// a sequence of one its child, a random choice or a selection its largest operand, a blend or a
// longer sequence one node over all of them, the plain linear blend nothing.
TEST_F(OperationTasksFixture, TheMeasureCountsTheTasksOneInstantiationMakes) {
  auto blendEntries = [](int parameters) {
    return [parameters](AnimImageWriter& w) {
      for (int p = 0; p < parameters * 5; ++p) w.U32(0);
      w.U32(2);
      for (float key : {0.0f, 1.0f}) {
        w.F32(key);
        w.F32(1.0f);
      }
    };
  };
  // Counts as 3 tasks when the operator makes a node: the node, the clip and the message.
  auto blendOfTwo = [&](const char* op, int parameters) {
    return OperationCompound(op, blendEntries(parameters), "Kesta::Character::SimpleOperand",
                             {BankPlay(kOperationClips[0]), OperationMessage()});
  };
  // Six tasks: the sequence, the clip, the blend with its 3, and the message. The random choice
  // and the selection reuse it beside a single-task operand and also expect 6, the larger operand
  // alone, with no node added for the choice.
  const OperationWriter sequenceOfThree =
      OperationCompound("Kesta::Character::SequenceOperator", nullptr, "Kesta::Character::SimpleOperand",
                        {BankPlay(kOperationClips[0]), blendOfTwo("Kesta::Character::LinearBlendExOperator", 3),
                         OperationMessage()});
  struct MeasureCase {
    const char* name;
    OperationWriter write;
    uint64_t tasks;
  };
  const MeasureCase cases[] = {
      {"a clip", BankPlay(kOperationClips[0]), 1},
      {"a message", OperationMessage(), 1},
      {"a sequence of one", OperationCompound("Kesta::Character::SequenceOperator", nullptr,
                                              "Kesta::Character::SimpleOperand", {BankPlay(kOperationClips[1])}),
       1},
      {"a sequence of three, one a blend", sequenceOfThree, 1 + 1 + 3 + 1},
      {"a random choice", OperationCompound("Kesta::Character::RandomOperator", nullptr,
                                            "Kesta::Character::WeightedOperand",
                                            {BankPlay(kOperationClips[0]), sequenceOfThree}, {1, 1}),
       6},
      {"a selection", OperationCompound("Kesta::Character::SelectionOperator", OperationParameter("choice"),
                                        "Kesta::Character::SimpleOperand", {sequenceOfThree, OperationMessage()}),
       6},
      {"a phase-matched blend", blendOfTwo("Kesta::Character::PhaseMatchedLinearBlendOperator", 1), 3},
      {"the plain linear blend", blendOfTwo("Kesta::Character::LinearBlendOperator", 1), 0},
  };
  for (const MeasureCase& c : cases) {
    const kc::Operation* operation = Walk(c.write);
    // Stops here because a null operation measures as 0 tasks without an error, which would look
    // like a correct result for the plain linear blend.
    ASSERT_NE(operation, nullptr) << c.name;
    PlaybackTask::OperationMeasure measure;
    // A value that no case expects, so a measure that leaves its output untouched is noticed.
    uint64_t tasks = 99;
    std::string error;
    EXPECT_TRUE(measure.Measure(operation, &tasks, &error)) << c.name << ": " << error;
    EXPECT_EQ(tasks, c.tasks) << c.name;
  }
  PlaybackTask::OperationMeasure measure;
  uint64_t tasks = 99;
  std::string error;
  EXPECT_TRUE(measure.Measure(nullptr, &tasks, &error));
  EXPECT_EQ(tasks, 0u);
}

TEST_F(OperationTasksFixture, FindAnimationInstantiatesARegisteredEntry) {
  const kc::Operation* clip = Walk(BankPlay(kPlaybackStillClip));
  // The registry is handed a raw pointer into the walk. The fixture keeps that walk until after
  // TearDown, so the entry stays valid as long as the system runs.
  AnimSystem_Get()->RegisterAnimation(0x5E7u, 0xE17u, clip);
  TaskRef task = AnimSystem_Get()->FindAnimation(0x5E7u, 0xE17u);
  EXPECT_EQ(ClipHashOf(task), kPlaybackStillClip);
  // Each miss changes just one of the two keys, which shows that both take part in the lookup.
  EXPECT_FALSE(AnimSystem_Get()->FindAnimation(0x5E7u, 0xE18u));
  EXPECT_FALSE(AnimSystem_Get()->FindAnimation(0x5E8u, 0xE17u));
}

TEST_F(OperationTasksFixture, AClipTakesTheStoredEventTableOfItsOperation) {
  const kc::Operation* clip = Walk([](AnimImageWriter& w) {
    const uint32_t at = w.Begin("Kesta::Character::AnimationOperation");
    w.U32(1);
    w.U32(1);
    w.U32(0);
    w.U32(kPlaybackStillClip);
    w.U16(3);
    // {frame, type, value low, value high, four more bytes}
    const uint16_t events[3][6] = {{20, 0xC811, 8, 0, 0, 0}, {4, 0xC811, 6, 1, 0, 0}, {10, 0x0042, 0, 0, 0, 0}};
    // The entries are stored out of frame order on purpose (20, 4, 10), so the first and last
    // marker have to be found by frame and not by position in the table.
    for (const auto& e : events) {
      for (uint16_t half : e) w.U16(half);
    }
    while (w.Here() < at + 24 + 12 * 3) w.U8(0);
    return at;
  });
  TaskRef task = PlaybackTask::InstantiateOperation(clip);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->m_firstMarker, 6u);  // the earliest marker, its low half
  // The marker at frame 20 is the latest one although it is stored first.
  EXPECT_EQ(task->m_lastMarker, 8u);
  // No pose is asked for; events fire all the same. Half a second passes frames 4 and 10 but does
  // not reach 20.
  task->Advance(0.5f, nullptr);
  EXPECT_EQ(log.frames, (std::vector<uint16_t>{4, 10}));  // the table's order within a window
  // The two value halves of the entry at frame 4 joined together: low 6, high 1. The entry at
  // frame 10 has another type and leaves the tag alone.
  EXPECT_EQ(context.m_currentTag, 0x00010006u);
}

}  // namespace
