// The session's Lua interpreter on its own (Debian's Lua 5.1, the real one): expressions and
// state-choice chunks, the registration, the failure messages and inert functions, and the
// faults that scripts must not turn into a stopped or poisoned server: stale and wrong
// functions, precompiled chunks, endless loops, memory hogs and nested runs.

#include "ai/lua_bindings/lua_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "platform/heap.h"
#include "platform/print.h"
#include "player/character/character.h"
#include "system/memory_manager.h"

namespace lua_session_test {
namespace {

// An expression record over a text of its own (records point at their text, as a bank's do).
struct Expression {
  explicit Expression(std::string source) : text(std::move(source)) {
    record.name.text = text.data();
    record.name.length = static_cast<uint32_t>(text.size());
  }
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;
  std::string text;
  AnimExpressionRecord record;
};

float Evaluate(const Expression& expression, CCharacter* context = nullptr) {
  return EvaluateScriptExpression(context, expression.record, "test");
}

float EvaluateText(const std::string& text, CCharacter* context = nullptr) {
  Expression expression(text);
  return Evaluate(expression, context);
}

int32_t Choose(const std::string& chunk, CCharacter* context = nullptr) {
  return RunStateChoiceScript(context, chunk.data(), static_cast<uint32_t>(chunk.size()), "choice");
}

// The free bytes of the SYSTEM pool's heap where the pools back it (0 elsewhere).
uint64_t SystemPoolFreeBytes() {
  MemoryManager& manager = GetMemoryManager();
  if (manager.GetBacking() != MemoryManager::Backing::kPools) return 0;
  return ProgramHeaps().FreeBytes(manager.HeapId(kPoolSystem));
}

class LuaSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    RegisterLuaBindings();
    ASSERT_TRUE(LuaBindings_IsOpen());
  }
  void TearDown() override { CloseLuaBindings(); }
};

TEST_F(LuaSession, AnExpressionGivesItsNumberAndAnythingElseZero) {
  struct Row {
    const char* text;
    float value;
  };
  const Row rows[] = {
      {"1 + 2", 3.0f},
      {"undefinedName * 2", 0.0f},  // an undefined name reads as 0
      {"math.pi", 3.1415927f},
      {"2 ^ 10", 1024.0f},
      {"math.floor(-2.5)", -3.0f},
      {"math.max(1, 4, 2) - math.abs(-0.5)", 3.5f},
      {"'7'", 7.0f},  // a numeric string is a number
      {"3.4e38", 3.4e38f},
      {"'seven'", 0.0f},
      {"nil", 0.0f},
      {"true", 0.0f},
      {"{}", 0.0f},
      {"math.sin", 0.0f},
      {"1 / 0", 0.0f},
      {"-1 / 0", 0.0f},
      {"0 / 0", 0.0f},
      {"1e300", 0.0f},  // finite as a double, not as a float
      {"-1e39", 0.0f},
      {"math.floor(nil)", 0.0f},  // a failed call
      {"", 0.0f},                 // "return  end": nothing returned
  };
  for (const Row& row : rows) {
    const float value = EvaluateText(row.text);
    EXPECT_EQ(value, row.value) << row.text;
  }
}

TEST_F(LuaSession, ATextCompilesOnceForTheRecordItsCopiesAndItsTwins) {
  Expression sum("1 + 2");
  EXPECT_EQ(Evaluate(sum), 3.0f);
  EXPECT_NE(sum.record.cachedReference, 0u) << "the record keeps its reference";
  EXPECT_EQ(Evaluate(sum), 3.0f);
  EXPECT_EQ(LuaBindings_SessionCounts().compiled, 1u);
  // A graph task's copy of the record, taken before its first evaluation, and another record
  // of the same text: the same function.
  Expression twin("1 + 2");
  AnimExpressionRecord copy = twin.record;
  EXPECT_EQ(EvaluateScriptExpression(nullptr, copy, "copy"), 3.0f);
  EXPECT_EQ(Evaluate(twin), 3.0f);
  EXPECT_EQ(LuaBindings_SessionCounts().compiled, 1u);
  Expression other("1 + 3");
  EXPECT_EQ(Evaluate(other), 4.0f);
  EXPECT_EQ(LuaBindings_SessionCounts().compiled, 2u);
}

TEST_F(LuaSession, ABrokenTextIsReportedOnceAndNeverTakesTheFunctionAGoodOneLeft) {
  Expression good("7");
  EXPECT_EQ(Evaluate(good), 7.0f);
  Expression broken("7 +");
  Expression brokenTwin("7 +");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Evaluate(broken), 0.0f) << "not the good record's function";
  EXPECT_EQ(Evaluate(broken), 0.0f);
  EXPECT_EQ(Evaluate(brokenTwin), 0.0f);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[string \"test\"]:1: unexpected symbol near 'end'\n");
  EXPECT_EQ(Evaluate(good), 7.0f);
  // A text that compiles but leaves no function in luaBeastExpr (it overwrites it): none.
  Expression overwrite("0 end luaBeastExpr = 5 --");
  EXPECT_EQ(Evaluate(overwrite), 0.0f);
  EXPECT_EQ(Evaluate(good), 7.0f);
  EXPECT_EQ(LuaBindings_SessionCounts().compiled, 1u);
}

TEST_F(LuaSession, APrecompiledChunkIsRefusedAndNeverLoaded) {
  // The head of a chunk that Lua 5.1's compiler writes; loaded, it would be run.
  const std::string chunk("\x1bLuaQ\x00\x01\x04\x08\x04\x08\x00", 12);
  Expression record(chunk);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Evaluate(record), 0.0f);
  EXPECT_EQ(Evaluate(record), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "LuaBindings - 'test': a precompiled chunk is refused\n");
  EXPECT_EQ(Choose(chunk), 0);
  EXPECT_EQ(Choose(chunk), 0);
  const LuaSessionCounts counts = LuaBindings_SessionCounts();
  EXPECT_EQ(counts.refused, 3u) << "the record once, the state choice at every run";
  EXPECT_EQ(counts.compiled, 0u);
}

TEST_F(LuaSession, AStateChoiceIsTheLastNumberSetAndZeroWithoutOne) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Row {
    const char* chunk;
    int32_t choice;
  };
  const Row rows[] = {
      {"", 0},
      {"local x = 1", 0},
      {"SetStateChoice(2.9)", 2},
      {"SetStateChoice(-2.9)", -2},
      {"SetStateChoice('3')", 3},
      {"SetStateChoice(0 / 0)", 0},
      {"SetStateChoice(1e300)", kMax},
      {"SetStateChoice(-1e300)", kMin},
      {"SetStateChoice(1 / 0)", kMax},
      {"SetStateChoice(2147483647.5)", kMax},
      {"SetStateChoice(1) SetStateChoice(4)", 4},
      {"SetStateChoice(5) SetStateChoice()", 5},  // the error ends the chunk: 5 stays
      {"SetStateChoice(6) SetStateChoice('x')", 6},
      {"SetStateChoice(7) undefinedName()", 7},   // calling the number 0
      {"SetStateChoice(8) x = (", 0},             // never loaded
      {"if GetStateVariable('x') == 0 then SetStateChoice(9) end", 9},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Choose(row.chunk), row.choice) << row.chunk;
  }
  // Each run starts from 0.
  EXPECT_EQ(Choose("SetStateChoice(3)"), 3);
  EXPECT_EQ(Choose(""), 0);
  // Only a number or a numeric string; the chunk's own errors are not reported.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Choose("SetStateChoice(1) SetStateChoice(true)"), 1);
  EXPECT_EQ(Choose("x = ("), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A text run while its expression compiles: "luaBeastExpr = function() return 0 end <call> --"
// calls the function at once, and a failure's message goes to standard error as it is.
std::string MessageOfCall(const std::string& call) {
  testing::internal::CaptureStderr();
  EvaluateText("0 end " + call + " --");
  return testing::internal::GetCapturedStderr();
}

TEST_F(LuaSession, EachArgumentErrorRaisesItsBareMessage) {
  const std::string setChoice = "Incorrect argument to function 'SetStateChoice'\n";
  struct Row {
    const char* call;
    std::string message;  // empty: the call passes
  };
  const Row rows[] = {
      {"SetStateChoice()", setChoice},
      {"SetStateChoice(1, 2)", setChoice},
      {"SetStateChoice('x')", setChoice},
      {"SetStateChoice({})", setChoice},
      {"SetStateChoice(1)", ""},
      {"GetStateVariable()", "Incorrect argument to function 'GetStateVariable'\n"},
      {"GetStateVariable({})", "Parameter passed to 'GetStateVariable' should be string\n"},
      {"GetStateVariable(nil)", "Parameter passed to 'GetStateVariable' should be string\n"},
      {"GetStateVariable(5)", ""},  // a number passes the string test
      {"GetStateVariable('a', {})", ""},
      {"StartScriptDeath()", "Incorrect argument to function 'StartScriptDeath'\n"},
      {"StartScriptDeath(true)", "Parameter passed to 'StartScriptDeath' should be string\n"},
      {"StartScriptDeath('NoSuchClass')", ""},
      {"GetPlayerWeaponHasUpgrade()", "Incorrect argument to function 'GetAnimationSelector'\n"},
      {"GetPlayerWeaponHasUpgrade(GetCorePose)",
       "Parameter passed to 'GetAnimationSelector' should be string\n"},
      {"GetRigHasFullVisibility()", "Incorrect argument to function 'GetRigHasFullVisibility'\n"},
      {"GetRigHasFullVisibility({})",
       "Parameter passed to 'GetRigHasFullVisibility' should be string\n"},
      {"NPCDescribeBlock()", "Incorrect argument to function 'LUANPCDescribeBlock'\n"},
      {"NPCDescribeBlock('a', 'b')", "Incorrect argument to function 'LUANPCDescribeBlock'\n"},
      {"NPCDescribeBlock({})",
       "Parameter passed to 'LUANPCDescribeBlock' should be string [name of player block "
       "animation]\n"},
      {"NPCDescribeBlock(3)", ""},
      {"NPCDescribeHitReaction()", "Incorrect argument to function 'LUANPCDescribeHitReaction'\n"},
      {"NPCDescribeHitReaction('a', 'b')",
       "Incorrect argument to function 'LUANPCDescribeHitReaction'\n"},
      {"NPCDescribeHitReaction(false)",
       "Parameter passed to 'LUANPCDescribeHitReaction' should be string [name of player hit "
       "reaction animation]\n"},
      {"RegisterMeleeAnim({}, 1, nil)", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MessageOfCall(row.call), row.message) << row.call;
  }
}

TEST_F(LuaSession, TheInertFunctionsGiveTheirLastArgumentOrThemselves) {
  const char* const inert[] = {"GetPlayerWeaponState",     "GetPlayerWeaponCondtion",
                               "GetPlayerWeaponHand",      "GetPlayerWeaponAnimIndex",
                               "GetPlayerWeaponIsDualReload", "GetPlayerAttachingUpgrade"};
  for (const char* name : inert) {
    const std::string f = name;
    EXPECT_EQ(EvaluateText(f + "(7)"), 7.0f) << name;
    EXPECT_EQ(EvaluateText(f + "(1, 'a', 9)"), 9.0f) << name;
    EXPECT_EQ(EvaluateText(f + "('5')"), 5.0f) << name;
    EXPECT_EQ(EvaluateText("(" + f + "() == " + f + ") and 1 or 0"), 1.0f) << name;
    EXPECT_EQ(EvaluateText(f + "()"), 0.0f) << name << ": a function is no number";
  }
}

TEST_F(LuaSession, FiftyTwoGameFunctionsAndOnlyTheMathLibraryAreRegistered) {
  // The order of registration, as the bindings' table gives it.
  const std::vector<std::string> expected = {
      "SetStateChoice", "GetWeaponType", "GetMPWeaponType", "GetBulletType", "GetHitLocation",
      "GetFireAnimation", "GetHitIntensity", "GetHitDamage", "GetHitDirection", "GetHitType",
      "GetHealthPercentage", "GetHealthState", "GetTargetIsBelow", "GetStateVariable",
      "StartScriptDeath", "RegisterMeleeAnim", "NPCDescribeBlock", "NPCDescribeHitReaction",
      "NPCGetCorePose", "GetCorePose", "GetPlayerWeaponState", "GetPlayerWeaponCondtion",
      "GetPlayerWeaponHand", "GetPlayerWeaponAnimIndex", "GetPlayerWeaponIsDualReload",
      "GetPlayerWeaponHasUpgrade", "GetPlayerAttachingUpgrade", "GetMMGBlendParamX",
      "GetMMGBlendParamY", "GetPlayerSpeed", "GetPlayerHeadTurn", "GetPlayerHeadLook",
      "GetPlayerStrafe", "GetPlayerTurnSpeed", "GetPlayerLookSpeed", "GetPlayerHitReactionBlend",
      "GetMPAvatarSpeed", "GetMPAvatarPeek", "GetMPAvatarLean", "GetMPAvatarHitDirection",
      "GetMPAvatarMoveGroupBlend", "GetPlayerMMGControllerX", "GetPlayerMMGControllerZ",
      "GetMPAvatarStrafingDirection", "GetMPAvatarFwdBckBlend", "GetMPAvatarFwdBlend",
      "GetMPAvatarBckBlend", "GetMPAvatarIdleMvBlend", "GetRigHasFullVisibility", "GetIsNemesis",
      "GetRallyModeActive", "GetAirDropRigType"};
  size_t count = 0;
  const char* const* names = LuaBindings_FunctionNames(&count);
  ASSERT_EQ(count, expected.size());
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(names[i], expected[i]) << i;
    // A name the scripts never defined reads as 0; a registered one is a function.
    EXPECT_EQ(EvaluateText("type(" + expected[i] + ")"), 0.0f) << "no base library";
    EXPECT_EQ(EvaluateText("(" + expected[i] + " ~= 0) and 1 or 0"), 1.0f) << expected[i];
  }
  EXPECT_EQ(EvaluateText("(GetCorePose == NPCGetCorePose) and 1 or 0"), 1.0f);
  EXPECT_EQ(EvaluateText("(math ~= 0) and 1 or 0"), 1.0f);
  for (const char* absent : {"print", "pcall", "type", "string", "table", "io", "os", "debug",
                             "coroutine", "require", "loadstring", "dofile", "setmetatable",
                             "collectgarbage", "_G", "_ALERT", "LUA_getglobal"}) {
    EXPECT_EQ(EvaluateText(std::string("(") + absent + " ~= 0) and 1 or 0"), 0.0f) << absent;
  }
}

TEST_F(LuaSession, OutsideASessionEveryRunAnswersZero) {
  CloseLuaBindings();
  EXPECT_FALSE(LuaBindings_IsOpen());
  EXPECT_EQ(LuaBindings_HeapBytes(), 0u);
  Expression sum("1 + 2");
  EXPECT_EQ(Evaluate(sum), 0.0f);
  EXPECT_EQ(sum.record.cachedReference, 0u) << "nothing cached without an interpreter";
  EXPECT_EQ(Choose("SetStateChoice(3)"), 0);
  CloseLuaBindings();  // closing twice is harmless
  RegisterLuaBindings();
  EXPECT_EQ(Evaluate(sum), 3.0f);
}

TEST_F(LuaSession, TheCloseSaysWhatTheSessionCompiledRefusedAndStopped) {
  const bool general = PRINT_getchannel(kPrintChannelGeneral);
  PRINT_setchannel(kPrintChannelGeneral, true);
  EXPECT_EQ(EvaluateText("1 + 2"), 3.0f);
  EXPECT_EQ(EvaluateText("2 + 2"), 4.0f);
  EXPECT_EQ(EvaluateText(std::string("\x1b", 1)), 0.0f);
  EXPECT_EQ(Choose("SetStateChoice(1) while true do end"), 1);
  testing::internal::CaptureStdout();
  CloseLuaBindings();
  const std::string closed = testing::internal::GetCapturedStdout();
  EXPECT_NE(closed.find(": 2 expressions compiled, 1 chunks refused, 1 runs stopped\n"),
            std::string::npos)
      << closed;
  EXPECT_EQ(closed.rfind("LuaBindings - session ", 0), 0u) << closed;
  // A session that ran nothing says nothing.
  RegisterLuaBindings();
  testing::internal::CaptureStdout();
  CloseLuaBindings();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  PRINT_setchannel(kPrintChannelGeneral, general);
  RegisterLuaBindings();
}

TEST_F(LuaSession, EachSessionCompilesAfreshAndAStaleReferenceCallsNothingElse) {
  Expression first("1 + 2");
  EXPECT_EQ(Evaluate(first), 3.0f);
  const uintptr_t firstSession = first.record.cachedReference;
  CloseLuaBindings();
  RegisterLuaBindings();
  EXPECT_EQ(LuaBindings_SessionCounts().compiled, 0u) << "the counts start again";
  // The new session's first function takes the registry slot the old one had.
  Expression second("40");
  EXPECT_EQ(Evaluate(second), 40.0f);
  EXPECT_EQ(Evaluate(first), 3.0f) << "compiled again, not the slot's new function";
  EXPECT_NE(first.record.cachedReference, firstSession);
  EXPECT_EQ(LuaBindings_SessionCounts().compiled, 2u);
  // Opening over an open session closes it first.
  RegisterLuaBindings();
  EXPECT_EQ(Evaluate(second), 40.0f);
  EXPECT_EQ(LuaBindings_SessionCounts().compiled, 1u);
}

TEST_F(LuaSession, AnEndlessLoopIsStoppedOnceAndTheNextRunWorks) {
  Expression endless("(function() while true do end end)()");
  Expression endlessTwin("(function() while true do end end)()");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Evaluate(endless), 0.0f);
  EXPECT_EQ(Evaluate(endless), 0.0f);
  EXPECT_EQ(Evaluate(endlessTwin), 0.0f) << "the text stays stopped for its twin";
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "WARNING: LuaBindings - the expression '(function() while true do end end)()' of "
            "'test' stopped (its instruction budget was spent); it answers 0 for the rest of the "
            "session\n");
  EXPECT_EQ(LuaBindings_SessionCounts().stopped, 1u);
  EXPECT_EQ(EvaluateText("2 * 3"), 6.0f);
  // While compiling, and in a state choice (whose choice so far stands).
  testing::internal::CaptureStdout();
  EXPECT_EQ(EvaluateText("0 end while true do end --"), 0.0f);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("instruction budget"), std::string::npos);
  EXPECT_EQ(Choose("SetStateChoice(4) while true do end"), 4);
  EXPECT_EQ(Choose("SetStateChoice(5)"), 5);
  EXPECT_EQ(LuaBindings_SessionCounts().stopped, 3u);
  // A loop well within the budget runs to its end.
  EXPECT_EQ(EvaluateText("(function() local s = 0 for i = 1, 1000 do s = s + i end return s end)()"),
            500500.0f);
}

TEST_F(LuaSession, AHogStaysWithinItsShareAndThePoolComesBackAfterTheClose) {
  CloseLuaBindings();
  const uint64_t freeBefore = SystemPoolFreeBytes();
  RegisterLuaBindings();
  const size_t opened = LuaBindings_HeapBytes();
  EXPECT_GT(opened, 0u);
  EXPECT_LT(opened, kLuaHeapShare);
  Expression hog("(function() local s = 'x' while true do s = s .. s end end)()");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Evaluate(hog), 0.0f);
  EXPECT_EQ(Evaluate(hog), 0.0f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("it asked for more memory than the interpreter's share"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("WARNING"), out.rfind("WARNING")) << "one line: " << out;
  EXPECT_EQ(LuaBindings_SessionCounts().stopped, 1u);
  EXPECT_LE(LuaBindings_HeapBytes(), kLuaHeapShare);
  EXPECT_LT(LuaBindings_HeapBytes(), opened + 16 * 1024) << "its garbage went at once";
  // A table that grows without end, in a state choice; then the interpreter still works.
  EXPECT_EQ(Choose("SetStateChoice(2) local t = {} local i = 1 while true do t[i] = 'v' .. i i = i + 1 end"), 2);
  EXPECT_EQ(EvaluateText("1 + 1"), 2.0f);
  EXPECT_EQ(Choose("SetStateChoice(3)"), 3);
  CloseLuaBindings();
  EXPECT_EQ(LuaBindings_HeapBytes(), 0u);
  EXPECT_EQ(SystemPoolFreeBytes(), freeBefore) << "every block went back to the SYSTEM pool";
}

// A character whose script variables run scripts of their own: "inner" runs a state choice
// and an expression for another character; any other name is the character's value.
class Nesting final : public CCharacter {
 public:
  float GetScriptVariable(uint32_t hash) override {
    if (hash != Crc32String("inner") || other == nullptr) return value;
    static const char kChunk[] = "SetStateChoice(probe)";
    const int32_t choice = ::RunStateChoiceScript(other, kChunk, sizeof kChunk - 1, "nested");
    return static_cast<float>(choice) + ::EvaluateScriptExpression(other, expression->record, "n");
  }
  float value = 0.0f;
  Nesting* other = nullptr;
  const Expression* expression = nullptr;
};

TEST_F(LuaSession, ARunInsideAGameFunctionKeepsTheOuterRunsContextAndChoice) {
  Expression innerExpression("probe + 1");
  Nesting inner;
  inner.value = 1000.0f;
  Nesting outer;
  outer.value = 100.0f;
  outer.other = &inner;
  outer.expression = &innerExpression;
  // inner = 1000 (its choice) + 1001 (its expression); probe afterwards reads the outer one.
  EXPECT_EQ(Choose("SetStateChoice(1) local a = inner SetStateChoice(a + probe)", &outer), 2101);
  EXPECT_EQ(Choose("SetStateChoice(1) local a = inner", &outer), 1) << "the nested choice is its own";
  Expression outerExpression("inner + probe");
  EXPECT_EQ(Evaluate(outerExpression, &outer), 2101.0f);
  // An endless nested run spends the outer run's budget: both stop.
  Expression endless("(function() while true do end end)()");
  Nesting looping;
  looping.other = &inner;
  looping.expression = &endless;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Choose("SetStateChoice(6) local a = inner SetStateChoice(7)", &looping), 6);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Choose("SetStateChoice(probe)", &outer), 100) << "and the next run works";
}

}  // namespace
}  // namespace lua_session_test
