// Material animation records: their names, the global list, look-ups by id and frame stepping
// in every mode, over tables of cases.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "object/compartments/material_anim.h"

namespace {

// Follows m_pNext from the head, so the result has the list's own order. The walk ends only at a
// null link; records closed into a ring would keep it running.
std::vector<const MaterialAnimRecord*> MaterialAnimList() {
  std::vector<const MaterialAnimRecord*> list;
  for (const MaterialAnimRecord* r = MaterialAnimRecords_Head(); r != nullptr; r = r->m_pNext) {
    list.push_back(r);
  }
  return list;
}

TEST(MaterialAnimRecords, IdsEncodeLeastSignificantDigitFirst) {
  // A name is four base-64 digits, lowest first: 10 is 'a', 36 is 'A', 62 is '~' and 63 is '!'. So
  // 64 becomes "0100" and 1 << 18, which is 64 cubed, becomes "0001". Only the low 24 bits count:
  // 0x1000000 wraps to "0000".
  const struct {
    uint32_t id;
    const char* name;
  } cases[] = {{0, "0000"},          {64, "0100"},       {0xFFFFFF, "!!!!"}, {0x1000000, "0000"},
               {63, "!000"},         {62, "~000"},       {10, "a000"},       {36, "A000"},
               {0x3F000000, "0000"}, {1u << 18, "0001"}, {0xFFFFFFFF, "!!!!"}};
  for (const auto& c : cases) {
    char name[kMaterialAnimNameSize];
    // The buffer starts full of 'x', so a name left without its terminating zero would not compare
    // equal.
    std::memset(name, 'x', sizeof name);
    EncodeAnimId(c.id, name);
    EXPECT_STREQ(name, c.name) << c.id;
  }
}

// Capital letters step forward and small ones backward: 'O' and 'o' stop at the end they reach and
// turn into '-', 'L' and 'l' wrap round, 'P' and 'p' bounce. Whatever the step, the frame must end
// at 0 or above and below the frame count N.
TEST(MaterialAnimRecords, StepStaysInRangeInEveryMode) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The bounces follow two rules, each swapping 'P' and 'p': a frame f at or past N becomes 2N - 1
  // - f, and a negative one becomes -f. With N = 10, 9 + 2 = 11 gives 19 - 11 = 8, now going
  // backward.
  const struct {
    char mode;
    int32_t frames;
    float frame;
    float delta;
    float wantFrame;
    char wantMode;
  } cases[] = {
      {'O', 10, 9.5f, 1.0f, 9.0f, '-'},
      {'-', 10, 9.0f, 1.0f, 9.0f, '-'},
      {'P', 10, 9.0f, 2.0f, 8.0f, 'p'},
      {'p', 10, 8.0f, 2.0f, 6.0f, 'p'},
      {'l', 10, 0.5f, 1.0f, 9.5f, 'l'},
      {'L', 10, 9.5f, 1.0f, 0.5f, 'L'},
      {'L', 10, 3.0f, 1.0f, 4.0f, 'L'},
      {'L', 10, 3.0f, -5.0f, 0.0f, 'L'},   // a forward mode never goes below 0
      {'l', 10, 3.0f, -9.0f, 9.0f, 'l'},   // a backward mode never reaches N
      {'o', 10, 0.5f, 1.0f, 0.0f, '-'},
      {'p', 10, 0.5f, 1.0f, 0.5f, 'P'},
      {'P', 10, 9.5f, 0.25f, 9.75f, 'P'},
      {'x', 10, 12.0f, 1.0f, 9.0f, 'x'},   // a held mode is only kept in range
      {'x', 10, -3.0f, 1.0f, 0.0f, 'x'},
      {'L', 1, 0.0f, 0.5f, 0.5f, 'L'},
      {'P', 1, 0.5f, 1.0f, 0.5f, 'P'},     // 1.5 bounces to -0.5, then to 0.5
      // Overshoots of many lengths end, as the bounces one by one would.
      {'L', 3, 0.0f, 1e9f, std::fmod(1e9f, 3.0f), 'L'},
      {'l', 3, 2.0f, 1e9f, 3.0f - std::fmod(1e9f - 2.0f, 3.0f), 'l'},
      {'P', 10, 0.0f, 30.0f, 8.0f, 'p'},   // 30 -> -11 -> 11 -> 8
      {'p', 10, 9.0f, 40.0f, 7.0f, 'p'},   // -31 -> 31 -> -12 -> 12 -> 7
      {'P', 10, 0.0f, 1e9f, -1.0f, '?'},   // checked for range only
      {'L', 10, nan, 1.0f, 0.0f, 'L'},
      {'P', 10, 2.0f, inf, 0.0f, 'P'},
      {'l', 10, 2.0f, -inf, 9.0f, 'l'},   // backward past N: N - 1
  };
  for (const auto& c : cases) {
    MaterialAnimRecord record;
    record.m_mode = c.mode;
    record.m_frameCount = c.frames;
    record.m_frame = c.frame;
    record.StepFrameAnimation(c.delta);
    const std::string what = std::string(1, c.mode) + " " + std::to_string(c.frame) + " by " +
                             std::to_string(c.delta);
    EXPECT_GE(record.m_frame, 0.0f) << what;
    EXPECT_LT(record.m_frame, static_cast<float>(c.frames)) << what;
    // Around 1e9 neighbouring floats are 64 apart, so a bounce there is rounded and its exact
    // landing is not compared.
    if (c.wantMode == '?') continue;
    EXPECT_FLOAT_EQ(record.m_frame, c.wantFrame) << what;
    EXPECT_EQ(record.m_mode, c.wantMode) << what;
  }
}

TEST(MaterialAnimRecords, StepForwardBackwardAndNoFrames) {
  MaterialAnimRecord record;
  record.m_mode = kMaterialAnimOnce;
  record.m_frameCount = 10;
  record.m_frame = 9.5f;
  record.StepForward();
  EXPECT_EQ(record.m_frame, 9.0f);
  EXPECT_EQ(record.m_mode, kMaterialAnimStopped);
  // A stopped record ignores steps both ways, so the frame stays at 9.
  record.StepForward();
  record.StepBackward();
  EXPECT_EQ(record.m_frame, 9.0f);

  record.m_mode = kMaterialAnimLoop;
  record.StepBackward();  // forward loop by -1
  EXPECT_EQ(record.m_frame, 8.0f);

  // With no frames there is no range to bring the frame into, so a step must leave it as it was.
  for (int32_t frames : {0, -1}) {
    record.m_frameCount = frames;
    record.m_frame = 4.0f;
    record.StepForward();
    EXPECT_EQ(record.m_frame, 4.0f) << frames;
  }
}

TEST(MaterialAnimRecords, ListLookUpSettersAndOwnerReset) {
  // Construction links a record at the head of the list, so b, made after a, comes before it in
  // the list checked below.
  MaterialAnimRecord a;
  MaterialAnimRecord b;
  char name[kMaterialAnimNameSize];
  EncodeAnimId(64, name);
  a.SetName(name);
  a.m_ownerId = 5;
  a.m_frameCount = 10;
  // A blob's fifth byte is not taken: the record ends the name itself.
  const char blob[] = {'a', '0', '0', '0', 'Z'};
  b.SetName(blob);
  b.m_ownerId = 6;
  b.m_frameCount = 10;
  EXPECT_STREQ(b.Name(), "a000");
  EXPECT_EQ(MaterialAnimList(), (std::vector<const MaterialAnimRecord*>{&b, &a}));

  EXPECT_EQ(FindAnimRecordById(64), &a);
  EXPECT_EQ(FindAnimRecordById(10), &b);
  // 0x1000000 lies above the 24 bits a name can hold, so this id encodes to the same "a000" as 10.
  EXPECT_EQ(FindAnimRecordById(10 + 0x1000000), &b);
  EXPECT_EQ(FindAnimRecordById(11), nullptr);

  SetModeById(64, kMaterialAnimPingPong);
  SetSpeedById(64, 2.5f);
  EXPECT_EQ(a.m_mode, kMaterialAnimPingPong);
  EXPECT_EQ(a.m_speed, 2.5f);
  SetModeById(11, 'L');  // nothing has the id
  EXPECT_EQ(b.m_mode, kMaterialAnimStopped);

  // Setting a frame clamps it to 0 through the frame count inclusive, so 12 becomes 10. Stepping,
  // in contrast, keeps the frame strictly below the count. NaN becomes 0.
  const struct {
    float value;
    float want;
  } frames[] = {{4.5f, 4.5f}, {-2.0f, 0.0f}, {10.0f, 10.0f}, {12.0f, 10.0f},
                {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  for (const auto& f : frames) {
    SetFrameById(64, f.value);
    EXPECT_EQ(a.m_frame, f.want) << f.value;
  }

  a.m_frameValue = 3;
  b.m_frameValue = 4;
  b.m_frame = 2.0f;
  // Only records with this owner id are reset. Their frame becomes -1, a value outside the range
  // that stepping and SetFrameById keep.
  ResetFramesOfOwner(5);
  EXPECT_EQ(a.m_frame, -1.0f);
  EXPECT_EQ(a.m_frameValue, kMaterialAnimNoFrameValue);
  EXPECT_EQ(b.m_frame, 2.0f);
  EXPECT_EQ(b.m_frameValue, 4u);
}

TEST(MaterialAnimRecords, CopiesMovesAndUnlinksKeepTheListSound) {
  // Only the address of this local matters; it marks which record holds the buffers.
  int buffer = 0;
  {
    MaterialAnimRecord original;
    original.SetName("b000");
    original.m_ownerId = 9;
    original.m_ownsBuffers = 1;
    original.m_buffers[0] = &buffer;
    original.m_buffers[1] = &buffer;

    // The copy enters the list as a record of its own but takes neither the buffer pointers nor
    // the ownership flag; otherwise two records would claim the same buffers.
    MaterialAnimRecord copy(original);
    EXPECT_STREQ(copy.Name(), "b000");
    EXPECT_EQ(copy.m_ownerId, 9u);
    EXPECT_EQ(copy.m_buffers[0], nullptr);  // buffers have one owner
    EXPECT_EQ(copy.m_ownsBuffers, 0);
    EXPECT_EQ(original.m_buffers[0], &buffer);

    // A move hands over the pointers and the flag. The source loses its buffers but remains a
    // linked record, as the list check shows.
    MaterialAnimRecord moved(std::move(original));
    EXPECT_EQ(moved.m_buffers[0], &buffer);
    EXPECT_EQ(moved.m_buffers[1], &buffer);
    EXPECT_EQ(moved.m_ownsBuffers, 1);
    EXPECT_EQ(original.m_buffers[0], nullptr);
    EXPECT_EQ(original.m_buffers[1], nullptr);
    EXPECT_EQ(MaterialAnimList(),
              (std::vector<const MaterialAnimRecord*>{&moved, &copy, &original}));

    MaterialAnimRecord assigned;
    assigned = copy;
    EXPECT_STREQ(assigned.Name(), "b000");
    EXPECT_EQ(MaterialAnimList().size(), 4u);  // assignment leaves the links alone

    // Linking twice moves the record to the head instead of closing a ring.
    copy.Link();
    copy.Link();
    EXPECT_EQ(MaterialAnimList(),
              (std::vector<const MaterialAnimRecord*>{&copy, &assigned, &moved, &original}));
    // The second Unlink finds the record already out of the list and must change nothing.
    copy.Unlink();
    copy.Unlink();
    EXPECT_FALSE(copy.IsLinked());
    EXPECT_EQ(MaterialAnimList().size(), 3u);
    EXPECT_EQ(moved.ReleaseBuffers(), 0);
    EXPECT_EQ(moved.m_buffers[0], nullptr);
  }
  // The records' destructors ran at the end of the block and took them off the list, including the
  // copy that was already unlinked.
  EXPECT_EQ(MaterialAnimRecords_Head(), nullptr);
}

}  // namespace
