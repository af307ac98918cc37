// Irradiance lighting: the volume table read from a level block through checked offsets
// (and each kind of damage refused), a node's list of four volumes by priority, the fade
// between the best volumes, the evaluation of one-sample, two-sample and tree volumes with
// triangles, the default volume and the 16.16 colour weights; the general evaluation is
// checked against NumPy in tests/oracles over generated volumes written here.

#include "render/irradiance_lighting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "object/data/property_database.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "render/irradiance_block.h"
#include "support/oracle_vector_file.h"

namespace irradiance_test {
namespace {

using irradiance_block::Block;
using irradiance_block::Sample;
using irradiance_block::Volume;

// Builds volumes from chosen numbers, writes them into a level block with Block::Build, reads them
// back through IrradianceVolume_ReadTable and compares lists, fades and samples with values worked
// out by hand. The loaded volume table is shared state: a test fills it with IrradianceVolumes_Set
// or IrradianceVolumes_Receive before a RenderNodeLighting names volumes by index, and the fixture
// empties it afterwards. IrradianceLighting_AddVolume and IrradianceLighting_RemoveVolume then
// change the node's list and fade, and IrradianceLighting_Evaluate turns both into light at a
// point. The last test draws random volumes and writes inputs and results to a file instead of
// judging them.
Sample At(float x, float y, float value, uint8_t colour = 0) {
  Sample s;
  s.x = x;
  s.y = y;
  // The step of 0.01 makes the 27 coefficients differ, so a shifted or swapped one shows: a value
  // of 5 gives 5.26 at index 26.
  for (int c = 0; c < 27; ++c) s.irradiance[c] = value + 0.01f * static_cast<float>(c);
  s.direction[0] = value;
  s.direction[1] = -value;
  s.direction[2] = 2.0f * value;
  // The four bytes count up from the given colour, so 7 gives 7, 8, 9, 10; the cast wraps a sum
  // above 255.
  for (int c = 0; c < 4; ++c) s.colour[c] = static_cast<uint8_t>(colour + c);
  return s;
}

// The kind is taken from the sample count before the vector is moved away, because the moved-from
// vector could already be empty. A test that needs a false kind overwrites it on the returned
// volume.
Volume Make(std::vector<Sample> samples, uint32_t priority = 0, float fadeTime = 1.0f, uint16_t root = 0) {
  Volume v;
  v.kind = static_cast<uint16_t>(samples.size());
  v.root = root;
  v.priority = priority;
  v.fadeTime = fadeTime;
  v.samples = std::move(samples);
  return v;
}

// A small tree: the root (0,0) splits on x; (10,0) above it, (-10,5) below it; (0,10)'s triangle
// list names the three first samples.
Volume SmallTree() {
  // Values 1 to 4 and colours 10 to 40 tell the samples apart in a blend: weights 0.6, 0.2 and 0.2
  // on the first three give 0.6 + 0.4 + 0.6 = 1.6.
  std::vector<Sample> s = {At(0, 0, 1.0f, 10), At(10, 0, 2.0f, 20), At(0, 10, 3.0f, 30),
                           At(-10, 5, 4.0f, 40)};
  // Links are indices into this vector, which Build turns into offsets, index 3 becoming the
  // array's offset plus 480. From the root the paths 0, 1, 2 and 0, 3 reach every sample once, as
  // the reader demands.
  s[0].upper = 1;
  s[0].lower = 3;
  s[1].upper = 2;  // (10,0) splits on y: (0,10) lies above it
  s[0].triangles = {{0, 1, 2}};
  return Make(s, 0, 1.0f, 0);
}

// Native volumes through the reader, as the level's table.
std::vector<IrradianceVolume> Read(const std::vector<Volume>& volumes, std::string* error = nullptr) {
  Block block;
  const std::vector<uint8_t> bytes = block.Build(volumes);
  std::vector<IrradianceVolume> out;
  std::string why;
  // The returned flag is dropped here, so a refused volume comes back in the list with usable
  // false. A caller that wants the reason passes error, which is overwritten even on success and
  // is then empty.
  IrradianceVolume_ReadTable(ImageView(bytes.data(), bytes.size()), block.TableOffset(),
                             static_cast<uint32_t>(volumes.size()), &out, &why);
  if (error != nullptr) *error = why;
  return out;
}

// The volume table outlives a single test, so it is emptied after each one; otherwise an index
// left from an earlier test could still find a volume.
class IrradianceTest : public ::testing::Test {
 protected:
  void TearDown() override { IrradianceVolumes_Clear(); }
  // Volumes of one sample each with these priorities and fade times (index = position).
  static void Table(const std::vector<std::pair<uint32_t, float>>& volumes) {
    std::vector<Volume> made;
    float value = 1.0f;
    // Counting the value up gives volume i the first coefficient i + 1, so no two volumes in the
    // table light alike.
    for (const auto& v : volumes) made.push_back(Make({At(0, 0, value++)}, v.first, v.second));
    IrradianceVolumes_Set(Read(made));
  }
  // Copies all the slots, the unused -1 ones too, so a comparison also catches an entry left
  // behind after the end of the list.
  static std::vector<int32_t> List(const RenderNodeLighting& l) {
    return std::vector<int32_t>(l.volumes, l.volumes + RenderNodeLighting::kVolumeSlots);
  }
};

// Puts volumes of one, two and four samples in one table, so each record's own array offset and
// kind must be followed to reach the right samples.
TEST_F(IrradianceTest, TheReaderTakesEachKindAndItsTreeWhole) {
  std::string error;
  const std::vector<IrradianceVolume> read =
      Read({Make({At(1, 2, 5.0f, 7)}, 9, 0.25f), Make({At(0, 0, 1.0f), At(4, 0, 2.0f)}, 3), SmallTree()},
           &error);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(error, "");
  for (const IrradianceVolume& v : read) EXPECT_TRUE(v.usable);
  EXPECT_EQ(read[0].kind, 1);
  EXPECT_EQ(read[0].priority, 9u);
  EXPECT_EQ(read[0].fadeTime, 0.25f);
  EXPECT_EQ(read[0].samples[0].position[1], 2.0f);
  // The next three values follow from At(1, 2, 5.0f, 7): 5 + 26 x 0.01, then 2 x 5, then 7 + 3.
  // They sit at the ends of their arrays, where a wrong field offset or length would show.
  EXPECT_EQ(read[0].samples[0].irradiance[26], 5.26f);
  EXPECT_EQ(read[0].samples[0].direction[2], 10.0f);
  EXPECT_EQ(read[0].samples[0].colour[3], 10);
  EXPECT_EQ(read[2].kind, 4);
  EXPECT_EQ(read[2].samples[0].upper, 1);
  EXPECT_EQ(read[2].samples[0].lower, 3);
  EXPECT_EQ(read[2].samples[1].upper, 2);
  // Build stores a missing child as offset 0, which has to come back as no sample and must not be
  // mistaken for sample 0.
  EXPECT_EQ(read[2].samples[2].upper, kIrradianceNoSample);
  ASSERT_EQ(read[2].samples[0].triangles.size(), 1u);
  EXPECT_EQ(read[2].samples[0].triangles[0][2], 2);
}

// Each case damages the middle one of three volumes in a single way and expects its exact reason.
// The volumes on both sides must stay usable, so a refusal may not end the reading of the table,
// although the call as a whole answers false.
TEST_F(IrradianceTest, ADamagedVolumeIsRefusedAndTheOthersKept) {
  Block block;
  const struct {
    const char* name;
    // Runs before Build, for damage the Volume fields can express. Build writes these fields as
    // given: a kind of 0 still leaves four samples stored, and the link from sample 2 to sample 0
    // closes the ring 0, 1, 2, 0.
    void (*damage)(Volume& tree);
    // A change to the built bytes (offset of the tree's first sample).
    void (*patch)(std::vector<uint8_t>& bytes, size_t record, size_t firstSample);
    const char* reason;
  } kCases[] = {
      {"no samples", [](Volume& v) { v.kind = 0; }, nullptr, "has no samples"},
      {"root outside", [](Volume& v) { v.root = 4; }, nullptr, "has its tree's root outside its samples"},
      {"triangle naming a sample it lacks", [](Volume& v) { v.samples[0].triangles = {{0, 1, 4}}; },
       nullptr, "has a triangle naming a sample it lacks"},
      {"a cycle", [](Volume& v) { v.samples[2].upper = 0; }, nullptr,
       "has a tree that reaches a sample twice"},
      {"a shared child", [](Volume& v) { v.samples[3].upper = 2; }, nullptr,
       "has a tree that reaches a sample twice"},
      {"a child between samples", nullptr,
       [](std::vector<uint8_t>& b, size_t, size_t first) { Block::Put32(b, first + 144, uint32_t(first + 8)); },
       "has a tree link outside its samples"},
      {"a child past the samples", nullptr,
       [](std::vector<uint8_t>& b, size_t, size_t first) { Block::Put32(b, first + 144, uint32_t(first + 4 * 160)); },
       "has a tree link outside its samples"},
      {"a child before the samples", nullptr,
       [](std::vector<uint8_t>& b, size_t, size_t first) { Block::Put32(b, first + 148, 4); },
       "has a tree link outside its samples"},
      {"samples past the block", nullptr,
       [](std::vector<uint8_t>& b, size_t record, size_t) { Block::Put32(b, record, uint32_t(b.size() - 100)); },
       "has samples outside the block"},
      {"triangles past the block", nullptr,
       [](std::vector<uint8_t>& b, size_t, size_t first) { Block::Put32(b, first + 136, 0x40000000u); },
       "has a sample's triangles outside the block"},
  };
  for (const auto& c : kCases) {
    Volume tree = SmallTree();
    if (c.damage != nullptr) c.damage(tree);
    // With the table at 16, three records end at 64 and volume 0's sample fills 64 to 223, so the
    // tree's array starts at 224. Its samples end at 864, where its triangle list begins; a link
    // patched to first + 640 is therefore inside the block but past the samples.
    std::vector<uint8_t> bytes = block.Build({Make({At(0, 0, 1.0f)}), tree, Make({At(0, 0, 2.0f)})});
    uint32_t first = 0;
    // The tree's record is the second one, 16 bytes into the table, and its first word is the
    // sample array's offset. The patches need it because Build works the offsets out itself and
    // has no way to take a bad one.
    std::memcpy(&first, &bytes[block.TableOffset() + 16], 4);
    if (c.patch != nullptr) c.patch(bytes, block.TableOffset() + 16, first);
    std::vector<IrradianceVolume> out;
    std::string error;
    EXPECT_FALSE(IrradianceVolume_ReadTable(ImageView(bytes.data(), bytes.size()), block.TableOffset(),
                                            3, &out, &error))
        << c.name;
    // A fatal check, since the lines below index the list: the refused volume must keep its place
    // so that later volumes keep their indices.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].usable && out[2].usable) << c.name;
    EXPECT_FALSE(out[1].usable) << c.name;
    EXPECT_EQ(error, std::string("irradiance volume 1 ") + c.reason) << c.name;
  }
  // A table that does not fit takes nothing.
  const std::vector<uint8_t> bytes = block.Build({SmallTree()});
  std::vector<IrradianceVolume> out;
  // 4096 records of 16 bytes need 65536 bytes, while this block has 675. The count is refused
  // before a volume is taken, and a null error pointer has to be accepted.
  EXPECT_FALSE(IrradianceVolume_ReadTable(ImageView(bytes.data(), bytes.size()), block.TableOffset(),
                                          4096, &out, nullptr));
  EXPECT_TRUE(out.empty());
}

// Follows a table from the level's view into the shared list. A refused volume keeps its index but
// cannot be looked up, so adding it must leave a node's list as it was.
TEST_F(IrradianceTest, TheReceiverReplacesTheTableAndARefusedIndexChangesNothing) {
  Block block;
  Volume broken = SmallTree();
  broken.kind = 0;
  const std::vector<uint8_t> bytes = block.Build({Make({At(0, 0, 1.0f)}, 1), broken});
  CameraZoneTableView view;
  view.image = ImageView(bytes.data(), bytes.size());
  view.offset = block.TableOffset();
  view.count = 2;
  // Both streams are captured, so the test does not depend on which of them carries the message.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  IrradianceVolumes_Receive(view);
  const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("irradiance volume 1 has no samples"), std::string::npos) << said;
  // The refused volume is counted, yet looking it up answers null just like an index past either
  // end.
  EXPECT_EQ(IrradianceVolumes_Count(), 2);
  EXPECT_NE(IrradianceVolumes_At(0), nullptr);
  EXPECT_EQ(IrradianceVolumes_At(1), nullptr);
  EXPECT_EQ(IrradianceVolumes_At(2), nullptr);
  EXPECT_EQ(IrradianceVolumes_At(-1), nullptr);
  RenderNodeLighting lighting;
  // One refused index, one just past the end, and two that turn negative as int32_t, the last one
  // being -1, the mark of an empty slot.
  for (uint32_t index : {1u, 2u, 0x80000000u, 0xFFFFFFFFu}) IrradianceLighting_AddVolume(lighting, index);
  EXPECT_EQ(List(lighting), (std::vector<int32_t>{-1, -1, -1, -1}));
  IrradianceLighting_AddVolume(lighting, 0);
  EXPECT_EQ(lighting.volumes[0], 0);
  EXPECT_EQ(lighting.previous, RenderNodeLighting::kNoVolume) << "no fade from an empty list";
  // An empty view empties the table.
  IrradianceVolumes_Receive(CameraZoneTableView{});
  // Also shows that a new view replaces the old table and is not added to it.
  EXPECT_EQ(IrradianceVolumes_Count(), 0);
}

// The list is ordered by unsigned priority, highest first, and a newcomer goes in front of an
// equal one. In the fifth case volumes 0, 1, 2, 3 build up 0; 1, 0; 1, 2, 0; 1, 2, 0, 3, and
// volume 5 then finds no free slot. As a signed number its priority would be -1 and the last case
// would turn round.
TEST_F(IrradianceTest, VolumesTakeTheirPlaceByPriorityAndAFullListTakesNoMore) {
  // Priorities by index: 5, 9, 5, 1, 20, 0xFFFFFFFF.
  Table({{5, 1.0f}, {9, 1.0f}, {5, 1.0f}, {1, 1.0f}, {20, 1.0f}, {0xFFFFFFFFu, 1.0f}});
  const struct {
    const char* name;
    std::vector<uint32_t> adds;
    std::vector<int32_t> expected;
  } kCases[] = {
      {"highest first", {0, 1}, {1, 0, -1, -1}},
      {"an equal priority goes before", {0, 2}, {2, 0, -1, -1}},
      {"a lower one after", {1, 3, 0}, {1, 0, 3, -1}},
      {"one held already", {0, 1, 0, 1}, {1, 0, -1, -1}},
      {"a fifth to a full list, even the highest", {0, 1, 2, 3, 5}, {1, 2, 0, 3}},
      {"the unsigned order", {4, 5}, {5, 4, -1, -1}},
  };
  for (const auto& c : kCases) {
    RenderNodeLighting lighting;
    for (uint32_t index : c.adds) IrradianceLighting_AddVolume(lighting, index);
    EXPECT_EQ(List(lighting), c.expected) << c.name;
  }
}

// A fade starts when the first entry changes while another volume was first. The old first becomes
// previous, and the total is the fade time of the volume that is first now, both when adding and
// when removing.
TEST_F(IrradianceTest, AChangeOfTheBestVolumeFadesFromTheOldOne) {
  // Index: priority, fade time.
  Table({{1, 1.0f}, {2, 2.0f}, {3, 0.5f}, {0, 4.0f}});
  RenderNodeLighting lighting;
  IrradianceLighting_AddVolume(lighting, 0);
  EXPECT_EQ(lighting.previous, -1);
  IrradianceLighting_AddVolume(lighting, 3);  // below the first: no fade
  EXPECT_EQ(lighting.previous, -1);
  IrradianceLighting_AddVolume(lighting, 1);  // a new first: the fade of the new first's time
  EXPECT_EQ(lighting.previous, 0);
  EXPECT_EQ(lighting.fadeTotal, 2.0f);
  EXPECT_EQ(lighting.fadeRemaining, 2.0f);

  // Halfway through a fade of 1 s a first whose fade is 2 s: total 2, remaining 1.
  lighting.fadeTotal = 1.0f;
  // The fields are set by hand to stand in the middle of a fade. The half that remains of the old
  // total is carried over to the new one: 0.5 / 1.0 x 2.0 leaves 1.0, so the blend weight does not
  // jump.
  lighting.fadeRemaining = 0.5f;
  lighting.volumes[0] = 0;  // as if volume 0 were first
  lighting.volumes[1] = 3;
  lighting.volumes[2] = -1;
  IrradianceLighting_AddVolume(lighting, 1);
  EXPECT_EQ(List(lighting), (std::vector<int32_t>{1, 0, 3, -1}));
  EXPECT_EQ(lighting.previous, 0);
  EXPECT_FLOAT_EQ(lighting.fadeTotal, 2.0f);
  EXPECT_FLOAT_EQ(lighting.fadeRemaining, 1.0f);

  // Removing a later entry starts nothing; removing the first fades from it.
  lighting.previous = -1;
  // The fade is cleared first, so that a previous volume seen below can only come from the
  // removals.
  lighting.fadeRemaining = 0.0f;
  IrradianceLighting_RemoveVolume(lighting, 3);
  EXPECT_EQ(List(lighting), (std::vector<int32_t>{1, 0, -1, -1}));
  EXPECT_EQ(lighting.previous, -1);
  // Volume 0 moves up to first, and the total is its own fade time of 1.0, not the 2.0 of the
  // volume that left.
  IrradianceLighting_RemoveVolume(lighting, 1);
  EXPECT_EQ(List(lighting), (std::vector<int32_t>{0, -1, -1, -1}));
  EXPECT_EQ(lighting.previous, 1);
  EXPECT_EQ(lighting.fadeTotal, 1.0f);
  // The table has four volumes, so index 7 is neither held nor known; the list must stay as it is.
  IrradianceLighting_RemoveVolume(lighting, 7);  // not held
  EXPECT_EQ(List(lighting), (std::vector<int32_t>{0, -1, -1, -1}));

  // Removing the only volume starts no fade; the default lights the node.
  RenderNodeLighting alone;
  IrradianceLighting_AddVolume(alone, 2);
  IrradianceLighting_RemoveVolume(alone, 2);
  EXPECT_EQ(alone.previous, -1);
  // The position does not matter here: the default has a single sample, which lights every point
  // alike.
  EXPECT_EQ(IrradianceLighting_Evaluate(alone, RQ::Vector3(3, 4, 5)), 1);
  EXPECT_EQ(std::vector<float>(alone.irradiance, alone.irradiance + 27),
            std::vector<float>(IrradianceVolume_Default().samples[0].irradiance,
                               IrradianceVolume_Default().samples[0].irradiance + 27));
}

// Pins the built-in volume that Evaluate uses when the list is empty. Other tests rely on its
// first coefficient, 0.66269, and on its black colour.
TEST_F(IrradianceTest, TheDefaultVolumeIsTheProgramsOwn) {
  const IrradianceVolume& d = IrradianceVolume_Default();
  EXPECT_EQ(d.kind, 1);
  EXPECT_EQ(d.priority, 0u);
  EXPECT_EQ(d.fadeTime, 0.5f);
  ASSERT_EQ(d.samples.size(), 1u);
  const IrradianceSample& s = d.samples[0];
  EXPECT_EQ(s.position[0], 0.0f);
  EXPECT_EQ(s.direction[2], -1.0f);
  EXPECT_EQ(std::vector<uint8_t>(s.colour, s.colour + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(s.irradiance[0], 0.66269f);
  EXPECT_EQ(s.irradiance[5], 0.09832f);
  EXPECT_EQ(s.irradiance[13], 0.636616f);
  EXPECT_EQ(s.irradiance[26], 0.254441f);
}

// Without a fade, Evaluate has two ways: a volume of one sample, the default too, hands over its
// irradiance and leaves direction and colour alone, while larger volumes are sampled and write all
// three. It answers 1 in both.
TEST_F(IrradianceTest, EvaluationWithoutAFadeCopiesOrSamplesTheBestVolume) {
  IrradianceVolumes_Set(Read({Make({At(0, 0, 5.0f, 50)}, 1), Make({At(0, 0, 1.0f, 10), At(10, 0, 3.0f, 30)}, 2),
                              SmallTree()}));
  // The large z shows that only x and y choose the samples; x = 25 lies past the second sample at
  // 10 and is held to it.
  const RQ::Vector3 beyondB(25.0f, 3.0f, 99.0f);
  const struct {
    const char* name;
    int32_t first;
    RQ::Vector3 at;
    float irradiance0;  // the first coefficient
    float direction0;   // 7: left as it was
    uint8_t colour0;    // 77: left as it was
  } kCases[] = {
      {"no volume: the default's irradiance only", -1, beyondB, 0.66269f, 7.0f, 77},
      {"one sample: its irradiance only", 0, beyondB, 5.0f, 7.0f, 77},
      {"two samples beyond B: B exactly", 1, beyondB, 3.0f, 3.0f, 30},
      {"two samples before A: A exactly", 1, RQ::Vector3(-4, 0, 0), 1.0f, 1.0f, 10},
      // Colours weigh 16.16: 10 x 0.75 gives 7, 30 x 0.25 gives 7.
      {"two samples at a quarter", 1, RQ::Vector3(2.5f, 8, 0), 1.5f, 1.5f, 14},
      // Nearest (0,0); its triangle (0,0) (10,0) (0,10) holds (2,2): weights 0.6, 0.2, 0.2.
      {"tree inside the triangle", 2, RQ::Vector3(2, 2, 0), 1.6f, 1.6f, 5 + 3 + 5},
      // (-4,3) is nearest (0,0) and outside; the closest point (0,3) weighs 0.7 and 0.3 of
      // (0,0) and (0,10).
      {"tree outside the triangle", 2, RQ::Vector3(-4, 3, 0), 1.6f, 1.6f, 6 + 8},
  };
  for (const auto& c : kCases) {
    RenderNodeLighting lighting;
    lighting.volumes[0] = c.first;
    // The marks 7 and 77 differ from what the volumes would write in these cases, so an untouched
    // field can be told from a written one.
    lighting.direction[0] = 7.0f;
    lighting.colour[0] = 77;
    EXPECT_EQ(IrradianceLighting_Evaluate(lighting, c.at), 1) << c.name;
    EXPECT_NEAR(lighting.irradiance[0], c.irradiance0, 1e-5f) << c.name;
    EXPECT_NEAR(lighting.direction[0], c.direction0, 1e-5f) << c.name;
    // Each weight is cut to 16.16 before the product is cut again, so whole-looking results fall
    // one short. For 0.6 the weight is 39321, and 10 x 39321 / 65536 gives 5, not 6; with 3 and 5
    // from the other corners the sum is 13.
    EXPECT_EQ(lighting.colour[0], c.colour0) << c.name;
    EXPECT_EQ(lighting.state, 1);
  }
}

TEST_F(IrradianceTest, AFadeBlendsTheBestVolumeWithThePreviousOne) {
  IrradianceVolumes_Set(Read({Make({At(0, 0, 2.0f, 100)}, 1, 1.0f), Make({At(0, 0, 6.0f, 200)}, 2, 1.0f)}));
  const struct {
    const char* name;
    int32_t first;
    float remaining;
    float total;
    float irradiance0;
    uint8_t colour0;
  } kCases[] = {
      // f = remaining / total weighs the previous (volume 0).
      {"a quarter left", 1, 0.25f, 1.0f, 0.75f * 6.0f + 0.25f * 2.0f, 150 + 25},
      {"all left", 1, 1.0f, 1.0f, 2.0f, 0 + 100},
      // Without a current volume the default is current.
      {"no current", -1, 0.5f, 1.0f, 0.5f * 0.66269f + 0.5f * 2.0f, 0 + 50},
      // A total of 0 weighs the previous with 0.
      {"no total", 1, 0.5f, 0.0f, 6.0f, 200},
  };
  for (const auto& c : kCases) {
    RenderNodeLighting lighting;
    lighting.volumes[0] = c.first;
    lighting.previous = 0;
    lighting.fadeRemaining = c.remaining;
    lighting.fadeTotal = c.total;
    // The state starts at 1, so the answer 0 below comes from the running fade and not from a
    // fresh node.
    lighting.state = 1;
    EXPECT_EQ(IrradianceLighting_Evaluate(lighting, RQ::Vector3(1, 1, 1)), 0) << c.name;
    EXPECT_NEAR(lighting.irradiance[0], c.irradiance0, 1e-5f) << c.name;
    EXPECT_EQ(lighting.colour[0], c.colour0) << c.name;
  }
  // A previous volume gone from the table adds nothing.
  RenderNodeLighting lighting;
  // The table holds two volumes, so index 9 finds none.
  lighting.volumes[0] = 1;
  lighting.previous = 9;
  lighting.fadeRemaining = 0.5f;
  lighting.fadeTotal = 1.0f;
  IrradianceLighting_Evaluate(lighting, RQ::Vector3());
  // The current volume keeps its weight of 0.5 and is not scaled up to fill the gap: 0.5 x 6 = 3.
  EXPECT_NEAR(lighting.irradiance[0], 3.0f, 1e-5f);
}

// The weight becomes a whole number of 65536ths, cut downwards, and the product loses its fraction
// too: 0.99999 becomes 65535, so a byte of 1 gives 0. Adding keeps the low 8 bits, as in 200 + 100
// = 300, which leaves 44.
TEST_F(IrradianceTest, ColourBytesWeighIn1616FixedPointAndWrapWhenAdded) {
  const struct {
    uint8_t byte;
    float weight;
    uint8_t before;
    bool replace;
    uint8_t after;
  } kCases[] = {
      {255, 1.0f, 9, true, 255},         {255, 0.5f, 9, true, 127},
      {255, 1.0f / 3.0f, 9, true, 84},   {200, 1.0f, 100, false, 44},
      {1, 0.99999f, 0, true, 0},         {128, 0.75f, 250, false, 90},
  };
  for (const auto& c : kCases) {
    Volume v = Make({At(0, 0, 1.0f)});
    v.samples[0].colour[0] = c.byte;
    const std::vector<IrradianceVolume> read = Read({v});
    RenderNodeLighting lighting;
    lighting.colour[0] = c.before;
    // With replace set, the 9 already there is overwritten; without it, the product is added to
    // the earlier byte.
    IrradianceVolume_Sample(read[0], RQ::Vector3(), c.weight, c.replace, lighting);
    EXPECT_EQ(lighting.colour[0], c.after) << int(c.byte) << " x " << c.weight;
  }
}

// Sample 0's one triangle names itself twice, so it has no area to take weights from. The nearest
// sample then gets the whole weight: (1,1) is nearest (0,0), with value 1 and colour 10.
TEST_F(IrradianceTest, ATreeSampleWithoutATriangleLightsThePointAlone) {
  Volume tree = SmallTree();
  tree.samples[0].triangles.clear();
  // A triangle with no area is passed over.
  tree.samples[0].triangles = {{0, 0, 1}};
  IrradianceVolumes_Set(Read({tree}));
  RenderNodeLighting lighting;
  lighting.volumes[0] = 0;
  IrradianceLighting_Evaluate(lighting, RQ::Vector3(1, 1, 0));
  EXPECT_NEAR(lighting.irradiance[0], 1.0f, 1e-6f);
  EXPECT_EQ(lighting.colour[0], 10);
}

// Runs the same evaluation through a real render node: AddLight and GetLighting reach the volume
// code by way of the installed operations.
TEST_F(IrradianceTest, ARigidNodeInAVolumeIsLitByItThroughTheInstalledOperations) {
  SceneRoot::ResetScene();
  RenderNodePools_Create();
  RenderNode_SetLightingOps(IrradianceLighting_Ops());
  IrradianceVolumes_Set(Read({Make({At(0, 0, 1.0f, 10), At(10, 0, 3.0f, 30)}, 2)}));
  RigidRenderNode* node = CreateRenderNode(kRigidRenderNodeHash)->AsRigidNode();
  ASSERT_NE(node, nullptr);
  node->AddLight(0);
  // x = 10 is exactly the second sample, so its value of 3 comes back unblended.
  const RenderNodeLighting* lit = node->GetLighting(RQ::Vector3(10, 0, 0));
  ASSERT_NE(lit, nullptr);
  EXPECT_NEAR(lit->irradiance[0], 3.0f, 1e-6f);
  // Taking away the last volume sends the node back to the default's 0.66269 at once, with no
  // fade.
  node->RemoveLight(0);
  EXPECT_NEAR(node->GetLighting(RQ::Vector3())->irradiance[0], 0.66269f, 1e-6f);
  // The operations are shared by all nodes, so they are taken out before the pools go and later
  // tests start without them.
  RenderNode_SetLightingOps(nullptr);
  RenderNodePools_Destroy();
  SceneRoot::ResetScene();
}

// ---- generated volumes for the NumPy oracle ----

// A k-d tree over the indices (x first, then y, alternately); the root's index.
int BuildTree(std::vector<Sample>& samples, std::vector<int> indices, int axis) {
  // An empty half ends the recursion, and its -1 is stored directly as a missing link.
  if (indices.empty()) return -1;
  // The indices came by value, so sorting them leaves the caller's list and the samples in place;
  // links and triangles can go on naming samples by index.
  std::sort(indices.begin(), indices.end(), [&](int a, int b) {
    return axis == 0 ? samples[a].x < samples[b].x : samples[a].y < samples[b].y;
  });
  // The median becomes the node: of three indices the second, with one on each side; of two the
  // larger, with an empty upper half. The node is in neither half, so no sample is reached twice.
  const size_t middle = indices.size() / 2;
  const int node = indices[middle];
  samples[node].lower = BuildTree(samples, std::vector<int>(indices.begin(), indices.begin() + middle), 1 - axis);
  samples[node].upper = BuildTree(samples, std::vector<int>(indices.begin() + middle + 1, indices.end()), 1 - axis);
  return node;
}

// Draws one volume of count samples. Triangle corners are stored as bytes, so count may be at most
// 256. Below three samples there are no triangles and no tree, and the root stays 0.
Volume Generated(std::mt19937& random, int count) {
  std::uniform_real_distribution<float> place(-50.0f, 50.0f);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Sample> samples(static_cast<size_t>(count));
  for (Sample& s : samples) {
    s.x = place(random);
    s.y = place(random);
    for (float& c : s.irradiance) c = value(random);
    for (float& c : s.direction) c = value(random);
    for (uint8_t& c : s.colour) c = static_cast<uint8_t>(byte(random));
  }
  if (count >= 3) {
    // Each sample's triangles join it to pairs of its nearest neighbours; one sample has none.
    for (int i = 0; i < count; ++i) {
      std::vector<int> order(static_cast<size_t>(count));
      std::iota(order.begin(), order.end(), 0);
      auto d2 = [&](int j) {
        const float dx = samples[j].x - samples[i].x, dy = samples[j].y - samples[i].y;
        return dx * dx + dy * dy;
      };
      // Sample i is at distance 0 from itself and so comes first; its neighbours begin at position
      // 1.
      std::sort(order.begin(), order.end(), [&](int a, int b) { return d2(a) < d2(b); });
      // Leaving sample 1 without triangles makes the points nearest to it take the path that uses
      // the nearest sample alone.
      if (i == 1) continue;
      // Up to five neighbours are paired in sequence: with 12 samples the pairs are 1-2, 2-3, 3-4
      // and 4-5, at most four triangles; with three samples there is a single pair.
      const int neighbours = std::min(count - 1, 5);
      for (int k = 1; k < neighbours; ++k) {
        const int a = order[k], b = order[k + 1 <= neighbours ? k + 1 : 1];
        const float cross = (samples[a].x - samples[i].x) * (samples[b].y - samples[i].y) -
                            (samples[a].y - samples[i].y) * (samples[b].x - samples[i].x);
        // The cross product is twice the triangle's area, so slivers below half a square unit are
        // dropped. Their weights would divide by a tiny number, and float rounding could part the
        // two evaluations.
        if (std::fabs(cross) < 1.0f) continue;
        samples[i].triangles.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
      }
    }
  }
  std::vector<int> all(static_cast<size_t>(count));
  std::iota(all.begin(), all.end(), 0);
  const int root = count >= 3 ? BuildTree(samples, all, 0) : 0;
  return Make(samples, 0, 1.0f, static_cast<uint16_t>(root));
}

// Nothing is compared here beyond the volumes being usable; the file carries the inputs and the
// results for the outside check.
TEST(OracleVectorsIrradiance, GeneratedVolumesSampledAtGeneratedPoints) {
  VectorFile file("irradiance_volumes.txt");
  OPEN_OR_SKIP(file);
  // A fixed seed repeats the run with the same library. The standard does not fix how the
  // distributions turn its numbers into floats, so the drawn values themselves are written out.
  std::mt19937 random(20240117u);
  // A braced list is evaluated from left to right, so the volumes draw from the generator in this
  // order. The sizes cover one sample, two samples and trees up to 255.
  std::vector<Volume> volumes = {Generated(random, 1), Generated(random, 2), Generated(random, 3),
                                 Generated(random, 12), Generated(random, 60), Generated(random, 255)};
  const std::vector<IrradianceVolume> read = Read(volumes);
  std::uniform_real_distribution<float> place(-70.0f, 70.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t v = 0; v < volumes.size(); ++v) {
    ASSERT_TRUE(read[v].usable) << v;
    for (size_t i = 0; i < volumes[v].samples.size(); ++i) {
      const Sample& s = volumes[v].samples[i];
      // The tree links and the root are left out of the line, so the nearest sample has to be
      // found there without them.
      file.Word("sample").Int(static_cast<int64_t>(v)).Int(static_cast<int64_t>(i)).Floats({s.x, s.y});
      file.Floats(s.irradiance, 27).Floats(s.direction, 3);
      for (uint8_t c : s.colour) file.Int(c);
      file.Int(static_cast<int64_t>(s.triangles.size()));
      for (const auto& t : s.triangles) file.Int(t[0]).Int(t[1]).Int(t[2]);
      file.End();
    }
    // Points reach 70 while samples end at 50, so some lie outside the triangles and are taken to
    // a closest point.
    for (int p = 0; p < 400; ++p) {
      RQ::Vector3 at(place(random), place(random), place(random));
      // Every tenth point falls exactly on a sample, p / 10 running from 0 to 39 and wrapping in
      // smaller volumes.
      if (p % 10 == 0) {  // at a sample
        const Sample& s = volumes[v].samples[static_cast<size_t>(p / 10) % volumes[v].samples.size()];
        at = RQ::Vector3(s.x, s.y, 0.0f);
      }
      // The cycles of 4 and 3 have no common factor, so full and partial weights meet both
      // replacing and adding.
      const float weight = p % 4 == 0 ? 1.0f : unit(random);
      const bool replace = p % 3 != 0;
      // The lighting starts with random contents, because adding depends on what was there before.
      // They are written out ahead of the call, which overwrites them in place.
      RenderNodeLighting lighting;
      for (float& c : lighting.irradiance) c = unit(random);
      for (float& c : lighting.direction) c = unit(random);
      for (uint8_t& c : lighting.colour) c = static_cast<uint8_t>(byte(random));
      file.Word("point").Int(static_cast<int64_t>(v)).Floats({at.x, at.y, weight}).Int(replace ? 1 : 0);
      file.Floats(lighting.irradiance, 27).Floats(lighting.direction, 3);
      for (uint8_t c : lighting.colour) file.Int(c);
      IrradianceVolume_Sample(read[v], at, weight, replace, lighting);
      file.Int(IrradianceVolume_Nearest(read[v], at.x, at.y));
      file.Floats(lighting.irradiance, 27).Floats(lighting.direction, 3);
      for (uint8_t c : lighting.colour) file.Int(c);
      file.End();
    }
  }
}

}  // namespace
}  // namespace irradiance_test
