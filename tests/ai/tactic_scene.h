#pragma once

// The tactics' scene: the AI scene's real soldiers with their own rigs (the data-set
// generator's place and attack rig definitions), an open square of navigation 80 m across
// round the origin that the rigs are linked into, and a squad the soldiers join, so that a
// tactic's moves find paths and its rig searches find the rigs a test places.
//
//   class T : public tacticscene::TacticScene {};
//   CSoldier* s = Member(2, {0, 0, 0});  CRuntimeRig* r = CoverRig({3, 0, 0}, heading, bits);

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "ai_scene.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "loading/datagen_files.h"
#include "nav_test_block.h"
#include "test_squads.h"

namespace tacticscene {

constexpr float kPi = 3.14159265f;
constexpr uint32_t kSquadId = 0x7AC71Cu;
constexpr uint32_t kCoverKind = 0x4CC9A9C1u;
constexpr uint32_t kCoverState = 0xC0FEu;
// Usable by the chain walk and held as cover.
constexpr uint32_t kCoverBits = 0x2u | 0x100000u;

// The rig definitions that the generator's firing-range expression (a Python list of records,
// `f` being the firing-range module) gives, as JSON.
inline std::string GeneratorRigEntries(const std::string& records) {
  const std::string command = "cd '" + datagen::ToolsFolder().string() +
                              "' && /usr/bin/python3 -c \"import json; from datagen import "
                              "firing_range as f; print(json.dumps(" + records + "))\"";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[1024];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline const std::string& OwnRigEntries() {
  static const std::string json =
      GeneratorRigEntries("f.own_rig_records() + f.attack_rig_records()");
  return json;
}

class TacticScene : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(RigEntries().empty()) << "the generator wrote the rigs";
    scene.rigEntries = RigEntries();
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    NavTestGrid grid = NavGrid(20, 20);
    grid.originX = -40.0f;
    grid.originY = -40.0f;
    nav_ = NavBuildGrid(grid);
    std::string why;
    ASSERT_TRUE(NavRegions_Load(nav_.section, &why)) << why;
    NavRegions_InstallRigLink();
    squads_ = std::make_unique<TestSquads>();
    squad = squads_->Make(kSquadId);
    ASSERT_NE(squad, nullptr);
  }
  void TearDown() override {
    squads_.reset();
    scene.TearDown();
    NavScratchList_Clear();
    NavRegions_UninstallRigLink();
    NavRegions_Free();
    NavSearchNodes_Reset();
  }

  // The rig definitions the scene loads.
  virtual const std::string& RigEntries() const { return OwnRigEntries(); }

  static CSoldierAI& AI(CSoldier* soldier) { return aiscene::Scene::AI(soldier); }
  static std::vector<std::string> Stack(CSoldier* soldier,
                               const std::map<const CGameObject*, std::string>& names = {}) {
    return aitrace::Levels(*AI(soldier).GetActionStack(), names);
  }
  // Another squad, under that id.
  CSquad* MakeSquad(uint32_t id) { return squads_->Make(id); }
  // A soldier of the team in the squad (or in none), its squad position where it stands.
  CSoldier* Member(int32_t team, const RQ::Vector3& at, float heading = 0.0f, bool inSquad = true,
                   uint32_t squadId = kSquadId) {
    scene.squadId = inSquad ? squadId : 0;
    CSoldier* soldier = scene.Soldier(team, at, heading);
    scene.squadId = 0;
    return soldier;
  }
  // The member's squad position placed at the point.
  static void Place(CSoldier* soldier, const RQ::Vector3& at) {
    SquadMember* member = AI(soldier).GetSquadMember();
    ASSERT_NE(member, nullptr);
    member->assignedPosition = at;
    member->assignedValid = 1;
  }
  // The soldier's perception looks once; seen, an enemy stands 4 m off it (within every
  // soldier's notice range), and not seen, nobody within 9 m.
  void Look(CSoldier* soldier, bool seen) {
    if (seen) {
      const RQ::Vector3 p = AI(soldier).GetOwnerPosition();
      noticer_ = scene.Soldier(AI(soldier).GetTeam() == 1 ? 2 : 1, {p.x - 4.0f, p.y, p.z});
    }
    CSoldierPerception::ResetFrameVisibility();
    AI(soldier).Perception().ComputeVisibility();
    if (noticer_ != nullptr) {
      scene.Release(noticer_);
      noticer_ = nullptr;
    }
  }
  // A cover rig facing the heading, linked into the navigation's rig grid.
  CRuntimeRig* CoverRig(const RQ::Vector3& at, float heading, uint32_t bits = kCoverBits) {
    CRuntimeRig* rig = scene.Rig(kCoverKind, kCoverState, at, heading);
    if (rig != nullptr) rig->SetFlags(bits);
    return rig;
  }

  aiscene::Scene scene;
  CSquad* squad = nullptr;

 private:
  std::unique_ptr<TestSquads> squads_;
  CSoldier* noticer_ = nullptr;
  NavTestBlock nav_;
};

}  // namespace tacticscene
