#pragma once

// The squads' level for the AI's tests: a property database written by the data-set
// generator (once per description) and built into a world by the real world build, so that
// "SquadDefinition" entries become squads through their node type and route points become
// CSquadObjective objects through their class; then the level-start messages. Soldiers are
// bare CSoldier objects of a test pool, placed where a test wants them, each with the AI
// component a squad's movement mode goes to (or without it), joining squads as their AI
// initialises. A recorder under a group id hears what the points send.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/soldier_ai.h"
#include "ai/squad_behaviours.h"
#include "ai/squad_evaluators.h"
#include "ai/squad_manager.h"
#include "ai/squad_objective.h"
#include "ai/squad_objective_list.h"
#include "ai/squads.h"
#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/base/deferred_release.h"
#include "object/base/object_pool.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/scene/lod_manager.h"
#include "player/character/soldier.h"
#include "player/player_services.h"
#include "system/memory_manager.h"

namespace squadworld {

// The route point's level class: its CRC-32 is the point's class hash.
constexpr const char* kPointClass = "SQUADPOINTOOACOKACCKAAAAAA";
constexpr uint32_t kArchetype = 0xA1u;
constexpr uint32_t kHeardGroup = 0x00090001u;

inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
inline std::string Float(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
  return text;
}

inline std::string Classes() {
  return std::string(R"(
    {"name": "WorldObject", "properties": [
      {"name": "ID", "type": 3, "offset": 28}, {"name": "Group", "type": 6, "offset": 32}]},
    {"name": "BasicTrigger", "parent": "WorldObject", "properties": [
      {"name": "Shape", "type": 3, "offset": 0}, {"name": "Radius", "type": 4, "offset": 4},
      {"name": "Top", "type": 4, "offset": 8}, {"name": "Bottom", "type": 4, "offset": 12},
      {"name": "HalfX", "type": 4, "offset": 16}, {"name": "HalfY", "type": 4, "offset": 20},
      {"name": "HalfZ", "type": 4, "offset": 24}, {"name": "TriggerClass", "type": 2}]},
    {"name": "SquadDefinition", "parent": "WorldObject", "properties": [
      {"name": "#e2531fd0", "type": 2}, {"name": "#c2ddc2e6", "type": 3},
      {"name": "#7d6ef4c1", "type": 2}, {"name": "#257d4a5e", "type": 3}]},
    {"name": "SquadAssignment", "parent": "WorldObject", "properties": [
      {"name": "#e2531fd0", "type": 2}]},
    {"name": ")") + kPointClass + R"(", "parent": "BasicTrigger", "properties": [
      {"name": "#98e4383e", "type": 2}, {"name": "#79a07c5c", "type": 2},
      {"name": "#e2531fd0", "type": 2}, {"name": "#0fd5d8d6", "type": 3},
      {"name": "#15326d2b", "type": 13}, {"name": "#26ca3823", "type": 6},
      {"name": "#98c9a30f", "type": 3}, {"name": "#8035be72", "type": 4},
      {"name": "#f3dfd339", "type": 4}, {"name": "#734b1c3e", "type": 3},
      {"name": "#baa082bc", "type": 6}, {"name": "#4f637913", "type": 6},
      {"name": "#7414fa07", "type": 3}, {"name": "#e82c5081", "type": 3},
      {"name": "#83d1f6af", "type": 3}, {"name": "#3696c647", "type": 3},
      {"name": "#82fd1b5e", "type": 3}, {"name": "#550171d1", "type": 3}]})";
}

// A definition: its squad id text, behaviour kind (below 0: no such property), start point
// id text ("": none), the override word (below 0: none) and its group.
inline std::string Definition(const std::string& name, const std::string& id, int kind = -1,
                              const std::string& start = "", int override = -1,
                              uint32_t group = 0) {
  std::string values = "\"#e2531fd0\": " + Quoted(id);
  if (kind >= 0) values += ", \"#c2ddc2e6\": " + std::to_string(kind);
  if (!start.empty()) values += ", \"#7d6ef4c1\": " + Quoted(start);
  if (override >= 0) values += ", \"#257d4a5e\": " + std::to_string(override);
  if (group != 0) values += ", \"Group\": [" + std::to_string(group) + "]";
  return "{\"name\": " + Quoted(name) + ", \"class\": \"SquadDefinition\", \"values\": {" +
         values + "}}";
}

// A route point: a sphere of the radius at the place, of the squad, with its id, the next
// id ("": last) and the wait; `more` adds values ("\"#7414fa07\": 1", ...).
struct PointSpec {
  std::string name;
  std::string squad;
  std::string id;
  std::string next;
  int wait = 0;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float volume = 2.0f;
  std::string more;
};
inline std::string Point(const PointSpec& p,
                         const std::string& axes = "1, 0, 0, 0, 1, 0, 0, 0, 1") {
  std::string values = "\"Shape\": 0, \"Radius\": " + Float(p.volume) +
                       ", \"TriggerClass\": " + Quoted(kPointClass) +
                       ", \"#98e4383e\": " + Quoted(p.id) + ", \"#e2531fd0\": " + Quoted(p.squad) +
                       ", \"#0fd5d8d6\": " + std::to_string(p.wait);
  if (!p.next.empty()) values += ", \"#79a07c5c\": " + Quoted(p.next);
  if (!p.more.empty()) values += ", " + p.more;
  return "{\"name\": " + Quoted(p.name) + ", \"class\": " + Quoted(kPointClass) +
         ", \"transform\": [" + axes + ", " + Float(p.x) + ", " + Float(p.y) + ", " +
         Float(p.z) + "], \"values\": {" + values + "}}";
}

inline std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// A soldier without a body of its own, in the test's pool; its AI component is a plain
// detail registration, or none.
class RouteSoldier final : public CSoldier {
 public:
  CLodClient* GetDetailRegistration() override { return hasComponent ? &component : nullptr; }
  bool hasComponent = true;
  CLodClient component;
};

// What the points send to the heard group.
class Heard final : public CEventReceiver {
 public:
  Heard() { SubscribeEvent(this); }
  ~Heard() override { UnsubscribeAll(this); }
  void HandleEvent(const CMessage& message) override { ids.push_back(message.GetTypeId()); }
  int32_t GetSubscriptionCount() const override { return 1; }
  uint32_t GetSubscriptionId(int32_t) const override { return kHeardGroup; }
  std::vector<uint32_t> ids;
};

class SquadWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    SetPlayerServices(&services_);
    SoldierAI_InstallMaker(&SoldierAI_AIMaker());
    ASSERT_TRUE(SquadManager_Create());
    ASSERT_TRUE(SquadPool_Create());
    ObjectiveLists_Ensure();
    AITrackedObjects_Reserve(kAITrackedObjectCapacity);
    AITracked_InstallRemovalHook(&SquadManager_OnTrackedRemoved);
    NodeTypeMap_Build();
    ASSERT_TRUE(ScriptSystem_Init(false));
    ASSERT_TRUE(soldiers_.Create("RouteSoldiers", sizeof(RouteSoldier), 24, 0.0f));
  }
  void TearDown() override {
    Squads_SetAllocationFilter(nullptr);
    SquadEvaluators_SetObserver(nullptr);
    ReleaseSoldiers();
    EXPECT_EQ(AITrackedObjects_Count(), 0) << "every tracked object left the registry";
    AITracked_InstallRemovalHook(nullptr);
    AITrackedObjects_Release();
    heard_.reset();
    ScriptSystem_Shutdown();
    SquadManager_Delete();
    SquadPool_Destroy();
    ObjectiveLists_Empty();
    soldiers_.Destroy();
    StopAllTimers();
    SoldierAI_InstallMaker(nullptr);
    SetPlayerServices(nullptr);
  }

  // The world of these instances, built, its squads and points made, and started.
  void Build(const std::vector<std::string>& instances) {
    const std::string description =
        "{\"classes\": [" + Classes() + "], \"instances\": [" + Join(instances) + "]}";
    static std::map<std::string, std::vector<uint8_t>> blocks;
    std::vector<uint8_t>& block = blocks[description];
    if (block.empty()) block = datagen::GenerateBlock("flexprop", description);
    ASSERT_FALSE(block.empty());
    block_ = block;
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    heard_ = std::make_unique<Heard>();
    ASSERT_TRUE(World_BuildObjects());
    World_SendStartMessages();
  }

  static WorldEntry* Entry(const char* name) {
    for (int32_t i = 0; i < World_GetCount(); ++i) {
      const char* n = World_At(i)->GetName();
      if (n != nullptr && std::string(n) == name) return World_At(i);
    }
    return nullptr;
  }
  static CSquadObjective* PointNamed(const char* name) {
    WorldEntry* entry = Entry(name);
    auto* object = entry != nullptr ? static_cast<ScriptObject*>(entry->runtime) : nullptr;
    CEventReceiver* component =
        object != nullptr && object->m_pHolder != nullptr ? object->m_pHolder->Get(0) : nullptr;
    return component != nullptr ? CSquadObjective::FromReceiver(component) : nullptr;
  }
  static CSquad* Squad(const char* id) { return SquadManager_FindSquad(Crc32String(id)); }

  // A soldier of the team standing at the place, its AI initialised with the squad id.
  RouteSoldier* Soldier(const char* squad, float x, float y = 0.0f, float z = 0.0f,
                        int32_t team = 2) {
    RouteSoldier* soldier = nullptr;
    soldiers_.CreateObject(&soldier);
    EXPECT_NE(soldier, nullptr);
    if (soldier == nullptr) return nullptr;
    RQ::Matrix4 at;
    at.Identity();
    at.m[12] = x;
    at.m[13] = y;
    at.m[14] = z;
    soldier->SetWorldMatrix(at);
    soldier->SetTeam(team);
    soldier->InitAI(squad != nullptr ? Crc32String(squad) : 0u, kArchetype);
    made_.push_back(soldier);
    return soldier;
  }
  static CSoldierAI& AI(CSoldier* soldier) { return *soldier->AI().GetSoldierAI(); }
  void Release(CSoldier* soldier) {
    for (auto it = made_.begin(); it != made_.end(); ++it) {
      if (*it != soldier) continue;
      made_.erase(it);
      soldiers_.Release(soldier);
      return;
    }
  }
  void ReleaseSoldiers() {
    while (!made_.empty()) Release(made_.back());
    DeferredRelease::FlushAll();
  }

  PlayerServices services_;
  ObjectPool soldiers_;
  std::vector<CSoldier*> made_;
  std::vector<uint8_t> block_;
  std::unique_ptr<Heard> heard_;
};

}  // namespace squadworld
