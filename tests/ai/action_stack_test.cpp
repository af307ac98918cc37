// The action stack: the Part's cases as one table of scripted chains (who runs, with which
// started flag, and what is deleted when), a 26th level, an append on an empty stack, a
// follower that clears the stack from its own update (the running chain must outlive the
// call: ASan would see it otherwise), the state action's creation with and without a voice.

#include "ai/ai_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ai/ai_state_actions.h"
#include "ai/soldier_ai.h"
#include "system/memory_manager.h"

namespace action_stack_test {
namespace {

// Drives CAIActionStack with scripted actions that write what happens to them into gLog, a log the
// fixture's tests share, so that one string shows updates and deletions in their order. A test
// builds chains with PushChain and AppendToBack, runs them with Step or Run and compares Joined,
// which empties the log for the next check. An entry is the action's name and a mark: 0 for an
// update before the action counts as started, + for a later one, ~ for its deletion. The stack
// owns what it is given, even what it refuses, so the tests never delete an action themselves.
std::vector<std::string> gLog;

// An action that answers its script, one result per update (the last one repeated), and logs
// each update with its started flag and its deletion.
class Scripted final : public CAIAction {
 public:
  // The script needs at least one entry: with none, size() - 1 in Update would wrap around and the
  // index would fall outside the vector. An empty valid list is allowed and makes Validate answer
  // true.
  Scripted(std::string name, std::vector<bool> script, bool isRequired = false,
           std::vector<bool> valid = {})
      : m_name(std::move(name)), m_script(std::move(script)), m_valid(std::move(valid)) {
    required = isRequired ? 1 : 0;
  }
  // Logging the deletion makes its order part of the compared string and proves that a dropped or
  // refused action was really freed.
  ~Scripted() override { gLog.push_back(m_name + "~"); }
  uint32_t GetTypeCode() const override { return 0x54455354u; }
  uint32_t GetStateHash() const override { return stateHash; }
  // The entry is logged before onUpdate is called, so whatever the callback deletes appears after
  // it. Members are read again once the callback returns, so this object has to outlive a callback
  // that clears the stack owning it.
  bool Update(float, CSoldierAI*) override {
    gLog.push_back(m_name + (started != 0 ? "+" : "0"));
    if (onUpdate) onUpdate();
    // The index stops at the last entry: {true, false} answers true to the first update and false
    // to the second and any later one.
    const bool result = m_script[std::min(m_runs, m_script.size() - 1)];
    ++m_runs;
    return result;
  }
  // Has its own counter, so the validity list moves on once per Validate, however many updates
  // have run.
  bool Validate() override {
    if (m_valid.empty()) return true;
    const bool result = m_valid[std::min(m_checks, m_valid.size() - 1)];
    ++m_checks;
    return result;
  }
  // Empty unless a test sets it, to call back into the stack in the middle of a run.
  std::function<void()> onUpdate;
  uint32_t stateHash = 0;

 private:
  std::string m_name;
  std::vector<bool> m_script;
  std::vector<bool> m_valid;
  std::size_t m_runs = 0;
  std::size_t m_checks = 0;
};

// Returns the entries since the last call, parted by single spaces, and empties the log, so a
// second call straight after gives an empty string.
std::string Joined() {
  std::string out;
  for (const std::string& s : gLog) out += (out.empty() ? "" : " ") + s;
  gLog.clear();
  return out;
}

class ActionStackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override { gLog.clear(); }
  void TearDown() override {
    // The stack goes first because deleting its actions writes to the log that the next line
    // empties.
    stack.Clear();
    gLog.clear();
  }
  // Validate then Run, as the AI does once an update.
  std::string Step() {
    // Both calls write to the same log, so a step can show deletions by Validate ahead of the
    // updates by Run, as in "r~ h~ n0".
    stack.Validate();
    stack.Run(1.0f, nullptr);
    return Joined();
  }
  CAIActionStack stack;
};

TEST_F(ActionStackTest, TheFrontChainRunsUntilItsHeadEndsOrARequiredFollowerFails) {
  struct Case {
    const char* name;
    std::function<void(CAIActionStack&)> build;
    std::vector<std::string> steps;  // the log of each Validate and Run
  };
  // A chain that ends in Run uses up the step, so n starts one step later; a chain that ends in
  // Validate is gone before Run, so n runs in the same step. The order of deletion differs too: a
  // failing required follower goes before its head (r~ h~), a head that ends goes before its
  // followers (h~ f~).
  const Case cases[] = {
      {"a follower that ends on its own is dropped, the chain stays",
       [](CAIActionStack& s) {
         s.PushChain(new Scripted("h", {true}));
         s.AppendToBack(new Scripted("f", {false}));
       },
       {"h0 f0 f~", "h+"}},
      {"a required follower failing in Run ends the chain; the next level waits a step",
       [](CAIActionStack& s) {
         s.PushChain(new Scripted("h", {true}));
         s.AppendToBack(new Scripted("r", {true, false}, true));
         s.PushChain(new Scripted("n", {true}));
       },
       {"h0 r0", "h+ r+ r~ h~", "n0"}},
      {"a required follower invalid in Validate ends the chain before it runs",
       [](CAIActionStack& s) {
         s.PushChain(new Scripted("h", {true}));
         s.AppendToBack(new Scripted("r", {true}, true, {false}));
         s.PushChain(new Scripted("n", {true}));
       },
       {"r~ h~ n0"}},
      {"an invalid follower that is not required only leaves",
       [](CAIActionStack& s) {
         s.PushChain(new Scripted("h", {true}));
         s.AppendToBack(new Scripted("v", {true}, false, {false}));
       },
       {"v~ h0", "h+"}},
      {"the head's end decides while its followers still run",
       [](CAIActionStack& s) {
         // f still gets its update in the step where h answers false, but its own true does not
         // save the chain. The empty third step shows that Validate and Run accept an empty stack.
         s.PushChain(new Scripted("h", {false}));
         s.AppendToBack(new Scripted("f", {true}));
         s.PushChain(new Scripted("n", {false}));
       },
       {"h0 f0 h~ f~", "n0 n~", ""}},
      {"two levels run one after the other",
       [](CAIActionStack& s) {
         s.PushChain(new Scripted("a", {true, false}));
         s.PushChain(new Scripted("b", {false}));
       },
       {"a0", "a+ a~", "b0 b~"}},
  };
  for (const Case& c : cases) {
    c.build(stack);
    gLog.clear();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(Step(), c.steps[i]) << c.name << ", step " << i;
    }
    // Some cases end with a living head, which would otherwise stay in front of the next case's
    // chains.
    stack.Clear();
    gLog.clear();
  }
}

TEST_F(ActionStackTest, KeepFrontPopFrontAndTheQueriesOfTheFront) {
  EXPECT_EQ(stack.GetFrontTypeCode(), 0u);
  EXPECT_EQ(stack.GetFrontStateHash(), 0u);
  stack.PopFront();
  EXPECT_EQ(stack.Count(), 0);
  auto* front = new Scripted("a", {true});
  front->stateHash = 0x1234u;
  stack.PushChain(front);
  stack.KeepFront();
  EXPECT_EQ(stack.Count(), 1) << "one level is kept as it is";
  EXPECT_EQ(Joined(), "");
  stack.PushChain(new Scripted("b", {true}));
  stack.AppendToBack(new Scripted("c", {true}));
  stack.PushChain(new Scripted("d", {true}));
  stack.KeepFront();
  // The levels behind the front go in order, and within a level the head goes before its follower.
  EXPECT_EQ(Joined(), "b~ c~ d~");
  EXPECT_EQ(stack.Count(), 1);
  EXPECT_EQ(stack.GetFrontStateHash(), 0x1234u);
  EXPECT_EQ(stack.GetFrontTypeCode(), 0x54455354u);
  stack.PushChain(new Scripted("e", {true}));
  // The front is deleted and e moves down to level 0, which leaves level 1 answering null.
  stack.PopFront();
  EXPECT_EQ(Joined(), "a~");
  EXPECT_EQ(stack.Level(0)->GetTypeCode(), 0x54455354u);
  EXPECT_EQ(stack.Level(1), nullptr);
}

TEST_F(ActionStackTest, ATwentySixthLevelAndAnAppendToAnEmptyStackAreRefusedAndDeleted) {
  // The stack deletes what it refuses, so after a false the caller must not touch or delete the
  // action again.
  EXPECT_FALSE(stack.AppendToBack(new Scripted("lone", {true})));
  EXPECT_EQ(Joined(), "lone~");
  EXPECT_EQ(stack.Count(), 0);
  for (int i = 0; i < CAIActionStack::kLevels; ++i) {
    EXPECT_TRUE(stack.PushChain(new Scripted("l" + std::to_string(i), {true})));
  }
  auto* extra = new Scripted("x", {true});
  // Linked by hand, because AppendToBack would hang y on the last level already in the stack.
  extra->next = new Scripted("y", {true});
  EXPECT_FALSE(stack.PushChain(extra));
  EXPECT_EQ(Joined(), "x~ y~") << "the whole refused chain goes";
  EXPECT_EQ(stack.Count(), CAIActionStack::kLevels);
}

TEST_F(ActionStackTest, AnActionThatClearsOrPopsTheStackFromItsUpdateIsFreedAfterTheRun) {
  struct Case {
    const char* name;
    std::function<void(CAIActionStack&)> act;
    bool followerActs;
    const char* log;
    int32_t left;
  };
  // A level that is not running is deleted inside the callback, the running chain only after the
  // run is done with it: when f clears, the log reads h0 f0, then n~ from Clear, then h~ f~. When
  // the head is the one to act, f gets no update at all.
  const Case cases[] = {
      {"a follower clears", [](CAIActionStack& s) { s.Clear(); }, true, "h0 f0 n~ h~ f~", 0},
      {"the head clears", [](CAIActionStack& s) { s.Clear(); }, false, "h0 n~ h~ f~", 0},
      {"the head pops itself", [](CAIActionStack& s) { s.PopFront(); }, false, "h0 h~ f~", 1},
      {"a follower keeps the front", [](CAIActionStack& s) { s.KeepFront(); }, true,
       "h0 f0 n~", 1},
  };
  for (const Case& c : cases) {
    auto* head = new Scripted("h", {true});
    auto* follower = new Scripted("f", {true});
    Scripted* actor = c.followerActs ? follower : head;
    // The lambda holds c by reference, which works because both Run and Clear come within the same
    // turn of the loop.
    actor->onUpdate = [this, &c] { c.act(stack); };
    stack.PushChain(head);
    stack.AppendToBack(follower);
    stack.PushChain(new Scripted("n", {true}));
    stack.Run(1.0f, nullptr);
    EXPECT_EQ(Joined(), c.log) << c.name;
    EXPECT_EQ(stack.Count(), c.left) << c.name;
    stack.Clear();
    gLog.clear();
  }
}

TEST_F(ActionStackTest, StateActionsTakeALevelEachAndAVoiceUnlessItIsNone) {
  CSoldierAI ai;
  ASSERT_NE(PushStateAction(&ai, nullptr, 0x11u, nullptr, kNoVoiceEvent), nullptr);
  EXPECT_EQ(ai.GetActionStack()->Level(0)->next, nullptr) << "event 34 speaks nothing";
  ASSERT_NE(PushStateAction(&ai, nullptr, 0x22u, nullptr, 7), nullptr);
  // From here on, stack names the soldier's own stack and hides the fixture's member, so TearDown
  // does not reach it and the test clears it itself.
  CAIActionStack& stack = *ai.GetActionStack();
  ASSERT_EQ(stack.Count(), 2);
  ASSERT_NE(stack.Level(1)->next, nullptr);
  EXPECT_EQ(stack.Level(1)->next->GetTypeCode(), AIActionCode::kVoice);
  EXPECT_EQ(static_cast<CAIVoiceAction*>(stack.Level(1)->next)->VoiceEvent(), 7u);
  EXPECT_EQ(QueueVoiceAction(nullptr, 7), nullptr);
  EXPECT_EQ(QueueVoiceAction(&ai, kNoVoiceEvent), nullptr);
  // The second state plays only after the first has ended.
  stack.Run(1.0f, &ai);
  EXPECT_EQ(stack.Count(), 1);
  EXPECT_EQ(static_cast<CAIStateAction*>(stack.Level(0))->PoseHash(), 0x22u);
  // A full stack makes no state action, and so no voice for another level.
  stack.Clear();
  // With no level free the state action is refused. A voice queued all the same would hang on the
  // last level's action, which the check of its next pointer rules out.
  for (int i = 0; i < CAIActionStack::kLevels; ++i) stack.PushChain(new Scripted("l", {true}));
  gLog.clear();
  EXPECT_EQ(PushStateAction(&ai, nullptr, 0x33u, nullptr, 7), nullptr);
  EXPECT_EQ(stack.Level(CAIActionStack::kLevels - 1)->next, nullptr);
  stack.Clear();
  gLog.clear();
}

TEST(ActionCodes, EachCodeSpellsItsFourLetters) {
  const std::pair<uint32_t, const char*> codes[] = {
      {AIActionCode::kDeath, "NDIE"},        {AIActionCode::kVoice, "AIDA"},
      {AIActionCode::kCoverVisibility, "CVTA"}, {AIActionCode::kFireBurst, "STAF"},
      {AIActionCode::kMoveFire, "LOCF"},     {AIActionCode::kWeaponChore, "WEAA"},
      {AIActionCode::kDeathPose, "VDAT"},    {AIActionCode::kState, "STAT"},
      {AIActionCode::kMountedGun, "MMGT"},   {AIActionCode::kLocomotion, "LOCO"},
      {AIActionCode::kRigAnimation, "PAAA"}, {AIActionCode::kTimerReset, "RTAA"},
      {AIActionCode::kGrenadeReturn, "PGAA"}, {AIActionCode::kGrenadeKick, "KGAA"},
  };
  for (const auto& [value, text] : codes) {
    // The first letter takes the highest byte: NDIE gives 0x4E, 0x44, 0x49, 0x45, so 0x4E444945.
    // Going through uint8_t keeps a char with its top bit set from being sign-extended over the
    // bytes above it.
    const uint32_t spelled = (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
                             (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
    EXPECT_EQ(value, spelled) << text;
  }
}

}  // namespace
}  // namespace action_stack_test
