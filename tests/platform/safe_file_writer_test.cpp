// The safe file writer: a replaced file is the old one or the whole new one, keeps its mode,
// and what a crash leaves is cleared at the next start. The order of the system calls is read
// by strace, a program of its own, from a second run of this test program.

#include "platform/safe_file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_in_child.h"

namespace {

namespace fs = std::filesystem;

// The folder that the traced run writes into; set only for that run.
constexpr const char* kSafeFileTracedFolderVariable = "AGFX_SAFE_FILE_TRACED_FOLDER";

// Gives each test a new folder under /tmp and removes it with all its contents when the object
// goes out of scope. A file found in it was therefore put there by the test itself or by a child
// it started.
class SafeFileFolder {
 public:
  SafeFileFolder() {
    // mkdtemp writes the chosen name over the six X's in place, so this has to be a writable
    // array, not a pointer to a literal.
    char pattern[] = "/tmp/safe_file_writer_testXXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~SafeFileFolder() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& Path() const { return path_; }
  // Sorted, because directory_iterator promises no order. Tests compare the whole list, so a
  // forgotten temporary shows up as an extra name.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string SafeFileReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Writes without the writer under test. The unnamed stream is closed at the end of the statement,
// so the text can be read on the next line.
void SafeFileWriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The mask 07777 drops the file type and leaves the permission, set-id and sticky bits, so the
// result compares directly with values such as 0640.
mode_t SafeFileModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The chain stops at the first step that fails, so Commit is reached only with the whole text
// appended.
bool SafeFileWrite(const std::string& path, const std::string& text) {
  SafeFileWriter writer;
  return writer.Open(path.c_str()) && writer.Append(text.data(), text.size()) && writer.Commit();
}

TEST(SafeFileWriter, ReplacesTheFileWholeAndKeepsTheModeOfTheOneItReplaces) {
  struct ModeCase {
    const char* what;
    int oldMode;  // -1: no file before
    mode_t expected;
  };
  // The expected modes are exact although the mask is 077 here: a plain open asking for 0644 would
  // give 0600 and fail the first row.
  const ModeCase cases[] = {
      {"new file", -1, 0644},      {"private", 0600, 0600}, {"group readable", 0640, 0640},
      {"group writable", 0664, 0664}, {"read only", 0444, 0444},
  };
  // The writer's modes do not depend on the process's mask.
  const mode_t oldMask = umask(077);
  for (const ModeCase& c : cases) {
    SafeFileFolder folder;
    const std::string path = folder.File("ban.txt");
    if (c.oldMode >= 0) {
      // Longer than the new text, so overwriting in place without truncation would leave a visible
      // tail.
      SafeFileWriteAll(path, "old text that is longer than the new one\n");
      // chmod ignores the umask, so the old file really has the mode of the row.
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.oldMode)), 0);
    }
    ASSERT_TRUE(SafeFileWrite(path, "new\n")) << c.what;
    EXPECT_EQ(SafeFileReadAll(path), "new\n") << c.what;
    EXPECT_EQ(SafeFileModeOf(path), c.expected) << c.what;
    // A second rewrite keeps what the first gave.
    ASSERT_TRUE(SafeFileWrite(path, "again\n")) << c.what;
    EXPECT_EQ(SafeFileModeOf(path), c.expected) << c.what;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"ban.txt"}) << c.what;
  }
  // The mask belongs to the whole process, so it is put back for the tests that run later.
  umask(oldMask);
}

TEST(SafeFileWriter, WritesAtPositionsAndAppendsAfterTheLastByte) {
  SafeFileFolder folder;
  const std::string path = folder.File("stats.xml");
  SafeFileWriter writer;
  ASSERT_TRUE(writer.Open(path.c_str()));
  EXPECT_EQ(SafeFileModeOf(writer.TemporaryPath()), 0600u);  // unreadable while half-written
  ASSERT_TRUE(writer.WriteAt(4, "4567", 4));
  ASSERT_TRUE(writer.WriteAt(0, "0123", 4));
  // The highest byte written so far is 7, though the last write ended at 3. Append must therefore
  // start at 8; starting at 4 would give "012389" over the later bytes.
  ASSERT_TRUE(writer.Append("89", 2));
  EXPECT_FALSE(fs::exists(path));  // nothing is the file before the commit
  ASSERT_TRUE(writer.Commit());
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(SafeFileReadAll(path), "0123456789");
}

TEST(SafeFileWriter, AFailureKeepsTheOldFileAndLeavesNoTemporary) {
  struct FailureCase {
    const char* what;
    bool failAWrite;
    bool targetIsFolder;
    bool folderMissing;
    int error;
  };
  // The three errors surface at different steps: the missing folder in Open, the failed write at
  // the next Append, and the folder as target only in Commit, after an Append that succeeded.
  const FailureCase cases[] = {
      {"a write failed", true, false, false, ENOSPC},
      {"the target is a folder", false, true, false, EISDIR},
      {"the folder does not exist", false, false, true, ENOENT},
  };
  for (const FailureCase& c : cases) {
    SafeFileFolder folder;
    std::string path = folder.File("ban.txt");
    if (c.folderMissing) path = folder.File("gone/ban.txt");
    if (c.targetIsFolder) {
      fs::create_directory(path);
      SafeFileWriteAll(path + "/inside", "kept");
    } else if (!c.folderMissing) {
      SafeFileWriteAll(path, "old");
    }
    SafeFileWriter writer;
    const bool opened = writer.Open(path.c_str());
    EXPECT_EQ(opened, !c.folderMissing) << c.what;
    if (opened) {
      ASSERT_TRUE(writer.Append("new", 3)) << c.what;
      // Puts the writer into the failed state by hand, since a full disk is hard to arrange in a
      // test.
      if (c.failAWrite) writer.Fail(ENOSPC);
      // Once failed, nothing more is written.
      EXPECT_EQ(writer.Append("more", 4), !c.failAWrite) << c.what;
      EXPECT_FALSE(writer.Commit()) << c.what;
    }
    // The first cause must still be readable after the refused Append and Commit.
    EXPECT_EQ(writer.Error(), c.error) << c.what;
    if (c.targetIsFolder) {
      EXPECT_EQ(SafeFileReadAll(path + "/inside"), "kept") << c.what;
    } else if (!c.folderMissing) {
      EXPECT_EQ(SafeFileReadAll(path), "old") << c.what;
    }
    // With the folder missing the list is empty, so not even "gone" may have been created.
    EXPECT_EQ(folder.Names(),
              c.folderMissing ? std::vector<std::string>{} : std::vector<std::string>{"ban.txt"})
        << c.what;
  }
}

TEST(SafeFileWriter, ACrashBeforeTheCommitKeepsTheOldFileAndTheNextStartClearsTheRest) {
  SafeFileFolder folder;
  const std::string path = folder.File("ban.txt");
  SafeFileWriteAll(path, "old list\n");
  // The child dies with its new file written but not committed.
  const ChildResult child = RunInChild([&] {
    // _exit runs no destructors, so the writer gets no chance to remove its temporary, just as in
    // a crash.
    SafeFileWriter writer;
    if (!writer.Open(path.c_str()) || !writer.Append("half of the new", 15)) _exit(1);
    _exit(0);
  });
  ASSERT_EQ(child.exitCode, 0);
  const std::vector<std::string> left = folder.Names();
  // An assertion that ends the test, because left[1] is read below. The shorter "ban.txt" sorts
  // before the names that extend it.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], "ban.txt");
  EXPECT_TRUE(std::regex_match(left[1], std::regex("ban\\.txt\\.tmp[A-Za-z0-9]{6}"))) << left[1];
  EXPECT_EQ(SafeFileReadAll(path), "old list\n");

  // Names that only look alike, and what is no plain file, stay.
  const std::vector<std::string> alike = {"ban.txt.tmp", "ban.txt.tmpABCDEFG", "ban.txt.tmpAB-DEF",
                                          "xban.txt.tmpABCDEF", "stats.xml.tmpABCDEF",
                                          "ban.txt.tmpABCDE"};
  // Each name breaks one part of the pattern: 0, 7 or 5 characters after ".tmp" instead of 6, a
  // dash among them, a longer front, or another file's name.
  for (const std::string& name : alike) SafeFileWriteAll(folder.File(name), "mine");
  // FOLDER, like LINK01 below, is a valid six-character ending, so only the kind of entry keeps
  // these two from being removed.
  fs::create_directory(folder.File("ban.txt.tmpFOLDER"));
  const std::string elsewhere = folder.File("elsewhere");
  SafeFileWriteAll(elsewhere, "not to be touched");
  fs::create_symlink(elsewhere, folder.File("ban.txt.tmpLINK01"));

  EXPECT_EQ(RemoveStrayTemporaryFiles(path.c_str()), 1);
  std::vector<std::string> expected = alike;
  expected.insert(expected.end(),
                  {"ban.txt", "ban.txt.tmpFOLDER", "ban.txt.tmpLINK01", "elsewhere"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.Names(), expected);
  EXPECT_EQ(SafeFileReadAll(elsewhere), "not to be touched");
  // The first call took the only match, so a second finds nothing; a missing folder also counts as
  // 0.
  EXPECT_EQ(RemoveStrayTemporaryFiles(path.c_str()), 0);
  EXPECT_EQ(RemoveStrayTemporaryFiles(folder.File("missing/ban.txt").c_str()), 0);
}

// The writing that the next test traces; it runs only inside that test's second run.
TEST(SafeFileWriterTraced, WritesOnceForTheTrace) {
  const char* folder = std::getenv(kSafeFileTracedFolderVariable);
  if (folder == nullptr) GTEST_SKIP() << "run under strace by the next test";
  ASSERT_TRUE(SafeFileWrite(std::string(folder) + "/ban.txt", "traced\n"));
}

// One finished call as strace printed it. Descriptors stay text, so a result can be compared
// directly with a later call's arguments.
struct SafeFileCall {
  std::string name;
  std::string arguments;
  std::string result;
};

std::vector<SafeFileCall> SafeFileReadTrace(const std::string& path) {
  std::vector<SafeFileCall> calls;
  std::ifstream trace(path);
  // "4711 fsync(5) = 0" gives the name "fsync", the arguments "5" and the result "0". Lines of
  // another shape, such as signals, do not match and are dropped.
  const std::regex line(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
  std::string text;
  while (std::getline(trace, text)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) calls.push_back({m[1], m[2], m[3]});
  }
  return calls;
}

TEST(SafeFileWriter, SyncsTheDataBeforeTheRenameAndTheFolderAfterIt) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  SafeFileFolder folder;
  const std::string trace = folder.File("trace.txt");
  const std::string write = folder.File("out");
  fs::create_directory(write);
  SafeFileWriteAll(write + "/ban.txt", "old\n");
  // 0640 is neither the 0644 of a new file nor the 0600 of the temporary, so seeing it in fchmod
  // shows that it was taken from the old file.
  chmod((write + "/ban.txt").c_str(), 0640);
  // The process id is filled in here, not by the shell, so /proc/<pid>/exe names this test program
  // and the filter runs just the traced test in it.
  const std::string command =
      // The leak checker cannot run under a tracer.
      std::string(kSafeFileTracedFolderVariable) + "='" + write +
      "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\""
      " /usr/bin/strace -f -qq -o '" +
      trace + "' -e trace=openat,fchmod,fsync,close,rename,renameat,renameat2 /proc/" +
      std::to_string(getpid()) + "/exe --gtest_filter=SafeFileWriterTraced.* >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(trace)) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  // A skipped test also exits with 0; the new text proves that the traced run did write.
  ASSERT_EQ(SafeFileReadAll(write + "/ban.txt"), "traced\n");

  const std::vector<SafeFileCall> calls = SafeFileReadTrace(trace);
  const std::string temporaryPrefix = write + "/ban.txt.tmp";
  std::string fileFd;
  std::string folderFd;
  // Positions in the trace, with -1 for a step not seen.
  int opened = -1, moded = -1, synced = -1, closed = -1, renamed = -1, folderOpened = -1,
      folderSynced = -1;
  // The kernel reuses descriptor numbers, so the folder may get the number the file had. Once the
  // file's close is found, later calls on that number no longer count as the file's.
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    const SafeFileCall& c = calls[static_cast<size_t>(i)];
    if (c.name == "openat" && c.arguments.find("\"" + temporaryPrefix) != std::string::npos) {
      opened = i;
      fileFd = c.result;
    } else if (opened >= 0 && c.name == "fchmod" && c.arguments == fileFd + ", 0640") {
      moded = i;
    } else if (opened >= 0 && c.name == "fsync" && c.arguments == fileFd && closed < 0) {
      synced = i;
    } else if (opened >= 0 && c.name == "close" && c.arguments == fileFd && closed < 0) {
      closed = i;
    } else if (c.name.rfind("rename", 0) == 0 &&
               c.arguments.find(temporaryPrefix) != std::string::npos &&
               c.arguments.find("\"" + write + "/ban.txt\"") != std::string::npos) {
      renamed = i;
    } else if (renamed >= 0 && c.name == "openat" &&
               c.arguments.find("\"" + write + "\"") != std::string::npos &&
               c.arguments.find("O_DIRECTORY") != std::string::npos) {
      folderOpened = i;
      folderFd = c.result;
    } else if (folderOpened >= 0 && c.name == "fsync" && c.arguments == folderFd) {
      folderSynced = i;
    }
  }
  ASSERT_GE(opened, 0) << SafeFileReadAll(trace);
  // A missing step keeps -1 and fails the comparison with the one before it. Data synced before
  // the rename means the name never leads to unwritten content after a power loss; the folder's
  // sync then makes the rename itself last.
  EXPECT_GT(moded, opened);
  EXPECT_GT(synced, moded);
  EXPECT_GT(closed, synced);
  EXPECT_GT(renamed, closed);
  EXPECT_GT(folderOpened, renamed);
  EXPECT_GT(folderSynced, folderOpened) << SafeFileReadAll(trace);
}

}  // namespace
