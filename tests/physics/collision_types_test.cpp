// The collision definition types read from level streams that the data-set generator writes
// from the field table, through the real resource stream reader: compounds and their
// primitives, every field, the negated w and d, materials, and what the handler does with
// streams that announce too little, twice, or name what is not there.

#include "physics/collision_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/stream_reading.h"
#include "engine/math/matrix4.h"
#include "physics/surface_materials.h"
#include "physics/world_physics.h"
#include "physics_kit/collision_definition.h"
#include "physics_kit/physics_kit.h"
#include "physics_kit/rigid_body.h"
#include "system/memory_manager.h"

namespace {

using PhysicsKit::CollisionPrimitive;
using PhysicsKit::CollisionPrimitiveKind;
using PhysicsKit::CustomCollisionDefinition;

// Definitions and type records are looked up by the hash of their name, so the tests turn readable
// names into keys here rather than spelling out numbers.
uint32_t CollisionKey(const char* name) { return RQ::NameKey(name).value; }

// A field record as the reader hands it over: {key, type, size} and the values.
struct CollisionFieldBytes {
  // Holds the header and the values back to back, as one block that can be read as a field record.
  // The vector owns that block, and record() hands out a pointer into it.
  std::vector<uint8_t> bytes;
  // The size word counts bytes of values, not values: one value gives size 4 and a block of 12 + 4
  // = 16 bytes.
  CollisionFieldBytes(uint32_t key, uint32_t type, const std::vector<uint32_t>& values) {
    const uint32_t header[3] = {key, type, static_cast<uint32_t>(values.size() * 4)};
    bytes.resize(sizeof header + values.size() * 4);
    std::memcpy(bytes.data(), header, sizeof header);
    // An empty vector may return null from data(), and memcpy must not be given a null pointer
    // even for zero bytes, so a record without values is left as its bare header.
    if (!values.empty()) std::memcpy(bytes.data() + sizeof header, values.data(), values.size() * 4);
  }
  // The pointer is good as long as this object lives and its bytes are not resized. The tests
  // therefore keep the object in a named variable next to the pointer, since the handler takes the
  // address of that pointer.
  const RQ::FieldRecord* record() const {
    return reinterpret_cast<const RQ::FieldRecord*>(bytes.data());
  }
};

// Field values travel as 32-bit words, so a float has to go in by its bit pattern: 5.0f becomes
// 0x40A00000, where a plain conversion would give 5. Copying with memcpy avoids reading a float
// through an integer pointer.
uint32_t CollisionFloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Gives each test a registered handler without records, a place for generated streams and a buffer
// for alert lines. The helpers go from JSON text to a stream file to the handler's lists, and the
// tests then look at the lists directly.
class CollisionTypesStream : public ::testing::Test {
 protected:
  // The order matters: the memory manager comes up first, and the resource type registry must
  // exist before the collision types register their handler with it. TearDown undoes the last two
  // in reverse.
  void SetUp() override {
    MemoryManager_Startup();
    RQ::ResourceTypes_Init();
    CollisionTypes_Create();
    // A fatal failure in SetUp makes gtest skip the test body, so Handler() can dereference the
    // pointer without a check of its own.
    ASSERT_NE(CollisionTypes_Handler(), nullptr);
  }
  void TearDown() override {
    CollisionTypes_Destroy();
    RQ::ResourceTypes_Shutdown();
  }

  // Generates the streams {file name: stream description} in one run of the generator.
  void Generate(const std::vector<std::pair<std::string, std::string>>& streams) {
    // Builds one JSON object with a member per file, for example {"level_a.str": {"stream": ...}}.
    // Names and descriptions are pasted in unescaped, so a name must not contain quotes or
    // backslashes.
    std::string json = "{";
    for (size_t i = 0; i < streams.size(); ++i) {
      json += (i ? ", \"" : "\"") + streams[i].first + "\": {\"stream\": " + streams[i].second + "}";
    }
    data_.Generate(json + "}");
  }

  // Reads one generated stream to its end; the alert lines printed on the way land in output_.
  bool Read(const std::string& name) {
    std::string output;
    const bool ok = streamtest::ReadStreamFile(name.c_str(), &output);
    // Appended rather than assigned, so that a test reading several streams can check the output
    // of all of them at the end.
    output_ += output;
    return ok;
  }

  // The file keeps the fixed name level_a.str, which lets a test read the same stream a second
  // time with Read and without generating it again.
  bool GenerateAndRead(const std::string& stream) {
    Generate({{"level_a.str", stream}});
    return Read("level_a.str");
  }

  CCollisionTypeHandler& Handler() { return *CollisionTypes_Handler(); }
  // The index follows the order in which primitives of that kind arrived, across all compounds and
  // streams read since the last clear.
  const CollisionPrimitive* Primitive(CollisionPrimitiveKind kind, int32_t index) {
    return Handler().Primitives(kind).At(index);
  }
  int32_t PrimitiveCount(CollisionPrimitiveKind kind) { return Handler().Primitives(kind).Count(); }
  // Gives null for a name without a definition, which the tests use to tell a forgotten level from
  // a loaded one.
  const CustomCollisionDefinition* Definition(const char* name) {
    return CollisionTypes_FindDefinition(CollisionKey(name));
  }

  datagen::GeneratedDataRoot data_;
  std::string output_;
};

// The extra text lands after the closed "collision" object, as a sibling of it, so it has to bring
// its own leading comma, as in the tests that pass a hand-written "summary". Without it the
// generator is given no summary of the test's making.
std::string CollisionStream(const std::string& records, const std::string& extra = "") {
  return "{\"collision\": {\"records\": [" + records + "]}" + extra + "}";
}

// Checks the key constants against the hashes and follows the registration both ways: while the
// handler exists the registry leads each of the five keys to it, and after the destroy call none
// of them is found.
TEST_F(CollisionTypesStream, TypeKeysAreTheNameHashesOfTheTypeNames) {
  const std::pair<const char*, uint32_t> types[] = {
      {"CustomCollisionType", kCustomCollisionTypeKey},
      {"BoxCollisionType", kBoxCollisionTypeKey},
      {"SphereCollisionType", kSphereCollisionTypeKey},
      {"CapsuleCollisionType", kCapsuleCollisionTypeKey},
      {"ConvexHullCollisionType", kConvexHullCollisionTypeKey},
  };
  for (const auto& type : types) {
    EXPECT_EQ(CollisionKey(type.first), type.second) << type.first;
    const uint32_t* keyRef = nullptr;
    EXPECT_EQ(RQ::ResourceTypes_Find(type.second, &keyRef), CollisionTypes_Handler()) << type.first;
  }
  // TearDown calls this again after the test, so destroying twice in a row has to be harmless.
  CollisionTypes_Destroy();
  for (const auto& type : types) {
    const uint32_t* keyRef = nullptr;
    EXPECT_EQ(RQ::ResourceTypes_Find(type.second, &keyRef), nullptr) << type.first;
  }
  // The kit can still be asked for a definition once the handler is gone, and the answer must be
  // null.
  EXPECT_EQ(PhysicsKit::FindCollisionDefinition(0), nullptr);
}

TEST_F(CollisionTypesStream, ACompoundCountedTwoZeroOneZeroHoldsItsThreePrimitives) {
  ASSERT_TRUE(GenerateAndRead(CollisionStream(R"(
      {"type": "definition", "name": "crate", "boxes": 2, "spheres": 0, "capsules": 1, "hulls": 0},
      {"type": "box", "name": "crate_lid", "definition": "crate", "width": 1},
      {"type": "capsule", "name": "crate_handle", "definition": "crate", "radius": 0.1},
      {"type": "box", "name": "crate_floor", "definition": "crate", "width": 2})")));
  const CustomCollisionDefinition* crate = Definition("crate");
  ASSERT_NE(crate, nullptr);
  EXPECT_EQ(crate->definitionId, CollisionKey("crate"));
  EXPECT_EQ(crate->ownsLists, 1);
  EXPECT_EQ(crate->boxes.count, 2);
  EXPECT_EQ(crate->spheres.count, 0);
  EXPECT_EQ(crate->capsules.count, 1);
  EXPECT_EQ(crate->hulls.count, 0);
  // Compares addresses, not contents: the compound's list points at the records in the type list
  // and holds no copies. Moving the records of a type list would leave these pointers dangling.
  EXPECT_EQ(crate->boxes.data[0], Primitive(CollisionPrimitiveKind::kBox, 0));
  EXPECT_EQ(crate->boxes.data[1], Primitive(CollisionPrimitiveKind::kBox, 1));
  // Width 2 belongs to crate_floor. The capsule sent between the two boxes does not disturb their
  // order, because each kind has its own list.
  EXPECT_EQ(crate->boxes.data[1]->width, 2.0f);
  EXPECT_EQ(crate->capsules.data[0]->radius, 0.1f);
  // The kit's body builder finds the same record through the installed finder.
  EXPECT_EQ(PhysicsKit::FindCollisionDefinition(CollisionKey("crate")), crate);
  EXPECT_EQ(PhysicsKit::FindCollisionDefinition(CollisionKey("barrel")), nullptr);
  EXPECT_EQ(output_, "");
}

// One entry of each kind with values that differ from field to field, so a value stored in a
// neighbouring member shows up. The stream also holds an unknown material name, a field with an
// unknown key and a zero hash.
TEST_F(CollisionTypesStream, EveryFieldOfEveryKindIsStoredWithWAndDNegated) {
  ASSERT_TRUE(GenerateAndRead(CollisionStream(R"(
      {"type": "definition", "name": "hut", "boxes": 1, "spheres": 1, "capsules": 1, "hulls": 1},
      {"type": "box", "name": "hut_wall", "definition": "hut", "tag": -3, "value_b": 7,
       "material": "Flesh", "value_c": 11, "position": [1, 2, 3], "rotation": [0.1, 0.2, 0.3, 0.9],
       "width": 4, "height": 5, "length": 6},
      {"type": "sphere", "name": "hut_ball", "definition": "hut", "material": "NoSuchMaterial",
       "radius": 0.75},
      {"type": "capsule", "name": "hut_post", "definition": "hut", "material": "Concrete",
       "radius": 0.25, "length": 3,
       "fields": [{"key": "#6d08866d", "type": 5, "u32": [0]}]},
      {"type": "hull", "name": "hut_roof", "definition": "hut", "vertex_count": 4,
       "plane_count": 1, "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]],
       "planes": [[0, 0, 1, 5]], "fields": [{"key": "#12345678", "type": 5, "u32": [9]}]})")));
  const CustomCollisionDefinition* hut = Definition("hut");
  ASSERT_NE(hut, nullptr);
  ASSERT_EQ(hut->boxes.count, 1);
  ASSERT_EQ(hut->spheres.count, 1);
  ASSERT_EQ(hut->capsules.count, 1);
  ASSERT_EQ(hut->hulls.count, 1);

  const CollisionPrimitive& box = *hut->boxes.data[0];
  EXPECT_EQ(box.kind, CollisionPrimitiveKind::kBox);
  EXPECT_EQ(box.definitionId, CollisionKey("hut"));
  EXPECT_EQ(box.tag, -3);
  EXPECT_EQ(box.valueB, 7);
  // The name from the stream is resolved while reading, and the record keeps the material's
  // number, not the hash of its name.
  EXPECT_EQ(box.surfaceMaterial, 42u);
  EXPECT_EQ(box.valueC, 11);
  // Three coordinates are written in the stream, and the fourth component of the stored position
  // must come out as 0.
  const float position[4] = {1, 2, 3, 0};
  // Only w changes sign: 0.9 in the stream is stored as -0.9, while x, y and z stay as written.
  const float rotation[4] = {0.1f, 0.2f, 0.3f, -0.9f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(box.position[i], position[i]) << i;
    EXPECT_EQ(box.rotation[i], rotation[i]) << i;
  }
  EXPECT_EQ(box.width, 4.0f);
  EXPECT_EQ(box.height, 5.0f);
  EXPECT_EQ(box.length, 6.0f);

  EXPECT_EQ(hut->spheres.data[0]->surfaceMaterial, kSurfaceMaterialNone) << "unknown name";
  EXPECT_EQ(hut->spheres.data[0]->radius, 0.75f);
  EXPECT_EQ(hut->capsules.data[0]->surfaceMaterial, kSurfaceMaterialConcrete)
      << "a hash of 0 leaves the material alone";
  EXPECT_EQ(hut->capsules.data[0]->radius, 0.25f);
  EXPECT_EQ(hut->capsules.data[0]->length, 3.0f);

  const CollisionPrimitive& hull = *hut->hulls.data[0];
  EXPECT_EQ(hull.ownsLists, 1);
  ASSERT_EQ(hull.vertices.count, 4);
  EXPECT_EQ(hull.vertices.data[3].v[2], 1.0f);
  // Vertices are sent as three numbers but stored as four, with the last one 0.
  EXPECT_EQ(hull.vertices.data[3].v[3], 0.0f);
  ASSERT_EQ(hull.planes.count, 1);
  // The plane is written as (0, 0, 1, 5) and stored as (0, 0, 1, -5): the normal is kept and the
  // distance negated.
  const float plane[4] = {0, 0, 1, -5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hull.planes.data[0].v[i], plane[i]) << i;
  // Neither the unknown material name nor the field with key 0x12345678 may print an alert; both
  // are passed over silently.
  EXPECT_EQ(output_, "");
}

TEST_F(CollisionTypesStream, EntriesPastTheSummaryAndPrimitivesPastTheCountAreDropped) {
  // One box announced, two sent: the second is refused whole, so its width cannot land on the
  // first. The compound counts one capsule and gets two; the hull counts two vertices. (The
  // reader reads as many entries as the summaries add up to: the capsules make up the sum.)
  ASSERT_TRUE(GenerateAndRead(CollisionStream(R"(
      {"type": "definition", "name": "shed", "boxes": 1, "capsules": 1, "hulls": 1},
      {"type": "box", "name": "shed_a", "definition": "shed", "width": 1},
      {"type": "box", "name": "shed_b", "definition": "shed", "width": 99},
      {"type": "capsule", "name": "shed_c", "definition": "shed", "radius": 1},
      {"type": "capsule", "name": "shed_d", "definition": "shed", "radius": 2},
      {"type": "hull", "name": "shed_e", "definition": "shed", "vertex_count": 2,
       "vertices": [[1, 0, 0], [2, 0, 0], [3, 0, 0]], "planes": [[0, 0, 1, 1]]})",
      R"(, "summary": [{"type": "CustomCollisionType", "count": 1},
                      {"type": "BoxCollisionType", "count": 1},
                      {"type": "CapsuleCollisionType", "count": 3},
                      {"type": "ConvexHullCollisionType", "count": 1}])")));
  // The summaries add up to 1 + 1 + 3 + 1 = 6, the number of records sent. Refusing shed_b does
  // not shorten the stream, so the hull at the end is still reached.
  EXPECT_EQ(PrimitiveCount(CollisionPrimitiveKind::kBox), 1);
  EXPECT_EQ(Primitive(CollisionPrimitiveKind::kBox, 0)->width, 1.0f);
  // Two separate limits apply. The type list has room for three capsules and takes both, while the
  // compound counted one and so links the first and leaves shed_d out of its own list.
  EXPECT_EQ(PrimitiveCount(CollisionPrimitiveKind::kCapsule), 2);
  const CustomCollisionDefinition* shed = Definition("shed");
  ASSERT_NE(shed, nullptr);
  EXPECT_EQ(shed->boxes.count, 1);
  ASSERT_EQ(shed->capsules.count, 1);
  EXPECT_EQ(shed->capsules.data[0]->radius, 1.0f);
  ASSERT_EQ(shed->hulls.count, 1);
  const CollisionPrimitive* hull = shed->hulls.data[0];
  ASSERT_EQ(hull->vertices.count, 2);
  // The hull reserved two vertices and keeps the first two of the three sent; (3, 0, 0) is dropped
  // instead of being written past the end.
  EXPECT_EQ(hull->vertices.data[1].v[0], 2.0f);
  EXPECT_EQ(hull->planes.count, 0) << "no plane list was reserved";
}

// The compounds hold plain pointers into the type lists, so later room must be added without
// relocating what is already there. The test keeps addresses from the first stream and compares
// them after the second.
TEST_F(CollisionTypesStream, ASecondSummaryAndASecondStreamAddRecordsWithoutMovingAny) {
  ASSERT_TRUE(GenerateAndRead(CollisionStream(R"(
      {"type": "definition", "name": "wall", "boxes": 2},
      {"type": "box", "name": "wall_a", "definition": "wall", "width": 1},
      {"type": "box", "name": "wall_b", "definition": "wall", "width": 2})",
      R"(, "summary": [{"type": "CustomCollisionType", "count": 1},
                      {"type": "BoxCollisionType", "count": 1},
                      {"type": "BoxCollisionType", "count": 1}])")));
  // The two box summaries of one entry each add up to room for two; a second summary that replaced
  // the first would leave no place for wall_b.
  const CustomCollisionDefinition* wall = Definition("wall");
  ASSERT_NE(wall, nullptr);
  ASSERT_EQ(wall->boxes.count, 2);
  const CollisionPrimitive* first = wall->boxes.data[0];
  const CollisionPrimitive* second = wall->boxes.data[1];
  EXPECT_EQ(second->width, 2.0f);

  Generate({{"second.str", CollisionStream(R"(
      {"type": "definition", "name": "gate", "boxes": 1},
      {"type": "box", "name": "gate_a", "definition": "gate", "width": 3},
      {"type": "box", "name": "wall_c", "definition": "wall", "width": 4})")}});
  ASSERT_TRUE(Read("second.str"));
  // The definitions must stay put as well, since the second stream brings room for another one.
  EXPECT_EQ(Definition("wall"), wall);
  EXPECT_EQ(wall->boxes.data[0], first);
  EXPECT_EQ(first->width, 1.0f);
  EXPECT_EQ(second->width, 2.0f);
  EXPECT_EQ(wall->boxes.count, 2) << "the wall's list was full";
  ASSERT_NE(Definition("gate"), nullptr);
  EXPECT_EQ(Definition("gate")->boxes.data[0]->width, 3.0f);
  // Two boxes from each stream. wall_c is among them although the full list of the wall did not
  // take it.
  EXPECT_EQ(PrimitiveCount(CollisionPrimitiveKind::kBox), 4);
}

// Linking happens as a primitive is read and is not made up for later. The four spheres cover a
// compound that comes afterwards, one that never comes, one already there, and no compound name at
// all.
TEST_F(CollisionTypesStream, PrimitivesWithoutTheirCompoundStayInTheirTypeList) {
  ASSERT_TRUE(GenerateAndRead(CollisionStream(R"(
      {"type": "sphere", "name": "early", "definition": "tower", "radius": 1},
      {"type": "definition", "name": "tower", "spheres": 2},
      {"type": "sphere", "name": "stray", "definition": "nowhere", "radius": 2},
      {"type": "sphere", "name": "owned", "definition": "tower", "radius": 3},
      {"type": "sphere", "name": "unnamed", "radius": 4})")));
  EXPECT_EQ(PrimitiveCount(CollisionPrimitiveKind::kSphere), 4);
  const CustomCollisionDefinition* tower = Definition("tower");
  ASSERT_NE(tower, nullptr);
  // The tower reserved two places, but the count tells the places filled. "early" arrived before
  // the definition and stays unlinked, so "owned" takes index 0.
  ASSERT_EQ(tower->spheres.count, 1);
  EXPECT_EQ(tower->spheres.data[0]->radius, 3.0f);
}

TEST_F(CollisionTypesStream, ClearForgetsTheLevelAndTheNextStreamStartsAfresh) {
  const std::string stream = CollisionStream(R"(
      {"type": "definition", "name": "bunker", "boxes": 1, "hulls": 1},
      {"type": "box", "name": "bunker_a", "definition": "bunker", "width": 1},
      {"type": "hull", "name": "bunker_b", "definition": "bunker", "vertex_count": 1,
       "plane_count": 1, "vertices": [[1, 2, 3]], "planes": [[1, 0, 0, 2]]})");
  ASSERT_TRUE(GenerateAndRead(stream));
  ASSERT_NE(Definition("bunker"), nullptr);
  CollisionTypes_Clear();
  EXPECT_EQ(Definition("bunker"), nullptr);
  EXPECT_EQ(Handler().Definitions().Count(), 0);
  // Capacity drops to zero too, so clearing gives up the room itself and not just the records in
  // it.
  EXPECT_EQ(Handler().Definitions().Capacity(), 0);
  EXPECT_EQ(PrimitiveCount(CollisionPrimitiveKind::kBox), 0);
  ASSERT_TRUE(Read("level_a.str"));
  ASSERT_NE(Definition("bunker"), nullptr);
  EXPECT_EQ(Definition("bunker")->boxes.count, 1);
  // One and not two: the room announced before the clear no longer counts towards the room for the
  // next level.
  EXPECT_EQ(Handler().Definitions().Capacity(), 1);
  CollisionTypes_Clear();
  // The second call finds nothing left to free and has to cope with that.
  CollisionTypes_Clear();
}

// Talks to the handler directly, without the reader, to send sequences and counts that a generated
// stream would not contain. The order of the blocks matters, because each one relies on the room
// and entries left by those before it.
TEST_F(CollisionTypesStream, CallsOutsideAnEntryAndBadCountsTouchNothing) {
  CCollisionTypeHandler& handler = Handler();
  const uint32_t box = kBoxCollisionTypeKey;
  const uint32_t custom = kCustomCollisionTypeKey;
  const CollisionFieldBytes width(CollisionField::kWidth, 8, {CollisionFloatBits(5.0f)});
  const RQ::FieldRecord* widthRecord = width.record();

  // A field before any entry, and entries of a type with no room yet.
  handler.OnField(&box, 1, &widthRecord);
  // No summary has announced boxes yet, so there is no room and the entry is refused. The field
  // and the end that follow must then be ignored as well.
  EXPECT_FALSE(handler.OnEntryBegin(&box, 1));
  handler.OnField(&box, 1, &widthRecord);
  handler.OnEntryEnd(&box, 1);
  EXPECT_EQ(PrimitiveCount(CollisionPrimitiveKind::kBox), 0);

  // The refusals are reported on standard output, so it is captured around the calls to read the
  // lines back.
  testing::internal::CaptureStdout();
  const RQ::TypeSummaryCount negative{-1, -1};
  // The smallest count that is too large: the limit is 65536, and this asks for 65537.
  const RQ::TypeSummaryCount huge{static_cast<int32_t>(kMaxCollisionCount + 1), -1};
  handler.OnTypeSummary(&box, &negative);
  handler.OnTypeSummary(&box, &huge);
  const std::string refusals = testing::internal::GetCapturedStdout();
  EXPECT_NE(refusals.find("a summary of -1 entries"), std::string::npos) << refusals;
  EXPECT_NE(refusals.find("a summary of 65537 entries"), std::string::npos) << refusals;
  // A refused summary reserves nothing, so the valid summaries below start from zero.
  EXPECT_EQ(handler.Primitives(CollisionPrimitiveKind::kBox).Capacity(), 0);

  // Another type's key never reaches the open record; unknown types are refused.
  const RQ::TypeSummaryCount one{1, -1};
  handler.OnTypeSummary(&box, &one);
  handler.OnTypeSummary(&custom, &one);
  ASSERT_TRUE(handler.OnEntryBegin(&box, 2));
  // While the box entry is open, a field and an end arrive under the compound's key. Neither may
  // touch the box, and the end must not close it, or the width sent next would be lost.
  handler.OnField(&custom, 2, &widthRecord);
  handler.OnEntryEnd(&custom, 2);
  handler.OnField(&box, 2, &widthRecord);
  handler.OnEntryEnd(&box, 2);
  EXPECT_EQ(Primitive(CollisionPrimitiveKind::kBox, 0)->width, 5.0f);
  const uint32_t other = CollisionKey("OtherType");
  EXPECT_FALSE(handler.OnEntryBegin(&other, 3));

  // A compound count above the limit is refused with a line; the list stays empty.
  ASSERT_TRUE(handler.OnEntryBegin(&custom, 4));
  // As an unsigned count this is 4294967295, far beyond the limit. Taken as a signed number it
  // would be -1 and could slip under a check for the maximum alone.
  const CollisionFieldBytes boxes(CollisionField::kBoxCount, 5, {0xFFFFFFFFu});
  const RQ::FieldRecord* boxesRecord = boxes.record();
  testing::internal::CaptureStdout();
  handler.OnField(&custom, 4, &boxesRecord);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_NE(line.find("above the limit"), std::string::npos) << line;
  handler.OnEntryEnd(&custom, 4);
  // The definition is found under 4, the id passed to OnEntryBegin. The refused count costs the
  // compound its box list but not its place among the definitions.
  ASSERT_NE(CollisionTypes_FindDefinition(4), nullptr);
  EXPECT_EQ(CollisionTypes_FindDefinition(4)->boxes.capacity, 0);
}

// From the stream to the body: a compound of one primitive of each kind, each off the origin,
// is built and every primitive is hit where its shape puts it, with its own user data by the
// hit's shape key (boxes, spheres, capsules, hulls, in that order).
TEST_F(CollisionTypesStream, ABodyBuiltFromAStreamedCompoundIsHitAtEachPrimitive) {
  ASSERT_TRUE(GenerateAndRead(CollisionStream(R"(
      {"type": "definition", "name": "depot", "boxes": 1, "spheres": 1, "capsules": 1, "hulls": 1},
      {"type": "box", "name": "depot_box", "definition": "depot", "tag": 1, "value_b": 10,
       "material": "MetalHeavy", "value_c": 100, "position": [10, 0, 0],
       "rotation": [0, 0, 0.70710677, 0.70710677], "width": 2, "height": 1, "length": 4},
      {"type": "sphere", "name": "depot_ball", "definition": "depot", "tag": 2, "value_b": 20,
       "material": "Rubber", "value_c": 200, "position": [0, 10, 0], "radius": 1.5},
      {"type": "capsule", "name": "depot_post", "definition": "depot", "tag": 3, "value_b": 30,
       "material": "WoodSolid", "value_c": 300, "position": [-10, 0, 0], "radius": 0.5,
       "length": 3},
      {"type": "hull", "name": "depot_block", "definition": "depot", "tag": 4, "value_b": 40,
       "material": "Concrete", "value_c": 400, "position": [5, 5, 5], "vertex_count": 8,
       "vertices": [[-1, -11, -1], [1, -11, -1], [1, -9, -1], [-1, -9, -1],
                    [-1, -11, 1], [1, -11, 1], [1, -9, 1], [-1, -9, 1]]})")));
  ::CreatePhysicsWorld(LevelWorldInfo());
  RQ::Matrix4 origin;
  // With the body at the identity transform, positions in the compound are world positions, and
  // the rays can be written straight from the numbers in the stream.
  origin.Identity();
  RigidBodyHandle body;
  body.Create(BoundingBox{}, RigidBodyParams{}, kRigidBodyDefinition, origin, CollisionKey("depot"),
              nullptr);
  ASSERT_TRUE(body.HasBody());
  // One shape per primitive, which is what allows shape keys 0 to 3 to stand for box, sphere,
  // capsule and hull.
  EXPECT_EQ(body.GetShapeCount(), 4);

  // One ray with the hit it must give. The segments are all 40 long, so a hit fraction times 40 is
  // the distance from the start.
  struct DepotRay {
    const char* what;
    PhysicsKit::Vec3 from;
    PhysicsKit::Vec3 to;
    float distance;   // along the 40 m segment
    float tolerance;  // the hull keeps the kit's convex radius outside its vertices
    uint32_t shapeKey;
    ShapeUserData user;
  };
  // Distances are 20 minus the extent towards the start: the sphere gives 20 - 1.5 = 18.5, the
  // capsule's side 20 - 0.5 = 19.5. An unturned box would reach y = -2 and give 18 instead of 19.
  // A quarter turn either way yields the same box, so this ray does not tell the sign of the
  // rotation.
  const DepotRay rays[] = {
      // Turned a quarter about z, the 2 x 4 box spans y from -1 to 1.
      {"box", {10, -20, 0}, {10, 20, 0}, 19.0f, 1e-3f, 0, {1, 10, 3, 100}},
      {"sphere", {0, 10, 20}, {0, 10, -20}, 18.5f, 1e-3f, 1, {2, 20, 37, 200}},
      // Length 3 with its caps: the top lies 1.5 above its centre, the side 0.5 out.
      {"capsule top", {-10, 0, 20}, {-10, 0, -20}, 18.5f, 1e-3f, 2, {3, 30, 5, 300}},
      {"capsule side", {-10, -20, 0}, {-10, 20, 0}, 19.5f, 1e-3f, 2, {3, 30, 5, 300}},
      // The hull stands where its vertices are, whatever position its record gave.
      {"hull", {0, -10, 20}, {0, -10, -20}, 19.0f, 0.06f, 3, {4, 40, 7, 400}},
  };
  for (const DepotRay& ray : rays) {
    // A fresh collector for each ray, so no earlier hit is left at index 0. Each segment crosses a
    // single primitive, which is why the first hit needs no sorting.
    PhysicsKit::AllHitsRayCollector hits;
    PhysicsKit::CastRay(ray.from, ray.to, 0, hits, false);
    ASSERT_GE(hits.Count(), 1u) << ray.what;
    EXPECT_EQ(hits[0].collidable->root, body.Body()) << ray.what;
    EXPECT_NEAR(hits[0].fraction * 40.0f, ray.distance, ray.tolerance) << ray.what;
    EXPECT_EQ(hits[0].shapeKey, ray.shapeKey) << ray.what;
    // The shape key of the hit doubles as the index for the user data, so a wrong order of shapes
    // would show as another primitive's tag and material.
    const ShapeUserData* user = body.GetShapeUserData(static_cast<int32_t>(hits[0].shapeKey));
    ASSERT_NE(user, nullptr) << ray.what;
    EXPECT_EQ(user->tag, ray.user.tag) << ray.what;
    EXPECT_EQ(user->valueB, ray.user.valueB) << ray.what;
    EXPECT_EQ(user->surfaceMaterial, ray.user.surfaceMaterial) << ray.what;
    EXPECT_EQ(user->valueC, ray.user.valueC) << ray.what;
  }
  // The body belongs to the world, so it is released while that world still exists.
  body.Release();
  ReleasePhysicsWorld();
}

}  // namespace
