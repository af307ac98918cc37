// The audio buses from bank records: each type code's field read (and the ones refused), a
// row built by its field names, the step toward the targets with the callbacks, the finish,
// the apply to an entry, the rebuild of a bus and the secondary rows; the bank slot's found
// field and the emitter list's aligned buffers.

#include "audio/audio_buses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/audio_entries.h"
#include "system/memory_manager.h"

namespace audio_buses_test {
namespace {

// A record image written field by field, little-endian as the host is.
class Record {
 public:
  // Zero-filled, so a field that a test does not write reads as 0.
  explicit Record(std::size_t bytes) : bytes_(bytes, 0) {}
  template <typename T>
  void Put(std::size_t offset, T value) {
    // Copying bytes allows offsets that are not aligned for the type. Nothing checks the range, so
    // the offset plus the value's size must fit in the record.
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
  }
  const uint8_t* Data() const { return bytes_.data(); }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Global because the bus callbacks are plain functions that receive just a value. The index is the
// callback's place in the row, and SetUp empties both lists.
std::vector<float> gCalled[2];
void FirstCallback(float v) { gCalled[0].push_back(v); }
void SecondCallback(float v) { gCalled[1].push_back(v); }

class AudioBusesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    gCalled[0].clear();
    gCalled[1].clear();
  }
};

TEST_F(AudioBusesTest, EveryTypeCodeReadsItsWidthAndOthersAreRefused) {
  Record record(16);
  // Stored low byte first: one byte at offset 0 reads 0xD4 and two bytes read 0xC3D4.
  record.Put<uint32_t>(0, 0xA1B2C3D4u);
  record.Put<uint32_t>(12, 0x01020304u);
  struct Case {
    uint32_t typeCode;
    uint32_t offset;
    bool read;
    uint32_t value;
  };
  // Code 1 reads one byte, codes 2 and 3 read two, codes 4 to 9 read four, and 0 and 10 are
  // refused. The record has 16 bytes, so four bytes at 12 just fit and four at 13 do not. At
  // 0xFFFFFFFF, adding the width in 32 bits would wrap round to 3 and look valid, so the range
  // check must not overflow.
  const Case cases[] = {
      {0, 0, false, 0},           {1, 0, true, 0xD4},         {2, 0, true, 0xC3D4},
      {3, 0, true, 0xC3D4},       {4, 0, true, 0xA1B2C3D4u}, {5, 0, true, 0xA1B2C3D4u},
      {6, 0, true, 0xA1B2C3D4u},  {7, 0, true, 0xA1B2C3D4u}, {8, 0, true, 0xA1B2C3D4u},
      {9, 0, true, 0xA1B2C3D4u},  {10, 0, false, 0},         {4, 12, true, 0x01020304u},
      {4, 13, false, 0},          {2, 15, false, 0},         {1, 15, true, 0x01},
      {1, 16, false, 0},          {4, 0xFFFFFFFFu, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.typeCode << " at " << c.offset);
    uint32_t value = 0;
    EXPECT_EQ(Bank_ReadField(BankField{1, c.typeCode, c.offset}, record.Data(), record.Size(), &value),
              c.read);
    // After a refusal the test makes no claim about what the output holds.
    if (c.read) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST_F(AudioBusesTest, ARowFromARecordTakesItsNamedFieldsAndItsLongestEndTime) {
  Record record(40);
  // Reads back as -5 only if the single byte is sign-extended; taken as unsigned it would be 251.
  record.Put<int8_t>(0, -5);
  record.Put<uint32_t>(4, 77);        // bus id
  record.Put<uint32_t>(8, 9);         // second id
  record.Put<uint16_t>(12, 10);       // end of A
  record.Put<uint16_t>(14, 40);       // end of B
  record.Put<uint16_t>(16, 20);       // end of C
  // Targets are stored in hundredths and signed. Without sign extension -50 would be read as 65486
  // and give 654.86.
  record.Put<int16_t>(18, -50);       // target of A: -0.5
  record.Put<int16_t>(20, 150);       // target of B: 1.5
  record.Put<int16_t>(22, 25);        // target of C: 0.25
  record.Put<uint32_t>(24, 0xDEAD);   // a field of no meaning here
  // Each field is a name hash, a type code and an offset. The last one repeats the bus id's hash
  // at offset 400, far outside the 40 bytes, and must not disturb the 77 already read.
  const BankField fields[] = {
      {0x0163C379u, 1, 0},  {0x59D90ECBu, 4, 4},  {0xCE7EDCD6u, 4, 8},  {0x5E598A12u, 2, 12},
      {0xB53BB008u, 2, 14}, {0x33EC384Bu, 3, 16}, {0xBCE86DADu, 2, 18}, {0xCAC9A5A6u, 3, 20},
      {0xF2FE34A5u, 2, 22}, {0x12345678u, 4, 24}, {0x59D90ECBu, 4, 400},
  };
  const BusRow row = Bus_RowFromRecord(fields, std::size(fields), record.Data(), record.Size());
  EXPECT_EQ(row.signedParameter, -5);
  EXPECT_EQ(row.busId, 77u) << "a field outside the record is skipped";
  EXPECT_EQ(row.secondId, 9u);
  EXPECT_EQ(row.a.endTime, 10.0f);
  EXPECT_EQ(row.b.endTime, 40.0f);
  EXPECT_EQ(row.c.endTime, 20.0f);
  EXPECT_FLOAT_EQ(row.a.target, -0.5f);
  EXPECT_FLOAT_EQ(row.b.target, 1.5f);
  EXPECT_FLOAT_EQ(row.c.target, 0.25f);
  // The longest of the three end times 10, 40 and 20.
  EXPECT_EQ(row.duration, 40.0f);
  EXPECT_EQ(row.scales[0], 1.0f);
  EXPECT_EQ(row.scales[1], 1.0f);
  EXPECT_EQ(row.a.current, 0.0f);
  EXPECT_EQ(row.active, 1);
}

// A row with three ramps starting at 0. Each parameter lists its current value, target, end time
// and rate, and the rate is the target over the end time: 1 / 2 = 0.5, -1 / 4 = -0.25 and 2 / 4 =
// 0.5. The duration is the longest end time, 4.
BusRow RampRow(uint32_t busId) {
  BusRow row;
  row.active = 1;
  row.busId = busId;
  row.a = BusParameter{0.0f, 1.0f, 2.0f, 0.5f};
  row.b = BusParameter{0.0f, -1.0f, 4.0f, -0.25f};
  row.c = BusParameter{0.0f, 2.0f, 4.0f, 0.5f};
  row.duration = 4.0f;
  row.callbacks[0] = FirstCallback;
  row.callbacks[1] = SecondCallback;
  return row;
}

TEST_F(AudioBusesTest, StepMovesTheActiveBusesAndTellsTheCurrentBusesCallbacks) {
  BusTable table;
  ASSERT_TRUE(table.Setup());
  EXPECT_EQ(table.MainRows().Capacity(), BusTable::kMainRows);
  EXPECT_EQ(table.ActiveBuses().Capacity(), BusTable::kActiveBuses);
  ASSERT_TRUE(table.ActiveBuses().PushBack(RampRow(3)));
  ASSERT_TRUE(table.ActiveBuses().PushBack(RampRow(4)));
  // Of the two active buses, this choice decides which one's callbacks are told.
  table.SetCurrentBus(3);

  table.Step(1.0f);
  BusRow& current = table.ActiveBuses().First()->element;
  BusRow& other = table.ActiveBuses().Last()->element;
  EXPECT_FLOAT_EQ(current.a.current, 0.5f);
  EXPECT_FLOAT_EQ(current.b.current, -0.25f);
  EXPECT_FLOAT_EQ(other.a.current, 0.5f) << "every active bus moves";
  EXPECT_EQ(gCalled[0], (std::vector<float>{1.5f})) << "only the current bus calls, with A + 1";
  // The second callback gets B + 1 in the same way: -0.25 + 1 = 0.75.
  EXPECT_EQ(gCalled[1], (std::vector<float>{0.75f}));

  // Elapsed time is now 2.5, past A's end time of 2. Adding the rate would give 0.5 + 0.75 = 1.25,
  // so the value has to be set to the target instead.
  table.Step(1.5f);
  EXPECT_EQ(current.a.current, 1.0f) << "past its end time: the target";
  EXPECT_EQ(current.elapsed, 2.5f);
  // Elapsed time would reach 7.5, beyond the duration of 4, so the row finishes: the remaining
  // ramps land on their targets and the bus turns inactive.
  table.Step(5.0f);
  EXPECT_EQ(current.active, 0);
  EXPECT_EQ(current.elapsed, 4.0f) << "held at the duration";
  EXPECT_EQ(current.b.current, -1.0f);
  EXPECT_EQ(current.c.current, 2.0f);
  const std::size_t calls = gCalled[0].size();
  table.Step(1.0f);
  EXPECT_EQ(gCalled[0].size(), calls) << "an inactive bus is left alone";

  // Held (mode 1), nothing moves.
  BusRow& held = other;
  // Bus 4 has finished as well, so its row in the list is overwritten through the reference to
  // make it active again. That way nothing but the held mode can explain why it does not move.
  held = RampRow(4);
  table.SetMode(BusTable::kModeHeld);
  table.Step(1.0f);
  EXPECT_EQ(held.a.current, 0.0f);
  table.Release();
  EXPECT_FALSE(table.IsActive());
}

TEST_F(AudioBusesTest, FinishAndApply) {
  BusTable table;
  ASSERT_TRUE(table.Setup());
  table.SetCurrentBus(3);
  BusRow row = RampRow(3);
  // Jumps straight to the end without stepping: the values become their targets, the elapsed time
  // becomes the duration, and the callbacks are told because the row is the current bus.
  table.Finish(row);
  EXPECT_EQ(row.active, 0);
  EXPECT_EQ(row.elapsed, 4.0f);
  EXPECT_EQ(row.a.current, 1.0f);
  EXPECT_EQ(gCalled[0], (std::vector<float>{2.0f}));
  // B ends at -1, and the added 1 makes it 0.
  EXPECT_EQ(gCalled[1], (std::vector<float>{0.0f}));

  RQBankSoundEntry entry;
  entry.busId = 4;
  EXPECT_FALSE(BusTable::Apply(row, entry)) << "another bus";
  // A refused entry is left without change bits, so it is not taken for one that was updated.
  EXPECT_EQ(entry.changeBits, 0);
  entry.busId = 3;
  EXPECT_TRUE(BusTable::Apply(row, entry));
  EXPECT_EQ(entry.busLevels[0], 2.0f);
  EXPECT_EQ(entry.busLevels[1], 0.0f);
  // Both of these come from C as it stands, 2.0, without the 1 that is added to A and B for the
  // levels.
  EXPECT_EQ(entry.busThird[0], 2.0f);
  EXPECT_EQ(entry.busThird[1], 2.0f);
  EXPECT_EQ(entry.changeBits, 1 | 2 | 4 | 8 | 16);
}

TEST_F(AudioBusesTest, RebuildMergesABusRowsAndSecondaryRowsGrowBy128) {
  BusTable table;
  ASSERT_TRUE(table.Setup());
  // Bus 5 has a main row and an active row, bus 6 has a main row alone and bus 7 has neither: the
  // three situations a rebuild can meet here.
  table.MainRows().PushBack(RampRow(5));
  table.MainRows().PushBack(RampRow(6));
  table.ActiveBuses().PushBack(RampRow(5));
  Record record(4);
  record.Put<uint16_t>(0, 30);
  // The record carries just the end time of A, so whatever else the rebuilt row holds must come
  // from a row that already exists.
  const BankField fields[] = {{0x5E598A12u, 2, 0}};
  EXPECT_EQ(table.RebuildBus(5, fields, 1, record.Data(), record.Size()), 1);
  ASSERT_EQ(table.ActiveBuses().Count(), 1u) << "in place of the active row of the id";
  EXPECT_EQ(table.ActiveBuses().First()->element.a.endTime, 30.0f);
  // No record field describes a callback, so this one was carried over from the existing row.
  EXPECT_EQ(table.ActiveBuses().First()->element.callbacks[0], FirstCallback);
  // No active row has this id, so the rebuilt row is added to the list instead of replacing one.
  EXPECT_EQ(table.RebuildBus(6, fields, 1, record.Data(), record.Size()), 1);
  EXPECT_EQ(table.ActiveBuses().Count(), 2u);
  // Without a row of this id there is nothing to rebuild, and the result is 0.
  EXPECT_EQ(table.RebuildBus(7, fields, 1, record.Data(), record.Size()), 0);

  // The values are taken from the second field, at offset 4. The first one reads as 0 in these
  // records.
  const BankField secondary[] = {{0x1u, 4, 0}, {0x2u, 9, 4}};
  std::vector<Record> records;
  // Values run from 0 to 129. The zero is skipped, which leaves 129 rows, one more than a block of
  // 128 holds, so the capacity has to grow to 256.
  for (uint32_t i = 0; i < 130; ++i) {
    records.emplace_back(8);
    records.back().Put<uint32_t>(4, i);  // the first is 0 and adds nothing
  }
  // The pointers borrow from the records, which must stay alive through the calls below.
  std::vector<const uint8_t*> data;
  std::vector<std::size_t> sizes;
  for (const Record& r : records) {
    data.push_back(r.Data());
    sizes.push_back(r.Size());
  }
  // With a count of 1 just the record holding 0 is looked at, so nothing is collected and the
  // result is -1.
  EXPECT_EQ(table.CollectSecondaryRows(secondary, 2, data.data(), sizes.data(), 1), -1);
  EXPECT_EQ(table.CollectSecondaryRows(secondary, 2, data.data(), sizes.data(), 130), 1);
  EXPECT_EQ(table.SecondaryRows().Count(), 129u);
  EXPECT_EQ(table.SecondaryRows().Capacity(), 256u);
  EXPECT_EQ(table.SecondaryRows().First()->element, 1u);
}

TEST_F(AudioBusesTest, TheBankSlotFindsItsFieldAndTheEmittersAreAligned) {
  BankSlot slot;
  // A slot without fields finds nothing and answers -1.
  EXPECT_EQ(slot.FindField(), -1);
  // The last two fields share type code 5, and the search gives the index of the first of them.
  const BankField fields[] = {{1, 4, 0}, {2, 5, 4}, {3, 5, 8}};
  slot.fields = fields;
  slot.fieldCount = 3;
  EXPECT_EQ(slot.FindField(), 1);
  EXPECT_EQ(slot.foundField, 1);

  EmitterList emitters;
  // A count of zero is refused, and the same list can still be built afterwards.
  EXPECT_FALSE(emitters.Build(24, 0));
  ASSERT_TRUE(emitters.Build(24, 5));
  EXPECT_EQ(emitters.Buffers().Count(), 5u);
  std::vector<uintptr_t> at;
  emitters.Buffers().ForEach([&](void* buffer) { at.push_back(reinterpret_cast<uintptr_t>(buffer)); });
  for (std::size_t i = 0; i < at.size(); ++i) {
    // Since the addresses are multiples of 32, two different buffers are at least 32 bytes apart,
    // more than the 24 asked for.
    EXPECT_EQ(at[i] % 32, 0u) << i;
    if (i > 0) {
      EXPECT_GE(at[i] - at[i - 1], 24u) << "room for the mode word's bytes";
    }
  }
  // Allows each buffer its 24 bytes and up to 32 more for alignment: 5 * 56 = 280 bytes from the
  // first buffer's start to the last one's end.
  EXPECT_LE(at.back() + 24 - at.front(), 5u * (24 + 32)) << "inside the block";
  // Release also empties the list of buffers, so no pointer into the freed block stays behind in
  // it.
  emitters.Release();
  EXPECT_EQ(emitters.Buffers().Count(), 0u);
}

}  // namespace
}  // namespace audio_buses_test
