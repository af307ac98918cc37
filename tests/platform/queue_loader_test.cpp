#include "platform/queue_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loading/datagen_files.h"
#include "platform/byte_fields.h"
#include "platform/host_file.h"
#include "platform/queue_loader_format.h"
#include "run_in_child.h"
#include "support/data_root.h"

namespace queue_loader_test {
namespace {

std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Text(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "a level's load order, read front to back. ";
  return text.substr(0, size);
}

// Reads `count` bytes at `position` through the host layer (with its hooks).
std::string ReadAt(int32_t handle, uint32_t position, uint32_t count) {
  std::string out(count, '\0');
  EXPECT_TRUE(HOSTFILE_seek(handle, position));
  out.resize(HOSTFILE_read(handle, out.data(), count, false));
  return out;
}

// Waits, with a generous limit, until the loader's pass has ended.
bool PassEnds() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (QueueLoader_IsStreaming()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Six blocks and a bit of noise: the data file outgrows the loader's 64 KB window.
constexpr uint32_t kQueueLoaderBigSize = 6 * 16384 + 100;

// The listed files after the data files were made: a read served from the recorded blocks
// still gives the bytes above, one that went to a file gives these.
void QueueLoaderChangeSources(const TemporaryDataRoot& root) {
  root.Write("data/a.bin", Noise(40000, 11));
  root.Write("data/b.bin", Noise(20000, 12));
  root.Write("data/c.bin", Noise(16384 + 5, 13));
  root.Write("data/d.bin", Noise(kQueueLoaderBigSize, 14));
}

int Python(const std::string& arguments) {
  const std::string command = "cd '" + datagen::ToolsFolder().string() + "' && /usr/bin/python3 -m datagen " + arguments;
  return std::system(command.c_str());
}

class QueueLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("data/a.bin", Text(40000));          // three blocks, the last 7232 bytes
    root_.Write("data/b.bin", Noise(20000, 1));      // two blocks
    root_.Write("data/c.bin", Noise(16384 + 5, 2));  // a 5-byte last block
    root_.Write("data/d.bin", Noise(kQueueLoaderBigSize, 3));  // seven blocks that do not pack
    root_.Write("data/unlisted.bin", "not in the list");
    QueueLoader_Init(8);
  }
  void TearDown() override { QueueLoader_Shutdown(); }

  int32_t Open(const char* name) {
    int32_t handle = 0;
    EXPECT_TRUE(HOSTFILE_open(name, kHostModeReadOnly, &handle, false)) << name;
    return handle;
  }

  TemporaryDataRoot root_;
};

// A recording run, the list text it writes, the data file made of that text (ours, and the
// generator's, which also checks every piece of ours), then played back.
TEST_F(QueueLoaderTest, RecordedListWritesAndPlaysBack) {
  root_.Write("out/.keep", "");
  const char* excluded[] = {"data\\unlisted.bin"};
  ASSERT_TRUE(QueueLoader_BeginRecord("out\\list.txt", excluded, 1));
  EXPECT_TRUE(QueueLoader_IsRecording());
  {
    const int32_t a = Open("data/a.bin");
    EXPECT_EQ(ReadAt(a, 0, 40000).size(), 40000u);  // front to back: a stream
    HOSTFILE_close(a);
    const int32_t b = Open("data\\B.bin");
    EXPECT_EQ(ReadAt(b, 16384, 100).size(), 100u);   // block 1 only
    EXPECT_EQ(ReadAt(b, 10, 10).size(), 10u);        // then back: no stream
    HOSTFILE_close(b);
    const int32_t c = Open("data/c.bin");
    EXPECT_EQ(ReadAt(c, 16384, 5).size(), 5u);       // the last block; count 0 marks nothing
    EXPECT_EQ(ReadAt(c, 0, 0).size(), 0u);
    HOSTFILE_close(c);
    const int32_t d = Open("data/d.bin");
    EXPECT_EQ(ReadAt(d, 0, kQueueLoaderBigSize).size(), kQueueLoaderBigSize);
    HOSTFILE_close(d);
    const int32_t u = Open("data/unlisted.bin");
    HOSTFILE_close(u);
    int32_t missing = 0;
    EXPECT_FALSE(HOSTFILE_open("data/missing.bin", kHostModeReadOnly, &missing, false));
  }
  QueueLoader_Stop();
  EXPECT_FALSE(QueueLoader_IsRecording());
  const std::string text = root_.Read("out/list.txt");
  EXPECT_EQ(text,
            "\nstatic const char* loadList[] = {\n"
            "    \"data/a.bin\", \"40000\", \"1\", \"40000\", \"7\", // LBA: 0\n"
            "    \"data/B.bin\", \"20000\", \"0\", \"110\", \"3\", // LBA: 0\n"
            "    \"data/c.bin\", \"16389\", \"1\", \"5\", \"2\", // LBA: 0\n"
            "    \"data/d.bin\", \"98404\", \"1\", \"98404\", \"F7\", // LBA: 0\n"
            "    \"data/missing.bin\", \"-1\", \"1\", \"0\", \"\", // LBA: 0\n"
            "};\n");

  // Our writer, from the recorded strings.
  const char* strings[] = {"data/a.bin", "40000", "1", "40000", "7",
                           "data/B.bin", "20000", "0", "110", "3",
                           "data/c.bin", "16389", "1", "5", "2",
                           "data/d.bin", "98404", "1", "98404", "F7",
                           "data/missing.bin", "-1", "1", "0", ""};
  ASSERT_TRUE(QueueLoader_WriteLoadList("out\\ours.dat", strings, 5));
  ASSERT_TRUE(PassEnds());
  ASSERT_EQ(Python("checkdata '" + root_.PathOf("out/ours.dat") + "' '" + root_.path() + "'"), 0);
  // The generator's data file of the recorded text.
  ASSERT_EQ(Python("datafile '" + root_.PathOf("out/list.txt") + "' '" + root_.path() + "' '" +
                   root_.PathOf("out/theirs.dat") + "'"),
            0);

  // From here on the sources differ from what the data files hold, so that every read below
  // shows where it was served from: the recorded blocks, or the file.
  QueueLoaderChangeSources(root_);
  for (const char* dataFile : {"out/ours.dat", "out/theirs.dat"}) {
    SCOPED_TRACE(dataFile);
    // Room for every recorded block at once: the pass never waits for one, so no read falls
    // back to its file for want of memory.
    std::vector<uint8_t> memory(kQueueWindowSize + 16 * kQueueBlockSize);
    ASSERT_TRUE(QueueLoader_StartPlayback(dataFile, memory.data(), memory.size()));
    EXPECT_TRUE(QueueLoader_IsPlaying());
    const int32_t a = Open("DATA\\A.BIN");
    EXPECT_GE(a, kQueueTrackHandleFirst);
    uint32_t size = 0;
    EXPECT_TRUE(HOSTFILE_getsize(a, nullptr, &size));
    EXPECT_EQ(size, 40000u);
    EXPECT_EQ(ReadAt(a, 0, 40000), Text(40000)) << "packed blocks";
    const int32_t b = Open("data/b.bin");
    EXPECT_EQ(ReadAt(b, 16384, 3616), Noise(20000, 1).substr(16384)) << "a stored block";
    // That read took the file's recorded 110 bytes: its blocks are let go, the file is read.
    EXPECT_EQ(ReadAt(b, 100, 50), Noise(20000, 12).substr(100, 50));
    const int32_t c = Open("data/c.bin");
    EXPECT_EQ(ReadAt(c, 16384, 5), Noise(16389, 2).substr(16384)) << "the 5-byte last block";
    EXPECT_EQ(ReadAt(c, 16380, 100), Noise(16389, 13).substr(16380)) << "across an unmarked block: the file";
    // The big file's pieces lie past the first 64 KB of the data file: the window moved.
    const int32_t d = Open("data/d.bin");
    EXPECT_TRUE(ReadAt(d, 0, kQueueLoaderBigSize) == Noise(kQueueLoaderBigSize, 3)) << "blocks past the window";
    const int32_t u = Open("data/unlisted.bin");
    EXPECT_NE(u, 0);
    EXPECT_EQ(ReadAt(u, 0, 100), "not in the list");
    int32_t missing = 0;
    EXPECT_FALSE(HOSTFILE_open("data/missing.bin", kHostModeReadOnly, &missing, false));
    ASSERT_TRUE(PassEnds());
    QueueLoader_Stop();
    EXPECT_FALSE(QueueLoader_IsPlaying());
    // After the stop the track handles read their files directly.
    EXPECT_EQ(ReadAt(b, 0, 10), Noise(20000, 12).substr(0, 10));
    EXPECT_EQ(ReadAt(a, 0, 10), Noise(40000, 11).substr(0, 10));
    for (int32_t handle : {a, b, c, d, u}) EXPECT_TRUE(HOSTFILE_close(handle));
  }
}

// Playback from a list: the pass reads the listed files itself through its 16 KB read buffer.
// Once it has ended, the files are changed: marked blocks still come from the blocks it read,
// unmarked ones from the files.
TEST_F(QueueLoaderTest, PlaybackFromAListServesTheBlocksItRead) {
  const char* strings[] = {"data/a.bin", "40000", "0", "0", "5",  // blocks 0 and 2, never let go
                           "data/d.bin", "98404", "1", "98404", ""};
  std::vector<uint8_t> memory(16 * kQueueBlockSize);
  ASSERT_TRUE(QueueLoader_StartFromList(strings, 2, memory.data(), memory.size()));
  const int32_t a = Open("data/a.bin");
  const int32_t d = Open("data/d.bin");
  ASSERT_TRUE(PassEnds());
  QueueLoaderChangeSources(root_);
  EXPECT_EQ(ReadAt(a, 32768, 7232), Text(40000).substr(32768)) << "block 2";
  EXPECT_EQ(ReadAt(a, 100, 200), Text(40000).substr(100, 200)) << "block 0";
  EXPECT_EQ(ReadAt(a, 16384, 10), Noise(40000, 11).substr(16384, 10)) << "block 1 is not marked: the file";
  EXPECT_TRUE(ReadAt(d, 0, kQueueLoaderBigSize) == Noise(kQueueLoaderBigSize, 3));
  QueueLoader_Stop();
  HOSTFILE_close(a);
  HOSTFILE_close(d);
}

// The list of a few files, with too little memory for them: blocks that cannot come are read
// from the files, and the starved pass ends when playback stops.
TEST_F(QueueLoaderTest, StarvedLoaderFallsBackAndFinishes) {
  const char* strings[] = {"data/a.bin", "40000", "0", "0", "",   // never let go
                           "data/b.bin", "20000", "1", "20000", ""};
  std::vector<uint8_t> memory(2 * kQueueBlockSize);  // the read buffer and one block
  ASSERT_TRUE(QueueLoader_StartFromList(strings, 2, memory.data(), memory.size()));
  const int32_t b = Open("data/b.bin");
  const int32_t a = Open("data/a.bin");
  EXPECT_EQ(ReadAt(a, 0, 40000), Text(40000));
  EXPECT_EQ(ReadAt(b, 0, 20000), Noise(20000, 1));
  QueueLoader_Stop();
  EXPECT_FALSE(QueueLoader_IsStreaming());
  HOSTFILE_close(a);
  HOSTFILE_close(b);
}

TEST_F(QueueLoaderTest, RefusalsStartNothing) {
  std::vector<uint8_t> memory(kQueueWindowSize + kQueueBlockSize - 1);
  root_.Write("short.dat", "LQE");
  EXPECT_FALSE(QueueLoader_StartPlayback("data/a.bin", memory.data(), memory.size()));  // no block
  const struct {
    const char* name;
    std::vector<const char*> strings;
  } lists[] = {
      {"size", {"a", "12x", "0", "0", ""}},
      {"stream flag", {"a", "12", "2", "0", ""}},
      {"map", {"a", "12", "0", "0", "g"}},
      {"empty name", {"", "12", "0", "0", ""}},
  };
  std::vector<uint8_t> enough(4 * kQueueBlockSize);
  for (const auto& list : lists) {
    EXPECT_FALSE(QueueLoader_StartFromList(list.strings.data(), 1, enough.data(), enough.size())) << list.name;
    EXPECT_FALSE(QueueLoader_WriteLoadList("x.dat", list.strings.data(), 1)) << list.name;
  }
  EXPECT_FALSE(QueueLoader_IsPlaying());
  EXPECT_FALSE(QueueLoader_IsStreaming());
}

// A data file too short to hold the magic is a cut file: refused with one line, the process
// goes on (a wrong magic in a longer file stays fatal, below).
TEST(QueueLoaderShortDataFile, IsRefusedWithOneLine) {
  for (const std::string bytes : {"", "L", "LQ", "LQE"}) {
    SCOPED_TRACE(bytes.size());
    const ChildResult child = RunInChild([&bytes] {
      TemporaryDataRoot root;
      root.Write("short.dat", bytes);
      QueueLoader_Init(4);
      std::vector<uint8_t> memory(kQueueWindowSize + kQueueBlockSize);
      const bool started = QueueLoader_StartPlayback("short.dat", memory.data(), memory.size());
      const bool playing = QueueLoader_IsPlaying() || QueueLoader_IsStreaming();
      QueueLoader_Shutdown();
      if (started || playing) _exit(1);
    });
    EXPECT_EQ(child.exitCode, 99) << child.out << child.err;
    EXPECT_EQ(std::count(child.out.begin(), child.out.end(), '\n'), 1) << child.out;
    EXPECT_EQ(child.out.rfind("QueueLoader: the load list of 'short.dat' is refused: ", 0), 0u) << child.out;
    EXPECT_EQ(child.out.find("Invalid Data File Header"), std::string::npos) << child.out;
  }
  std::vector<LoadListEntry> entries;
  bool badMagic = true;
  std::string why;
  const uint8_t three[3] = {'L', 'Q', 'E'};
  EXPECT_EQ(LoadList_Read(three, 3, &entries, &badMagic, &why), 0u);
  EXPECT_FALSE(badMagic);
}

TEST(QueueLoaderFatal, BadMagicAndUntrackedReadsAreFatal) {
  const ChildResult magic = RunInChild([] {
    TemporaryDataRoot root;
    root.Write("bad.dat", std::string(64, 'x'));
    QueueLoader_Init(4);
    std::vector<uint8_t> memory(kQueueWindowSize + kQueueBlockSize);
    QueueLoader_StartPlayback("bad.dat", memory.data(), memory.size());
  });
  EXPECT_NE(magic.exitCode, 99);
  EXPECT_NE(magic.out.find("Invalid Data File Header"), std::string::npos) << magic.out;
  const ChildResult tracks = RunInChild([] {
    TemporaryDataRoot root;
    root.Write("f", "x");
    QueueLoader_Init(4);
    for (int i = 0; i < 17; ++i) {
      int32_t handle = 0;
      HOSTFILE_open("f", kHostModeReadOnly, &handle, false);
    }
  });
  EXPECT_NE(tracks.exitCode, 99);
  EXPECT_NE(tracks.out.find("Out of Track Handles"), std::string::npos) << tracks.out;
}

// Load lists and pieces from memory.
TEST(QueueLoaderFormat, ListCountsAndPieces) {
  const char* strings[] = {"a.bin", "16389", "1", "5", "", "b.bin", "-1", "0", "0", ""};
  std::vector<uint8_t> list;
  std::string why;
  ASSERT_TRUE(LoadList_Encode(strings, 2, &list, &why)) << why;
  EXPECT_EQ(list[8], 10u);  // the number of strings
  std::vector<LoadListEntry> entries;
  bool badMagic = false;
  ASSERT_EQ(LoadList_Read(list.data(), static_cast<uint32_t>(list.size()), &entries, &badMagic, &why), list.size());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].map, "11");
  EXPECT_EQ(entries[1].size, -1);
  EXPECT_EQ(entries[1].bytesToRead, -1);
  const struct {
    const char* name;
    uint32_t offset;
    uint8_t value;
  } breaks[] = {{"count not five per file", 8, 9}, {"more strings than there are", 8, 15}, {"magic", 0, 'X'}};
  for (const auto& change : breaks) {
    std::vector<uint8_t> broken = list;
    broken[change.offset] = change.value;
    EXPECT_EQ(LoadList_Read(broken.data(), static_cast<uint32_t>(broken.size()), &entries, &badMagic, &why), 0u)
        << change.name;
  }
  EXPECT_TRUE(badMagic);
  // A count that no string block can meet is refused before anything is sized by it.
  std::vector<uint8_t> huge = list;
  WriteLittleEndian32(huge.data() + 8, 0xC800000Fu);  // a multiple of five: 3.4 billion strings
  EXPECT_EQ(LoadList_Read(huge.data(), static_cast<uint32_t>(huge.size()), &entries, &badMagic, &why), 0u);
  EXPECT_NE(why.find("fewer strings"), std::string::npos) << why;

  // Map bits past the file's end are ignored; the block count is the smaller one.
  const char* wide[] = {"a", "20000", "0", "0", "FF"};
  ASSERT_TRUE(LoadList_BuildEntries(wide, 1, &entries, &why));
  EXPECT_EQ(entries[0].map, "11");
  const char* narrow[] = {"a", "200000", "0", "0", "5"};
  ASSERT_TRUE(LoadList_BuildEntries(narrow, 1, &entries, &why));
  EXPECT_EQ(entries[0].map, "1010");

  const std::string noise = Noise(16384, 4);
  const std::string zeros(16384, '\0');
  const std::string tail = "12345";
  std::vector<uint8_t> piece;
  QueuePiece_Append(reinterpret_cast<const uint8_t*>(noise.data()), 16384, &piece);
  EXPECT_EQ(piece[0], 0u);
  EXPECT_EQ(piece[8] | piece[9] << 8, 16384);
  piece.clear();
  QueuePiece_Append(reinterpret_cast<const uint8_t*>(tail.data()), 5, &piece);
  EXPECT_EQ(piece.size(), 16u + 8u);
  EXPECT_EQ(piece[8], 8u);
  uint8_t out[kQueueBlockSize];
  EXPECT_EQ(QueuePiece_Read(piece.data(), static_cast<uint32_t>(piece.size()), 5, out, &why), 24u);
  EXPECT_EQ(QueuePiece_Read(piece.data(), static_cast<uint32_t>(piece.size()), 6, out, &why), 0u);
  EXPECT_EQ(QueuePiece_Read(piece.data(), 23, 5, out, &why), 0u);
  piece.clear();
  QueuePiece_Append(reinterpret_cast<const uint8_t*>(zeros.data()), 16384, &piece);
  EXPECT_EQ(piece[0], 1u);
  EXPECT_EQ(QueuePiece_Read(piece.data(), static_cast<uint32_t>(piece.size()), 16384, out, &why), piece.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16384), zeros);
}

}  // namespace
}  // namespace queue_loader_test
