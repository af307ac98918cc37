// Action text against recording actions: the grammar of a line (the name at spaces only,
// parameters at spaces and commas, at most 11, the actions' count limits), a text's lines in
// order among bad ones, the 511-character cut, property parameters and the literal numbers,
// the nesting limit, and the keyed registries a smart object's sounds and lights stand in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smart_object/smart_object_registries.h"
#include "smart_object/smart_object_services.h"
#include "smart_object_fixture.h"

namespace {

using sotest::PlacedTest;
using sotest::RecordingAction;

std::vector<std::string> Given(const RecordingAction::Call& call) {
  std::vector<std::string> given;
  for (const std::string& p : call.params) {
    if (p != "<null>") given.push_back(p);
  }
  return given;
}

TEST(SmartObjectActionLines, TheGrammarSplitsNamesAtSpacesAndParametersAtSpacesAndCommas) {
  RecordingAction any("Rec", 0, 11);
  RecordingAction two("Two", 1, 2);
  const std::string twelve = "Rec 1 2 3 4 5 6 7 8 9 10 11 12";
  const std::string longLine = "Rec " + std::string(600, 'x');
  struct Row {
    std::string line;
    int32_t result;
    const RecordingAction* action;
    std::vector<std::string> params;
  };
  const Row rows[] = {
      {"Rec a b", 0, &any, {"a", "b"}},
      {"Rec", 0, &any, {}},
      // A comma right after the name belongs to the name.
      {"Rec,a b", -1, nullptr, {}},
      {"Rec a,b,,c  ,d", 0, &any, {"a", "b", "c", "d"}},
      {"   Rec   a ,  ", 0, &any, {"a"}},
      // The 12th parameter is not read.
      {twelve, 0, &any, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
      {"Two", -1, nullptr, {}},
      {"Two a", 0, &two, {"a"}},
      {"Two a,b", 0, &two, {"a", "b"}},
      {"Two a b c", -1, nullptr, {}},
      {"", -1, nullptr, {}},
      {"     ", -1, nullptr, {}},
      {"rec a", -1, nullptr, {}},
      {"Missing a", -1, nullptr, {}},
      // At most 511 characters of a line are read.
      {longLine, 0, &any, {std::string(507, 'x')}},
  };
  for (const Row& row : rows) {
    any.calls.clear();
    two.calls.clear();
    EXPECT_EQ(ExecuteActionLine(nullptr, row.line.c_str()), row.result) << row.line;
    const std::size_t anyCalls = row.action == &any ? 1 : 0;
    const std::size_t twoCalls = row.action == &two ? 1 : 0;
    ASSERT_EQ(any.calls.size(), anyCalls) << row.line;
    ASSERT_EQ(two.calls.size(), twoCalls) << row.line;
    if (row.action != nullptr) {
      const RecordingAction::Call& call = row.action == &any ? any.calls[0] : two.calls[0];
      EXPECT_EQ(Given(call), row.params) << row.line;
      // Parameters beyond the count are null.
      for (std::size_t i = row.params.size(); i < call.params.size(); ++i) {
        EXPECT_EQ(call.params[i], "<null>") << row.line;
      }
    }
  }
}

TEST(SmartObjectActionLines, ATextRunsEachLineInOrderEvenAfterABadOne) {
  RecordingAction first("First", 0, 3);
  RecordingAction second("Second", 1, 1);
  RunActionText(nullptr, "First 1\n\nSecond\nNope at all\nSecond 2\nFirst 3,4");
  ASSERT_EQ(first.calls.size(), 2u);
  ASSERT_EQ(second.calls.size(), 1u);
  EXPECT_EQ(Given(first.calls[0]), std::vector<std::string>{"1"});
  EXPECT_EQ(Given(second.calls[0]), std::vector<std::string>{"2"});
  EXPECT_EQ(Given(first.calls[1]), (std::vector<std::string>{"3", "4"}));
  // Absent text, and text of line feeds only, run nothing.
  RunActionText(nullptr, nullptr);
  RunActionText(nullptr, "\n\n\n");
  EXPECT_EQ(first.calls.size(), 2u);
}

TEST(SmartObjectActionLines, LiteralNumbersWrapAt32BitsAndNonFiniteFloatsReadZero) {
  struct IntRow {
    const char* text;
    int32_t value;
  };
  const IntRow ints[] = {{"12", 12},         {"12abc", 12},   {"-5", -5},
                         {"+7", 7},          {"abc", 0},      {"4294967297", 1},
                         {"2147483648", INT32_MIN}, {"", 0}};
  for (const IntRow& row : ints) EXPECT_EQ(SmartObjectText_ToInt(row.text), row.value) << row.text;
  struct FloatRow {
    const char* text;
    float value;
  };
  const FloatRow floats[] = {{"2.5", 2.5f}, {"3.5x", 3.5f}, {"-0.25", -0.25f}, {"x", 0.0f},
                             {"inf", 0.0f}, {"nan", 0.0f},  {"1e40", 0.0f}};
  for (const FloatRow& row : floats) {
    EXPECT_FLOAT_EQ(SmartObjectText_ToFloat(row.text), row.value) << row.text;
  }
}

TEST_F(PlacedTest, AtParametersReadThePlacedEntrysPropertiesAndOthersAreLiteral) {
  CSmartObjectSpawner spawner(Placed(0));
  auto* object = new CSmartObject();
  object->BindToPlacedObject(&spawner);
  EXPECT_STREQ(SmartObjectParam_Text(object, "@Name"), "lid");
  EXPECT_STREQ(SmartObjectParam_Text(object, "Name"), "Name");
  EXPECT_STREQ(SmartObjectParam_Text(object, "@Nope"), "");
  EXPECT_EQ(SmartObjectParam_Int(object, "@Count"), 42);
  EXPECT_EQ(SmartObjectParam_Int(object, "@Nope"), 0);
  EXPECT_EQ(SmartObjectParam_Int(object, "17"), 17);
  EXPECT_FLOAT_EQ(SmartObjectParam_Float(object, "@Speed"), 2.5f);
  EXPECT_FLOAT_EQ(SmartObjectParam_Float(object, "@Nope"), 0.0f);
  const FlexPropList* targets = SmartObjectParam_List(object, "@Targets");
  ASSERT_NE(targets, nullptr);
  ASSERT_EQ(targets->count, 3);
  EXPECT_EQ(targets->ids[2], 9u);
  const FlexPropList* none = SmartObjectParam_List(object, "@Nope");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->count, 0);
  // A list must be named by a property.
  EXPECT_EQ(SmartObjectParam_List(object, "Targets"), nullptr);
  // The object's name is its placed entry's.
  EXPECT_STREQ(object->GetName(), "crate");
  // Without a spawner every property reads its default.
  CSmartObject loose;
  EXPECT_STREQ(SmartObjectParam_Text(&loose, "@Name"), "");
  EXPECT_EQ(SmartObjectParam_Int(&loose, "@Count"), 0);
  EXPECT_STREQ(loose.GetName(), "");
  delete object;
}

// An action that runs the text it belongs to again: a transition whose action sends its own
// event would recurse without end.
const char* gSelfText = "Again";
int gAgainCalls = 0;

TEST(SmartObjectActionLines, ActionTextNestsAtMostSixteenDeepWithOneWarningPerLevel) {
  PRINT_setchannel(kPrintChannelGeneral, true);
  RecordingAction again("Again", 0, 0);
  again.onExecute = [](CSmartObject* object, const char* const*) {
    ++gAgainCalls;
    RunActionText(object, gSelfText);
  };
  gAgainCalls = 0;
  testing::internal::CaptureStdout();
  RunActionText(nullptr, gSelfText);
  RunActionText(nullptr, gSelfText);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gAgainCalls, 2 * kSmartObjectActionTextDepth);
  EXPECT_EQ(out.find("WARNING: CSmartObject - action text nested 16 deep"), 0u) << out;
  EXPECT_EQ(out.find("WARNING", 1), std::string::npos) << out;
  // The next level warns again; the depth is back to 0 after each run.
  SmartObjectActionText_NewLevel();
  testing::internal::CaptureStdout();
  RunActionText(nullptr, gSelfText);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gAgainCalls, 3 * kSmartObjectActionTextDepth);
  EXPECT_NE(out.find("WARNING"), std::string::npos);
  SmartObjectActionText_NewLevel();
  PRINT_setchannel(kPrintChannelGeneral, false);
}

TEST(SmartObjectActionRegistry, ActionsAreFoundByTheExactNameHashUntilTheyGo) {
  const int32_t before = SmartObjectActions_Count();
  {
    RecordingAction action("Timer", 2, 2);
    EXPECT_EQ(SmartObjectActions_Find(Crc32String("Timer")), &action);
    EXPECT_EQ(SmartObjectActions_Find(Crc32String("timer")), nullptr);
    // A second action under the same id leaves the first one registered.
    {
      RecordingAction twin("Timer", 0, 0);
      EXPECT_EQ(SmartObjectActions_Find(Crc32String("Timer")), &action);
    }
    EXPECT_EQ(SmartObjectActions_Find(Crc32String("Timer")), &action);
    EXPECT_EQ(SmartObjectActions_Count(), before + 1);
  }
  EXPECT_EQ(SmartObjectActions_Find(Crc32String("Timer")), nullptr);
  EXPECT_EQ(SmartObjectActions_Count(), before);
}

class RecordingSmartObjectServices : public SmartObjectServices {
 public:
  void StopSound(uintptr_t handle) override { stopped.push_back(handle); }
  void ReleaseLight(uintptr_t light) override { released.push_back(light); }
  std::vector<uintptr_t> stopped, released;
};

TEST(SmartObjectRegistries, PairsAreKeptByKeyThenObjectAndFoundExactly) {
  SmartObjectRegistry registry;
  registry.Reserve(4);
  const auto* a = reinterpret_cast<const CSmartObject*>(uintptr_t{0x1000});
  const auto* b = reinterpret_cast<const CSmartObject*>(uintptr_t{0x2000});
  registry.GetOrInsert(7, b) = 70;
  registry.GetOrInsert(3, b) = 30;
  registry.GetOrInsert(7, a) = 71;
  EXPECT_EQ(registry.GetOrInsert(3, b), 30u);  // found, not inserted again
  ASSERT_EQ(registry.Count(), 3);
  EXPECT_EQ(registry.At(0).key, 3u);
  EXPECT_EQ(registry.At(1).object, a);
  EXPECT_EQ(registry.At(2).object, b);
  EXPECT_TRUE(registry.Contains(7, a));
  EXPECT_FALSE(registry.Contains(3, a));
  EXPECT_EQ(registry.GetOrInsert(9, a), 0u);  // a new pair's value is 0
  EXPECT_EQ(registry.Remove(7, b), 70u);
  EXPECT_EQ(registry.Remove(7, b), 0u);
  EXPECT_EQ(registry.Remove(5, a), 0u);
  EXPECT_EQ(registry.Count(), 3);
  registry.Free();
  EXPECT_EQ(registry.Count(), 0);
  EXPECT_EQ(registry.Reserved(), 0);
}

TEST(SmartObjectRegistries, AnObjectsEntriesGoWithItsSoundsStoppedAndLightsReleased) {
  RecordingSmartObjectServices services;
  SetSmartObjectServices(&services);
  SmartObjectRegistries_Reserve();
  EXPECT_EQ(SmartObjectRegistries_Get(SmartObjectRegistryKind::kSound).Reserved(), 50);
  EXPECT_EQ(SmartObjectRegistries_Get(SmartObjectRegistryKind::kEffectsB).Reserved(), 100);
  {
    CSmartObject gone;
    CSmartObject stays;
    SmartObjectRegistry& sounds = SmartObjectRegistries_Get(SmartObjectRegistryKind::kSound);
    SmartObjectRegistry& lights = SmartObjectRegistries_Get(SmartObjectRegistryKind::kLight);
    sounds.GetOrInsert(1, &gone) = 11;
    sounds.GetOrInsert(2, &gone) = 12;
    sounds.GetOrInsert(1, &stays) = 13;
    lights.GetOrInsert(5, &gone) = 0xABC0;
    SmartObjectRegistries_Get(SmartObjectRegistryKind::kEffectsA).GetOrInsert(4, &gone) = 1;
    // The destructor drops its own entries only, so a reused pool element inherits none.
    gone.~CSmartObject();
    new (&gone) CSmartObject();
    EXPECT_EQ(services.stopped, (std::vector<uintptr_t>{11, 12}));
    EXPECT_EQ(services.released, std::vector<uintptr_t>{0xABC0});
    EXPECT_FALSE(sounds.Contains(1, &gone));
    EXPECT_TRUE(sounds.Contains(1, &stays));
    EXPECT_EQ(SmartObjectRegistries_Get(SmartObjectRegistryKind::kEffectsA).Count(), 0);
    // A level load drops the rest without stopping anything.
    SmartObjectRegistries_LevelReset();
    EXPECT_EQ(sounds.Count(), 0);
    EXPECT_EQ(services.stopped.size(), 2u);
  }
  SetSmartObjectServices(nullptr);
  EXPECT_FALSE(SmartObjectServicesInstalled());
}

}  // namespace
