// The data set generator's expression bank (the committed fuzz seed lua_expressions.bnk, from
// tools/datagen's Lua texts) read by the real bank loader and played on the real blend tasks
// with a skinned character as the graph's owner and the Lua hooks installed: the loader's
// parameter records carry the texts, every blend reads its expression through the character's
// slot, and the faults among them (a text that does not compile, an endless loop, a memory hog
// and a precompiled chunk) each cost one line and one count per session, however many tasks
// copy their record and however many frames they play.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/lua_bindings/lua_bindings.h"
#include "anim/anim_context.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/bank_state.h"
#include "anim/character_operations.h"
#include "anim/level_anim.h"
#include "anim/operation_tasks.h"
#include "anim/skeleton.h"
#include "anim/anim_test_data.h"
#include "player/character/character.h"
#include "player/character/character_hooks.h"
#include "system/memory_manager.h"

namespace lua_datagen_bank_test {
namespace {

namespace kc = Kesta::Character;

struct PlayingContext : AnimContext {
  void NotifyCurrentLayer() override {}
};

// The expression of the entry's blend, as the loader read it.
const AnimExpressionRecord* BlendParameter(const kc::State& bank, const char* entry) {
  const int32_t index = bank.FindEntry(entry);
  if (index < 0) return nullptr;
  const auto* compound = dynamic_cast<const kc::CompoundOperation*>(bank.EntryOperation(static_cast<uint32_t>(index)));
  if (compound == nullptr) return nullptr;
  const auto* blend = dynamic_cast<const kc::PhaseMatchedLinearBlendOperator*>(compound->GetOperator());
  return blend != nullptr && blend->ParameterCount() == 1 ? &blend->Parameter(0) : nullptr;
}

class LuaDatagenBank : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    world_.Start("lua_expressions.bnk", "lua_expressions", "three_joints.skl");
    ASSERT_FALSE(HasFatalFailure());
    instance_.SetSkeleton(world_.skeleton.get());
    RegisterLuaBindings();
    ASSERT_TRUE(LuaBindings_IsOpen());
    CharacterHooks_SetScriptHooks(&LuaBindings_CharacterScriptHooks());
  }
  void TearDown() override {
    CharacterHooks_SetScriptHooks(nullptr);
    CloseLuaBindings();
    world_.Stop();
  }

  BankWorld world_;
  kc::SkeletonInstance instance_;
};

TEST_F(LuaDatagenBank, TheLoadedRecordsCarryTheTextsAndGiveTheirValues) {
  const kc::State& bank = *world_.bank.get();
  struct Row {
    const char* entry;
    const char* text;
    float value;
  };
  const Row rows[] = {{"sum", "1 + 2", 3.0f},
                      {"pi", "math.pi * 2 ^ 2", 12.566371f},
                      {"undefined", "undefinedName * 2", 0.0f},
                      {"forward", "GetMPAvatarFwdBlend()", 0.0f},  // no avatar body here
                      {"speed", "GetMPAvatarSpeed()", 0.0f},
                      {"peek", "GetMPAvatarPeek()", 0.0f}};
  CSkinnedCharacter character;
  for (const Row& row : rows) {
    const AnimExpressionRecord* record = BlendParameter(bank, row.entry);
    ASSERT_NE(record, nullptr) << row.entry;
    EXPECT_EQ(std::string(record->name.text, record->name.length), row.text);
    EXPECT_EQ(record->cachedReference, 0u) << "nothing cached at load";
    EXPECT_FLOAT_EQ(character.EvaluateParameter(*record, row.entry), row.value) << row.entry;
  }
  const AnimExpressionRecord* precompiled = BlendParameter(bank, "precompiled");
  ASSERT_NE(precompiled, nullptr);
  ASSERT_GT(precompiled->name.length, 0u);
  EXPECT_EQ(static_cast<unsigned char>(precompiled->name.text[0]), 0x1Bu) << "the generator's chunk";
  testing::internal::CaptureStderr();
  EXPECT_EQ(character.EvaluateParameter(*precompiled, "precompiled"), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "LuaBindings - 'precompiled': a precompiled chunk is refused\n");
  EXPECT_EQ(LuaBindings_SessionCounts().refused, 1u);
}

TEST_F(LuaDatagenBank, PlayedTasksAskTheirOwnerAndEachFaultCostsOnceASession) {
  const kc::State& bank = *world_.bank.get();
  CSkinnedCharacter character;
  for (int session = 0; session < 2; ++session) {
    if (session == 1) {
      CloseLuaBindings();
      RegisterLuaBindings();
    }
    PlayingContext context;
    context.m_owner = &character;
    context.m_skeleton = &instance_;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
      AnimContextScope scope(&context);
      ASSERT_TRUE(scope.Pushed());
      // Two tasks of every entry (each holds copies of its records), a few frames each.
      for (int copy = 0; copy < 2; ++copy) {
        for (uint32_t i = 0; i < bank.EntryCount(); ++i) {
          PlaybackTask::TaskRef task = PlaybackTask::InstantiateOperation(bank.EntryOperation(i));
          ASSERT_TRUE(task) << bank.GetEntryName(i);
          kc::JointPose pose[kc::kPoseJoints];
          for (int frame = 0; frame < 3; ++frame) task->Advance(1.0f / 30.0f, pose);
        }
      }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    const LuaSessionCounts counts = LuaBindings_SessionCounts();
    // Every text but the broken and the precompiled one compiles (the endless and the hungry
    // one stop only when called).
    EXPECT_EQ(counts.compiled, 8u) << "session " << session;
    EXPECT_EQ(counts.refused, 1u) << "session " << session;
    EXPECT_EQ(counts.stopped, 2u) << "session " << session;
    // The broken text's message and the refusal, once each; the two stops, once each.
    EXPECT_EQ(err,
              "[string \"(unspecified)\"]:1: unexpected symbol near '+'\n"
              "LuaBindings - '(unspecified)': a precompiled chunk is refused\n")
        << "session " << session;
    size_t warnings = 0;
    for (size_t at = out.find("WARNING: LuaBindings"); at != std::string::npos;
         at = out.find("WARNING: LuaBindings", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, 2u) << out;
    EXPECT_NE(out.find("(function() while true do end end)()"), std::string::npos) << out;
    EXPECT_NE(out.find("more memory than the interpreter's share"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace lua_datagen_bank_test
