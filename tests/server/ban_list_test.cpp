/*
 * Checks the ban list from single line to whole file, and the queue of bans that wait for an
 * answer from the online service. A line goes through ParseBanLine, a file through BanList::Read,
 * which replaces the list, and BanList::Write puts header, bans and kept lines back; many tests
 * read the result again to show that nothing moved or was lost. Expiry times are written as local
 * time, so tests that compare dates with fixed epoch numbers set the time zone first. The
 * PendingBans tests pass clock and tick values in as arguments, so they wait for no real time.
 * Tests that switch logging on must call ResetCommandLine before they end, because gCommandLine is
 * shared by the whole process.
 */
#include "server/online/ban_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "server/base/command_line.h"

namespace ban_list_test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// Runs a test under one time zone and restores the caller's afterwards.
class ScopedTimeZone {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer hold it afterwards. tzset makes the C library's local time functions take up the new
  // zone.
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Restoring needs its own tzset, or the next test in this process could still convert times in
  // this test's zone.
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells an unset TZ from one set to an empty string. The two mean different things to the C
  // library, so the destructor has to unset the variable in the first case and put the empty text
  // back in the second.
  bool hadOld_ = false;
  std::string old_;
};

// Gives a test a folder of its own and deletes it with all its content at the end, also when an
// ASSERT leaves the test early. Because nothing else writes there, tests can count the files in it
// to find leftovers.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/ban_list_testXXXXXX";
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const char* name) const { return (path_ / name).string(); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode hands back carriage returns and NUL bytes unchanged, which the byte-for-byte
// comparisons rely on. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Replaces an existing file. The stream writes the string by its length, so embedded NUL bytes
// reach the file, and it closes on return, so a Read straight afterwards sees the whole text.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

// 15 January 2008, 12:00:00 UTC.
constexpr uint32_t kJanuary2008Noon = 1200398400u;
// Lies between the expiry dates used below: bans until January 2008 have run out by then, those
// until 2030 have not.
constexpr time_t kIn2009 = 1230768000;  // 1 January 2009 UTC

// Runs one table of lines through ParseBanLine. Months count from 0, so "2008/00/15" is 15 January
// and "2008/12/15" has no valid month. A current time of 0 stands for an unknown time, at which no
// ban counts as expired. A ban still holds in the very second of its expiry: with both at
// 1200398400 the line is accepted.
TEST(BanLine, CasesUnderUtc) {
  ScopedTimeZone utc("UTC");
  struct Case {
    // A view and not a C string, so that the rows with the sv suffix can carry NUL bytes; a view
    // made from a plain literal would end at the first one.
    std::string_view line;
    time_t now;
    BanLineResult result;
    const char* name;
    uint32_t expiry;
  };
  // Both strings have to outlive the table, whose rows point into their buffers. They mark the
  // length limit: 16 characters pass, 17 do not. The expected name of the longer accepted row is
  // sixteen.c_str() + 2, which skips the "- " in front.
  const std::string seventeen = "- " + std::string(17, 'a');
  const std::string sixteen = "- " + std::string(16, 'a');
  // The year 2200 is refused because its epoch time, above 7.2 billion, does not fit the 32-bit
  // expiry, whose maximum is 4294967295. The start of 1970 is refused since its value would be 0,
  // the mark of a permanent ban.
  const Case cases[] = {
      {"2008/00/15 12:00:00 alice", 0, kBanLineAccepted, "alice", kJanuary2008Noon},
      {"2008/0/15 12:0:0 alice\r\n", 0, kBanLineAccepted, "alice", kJanuary2008Noon},
      {"- bob", 0, kBanLineAccepted, "bob", 0},
      {"  \t- bob  \r\n", 0, kBanLineAccepted, "bob", 0},
      {"- bob\rmallory", 0, kBanLineAccepted, "bob", 0},
      {sixteen.c_str(), 0, kBanLineAccepted, sixteen.c_str() + 2, 0},
      {"-bob", 0, kBanLineIgnored, "", 0},
      {"-", 0, kBanLineIgnored, "", 0},
      {"- ", 0, kBanLineIgnored, "", 0},
      {"", 0, kBanLineIgnored, "", 0},
      {"YYYY/MM/DD HH:MM:SS account", 0, kBanLineIgnored, "", 0},
      {"Enter up to 400 accounts", 0, kBanLineIgnored, "", 0},
      {"# note", 0, kBanLineIgnored, "", 0},
      // Expired only when the time is known.
      {"2008/00/15 12:00:00 alice", kIn2009, kBanLineExpired, "alice", kJanuary2008Noon},
      {"2008/00/15 12:00:00 alice", kJanuary2008Noon, kBanLineAccepted, "alice",
       kJanuary2008Noon},
      {"- bob", kIn2009, kBanLineAccepted, "bob", 0},
      // Malformed.
      {seventeen.c_str(), 0, kBanLineMalformed, "", 0},
      {"- bo,b", 0, kBanLineMalformed, "", 0},
      {"- bo\"b", 0, kBanLineMalformed, "", 0},
      {"- a=b", 0, kBanLineMalformed, "", 0},
      {"- %s%n", 0, kBanLineMalformed, "", 0},
      {"- b\x7f", 0, kBanLineMalformed, "", 0},
      {"- b\x01", 0, kBanLineMalformed, "", 0},
      {"- b\xc3\xa9", 0, kBanLineMalformed, "", 0},
      {"2008/12/15 12:00:00 alice", 0, kBanLineMalformed, "", 0},
      {"2008/-1/15 12:00:00 alice", 0, kBanLineMalformed, "", 0},
      {"2008/00/00 12:00:00 alice", 0, kBanLineMalformed, "", 0},
      {"2008/01/30 12:00:00 alice", 0, kBanLineMalformed, "", 0},  // 30 February
      {"2008/00/15 24:00:00 alice", 0, kBanLineMalformed, "", 0},
      {"2008/00/15 12:60:00 alice", 0, kBanLineMalformed, "", 0},
      {"2008/00/15 12:00 alice", 0, kBanLineMalformed, "", 0},
      {"2008/00/15 12:00:00", 0, kBanLineMalformed, "", 0},
      {"2030/05/01 08:00:00mallory", 0, kBanLineMalformed, "", 0},  // not a ban of "mallory"
      {"2030/05/01 08:00:0:00lory", 0, kBanLineMalformed, "", 0},
      {"2008-00-15 12:00:00 alice", 0, kBanLineMalformed, "", 0},
      {"99999999999/00/15 12:00:00 alice", 0, kBanLineMalformed, "", 0},
      {"2200/00/15 12:00:00 alice", 0, kBanLineMalformed, "", 0},
      {"1970/00/01 00:00:00 zero", 0, kBanLineMalformed, "", 0},  // would read as permanent
      {"2008/00/15 12:00:00 " "aaaaaaaaaaaaaaaaa", 0, kBanLineMalformed, "", 0},
      // A name is the rest of its line: more text never leaves a shorter name to ban.
      {"- bob trailing words", 0, kBanLineMalformed, "", 0},
      {"- bob mallory", 0, kBanLineMalformed, "", 0},
      {"- bob\tmallory", 0, kBanLineMalformed, "", 0},
      {"- bob\t \tmallory\t", 0, kBanLineMalformed, "", 0},
      {"- bob\0mallory"sv, 0, kBanLineMalformed, "", 0},
      {"- bob\0"sv, 0, kBanLineMalformed, "", 0},
      {"- bob \0"sv, 0, kBanLineMalformed, "", 0},
      {"2008/00/15 12:00:00 alice mallory", 0, kBanLineMalformed, "", 0},
      {"2008/00/15 12:00:00 alice\tx", 0, kBanLineMalformed, "", 0},
      {"2008/00/15 12:00:00 alice\0x"sv, 0, kBanLineMalformed, "", 0},
      {"2008/00/15 12:00:00 ali\0ce"sv, 0, kBanLineMalformed, "", 0},
      // Blanks alone after the name are no text; a carriage return ends the line.
      {"- bob \t ", 0, kBanLineAccepted, "bob", 0},
      {"- bob\r\0mallory"sv, 0, kBanLineAccepted, "bob", 0},
  };
  for (const Case& c : cases) {
    BanListEntry entry{};
    std::string why;
    const BanLineResult result = ParseBanLine(c.line, c.now, &entry, &why);
    EXPECT_EQ(result, c.result) << '"' << c.line << '"' << " (" << c.line.size() << " bytes)";
    // A reason is given for malformed lines and for no other result, so ignored and expired lines
    // have to leave the text empty.
    EXPECT_EQ(result == kBanLineMalformed, !why.empty()) << c.line;
    // An expired line is still parsed in full, so its name and time are compared as well. For
    // ignored and malformed lines the name and expiry in the table are placeholders and are not
    // looked at.
    if (result == kBanLineAccepted || result == kBanLineExpired) {
      EXPECT_STREQ(entry.name, c.name) << c.line;
      EXPECT_EQ(entry.expiry, c.expiry) << c.line;
    }
  }
}

TEST(BanList, ReadTakesEveryLineEndAndWarnsPerMalformedLine) {
  ScopedTimeZone utc("UTC");
  TempDir dir;
  const std::string path = dir.File("ban.txt");
  // Of the ten lines four become bans: 3, 4, 5 and 10. The line of 600 characters has to be
  // reported once and must not run into the line behind it.
  WriteAll(path,
           "Enter up to 400 accounts to ban\n"          // 1 ignored
           "\n"                                         // 2
           "- perm\n"                                   // 3
           "2030/05/01 08:00:00 crlf\r\n"               // 4
           "2030/05/01 08:00:00 crcrlf\r\r\n"           // 5
           "2008/00/15 12:00:00 expired\r\n"            // 6 silent
           "- toolongaccountname1\n"                    // 7 warning
           "2030/13/01 08:00:00 badmonth\n"             // 8 warning
           + std::string(600, 'x') + "\n"               // 9 warning
           "- last");                                   // 10 no final line end
  BanList list;
  // Put in before the reading to show that a successful Read replaces the list and does not add to
  // it.
  ASSERT_TRUE(list.Record("stale", 0));
  std::vector<BanFileWarning> warnings;
  EXPECT_EQ(list.Read(path.c_str(), kIn2009, &warnings), 4);
  const BanListEntry* entries[BanList::kCapacity];
  ASSERT_EQ(list.Collect(entries, BanList::kCapacity), 4);
  EXPECT_STREQ(entries[0]->name, "perm");
  EXPECT_STREQ(entries[1]->name, "crlf");
  EXPECT_STREQ(entries[2]->name, "crcrlf");
  EXPECT_STREQ(entries[3]->name, "last");
  EXPECT_EQ(list.Find("stale"), nullptr);
  EXPECT_EQ(list.Find("expired"), nullptr);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].line, 7);
  EXPECT_EQ(warnings[1].line, 8);
  EXPECT_EQ(warnings[2].line, 9);
  // Lines were dropped: the file no longer matches the list.
  EXPECT_TRUE(list.Changed());
  // Collect stops at its capacity.
  EXPECT_EQ(list.Collect(entries, 2), 2);
}

// A carriage return that no line feed follows ends a line: a CR inside a line no longer cuts
// off what follows it, and a file with CR-only line ends is read line by line. Every line
// that is no ban comes back in the rewrite; the header and blank lines come back once, anew.
TEST(BanList, ALoneCarriageReturnEndsALineAndTheRewriteKeepsEveryLine) {
  ScopedTimeZone utc("UTC");
  // The exact header that Write puts in front. It is compared as a whole, so a change to its
  // wording in the ban list has to be made here too.
  const std::string header =
      "Enter up to 400 accounts to ban from the server along with the date/time when their ban "
      "is to be\nrevoked.  Enter a - rather than the date/time for accounts that are to be "
      "permanently banned.\nTime is 24 hour and is the server's local time.\n\nYYYY/MM/DD "
      "HH:MM:SS account\n\n";
  // The same header with each line feed turned into a carriage return. Read has to recognise its
  // lines in this form too, or they would be kept as notes and appear a second time below the new
  // header.
  std::string crHeader = header;
  for (char& c : crHeader) c = c == '\n' ? '\r' : c;
  const struct {
    const char* what;
    std::string in;
    std::vector<std::string> bans;
    int warnings;
    std::string out;  // after the header
  } cases[] = {
      {"a CR inside a line", "- kate\revil", {"kate"}, 0, "- kate\nevil\n"},
      {"CR-only line ends", "- ann\r- ben\r- cid\r", {"ann", "ben", "cid"}, 0,
       "- ann\n- ben\n- cid\n"},
      {"text-mode line ends of Windows", "2030/05/01 08:00:00 dora\r\r\n- eve\r\n",
       {"dora", "eve"}, 0, "2030/05/01 8:00:00 dora\r\n- eve\n"},
      {"a malformed line between CRs", "- fay\r\n- bad,name\r- gus\n", {"fay", "gus"}, 1,
       "- fay\n- bad,name\n- gus\n"},
      {"notes split by a CR", "notes\rmore notes\n- ian\n", {"ian"}, 0,
       "notes\nmore notes\n- ian\n"},
      {"a header written with CR ends", crHeader + "- hal\r", {"hal"}, 0, "- hal\n"},
      {"blank lines of CRs", "\r\r- jo\r \r\n", {"jo"}, 0, "- jo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("ban.txt");
    WriteAll(path, c.in);
    BanList list;
    std::vector<BanFileWarning> warnings;
    EXPECT_EQ(list.Read(path.c_str(), kIn2009, &warnings), static_cast<int>(c.bans.size()));
    EXPECT_EQ(static_cast<int>(warnings.size()), c.warnings);
    const BanListEntry* entries[BanList::kCapacity];
    std::vector<std::string> bans;
    // Collect runs again on each pass and fills the same array; the list does not change in
    // between, so the bound stays the same.
    for (int i = 0; i < list.Collect(entries, BanList::kCapacity); ++i) bans.push_back(entries[i]->name);
    EXPECT_EQ(bans, c.bans);
    ASSERT_TRUE(list.Write(path.c_str()));
    const std::string written = ReadAll(path);
    // Write makes its own line ends for bans: LF after a permanent one, CR LF after a dated one.
    // It also writes the hour without padding, so "08:00:00" comes back as "8:00:00".
    EXPECT_EQ(written, header + c.out);
    // What was written reads back the same, and its rewrite changes nothing.
    BanList back;
    // The rewritten file has to be a fixed point: reading it gives as many bans and kept lines,
    // and writing it again gives the same bytes. Otherwise the file would change a little at each
    // start.
    EXPECT_EQ(back.Read(path.c_str(), kIn2009), static_cast<int>(c.bans.size()));
    EXPECT_EQ(back.KeptLines(), list.KeptLines());
    ASSERT_TRUE(back.Write(path.c_str()));
    EXPECT_EQ(ReadAll(path), written);
  }
}

// A missing file returns 0 and leaves the list alone, unlike a readable file, which replaces it.
// That the 400 places then reach up to user399 shows that "kept" was cleared out first; had it
// stayed, there would have been room for 399 names.
TEST(BanList, MissingFileKeepsTheListAndFiveHundredLinesGiveFourHundred) {
  TempDir dir;
  BanList list;
  ASSERT_TRUE(list.Record("kept", 0));
  EXPECT_EQ(list.Read(dir.File("none.txt").c_str(), 0), 0);
  EXPECT_NE(list.Find("kept"), nullptr);

  std::string text;
  for (int i = 0; i < 500; ++i) text += "- user" + std::to_string(i) + "\n";
  WriteAll(dir.File("ban.txt"), text);
  EXPECT_EQ(list.Read(dir.File("ban.txt").c_str(), 0), BanList::kCapacity);
  EXPECT_EQ(list.Count(), BanList::kCapacity);
  EXPECT_NE(list.Find("user399"), nullptr);
  EXPECT_EQ(list.Find("user400"), nullptr);
}

// What the operator wrote and the reading could not take stays in the file where it was, byte
// for byte, and never turns into a ban of the word it starts with.
TEST(BanList, UnreadableLinesBanNobodyAndStayInTheFileWhereTheyWere) {
  ScopedTimeZone utc("UTC");
  TempDir dir;
  const std::string path = dir.File("ban.txt");
  // Each entry starts with a word that would make a valid name if the parser cut the line short.
  // The length 11 covers "- dave", the NUL and "evil"; without it the string would end at the NUL
  // and become a proper ban of dave.
  const std::string unreadable[] = {
      "- bob trailing words",
      "- carol\tnote",
      std::string("- dave\0evil", 11),
      "2030/05/01 08:00:00 erin x",
      "- bad,name",
  };
  std::string text = "My notes\n";  // no ban line: no warning, but kept too
  text += "- first\n";
  // The second unreadable line ends in CR LF and the first in LF, to show below that a kept line
  // also keeps its own line end.
  text += unreadable[0] + "\n" + unreadable[1] + "\r\n";
  text += "- middle\n";
  text += unreadable[2] + "\n" + unreadable[3] + "\n" + unreadable[4] + "\n";
  text += "- last\n";
  WriteAll(path, text);
  // Logging has to be on for the warnings to appear on stdout. The capture ends and the command
  // line is reset before the first ASSERT, so that a failure there cannot leave either in place
  // for later tests.
  gCommandLine.logging = true;
  testing::internal::CaptureStdout();
  BanList list;
  std::vector<BanFileWarning> warnings;
  EXPECT_EQ(list.Read(path.c_str(), kIn2009, &warnings), 3);
  const std::string log = testing::internal::GetCapturedStdout();
  ResetCommandLine();
  const BanListEntry* entries[BanList::kCapacity];
  ASSERT_EQ(list.Collect(entries, BanList::kCapacity), 3);
  EXPECT_STREQ(entries[0]->name, "first");
  EXPECT_STREQ(entries[1]->name, "middle");
  EXPECT_STREQ(entries[2]->name, "last");
  for (const char* prefix : {"bob", "carol", "dave", "erin", "bad"}) {
    EXPECT_EQ(list.Find(prefix), nullptr) << prefix;
  }
  ASSERT_EQ(warnings.size(), 5u);
  const int lines[] = {3, 4, 6, 7, 8};
  for (size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_EQ(warnings[i].line, lines[i]);
    EXPECT_NE(log.find("WARNING:\tban.txt line " + std::to_string(lines[i]) + " ignored"),
              std::string::npos)
        << log;
  }
  // Five unreadable lines and the note. The header and blank lines do not count as kept.
  EXPECT_EQ(list.KeptLines(), 6);
  EXPECT_FALSE(list.Changed());  // nothing was dropped

  ASSERT_TRUE(list.Write(path.c_str()));
  const std::string written = ReadAll(path);
  // The last words of the header and the blank line after it. What follows is the body, which has
  // to equal the text that was read, order and line ends included.
  const std::string headerEnd = "HH:MM:SS account\n\n";
  const size_t body = written.find(headerEnd);
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(written.substr(body + headerEnd.size()),
            "My notes\n- first\n" + unreadable[0] + "\n" + unreadable[1] + "\r\n" + "- middle\n" +
                unreadable[2] + "\n" + unreadable[3] + "\n" + unreadable[4] + "\n" + "- last\n");
  // Read again, the same lines are refused the same way, and a rewrite changes nothing.
  BanList again;
  std::vector<BanFileWarning> warnedAgain;
  EXPECT_EQ(again.Read(path.c_str(), kIn2009, &warnedAgain), 3);
  EXPECT_EQ(warnedAgain.size(), 5u);
  ASSERT_TRUE(again.Write(path.c_str()));
  EXPECT_EQ(ReadAll(path), written);
  // A ban recorded later goes into the first free entry; the kept lines stay where they were.
  ASSERT_TRUE(again.Record("newcomer", 0));
  ASSERT_TRUE(again.Write(path.c_str()));
  EXPECT_EQ(ReadAll(path), written + "- newcomer\n");
}

// The lines from user400 to user499 find no room in the list, but they are still the operator's
// bans. Write has to put them back as text, or one save would delete a hundred of them.
TEST(BanList, LinesBehindTheFourHundredthBanStayInTheFile) {
  TempDir dir;
  const std::string path = dir.File("ban.txt");
  std::string text;
  for (int i = 0; i < 500; ++i) text += "- user" + std::to_string(i) + "\n";
  WriteAll(path, text);
  BanList list;
  EXPECT_EQ(list.Read(path.c_str(), 0), BanList::kCapacity);
  ASSERT_TRUE(list.Write(path.c_str()));
  BanList back;
  EXPECT_EQ(back.Read(path.c_str(), 0), BanList::kCapacity);
  EXPECT_NE(ReadAll(path).find("- user499\n"), std::string::npos);
}

TEST(BanList, TheFileKeepsItsModeAndACrashedWritesLeftoversGoAtTheNextRead) {
  TempDir dir;
  const std::string path = dir.File("ban.txt");
  // Returns the permission bits alone; the mask 07777 strips the file type that st_mode also
  // holds.
  auto modeOf = [](const std::string& p) {
    struct stat info {};
    EXPECT_EQ(stat(p.c_str(), &info), 0);
    return info.st_mode & 07777;
  };
  BanList list;
  ASSERT_TRUE(list.Record("bob", 0));
  ASSERT_TRUE(list.Write(path.c_str()));
  EXPECT_EQ(modeOf(path), 0644u);  // as a new file is made, not the temporary file's 0600
  // 0640 differs from the mode of the new file above, so the next check can tell a mode that was
  // kept from one that was set afresh.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(list.Write(path.c_str()));
  EXPECT_EQ(modeOf(path), 0640u);

  // A leftover is known by the full list file name followed by ".tmp" and a suffix. "banners.txt"
  // shares just the letters "ban", so it guards against a clean-up that matches too loosely and
  // removes the operator's files.
  WriteAll(dir.File("ban.txt.tmpAb12Cd"), "half a list");
  WriteAll(dir.File("banners.txt"), "the operator's");
  BanList next;
  EXPECT_EQ(next.Read(path.c_str(), 0), 1);
  EXPECT_FALSE(fs::exists(dir.File("ban.txt.tmpAb12Cd")));
  EXPECT_TRUE(fs::exists(dir.File("banners.txt")));
}

TEST(BanList, WritesHeaderAndLinesAndReadsThemBack) {
  ScopedTimeZone utc("UTC");
  TempDir dir;
  const std::string path = dir.File("ban.txt");
  BanList list;
  ASSERT_TRUE(list.Record("bob", 0));
  // This date is long past, yet Record takes it and Write writes it. It is the reading with a
  // known current time that leaves expired bans out.
  ASSERT_TRUE(list.Record("alice", kJanuary2008Noon));
  ASSERT_TRUE(list.Write(path.c_str()));
  // A successful Write clears the changed mark, since list and file agree again.
  EXPECT_FALSE(list.Changed());
  const std::string expected =
      "Enter up to 400 accounts to ban from the server along with the date/time when their ban "
      "is to be\nrevoked.  Enter a - rather than the date/time for accounts that are to be "
      "permanently banned.\nTime is 24 hour and is the server's local time.\n\nYYYY/MM/DD "
      "HH:MM:SS account\n\n"
      "- bob\n"
      "2008/00/15 12:00:00 alice\r\n";
  EXPECT_EQ(ReadAll(path), expected);

  BanList again;
  EXPECT_EQ(again.Read(path.c_str(), 0), 2);
  EXPECT_FALSE(again.Changed());  // the header and blank lines are no drop
  ASSERT_NE(again.Find("alice"), nullptr);
  EXPECT_EQ(again.Find("alice")->expiry, kJanuary2008Noon);
  // Once expired the entry is not read back, so the next write drops it.
  EXPECT_EQ(again.Read(path.c_str(), kIn2009), 1);
  ASSERT_TRUE(again.Write(path.c_str()));
  EXPECT_EQ(ReadAll(path).find("alice"), std::string::npos);
  // Only the list file is left in the folder.
  int files = 0;
  // A temporary file left behind by one of the writes would raise this count above 1.
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// Guards the daylight saving conversion. Reading 12:00 as standard time would give 11:00 UTC, 3600
// seconds too late, and the next write would then show 13:00. Three rounds of reading and writing
// would make such a drift add up.
TEST(BanList, SummerExpiryRoundTripsInBerlin) {
  ScopedTimeZone berlin("Europe/Berlin");
  TempDir dir;
  const std::string path = dir.File("ban.txt");
  // 15 July 2030, 10:00:00 UTC = 12:00:00 summer time in Berlin.
  constexpr uint32_t kJuly2030 = 1910340000u;
  BanList list;
  ASSERT_TRUE(list.Record("carol", kJuly2030));
  ASSERT_TRUE(list.Write(path.c_str()));
  EXPECT_NE(ReadAll(path).find("2030/06/15 12:00:00 carol\r\n"), std::string::npos);
  for (int round = 0; round < 3; ++round) {
    BanList back;
    ASSERT_EQ(back.Read(path.c_str(), 0), 1);
    EXPECT_EQ(back.Find("carol")->expiry, kJuly2030) << round;
    ASSERT_TRUE(back.Write(path.c_str()));
  }
}

// The service's names run to 19 characters, the file's reading takes 16: only names the
// reading accepts are recorded, so every written ban comes back on the next start.
TEST(BanList, OnlyNamesTheReadingAcceptsAreRecordedAndAllComeBack) {
  ScopedTimeZone utc("UTC");
  TempDir dir;
  const std::string path = dir.File("ban.txt");
  const struct {
    const char* name;
    bool recorded;
    const char* warning;  // null: none
  } cases[] = {
      {"sixteen_chars_ok", true, nullptr},
      {"seventeen_chars_x", false, "longer than 16 characters"},
      {"nineteen_characters", false, "longer than 16 characters"},
      {"semi,colon", false, "character that is not allowed"},
      {"pct%s", false, "character that is not allowed"},
      {"new\nline", false, "character that is not allowed"},
      {"a", true, nullptr},
  };
  gCommandLine.logging = true;  // the WARNING lines are looked at
  BanList list;
  int recorded = 0;
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(list.Record(c.name, c.recorded ? 0 : kJanuary2008Noon), c.recorded) << c.name;
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.warning) {
      EXPECT_NE(out.find("WARNING:"), std::string::npos) << c.name;
      EXPECT_NE(out.find(c.warning), std::string::npos) << c.name;
      // A refused raw name never reaches the log, where it could forge a line.
      if (std::string(c.warning).find("allowed") != std::string::npos) {
        EXPECT_EQ(out.find(c.name), std::string::npos) << c.name;
      }
    } else {
      EXPECT_EQ(out.find("WARNING:"), std::string::npos) << c.name;
    }
    // The bool adds 0 or 1, so the total is the number of rows that expect success, here 2.
    recorded += c.recorded;
  }
  ASSERT_EQ(list.Count(), recorded);
  ASSERT_TRUE(list.Write(path.c_str()));
  BanList back;
  std::vector<BanFileWarning> warnings;
  EXPECT_EQ(back.Read(path.c_str(), 0, &warnings), recorded);
  EXPECT_TRUE(warnings.empty());
  // The refused names are looked up as well, so a name that had been shortened and recorded under
  // other text does not pass for the original.
  for (const auto& c : cases) EXPECT_EQ(back.Find(c.name) != nullptr, c.recorded) << c.name;
  ResetCommandLine();
}

TEST(BanList, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  BanList list;
  ASSERT_TRUE(list.Record("bob", 0));
  // The target is a folder: the rename fails and the folder stays as it was.
  const std::string folder = dir.File("ban.txt");
  // A folder under the list's name, with a file inside, makes the final rename fail, because a
  // plain file cannot be renamed over a directory. By then the new text has been prepared, so this
  // is the step where a temporary file could be left over.
  fs::create_directory(folder);
  WriteAll(folder + "/inside", "x");
  EXPECT_FALSE(list.Write(folder.c_str()));
  // The changed mark stays set after a failed write, so a later save still knows that the ban is
  // not on disk.
  EXPECT_TRUE(list.Changed());
  EXPECT_EQ(ReadAll(folder + "/inside"), "x");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
  // A folder that does not exist.
  EXPECT_FALSE(list.Write(dir.File("missing/ban.txt").c_str()));
}

TEST(BanList, RecordReusesTheEntryAndStopsWhenFull) {
  BanList list;
  ASSERT_TRUE(list.Record("alice", 100));
  ASSERT_TRUE(list.Record("alice", 200));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Find("alice")->expiry, 200u);
  // Starts at 1 because alice already holds one entry; the 399 names added here fill the list to
  // its 400.
  for (int i = 1; i < BanList::kCapacity; ++i) {
    ASSERT_TRUE(list.Record(("u" + std::to_string(i)).c_str(), 0));
  }
  EXPECT_FALSE(list.Record("onemore", 0));
  EXPECT_TRUE(list.Record("alice", 0));  // present: still updated
  EXPECT_EQ(list.Find("alice")->expiry, 0u);
  EXPECT_TRUE(list.IsBanned("alice", 12345));
  // The list is still full, so this too is an update of an existing entry. The ban covers second
  // 1000 itself and ends at 1001, while alice's expiry of 0 holds at 12345 as a permanent ban.
  ASSERT_TRUE(list.Record("u1", 1000));
  EXPECT_TRUE(list.IsBanned("u1", 1000));
  EXPECT_FALSE(list.IsBanned("u1", 1001));
  EXPECT_FALSE(list.IsBanned("nobody", 0));
}

// Records what PendingBans sends out: names submitted as bans, and names whose user information is
// asked for. The list and both vectors stand before pending, so they exist before it and are
// destroyed after it. The callbacks hold this object's address, so a fixture must not be copied or
// moved.
struct PendingFixture {
  BanList list;
  std::vector<std::string> submitted;
  std::vector<std::string> asked;
  PendingBans pending{&list,
                      {[this](const char* name) { submitted.push_back(name); },
                       [this](const char* name) { asked.push_back(name); }}};
};

// Follows three bans through the queue, one at a time: a ban is submitted, a list change leads to
// a request for user information, and that answer records the ban and submits the next. Queue
// takes the name, the number of days and the current tick. At most three can wait, and 0 days
// means permanent.
TEST(PendingBans, QueueSubmitsTheFirstAndDropsTheFourth) {
  PendingFixture f;
  EXPECT_TRUE(f.pending.Queue("a_name_longer_than_fifteen", 2, 0));
  EXPECT_TRUE(f.pending.Queue("second", 0, 0));
  EXPECT_TRUE(f.pending.Queue("third", 0, 0));
  EXPECT_FALSE(f.pending.Queue("fourth", 0, 0));
  EXPECT_EQ(f.pending.Count(), 3);
  // Queue cuts the name to its first 15 characters and submits just the ban at the front; the
  // other two have to wait for their turn.
  ASSERT_EQ(f.submitted, std::vector<std::string>{"a_name_longer_t"});

  // The game start's own list answer asks for nothing.
  f.pending.OnBanListChanged(true);
  EXPECT_TRUE(f.asked.empty());
  f.pending.OnBanListChanged(false);
  EXPECT_EQ(f.asked, std::vector<std::string>{"a_name_longer_t"});

  constexpr time_t kNow = 1000000;
  f.pending.OnUserInfo(kNow, 10);
  ASSERT_NE(f.list.Find("a_name_longer_t"), nullptr);
  // The expiry counts from the time passed with the answer: 1000000 + 2 * 86400 = 1172800.
  EXPECT_EQ(f.list.Find("a_name_longer_t")->expiry, kNow + 2 * 86400);
  EXPECT_EQ(f.submitted, (std::vector<std::string>{"a_name_longer_t", "second"}));

  // A failed look-up drops the ban and sends the next.
  f.pending.OnUserInfoFailed(20);
  EXPECT_EQ(f.list.Find("second"), nullptr);
  EXPECT_EQ(f.submitted.back(), "third");
  f.pending.OnUserInfo(kNow, 30);
  EXPECT_EQ(f.list.Find("third")->expiry, 0u);
  EXPECT_EQ(f.pending.Count(), 0);
  // Answers with nothing pending change nothing.
  f.pending.OnUserInfo(kNow, 40);
  f.pending.OnBanListChanged(false);
  // The first and the third ban; the second was dropped when its look-up failed.
  EXPECT_EQ(f.list.Count(), 2);
  EXPECT_EQ(f.asked.size(), 1u);
}

TEST(PendingBans, UnansweredBanIsRecordedAfterThirtySecondsAcrossTheTickWrap) {
  PendingFixture f;
  // The start lies 4096 ms before the 32-bit tick returns to 0. After 30000 ms the tick is
  // therefore 25904, smaller than the start, so elapsed time has to be taken as an unsigned
  // difference; comparing the ticks directly would give the wrong answer.
  const uint32_t start = 0xFFFFF000u;  // the millisecond tick wraps during the wait
  ASSERT_TRUE(f.pending.Queue("lost", 1, start));
  ASSERT_TRUE(f.pending.Queue("next", 0, start));
  f.pending.Update(500, start + PendingBans::kAnswerTimeoutMs - 1);
  EXPECT_EQ(f.pending.Count(), 2);
  EXPECT_EQ(f.list.Count(), 0);
  f.pending.Update(500, start + PendingBans::kAnswerTimeoutMs);
  EXPECT_EQ(f.pending.Count(), 1);
  ASSERT_NE(f.list.Find("lost"), nullptr);
  // Without an answer the service's time is not known, so the expiry counts from the time given to
  // Update: 500 + 86400 = 86900.
  EXPECT_EQ(f.list.Find("lost")->expiry, 500u + 86400u);
  EXPECT_EQ(f.submitted.back(), "next");
  // The next ban's wait starts at its own submission.
  f.pending.Update(500, start + PendingBans::kAnswerTimeoutMs + 1000);
  // "next" was queued at the same tick as "lost". Had its wait been counted from there, it would
  // be over by now and the queue would be empty.
  EXPECT_EQ(f.pending.Count(), 1);
}

// The one name rule of the ban file and of the lists sent to the service: the same bytes, and
// the file alone limits the length to 16.
TEST(BanListName, OneByteRuleForTheFileAndTheServicesList) {
  // The file's rule is the list's rule plus the length limit, so no row may have fileName true
  // with listName false. The last row holds the punctuation that is allowed; comma, double quote,
  // equals sign and percent sign are missing from it because they are refused.
  const struct {
    const char* name;
    bool listName;
    bool fileName;
  } cases[] = {
      {"alice", true, true},
      {"sixteen_chars_ok", true, true},
      {"seventeen_chars_x", true, false},
      {"", false, false},
      {"two words", false, false},
      {"a,b", false, false},
      {"quo\"te", false, false},
      {"key=value", false, false},
      {"per%cent", false, false},
      {"tab\there", false, false},
      {"del\x7f", false, false},
      {"high\xc3\xa9", false, false},
      {"~!#$&'()*+-./:;<>?@[]^_`{|}", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBanListName(c.name), c.listName) << c.name;
    EXPECT_EQ(IsBanFileName(c.name), c.fileName) << c.name;
  }
  // A null name is refused like an empty one, so callers may pass a missing name without a check
  // of their own.
  EXPECT_FALSE(IsBanListName(nullptr));
  EXPECT_FALSE(IsBanFileName(nullptr));
}

}  // namespace
}  // namespace ban_list_test
