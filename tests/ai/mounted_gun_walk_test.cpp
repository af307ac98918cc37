// The mounted-gun tactic finding and walking to a gun on the data generator's firing range
// (tools/datagen/firing_range.py, its rig records with a definition of the mounted-gun kind
// added, read by the real rig handler, the regions as a level start hands them on), with a
// real soldier of the AI scene in a squad and real gun level objects whose rigs the handler
// makes: the nearest free gun within the squad's radius is chosen, a taken one is passed by,
// and the walk to it is one locomotion with the timer block at the pause value.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/mounted_gun.h"
#include "ai/mounted_gun_tactic.h"
#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai/soldier_ai.h"
#include "ai_scene.h"
#include "anim/runtime_rigs/mmg_definitions.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "loading/datagen_files.h"
#include "logic/logic_fixture.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "test_squads.h"

namespace mounted_gun_walk_test {
namespace {

using aiscene::Scene;
constexpr uint32_t kSquadId = 0x6E6Fu;
const uint32_t kGunDefinition = FileBaseNameHash("RigDefGun");

struct Range {
  std::string rigEntries;
  std::vector<uint8_t> nav;
};

// The range's rig records with a gun definition first (its kind bit marks the rigs guns).
const Range& GunRange() {
  static const Range range = [] {
    Range r;
    const std::string script =
        "import json; from datagen import crc, rigs, firing_range as f; "
        "gun = {'name': crc.crc32('RigDefGun'), 'type': rigs.TYPES['definition'], 'fields': ["
        "rigs._i(rigs.F_TYPE, 0x2A6C22FA), rigs._i(rigs.F_GRAPH, rigs.GRAPH), "
        "rigs._u(rigs.F_ENTRY_COUNT, 0), rigs._u(rigs.F_EXIT_COUNT, 0), "
        "rigs._u(rigs.F_KINDS_A, 0x2A6C22FA)]}; "
        "print(json.dumps([gun] + f.range_rig_records())); print(f.nav_block().hex())";
    const std::string command = "cd '" + datagen::ToolsFolder().string() +
                                "' && /usr/bin/python3 -c \"" + script + "\"";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      ::pclose(pipe);
    }
    std::istringstream lines(out);
    std::string hex;
    std::getline(lines, r.rigEntries);
    std::getline(lines, hex);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      r.nav.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return r;
  }();
  return range;
}

// Both guns face +y with yaw limits of nearly a half turn, whichever way the squad faces.
const char* const kDatabase = R"({"classes": [
  {"name": "MountedGun", "properties": [
    {"name": "#276d2c08", "type": 2}, {"name": "#3543808e", "type": 3},
    {"name": "#792b3ba2", "type": 4}, {"name": "#cf781266", "type": 4}]}],
 "instances": [
  {"name": "near_gun", "class": "MountedGun", "transform": [1,0,0, 0,1,0, 0,0,1, -9,-1,0],
   "values": {"#276d2c08": "guns/mg34.def", "#3543808e": 1, "#792b3ba2": 179.0,
              "#cf781266": 179.0}},
  {"name": "far_gun", "class": "MountedGun", "transform": [1,0,0, 0,1,0, 0,0,1, -7,3,0],
   "values": {"#276d2c08": "guns/mg34.def", "#3543808e": 1, "#792b3ba2": 179.0,
              "#cf781266": 179.0}}]})";

class GunWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Range& range = GunRange();
    ASSERT_FALSE(range.rigEntries.empty()) << "the generator wrote the range";
    ASSERT_GT(range.nav.size(), kFlexPropNavigationOffset + 24u);
    scene.rigEntries = range.rigEntries;
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    NavRegionSection section;
    section.image = ImageView(range.nav.data(), range.nav.size());
    for (int i = 0; i < 3; ++i) {
      std::memcpy(&section.offsets[i], &range.nav[kFlexPropNavigationOffset + 8 * i], 4);
      std::memcpy(&section.counts[i], &range.nav[kFlexPropNavigationOffset + 8 * i + 4], 4);
    }
    std::string why;
    ASSERT_TRUE(NavRegions_Load(section, &why)) << why;
    NavRegions_InstallRigLink();
    ASSERT_NE(RuntimeRig_Handler(), nullptr);
    RuntimeRig_Handler()->PrepareRigs();
    squads = std::make_unique<TestSquads>();
    ASSERT_NE(squads->Make(kSquadId), nullptr);
    scene.squadId = kSquadId;
    block_ = datagen::GenerateBlock("flexprop", kDatabase);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    MMGDefinitionTable::Get().Clear();
    auto& records = MMGDefinitionTable::Get().Records();
    const uint32_t key = FileBaseNameHash("guns/mg34.def");
    ASSERT_TRUE(records.AddRecords(1));
    MMGDefinition* record = records.Begin(key);
    ASSERT_NE(record, nullptr);
    record->rigDefinition = kGunDefinition;
    record->soldierWeapon = aiscene::kTableRifle;
    ASSERT_TRUE(records.Complete(key));
  }
  void TearDown() override {
    for (auto& placed : placed_) {
      MountedGun_Factory(&placed->object, kMountedGunClassHash, kFactoryRelease, 0);
    }
    placed_.clear();
    scene.TearDown();
    squads.reset();
    MMGDefinitionTable::Get().Clear();
    FlexProp_UnloadDatabase();
    NavScratchList_Clear();
    NavRegions_UninstallRigLink();
    NavRegions_Free();
    NavSearchNodes_Reset();
  }
  CMountedGun& Gun(const char* name) {
    placed_.push_back(std::make_unique<logic_fixture::Placed>(name, "MountedGun"));
    logic_fixture::Placed& placed = *placed_.back();
    EXPECT_TRUE(MountedGun_Factory(&placed.object, kMountedGunClassHash, kFactoryCreate, 0));
    auto& gun = *static_cast<CMountedGun*>(CMountedGun::FromComponent(placed.holder.Get(0)));
    gun.HandleEvent(CSimpleMessage(MountedGunEvent::kLevelStart));
    EXPECT_STREQ(gun.StateName(), "Active");
    EXPECT_NE(gun.Rig(), nullptr) << "made by the handler from the gun's definition";
    return gun;
  }

  Scene scene;
  std::unique_ptr<TestSquads> squads;
  std::vector<uint8_t> block_;
  std::vector<std::unique_ptr<logic_fixture::Placed>> placed_;
  CMountedGunTactic tactic{"Tactic:MMGTactic"};
};

TEST_F(GunWalkTest, TheSoldierWalksToTheNearestFreeGunOfItsSquadsRadius) {
  CMountedGun& nearGun = Gun("near_gun");
  CMountedGun& farGun = Gun("far_gun");
  ASSERT_EQ(nearGun.Rig()->GetDefinitionType(), CMountedGunTactic::kGunRigKind);
  EXPECT_NE(nearGun.Rig()->GetFlags() & CMountedGunTactic::kGunRigFlag, 0u) << "its kind bit";
  CSoldier* soldier = scene.Soldier(2, {-12, -2, 0});
  ASSERT_NE(soldier, nullptr);
  CSoldierAI& ai = Scene::AI(soldier);
  ASSERT_NE(ai.GetSquadMember(), nullptr);

  CRuntimeRig* found = nullptr;
  ASSERT_TRUE(tactic.FindMountedGun(&ai, &found));
  EXPECT_EQ(found, nearGun.Rig()) << "the nearer of the two";
  // Run: not on a gun, so the walk to it.
  ASSERT_TRUE(tactic.Run(&ai));
  const std::vector<std::string> levels = aitrace::Levels(*ai.GetActionStack());
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels[0].rfind("LOCO", 0), 0u) << levels[0];
  EXPECT_EQ(ai.GetTimerBlock()->GetKey(), CMountedGunTactic::kTimerKey);
  EXPECT_FLOAT_EQ(ai.GetTimerBlock()->Get(0), CMountedGunTactic::kPause);

  // The near gun taken by another soldier: the far one.
  CSoldier* other = scene.Soldier(2, {-9, -2, 0});
  ASSERT_NE(other, nullptr);
  Scene::AI(other).GetRigUser()->EnterRig(nearGun.Rig(), 2);
  Scene::AI(other).GetRigUser()->SetRig(nearGun.Rig());
  found = nullptr;
  ASSERT_TRUE(tactic.FindMountedGun(&ai, &found));
  EXPECT_EQ(found, farGun.Rig());
  Scene::AI(other).GetRigUser()->LeaveRig();
  Scene::AI(other).GetRigUser()->SetRig(nullptr);
}

}  // namespace
}  // namespace mounted_gun_walk_test
