/*
 * Runs StreamManager and its decoders against archives that a generator writes from a JSON
 * description into a temporary data root. The fixture loads one at offset 1000, and the tests go
 * from lookups to counted loads, queued reads with callbacks and chunked transfers. Stored entries
 * serve as the reference for packed ones. Callbacks report through Outcome or Chunks objects,
 * which the main thread polls or locks. Where cancelling or unloading must not race with the
 * reads, the archive's file device is held meanwhile.
 */
#include "loading/stream_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "generated_archive.h"
#include "engine/name_hash.h"
#include "platform/filesys.h"
#include "platform/host_file.h"
#include "platform/thread.h"
#include "support/data_root.h"
#include "system/memory_manager.h"

namespace {

// Entries 1-8 in one group, 20-21 in another. The "...stored" entries hold the same bytes as
// the packed ones before them, so that every codec is checked against a plain read.
constexpr const char* kGroups = R"([
  {"first": 1, "entries": [
    {"name": "stored.bin", "codec": 0, "data": {"pattern": 70000}},
    {"name": "lz.bin", "codec": 1, "data": {"runs": 150000}},
    {"name": "runs.stored", "codec": 0, "data": {"runs": 150000}},
    {"name": "rle.bin", "codec": 2, "data": {"runs": 100000}},
    {"name": "rle.stored", "codec": 0, "data": {"runs": 100000}},
    {"name": "third.bin", "codec": 3, "data": {"text": "no decoder"}},
    {"name": "nodata.bin", "codec": 0, "no_data": true, "data": {"text": "xyz"}},
    {"name": null, "codec": 0, "data": {"text": "anonymous"}}]},
  {"first": 20, "entries": [
    {"name": "Other.BIN", "codec": 1, "data": {"pattern": 5000}},
    {"name": "empty.bin", "codec": 2, "data": {"hex": ""}},
    {"name": "far.bin", "codec": 1, "data": {"far": 20000}},
    {"name": "far.stored", "codec": 0, "data": {"far": 20000}}]}])";

// `prefix` is the number of bytes put before the archive, so a test that passes 1000 must also
// load at 1000. `damage` is pasted in as raw JSON; the default "{}" changes nothing.
std::string Archive(int prefix, const std::string& damage = "{}") {
  return R"({"archive.dat": {"rez": {"prefix": )" + std::to_string(prefix) + R"(, "suffix": 3, "groups": )" +
         kGroups + R"(, "damage": )" + damage + "}}}";
}

// Byte i is the low eight bits of i * 31 + i / 1021: byte 1 is 31, byte 9 is 279 - 256 = 23. The
// product alone repeats every 256 bytes; the quotient breaks that, so data from a wrong place
// shows. It has to agree with the generator's "pattern".
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 1021);
  return bytes;
}

uint32_t Hash(const char* name) { return Crc32StringUpper(name); }

// Codec 3 gets no decoder, so entry 6 exists but cannot be decoded.
class StreamManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    ASSERT_TRUE(generated::Write(Archive(1000), root_.path()));
    ASSERT_EQ(manager_.Load("archive.dat", 1000), 0);
    manager_.SetDecoder(1, MakeRezDecodeLz);
    manager_.SetDecoder(2, MakeRezDecodeRle);
  }

  // Copies the bytes before giving the reference back, since the record is held only until then.
  // The count ends where it began, though the data may stay loaded. A failed load gives
  // "<failed>", distinct from the "" of an empty entry.
  std::string Bytes(int32_t index) {
    const RezBufferRecord* record = manager_.LoadEntry(index);
    if (record == nullptr) return "<failed>";
    std::string bytes(reinterpret_cast<const char*>(record->data), record->size);
    manager_.ReleaseIndex(index);
    return bytes;
  }

  TemporaryDataRoot root_;
  StreamManager manager_;
};

TEST_F(StreamManagerTest, LoadsAtAnOffsetAndFindsEntriesByIndexNameAndHash) {
  EXPECT_TRUE(manager_.IsLoaded());
  EXPECT_EQ(manager_.GetGroupCount(), 2);
  // Eight entries plus four, less entry 8, which has no name.
  EXPECT_EQ(manager_.GetNameCount(), 11);
  EXPECT_EQ(manager_.GetIndexByHash(Hash("stored.bin")), 1);
  EXPECT_EQ(manager_.GetIndexByHash(Hash("OTHER.bin")), 20);
  EXPECT_EQ(manager_.GetIndexByHash(Hash("anonymous")), -1);
  EXPECT_EQ(manager_.GetIndexByName("other.bin"), 20);
  EXPECT_EQ(manager_.GetIndexByName("missing"), -1);
  EXPECT_TRUE(manager_.Exists(Hash("rle.bin")));
  EXPECT_FALSE(manager_.Exists(Hash("rle")));
  EXPECT_EQ(manager_.GetSizeByHash(Hash("lz.bin")), 150000u);
  EXPECT_EQ(manager_.GetSizeByHash(Hash("nothing")), 0u);
  EXPECT_EQ(manager_.GetSizeByHash(Hash("nodata.bin")), 3u) << "an entry without data keeps its size";

  char name[8] = "garbage";
  EXPECT_EQ(manager_.GetNameByIndex(20, name, sizeof name), 0);
  EXPECT_STREQ(name, "Other.B");  // cut to capacity - 1
  EXPECT_EQ(manager_.GetNameByIndex(8, name, sizeof name), 1);  // unnamed
  EXPECT_STREQ(name, "");
  // Below the first group, inside the gap between the groups (9 to 19), just past the last entry
  // 23, and negative.
  for (int32_t missing : {0, 11, 19, 24, -1}) EXPECT_EQ(manager_.GetNameByIndex(missing, name, sizeof name), 1);
  EXPECT_EQ(Bytes(1), Pattern(70000));
}

TEST_F(StreamManagerTest, EveryCodecGivesTheStoredBytesIntoARecordOrADestination) {
  const std::string runs = Bytes(3);
  ASSERT_EQ(runs.size(), 150000u);
  EXPECT_EQ(Bytes(2), runs);
  EXPECT_EQ(Bytes(4), Bytes(5));
  EXPECT_EQ(Bytes(20), Pattern(5000));
  EXPECT_EQ(Bytes(21), "");
  EXPECT_EQ(Bytes(22), Bytes(23));  // copies of length 18 from 4096 back
  EXPECT_EQ(Bytes(22).size(), 20000u);
  EXPECT_EQ(Bytes(8), "anonymous");

  std::vector<char> into(150000 + 8, '\x5a');
  uint32_t loaded = 7;
  // With a destination the result is that same address cast to a record pointer. It only signals
  // success: the memory holds the entry's raw bytes, not a record.
  EXPECT_EQ(manager_.LoadEntry(2, into.data(), 150000, &loaded), reinterpret_cast<RezBufferRecord*>(into.data()));
  EXPECT_EQ(loaded, 1u);
  EXPECT_EQ(std::string(into.data(), 150000), runs);
  EXPECT_EQ(into[150000], '\x5a');
  EXPECT_EQ(manager_.LoadEntry(1, into.data(), 70000, &loaded), reinterpret_cast<RezBufferRecord*>(into.data()));
  EXPECT_EQ(std::string(into.data(), 70000), Pattern(70000));  // stored entries too
  EXPECT_EQ(manager_.GetReferenceCount(1), 0u);

  // Four reasons to refuse: entry 6 has no decoder, 7 has no data, 9 lies outside both groups, and
  // 2 needs 150000 bytes but is offered one less.
  struct Refused {
    int32_t index;
    uint32_t capacity;
  } refused[] = {{6, 100}, {7, 100}, {9, 100}, {2, 149999}};
  for (const Refused& r : refused) {
    EXPECT_EQ(manager_.LoadEntry(r.index, r.capacity ? into.data() : nullptr, r.capacity, &loaded), nullptr) << r.index;
    EXPECT_EQ(loaded, 0u);
    // Entry 2 fails only for its capacity. As a record it would load and add a reference that the
    // next check would see, so the missing index 99 takes its place.
    EXPECT_EQ(manager_.LoadEntry(r.index == 2 ? 99 : r.index), nullptr);
    EXPECT_EQ(manager_.GetReferenceCount(r.index), 0u) << "a failed load adds no reference";
  }
}

// Loads by hash and by index share one record and count, but the releases differ: Release drops
// the data with the last reference, while ReleaseIndex keeps it unless SetFreeOnLastRelease is on.
TEST_F(StreamManagerTest, CountedLoadsShareOneRecordUntilTheLastRelease) {
  const uint32_t hash = Hash("rle.bin");
  const RezBufferRecord* first = manager_.LoadByHash(hash);
  const RezBufferRecord* second = manager_.LoadEntry(4);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(manager_.GetReferenceCount(4), 2u);
  manager_.Release(hash);
  EXPECT_TRUE(manager_.IsEntryLoaded(4));
  manager_.Release(hash);
  EXPECT_FALSE(manager_.IsEntryLoaded(4));
  manager_.Release(hash);  // at 0 nothing happens
  EXPECT_EQ(manager_.GetReferenceCount(4), 0u);

  // By index the data stays unless asked to go with the last reference.
  manager_.LoadEntry(1);
  manager_.ReleaseIndex(1);
  EXPECT_TRUE(manager_.IsEntryLoaded(1));
  manager_.ForceFreeIndex(1);
  EXPECT_FALSE(manager_.IsEntryLoaded(1));
  manager_.SetFreeOnLastRelease(true);
  manager_.LoadEntry(1);
  manager_.ReleaseIndex(1);
  EXPECT_FALSE(manager_.IsEntryLoaded(1));
  manager_.SetFreeOnLastRelease(false);

  // Touch loads the data but leaves the count at 0, so no release has to follow. It fails for
  // entry 6, which has no decoder.
  EXPECT_TRUE(manager_.Touch(Hash("lz.bin")));
  EXPECT_TRUE(manager_.IsEntryLoaded(2));
  EXPECT_EQ(manager_.GetReferenceCount(2), 0u);
  EXPECT_FALSE(manager_.Touch(Hash("third.bin")));

  std::vector<char> copy(100);
  // CopyEntry returns 0 when the whole entry fits and 1 when it is cut, as with the 70000 bytes of
  // entry 1 below.
  EXPECT_EQ(manager_.CopyEntry(8, copy.data(), 100), 0);
  EXPECT_STREQ(copy.data(), "anonymous");
  EXPECT_EQ(manager_.CopyEntry(1, copy.data(), 100), 1);
  EXPECT_EQ(std::string(copy.data(), 100), Pattern(100));
  EXPECT_EQ(manager_.GetReferenceCount(1), 0u);

  // An 8-bit count would wrap to 300 - 256 = 44.
  for (int i = 0; i < 300; ++i) manager_.LoadEntry(8);  // counts are not 8 bits
  EXPECT_EQ(manager_.GetReferenceCount(8), 300u);
  manager_.ForceFree(Hash("nothing"));
}

TEST(StreamManagerLoad, DamagedArchivesAreRefusedWholeAndLeaveTheManagerEmpty) {
  MemoryManager_Startup();
  // `offset` is where Load looks for the archive. In the damage text an entry's "index" counts
  // from 0: 0 is stored.bin, the manager's entry 1, then 1 is lz.bin, 3 is rle.bin and 6 is
  // nodata.bin. The two "reach" cases claim more output than the packed bytes can make: an LZ copy
  // turns two bytes into at most 18, an RLE run two into at most 129.
  struct Case {
    const char* name;
    std::string description;
    uint32_t offset;
  } cases[] = {
      {"magic", Archive(0, R"({"magic": "BRGX"})"), 0},
      {"offset past the file", Archive(0), 1u << 30},
      {"header cut short", Archive(0, R"({"cut": 20})"), 0},
      {"directory past the file", Archive(0, R"({"directory_size": 100000000})"), 0},
      {"directory cut short", Archive(0, R"({"cut": 100})"), 0},
      {"more groups than the directory holds", Archive(0, R"({"group_count": 3})"), 0},
      {"group overruns the directory", Archive(0, R"({"group": {"index": 1, "count": 1000}})"), 0},
      {"overlapping index ranges", Archive(0, R"({"group": {"index": 1, "first": 5}})"), 0},
      {"indices beyond their range", Archive(0, R"({"group": {"index": 1, "first": 2147483647}})"), 0},
      {"name inside the groups", Archive(0, R"({"entry": {"index": 0, "field": "flags", "value": 4}})"), 0},
      {"name past the directory", Archive(0, R"({"entry": {"index": 0, "field": "flags", "value": 524287}})"), 0},
      {"data past the file", Archive(0, R"({"entry": {"index": 0, "field": "offset", "value": 4294967295}})"), 0},
      {"stored size past the file", Archive(0, R"({"entry": {"index": 0, "field": "unpacked", "value": 4294967295}})"), 0},
      {"packed size past the file", Archive(0, R"({"entry": {"index": 1, "field": "packed", "value": 4000000000}})"), 0},
      {"beyond the LZ codec's reach", Archive(0, R"({"entry": {"index": 1, "field": "unpacked", "value": 3000000000}})"), 0},
      {"beyond the RLE codec's reach", Archive(0, R"({"entry": {"index": 3, "field": "unpacked", "value": 4294967295}})"), 0},
      // An entry without data answers its size all the same: it is checked like any other.
      {"no data, a size past the file", Archive(0, R"({"entry": {"index": 6, "field": "unpacked", "value": 4294967295}})"), 0},
      {"missing file", "{}", 0},
  };
  for (const Case& c : cases) {
    TemporaryDataRoot root;
    ASSERT_TRUE(generated::Write(c.description, root.path())) << c.name;
    StreamManager manager;
    EXPECT_EQ(manager.Load("archive.dat", c.offset), 1) << c.name;
    EXPECT_FALSE(manager.IsLoaded()) << c.name;
    EXPECT_EQ(manager.GetNameCount(), 0) << c.name;
    // Entry 1 is stored unpacked, so this null cannot come from the decoders, which the test does
    // not set.
    EXPECT_EQ(manager.LoadEntry(1), nullptr) << c.name;
    char buffer[4];
    EXPECT_EQ(manager.QueueRead(1, buffer, 4, nullptr), kRezRefused) << c.name;
  }
  // The undamaged archive loads from the start of the file too.
  TemporaryDataRoot root;
  ASSERT_TRUE(generated::Write(Archive(0), root.path()));
  StreamManager manager;
  EXPECT_TRUE(manager.Init("archive.dat"));
  EXPECT_EQ(manager.GetIndexByHash(Hash("lz.bin")), 2);
}

// Callbacks recorded by owner.
struct Outcome {
  std::atomic<int> calls{0};
  void* destination = nullptr;
  uint32_t bytes = 0;
  uint32_t ok = 0;
};

void Record(void* destination, uint32_t bytes, uint32_t ok, void* owner) {
  auto* outcome = static_cast<Outcome*>(owner);
  outcome->destination = destination;
  outcome->bytes = bytes;
  outcome->ok = ok;
  // Incremented last: a thread that sees the new count also sees the three fields written before
  // it. Moved up, it would let the test read half-filled results.
  ++outcome->calls;
}

// Polls up to 200000 times with a millisecond's sleep between, then returns false rather than
// hang. It accepts more than one call, so tests check for doubled callbacks themselves.
bool WaitCalls(const std::vector<Outcome*>& outcomes) {
  for (int i = 0; i < 200000; ++i) {
    bool all = true;
    for (Outcome* o : outcomes) all = all && o->calls.load() > 0;
    if (all) return true;
    THREAD_sleepms(1);
  }
  return false;
}

TEST_F(StreamManagerTest, QueuedReadsDecodeEveryCodecAndCallBackOnce) {
  const std::string runs = Bytes(3);
  const std::string rle = Bytes(5);
  struct Case {
    int32_t index;
    std::string expected;
  } cases[] = {{1, Pattern(70000)}, {2, runs}, {4, rle}, {20, Pattern(5000)}, {8, "anonymous"}, {21, ""}};
  // The outer vector may reallocate while reads are already queued. That moves the inner vectors,
  // which keep their heap storage, so the addresses handed to QueueRead stay valid.
  std::vector<std::vector<char>> buffers;
  // Sized once: the addresses of these objects are the owners of queued requests and must not
  // change, and the atomic makes them immovable anyway.
  std::vector<Outcome> outcomes(std::size(cases));
  std::vector<Outcome*> all;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    // One byte more than needed, so that the empty entry 21 has a non-null address too; a null
    // destination is refused further down.
    buffers.emplace_back(cases[k].expected.size() + 1);
    all.push_back(&outcomes[k]);
    ASSERT_EQ(manager_.QueueRead(cases[k].index, buffers[k].data(), static_cast<uint32_t>(buffers[k].size()), Record,
                                 &outcomes[k]),
              0);
  }
  ASSERT_TRUE(WaitCalls(all));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(outcomes[k].ok, 1u) << cases[k].index;
    EXPECT_EQ(outcomes[k].destination, buffers[k].data());
    EXPECT_EQ(outcomes[k].bytes, cases[k].expected.size());
    EXPECT_EQ(std::string(buffers[k].data(), cases[k].expected.size()), cases[k].expected) << cases[k].index;
  }
  THREAD_sleepms(20);
  for (const Outcome& o : outcomes) EXPECT_EQ(o.calls.load(), 1);

  // Refused requests get no callback from QueueRead; the global by-hash form calls at once.
  Outcome refused;
  char small[16];
  for (int32_t index : {6, 7, 99, 1}) EXPECT_EQ(manager_.QueueRead(index, small, sizeof small, Record, &refused), kRezRefused);
  EXPECT_EQ(manager_.QueueRead(8, nullptr, 100, Record, &refused), kRezRefused);
  EXPECT_EQ(refused.calls.load(), 0);
  // No wait follows, so the callback has to run before the call returns. It hands back the
  // caller's buffer with ok 0, whereas a cancelled request gets a null destination.
  StreamManager_ReadByHash(Hash("third.bin"), small, sizeof small, Record, &refused);
  EXPECT_EQ(refused.calls.load(), 1);
  EXPECT_EQ(refused.destination, small);
  EXPECT_EQ(refused.ok, 0u);
}

// While the archive's device runs only urgent work, queued reads stay queued.
template <typename Body>
void WithDeviceHeld(Body body) {
  // The captureless lambda converts to a plain function pointer, and the real body travels as a
  // void pointer. That points at this function's own parameter, so it is valid only until
  // WithDeviceHeld returns.
  FILESYS_atomic(
      [](uint32_t, void* argument) -> intptr_t {
        (*static_cast<Body*>(argument))();
        return 0;
      },
      static_cast<int32_t>(FILE_devicefor("archive.dat")), 0, &body);
}

TEST_F(StreamManagerTest, FullSlotsRefuseAndCancelledRequestsCallBackWithNothing) {
  std::vector<Outcome> outcomes(kRezSlots);
  std::vector<std::vector<char>> buffers(kRezSlots, std::vector<char>(200000));
  Outcome extra;
  WithDeviceHeld([&] {
    for (int k = 0; k < kRezSlots; ++k) {
      const int32_t index = k % 2 ? 2 : 20;
      ASSERT_EQ(manager_.QueueRead(index, buffers[k].data(), 200000, Record, &outcomes[k]), 0) << k;
    }
    EXPECT_EQ(manager_.QueueRead(8, buffers[0].data(), 100, Record, &extra), kRezRefused);
    EXPECT_EQ(manager_.PendingRequests(), kRezSlots);
    // The request being read (the first, index 20) and a waiting one (index 2, slot 1).
    manager_.CancelRequest(20);
    // The callback has run by the time CancelRequest returns. One call cancels one request: those
    // for the same entry in later slots still complete below.
    EXPECT_EQ(outcomes[0].calls.load(), 1);
    EXPECT_EQ(outcomes[0].ok, 0u);
    EXPECT_EQ(outcomes[0].destination, nullptr);
    manager_.CancelRequest(2);
    EXPECT_EQ(outcomes[1].calls.load(), 1);
    EXPECT_EQ(outcomes[1].bytes, 0u);
  });
  std::vector<Outcome*> rest;
  for (int k = 2; k < kRezSlots; ++k) rest.push_back(&outcomes[k]);
  ASSERT_TRUE(WaitCalls(rest));
  for (int k = 2; k < kRezSlots; ++k) {
    EXPECT_EQ(outcomes[k].ok, 1u) << k;
    EXPECT_EQ(outcomes[k].bytes, k % 2 ? 150000u : 5000u) << k;
  }
  EXPECT_EQ(std::string(buffers[2].data(), 5000), Pattern(5000));
  EXPECT_EQ(extra.calls.load(), 0);
  EXPECT_EQ(outcomes[0].calls.load(), 1);
}

TEST_F(StreamManagerTest, UnloadCallsEveryWaiterBackWithNothingBeforeItReturns) {
  std::vector<Outcome> outcomes(5);
  std::vector<std::vector<char>> buffers(5, std::vector<char>(200000));
  WithDeviceHeld([&] {
    for (int k = 0; k < 5; ++k) ASSERT_EQ(manager_.QueueRead(2, buffers[k].data(), 200000, Record, &outcomes[k]), 0);
    // The device is still held, so the answers cannot come from finished reads; Unload has to give
    // them itself before it returns.
    manager_.Unload();
    for (const Outcome& o : outcomes) {
      EXPECT_EQ(o.calls.load(), 1);
      EXPECT_EQ(o.ok, 0u);
    }
  });
  EXPECT_FALSE(manager_.IsLoaded());
  EXPECT_EQ(manager_.PendingRequests(), 0);
  THREAD_sleepms(20);
  for (const Outcome& o : outcomes) EXPECT_EQ(o.calls.load(), 1);
}

TEST_F(StreamManagerTest, ASynchronousLoadAmongQueuedReadsTakesTheTransferBetweenThem) {
  const std::string runs = Bytes(3);
  std::vector<Outcome> outcomes(8);
  std::vector<std::vector<char>> buffers(8, std::vector<char>(150000));
  std::vector<Outcome*> all;
  for (int k = 0; k < 8; ++k) {
    all.push_back(&outcomes[k]);
    ASSERT_EQ(manager_.QueueRead(2, buffers[k].data(), 150000, Record, &outcomes[k]), 0);
  }
  // Loads through the same manager while the eight reads may still be under way. Neither side may
  // disturb the other: the record must match its stored twin here, and each queued buffer is
  // compared below.
  EXPECT_EQ(Bytes(4), Bytes(5));
  ASSERT_TRUE(WaitCalls(all));
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(outcomes[k].ok, 1u);
    EXPECT_EQ(std::string(buffers[k].data(), 150000), runs) << k;
  }
}

// Callbacks from the device thread that queue and cancel further reads, while the main thread
// cancels and loads too: every request is called back exactly once.
std::atomic<int> gStressCalls{0};
// Raises the request's own count before the global one. The test waits for the global count, so
// the individual counts are complete once it is reached.
void StressCallback(void*, uint32_t, uint32_t, void* owner) {
  ++static_cast<Outcome*>(owner)->calls;
  ++gStressCalls;
}

TEST_F(StreamManagerTest, CancelsRacingCompletionsCallEachRequestBackOnce) {
  constexpr int kRequests = 200;
  std::vector<Outcome> outcomes(kRequests);
  std::vector<std::vector<char>> buffers(kRequests, std::vector<char>(5000));
  gStressCalls = 0;
  int queued = 0;
  for (int k = 0; k < kRequests; ++k) {
    // Entry 8 for k = 0, 3, 6 and so on, otherwise entry 20, whose 5000 bytes fill the buffer
    // exactly.
    if (manager_.QueueRead(k % 3 ? 20 : 8, buffers[k].data(), 5000, StressCallback, &outcomes[k]) == 0) {
      ++queued;
    } else {
      ++outcomes[k].calls;  // refused: counted as its one answer
    }
    if (k % 7 == 0) manager_.CancelRequest(20);
    if (k % 50 == 0) {
      EXPECT_EQ(Bytes(8), "anonymous");
    }
  }
  for (int i = 0; i < 200000 && gStressCalls.load() < queued; ++i) THREAD_sleepms(1);
  EXPECT_EQ(gStressCalls.load(), queued);
  // A 0 would be a lost request, a 2 one answered by both its cancellation and its completion.
  for (int k = 0; k < kRequests; ++k) EXPECT_EQ(outcomes[k].calls.load(), 1) << k;
}

TEST_F(StreamManagerTest, TheProgramsManagerNumbersNamesFromOneAndAnswersMissingEntriesWithNull) {
  // Init is given no offset, so the archive is written again, now at the start of the file.
  ASSERT_TRUE(generated::Write(Archive(0), root_.path()));
  StreamManager& global = GetStreamManager();
  ASSERT_TRUE(global.Init("archive.dat"));
  char name[32];
  // These functions number names from 0 while entries start at 1: 0 gives entry 1, 19 gives entry
  // 20.
  EXPECT_EQ(StreamManager_GetNameByIndex(0, name, sizeof name), 0);
  EXPECT_STREQ(name, "stored.bin");
  EXPECT_EQ(StreamManager_GetNameByIndex(19, name, sizeof name), 0);
  EXPECT_STREQ(name, "Other.BIN");
  uint32_t loaded = 9;
  EXPECT_EQ(StreamManager_LoadByHash(Hash("missing"), &loaded), nullptr);
  EXPECT_EQ(loaded, 0u);
  // Returns the data itself, not a record. Entry 20 is packed with codec 1 and this test sets no
  // decoder, so the global manager has to have one already.
  const void* data = StreamManager_LoadByHash(Hash("other.bin"), &loaded);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(data), 5000), Pattern(5000));
  global.Release(Hash("other.bin"));
  EXPECT_FALSE(global.IsEntryLoaded(20));
  global.Unload();
  EXPECT_FALSE(global.IsLoaded());
}

struct Chunks {
  std::mutex lock;
  std::vector<uint32_t> sizes;
  int ends = 0;
};

void CountChunk(const uint8_t* chunk, uint32_t bytes, void* argument) {
  auto* chunks = static_cast<Chunks*>(argument);
  std::lock_guard<std::mutex> guard(chunks->lock);
  if (chunk == nullptr) {
    ++chunks->ends;
  } else {
    chunks->sizes.push_back(bytes);
  }
}

TEST_F(StreamManagerTest, ChunkedTransfersReportEachPieceAndAShortReadAsAnError) {
  // Is never given Load: Open and ReadChunked deliver the file's raw bytes, without directory or
  // decoders.
  StreamManager transfer;
  EXPECT_FALSE(transfer.Open("missing.dat"));
  EXPECT_EQ(transfer.Wait(), RezResult::kNotFound);
  EXPECT_EQ(transfer.state(), RezState::kError);
  ASSERT_TRUE(transfer.Open("archive.dat"));
  std::vector<char> buffer(20000);
  Chunks chunks;
  ASSERT_TRUE(transfer.ReadChunked(buffer.data(), 20000, 1000, CountChunk, &chunks, 8192));
  EXPECT_EQ(transfer.Wait(), RezResult::kOk);
  EXPECT_EQ(transfer.GetStatus(), 0);
  {
    std::lock_guard<std::mutex> guard(chunks.lock);
    // 20000 bytes in pieces of 8192: two make 16384, and 3616 are left.
    EXPECT_EQ(chunks.sizes, (std::vector<uint32_t>{8192, 8192, 3616}));
    EXPECT_EQ(chunks.ends, 0);
  }
  EXPECT_EQ(std::string(buffer.data(), 4), "BRGR");  // the archive starts at 1000

  // Past the file's end the read comes back short: an error until the next transfer.
  uint32_t size = 0;
  ASSERT_TRUE(FILE_sizebyname("archive.dat", kHostModeReadOnly, &size));
  Chunks tail;
  ASSERT_TRUE(transfer.ReadChunked(buffer.data(), 20000, size - 100, CountChunk, &tail, 65536));
  EXPECT_EQ(transfer.Wait(), RezResult::kError);
  EXPECT_EQ(transfer.state(), RezState::kError);
  {
    // Not held across Close: the chunk callback takes this lock inside the manager's.
    std::lock_guard<std::mutex> guard(tail.lock);
    // The short read gives one call with a null chunk and no piece, not even for the 100 bytes
    // that exist.
    EXPECT_EQ(tail.ends, 1);
    EXPECT_TRUE(tail.sizes.empty());
  }
  transfer.Close();
}

TEST(RezDecode, VectorsOfBothCodecsAtEveryChunkSize) {
  // The vectors show the formats. LZ has a flag byte, lowest bit first: 1 means a literal, 0 a
  // two-byte copy, low byte first. Its top four bits plus 3 are the length, and 4096 less the low
  // 12 bits is the distance, so 0xFFFE copies 15 + 3 = 18 bytes from 4096 - 4094 = 2 back. In RLE
  // a control byte below 0x80 announces that many plus one literals; otherwise the next byte is
  // repeated 257 - control times, 3 for 0xFE.
  struct Case {
    const char* name;
    uint32_t codec;
    std::vector<uint8_t> packed;
    std::string expected;
    bool ok;
  } cases[] = {
      {"eight literals", 1, {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, "abcdefgh", true},
      {"0x0FFF repeats the previous byte 3 times", 1, {0x01, 'q', 0xFF, 0x0F}, "qqqq", true},
      {"overlapping length 18", 1, {0x03, 'x', 'y', 0xFE, 0xFF}, "xyxyxyxyxyxyxyxyxyxy", true},
      {"distance beyond the output", 1, {0x01, 'q', 0xFE, 0x0F}, "", false},
      {"input ending short", 1, {0x00, 0xFF}, "", false},
      {"literals and a run", 2, {0x02, 'a', 'b', 'c', 0xFE, 'z'}, "abczzz", true},
      {"0x81 repeats 128 times", 2, {0x81, 'r'}, std::string(128, 'r'), true},
      {"0x80 repeats 129 times", 2, {0x80, 's'}, std::string(129, 's'), true},
      {"run ending short", 2, {0x05, 'a'}, "", false},
  };
  for (const Case& c : cases) {
    // Failing cases have no expected text; a size of 4 leaves output that the input cannot supply.
    const uint32_t size = c.ok ? static_cast<uint32_t>(c.expected.size()) : 4;
    // Sizes from one byte to the whole input split it at different places, for instance between
    // the two bytes of a copy, so a decoder has to carry its state from one Feed to the next.
    for (std::size_t chunk = 1; chunk <= c.packed.size(); ++chunk) {
      std::unique_ptr<RezDecodeState> decoder = c.codec == 1 ? MakeRezDecodeLz() : MakeRezDecodeRle();
      std::vector<uint8_t> out(size + 4, 0xEE);
      decoder->Begin(out.data(), size);
      for (std::size_t at = 0; at < c.packed.size(); at += chunk) {
        decoder->Feed(c.packed.data() + at, std::min(chunk, c.packed.size() - at));
      }
      EXPECT_EQ(decoder->Finish(), c.ok) << c.name << " in chunks of " << chunk;
      if (c.ok) {
        EXPECT_EQ(std::string(out.begin(), out.begin() + size), c.expected) << c.name << " " << chunk;
      }
      EXPECT_EQ(out[size], 0xEE) << c.name << ": wrote past the unpacked size";
    }
  }
  // Output stops at the unpacked size even when the data would make more.
  std::vector<uint8_t> out(6, 0xEE);
  RezDecodeRle rle;
  rle.Begin(out.data(), 5);
  // Makes 128 bytes where 5 are wanted. Finish still succeeds because the output is complete; the
  // surplus is dropped.
  const uint8_t longRun[] = {0x81, 'r'};
  rle.Feed(longRun, 2);
  EXPECT_TRUE(rle.Finish());
  EXPECT_EQ(out[5], 0xEE);
}

}  // namespace
