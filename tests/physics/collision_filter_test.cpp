// The game's collision rules against tables typed here from the layer lists as the designers
// wrote them (ranges of layers, not bit words), so that a slip in the packed words shows.

#include "physics/collision_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "physics_kit/physics_kit.h"

namespace {

using Filter = CGameCollisionFilter;

// Row l lists the layers that layer l collides with.
const char* const kFilterTestLayerRows[32] = {
    "",  // layer 0: every layer, by its own rule
    "2-7, 9-13, 15, 19-23, 31",
    "1-5, 10, 12, 15, 16, 20, 23, 24, 26, 28-31",
    "1, 2, 7, 9, 11, 12, 15, 23, 26, 28-31",
    "1, 2, 6, 9, 12, 14, 15, 18, 21, 22, 24, 27, 29, 30",
    "1, 2, 6, 8, 15, 17, 22, 25, 27, 29-31",
    "1, 4, 5, 12, 15, 23, 26, 28-31",
    "1, 3, 8, 12, 14, 15, 22, 25, 27, 29, 30",
    "5, 7",
    "1, 3, 4, 12, 14, 15, 18, 20, 22, 24, 27, 29, 30",
    "1, 2, 15, 17, 20, 22, 25, 27, 29-31",
    "1, 3, 12, 14, 15, 20, 22, 25, 27, 29, 30",
    "1-4, 6, 7, 9, 11, 12, 15, 22, 23, 26, 30, 31",
    "1, 22, 23, 26, 30",
    "4, 7, 9, 11, 20, 31",
    "1-7, 9-12, 15, 20, 22, 23, 26, 30, 31",
    "2, 31",
    "5, 10, 20, 31",
    "4, 9, 20",
    "1",
    "1, 2, 9-11, 14, 15, 17, 18, 21, 24, 25, 27, 29-31",
    "1, 4, 20",
    "1, 4, 5, 7, 9-13, 15, 22, 23, 26, 30",
    "1-3, 6, 12, 13, 15, 22, 23, 26, 30, 31",
    "2, 4, 9, 20, 31",
    "5, 7, 10, 11, 20",
    "2, 3, 6, 12, 13, 15, 22, 23, 26, 30, 31",
    "4, 5, 7, 9-11, 20",
    "2, 3, 6, 31",
    "2-7, 9-11, 20, 31",
    "2-7, 9-13, 15, 20, 22, 23, 26, 30, 31",
    "1-3, 5, 6, 10, 12, 14-17, 20, 23, 24, 26, 28-31",
};

// Reads a row such as "2-7, 9": pieces are cut at commas, std::stoul skips the space after each,
// and a range adds both its ends. An empty row gives an empty set, because getline finds no piece.
std::set<uint32_t> FilterTestParseLayers(const std::string& text) {
  std::set<uint32_t> layers;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    const size_t dash = part.find('-');
    // Without a dash, find gives npos and substr takes the whole piece, so single layers and
    // ranges share this line.
    const uint32_t first = static_cast<uint32_t>(std::stoul(part.substr(0, dash)));
    const uint32_t last =
        dash == std::string::npos ? first : static_cast<uint32_t>(std::stoul(part.substr(dash + 1)));
    for (uint32_t layer = first; layer <= last; ++layer) layers.insert(layer);
  }
  return layers;
}

// The position in the result is the layer number. Entry 0 is empty although layer 0 collides with
// the others, so callers must not look it up here.
std::vector<std::set<uint32_t>> FilterTestLayerTable() {
  std::vector<std::set<uint32_t>> table;
  for (const char* row : kFilterTestLayerRows) table.push_back(FilterTestParseLayers(row));
  return table;
}

// The categories each layer accepts, by layer; unlisted layers accept none.
uint32_t FilterTestAcceptedCategories(uint32_t layer) {
  // A set passes when it has no bit outside the layer's mask. Layer 3 takes 0x55, so 0x01 and 0x14
  // pass but 0x02 does not. A mask of 0 still lets the empty set through.
  switch (layer) {
    case 0: return 0x77;
    case 2: case 31: return 0x65;
    case 3: case 6: return 0x55;
    case 4: case 5: case 7: case 9: case 21: return 0x76;
    case 13: case 14: case 15: case 20: return 0x77;
    case 19: return 0x45;
    default: return 0;
  }
}

// Every category set the mask lets through: the subsets of bits 0, 1, 2, 4, 5 and 6.
std::vector<uint32_t> FilterTestCategorySets() {
  // Six free bits give 64 sets, the empty one included. Values with bit 3, such as 0x08, are left
  // out.
  std::vector<uint32_t> sets;
  for (uint32_t bits = 0; bits <= 0x77; ++bits) {
    if ((bits & ~0x77u) == 0) sets.push_back(bits);
  }
  return sets;
}

// The system group sits in the upper 16 bits: Grouped(7, 2) is 0x00070002. The layer or category
// part below stays as it was.
uint32_t Grouped(uint32_t group, uint32_t word) { return (group << 16) | word; }
// The form flag is what makes the low bits read as a category set; without it the same number
// would be taken for a layer.
uint32_t Categories(uint32_t set) { return Filter::kCategoryForm | set; }

// The typed table is checked against itself first with ASSERT, so a slip in typing stops the test
// there and is not reported as a fault of the filter.
TEST(CollisionFilter, TheTypedLayerTableIsSymmetricAndThePairRuleFollowsIt) {
  const auto table = FilterTestLayerTable();
  // Starts at 1 because layer 0 has its own rule and its own test.
  for (uint32_t a = 1; a < 32; ++a) {
    for (uint32_t b = 1; b < 32; ++b) {
      const bool listed = table[a].count(b) != 0;
      ASSERT_EQ(listed, table[b].count(a) != 0) << "typed rows " << a << " and " << b;
      EXPECT_EQ(Filter::PairCollides(a, b), listed) << "layers " << a << ", " << b;
    }
  }
}

TEST(CollisionFilter, LayerZeroCollidesWithEveryLayerOfTheTable) {
  for (uint32_t layer = 0; layer < 32; ++layer) {
    EXPECT_TRUE(Filter::PairCollides(0, layer)) << layer;
    EXPECT_TRUE(Filter::PairCollides(layer, 0)) << layer;
  }
}

// Each set is tried from both sides, since the category word may come first or second in a pair.
TEST(CollisionFilter, CategoryFormAgainstEachLayersCategoryRow) {
  for (uint32_t layer = 0; layer < 32; ++layer) {
    const uint32_t accepted = FilterTestAcceptedCategories(layer);
    for (uint32_t set : FilterTestCategorySets()) {
      // For set 0x03 and layer 4, which accepts 0x76, bit 0 is left over and the pair is refused;
      // 0x06 leaves nothing and collides.
      const bool expected = (set & ~accepted) == 0;
      EXPECT_EQ(Filter::PairCollides(Categories(set), layer), expected)
          << "categories " << set << " against layer " << layer;
      EXPECT_EQ(Filter::PairCollides(layer, Categories(set)), expected)
          << "layer " << layer << " against categories " << set;
      // Bit 3 and the bits above 6 are not categories.
      EXPECT_EQ(Filter::PairCollides(Categories(set | 0x88), layer), expected) << layer;
    }
  }
}

// A ray word with 0x4000 set names a record instead of a layer. The record has its own list of
// layers and its own category mask, and the pair table plays no part: record 2 lists only layer 1,
// whatever rows 1 and 2 say.
TEST(CollisionFilter, RayRecordsHitTheirLayersAndCategories) {
  struct RayRow {
    uint32_t word;
    std::set<uint32_t> layers;
    uint32_t categories;
  };
  const std::vector<RayRow> rows = {
      {0x4001, {1}, 0x73}, {0x4002, {1}, 0x77},
      {0x4003, {1}, 0x76}, {0x4004, {14, 15, 17, 18, 29, 30}, 0x73},
      {0x4005, {1}, 0x73}, {0x4006, {1}, 0x76},
      {0x4007, {1}, 0x45},
  };
  for (const RayRow& row : rows) {
    for (uint32_t layer = 0; layer < 32; ++layer) {
      // Layer 0 is hit by all seven records though none of them lists it.
      const bool expected = layer == 0 || row.layers.count(layer) != 0;
      EXPECT_EQ(Filter::RayHits(row.word, layer), expected)
          << std::hex << row.word << " layer " << std::dec << layer;
      // The object's system group is not consulted.
      EXPECT_EQ(Filter::RayHits(row.word, Grouped(5, layer)), expected) << layer;
    }
    for (uint32_t set : FilterTestCategorySets()) {
      // The same subset rule as for layers, with the record's mask: 0x73 lacks bit 2, so a set
      // holding 0x04 is missed by the first record.
      EXPECT_EQ(Filter::RayHits(row.word, Categories(set)), (set & ~row.categories) == 0)
          << std::hex << row.word << " categories " << set;
    }
    // 255 is the word that collides with nothing, and a group in the upper half does not hide it.
    EXPECT_FALSE(Filter::RayHits(row.word, 255));
    EXPECT_FALSE(Filter::RayHits(row.word, Grouped(3, 255)));
  }
}

// Rows are chosen so that two rules would disagree and only the earlier one gives the expected
// answer. Layers 1 and 2 collide by the table, yet one shared group refuses them; 255 would meet
// layer 0 if layer 0 were asked first.
TEST(CollisionFilter, RulesApplyInTheirOrder) {
  struct FilterOrderCase {
    const char* what;
    uint32_t a;
    uint32_t b;
    bool collides;
  };
  // Equal groups refuse a pair only when they are not 0. Group 0 on either side, or two different
  // groups, sends the pair on to the later rules.
  const FilterOrderCase cases[] = {
      {"one group, layers that collide", Grouped(7, 1), Grouped(7, 2), false},
      {"one group, layer 0", Grouped(7, 0), Grouped(7, 0), false},
      {"one group, category form", Grouped(7, Categories(0)), Grouped(7, 13), false},
      {"groups differ", Grouped(7, 1), Grouped(8, 2), true},
      {"group on one side only", Grouped(7, 1), 2, true},
      {"group 0 on both sides falls to the layers", 1, 8, false},
      {"255 before layer 0", 255, 0, false},
      {"layer 0 against 255", 0, 255, false},
      {"255 against a category set the layer row would accept", 255, Categories(0), false},
      {"both in category form, even empty sets", Categories(0), Categories(0), false},
      {"category form before layer 0", Categories(0x77), 0, true},
      {"category set beyond layer 3's row", Categories(0x02), 3, false},
      {"empty category set against a row of none", Categories(0), 1, true},
      {"non-empty category set against a row of none", Categories(0x01), 1, false},
      {"layer 0 before the table", 0, 8, true},
      {"layers 1 and 8 are not listed", 1, 8, false},
      {"layer 32 past the table", 32, 1, false},
      {"layer past the table against layer 0", 40, 0, false},
      {"layer 0 against a layer past the table", 0, 0xFFFF, false},
      {"a grouped 255 meets nothing", Grouped(2, 255), 0, false},
      {"a grouped 255 and categories", Grouped(2, 255), Categories(0), false},
  };
  for (const FilterOrderCase& c : cases) {
    EXPECT_EQ(Filter::PairCollides(c.a, c.b), c.collides) << c.what;
    // The rules have to give the same answer in either order, as nothing here fixes which body of
    // a pair comes first.
    EXPECT_EQ(Filter::PairCollides(c.b, c.a), c.collides) << c.what << " (swapped)";
    // A ray word without bit 14 asks the pair rule.
    if ((c.a & Filter::kRayRecordFlag) == 0) {
      EXPECT_EQ(Filter::RayHits(c.a, c.b), c.collides) << c.what << " (as a ray)";
    }
  }
}

TEST(CollisionFilter, RayRecordsOutsideTheTableAndPlainLayersPastItHitNothing) {
  // 0x4000 and 0x4008 lie just outside the records 1 to 7. The last two words name record 1 with
  // one extra bit above bit 14, which is enough to make them hit nothing.
  const uint32_t rays[] = {0x4000, 0x4008, 0x40FF, 0xC001, 0x4001 | 0x00010000};
  for (uint32_t ray : rays) {
    for (uint32_t layer = 0; layer < 32; ++layer) {
      // Layer 0 is in the loop on purpose: even it is not hit when the record does not exist.
      EXPECT_FALSE(Filter::RayHits(ray, layer)) << std::hex << ray << " layer " << layer;
    }
  }
  // The records are valid here and the object's layer is not: 32 is the first past the table.
  EXPECT_FALSE(Filter::RayHits(0x4004, 32));
  EXPECT_FALSE(Filter::RayHits(0x4001, 0x1234));
}

// The kit asks through the installed hooks; a ray on layer 1 takes a body of layer 2 and
// leaves one of layer 8 that the table does not list.
TEST(CollisionFilter, InstalledRulesDecideWhatTheKitsRaysTake) {
  PhysicsKit::CreatePhysicsWorld();
  InstallGameCollisionFilter();
  // The box of layer 8 is the nearer one, so with no filter at work the collector would hold two
  // hits.
  PhysicsKit::AddBox({1.0f, 1.0f, 0.1f}, {0.0f, 0.0f, 1.0f}, {}, 0.0f, 8);
  PhysicsKit::AddBox({1.0f, 1.0f, 0.1f}, {0.0f, 0.0f, 3.0f}, {}, 0.0f, 2);
  PhysicsKit::AllHitsRayCollector hits;
  // The ray word 1 has no record flag, so it is judged as a body of layer 1 would be: row 1 lists
  // 2 but not 8.
  PhysicsKit::CastRay({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 10.0f}, 1, hits);
  ASSERT_EQ(hits.Count(), 1u);
  EXPECT_EQ(hits[0].collidable->filterWord, 2u);
  // Both hooks are set back to null before the world goes, so the test does not leave the game's
  // rules installed.
  PhysicsKit::SetPairFilter(nullptr);
  PhysicsKit::SetRayFilter(nullptr);
  PhysicsKit::ReleasePhysicsWorld();
}

}  // namespace
