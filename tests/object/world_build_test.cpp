/*
 * Builds worlds from generated property databases and checks what becomes of each entry: a node
 * type's handler takes it, a factory gives it a script object, or it stays without either. A
 * static initializer registers the handlers and factories used here; they report through global
 * vectors, which SetUp empties. The fixture starts the script system, Build loads a database and
 * creates the objects, and TearDown shuts the system down before it deletes the components.
 * Further tests cover script memory, component holders, messages to volumes and the choice of
 * player starts, for which a derived fixture installs its own services.
 */
#include "object/entity/world.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/data/game_vars.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/entity/event_receiver.h"
#include "object/entity/script_object.h"
#include "object/entity/volume_tracker.h"
#include "object/level/script_system.h"

namespace {

// ---- registrations of this test program ----

std::vector<const WorldEntry*> gNavPoints;
std::vector<const WorldEntry*> gNavs;
// Tells which of the two handlers registered as "TwiceNode" was called.
std::vector<std::string> gFirstOrSecond;
// Handlers are plain functions without a context argument, so they leave their results in globals.
void CountNavPoint(WorldEntry* entry) { gNavPoints.push_back(entry); }
void CountNav(WorldEntry* entry) { gNavs.push_back(entry); }
void FirstHandler(WorldEntry*) { gFirstOrSecond.push_back("first"); }
void SecondHandler(WorldEntry*) { gFirstOrSecond.push_back("second"); }

// Registration is given the address of each record, so the records have static storage and last as
// long as the program.
NodeType gNavPointType;
NodeType gNavType;
NodeType gTwiceFirst;
NodeType gTwiceSecond;
NodeType gLongType;
// 79 characters.
constexpr const char* kLongNodeName =
    "LongNodeTypeNameLongNodeTypeNameLongNodeTypeNameLongNodeTypeNameLongNodeTypeNam";
// The test of the 79-character limit relies on this name filling it exactly.
static_assert(std::char_traits<char>::length(kLongNodeName) == 79, "79 characters");

// A component that keeps what it was told.
class RecordingComponent : public CEventReceiver {
 public:
  // Notes the id and associated object of any message, but the words just of a component message.
  // A simple message leaves last as it was.
  void HandleEvent(const CMessage& message) override {
    ids.push_back(message.GetTypeId());
    associated.push_back(message.GetAssociatedObject());
    if (const auto* words = dynamic_cast<const CComponentMessage*>(&message)) {
      last = {words->Word(0), words->Word(1), words->Word(2)};
    }
  }
  std::vector<uint32_t> ids;
  std::vector<uintptr_t> associated;
  std::vector<uintptr_t> last;
};

// One call of AttachRecorder, including the pool mode at that moment, which shows whether the call
// came while the arena was serving.
struct Created {
  ScriptObject* object;
  uint32_t classHash;
  int32_t operation;
  int32_t mode;
};
std::vector<Created> gFactoryCalls;
// Owns the components that AttachRecorder makes; TearDown deletes them.
std::vector<RecordingComponent*> gComponents;

// Logs the call first, whatever the operation, so releases and calls without an object are seen
// too. A component is made just for a creation whose object has a holder; other calls succeed
// without further effect.
bool AttachRecorder(ScriptObject* object, uint32_t hash, int32_t operation, uintptr_t) {
  gFactoryCalls.push_back({object, hash, operation, ScriptObjectPool_GetMode()});
  if (operation == kFactoryCreate && object != nullptr && object->m_pHolder != nullptr) {
    auto* component = new RecordingComponent;
    // Stored before Append, so the component is deleted in TearDown even if the holder refuses it.
    // A refusal is passed on as a failed creation.
    gComponents.push_back(component);
    return object->m_pHolder->Append(component);
  }
  return true;
}
bool Refuse(ScriptObject*, uint32_t, int32_t, uintptr_t) { return false; }
// Answers false and logs nothing, so a result from this record could be told apart from one of the
// later "Twin" record.
bool EarlierRecord(ScriptObject*, uint32_t, int32_t, uintptr_t) { return false; }

ObjectFactory gRecorderFactory;
ObjectFactory gRefusingFactory;
ObjectFactory gEarlierTwin;
ObjectFactory gLaterTwin;

// The variable exists for its initializer, which performs the registrations before the tests run.
// The order of the doubled names matters: a node type keeps its first record, while a factory hash
// is answered by its last.
[[maybe_unused]] const bool gRegistered = [] {
  NodeType_Register(&gNavPointType, "PathPoint", CountNavPoint);
  NodeType_Register(&gNavType, "Path", CountNav);
  NodeType_Register(&gTwiceFirst, "TwiceNode", FirstHandler);
  NodeType_Register(&gTwiceSecond, "TwiceNode", SecondHandler);
  NodeType_Register(&gLongType, kLongNodeName, CountNav);
  ObjectFactory_Register(&gRecorderFactory, Crc32String("Recorder"), AttachRecorder, 1);
  ObjectFactory_Register(&gRefusingFactory, Crc32String("Refuser"), Refuse, 1);
  ObjectFactory_Register(&gEarlierTwin, Crc32String("Twin"), EarlierRecord, 1);
  ObjectFactory_Register(&gLaterTwin, Crc32String("Twin"), AttachRecorder, 1);
  return true;
}();

class WorldBuild : public testing::Test {
 protected:
  // Brings up the node type map, the variable store and the script system, in that order, before a
  // test builds a world. The logs are emptied last, so that a test counts just its own calls.
  void SetUp() override {
    NodeTypeMap_Build();
    CGameVarStore::Init();
    ASSERT_TRUE(ScriptSystem_Init(false));
    gNavPoints.clear();
    gNavs.clear();
    gFirstOrSecond.clear();
    gFactoryCalls.clear();
  }
  void TearDown() override {
    // The shutdown destroys the live script objects, whose holders point to components, so the
    // components may be deleted only after it.
    ScriptSystem_Shutdown();
    CGameVarStore::Shutdown();
    for (RecordingComponent* c : gComponents) delete c;
    gComponents.clear();
  }

  // Loads a database of these instances (JSON objects) over the test's classes and builds the
  // world from it.
  void Build(const std::string& instances) {
    // The classes cover the ways to a factory: "Recorder" by its own name, "RecorderChild" through
    // its parent, and "Trigger" through the class named in its TriggerClass value. A failed ASSERT
    // in here ends Build but not the test that called it.
    block_ = datagen::GenerateBlock("flexprop", R"({"classes": [
        {"name": "Base", "properties": [{"name": "ID", "type": 3, "offset": 0},
                                        {"name": "#3912017a", "type": 3, "offset": 4}]},
        {"name": "Recorder", "parent": "Base"},
        {"name": "RecorderChild", "parent": "Recorder"},
        {"name": "Player", "parent": "Base"},
        {"name": "Trigger", "parent": "Base", "properties": [{"name": "TriggerClass", "type": 2}]},
        {"name": "IntVariable", "properties": [{"name": "#ca6cd6f0", "type": 2},
                                               {"name": "#9915028d", "type": 3}]}],
        "instances": [)" + instances + "]}");
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    ASSERT_TRUE(World_BuildObjects());
  }

  // Answers null for an entry without a script object. The index must lie in the world, since
  // World_At gives null outside it and the result is dereferenced.
  static ScriptObject* Runtime(int32_t index) {
    return static_cast<ScriptObject*>(World_At(index)->runtime);
  }

  // A member, so the bytes outlive Build while the test goes on using the database and the world
  // made from them.
  std::vector<uint8_t> block_;
};

// Pastes the values in as JSON text, so they must be a complete object. The default gives an
// instance with no property set.
std::string Instance(const std::string& name, const std::string& cls,
                     const std::string& values = "{}") {
  return R"({"name": ")" + name + R"(", "class": ")" + cls + R"(", "values": )" + values + "}";
}

// Puts ", " between the parts; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += (all.empty() ? "" : ", ") + p;
  return all;
}

// ---- node types ----

TEST_F(WorldBuild, ANodeTypeIsNamedByWhatComesBeforeTheFirstUnderscore) {
  // "Path_Point" is cut to "Path" and reaches the other handler, while "_PathPoint" leaves an
  // empty name. "PathPoints" has no underscore and is compared whole, so sharing a beginning with
  // "PathPoint" does not help it.
  const struct {
    std::string type;
    bool handled;
    size_t navPoints;
    size_t navs;
  } cases[] = {
      {"PathPoint_12", true, 1, 0},
      {"PathPoint", true, 1, 0},
      {"Path_Point", true, 0, 1},
      {"PathPoint__x_y", true, 1, 0},
      {"_PathPoint", false, 0, 0},
      {"", false, 0, 0},
      {"PathPoints", false, 0, 0},
  };
  WorldEntry entry;
  for (const auto& c : cases) {
    gNavPoints.clear();
    gNavs.clear();
    EXPECT_EQ(NodeType_Create(c.type.c_str(), &entry), c.handled) << c.type;
    EXPECT_EQ(gNavPoints.size(), c.navPoints) << c.type;
    EXPECT_EQ(gNavs.size(), c.navs) << c.type;
    if (c.navPoints + c.navs == 1) {
      // The handler receives the very entry that was passed in.
      EXPECT_EQ((c.navPoints ? gNavPoints : gNavs).front(), &entry) << c.type;
    }
  }
  // Only the first 79 characters are looked up.
  const std::string longName = kLongNodeName + std::string("Tail_1");
  // Before its underscore the long name has 83 characters, the 79 registered ones and "Tail". Cut
  // to 79 it matches, while the 78-character name below stays a different one.
  gNavs.clear();
  EXPECT_TRUE(NodeType_Create(longName.c_str(), &entry));
  EXPECT_EQ(gNavs.size(), 1u);
  EXPECT_FALSE(NodeType_Create(std::string(kLongNodeName).substr(0, 78).c_str(), &entry));
}

TEST_F(WorldBuild, ANodeTypeRegisteredTwiceKeepsItsFirstRecordAndIsReported) {
  WorldEntry entry;
  EXPECT_TRUE(NodeType_Create("TwiceNode_3", &entry));
  // One entry is enough to show both that the first record answers and that the second is not
  // called as well.
  EXPECT_EQ(gFirstOrSecond, std::vector<std::string>{"first"});
  const std::vector<std::string> duplicates = Registry_Duplicates();
  // Ours are the only ones: the program's own registrations have no repeats.
  EXPECT_EQ(duplicates, (std::vector<std::string>{"TwiceNode", "0x" + [] {
                           char hex[9];
                           std::snprintf(hex, sizeof hex, "%08X", Crc32String("Twin"));
                           return std::string(hex);
                         }()}));
  // The variable nodes are registered and reach the store.
  for (const char* name : {"IntVariable", "FloatVariable", "BoolVariable"}) {
    EXPECT_NE(NodeType_Find(Crc32String(name)), nullptr) << name;
  }
}

// ---- factories ----

TEST_F(WorldBuild, FactoriesAnswerByClassNameAndTheLaterRecordOfAHashWins) {
  // The kind is the last argument given at registration. An unregistered class and a null name
  // both answer 0.
  EXPECT_EQ(Factory_GetKind("Recorder"), 1u);
  EXPECT_EQ(Factory_GetKind("Unregistered"), 0u);
  EXPECT_EQ(Factory_GetKind(nullptr), 0u);
  // No record: creation and release succeed without a call.
  EXPECT_TRUE(Factory_Create("Unregistered", nullptr));
  EXPECT_TRUE(Factory_Release("Unregistered", nullptr));
  EXPECT_TRUE(gFactoryCalls.empty());
  // Having no record counts as success, but a record that answers false makes the creation fail.
  EXPECT_FALSE(Factory_Create("Refuser", nullptr));
  // "Twin" is registered twice; the later record (AttachRecorder) answers.
  EXPECT_EQ(Factory_Find(Crc32String("Twin"))->create, &AttachRecorder);
  EXPECT_TRUE(Factory_Release("Twin", nullptr));
  // The refused creation above leaves no trace, since Refuse does not log. The single call is the
  // release of "Twin".
  ASSERT_EQ(gFactoryCalls.size(), 1u);
  EXPECT_EQ(gFactoryCalls[0].operation, kFactoryRelease);
  EXPECT_EQ(gFactoryCalls[0].classHash, Crc32String("Twin"));
}

// ---- the world ----

TEST_F(WorldBuild, EachEntryGetsANodeTypeAScriptObjectOrNothing) {
  // Entry 0 goes to a node type, 1 to 3 get script objects, and 4 to 6 end with nothing: no
  // factory for the class, an empty TriggerClass, and a factory that refuses.
  Build(Join({
      Instance("var", "IntVariable", R"({"#ca6cd6f0": "Lives", "#9915028d": 3})"),
      Instance("rec", "Recorder"),
      Instance("child", "RecorderChild"),
      Instance("as_recorder", "Trigger", R"({"TriggerClass": "Recorder"})"),
      Instance("unregistered", "Base"),
      Instance("empty", "Trigger", R"({"TriggerClass": ""})"),
      Instance("refused", "Trigger", R"({"TriggerClass": "Refuser"})"),
  }));
  ASSERT_EQ(World_GetCount(), 7);
  EXPECT_EQ(World_End() - World_Begin(), 7);
  EXPECT_EQ(World_At(7), nullptr);
  EXPECT_EQ(World_At(-1), nullptr);
  for (int32_t i = 0; i < 7; ++i) {
    // The flag marks an entry as dealt with, so the entries that got no object carry it as well.
    EXPECT_EQ(World_At(i)->flags, kWorldEntryBuilt) << i;
    EXPECT_EQ(World_At(i)->instance, FlexProp_GetInstance(i)) << i;
  }
  const WorldBuildCounts& counts = World_LastBuild();
  EXPECT_EQ(counts.entries, 7);
  EXPECT_EQ(counts.byNodeType, 1);
  // Refused entries are not counted as script objects.
  EXPECT_EQ(counts.scriptObjects, 3);

  // The variable node wrote the store; its entry has no runtime object.
  EXPECT_EQ(Runtime(0), nullptr);
  // The node took the variable's name from the first property and its value from the second.
  ASSERT_NE(CGameVarStore::GlobalScope()->Find(Crc32String("Lives")), nullptr);
  EXPECT_EQ(CGameVarStore::GlobalScope()->Find(Crc32String("Lives"))->GetInt(), 3);

  // The three Recorder objects: by class, by parent class and by TriggerClass; each holds the
  // registered class's name and one component, made while the arena served (mode 1).
  for (int32_t i : {1, 2, 3}) {
    ScriptObject* object = Runtime(i);
    ASSERT_NE(object, nullptr) << i;
    ASSERT_NE(object->m_pHolder, nullptr) << i;
    // The holder carries the name under which the factory was found. Entry 2 thus reads "Recorder"
    // and not "RecorderChild", and entry 3 does not read "Trigger".
    EXPECT_STREQ(object->m_pHolder->GetClassName(), "Recorder") << i;
    EXPECT_EQ(object->m_pHolder->Count(), 1) << i;
    EXPECT_EQ(object->m_pInstance, World_At(i)) << i;
    EXPECT_FALSE(ScriptObjectPool_Owns(object)) << "from the arena: " << i;
  }
  ASSERT_EQ(gFactoryCalls.size(), 3u);
  for (const Created& call : gFactoryCalls) {
    EXPECT_EQ(call.mode, kScriptPoolModeArena);
    EXPECT_EQ(call.operation, kFactoryCreate);
  }
  // The arena has room for one record per entry with a type name (all but "empty").
  EXPECT_EQ(ScriptArena_Capacity(), 6);
  // Two of these, "unregistered" and "refused", were allowed for in the arena's capacity although
  // they end without an object.
  for (int32_t i : {4, 5, 6}) EXPECT_EQ(Runtime(i), nullptr) << i;

  // Start messages reach the three objects with their component.
  EXPECT_EQ(World_SendStartMessages(), 3);
  for (RecordingComponent* component : gComponents) {
    // Comparing the whole vector also proves that the start message, id 1, arrives just once per
    // component.
    EXPECT_EQ(component->ids, std::vector<uint32_t>{1});
  }

  World_Clear();
  EXPECT_EQ(World_GetCount(), 0);
  EXPECT_EQ(World_Begin(), nullptr);
  EXPECT_EQ(World_End(), nullptr);
  EXPECT_EQ(ScriptArena_Capacity(), 0);
}

TEST_F(WorldBuild, AfterTheBuildRecordsComeFromThePool) {
  Build(Instance("rec", "Recorder"));
  // Records made from here on come from the pool; the one made by the build stays in the arena, as
  // the last check shows.
  ScriptObjectPool_SetMode(kScriptPoolModePooled);
  ScriptObject* later = nullptr;
  // Success is 0 here, unlike the bool results of the factory functions.
  ASSERT_EQ(ScriptObject_Create("Recorder", &later, nullptr, nullptr), 0);
  EXPECT_TRUE(ScriptObjectPool_Owns(later));
  EXPECT_FALSE(ScriptObjectPool_Owns(Runtime(0)));
}

TEST_F(WorldBuild, MoreThanFiveHundredInstancesAreRefused) {
  std::vector<std::string> many;
  // One instance more than the capacity. Build is not used because it asserts that the world can
  // be made.
  for (int i = 0; i < kWorldCapacity + 1; ++i) {
    many.push_back(Instance("b" + std::to_string(i), "Base"));
  }
  block_ = datagen::GenerateBlock(
      "flexprop", R"({"classes": [{"name": "Base"}], "instances": [)" + Join(many) + "]}");
  ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
  EXPECT_FALSE(World_BuildObjects());
  // The world is refused as a whole; it does not keep the instances that would have fitted.
  EXPECT_EQ(World_GetCount(), 0);
}

// ---- script memory ----

TEST_F(WorldBuild, ScriptMemoryCarvesAlignedPiecesAndAnswersNullPastItsEnd) {
  // The start-up took the pool's share already.
  ScriptMemory_Reset();
  // A request for 0 bytes returns the current place without moving it, which right after a reset
  // is the start of the block.
  const uint8_t* base = static_cast<uint8_t*>(ScriptMemory_Alloc(0, 0));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % kScriptMemoryAlignment, 0u);
  // The cursor is rounded up to the alignment and then moved by the size. From 3, a request for 4
  // bytes aligned to 4 starts at 4 and ends at 8; from 9, one for 8 bytes aligned to 16 starts at
  // 16 and ends at 24. Alignment 0 means no rounding. A failed request leaves the cursor alone,
  // and 0 bytes at the very end still give a pointer.
  const struct {
    std::size_t size;
    std::size_t alignment;
    std::ptrdiff_t offset;  // -1: null
    std::size_t cursor;
  } steps[] = {
      {3, 0, 0, 3},
      {4, 4, 4, 8},
      {1, 1, 8, 9},
      {8, 16, 16, 24},
      {kScriptMemoryBytes - 24, 0, 24, kScriptMemoryBytes},  // exactly to the end
      {1, 0, -1, kScriptMemoryBytes},
      {0, 16, kScriptMemoryBytes, kScriptMemoryBytes},
  };
  for (const auto& s : steps) {
    const auto* got = static_cast<uint8_t*>(ScriptMemory_Alloc(s.size, s.alignment));
    if (s.offset < 0) {
      EXPECT_EQ(got, nullptr) << s.size;
    } else {
      EXPECT_EQ(got, base + s.offset) << s.size;
    }
    EXPECT_EQ(ScriptMemory_Used(), s.cursor) << s.size;
  }
  ScriptMemory_Reset();
  // Rounding up past the end, and a size that would wrap, are refused too.
  ASSERT_NE(ScriptMemory_Alloc(kScriptMemoryBytes - 1, 0), nullptr);
  // The cursor stands one byte before the end. Rounding it up to twice the block's size lands far
  // outside, so even 0 bytes are refused and the cursor keeps its place.
  EXPECT_EQ(ScriptMemory_Alloc(0, 2 * kScriptMemoryBytes), nullptr);
  EXPECT_EQ(ScriptMemory_Used(), kScriptMemoryBytes - 1);
  ScriptMemory_Reset();
  EXPECT_EQ(ScriptMemory_Alloc(SIZE_MAX, 0), nullptr);
  EXPECT_EQ(ScriptMemory_Used(), 0u);
}

TEST_F(WorldBuild, AReloadKeepsTheBlockAndDestroysTheLiveObjects) {
  Build(Instance("rec", "Recorder"));
  // Sets up one live object of each origin, the built one from the arena and this one from the
  // pool, to show that a reload destroys both.
  ScriptObjectPool_SetMode(kScriptPoolModePooled);
  ScriptObject* pooled = nullptr;
  ASSERT_EQ(ScriptObject_Create("Recorder", &pooled, nullptr, nullptr), 0);
  ScriptMemory_Reset();
  // The start address of the block, compared after the reload to show that the same memory is
  // still in use.
  const void* block = ScriptMemory_Alloc(0, 0);
  EXPECT_EQ(ScriptObject_LiveCount(), 2);
  // Drops the two creations, so the log afterwards holds just the releases.
  gFactoryCalls.clear();
  ASSERT_TRUE(ScriptSystem_Init(true));
  EXPECT_EQ(ScriptObject_LiveCount(), 0);
  EXPECT_EQ(ScriptObjectPool_InUse(), 0);
  // Both objects were released through their factory.
  ASSERT_EQ(gFactoryCalls.size(), 2u);
  EXPECT_EQ(gFactoryCalls[0].operation, kFactoryRelease);
  ScriptMemory_Reset();
  EXPECT_EQ(ScriptMemory_Alloc(0, 0), block);
  EXPECT_EQ(ScriptSystem_FrameCount(), 3u);
}

TEST_F(WorldBuild, ShutdownEndsTheWorldTheBlockAndTheDatabase) {
  Build(Instance("rec", "Recorder"));
  // Called by the test itself to look at the stopped state. The start at the end brings the system
  // up again, and TearDown stops that one.
  ScriptSystem_Shutdown();
  EXPECT_EQ(World_GetCount(), 0);
  EXPECT_FALSE(ScriptMemory_IsAllocated());
  // Without a block there is nothing to carve from, so even one byte is answered with null.
  EXPECT_EQ(ScriptMemory_Alloc(1, 0), nullptr);
  EXPECT_FALSE(FactoryMap_IsBuilt());
  EXPECT_FALSE(FlexProp_Database().IsLoaded());
  EXPECT_EQ(ScriptObject_LiveCount(), 0);
  // A reload asked of a stopped system is a first start.
  ASSERT_TRUE(ScriptSystem_Init(true));
  EXPECT_TRUE(ScriptMemory_IsAllocated());
  EXPECT_TRUE(FactoryMap_IsBuilt());
}

// ---- components ----

TEST_F(WorldBuild, AHolderKeepsOneComponentAndSendsItsWordsInOrderBAC) {
  CComponentHolder holder("Recorder");
  // Without a component both deliveries succeed and do nothing.
  EXPECT_TRUE(holder.SendMessage(7, 1, 2, 3));
  EXPECT_TRUE(holder.Broadcast(CSimpleMessage(9)));
  EXPECT_EQ(holder.Get(0), nullptr);
  // A null component is refused and does not take up the holder's one place.
  EXPECT_FALSE(holder.Append(nullptr));

  RecordingComponent first;
  RecordingComponent second;
  EXPECT_TRUE(holder.Append(&first));
  // The place is taken, so the second component is turned away and the first stays.
  EXPECT_FALSE(holder.Append(&second));
  EXPECT_EQ(holder.Count(), 1);
  EXPECT_EQ(holder.Get(0), &first);
  EXPECT_EQ(holder.Get(1), nullptr);

  EXPECT_TRUE(holder.SendMessage(0x45, 0xA, 0xB, 0xC));
  EXPECT_EQ(first.ids, std::vector<uint32_t>{0x45});
  // The arguments 0xA, 0xB, 0xC arrive as words B, A, C, and the first argument is also the
  // associated object. A component that reads its words by position depends on this order.
  EXPECT_EQ(first.last, (std::vector<uintptr_t>{0xB, 0xA, 0xC}));
  EXPECT_EQ(first.associated, std::vector<uintptr_t>{0xA});
  EXPECT_TRUE(holder.Broadcast(CSimpleMessage(0x99)));
  // The simple message reaches the component through the same handler, but it carries no words to
  // record.
  EXPECT_EQ(first.ids, (std::vector<uint32_t>{0x45, 0x99}));
  EXPECT_TRUE(second.ids.empty());
}

TEST_F(WorldBuild, SendMessageNeedsAReferenceAnObjectAndAHolder) {
  // The three failing calls go one level deeper each time: no reference, a reference to no object,
  // and an object without a holder.
  EXPECT_FALSE(ScriptObject_SendMessage(static_cast<ScriptObject* const*>(nullptr), 1, 0, 0));
  ScriptObject* none = nullptr;
  EXPECT_FALSE(ScriptObject_SendMessage(&none, 1, 0, 0));
  ScriptObject bare;
  ScriptObject* plain = &bare;
  EXPECT_FALSE(ScriptObject_SendMessage(&plain, 1, 0, 0));

  Build(Instance("rec", "Recorder"));
  ScriptObject* object = Runtime(0);
  EXPECT_TRUE(ScriptObject_SendMessage(&object, 0x51, 5, 6));
  ASSERT_EQ(gComponents.size(), 1u);
  // This call passes two values after the id, 5 and 6. They arrive swapped like a holder's words,
  // with 0 in the third place.
  EXPECT_EQ(gComponents[0]->last, (std::vector<uintptr_t>{6, 5, 0}));
}

TEST_F(WorldBuild, TheTrackersReachAVolumesObjectThroughItsHolder) {
  Build(Join({Instance("plain", "Base"), Instance("rec", "Recorder")}));
  // The hooks are in place once the system has started; the test installs none of its own.
  const VolumeTrackerWorld& world = VolumeTracker_World();
  ASSERT_NE(world.entry, nullptr);
  ASSERT_NE(world.send, nullptr);
  EXPECT_EQ(world.entry(1), World_At(1));
  EXPECT_EQ(world.entry(2), nullptr);
  // Made-up addresses that no one may dereference. They serve to show that the hook passes both
  // pointers on unchanged.
  auto* tracker = reinterpret_cast<CVolumeTracker*>(uintptr_t{0x1000});
  auto* value = reinterpret_cast<ScriptObject*>(uintptr_t{0x2000});
  world.send(World_At(0), 0x45, tracker, value);  // no runtime object: nothing
  world.send(nullptr, 0x45, tracker, value);
  world.send(World_At(1), 0x46, tracker, value);
  // The build made one component, for "rec". Its log below shows that the first two sends reached
  // nobody.
  ASSERT_EQ(gComponents.size(), 1u);
  EXPECT_EQ(gComponents[0]->ids, std::vector<uint32_t>{0x46});
  // (id, tracker, value, 0) arrives as the words value, tracker, 0.
  EXPECT_EQ(gComponents[0]->last, (std::vector<uintptr_t>{0x2000, 0x1000, 0}));
  EXPECT_EQ(gComponents[0]->associated, std::vector<uintptr_t>{0x1000});
}

// ---- player starts ----

uint8_t gFlags = 0;
int32_t gKind = 0;
// Returned for a draw whatever its range, so a test can also hand out a value that is out of
// range.
int32_t gRandomPick = 0;
// The width of each draw, which equals the number of candidates. It stays empty when a start is
// chosen without drawing.
std::vector<int32_t> gRandomRanges;

// Adds settings, level kind and random draws under the test's control. The lambdas read the
// globals on each call, so a test can change them between two choices.
class PlayerStarts : public WorldBuild {
 protected:
  void SetUp() override {
    WorldBuild::SetUp();
    PlayerStartServices services;
    services.settingsFlags = [] { return gFlags; };
    services.levelKind = [] { return gKind; };
    services.randomRange = [](int32_t low, int32_t high) {
      gRandomRanges.push_back(high - low);
      return gRandomPick;
    };
    PlayerStart_InstallServices(services);
    gFlags = kSettingsMultiplayer | kSettingsTeamGame;
    gKind = 0;
    gRandomPick = 0;
    gRandomRanges.clear();
    // Cleared so that a forced start set by one test cannot decide a choice in the next.
    PlayerStart_ClearForcedIndex();
  }
  void TearDown() override {
    // Puts empty services back, so that tests outside this fixture do not draw from these globals.
    PlayerStart_InstallServices({});
    WorldBuild::TearDown();
  }
};

TEST_F(PlayerStarts, OnlyTheFirstThirtyTwoPlayersBecomeStarts) {
  // The entry in front shifts the players to world indexes 1 to 33, which keeps start numbers and
  // world indexes apart. Start 31 is therefore entry 32, and the player at entry 33 finds no
  // place.
  std::vector<std::string> objects = {Instance("other", "Base")};
  for (int i = 0; i < 33; ++i) objects.push_back(Instance("p" + std::to_string(i), "Player"));
  Build(Join(objects));
  EXPECT_EQ(PlayerStart_Count(), kPlayerStartCapacity);
  EXPECT_EQ(PlayerStart_WorldIndex(0), 1);
  EXPECT_EQ(PlayerStart_WorldIndex(31), 32);
  EXPECT_EQ(PlayerStart_WorldIndex(32), -1);
}

TEST_F(PlayerStarts, TheTeamsStartsAreCandidatesElseTheFirstStart) {
  // Starts 0, 1 and 2 are "a", "b" and "c". "x" and "d" carry matching IDs but are not of class
  // Player, so they are no starts.
  Build(Join({Instance("a", "Player", R"({"ID": 1})"), Instance("x", "Base", R"({"ID": 2})"),
              Instance("b", "Player", R"({"ID": 2})"), Instance("c", "Player", R"({"ID": 1})"),
              Instance("d", "RecorderChild", R"({"ID": 1})")}));
  ASSERT_EQ(PlayerStart_Count(), 3);
  // The expected start is a number in the start table, not a world index. Team 1 has starts 0 and
  // 2, so a draw of 1 gives start 2 from a range of 2. A single candidate is still drawn, with
  // range 1. Team 3 has none and falls back to start 0 without a draw, and a draw of 7 out of 2
  // ends at start 0 as well.
  const struct {
    const char* label;
    uint8_t flags;
    int32_t kind;
    uint8_t team;
    int32_t pick;
    int32_t start;
    int32_t range;  // 0: no draw
  } cases[] = {
      {"team 1, first draw", kSettingsMultiplayer | kSettingsTeamGame, 0, 1, 0, 0, 2},
      {"team 1, second draw", kSettingsMultiplayer | kSettingsTeamGame, 0, 1, 1, 2, 2},
      {"team 2", kSettingsMultiplayer | kSettingsTeamGame, 0, 2, 0, 1, 1},
      {"no start of team 3", kSettingsMultiplayer | kSettingsTeamGame, 0, 3, 0, 0, 0},
      {"single player", 0, 0, 2, 0, 0, 0},
      {"level kind 4", kSettingsMultiplayer, 4, 2, 0, 0, 0},
      {"multiplayer without teams", kSettingsMultiplayer, 0, 2, 0, 1, 1},
      {"a draw out of range", kSettingsMultiplayer, 0, 1, 7, 0, 2},
  };
  for (const auto& c : cases) {
    gFlags = c.flags;
    gKind = c.kind;
    gRandomPick = c.pick;
    gRandomRanges.clear();
    EXPECT_EQ(PlayerStart_Choose(c.team), c.start) << c.label;
    EXPECT_EQ(gRandomRanges, c.range ? std::vector<int32_t>{c.range} : std::vector<int32_t>{})
        << c.label;
  }
  EXPECT_TRUE(PlayerStart_HasId(0));  // the unset property of a start reads 0
  EXPECT_FALSE(PlayerStart_HasId(5));
}

TEST_F(PlayerStarts, TheForcedStartIsTakenOnceAndAnOutOfTableOneIsDropped) {
  Build(Join({Instance("a", "Player", R"({"ID": 1, "#3912017a": 40})"),
              Instance("b", "Player", R"({"ID": 1})")}));
  // HasId looks at the property "#3912017a", which is 40 for the first start, and not at "ID",
  // which names the team.
  EXPECT_TRUE(PlayerStart_HasId(40));
  PlayerStart_SetForcedIndex(1);
  // With false as second argument the forced start is neither used nor used up, so the ordinary
  // choice gives start 0.
  EXPECT_EQ(PlayerStart_Pick(1, false), 0);
  EXPECT_EQ(PlayerStart_GetForcedIndex(), 1);
  // With true the forced start is taken and cleared, which is why the same call two lines on goes
  // back to start 0.
  EXPECT_EQ(PlayerStart_Pick(1, true), 1);
  EXPECT_EQ(PlayerStart_GetForcedIndex(), -1);
  EXPECT_EQ(PlayerStart_Pick(1, true), 0);
  // With two starts the valid numbers are 0 and 1. Number 2 is dropped on use and the ordinary
  // choice takes its place.
  PlayerStart_SetForcedIndex(2);
  EXPECT_EQ(PlayerStart_Pick(1, true), 0);
  EXPECT_EQ(PlayerStart_GetForcedIndex(), -1);
}

TEST_F(PlayerStarts, WithoutStartsThePlayerStaysWhereHeIs) {
  Build(Instance("x", "Base"));
  PlayerStart_SetForcedIndex(0);
  EXPECT_EQ(PlayerStart_Pick(1, true), -1);
  // The forced number is used up even though there was no start to give.
  EXPECT_EQ(PlayerStart_GetForcedIndex(), -1);
}

TEST(PlayerSpawnTeam, OnlyATeamGameGivesTeamsOneAndTwo) {
  const uint8_t both = kSettingsMultiplayer | kSettingsTeamGame;
  // Both flags must be set and the team must be 1 or 2; any other combination in the table gives
  // 0. The last case sets all the bits, showing that further flags do not disturb the result.
  const struct {
    uint8_t flags;
    int32_t team;
    uint8_t expected;
  } cases[] = {{both, 1, 1}, {both, 2, 2}, {both, 3, 0}, {both, 0, 0}, {both, -1, 0},
               {kSettingsMultiplayer, 1, 0}, {kSettingsTeamGame, 2, 0}, {0, 1, 0},
               {0xFF, 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(Player_GetSpawnTeam(c.flags, c.team), c.expected)
        << int(c.flags) << " " << c.team;
  }
}

}  // namespace
