// "ControllerTuningType" entries of level streams that the data-set generator writes
// (tools/datagen/controllertuning.py), read through the real resource stream reader into the
// player tuning block: both curves built at the entry's end, a pitch-only entry, two entries in
// one stream and across levels, a refused entry with a non-finite value, and the flag that the
// level's tuning node then honours.

#include <gtest/gtest.h>

#include <string>

#include "engine/name_registry.h"
#include "engine/resource_table.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_reading.h"
#include "platform/print.h"
#include "player/controller.h"
#include "player/player_tuning.h"

namespace {

class ControllerTuningStream : public ::testing::Test {
 protected:
  void SetUp() override {
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    Controller::Get().ResetForTest();
    Controller::RegisterTuningType();
    ResetPlayerTuning();
    consoleWasOn_ = PRINT_getdevice(kPrintDeviceConsole);
    PRINT_setdevice(kPrintDeviceConsole, true);
    PRINT_setchannel(kPrintChannelGeneral, true);
  }
  void TearDown() override {
    PRINT_setchannel(kPrintChannelGeneral, false);
    PRINT_setdevice(kPrintDeviceConsole, consoleWasOn_);
    Controller::UnregisterTuningType();
    Controller::Get().ResetForTest();
    ResetPlayerTuning();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
  }
  void ReadEntries(const std::string& entries) {
    output_.clear();
    data_.Generate("{\"level_a.str\": {\"stream\": {\"controller_tuning\": " + entries + "}}}");
    EXPECT_TRUE(streamtest::ReadStreamFile("level_a.str", &output_));
  }
  static void ExpectCurve(const TuningCurve& curve, float a, float b, float c) {
    const float x[5] = {0.0f, 0.4f, 0.7f, 0.99f, 1.0f};
    const float y[5] = {0.0f, a, b, c, 1.0f};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(curve.ControlPoint(i).x, x[i]) << i;
      EXPECT_EQ(curve.ControlPoint(i).y, y[i]) << i;
    }
  }
  int32_t Warnings() const {
    int32_t count = 0;
    for (size_t at = output_.find("WARNING"); at != std::string::npos;
         at = output_.find("WARNING", at + 1)) {
      ++count;
    }
    return count;
  }

  datagen::GeneratedDataRoot data_;
  std::string output_;
  bool consoleWasOn_ = false;
};

TEST_F(ControllerTuningStream, RegistrationMapsSlotZeroAndTheHandlerGoesAtShutdown) {
  EXPECT_EQ(Controller::Get().GetSlotPort(0), 0);
  EXPECT_EQ(Controller::Get().ActiveSlotCount(), 1);
  const uint32_t* keyRef = nullptr;
  EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey("ControllerTuningType").value, &keyRef),
            &Controller::Get().TuningHandler());
  Controller::UnregisterTuningType();
  EXPECT_NE(RQ::ResourceTypes_Find(RQ::NameKey("ControllerTuningType").value, &keyRef),
            &Controller::Get().TuningHandler());
  Controller::RegisterTuningType();
}

TEST_F(ControllerTuningStream, AnEntryBuildsBothCurvesAndTheFourValues) {
  ReadEntries(R"([{"name": "pad", "pitch": [0.3, 0.6, 0.95], "yaw": [0.35, 0.65, 0.97],
                   "words": {"31": 0.05, "32": 0.045, "60": 1.25, "61": 0.5}}])");
  const PlayerTuning& t = GetPlayerTuning();
  ExpectCurve(t.lookPitchCurve, 0.3f, 0.6f, 0.95f);
  ExpectCurve(t.lookYawCurve, 0.35f, 0.65f, 0.97f);
  EXPECT_EQ(t.kept031, 0.05f);
  EXPECT_EQ(t.kept032, 0.045f);
  EXPECT_EQ(t.kept060, 1.25f);
  EXPECT_EQ(t.kept061, 0.5f);
  EXPECT_EQ(t.curvesFromController, 1);
  EXPECT_EQ(Warnings(), 0);
}

TEST_F(ControllerTuningStream, APitchOnlyEntryLeavesTheYawsInnerPointsAtZero) {
  ReadEntries(R"([{"name": "pad", "pitch": [0.3, 0.6, 0.95]}])");
  const PlayerTuning& t = GetPlayerTuning();
  ExpectCurve(t.lookPitchCurve, 0.3f, 0.6f, 0.95f);
  ExpectCurve(t.lookYawCurve, 0.0f, 0.0f, 0.0f);
  const PlayerTuning defaults;
  EXPECT_EQ(t.kept031, defaults.kept031);  // not in the entry: untouched
  EXPECT_EQ(t.curvesFromController, 1);
}

TEST_F(ControllerTuningStream, EachEntryStartsFromZero) {
  // Two entries in one stream: the second, pitch only, keeps none of the first's yaw.
  ReadEntries(R"([{"name": "a", "pitch": [0.1, 0.2, 0.3], "yaw": [0.4, 0.5, 0.6]},
                  {"name": "b", "pitch": [0.7, 0.8, 0.9]}])");
  ExpectCurve(GetPlayerTuning().lookPitchCurve, 0.7f, 0.8f, 0.9f);
  ExpectCurve(GetPlayerTuning().lookYawCurve, 0.0f, 0.0f, 0.0f);
  // The next level's stream likewise.
  ReadEntries(R"([{"name": "c", "yaw": [0.4, 0.5, 0.6]}])");
  ExpectCurve(GetPlayerTuning().lookPitchCurve, 0.0f, 0.0f, 0.0f);
  ExpectCurve(GetPlayerTuning().lookYawCurve, 0.4f, 0.5f, 0.6f);
}

TEST_F(ControllerTuningStream, ANonFiniteValueRefusesTheEntryWithOneWarning) {
  ReadEntries(R"([{"name": "good", "pitch": [0.3, 0.6, 0.95], "yaw": [0.35, 0.65, 0.97]}])");
  for (const char* bad : {R"("nan")", R"("inf")", R"("-inf")"}) {
    SCOPED_TRACE(bad);
    ReadEntries(std::string(R"([{"name": "bad", "words": {"31": 9.0}, "pitch": [0.5, )") + bad +
                R"(, 0.9], "yaw": [)" + bad + R"(, 0.1, 0.2]}])");
    EXPECT_EQ(Warnings(), 1) << output_;
    EXPECT_NE(output_.find("ControllerTuningType"), std::string::npos);
    // The curves and the values stay as the good entry left them.
    ExpectCurve(GetPlayerTuning().lookPitchCurve, 0.3f, 0.6f, 0.95f);
    ExpectCurve(GetPlayerTuning().lookYawCurve, 0.35f, 0.65f, 0.97f);
    EXPECT_EQ(GetPlayerTuning().kept031, PlayerTuning().kept031);
  }
  // A good entry after a refused one is read.
  ReadEntries(R"([{"name": "bad", "yaw": ["nan"]}, {"name": "next", "pitch": [0.2, 0.4, 0.8]}])");
  EXPECT_EQ(Warnings(), 1);
  ExpectCurve(GetPlayerTuning().lookPitchCurve, 0.2f, 0.4f, 0.8f);
}

}  // namespace
