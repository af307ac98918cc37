/*
 * Checks that a hit box table can be viewed inside a byte image and that damaged tables are turned
 * down with a reason. A helper lays out images by hand: a 4-byte header, records of 76 bytes, then
 * the joint names the records point to. The tests view such images at aligned and odd offsets,
 * compare a sample file with known values, and break good images one way at a time. An empty table
 * counts as valid, unlike a damaged one.
 */
#include "physics/hit_box_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A table image written by hand: header, records, then the names.
std::vector<uint8_t> HitBoxTableImage(const std::vector<std::string>& joints, uint32_t at = 0) {
  std::vector<uint8_t> image(at + 4 + 76 * joints.size(), 0);
  // The count is a single byte at offset 2 of the header, so this helper can describe at most 255
  // joints.
  image[at + 2] = static_cast<uint8_t>(joints.size());
  for (size_t i = 0; i < joints.size(); ++i) {
    HitBoxRecord record{};
    for (int k = 0; k < 3; ++k) record.size[k] = 0.1f * static_cast<float>(i + k + 1);
    record.axisX[0] = record.axisY[1] = record.axisZ[2] = 1.0f;
    record.centre[1] = static_cast<float>(i);
    // Name offsets count from the start of the image, not of the table. The image's current size
    // is where the name is appended next, and it already includes the leading bytes.
    record.jointNameOffset = static_cast<uint32_t>(image.size());
    // Copied bytewise, because with a table at offset 7 the records are not aligned for their
    // floats.
    std::memcpy(image.data() + at + 4 + 76 * i, &record, sizeof record);
    image.insert(image.end(), joints[i].begin(), joints[i].end());
    image.push_back(0);
  }
  return image;
}

TEST(HitBoxTable, ViewReadsRecordsAndNamesAtAnyOffset) {
  // Offset 7 puts the header and records at odd addresses and would expose name offsets taken
  // relative to the table.
  for (uint32_t at : {0u, 7u}) {
    const std::vector<uint8_t> image = HitBoxTableImage({"JO_head", "JO_neck", "JO_pelvis"}, at);
    std::string error;
    const auto table = HitBoxTable::View({ImageView(image.data(), image.size()), at}, &error);
    ASSERT_TRUE(table) << error;
    ASSERT_EQ(table->Count(), 3u);
    EXPECT_STREQ(table->JointName(0), "JO_head");
    EXPECT_STREQ(table->JointName(2), "JO_pelvis");
    const HitBoxRecord second = table->Record(1);
    EXPECT_FLOAT_EQ(second.size[0], 0.2f);
    EXPECT_FLOAT_EQ(second.size[2], 0.4f);
    EXPECT_FLOAT_EQ(second.centre[1], 1.0f);
    EXPECT_FLOAT_EQ(second.axisY[1], 1.0f);
  }
}

TEST(HitBoxTable, TheGeneratorsSampleReadsAsWritten) {
  std::ifstream in(std::string(AGFX_SOURCE_DIR) + "/tests/fuzz/seeds/hit_box_table/sample",
                   std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
  std::string error;
  const auto table = HitBoxTable::View({ImageView(image.data(), image.size()), 0}, &error);
  ASSERT_TRUE(table) << error;
  ASSERT_EQ(table->Count(), 5u);
  const char* const joints[] = {"JO_head", "JO_neck", "JO_pelvis", "JO_elbow_L", "JO_knee_R"};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_STREQ(table->JointName(i), joints[i]);
  const HitBoxRecord knee = table->Record(4);
  EXPECT_FLOAT_EQ(knee.size[1], 0.6f);
  EXPECT_FLOAT_EQ(knee.axisX[1], 1.0f);
  EXPECT_FLOAT_EQ(knee.axisY[0], -1.0f);
}

// Each damage leaves the table without a view and says why.
TEST(HitBoxTable, DamagedTablesGiveNoView) {
  struct HitBoxTableDamage {
    const char* what;
    void (*damage)(std::vector<uint8_t>& image);
    const char* reason;
  };
  // The undamaged image has two records and is 4 + 152 + 16 = 172 bytes long. A count of 3 would
  // need 232 bytes, and cutting to 155 leaves the second record one byte short. The name offset
  // sits 68 bytes into a record.
  const HitBoxTableDamage damages[] = {
      {"count past the records", [](std::vector<uint8_t>& image) { image[2] = 3; }, "records"},
      {"count 255", [](std::vector<uint8_t>& image) { image[2] = 255; }, "records"},
      {"header cut", [](std::vector<uint8_t>& image) { image.resize(3); }, "header"},
      {"last record cut", [](std::vector<uint8_t>& image) { image.resize(4 + 76 + 75); },
       "records"},
      {"name offset past the end",
       [](std::vector<uint8_t>& image) {
         // The first offset outside the image, 172, so a check that is off by one would let it
         // through.
         const uint32_t past = static_cast<uint32_t>(image.size());
         std::memcpy(image.data() + 4 + 76 + 68, &past, 4);
       },
       "joint name of hit box 1"},
      {"name offset null",
       [](std::vector<uint8_t>& image) { std::memset(image.data() + 4 + 68, 0, 4); },
       "joint name of hit box 0"},
      {"name unterminated", [](std::vector<uint8_t>& image) { image.back() = 'x'; },
       "joint name of hit box 1"},
  };
  for (const HitBoxTableDamage& d : damages) {
    // Built anew for each case, so the damages do not add up.
    std::vector<uint8_t> image = HitBoxTableImage({"JO_head", "JO_neck"});
    d.damage(image);
    std::string error;
    EXPECT_FALSE(HitBoxTable::View({ImageView(image.data(), image.size()), 0}, &error)) << d.what;
    EXPECT_NE(error.find(d.reason), std::string::npos) << d.what << ": " << error;
  }
  // A table offset beyond the image.
  const std::vector<uint8_t> image = HitBoxTableImage({"JO_head"});
  // The offset lies far beyond the image, and the error pointer is null, so a refusal must also
  // work without a place for its reason.
  EXPECT_FALSE(HitBoxTable::View({ImageView(image.data(), image.size()), 1u << 30}, nullptr));
  EXPECT_FALSE(HitBoxTable::View({ImageView(), 0}, nullptr));
}

TEST(HitBoxTable, AnEmptyTableIsAView) {
  // Just the 4-byte header with a count of 0, and no names behind it.
  const std::vector<uint8_t> image = HitBoxTableImage({});
  const auto table = HitBoxTable::View({ImageView(image.data(), image.size()), 0}, nullptr);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Count(), 0u);
}

}  // namespace
