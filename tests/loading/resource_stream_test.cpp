// The resource stream reader over level streams that the data-set generator writes: every
// field kind, lists larger than the window, padding, skips, holds, and the refusals of a
// stream whose counts and sizes do not fit what holds them.

#include "engine/resource_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/stream_reading.h"
#include "platform/file_blocking.h"
#include "system/memory_manager.h"

namespace resource_stream_test {
namespace {

using RQ::ResourceManager;

// Expected value of byte i of a generated "fill" block, wrapping at 256. With seed 1 the first
// five are 1, 8, 15, 22, 29, the bytes the five-byte list is checked against.
uint8_t FillByte(uint32_t i, uint32_t seed) { return static_cast<uint8_t>(i * 7 + seed); }

// Writes down what the reader hands it, and can refuse, hold or abandon.
class RecordingHandler : public RQ::CResourceTypeHandler {
 public:
  // The entry is logged before the answer is given, so a refused entry still shows its "begin"
  // line in calls.
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override {
    calls.push_back("begin " + std::to_string(entryKey));
    typeKeysSeen.push_back(*typeKey);
    return acceptEntries;
  }
  // A false answer asks the reader to wait and offer the same list again. Each such offer is
  // logged as "hold", and "list" appears only once the list is accepted.
  bool OnFieldBegin(const uint32_t*, uint32_t, uint32_t size) override {
    if (holds > 0) {
      --holds;
      calls.push_back("hold");
      return false;
    }
    calls.push_back("list " + std::to_string(size));
    // The buffer takes the whole list's size here, before AllocateFieldBuffer hands out its
    // address. Resizing it while chunks arrive would leave the reader with a stale pointer.
    if (wantsBuffer) buffer.assign(size, 0);
    return true;
  }
  void* AllocateFieldBuffer(const uint32_t*, uint32_t, uint32_t) override {
    return buffer.data();
  }
  bool OnFieldChunk(const uint32_t*, uint32_t, const RQ::FieldChunk* chunk) override {
    chunks.push_back(*chunk);
    // In buffer mode nothing is copied here, so whatever a test finds in buffer was put there by
    // the reader.
    if (!wantsBuffer) inPlace.insert(inPlace.end(), chunk->data, chunk->data + chunk->bytes);
    // The chunk is already pushed, so the size is at least 1 and the default of 0 never matches.
    // With abandonAfterChunks at 1, the first chunk answers false and the list is given up.
    return chunks.size() != abandonAfterChunks;
  }
  void OnFieldEnd(const uint32_t*, uint32_t) override { calls.push_back("list end"); }
  // Renders a field as one line, "field type: values", so that a test can compare whole call
  // sequences as text. Lists do not come through here; they use the begin, chunk and end calls.
  void OnField(const uint32_t*, uint32_t, const RQ::FieldRecord* const* field) override {
    const RQ::FieldRecord* record = *field;
    std::string text = "field " + std::to_string(RQ::Field::GetType(record)) + ":";
    for (uint32_t i = 0; i < RQ::Field::GetCount(record); ++i) {
      // Type 8 is the one kind printed as floats. The others are shown as signed whole values, so
      // trailing bytes that do not fill a value are left out.
      if (RQ::Field::GetType(record) == RQ::kFieldTypeFloatArray) {
        char number[32];
        std::snprintf(number, sizeof number, " %g", RQ::Field::GetFloat(record, i));
        text += number;
      } else {
        text += " " + std::to_string(RQ::Field::GetInt(record, i));
      }
    }
    // Text is logged twice, as integers and as characters. The length comes from the field's size,
    // so a stored terminating zero ends up inside the string.
    if (RQ::Field::GetType(record) == 1) {
      text += " '" + std::string(reinterpret_cast<const char*>(RQ::Field::GetData(record)),
                                 RQ::Field::GetSize(record)) + "'";
    }
    calls.push_back(text);
    fieldKeys.push_back(RQ::Field::GetKey(record));
  }
  void OnEntryEnd(const uint32_t*, uint32_t entryKey) override {
    calls.push_back("end " + std::to_string(entryKey));
  }
  bool WantsFieldBuffer() override { return wantsBuffer; }
  // Logs the announced entries and then the second count, which is -1 in the streams read here.
  // The answer is acceptSummaries, and false makes the reader refuse the stream.
  bool OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) override {
    calls.push_back("summary " + std::to_string(count->entries) + " " +
                    std::to_string(count->unused));
    return acceptSummaries;
  }

  bool acceptSummaries = true;
  bool acceptEntries = true;
  bool wantsBuffer = false;
  // How many more times OnFieldBegin answers false. It counts down to 0, after which lists are
  // accepted.
  int holds = 0;
  // Number of chunks after which OnFieldChunk answers false; 0 never abandons. It counts the
  // chunks of all lists since the handler was last reset.
  size_t abandonAfterChunks = 0;
  // The log in call order. Chunks are not in it: they are kept apart in chunks, because their
  // number depends on the window and not on the stream's content.
  std::vector<std::string> calls;
  std::vector<uint32_t> typeKeysSeen;
  // Keys of the fields that came through OnField, so a list's key does not appear here.
  std::vector<uint32_t> fieldKeys;
  std::vector<RQ::FieldChunk> chunks;
  std::vector<uint8_t> buffer;
  // Bytes of lists handed over without a buffer, joined chunk after chunk. They are copied at
  // once, during the call that delivers them.
  std::vector<uint8_t> inPlace;
};

// The key of a name as the generated stream carries it. KeyText gives it in decimal, the form the
// handler's log uses.
uint32_t Key(const char* name) { return RQ::NameKey(name).value; }
std::string KeyText(const char* name) { return std::to_string(Key(name)); }

// Runs each test with a fresh registry that knows one type, "TestType". The registry keeps the
// address of handler_, so tests reset the handler by assigning to it, which keeps the registration
// valid.
class ResourceStream : public ::testing::Test {
 protected:
  // The order matters: registering fails while there is no registry, so ResourceTypes_Init comes
  // before ResourceTypes_Register.
  void SetUp() override {
    MemoryManager_Startup();
    RQ::ResourceTypes_Init();
    RQ::ResourceTypes_Register(&handler_, &type_);
  }
  // A test may have set a local handler as the default. Clearing it keeps that pointer from
  // outliving the test.
  void TearDown() override {
    RQ::ResourceTypes_SetDefault(nullptr);
    RQ::ResourceTypes_Shutdown();
  }

  // Generates "level_a.str" and reads it to the end; the alert lines printed on the way
  // land in output_. Answers whether the stream was read without failure.
  bool Read(const std::string& stream, int updatesBeforeDone = -1) {
    // The stream text is pasted in as a JSON value, so a caller passes a complete object. Each
    // call writes level_a.str anew, which lets one test read several streams.
    data_.Generate("{\"level_a.str\": {\"stream\": " + stream + "}}");
    int32_t file = 0;
    EXPECT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
    ResourceManager* reader = ResourceManager::Open(file);
    EXPECT_NE(reader, nullptr);
    testing::internal::CaptureStdout();
    // The callback looks at IsDone only at the update whose number was asked for. The hold test
    // passes 2 and expects the reader to be unfinished at that point.
    streamtest::UpdateUntilDone(reader, [&](int update) {
      if (update == updatesBeforeDone) notDoneAfterHolds_ = !ResourceManager::IsDone(reader);
    });
    output_ = testing::internal::GetCapturedStdout();
    // The result and the remaining bytes are taken before Destroy, after which the reader may not
    // be touched. The file is closed last, once nothing reads from it.
    const bool ok = !reader->Failed();
    remaining_ = ResourceManager::GetBytesRemaining(reader);
    ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
    return ok;
  }

  // An entry of the recording handler's type.
  static std::string Entry(const char* name, const std::string& fields,
                           const std::string& extra = "") {
    // The extra text goes between the type and the fields and must start with its own comma. Tests
    // use it to store a "size" or "field_count" that disagrees with the fields really written.
    return std::string("{\"name\": \"") + name + "\", \"type\": \"TestType\"" + extra +
           ", \"fields\": [" + fields + "]}";
  }

  // Counts the reader's message prefix in the captured output. Searching on from at + 1 steps past
  // the match just counted; without it the loop would never end.
  size_t AlertLines() const {
    size_t lines = 0;
    for (size_t at = output_.find("RQ::ResourceManager - "); at != std::string::npos;
         at = output_.find("RQ::ResourceManager - ", at + 1)) {
      ++lines;
    }
    return lines;
  }

  datagen::GeneratedDataRoot data_;
  RQ::NameKey type_{"TestType"};
  RecordingHandler handler_;
  std::string output_;
  // Bytes the reader reports as left when it stopped; 0 after a stream that was read to its end.
  int32_t remaining_ = 0;
  bool notDoneAfterHolds_ = false;
};

// An empty entry list gives no summary items either, so the handler must not even see
// OnTypeSummary.
TEST_F(ResourceStream, AStreamWithoutTypeSummaryItemsIsDoneAfterItsHeader) {
  EXPECT_TRUE(Read(R"({"entries": []})"));
  EXPECT_TRUE(handler_.calls.empty());
  EXPECT_EQ(remaining_, 0);
  EXPECT_EQ(AlertLines(), 0u);
}

// Name, List and Odd each hold five bytes, so padding follows them. A reader that missed it would
// misread the header of the next field.
TEST_F(ResourceStream, EveryFieldKindArrivesWithItsPadding) {
  ASSERT_TRUE(Read("{\"entries\": [" + Entry("First", R"(
      {"key": "Name", "type": 1, "text": "abcd"},
      {"key": "Ints", "type": 4, "i32": [-3, 7]},
      {"key": "List", "type": 9, "fill": {"size": 5, "seed": 1}},
      {"key": "Floats", "type": 8, "f32": [1.5, -0.25]},
      {"key": "Words", "type": 5, "u32": [9]},
      {"key": "Odd", "type": 2, "hex": "0102030405"},
      {"key": "One", "type": 3, "i32": [42]})") + "," +
      Entry("Empty", "") + "]}"));
  // The integers are little-endian: "abcd" is 0x64636261, or 1684234849, and the hex bytes 01 02
  // 03 04 give 67305985. In both fields the fifth byte fills no whole value and is not printed as
  // one.
  const std::vector<std::string> expected = {
      "summary 2 -1",
      "begin " + KeyText("First"),
      "field 1: 1684234849 'abcd\\0'",
      "field 4: -3 7",
      "list 5",
      "list end",
      "field 8: 1.5 -0.25",
      "field 5: 9",
      "field 2: 67305985",
      "field 3: 42",
      "end " + KeyText("First"),
      "begin " + KeyText("Empty"),
      "end " + KeyText("Empty"),
  };
  // The text field's data carries its terminating zero.
  std::vector<std::string> calls = handler_.calls;
  // Makes the embedded zero visible, so that the expected line can be written as an ordinary
  // string literal. Index 2 is the text field, after the summary and the begin.
  calls[2].replace(calls[2].find('\0'), 1, "\\0");
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(handler_.fieldKeys,
            (std::vector<uint32_t>{Key("Name"), Key("Ints"), Key("Floats"), Key("Words"),
                                   Key("Odd"), Key("One")}));
  ASSERT_EQ(handler_.chunks.size(), 1u);
  EXPECT_EQ(handler_.inPlace, (std::vector<uint8_t>{1, 8, 15, 22, 29}));
  EXPECT_EQ(handler_.typeKeysSeen.front(), type_.value) << "the registry slot's key";
  EXPECT_EQ(remaining_, 0);
}

// The same list is read both ways: copied by the reader into the handler's memory, and handed over
// piece by piece.
TEST_F(ResourceStream, AListLargerThanTheWindowArrivesWholeInChunks) {
  for (bool wantsBuffer : {true, false}) {
    SCOPED_TRACE(wantsBuffer ? "copied into the handler's buffer" : "handed over in place");
    handler_ = RecordingHandler{};
    handler_.wantsBuffer = wantsBuffer;
    // The size 100001 is one more than a multiple of four, so the list also ends in padding that
    // must be passed before "After" can be read.
    ASSERT_TRUE(Read("{\"entries\": [" + Entry("Big", R"(
        {"key": "Ints", "type": 4, "i32": [5]},
        {"key": "Block", "type": 9, "fill": {"size": 100001, "seed": 3}},
        {"key": "After", "type": 4, "i32": [6]})") + "]}"));
    ASSERT_GT(handler_.chunks.size(), 3u);
    uint32_t delivered = 0;
    // Each chunk's delivered count includes the chunk itself, so it equals the running sum, and
    // remaining is what is left of 100001. The last chunk therefore has remaining 0.
    for (const RQ::FieldChunk& chunk : handler_.chunks) {
      EXPECT_LE(chunk.bytes, ResourceManager::kWindowSize);
      delivered += chunk.bytes;
      EXPECT_EQ(chunk.delivered, delivered);
      EXPECT_EQ(chunk.remaining, 100001u - delivered);
    }
    EXPECT_EQ(delivered, 100001u);
    const std::vector<uint8_t>& bytes = wantsBuffer ? handler_.buffer : handler_.inPlace;
    ASSERT_EQ(bytes.size(), 100001u);
    // Folding the comparison into one flag reports a damaged list as one failure instead of up to
    // 100001.
    bool same = true;
    for (uint32_t i = 0; i < bytes.size(); ++i) same = same && bytes[i] == FillByte(i, 3);
    EXPECT_TRUE(same);
    EXPECT_EQ(handler_.calls.back(), "end " + KeyText("Big"));
    EXPECT_EQ(handler_.calls[handler_.calls.size() - 2], "field 4: 6")
        << "the field after the list and its padding";
  }
}

// An entry takes at least 20 + 16 + 13 = 49 bytes, so 3000 of them exceed 147,000 bytes, several
// windows' worth. Records therefore cross window edges, and the one-byte "T" field adds padding to
// each entry.
TEST_F(ResourceStream, RecordsStraddlingTheWindowAreCarriedOver) {
  std::string entries;
  for (int i = 0; i < 3000; ++i) {
    entries += (i ? "," : "") + Entry("E", "{\"key\": \"V\", \"type\": 4, \"i32\": [" +
                                               std::to_string(i) + "]}, "
                                               "{\"key\": \"T\", \"type\": 1, \"hex\": \"41\"}");
  }
  ASSERT_TRUE(Read("{\"entries\": [" + entries + "]}"));
  std::vector<std::string> values;
  for (const std::string& call : handler_.calls) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (call.rfind("field 4:", 0) == 0) values.push_back(call);
  }
  ASSERT_EQ(values.size(), 3000u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(values[i], "field 4: " + std::to_string(i));
}

// The same stream is read twice, first without a default handler and then with one. "Loose" has an
// unregistered type and "Mine" a registered one.
TEST_F(ResourceStream, EntriesOfTypesWithoutAHandlerGoToTheDefaultOrAreSkipped) {
  const std::string stream = R"({"entries": [
      {"name": "Loose", "type": "OtherType", "fields": [{"key": "X", "type": 4, "i32": [1]}]},
      )" + Entry("Mine", R"({"key": "X", "type": 4, "i32": [2]})") + "]}";
  ASSERT_TRUE(Read(stream));
  // Neither the summary nor the entry of OtherType leaves a trace here, and skipping "Loose" must
  // land exactly on the start of "Mine".
  EXPECT_EQ(handler_.calls, (std::vector<std::string>{"summary 1 -1", "begin " + KeyText("Mine"),
                                                      "field 4: 2", "end " + KeyText("Mine")}));

  RecordingHandler fallback;
  RQ::ResourceTypes_SetDefault(&fallback);
  handler_ = RecordingHandler{};
  ASSERT_TRUE(Read(stream));
  // The default handler also gets the summary of the type it stands in for, and nothing of
  // TestType.
  EXPECT_EQ(fallback.calls, (std::vector<std::string>{"summary 1 -1", "begin " + KeyText("Loose"),
                                                      "field 4: 1", "end " + KeyText("Loose")}));
  EXPECT_EQ(fallback.typeKeysSeen, (std::vector<uint32_t>{Key("OtherType")}))
      << "the default handler sees the entry's own type key";
  // Summary, begin, field and end: a default handler takes nothing away from a registered type.
  EXPECT_EQ(handler_.calls.size(), 4u);
}

// The refused entry holds a 40000-byte list, more than the window, so the skip has to run across
// several reads.
TEST_F(ResourceStream, ARefusedEntryIsSkippedByItsSize) {
  handler_.acceptEntries = false;
  RecordingHandler other;
  RQ::NameKey otherType("OtherType");
  RQ::ResourceTypes_Register(&other, &otherType);
  // The first entry's second field is not counted: only its size tells where it ends.
  ASSERT_TRUE(Read("{\"entries\": [" +
                   Entry("Refused", R"({"key": "X", "type": 9, "fill": {"size": 40000}},
                                       {"key": "Junk", "type": 4, "i32": [1, 2, 3]})",
                         ", \"field_count\": 1") +
                   R"(, {"name": "Next", "type": "OtherType", "fields": [
                         {"key": "X", "type": 4, "i32": [77]}]}]})"));
  // A refused entry gets neither fields nor an "end" call. Its wrong field count is no failure
  // either, whereas an accepted entry with bytes left over makes the stream fail.
  EXPECT_EQ(handler_.calls,
            (std::vector<std::string>{"summary 1 -1", "begin " + KeyText("Refused")}));
  EXPECT_EQ(other.calls, (std::vector<std::string>{"summary 1 -1", "begin " + KeyText("Next"),
                                                   "field 4: 77", "end " + KeyText("Next")}));
}

// Holding comes first: three offers are turned down and the fourth is accepted. The first chunk
// then abandons the list, and the reader must still pass the rest of the 70001 bytes to reach
// "After".
TEST_F(ResourceStream, AHandlerMayHoldTheStreamOrAbandonAList) {
  handler_.holds = 3;
  handler_.abandonAfterChunks = 1;
  ASSERT_TRUE(Read("{\"entries\": [" + Entry("Held", R"(
      {"key": "Block", "type": 9, "fill": {"size": 70001}},
      {"key": "After", "type": 4, "i32": [8]})") + "]}", 2));
  EXPECT_TRUE(notDoneAfterHolds_);
  EXPECT_EQ(handler_.calls,
            (std::vector<std::string>{"summary 1 -1", "begin " + KeyText("Held"), "hold", "hold",
                                      "hold", "list 70001", "field 4: 8",
                                      "end " + KeyText("Held")}))
      << "an abandoned list gets no end call";
  EXPECT_EQ(handler_.chunks.size(), 1u);
}

// The calls expected for each case show how far the reader may get before it refuses: whatever was
// complete ahead of the bad spot is delivered, and nothing from it onwards.
TEST_F(ResourceStream, StreamsThatDoNotHoldWhatTheyCountAreRefusedWithOneLine) {
  const std::string fullEntry =
      Entry("Cut", R"({"key": "A", "type": 4, "i32": [1]}, {"key": "B", "type": 4, "i32": [2]})");
  struct Case {
    const char* what;
    std::string stream;
    std::vector<std::string> calls;
  };
  // An entry header takes 20 bytes and a field header 12. "Only" is 20 + 12 + 8 = 40 bytes, room
  // for two headers, so its summary passes and the failure comes after the entry. "Over" also
  // needs 40 but claims 36, and "ListOver" needs at least 132 but claims 60. "Long" claims 60000
  // so that its entry can hold the list and the file's end is what stops it. "Wide" is not a list,
  // so it cannot arrive in chunks and has to fit the window whole.
  const std::vector<Case> cases = {
      {"a header cut short", R"({"entries": [], "truncate": 10})", {}},
      {"summary items beyond the end", R"({"entries": [], "header": {"item_count": 3}})", {}},
      // Two entries' headers fit in the bytes that one entry with a field takes.
      {"more entries counted than stored",
       R"({"summary": [{"type": "TestType", "count": 2}], "entries": [)" +
           Entry("Only", R"({"key": "A", "type": 4, "i32": [1, 2]})") + "]}",
       {"summary 2 -1", "begin " + KeyText("Only"), "field 4: 1 2", "end " + KeyText("Only")}},
      {"a file cut inside a field", "{\"entries\": [" + fullEntry + "], \"truncate\": 70}",
       {"summary 1 -1", "begin " + KeyText("Cut"), "field 4: 1"}},
      {"a list longer than the file",
       "{\"entries\": [" + Entry("Long", R"({"key": "L", "type": 9, "size": 50000,
                                             "fill": {"size": 100}})",
                                 ", \"size\": 60000") + "]}",
       {"summary 1 -1", "begin " + KeyText("Long")}},
      // An entry's size bounds its fields: the next entry's bytes are never read as fields.
      {"more fields counted than the entry holds",
       "{\"entries\": [" + Entry("Short", R"({"key": "A", "type": 4, "i32": [1]})",
                                 ", \"field_count\": 2") + "," + Entry("Next", "") + "]}",
       {"summary 2 -1", "begin " + KeyText("Short"), "field 4: 1"}},
      {"a field running past its entry",
       "{\"entries\": [" + Entry("Over", R"({"key": "A", "type": 4, "i32": [1, 2]})",
                                 ", \"size\": 36") + "," + Entry("Next", "") + "]}",
       {"summary 2 -1", "begin " + KeyText("Over")}},
      {"a list running past its entry",
       "{\"entries\": [" + Entry("ListOver", R"({"key": "L", "type": 9, "fill": {"size": 100}})",
                                 ", \"size\": 60") + "," + Entry("Next", "") + "]}",
       {"summary 2 -1", "begin " + KeyText("ListOver")}},
      {"bytes left over after the counted fields",
       "{\"entries\": [" + Entry("Loose", R"({"key": "A", "type": 4, "i32": [1]},
                                             {"key": "B", "type": 4, "i32": [2]})",
                                 ", \"field_count\": 1") + "," + Entry("Next", "") + "]}",
       {"summary 2 -1", "begin " + KeyText("Loose"), "field 4: 1"}},
      {"an entry smaller than its header",
       "{\"entries\": [" + Entry("Small", "", ", \"size\": 12") + "]}", {"summary 1 -1"}},
      {"a field larger than the window",
       "{\"entries\": [" + Entry("Wide", R"({"key": "W", "type": 2, "fill": {"size": 40000}})") +
           "]}",
       {"summary 1 -1", "begin " + KeyText("Wide")}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    handler_ = RecordingHandler{};
    EXPECT_FALSE(Read(test.stream));
    // One line exactly: a failed stream must be reported, and further updates must not report it
    // again.
    EXPECT_EQ(AlertLines(), 1u) << output_;
    std::vector<std::string> calls = handler_.calls;
    EXPECT_EQ(calls, test.calls);
  }
}

// Every entry takes its 20-byte header at least: a summary may announce no more entries than
// the bytes behind it can carry, counted over all its items, and a count past that never
// reaches a handler (which would reserve room for it at once). A handler that cannot hold
// what a summary announces refuses the stream too.
TEST_F(ResourceStream, ASummaryAnnouncingMoreThanTheStreamCarriesIsRefusedBeforeAnyHandler) {
  // Two entries without fields are 2 * 20 = 40 bytes, so two is the most a summary over them may
  // announce.
  const std::string twoEmpty = Entry("A", "") + "," + Entry("B", "");
  // Replaces the summary the generator would count itself. The text stops inside the entries
  // array, so the caller adds the entries and the closing "]}".
  const auto summary = [](const std::string& counts) {
    return R"({"summary": [)" + counts + R"(], "entries": [)";
  };
  struct Case {
    const char* what;
    std::string stream;
    bool accepts;  // the handler's answer to its summaries
    bool read;
    std::vector<std::string> calls;
  };
  // A count of 3 needs 60 bytes where 40 follow. With counts of 1 and 2 the first item passes and
  // reaches the handler, and the second brings the sum to 3. When OtherType's 2 comes first it
  // uses up all 40 bytes, although no handler takes that type. For 2^31 entries the need is 20 *
  // 2^31, which is 0 in 32-bit arithmetic, so a check on a wrapped product would let it through.
  const std::vector<Case> cases = {
      {"as many as the bytes carry", summary(R"({"type": "TestType", "count": 2})") + twoEmpty +
           "]}", true, true,
       {"summary 2 -1", "begin " + KeyText("A"), "end " + KeyText("A"), "begin " + KeyText("B"),
        "end " + KeyText("B")}},
      {"one more than the bytes carry", summary(R"({"type": "TestType", "count": 3})") +
           twoEmpty + "]}", true, false, {}},
      {"the items together carry too many",
       summary(R"({"type": "TestType", "count": 1}, {"type": "TestType", "count": 2})") +
           twoEmpty + "]}", true, false, {"summary 1 -1"}},
      {"another type's count counts too",
       summary(R"({"type": "OtherType", "count": 2}, {"type": "TestType", "count": 1})") +
           twoEmpty + "]}", true, false, {}},
      // It would read as a negative count.
      {"a count of 2^31", summary(R"({"type": "TestType", "count": 2147483648})") + twoEmpty +
           "]}", true, false, {}},
      {"the largest count", summary(R"({"type": "TestType", "count": 4294967295})") + twoEmpty +
           "]}", true, false, {}},
      {"a summary the handler cannot hold", summary(R"({"type": "TestType", "count": 2})") +
           twoEmpty + "]}", false, false, {"summary 2 -1"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    handler_ = RecordingHandler{};
    handler_.acceptSummaries = test.accepts;
    EXPECT_EQ(Read(test.stream), test.read);
    // A stream refused by the handler's own answer is reported just like one refused by the byte
    // check: one line.
    EXPECT_EQ(AlertLines(), test.read ? 0u : 1u) << output_;
    EXPECT_EQ(handler_.calls, test.calls);
  }
  // The line names the type and its count.
  handler_ = RecordingHandler{};
  EXPECT_FALSE(Read(summary(R"({"type": "TestType", "count": 65536})") + twoEmpty + "]}"));
  // The message shows the key as eight hex digits, while KeyText gives decimal, so the key is
  // formatted here on its own.
  EXPECT_NE(output_.find("resource stream refused: type " + [] {
              char key[16];
              std::snprintf(key, sizeof key, "%08x", Key("TestType"));
              return std::string(key);
            }() + " announces 65536 entries, more than the rest of the stream holds"),
            std::string::npos)
      << output_;
}

// Destroy follows Open directly, without a single update in between, so the reader has had no
// chance to finish its first read.
TEST_F(ResourceStream, DestroyingAReaderWithAReadInFlightReapsTheRead) {
  data_.Generate(R"({"level_a.str": {"stream": {"entries": []}}})");
  int32_t file = 0;
  ASSERT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
  // The file system has 64 operation records: reads left behind would use them up.
  for (int i = 0; i < 200; ++i) ResourceManager::Destroy(ResourceManager::Open(file));
  FILE_closeblocking(file, kFilePriorityDefault);
  // A full read afterwards proves that operation records are still free after 200 readers, more
  // than three times the 64 there are.
  EXPECT_TRUE(Read(R"({"entries": []})"));
}

// Stands outside the fixture, so it starts and shuts down the registry itself and begins with no
// handler registered.
TEST(ResourceTypes, RegistryOf64SlotsWithDefaultHandler) {
  MemoryManager_Startup();
  RQ::ResourceTypes_Init();
  EXPECT_EQ(RQ::DefaultKey().value, 0x2CE33943u);
  EXPECT_EQ(RQ::InvalidKey().value, 0xC4DC849Au);

  std::vector<RecordingHandler> handlers(65);
  std::vector<RQ::NameKey> keys;
  // All the keys are added before an address is taken. Registering inside this loop would pass
  // pointers that a growing vector could invalidate.
  for (int i = 0; i < 65; ++i) keys.emplace_back(("Type" + std::to_string(i)).c_str());
  // Register answers true for the 65th handler as well, so the answer does not tell whether a slot
  // was free. Only the Find below shows that it was dropped.
  for (int i = 0; i < 65; ++i) EXPECT_TRUE(RQ::ResourceTypes_Register(&handlers[i], &keys[i]));
  const uint32_t* typeKey = nullptr;
  EXPECT_EQ(RQ::ResourceTypes_Find(keys[63].value, &typeKey), &handlers[63]);
  EXPECT_EQ(*typeKey, keys[63].value);
  EXPECT_EQ(RQ::ResourceTypes_Find(keys[64].value, &typeKey), nullptr) << "the 65th is ignored";

  RecordingHandler fallback;
  RQ::ResourceTypes_SetDefault(&fallback);
  EXPECT_EQ(RQ::ResourceTypes_Find(keys[64].value, &typeKey), &fallback);
  // For the default handler there is no slot, yet typeKey must still point at the key that was
  // looked up.
  EXPECT_EQ(*typeKey, keys[64].value);

  // Frees one slot in the middle. Its type then falls to the default, and the handler that found
  // no room before can be registered.
  EXPECT_TRUE(RQ::ResourceTypes_Unregister(&keys[3]));
  EXPECT_EQ(RQ::ResourceTypes_Find(keys[3].value, &typeKey), &fallback);
  EXPECT_TRUE(RQ::ResourceTypes_Register(&handlers[64], &keys[64]));
  EXPECT_EQ(RQ::ResourceTypes_Find(keys[64].value, &typeKey), &handlers[64])
      << "a freed slot is taken again";

  RQ::ResourceTypes_SetDefault(nullptr);
  RQ::ResourceTypes_Shutdown();
  EXPECT_FALSE(RQ::ResourceTypes_IsInitialised());
  EXPECT_FALSE(RQ::ResourceTypes_Register(&handlers[0], &keys[0])) << "no registry";
  EXPECT_EQ(RQ::ResourceTypes_Find(keys[0].value, &typeKey), nullptr);
}

TEST(ResourceTypes, FieldAccessorsStayWithinTheData) {
  // Key 1, type 4 and size 6, followed by the data. The last two bytes belong to the field but do
  // not make a whole value: 6 / 4 gives a count of 1. Reading value 1 would need data bytes 4 to
  // 7, past the end at 6, so the accessor answers 0.
  const uint8_t bytes[] = {1, 0, 0, 0, 4, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9};
  const auto* field = reinterpret_cast<const RQ::FieldRecord*>(bytes);
  EXPECT_EQ(RQ::Field::GetKey(field), 1u);
  EXPECT_EQ(RQ::Field::GetCount(field), 1u) << "six bytes hold one whole value";
  EXPECT_EQ(RQ::Field::GetInt(field, 0), -1);
  EXPECT_EQ(RQ::Field::GetUInt(field, 1), 0u) << "the second value would cross the data's end";
  EXPECT_EQ(RQ::Field::GetData(field), bytes + 12);
}

TEST(NameKeys, EngineHashNames) {
  EXPECT_EQ(RQ::NameKey::FromString("FileTypeXML").value, 0x0C5BA43Du);
  EXPECT_EQ(RQ::Crc32String("FileTypeXML"), 0x0C5BA43Du);
  EXPECT_EQ(RQ::Crc32StringNoCase("level"), RQ::HashName("level", 0, 0));
  // The unqualified Crc32String is a function outside RQ, so this also ties the hashes of the two
  // namespaces together.
  EXPECT_EQ(RQ::Crc32Bytes("level", 5), Crc32String("level"));
  // Null and empty names hash to 0, and a null pointer gives 0 even when a length of 4 comes with
  // it.
  EXPECT_EQ(RQ::Crc32String(nullptr), 0u);
  EXPECT_EQ(RQ::Crc32StringNoCase(""), 0u);
  EXPECT_EQ(RQ::Crc32Bytes(nullptr, 4), 0u);
}

TEST(NameKeys, SharedFieldKeysAreTheKeysOfTheirNames) {
  // A constant that differed from the hash of its name would still compile, and fields compared
  // with it would not be recognised.
  EXPECT_EQ(RQ::FieldKey::kMesh, RQ::NameKey("Mesh").value);
}

}  // namespace
}  // namespace resource_stream_test
