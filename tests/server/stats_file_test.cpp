/*
 * Writes player statistics to an XML file in a temporary folder and checks the result byte by
 * byte, against a schema and through a separate XML parser. The first fixture hands score counters
 * straight to a writer, in some tests with a recording write function that can fail on demand.
 * Failure tests share one rule: the old file stays as it was and no temporary file remains. The
 * second fixture works on the process-wide counter table, session manager and start-up writer, so
 * it has to reset them around each test and run inside the temporary folder.
 */
#include "server/stats/stats_file.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/clock.h"
#include "net/session/session_manager.h"
#include "server/base/command_line.h"
#include "server/stats/score_counters.h"
#include "system/memory_manager.h"

namespace stats_file_test {
namespace {

namespace fs = std::filesystem;

// Built from the source directory, so the schema is still found after the start-up fixture changes
// the working directory.
const std::string kSchema = std::string(AGFX_SOURCE_DIR) + "/tests/server/data/stats.xsd";
constexpr const char* kRootLine =
    "<stats xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"stats.xsd\">\n";

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Output and exit status of a shell command.
std::pair<std::string, int> Run(const std::string& command) {
  std::string out;
  // Error output is folded into the pipe, so a failing tool's message ends up in the text that the
  // assertions print.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {"popen failed", -1};
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  // pclose gives a wait status, not the plain exit code: an exit with 1 arrives as 256. Comparing
  // with 0 is still right for success.
  return {out, pclose(pipe)};
}

// xmllint's verdict on the file against the schema written for it.
::testing::AssertionResult ValidStatsFile(const fs::path& path) {
  const auto [out, status] =
      Run("/usr/bin/xmllint --noout --schema '" + kSchema + "' '" + path.string() + "'");
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

struct ParsedPlayer {
  std::string name;  // UTF-8
  int kills, deaths, score;
};

// The players as an XML parser of its own (Python's expat) reads them.
std::vector<ParsedPlayer> ParseStatsFile(const fs::path& path) {
  // Names travel as hex because the reader below splits on white space: a space or line break in a
  // name would shift the fields, and an empty name would vanish. "Able" comes as 41626c65 and an
  // empty name as "-". The script sits in single quotes for the shell, so it uses only double
  // quotes itself.
  const auto [out, status] = Run(
      "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E\n"
      "for p in E.parse(sys.argv[1]).getroot():\n"
      "  t = lambda k: p.find(k).text or \"\"\n"
      "  print(t(\"name\").encode().hex() or \"-\", t(\"kills\"), t(\"deaths\"), t(\"score\"))' '" +
      path.string() + "'");
  EXPECT_EQ(status, 0) << out;
  std::vector<ParsedPlayer> players;
  std::istringstream lines(out);
  std::string hex;
  ParsedPlayer p;
  while (lines >> hex >> p.kills >> p.deaths >> p.score) {
    p.name.clear();
    if (hex != "-") {
      // Two hex digits make one byte, so 41 becomes 'A'.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        p.name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
    }
    players.push_back(p);
  }
  return players;
}

// The temporary files a write may leave next to the target.
std::vector<std::string> LeftOver(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The test is on the prefix, so every other name starting with "stats" counts, a stats.xsd
    // included. The start-up test relies on that.
    if (name.rfind("stats", 0) == 0 && name != "stats.xml") names.push_back(name);
  }
  return names;
}

// Counts the writes and can make one of them fail.
struct WriteRecorder {
  // The state is static because the writer is given a plain function without an object. It
  // outlives a test, so SetUp and each round of the failure test clear it.
  static inline std::vector<std::pair<uint64_t, size_t>> writes;
  static inline int failAt = 0;  // 1: the first write fails; 0: none
  static bool Write(int fd, uint64_t position, const char* data, size_t size) {
    // Recorded before the failure check, so the failing write is counted too: with failAt at 2,
    // two entries remain.
    writes.emplace_back(position, size);
    if (static_cast<int>(writes.size()) == failAt) {
      // The logged warning ends in the text for this error, which the failure cases look for as
      // "No space".
      errno = ENOSPC;
      return false;
    }
    // A short write counts as a failure too.
    return pwrite(fd, data, size, static_cast<off_t>(position)) == static_cast<ssize_t>(size);
  }
};

class StatsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/stats_file_testXXXXXX";
    folder_ = mkdtemp(pattern);
    ResetCommandLine();
    gCommandLine.logging = true;
    WriteRecorder::writes.clear();
    WriteRecorder::failAt = 0;
  }
  void TearDown() override {
    ResetCommandLine();
    fs::remove_all(folder_);
  }

  ScoreCounters& AddPlayer(const char* name, int kills, int deaths) {
    // Each object has its own allocation, so references and pointers handed out earlier stay valid
    // when the vector grows.
    counters_.emplace_back(std::make_unique<ScoreCounters>());
    ScoreCounters& c = *counters_.back();
    c.SetName(name);
    for (int i = 0; i < kills; ++i) c.Record(ScoreCounters::kKill, 3, 0);
    for (int i = 0; i < deaths; ++i) c.Record(ScoreCounters::kDeath, -1, 0);
    return c;
  }
  // The pointers are borrowed from counters_ and end with the fixture. The order is that of the
  // AddPlayer calls.
  std::vector<const ScoreCounters*> Players() const {
    std::vector<const ScoreCounters*> list;
    for (const auto& c : counters_) list.push_back(c.get());
    return list;
  }
  // Writes and returns the log output.
  std::string Write(StatsFileWriter& writer, const fs::path& path, bool* ok,
                    std::vector<const ScoreCounters*> players) {
    // Both streams are captured because a message may go to either. They are joined with standard
    // output first, so the order between the two is lost.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    *ok = WriteStatsXml(writer, path.c_str(), players.data(), static_cast<int>(players.size()));
    return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  }
  // 32 players of 39 non-UTF-8 bytes each: each name is 234 characters of references, and
  // the file passes the buffer's 8192 bytes.
  void AddLongNamedPlayers() {
    // With about 93 characters of markup and a few digits per player, the file comes to roughly
    // 10,700 bytes. That makes two buffers for the recorder tests and three 4096-byte pages for
    // the full-disk test, so changing the count or the name length upsets both.
    for (int i = 0; i < 32; ++i) AddPlayer(std::string(39, '\xE9').c_str(), i, 1);
  }

  fs::path folder_;
  std::vector<std::unique_ptr<ScoreCounters>> counters_;
};

TEST_F(StatsFileTest, PlayersAreWrittenWithKillsDeathsAndScore) {
  AddPlayer("Able", 3, 5);
  AddPlayer("Baker", 0, 0);
  std::vector<const ScoreCounters*> players = Players();
  // The null entry must be skipped without leaving an empty player element: three entries give two
  // players.
  players.insert(players.begin() + 1, nullptr);  // an index without counters
  StatsFileWriter writer;
  bool ok = false;
  const fs::path path = folder_ / "stats.xml";
  EXPECT_EQ(Write(writer, path, &ok, players), "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ReadAll(path), std::string(kRootLine) +
                               "\t<player>\n\t\t<name>Able</name>\n\t\t<kills>3</kills>\n"
                               "\t\t<deaths>5</deaths>\n\t\t<score>-2</score>\n\t</player>\n"
                               "\t<player>\n\t\t<name>Baker</name>\n\t\t<kills>0</kills>\n"
                               "\t\t<deaths>0</deaths>\n\t\t<score>0</score>\n\t</player>\n"
                               "</stats>\n");
  EXPECT_TRUE(ValidStatsFile(path));
  EXPECT_TRUE(LeftOver(folder_).empty());

  // Nobody left: an empty list replaces the old one.
  EXPECT_EQ(Write(writer, path, &ok, {}), "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ReadAll(path), std::string(kRootLine) + "</stats>\n");
  EXPECT_TRUE(ValidStatsFile(path));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::others_read);
}

// A rewrite keeps the mode the file had: an operator who made it private keeps it private.
TEST_F(StatsFileTest, ARewriteKeepsTheModeOfTheFileItReplaces) {
  AddPlayer("Able", 1, 0);
  const fs::path path = folder_ / "stats.xml";
  // The modes are 0600 and 0640. Neither equals the 0644 expected for a new file below, so falling
  // back to the default would show.
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read}) {
    std::ofstream(path) << "old list";
    fs::permissions(path, mode);
    StatsFileWriter writer;
    bool ok = false;
    Write(writer, path, &ok, Players());
    ASSERT_TRUE(ok);
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_TRUE(ValidStatsFile(path));
  }
  // With no old file to take a mode from, the result must be exactly 0644.
  fs::remove(path);
  StatsFileWriter writer;
  bool ok = false;
  Write(writer, path, &ok, Players());
  ASSERT_TRUE(ok);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
}

struct HostileName {
  const char* what;
  std::string raw;
  std::string read;  // what an XML parser reads back, in UTF-8
};

// Bytes that form no valid UTF-8 are read one at a time as Latin-1, and characters that are not
// allowed become '?'. So ED A0 80 gives U+00ED, U+00A0 and '?', while the valid pair C2 85 is a
// single control character and gives one '?'.
TEST_F(StatsFileTest, HostileNamesGiveAValidFileThatReadsBackAsTheyShow) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x01b" would
  // be one escape, not the byte 1 and the letter b.
  const HostileName cases[] = {
      {"Latin-1", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {"control characters", "a\x01" "b\tc\nd\x7F" "e\x1B[2J", "a?b?c?d?e?[2J"},
      {"markup", "<b>&amp;\"'</b>]]>", "<b>&amp;\"'</b>]]>"},
      {"a closing tag", "</name></player><player><name>x", "</name></player><player><name>x"},
      {"valid UTF-8", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0?"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4???"},
      {"non-character U+FFFE", "x\xEF\xBF\xBEy", "x?y"},
      {"C1 control NEL", "\xC2\x85", "?"},
      {"cut sequence", "ab\xE6\x97", "ab\xC3\xA6?"},
      {"empty", "", ""},
      // 39 bytes keep 19 two-byte letters, not the first byte of the twentieth.
      {"cut at 39 bytes", [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 19; ++i) s += "\xC3\xA9";
         return s;
       }()},
  };
  int index = 0;
  // The kills equal the player's place in the list, so a player lost or swapped shows up in the
  // numbers. One death each makes the first score -1, which also puts a negative score through the
  // schema.
  for (const HostileName& c : cases) AddPlayer(c.raw.c_str(), index++, 1);
  StatsFileWriter writer;
  bool ok = false;
  const fs::path path = folder_ / "stats.xml";
  Write(writer, path, &ok, Players());
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ValidStatsFile(path)) << ReadAll(path);
  // One line per element: no name breaks the layout.
  const std::string text = ReadAll(path);
  // Two lines belong to the root element and six to each player: its opening and closing tags,
  // name, kills, deaths and score. Thirteen cases give 2 + 6 * 13 = 80.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 6 * static_cast<long>(std::size(cases)));
  const std::vector<ParsedPlayer> players = ParseStatsFile(path);
  // Has to stop the test on a mismatch, as the loop indexes both lists with the same number.
  ASSERT_EQ(players.size(), std::size(cases));
  for (size_t i = 0; i < players.size(); ++i) {
    EXPECT_EQ(players[i].name, cases[i].read) << cases[i].what;
    EXPECT_EQ(players[i].kills, static_cast<int>(i)) << cases[i].what;
    EXPECT_EQ(players[i].score, static_cast<int>(i) - 1) << cases[i].what;
  }
}

TEST_F(StatsFileTest, AFileLargerThanTheBufferGoesOutInWholeBuffersAtAdvancingPositions) {
  AddLongNamedPlayers();
  StatsFileWriter writer;
  writer.SetWriteAt(WriteRecorder::Write);
  bool ok = false;
  const fs::path path = folder_ / "stats.xml";
  Write(writer, path, &ok, Players());
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ValidStatsFile(path));
  const auto& writes = WriteRecorder::writes;
  ASSERT_EQ(writes.size(), 2u);
  uint64_t position = 0;
  // Each write must begin where the previous one ended, so the sizes add up to the file size with
  // neither gap nor overlap.
  for (const auto& [at, size] : writes) {
    EXPECT_EQ(at, position);
    EXPECT_LE(size, StatsFileWriter::kBufferSize);
    position += size;
  }
  // The first buffer went out when the next line would not have fitted.
  EXPECT_GT(writes[0].second, StatsFileWriter::kBufferSize - 300);
  EXPECT_EQ(position, fs::file_size(path));
  EXPECT_EQ(writer.Position(), position);
  const std::vector<ParsedPlayer> players = ParseStatsFile(path);
  ASSERT_EQ(players.size(), 32u);
  // The limit of 39 counts raw bytes. Each E9 byte reads back as a two-byte letter, so the name is
  // 78 bytes long in UTF-8 and still complete.
  EXPECT_EQ(players[31].name, [] {
    std::string s;
    for (int i = 0; i < 39; ++i) s += "\xC3\xA9";
    return s;
  }());
}

struct FailureCase {
  const char* what;
  int failAt;           // write that fails, 0 for none
  bool folderMissing;   // the file's folder does not exist
  bool targetIsFolder;  // the rename cannot replace the target
  // Part of the expected log text. Where the system's error text follows, only its first words are
  // given.
  const char* line;
};

TEST_F(StatsFileTest, AFailedWriteKeepsTheOldFileAndLogsAWarning) {
  AddLongNamedPlayers();
  const FailureCase cases[] = {
      {"first write fails", 1, false, false, "WARNING:\tCannot write stats xml file: No space"},
      {"second write fails", 2, false, false, "WARNING:\tCannot write stats xml file: No space"},
      {"folder missing", 0, true, false, "WARNING:\tCannot open stats xml file for writing.\n"},
      {"target is a folder", 0, false, true, "WARNING:\tCannot write stats xml file: Is a"},
  };
  for (const FailureCase& c : cases) {
    // Clears what the previous round left, whether file or folder, before this round sets up its
    // own target.
    fs::remove_all(folder_ / "stats.xml");
    fs::path path = folder_ / "stats.xml";
    if (c.folderMissing) path = folder_ / "gone" / "stats.xml";
    if (c.targetIsFolder) {
      fs::create_directory(path);
      // The file inside shows afterwards that the folder was neither emptied nor replaced.
      std::ofstream(path / "inside") << "kept";
    } else {
      std::ofstream(path) << "old list";
    }
    WriteRecorder::writes.clear();
    WriteRecorder::failAt = c.failAt;
    StatsFileWriter writer;
    writer.SetWriteAt(WriteRecorder::Write);
    // Starts as true, so the false expected below can only come from the write.
    bool ok = true;
    const std::string log = Write(writer, path, &ok, Players());
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
    if (c.failAt > 0) {
      // A failed buffer ends the writing: nothing more is tried.
      EXPECT_EQ(WriteRecorder::writes.size(), static_cast<size_t>(c.failAt)) << c.what;
    }
    if (c.targetIsFolder) {
      EXPECT_EQ(ReadAll(path / "inside"), "kept") << c.what;
    } else if (!c.folderMissing) {
      EXPECT_EQ(ReadAll(path), "old list") << c.what;
    }
    // Looks in the test's own folder, where a temporary file would lie beside the target.
    EXPECT_TRUE(LeftOver(folder_).empty()) << c.what;
  }
}

TEST_F(StatsFileTest, AFullDiskKeepsTheOldFile) {
  // A real ENOSPC: a tmpfs of two pages in a mount namespace of a child process, one page
  // taken by the old file, while the new file needs three.
  AddLongNamedPlayers();
  const std::vector<const ScoreCounters*> players = Players();
  const fs::path disk = folder_ / "disk";
  fs::create_directory(disk);
  // Both ids are read before the child enters its user namespace, where they would no longer show
  // the outside values until mapped. For user 1000 the map is "0 1000 1": one id, 0 inside
  // standing for 1000 outside.
  const std::string uidMap = "0 " + std::to_string(geteuid()) + " 1";
  const std::string gidMap = "0 " + std::to_string(getegid()) + " 1";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 77 means the system does not permit the set-up, and the parent turns it into a
    // skip. Codes 1 to 5 each name one failed check, since the child cannot report through the
    // test framework.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    // Files are made under a mapped owner, as by `unshare -r`.
    std::ofstream("/proc/self/setgroups") << "deny";
    if (!(std::ofstream("/proc/self/uid_map") << uidMap)) _exit(77);
    // Without privileges the kernel accepts a group map only after setgroups has been denied, so
    // this must follow the write above.
    if (!(std::ofstream("/proc/self/gid_map") << gidMap)) _exit(77);
    // Makes mount changes private first, so the small tmpfs does not spread to the parent's
    // namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8k") != 0) _exit(77);
    const fs::path path = disk / "stats.xml";
    if (!(std::ofstream(path) << "old list")) _exit(5);
    StatsFileWriter writer;
    // 32 is the number of players AddLongNamedPlayers made, which is the length of the list.
    const bool ok = WriteStatsXml(writer, path.c_str(), players.data(), 32);
    if (ok) _exit(1);
    if (writer.Error() != ENOSPC) _exit(2);
    if (ReadAll(path) != "old list") _exit(3);
    if (!LeftOver(disk).empty()) _exit(4);
    // _exit skips destructors and exit handlers. Otherwise the child could run the fixture's
    // clean-up and remove the folder the parent still uses.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Checked before the final comparison, or a system without user namespaces would count as a
  // failure.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small tmpfs";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The start-up's writer, reached from the game network when a player leaves through the hooks
// the composition root installs.
class StatsFileStartUpTest : public StatsFileTest {
 protected:
  void SetUp() override {
    // Must come first, as it makes the folder that becomes the working directory below.
    StatsFileTest::SetUp();
    MemoryManager_Startup();
    oldFolder_ = fs::current_path();
    // The start-up's writer is given no path here and puts stats.xml in the working directory, so
    // the process has to be inside the temporary folder before it is created.
    fs::current_path(folder_);
    GetScoreCounterTable().Clear();
    GetSessionManager().Reset();
  }
  void TearDown() override {
    DeleteStatsFileWriter();
    // The hooks are static and would stay installed for later tests, so an empty set replaces
    // them.
    SessionManager::SetLostConnectionHooks({});
    GetScoreCounterTable().Clear();
    GetSessionManager().Reset();
    // Leaves the folder before the base class deletes it. Otherwise the process would be left in a
    // directory that no longer exists.
    fs::current_path(oldFolder_);
    StatsFileTest::TearDown();
  }
  static void AddTablePlayer(int index, const char* name, int kills) {
    // Goes into the process-wide table, which the start-up's writer reads, not into counters_ of
    // the base fixture.
    ScoreCounters* c = GetScoreCounterTable().Create(index);
    c->SetName(name);
    for (int i = 0; i < kills; ++i) c->Record(ScoreCounters::kKill, 4, 1);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const ParsedPlayer& p : ParseStatsFile(folder_ / "stats.xml")) names.push_back(p.name);
    return names;
  }

  fs::path oldFolder_;
};

// Creating the writer must remove only its own kind of temporary file. The stats.xsd shares the
// "stats" prefix but belongs to someone else, and the finished stats.xml must keep its content.
TEST_F(StatsFileStartUpTest, TheStartUpsWriterClearsWhatACrashedWriteLeft) {
  std::ofstream(folder_ / "stats.xml") << "old list";
  std::ofstream(folder_ / "stats.xml.tmpQ1w2E3") << "<stats";
  std::ofstream(folder_ / "stats.xsd") << "the operator's";
  CreateStatsFileWriter();
  EXPECT_TRUE(LeftOver(folder_) == std::vector<std::string>{"stats.xsd"});
  EXPECT_EQ(ReadAll(folder_ / "stats.xml"), "old list");
}

TEST_F(StatsFileStartUpTest, ALostConnectionRewritesTheFileWithThePlayersStillThere) {
  // Installed before the writer exists, so the next call runs the hooks without one and must be
  // harmless.
  SessionManager::SetLostConnectionHooks(StatsFileLostConnectionHooks());
  // Before the start-up's writer exists a lost connection writes nothing.
  GetSessionManager().OnConnectionLost(1);
  EXPECT_FALSE(fs::exists(folder_ / "stats.xml"));

  CreateStatsFileWriter();
  ASSERT_NE(GetStatsFileWriter(), nullptr);
  const auto& hooks = SessionManager::GetLostConnectionHooks();
  EXPECT_NE(hooks.queueScoreReport, nullptr);
  EXPECT_NE(hooks.playerRemoved, nullptr);
  EXPECT_NE(hooks.writeStats, nullptr);

  AddTablePlayer(0, "Able", 2);
  AddTablePlayer(2, "Charlie", 1);
  AddTablePlayer(5, "Easy", 0);
  SessionManager& sessions = GetSessionManager();
  // The second argument is the remote id and the third the player index: 7002 stands for index 2,
  // Charlie. Easy at index 5 has counters but no connection and is still listed.
  sessions.AddConnection(PeerLinkRecord{}, 7001, 0);
  sessions.AddConnection(PeerLinkRecord{}, 7002, 2);

  // The counters have to be removed before the file is written. In the other order Charlie would
  // still appear in it.
  sessions.OnConnectionLost(7002);
  EXPECT_EQ(GetScoreCounterTable().Find(2), nullptr);
  EXPECT_TRUE(ValidStatsFile(folder_ / "stats.xml"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Able", "Easy"}));

  // A remote id without a connection only rewrites the file.
  GetScoreCounterTable().Find(5)->Record(ScoreCounters::kKill, 4, 1);
  sessions.OnConnectionLost(9999);
  const auto players = ParseStatsFile(folder_ / "stats.xml");
  ASSERT_EQ(players.size(), 2u);
  // Entry 1 is Easy, because players follow the table order and index 2 is now empty.
  EXPECT_EQ(players[1].kills, 1);

  DeleteStatsFileWriter();
  EXPECT_EQ(GetStatsFileWriter(), nullptr);
  // The call without arguments needs the start-up's writer and returns false once it is gone.
  EXPECT_FALSE(WriteStatsXml());
  // Without the writer a lost connection writes nothing again.
  fs::remove(folder_ / "stats.xml");
  sessions.OnConnectionLost(9999);
  EXPECT_FALSE(fs::exists(folder_ / "stats.xml"));
}

}  // namespace
}  // namespace stats_file_test
