/*
 * Checks the file cache from its database on disk to the opens it redirects. A test lays out a
 * data root with a cache folder and an install folder, often with a generated cache.dat, then
 * starts the cache, because FCACHE_init() is what reads the database. Files reach the cache by a
 * direct copy, from memory, through FILE_load() or through the queue of the writer, and the tests
 * compare the copies, the records and the opens that follow. Stopping and starting the cache again
 * shows what was kept on disk. The checksum functions and the configuration have to be set before
 * the start.
 */
#include "platform/file_cache.h"
#include "platform/file_cache_disk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/checksums.h"
#include "engine/name_hash.h"
#include "file_test_data.h"
#include "loading/datagen_files.h"
#include "platform/exit_callbacks.h"
#include "platform/file_blocking.h"
#include "platform/file_load.h"
#include "platform/filesys.h"
#include "platform/host_file.h"
#include "platform/print.h"
#include "run_in_child.h"

namespace {

using nlohmann::json;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes. The high half comes
  // first, so 0xAB gives "ab".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Bytes of the same length as Pattern's that differ from it everywhere.
std::string Other(std::size_t size) {
  std::string bytes = Pattern(size);
  for (char& c : bytes) c = static_cast<char>(~c);
  return bytes;
}

// Waits for a condition with a generous limit, so that a slow machine never fails the test.
bool WaitFor(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Configure(const char* cache, const char* install, uint64_t maxSize, int64_t minimumFree) {
  FileLayerConfig config{};
  config.size = sizeof config;
  config.cacheDirectory = cache;
  config.installDirectory = install;
  config.maxCacheSize = maxSize;
  config.minimumFreeSpace = minimumFree;
  // A failed assertion here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(HOSTFILE_setconfig(&config));
}

void ResetConfig() {
  FileLayerConfig config{};
  config.size = sizeof config;
  HOSTFILE_setconfig(&config);
}

// A data root whose cache folder is "Cache" (the configuration gives it a capital) and whose
// install folder is "install".
class FileCacheTest : public testing::Test {
 protected:
  // The cache is configured but not started, so that a test can first write the database and the
  // files it needs. The limit of 2^40 bytes is far above what the tests store, and -1 turns the
  // free-space check off.
  void SetUp() override {
    FCACHE_sethashes(CRC32_msb, CRC16_update);
    Configure("Cache", "install", uint64_t{1} << 40, -1);
  }
  // The cache stops while its configuration is still in place. Both steps come before root_ is
  // destroyed and its folders go.
  void TearDown() override {
    FCACHE_shutdown();
    ResetConfig();
  }

  // Writes cache/cache.dat from a description of the generator's cache_dat writer.
  void Database(const json& description) {
    root_.Generate(json{{"Cache/cache.dat", {{"cache_dat", description}}}}.dump());
  }

  CacheDatabase Snapshot() {
    CacheDatabase database;
    // Passing null instead of a database only asks whether there is one; tests that expect none do
    // that directly.
    EXPECT_TRUE(FCACHE_snapshot(&database));
    return database;
  }

  // The generator's reading of a file: its fields as JSON, or the error it raised.
  json PythonParse(const std::string& name) {
    const std::string command = "cd '" + datagen::ToolsFolder().string() +
                                "' && /usr/bin/python3 -c \"import json, sys; from datagen import "
                                "cache_dat; print(json.dumps(cache_dat.parse(open(sys.argv[1], "
                                "'rb').read())))\" '" + root_.PathOf(name) + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
      pclose(pipe);
    }
    // With exceptions turned off, text that is not JSON, such as a Python traceback, becomes a
    // discarded value. That is why callers check is_object() before they look at fields.
    return json::parse(out, nullptr, false);
  }

  datagen::GeneratedDataRoot root_;
};

TEST_F(FileCacheTest, AGeneratedDatabaseLoadsAndRedirectsOpens) {
  Database({{"records", {{{"name", "data\\a.dat"}, {"complete", true}},
                         {{"name", "Data/Sub/b.dat"}, {"complete", false}},
                         {{"name", "c.dat"}, {"complete", true}}}},
            {"total", 77}});
  // Every file has its own text, so the bytes read tell which of the two places an open went to.
  root_.Write("data/a.dat", "original");
  root_.Write("Cache/data/a.dat", "the cached copy");
  root_.Write("data/sub/b.dat", "b original");
  root_.Write("Cache/data/sub/b.dat", "b partial");
  ASSERT_TRUE(FCACHE_init());

  const CacheDatabase database = Snapshot();
  // The generator sorts the records unless told not to, so c.dat comes first although it was
  // listed last. The total of 77 matches no file sizes: it is taken from the header as stored.
  ASSERT_EQ(database.records.size(), 3u);
  EXPECT_STREQ(database.records[0].path, "c.dat");
  EXPECT_STREQ(database.records[1].path, "data\\a.dat");
  EXPECT_EQ(database.totalBytes, 77u);

  // Letter case, the kind of separator and a leading "./" make no difference. A record that is not
  // complete does not count as cached, and neither does a rooted name, a name with a drive or a
  // mere beginning of a recorded name.
  const struct {
    const char* name;
    bool cached;
  } cases[] = {
      {"data\\a.dat", true},    {"DATA/A.DAT", true},       {"./data/a.dat", true},
      {".\\data\\a.dat", true}, {"c.dat", true},            {"data/sub/b.dat", false},
      {"\\data\\a.dat", false}, {"/c.dat", false},          {"C:data\\a.dat", false},
      {"c:\\c.dat", false},     {"data/a.da", false},       {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HOSTFILE_iscached(c.name), c.cached) << (c.name ? c.name : "(null)");
  }

  // Opens of a cached name read the copy; the no-cache mode and incomplete records do not.
  uint32_t size = 0;
  char* bytes = static_cast<char*>(FILE_loadsize("data/A.dat", &size, 0));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, size), "the cached copy");
  HOSTFILE_free(bytes);
  // This flag makes the load pass the cache by, so the same name now gives the file itself. The
  // reported size is still its 8 bytes, not a rounded figure.
  bytes = static_cast<char*>(FILE_loadsize("data/a.dat", &size, kFileLoadRounded));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, size), "original");
  HOSTFILE_free(bytes);
  bytes = static_cast<char*>(FILE_loadsize("data/sub/b.dat", &size, 0));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, size), "b original");
  HOSTFILE_free(bytes);

  // A leading separator is dropped before the look-up, as for every open.
  int32_t handle = 0;
  ASSERT_TRUE(HOSTFILE_open("\\data\\a.dat", kHostModeReadOnly, &handle, false));
  char read[32] = {};
  // 15 is the length of the cached text; the zeroed buffer ends the string.
  EXPECT_EQ(HOSTFILE_read(handle, read, sizeof read, false), 15u);
  EXPECT_STREQ(read, "the cached copy");
  HOSTFILE_close(handle);

  // A cached record whose copy has gone falls back to the file itself.
  root_.Write("c.dat", "c original");
  bytes = static_cast<char*>(FILE_loadsize("c.dat", &size, 0));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, size), "c original");
  HOSTFILE_free(bytes);

  // Once the cache stops, nothing is redirected.
  FCACHE_shutdown();
  EXPECT_FALSE(HOSTFILE_iscached("data\\a.dat"));
  bytes = static_cast<char*>(FILE_loadsize("data/a.dat", &size, 0));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, size), "original");
  HOSTFILE_free(bytes);
}

TEST_F(FileCacheTest, UnsoundDatabasesAreRefusedWhole) {
  const json good = {{"records", {{{"name", "a.dat"}}, {{"name", "b\\c.dat"}}}}, {"total", 5}};
  // A name of 260 characters fills its field completely and leaves no room for the terminating
  // zero.
  const std::string longName(260, 'n');
  const struct {
    const char* what;
    json change;
  } cases[] = {
      {"sound", json::object()},
      {"version 2", {{"version", 2}}},
      {"version 0", {{"version", 0}}},
      {"header size", {{"header_size", 297}}},
      {"checksum", {{"crc", 0x12345678}}},
      {"one record more than the file", {{"count", 3}}},
      {"a count that wraps 261 x count", {{"count", 0x80000000u}}},
      {"out of order", {{"sort", false}, {"records", {{{"name", "b"}}, {{"name", "a"}}}}}},
      {"the same name twice", {{"records", {{{"name", "a"}}, {{"name", "A"}}}}}},
      {"a name without its end", {{"records", {{{"raw_name", Hex(longName)}}}}}},
      {"a name above the folder", {{"records", {{{"name", "x\\..\\..\\y"}}}}}},
      {"a rooted name", {{"records", {{{"name", "\\y"}}}}}},
      {"a drive", {{"records", {{{"name", "C:y"}}}}}},
      {"an archive member", {{"records", {{{"name", "a.big|y"}}}}}},
      {"an empty name", {{"records", {{{"name", ""}}}}}},
      {"a folder", {{"records", {{{"name", "x\\"}}}}}},
      {"an interrupted copy above the folder", {{"interrupted", {{"name", "..\\z"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json description = good;
    // Replaces whole top-level fields: a change that names "records" drops both good records,
    // while the other fields stay sound. The refusal can then only come from what the row
    // describes.
    description.update(c.change);
    Database(description);
    testing::internal::CaptureStdout();
    // A refused database does not keep the cache from starting. It runs without one, which the
    // null snapshot below shows.
    ASSERT_TRUE(FCACHE_init());
    const std::string said = testing::internal::GetCapturedStdout();
    // The row is recognised by its text, so renaming it would turn its expectations round.
    const bool sound = std::string(c.what) == "sound";
    EXPECT_EQ(FCACHE_snapshot(nullptr), sound);
    EXPECT_EQ(HOSTFILE_iscached("a.dat"), sound);
    EXPECT_EQ(said.find("cache.dat ignored") != std::string::npos, !sound) << said;
    FCACHE_shutdown();
  }
  // A file shorter than the header.
  root_.Write("Cache/cache.dat", std::string(295, '\0'));
  ASSERT_TRUE(FCACHE_init());
  EXPECT_FALSE(FCACHE_snapshot(nullptr));
}

TEST_F(FileCacheTest, AnEmptyDatabaseLoads) {
  Database({{"records", json::array()}});
  ASSERT_TRUE(FCACHE_init());
  // An empty list is still a database: Snapshot() expects one to be present, unlike after a
  // refusal.
  EXPECT_TRUE(Snapshot().records.empty());
}

TEST_F(FileCacheTest, StartsOnlyWithAFolderAndTheChecksums) {
  // Each requirement is taken away in turn: first the folders with the checksums set, then the
  // checksums with the folders set.
  ResetConfig();
  EXPECT_FALSE(FCACHE_init());
  Configure("Cache", "install", 1000, -1);
  FCACHE_sethashes(nullptr, nullptr);
  EXPECT_FALSE(FCACHE_init());
  EXPECT_FALSE(FCACHE_isstarted());
  // Without a started cache every entry point does nothing.
  root_.Write("install/x.dat", "x");
  EXPECT_FALSE(FCACHE_cachefilestream("x.dat", 200));
  EXPECT_FALSE(CacheDataFile("x.dat", "x", 1, 200));
  EXPECT_FALSE(HOSTFILE_iscached("x.dat"));
  EXPECT_FALSE(root_.Exists("Cache"));
  FCACHE_sethashes(CRC32_msb, CRC16_update);
  EXPECT_TRUE(FCACHE_init());
}

TEST_F(FileCacheTest, ASavedDatabaseParsesInPython) {
  ASSERT_TRUE(FCACHE_init());
  EXPECT_FALSE(FCACHE_snapshot(nullptr)) << "no cache.dat yet";
  root_.Write("install/data/Stream.dat", Pattern(20000));
  EXPECT_TRUE(CacheDataFile("data/z.dat", "hello", 5, 200));
  EXPECT_TRUE(FCACHE_cachefilestream("data\\Stream.dat", 200));
  root_.Write("Cache/reg.dat", "123");
  EXPECT_TRUE(FCACHE_register("reg.dat"));
  EXPECT_FALSE(FCACHE_register("missing.dat"));
  EXPECT_TRUE(root_.Read("Cache/data/Stream.dat") == Pattern(20000)) << "Cache/data/Stream.dat";
  EXPECT_FALSE(root_.Exists("Cache/C_TMP00_.DAT"));
  FCACHE_shutdown();

  const json parsed = PythonParse("Cache/cache.dat");
  ASSERT_TRUE(parsed.is_object()) << parsed.dump();
  // The registered reg.dat adds its 3 bytes although its record is not complete. The file
  // missing.dat adds nothing, but it gets a record even though FCACHE_register() returned false.
  EXPECT_EQ(parsed["total"], 20000 + 5 + 3);
  // A header of 296 bytes and four records of 261 bytes each make 1340.
  EXPECT_EQ(parsed["size"], 296 + 4 * 261);
  // Names keep the separators they were given. For the order both kinds are equal, so
  // "data\Stream.dat" and "data/z.dat" are decided by the letters after them.
  const json expected = json::array({{{"name", "data\\Stream.dat"}, {"complete", true}},
                                     {{"name", "data/z.dat"}, {"complete", true}},
                                     {{"name", "missing.dat"}, {"complete", false}},
                                     {{"name", "reg.dat"}, {"complete", false}}});
  EXPECT_EQ(parsed["records"], expected);
  EXPECT_EQ(parsed["interrupted"]["name"], "");

  // And it loads again.
  ASSERT_TRUE(FCACHE_init());
  EXPECT_EQ(Snapshot().records.size(), 4u);
  EXPECT_TRUE(HOSTFILE_iscached("DATA/stream.DAT"));
}

// The temporary file holds bytes that differ from the source's, so that the destination
// shows whether the copy went on from them or started over.
TEST_F(FileCacheTest, AnInterruptedCopyResumesOnlyWhenLengthAndCrcMatch) {
  const std::string source = Pattern(30000);
  const std::string held = Other(10000);
  // The start value has to be the one the cache uses for its own check, or no row would resume.
  // The mask keeps the 16 bits that the database stores.
  const uint32_t crc = CRC16_update(held.data(), held.size(), 0xFBEA) & 0xFFFF;
  // Where a row gives "bytes", the generator works out a matching length and CRC-16 from them; the
  // other rows state both, so that one can be wrong by itself. In the row with 30001 bytes, length
  // and checksum agree with the temporary file, but the source has only 30000.
  const struct {
    const char* what;
    json interrupted;
    std::string temporary;
    bool resumes;
  } cases[] = {
      {"matching", {{"name", "data\\big.dat"}, {"bytes", Hex(held)}}, held, true},
      {"the name in other letters", {{"name", "DATA/BIG.DAT"}, {"bytes", Hex(held)}}, held, true},
      {"length off by one",
       {{"name", "data\\big.dat"}, {"length", 9999}, {"crc16", crc}}, held, false},
      {"a longer temporary file",
       {{"name", "data\\big.dat"}, {"length", 10000}, {"crc16", crc}}, held + "x", false},
      {"CRC-16 off", {{"name", "data\\big.dat"}, {"length", 10000}, {"crc16", crc ^ 1}}, held,
       false},
      {"another name", {{"name", "data\\other.dat"}, {"bytes", Hex(held)}}, held, false},
      {"longer than the source",
       {{"name", "data\\big.dat"}, {"bytes", Hex(Other(30001))}}, Other(30001), false},
      {"no temporary file", {{"name", "data\\big.dat"}, {"bytes", Hex(held)}}, "", false},
  };
  root_.Write("install/data/big.dat", source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The old folder goes before Database() writes the new cache.dat into it, so no copy from the
    // previous row is left.
    std::filesystem::remove_all(root_.PathOf("Cache"));
    Database({{"records", json::array()}, {"interrupted", c.interrupted}});
    if (!c.temporary.empty()) root_.Write("Cache/C_TMP00_.DAT", c.temporary);
    ASSERT_TRUE(FCACHE_init());
    ASSERT_TRUE(FCACHE_cachefilestream("data/big.dat", 200));
    const std::string copied = root_.Read("Cache/data/big.dat");
    // A resumed copy has the 10000 foreign bytes followed by the source from offset 10000. A copy
    // that started over is the source throughout.
    EXPECT_TRUE(copied == (c.resumes ? held + source.substr(10000) : source));
    const CacheDatabase database = Snapshot();
    EXPECT_EQ(database.interruptedLength, 0u);
    EXPECT_STREQ(database.interruptedName, "");
    // A resumed copy counts with its full length, not only with the 20000 bytes added now.
    EXPECT_EQ(database.totalBytes, 30000u);
    EXPECT_TRUE(HOSTFILE_iscached("data/big.dat"));
    FCACHE_shutdown();
  }
}

TEST_F(FileCacheTest, CopiesStayWithinTheCacheLimits) {
  root_.Write("install/f.dat", Pattern(3000));
  struct Case {
    const char* what;
    uint64_t maxSize;
    int64_t minimumFree;
    bool copied;
  };
  const uint64_t free = FCACHE_freespace(".");
  ASSERT_GT(free, 3000u);
  const int64_t freeSigned = static_cast<int64_t>(free);
  // The total after the copy has to stay below the maximum: 3000 bytes go into 3001 but not into
  // 3000. The last row asks for twice the space that is free at the moment, which no copy can
  // leave.
  const Case cases[] = {
      {"one byte of room left over", 3001, -1, true},
      {"exactly full", 3000, -1, false},
      {"no room", 100, -1, false},
      {"no free-space check", 1 << 20, -1, true},
      {"free space well above the minimum", 1 << 20, 0, true},
      {"free space below the minimum", 1 << 20, freeSigned * 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_.PathOf("Cache"));
    Configure("Cache", "install", c.maxSize, c.minimumFree);
    ASSERT_TRUE(FCACHE_init());
    EXPECT_EQ(FCACHE_cachefilestream("f.dat", 200), c.copied);
    EXPECT_EQ(root_.Exists("Cache/f.dat"), c.copied);
    EXPECT_FALSE(root_.Exists("Cache/C_TMP00_.DAT"));
    FCACHE_shutdown();
    // The second half tries the same limit with data from memory. The folder is removed after the
    // shutdown, so that neither the first copy nor a saved total counts against it.
    std::filesystem::remove_all(root_.PathOf("Cache"));
    ASSERT_TRUE(FCACHE_init());
    const std::string data = Pattern(3000);
    EXPECT_EQ(CacheDataFile("g.dat", data.data(), 3000, 200), c.copied);
    EXPECT_EQ(root_.Exists("Cache/g.dat"), c.copied);
    FCACHE_shutdown();
  }
  // With 2990 bytes held, a 10-byte file is the last that fits below 3001.
  Configure("Cache", "install", 3001, -1);
  std::filesystem::remove_all(root_.PathOf("Cache"));
  Database({{"records", json::array()}, {"total", 2990}});
  ASSERT_TRUE(FCACHE_init());
  // 2990 + 11 = 3001 reaches the limit and is refused, while 2990 + 10 = 3000 stays below it. The
  // total of 3000 afterwards shows that the refused call added nothing.
  EXPECT_FALSE(CacheDataFile("h.dat", "0123456789A", 11, 200));
  EXPECT_TRUE(CacheDataFile("h.dat", "0123456789", 10, 200));
  EXPECT_EQ(Snapshot().totalBytes, 3000u);
  EXPECT_FALSE(FCACHE_cachefilestream("missing.dat", 200));
}

TEST_F(FileCacheTest, NamesOutsideTheFoldersAreRefused) {
  ASSERT_TRUE(FCACHE_init());
  // The file outside the folders really exists, so a refusal cannot be put down to a missing
  // source.
  root_.Write("secret.dat", "s");
  root_.Write("install/ok.dat", "k");
  for (const char* name : {"..\\secret.dat", "x/../../secret.dat", "/secret.dat", "C:secret.dat",
                           "a|b", "", "folder\\"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FCACHE_cachefilestream(name, 200));
    EXPECT_FALSE(CacheDataFile(name, "x", 1, 200));
    EXPECT_FALSE(FCACHE_register(name));
  }
  EXPECT_FALSE(root_.Exists("Cache/secret.dat"));
  // Going up is allowed as long as the name stays inside the folder. No folder "sub" exists here,
  // so the name is shortened before it is used on disk.
  EXPECT_TRUE(FCACHE_cachefilestream("sub/../ok.dat", 200));
  EXPECT_EQ(root_.Read("Cache/ok.dat"), "k");
}

TEST_F(FileCacheTest, NameRulesAndOrder) {
  // A name may use ".." as long as it never climbs above its start and still ends in a file name.
  // So "a/../b" passes, while "a/.." and "a/" have no file left to name.
  const struct {
    const char* name;
    bool good;
  } names[] = {
      {"a.dat", true},        {"a\\b/c.dat", true},  {"./a", true},       {"a/../b", true},
      {"a/./b", true},        {"..", false},         {"a/../..", false},  {"a/..", false},
      {"../a", false},        {"\\a", false},        {"/a", false},       {"c:a", false},
      {"Z:\\a", false},       {"a|b", false},        {"", false},         {nullptr, false},
      {"a/", false},          {".", false},
  };
  for (const auto& c : names) {
    EXPECT_EQ(FCACHE_isgoodname(c.name), c.good) << (c.name ? c.name : "(null)");
  }
  // 259 characters and the terminating zero just fill a field of 260.
  EXPECT_TRUE(FCACHE_isgoodname(std::string(259, 'n').c_str()));
  EXPECT_FALSE(FCACHE_isgoodname(std::string(260, 'n').c_str()));

  // The underscore shows which way case is folded: it lies at 0x5F, below "a" at 0x61 but above
  // "A" at 0x41, so "a_" comes before "aa" only when letters are compared in lower case.
  const struct {
    const char* a;
    const char* b;
    int sign;
  } orders[] = {
      {"a/b", "A\\B", 0}, {"abc", "ABD", -1}, {"a\\b", "ab", -1}, {"a_", "aa", -1},
      {"A_", "a\\", 1},   {"ab", "a", 1},     {"", "", 0},
  };
  for (const auto& c : orders) {
    const int got = FCACHE_comparenames(c.a, c.b);
    // Only the sign of the result is compared, as its size carries no promise.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST_F(FileCacheTest, FileLoadCopiesIntoTheCacheWhenAsked) {
  ASSERT_TRUE(FCACHE_init());
  root_.Write("data/plain.dat", Pattern(3000));
  root_.Write("data/list1.dat", "one");
  root_.Write("data/list2.dat", "two");
  root_.Write("arch.big", MakeBigfile({{"member.dat", "inside"}}));

  // The 3000 bytes take up 4096 in the rounded buffer, which makes a copy of the wrong length easy
  // to see.
  void* buffer = FILE_load("data/plain.dat", kFileLoadCache | kFileLoadRounded);
  ASSERT_NE(buffer, nullptr);
  HOSTFILE_free(buffer);
  // The cached copy holds the file, not the buffer rounded up to 2048 bytes.
  EXPECT_TRUE(root_.Read("Cache/data/plain.dat") == Pattern(3000)) << "Cache/data/plain.dat";
  EXPECT_TRUE(HOSTFILE_iscached("data/plain.dat"));

  // Inside a list's own section, the copy still finishes.
  const char* names[] = {"data/list1.dat", "data/list2.dat"};
  void* results[2] = {};
  ASSERT_TRUE(FILE_loadlist(2, names, results, kFileLoadCache));
  for (void* result : results) HOSTFILE_free(result);
  EXPECT_EQ(root_.Read("Cache/data/list1.dat"), "one");
  EXPECT_EQ(root_.Read("Cache/data/list2.dat"), "two");

  // A file inside an archive has no file of its own to copy.
  int32_t mount = 0;
  // The mount lets the load find member.dat by its bare name, although the root has no such file.
  ASSERT_TRUE(FILE_mountbigfileblocking("arch.big", 0, 100, &mount));
  buffer = FILE_load("member.dat", kFileLoadCache);
  ASSERT_NE(buffer, nullptr);
  HOSTFILE_free(buffer);
  EXPECT_FALSE(root_.Exists("Cache/member.dat"));
  EXPECT_FALSE(HOSTFILE_iscached("member.dat"));
  FILE_unmountbigfileblocking(mount, 100);

  // Without the flag nothing is copied.
  root_.Write("data/quiet.dat", "q");
  buffer = FILE_load("data/quiet.dat", 0);
  HOSTFILE_free(buffer);
  EXPECT_FALSE(root_.Exists("Cache/data/quiet.dat"));
}

TEST_F(FileCacheTest, WithoutACacheFileLoadLeavesTheDiskAlone) {
  root_.Write("data/plain.dat", "p");
  // The folders are configured, but the cache was not started. The load then works as usual and
  // the flag has no effect.
  void* buffer = FILE_load("data/plain.dat", kFileLoadCache);
  ASSERT_NE(buffer, nullptr);
  HOSTFILE_free(buffer);
  EXPECT_FALSE(root_.Exists("Cache"));
}

// The writer takes the smallest list numbers first, and files of one list in their order.
TEST_F(FileCacheTest, TheWriterCopiesQueuedFilesInListOrder) {
  // The messages of this channel are the evidence for the order of the copies.
  PRINT_setchannel(kPrintChannelFile, true);
  ASSERT_TRUE(FCACHE_init());
  for (const char* name : {"l3a.dat", "l2.dat", "l5.dat", "l3b.dat", "l1.dat", "l0.dat"}) {
    root_.Write(std::string("install/") + name, std::string(name) + " bytes");
  }
  root_.Write("Cache/there.dat", "already");
  // The second number is the list number that orders the queue; the first has no influence, as
  // l2.dat with 8 goes before l3a.dat with 7. Lists 0 and 1 are not queued, and neither are the
  // malformed lines or the name that climbs out of the folder. The file there.dat needs no copy
  // and is only entered, which leaves four jobs.
  root_.Write("lists/load.txt",
              "7,3,l3a.dat\r\n"
              "8,2,l2.dat\r\n"
              "not a line\r\n"
              "9,5,l5.dat\r\n"
              "1,x,l2.dat\r\n"
              "1,3,..\\escape.dat\r\n"
              "2,3,l3b.dat\r\n"
              "3,1,l1.dat\r\n"
              "4,0,l0.dat\r\n"
              "5,4,there.dat\r\n");
  // Paused, the writer's next pass takes no job.
  FCACHE_pause();
  testing::internal::CaptureStdout();
  EXPECT_EQ(FCACHE_queuelist("lists/load.txt"), 4);
  // The writer reports state 1 when its pass is over. The count still being 4 then shows that the
  // paused pass left the queue alone.
  ASSERT_TRUE(WaitFor([] { return FCACHE_writerstate() == 1; }));
  EXPECT_EQ(FCACHE_queuedcount(), 4);
  EXPECT_TRUE(HOSTFILE_iscached("there.dat"));
  // Lifts the pause and starts a pass. All four jobs are waiting by now, so their order comes from
  // the list numbers and not from the time of arrival.
  FCACHE_kick();
  ASSERT_TRUE(WaitFor([] { return FCACHE_writerstate() == 1; }));
  std::fflush(stdout);
  const std::string said = testing::internal::GetCapturedStdout();
  // The channel setting belongs to the process and would otherwise carry over into later tests.
  PRINT_setchannel(kPrintChannelFile, false);
  EXPECT_EQ(FCACHE_queuedcount(), 0);
  for (const char* name : {"l2.dat", "l3a.dat", "l3b.dat", "l5.dat"}) {
    EXPECT_EQ(root_.Read(std::string("Cache/") + name), std::string(name) + " bytes");
    EXPECT_TRUE(HOSTFILE_iscached(name)) << name;
  }
  EXPECT_FALSE(root_.Exists("Cache/l1.dat"));
  EXPECT_FALSE(root_.Exists("Cache/l0.dat"));
  EXPECT_NE(said.find("Already in cache, updating database.\n"), std::string::npos) << said;
  const std::size_t l2 = said.find("Caching file l2.dat... ");
  const std::size_t l3a = said.find("Caching file l3a.dat... ");
  const std::size_t l3b = said.find("Caching file l3b.dat... ");
  const std::size_t l5 = said.find("Caching file l5.dat... ");
  // Checking the last position is enough: npos is the largest value, so an earlier message that
  // was missing would fail one of the comparisons below.
  ASSERT_NE(l5, std::string::npos) << said;
  EXPECT_LT(l2, l3a);
  EXPECT_LT(l3a, l3b);
  EXPECT_LT(l3b, l5);
  // The writer saved the database after its pass.
  const json parsed = PythonParse("Cache/cache.dat");
  ASSERT_TRUE(parsed.is_object()) << parsed.dump();
  // The four copies and the entry for there.dat.
  EXPECT_EQ(parsed["records"].size(), 5u);
}

// Jobs run while other threads open cached names and queue more; ThreadSanitizer watches.
TEST_F(FileCacheTest, TheWriterRunsBesideReadersAndShutsDownMidQueue) {
  ASSERT_TRUE(FCACHE_init());
  constexpr int kFiles = 12;
  // The queue takes names as consecutive fields of fixed length. The arrays lie one after another
  // in the vector, which the cast below relies on.
  std::vector<std::array<char, kCacheQueueEntryLength>> entries(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    root_.Write("install/" + name, Pattern(9000 + i));
    root_.Write(name, "original");
    std::snprintf(entries[i].data(), kCacheQueueEntryLength, "%s", name.c_str());
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        uint32_t size = 0;
        char* bytes = static_cast<char*>(FILE_loadsizequiet(name.c_str(), &size, 0));
        // Either the file itself or its whole copy, never a part.
        if (bytes) {
          const std::string got(bytes, size);
          EXPECT_TRUE(got == "original" || got == Pattern(9000 + i)) << name;
        }
        HOSTFILE_free(bytes);
        // Reads the state of the writer while it works, so that this access is part of the
        // concurrent run too.
        FCACHE_writerstate();
      }
      // The copies are requests of the lowest priority: a reader that never paused would
      // keep them waiting for as long as its own requests came, on a busy machine for ever.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto* names = reinterpret_cast<const char(*)[kCacheQueueEntryLength]>(entries.data());
  // Queued in two halves, so that the second can arrive while the writer is already busy with the
  // first.
  EXPECT_EQ(FCACHE_queuefiles(names, kFiles / 2), kFiles / 2);
  EXPECT_EQ(FCACHE_queuefiles(names + kFiles / 2, kFiles / 2), kFiles / 2);
  // Makes sure that at least one copy is finished before the shutdown, which gives the lower bound
  // at the end: f3.dat alone has 9003 bytes.
  EXPECT_TRUE(WaitFor([] { return HOSTFILE_iscached("f3.dat"); }));
  // The reader is still opening files at this point, so the shutdown has to cope with opens in
  // progress.
  FCACHE_shutdown();
  done = true;
  reader.join();
  // Whatever was copied is whole and recorded; the rest stays for another start.
  ASSERT_TRUE(FCACHE_init());
  const CacheDatabase database = Snapshot();
  uint64_t total = 0;
  for (const CacheRecord& record : database.records) {
    if (!record.complete) continue;
    const std::string name = record.path;
    // From "f7.dat" this takes "7.dat", and the conversion stops at the dot, giving 7.
    const int i = std::stoi(name.substr(1));
    EXPECT_TRUE(root_.Read("Cache/" + name) == Pattern(9000 + i)) << "Cache/" + name;
    total += 9000 + i;
  }
  EXPECT_EQ(database.totalBytes, total);
  EXPECT_GE(total, 9003u);
}

// A write that fails leaves the copy recorded for a resume: its length and CRC-16 are those of
// the bytes in the temporary file. The child sets its file system up for itself.
TEST(FileCacheFailure, AFailedWriteRecordsTheInterruptedCopy) {
  datagen::GeneratedDataRoot root;
  // Threads do not survive a fork, so the file system is stopped here and the child starts one of
  // its own.
  FILESYS_shutdown();
  const std::string source = Pattern(30000);
  root.Write("install/w.dat", source);
  const ChildResult result = RunInChild([&] {
    // Ends the child if a call hangs, so that the test fails instead of waiting for ever.
    alarm(60);
    EXIT_callall();
    FILESYS_init(0, 1500, 0);
    FCACHE_sethashes(CRC32_msb, CRC16_update);
    Configure("Cache", "install", uint64_t{1} << 40, -1);
    // By default, writing past the size limit kills the process with this signal. When it is
    // ignored, the write returns an error, which is the case wanted here.
    signal(SIGXFSZ, SIG_IGN);
    FCACHE_init();
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered. Keeping the hard limit lets the child raise the soft one
    // again before the second copy, which needs all 30000 bytes.
    const rlimit small{20000, limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    const bool first = FCACHE_cachefilestream("w.dat", 200);
    setrlimit(RLIMIT_FSIZE, &limit);
    CacheDatabase database;
    FCACHE_snapshot(&database);
    std::printf("first=%d length=%u name=%s crc=%u\n", first, database.interruptedLength,
                database.interruptedName, database.interruptedCrc);
    FCACHE_shutdown();
    // The restart reads the interrupted copy back, which shows that its length was saved and not
    // just held in memory.
    FCACHE_init();
    FCACHE_snapshot(&database);
    std::printf("saved=%u\n", database.interruptedLength);
    const bool second = FCACHE_cachefilestream("w.dat", 200);
    FCACHE_snapshot(&database);
    std::printf("second=%d length=%u\n", second, database.interruptedLength);
    FCACHE_shutdown();
    FILESYS_shutdown();
  });
  // Of the 20000 bytes the limit allows, 16384 are recorded: the write that runs into the limit is
  // left out of both the length and the checksum. The copy can then go on from data that was
  // written in full.
  const uint32_t crc = CRC16_update(source.data(), 16384, 0xFBEA) & 0xFFFF;
  EXPECT_EQ(result.out, "first=0 length=16384 name=w.dat crc=" + std::to_string(crc) +
                            "\nsaved=16384\nsecond=1 length=0\n")
      << result.err;
  EXPECT_TRUE(root.Read("Cache/w.dat") == source) << "Cache/w.dat";
}

TEST_F(FileCacheTest, QueuedFilesAlreadyInTheFolderAreEntered) {
  ASSERT_TRUE(FCACHE_init());
  root_.Write("Cache/sub/in.dat", "12345");
  char names[3][kCacheQueueEntryLength] = {"sub\\in.dat", "..\\out.dat", "missing.dat"};
  FCACHE_pause();
  // Only missing.dat becomes a job. The first name already has its file in the cache folder and is
  // entered with its 5 bytes, and the second climbs out of the folder and is refused.
  EXPECT_EQ(FCACHE_queuefiles(names, 3), 1);
  ASSERT_TRUE(WaitFor([] { return FCACHE_writerstate() == 1; }));
  EXPECT_TRUE(HOSTFILE_iscached("SUB/IN.DAT"));
  EXPECT_EQ(Snapshot().totalBytes, 5u);
  EXPECT_EQ(FCACHE_queuedcount(), 1);
  // A missing source ends its job without a copy.
  FCACHE_kick();
  ASSERT_TRUE(WaitFor([] { return FCACHE_writerstate() == 1; }));
  EXPECT_EQ(FCACHE_queuedcount(), 0);
  EXPECT_FALSE(HOSTFILE_iscached("missing.dat"));
}

TEST_F(FileCacheTest, DiskHelpers) {
  root_.Write("Cache/keep.txt", "k");
  // The last part of the name is taken as a file and not created; only the folders before it are
  // made.
  EXPECT_TRUE(FCACHE_makedirs("cache\\a/b\\file.dat"));
  // The folder found regardless of case is used, not made again.
  EXPECT_TRUE(std::filesystem::is_directory(root_.PathOf("Cache/a/b")));
  EXPECT_FALSE(root_.Exists("cache"));
  EXPECT_FALSE(root_.Exists("Cache/a/b/file.dat"));
  // Without a separator there is no folder to make, which counts as success.
  EXPECT_TRUE(FCACHE_makedirs("plain"));
  EXPECT_FALSE(root_.Exists("plain"));
  EXPECT_FALSE(FCACHE_makedirs("..\\up\\x"));
  // A regular file stands where a folder is needed, so the path cannot be completed.
  EXPECT_FALSE(FCACHE_makedirs("Cache\\keep.txt\\x\\y"));

  struct statvfs volume;
  ASSERT_EQ(statvfs(root_.path().c_str(), &volume), 0);
  const uint64_t free = uint64_t{volume.f_bavail} * volume.f_frsize;
  // Free space changes as others write; the same volume gives the same order of size.
  for (const char* path : {".", "Cache", "cache\\missing\\deeper\\"}) {
    const uint64_t got = FCACHE_freespace(path);
    EXPECT_GT(got, free / 2) << path;
    // The added 2^30 bytes keep the upper bound usable on a volume that is almost full.
    EXPECT_LT(got, free * 2 + (uint64_t{1} << 30)) << path;
  }
  // A path above the data root gives 0 and not the space of the volume out there.
  EXPECT_EQ(FCACHE_freespace("..\\.."), 0u);

  // A relative name takes the same letter that HOSTFILE_driveletter() gives, a named drive comes
  // back in upper case, and the name of an archive member has no drive.
  EXPECT_EQ(FCACHE_driveof("cache\\"), HOSTFILE_driveletter("cache\\"));
  EXPECT_EQ(FCACHE_driveof("d:\\x"), 'D');
  EXPECT_EQ(FCACHE_driveof("a.big|x"), 0);
}

}  // namespace
