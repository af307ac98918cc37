/*
 * Feeds hand-encoded admin and chat messages to the server's handlers and checks the answers,
 * bans, removals, level changes and log lines that follow. Command and Encode build the bytes;
 * Send15 and Send147 wrap them as a received packet and call the handler for a given sender.
 * AdminFixture replaces outside services with lambdas that write into its own lists, and Replies
 * takes the recorded sends. Tests move time by hand, and a kick's removal or a vote's end shows
 * only at the next Update or AdminCommands_NetTick. The last test drives the same fixture from a
 * script.
 */
#include "server/match/admin_commands.h"

#include <gtest/gtest.h>

#include <deque>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "host/time_source.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_managers.h"
#include "net/wire/bit_stream.h"
#include "net/game/net_chat.h"
#include "net/link/net_sender.h"
#include "server/base/command_line.h"
#include "server/match/chat_message_handler.h"
#include "server/match/vote_state.h"
#include "server/online/online_server.h"
#include "server_test_tick.h"
#include "support/online_test_support.h"
#include "support/recorded_messages.h"

namespace admin_commands_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A received message as the session hands it over: only its own bytes can be read.
BitStream Received(const Bytes& body) {
  // A packet is the CRC-32 of the body, low byte first, followed by the body. LoadPacket has to
  // accept it, so the checksum must be computed over exactly these body bytes.
  Bytes packet(4 + body.size());
  const uint32_t crc = RQ::Crc32Buffer(body.data(), static_cast<std::ptrdiff_t>(body.size()), 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(crc >> (8 * i));
  // An empty body may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!body.empty()) std::memcpy(packet.data() + 4, body.data(), body.size());
  BitStream stream;
  EXPECT_TRUE(stream.LoadPacket(packet.data(), static_cast<int>(packet.size())));
  return stream;
}

// Runs the writer on a new stream and copies out the whole bytes it filled, so the result outlives
// the stream.
template <typename Write>
Bytes Encode(Write write) {
  BitStream s;
  write(s);
  return Bytes(s.GetData(), s.GetData() + s.GetByteLength());
}

// Writes the subcommand byte, then the target's player index, then the text, in the order the
// handler reads them. A negative target or a null text leaves that field out altogether; an empty
// text is still written as a string.
Bytes Command(uint8_t sub, const char* text = nullptr, int target = -1) {
  return Encode([&](BitStream& s) {
    s.WriteBits(static_cast<uint32_t>(sub), 8);
    if (target >= 0) s.WriteBits(static_cast<uint32_t>(target), 8);
    if (text != nullptr) s.WriteString(text);
  });
}

// The owner's player index fills the top byte and the serial the lower 24 bits: owner 3 with
// serial 23 gives 0x03000017.
uint32_t NetId(int owner, int serial) { return (static_cast<uint32_t>(owner) << 24) | serial; }

// The online library's millisecond tick as the fixture sets it: every change moves the
// program's clock there.
class AdminTestTick {
 public:
  // Assigns in the body, when clock_ is already constructed, so that the start value reaches the
  // clock as well as ms_.
  explicit AdminTestTick(uint32_t start) { *this = start; }
  AdminTestTick& operator=(uint32_t ms) {
    ms_ = ms;
    server_test::SetSdkTickForward(clock_, ms);
    return *this;
  }
  // The sum is taken in 32 bits and wraps past 0xFFFFFFFF, which the wrap test relies on.
  AdminTestTick& operator+=(uint32_t ms) { return *this = ms_ + ms; }
  operator uint32_t() const { return ms_; }

 private:
  online_test::ManualClock clock_;
  uint32_t ms_ = 0;
};

// The server's side of one hosted game: an avatar table, the recorded sends, and fakes for the
// lobby's accounts, the ban queue, the level change and the client removal.
class AdminFixture : public testing::Test {
 protected:
  void SetUp() override {
    // The session's managers without the server's makers: the fixture's own command object,
    // chat and vote stand in for them.
    savedMakers = InstalledNetManagerMakers();
    InstallNetManagerMakers({});
    CreateNetManagers();
    ASSERT_NE(GetAvatarManager(), nullptr);
    GetAvatarManager()->Reset();
    recording = std::make_unique<test_support::MessageRecording>();
    ResetCommandLine();
    // The log-in tests compare captured output, so logging is switched on again after each
    // ResetCommandLine.
    gCommandLine.logging = true;
    ResetAdminServices();
    // Failed log-ins are counted outside the fixture, so counts left by an earlier test could lock
    // an account here.
    ResetAdminLoginLimits();
    AdminServices s;
    // The pointer leads into the fixture's own string, so a test can change the password between
    // messages without installing the services again.
    s.adminPassword = [this] { return password.c_str(); };
    // Null stands for a player without a lobby account, the case that Join without a persona sets
    // up.
    s.peerPersona = [this](int32_t index) -> const char* {
      auto it = personas.find(index);
      return it == personas.end() ? nullptr : it->second.c_str();
    };
    // Recorded as account and days joined by a slash, for example "victimacct/1".
    s.queueBan = [this](const char* account, uint32_t days) {
      bans.push_back(std::string(account) + "/" + std::to_string(days));
      return true;
    };
    // Hands out the fixture's own array, so a test can fill the records beforehand and the counts
    // last from one ban to the next.
    s.offenceRecords = [this] { return offences; };
    s.changeLevel = [this](const char* level) { levels.push_back(level); };
    s.removeClient = [this](int32_t index) { removed.push_back(index); };
    InstallAdminServices(std::move(s));
    ConnectVoteState(vote);
    SetVoteState(&vote);
    // Stands in for the text filter: it notes the line and its key and answers nothing by itself.
    // A test replies later through OnFilterReply with a key from TakeFilterKey.
    chat.SetFilterRequestHook([this](const char* text, uint32_t key) {
      filterRequests.push_back(text);
      filterKeys.push_back(key);
      return static_cast<int32_t>(filterKeys.size());
    });
  }
  void TearDown() override {
    // The vote is a member of the fixture, so the global pointer to it has to go before the
    // fixture does.
    SetVoteState(nullptr);
    // The kicks still pending find their players gone once their grace runs out.
    GetAvatarManager()->Reset();
    // Update acts on a kick only after the grace has passed, so time is moved first. A kick left
    // pending would carry over into the next test.
    tick += AdminCommandManager::kKickGraceMs;
    AdminCommandManager::Update();
    EXPECT_EQ(AdminCommandManager::PendingKicks(), 0);
    ResetAdminServices();
    ResetAdminLoginLimits();
    recording.reset();
    ResetCommandLine();
    DestroyNetManagers();
    InstallNetManagerMakers(savedMakers);
  }
  NetManagerMakers savedMakers;
  std::unique_ptr<test_support::MessageRecording> recording;

  // Puts a player in the avatar table with a serial of 20 plus his index, so index 1 gets net id
  // 0x01000015. The persona is stored by index and stays after the avatar leaves; a later player
  // at that index inherits it unless it is erased.
  ServerAvatar* Join(int index, const char* name, const char* persona = nullptr) {
    if (persona != nullptr) personas[index] = persona;
    return GetAvatarManager()->AddAvatar(NetId(index, 20 + index), name, 1);
  }
  void Send15(int sender, const Bytes& body) {
    BitStream s = Received(body);
    ServerCommandHandler(sender, s, &object);
  }
  void Send147(int sender, const Bytes& body) {
    BitStream s = Received(body);
    ChatMessageHandler(sender, s, &chat);
  }
  // The subcommands sent since the last call, with their masks.
  std::vector<std::pair<int, PeerMask>> Replies() {
    std::vector<std::pair<int, PeerMask>> out;
    for (const SentMessage& m : test_support::RecordedMessages()) {
      if (m.messageId == kNetMessageAdminCommand && !m.bytes.empty()) out.push_back({m.bytes[0], m.mask});
    }
    test_support::RecordedMessages().clear();
    return out;
  }

  AdminTestTick tick{100000};
  std::string password = "sesame";
  std::map<int, std::string> personas;
  std::vector<std::string> bans;
  BanOffenceRecord offences[kBanOffenceRecords] = {};
  std::vector<std::string> levels;
  std::vector<int> removed;
  VoteState vote;
  AdminCommandManager object;
  NetChat chat;
  std::vector<std::string> filterRequests;
  // The keys of the requests not answered yet, oldest first (the service answers in order).
  std::deque<uint32_t> filterKeys;
  // Hands out each key once, oldest first, and 0 when no request is waiting.
  uint32_t TakeFilterKey() {
    if (filterKeys.empty()) return 0;
    const uint32_t key = filterKeys.front();
    filterKeys.pop_front();
    return key;
  }
};

using SubList = std::vector<std::pair<int, PeerMask>>;

TEST_F(AdminFixture, OffenceTableCountsPerAccountAndStopsWhenFull) {
  // The table object works on the array it is given, and the names acct0 to acct31 use up all its
  // records.
  BanOffenceTable table(offences);
  for (int i = 0; i < kBanOffenceRecords; ++i) table.AddOffence(("acct" + std::to_string(i)).c_str());
  table.AddOffence("acct3");
  EXPECT_EQ(table.GetCount("acct3"), 2);
  // A 33rd name is not recorded; the known ones still count.
  table.AddOffence("latecomer");
  EXPECT_EQ(table.GetCount("latecomer"), 0);
  table.AddOffence("acct31");
  EXPECT_EQ(table.GetCount("acct31"), 2);
  // Names compare on their first 16 characters.
  BanOffenceRecord fresh[kBanOffenceRecords] = {};
  BanOffenceTable cut(fresh);
  // The name has 19 characters and is kept as its first 16, "abcdefghijklmnop". The 15-character
  // name below is a different one, so a shared beginning alone does not match.
  cut.AddOffence("abcdefghijklmnopXYZ");
  EXPECT_EQ(cut.GetCount("abcdefghijklmnop"), 1);
  EXPECT_EQ(cut.GetCount("abcdefghijklmno"), 0);
}

TEST_F(AdminFixture, FullOffenceTableBansNewAccountsForOneDayEveryTime) {
  // Fills every record with other names, so the victim's offences have nowhere to be counted.
  for (int i = 0; i < kBanOffenceRecords; ++i) {
    std::snprintf(offences[i].name, sizeof offences[i].name, "old%d", i);
    offences[i].count = 1;
  }
  // Sets the flag directly and skips the log-in, since only the ban is under test.
  Join(0, "admin")->administrator = 1;
  for (int round = 0; round < 3; ++round) {
    Join(1, "victim", "victimacct");
    Send15(0, Command(kAdminBan, "victim", 1));
    // Takes the victim away so that the next round's Join starts from a new avatar.
    GetAvatarManager()->RemoveByPlayerIndex(1);
  }
  EXPECT_EQ(bans, (std::vector<std::string>{"victimacct/1", "victimacct/1", "victimacct/1"}));
}

TEST_F(AdminFixture, PasswordComparesTwelveCharacters) {
  // Only the first 12 characters of both sides take part: "abcdefghijklmnop" and
  // "abcdefghijklzzzz" both reduce to "abcdefghijkl" and match, while the 11-character
  // "abcdefghijk" does not. An empty configured password refuses everyone, even an empty answer.
  struct Case {
    const char* configured;
    const char* sent;
    int answer;
  };
  const Case cases[] = {
      {"sesame", "sesame", kAdminLoginAccepted},
      {"sesame", "sesamf", kAdminLoginRefused},
      {"sesame", "sesame1", kAdminLoginRefused},
      {"sesame", "", kAdminLoginRefused},
      {"", "", kAdminLoginRefused},
      {"abcdefghijklmnop", "abcdefghijkl", kAdminLoginAccepted},
      {"abcdefghijklmnop", "abcdefghijklzzzz", kAdminLoginAccepted},
      {"abcdefghijkl", "abcdefghijk", kAdminLoginRefused},
      // Longer than the field: the start-up warns that a password sharing its first 12 logs in.
      {"admin-secret-9", "admin-secretWRONG", kAdminLoginAccepted},
      {"admin-secret-9", "admin-secre", kAdminLoginRefused},
  };
  int account = 0;
  for (const Case& c : cases) {
    GetAvatarManager()->Reset();
    // An account per case: the failed ones would otherwise lock the next.
    ServerAvatar* me = Join(2, "me", ("account" + std::to_string(account++)).c_str());
    password = c.configured;
    Send15(2, Command(kAdminLogin, c.sent));
    // The answer goes to the sender alone: player index 2 is bit 2 of the mask.
    EXPECT_EQ(Replies(), (SubList{{c.answer, 1u << 2}})) << c.configured << " / " << c.sent;
    EXPECT_EQ(me->administrator, c.answer == kAdminLoginAccepted ? 1 : 0);
  }
}

TEST_F(AdminFixture, LogInChecksTheCommandLinesAdministratorPassword) {
  struct Case {
    std::vector<std::string> arguments;
    const char* sent;
    int answer;
  };
  const Case cases[] = {
      {{"agfx", "-adminpwd:letmein"}, "letmein", kAdminLoginAccepted},
      {{"agfx", "-adminpwd:letmein"}, "letmeout", kAdminLoginRefused},
      {{"agfx"}, "", kAdminLoginRefused},
      {{"agfx", "-adminpwd:"}, "", kAdminLoginRefused},
  };
  for (const Case& c : cases) {
    // Removes the fixture's password lambda, so the log-in has to fall back on the password parsed
    // from the command line.
    ResetAdminServices();
    ResetCommandLine();
    gCommandLine.logging = true;
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& a : c.arguments) storage.emplace_back(a.begin(), a.end() + 1);
    // argv needs writable text, so the pointers lead into the character buffers in storage, which
    // has to outlive the parse.
    for (auto& a : storage) argv.push_back(a.data());
    ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    GetAvatarManager()->Reset();
    Join(1, "someone");
    testing::internal::CaptureStdout();
    Send15(1, Command(kAdminLogin, c.sent));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Replies(), (SubList{{c.answer, 1u << 1}})) << c.arguments.size() << c.sent;
    // An empty password is found in any text, so the search of the log would fail for no reason.
    if (c.sent[0] != 0) {
      EXPECT_EQ(log.find(c.sent), std::string::npos) << "password logged";
    }
  }
}

// One log-in attempt and what it must give: the answer to the sender, whether the password
// was compared at all, and the log line it adds (null: none).
struct AdminLoginStep {
  const char* what;
  int sender;
  uint32_t at;  // ms after the first attempt
  const char* sent;
  int answer;
  bool compared;
  const char* logged;
};

// Each %s is filled with the player's name by Run, which then compares the whole captured log with
// the result, so wording, tab and line end all count.
constexpr const char* kAdminLoginLineMismatch =
    "ADMIN:\tPlayer '%s' denied administrator rights. Password does not match\n";
constexpr const char* kAdminLoginLineBurst =
    "ADMIN:\tPlayer '%s' denied administrator rights. Too many failed attempts, further "
    "attempts refused for 30 seconds\n";
constexpr const char* kAdminLoginLineAccepted = "ADMIN:\tAdministrator '%s' has logged in\n";

// Adds a count of how often the password is fetched, which tells a refusal after a comparison from
// one made by the lock without looking at the password.
class AdminLoginFixture : public AdminFixture {
 protected:
  void SetUp() override {
    AdminFixture::SetUp();
    // Only the password service is set here. The tests by account still depend on the personas
    // lambda that the base SetUp installed.
    AdminServices s;
    s.adminPassword = [this] {
      ++compares;
      return password.c_str();
    };
    InstallAdminServices(std::move(s));
  }
  // Plays the steps in order and checks each one's answer, comparison and log. The times count
  // from the tick at the call, not from the step before, and the tick stays at the last step,
  // where a following Run begins.
  void Run(const std::vector<AdminLoginStep>& steps) {
    const uint32_t start = tick;
    for (const AdminLoginStep& step : steps) {
      tick = start + step.at;
      const int before = compares;
      testing::internal::CaptureStdout();
      Send15(step.sender, Command(kAdminLogin, step.sent));
      const std::string log = testing::internal::GetCapturedStdout();
      const ServerAvatar* avatar = GetAvatarManager()->FindByPlayerIndex(step.sender);
      ASSERT_NE(avatar, nullptr) << step.what;
      EXPECT_EQ(Replies(), (SubList{{step.answer, 1u << step.sender}})) << step.what;
      EXPECT_EQ(compares > before, step.compared) << step.what;
      std::string expected;
      if (step.logged != nullptr) {
        char line[256];
        std::snprintf(line, sizeof line, step.logged, avatar->Name());
        expected = line;
      }
      // Compared as a whole, so an attempt that must log nothing fails on any stray line.
      EXPECT_EQ(log, expected) << step.what;
    }
  }

  int compares = 0;
};

TEST_F(AdminLoginFixture, ThreeFailuresLockTheAccountForThirtySecondsAcrossALeaveAndJoin) {
  Join(2, "guesser", "guessacct");
  Join(3, "owner", "owneracct");
  Run({
      {"first failure", 2, 0, "a", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"second failure", 2, 10, "b", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"third failure", 2, 20, "c", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"even the right password, unread", 2, 30, "sesame", kAdminLoginRefused, false,
       kAdminLoginLineBurst},
      {"the burst is logged once", 2, 40, "d", kAdminLoginRefused, false, nullptr},
      {"another account is not held back", 3, 50, "sesame", kAdminLoginAccepted, true,
       kAdminLoginLineAccepted},
  });
  // Leaving and joining again, under another player index and name, keeps the lock.
  GetAvatarManager()->RemoveByPlayerIndex(2);
  // The persona goes with the player, so that from here on only index 6 holds "guessacct".
  personas.erase(2);
  Join(6, "fresh", "guessacct");
  // The first run began at tick 100000, so its third failure came at 100020 and this run starts at
  // 100050. The lock lasts until 130020: at 130019 the right password is still refused, one
  // millisecond later it is accepted.
  Run({
      {"back under another index", 6, 0, "sesame", kAdminLoginRefused, false, nullptr},
      // The lock began with the third failure, 30 ms before this run's start.
      {"last refused moment", 6, 30000 - 30 - 1, "sesame", kAdminLoginRefused, false, nullptr},
      {"open again", 6, 30000 - 30, "sesame", kAdminLoginAccepted, true, kAdminLoginLineAccepted},
  });
}

TEST_F(AdminLoginFixture, TheLockEndsAfterThirtySecondsAndEachLockLogsOneLine) {
  Join(2, "guesser", "guessacct");
  // The third failure at 2 locks until 30002, and the third fresh one at 30004 locks until 60004.
  // Refused attempts during a lock do not extend it, or the one at 30001 would push the end back.
  // The slow failures lie exactly 30000 ms apart and are all still compared.
  Run({
      {"failure 1", 2, 0, "a", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"failure 2", 2, 1, "b", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"failure 3", 2, 2, "c", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"locked", 2, 3, "d", kAdminLoginRefused, false, kAdminLoginLineBurst},
      {"locked to the last millisecond", 2, 30001, "sesame", kAdminLoginRefused, false, nullptr},
      {"three fresh attempts: 1", 2, 30002, "e", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"three fresh attempts: 2", 2, 30003, "f", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"three fresh attempts: 3", 2, 30004, "g", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"a new burst, a new line", 2, 30005, "h", kAdminLoginRefused, false, kAdminLoginLineBurst},
      {"open again", 2, 60004, "sesame", kAdminLoginAccepted, true, kAdminLoginLineAccepted},
      // A success forgets the failures before it.
      {"after success: 1", 2, 60005, "x", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"after success: 2", 2, 60006, "y", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"after success: right", 2, 60007, "sesame", kAdminLoginAccepted, true, kAdminLoginLineAccepted},
      // Failures further apart than the lock never add up to one.
      {"slow typo 1", 2, 100000, "p", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"slow typo 2", 2, 130000, "q", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"slow typo 3", 2, 160000, "r", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"slow typo 4", 2, 190000, "s", kAdminLoginRefused, true, kAdminLoginLineMismatch},
  });
}

TEST_F(AdminLoginFixture, PlayersWithoutALobbyAccountShareOneCount) {
  // Neither player gets a persona, so their failures at 0, 1 and 2 add up to the three that lock
  // both.
  Join(2, "one");
  Join(3, "two");
  Run({
      {"one fails", 2, 0, "a", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"two fails", 3, 1, "b", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"one fails again", 2, 2, "c", kAdminLoginRefused, true, kAdminLoginLineMismatch},
      {"two is held back too", 3, 3, "sesame", kAdminLoginRefused, false, kAdminLoginLineBurst},
  });
}

TEST_F(AdminLoginFixture, TheLockAlsoEndsOnTheDefaultClock) {
  // The lock runs on the online library's tick, which reads the program's time source: a
  // clock installed there, and nothing else, ends it.
  ManualTimeSource clock(5'000'000'000'000);
  SetTimeSource(&clock);
  // Declared after the clock and so destroyed before it: the program never keeps a pointer to a
  // dead clock, even when an assertion leaves the test early.
  struct AdminClockRestore {
    ~AdminClockRestore() { SetTimeSource(nullptr); }
  } restore;
  // The services are installed afresh, here with every player on the one account "acct".
  ResetAdminServices();
  AdminServices s;
  s.adminPassword = [this] {
    ++compares;
    return password.c_str();
  };
  s.peerPersona = [](int32_t) { return "acct"; };
  InstallAdminServices(std::move(s));
  Join(2, "guesser");
  for (const char* guess : {"a", "b", "c"}) Send15(2, Command(kAdminLogin, guess));
  Send15(2, Command(kAdminLogin, "sesame"));
  const SubList answers = Replies();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers.back(), (std::pair<int, PeerMask>{kAdminLoginRefused, 1u << 2}));
  // Four attempts but three comparisons: the right password arrived during the lock and was not
  // read.
  EXPECT_EQ(compares, 3);
  // The time source counts nanoseconds, so the lock's milliseconds are multiplied by a million, in
  // 64 bits to avoid overflow.
  clock.Advance(int64_t{kAdminLoginLockMs} * 1'000'000);
  Send15(2, Command(kAdminLogin, "sesame"));
  EXPECT_EQ(Replies(), (SubList{{kAdminLoginAccepted, 1u << 2}}));
}

TEST_F(AdminFixture, MessagesCutShortOrFromPlayersWithoutAvatarDoNothing) {
  Join(0, "admin")->administrator = 1;
  Join(1, "victim", "victimacct");
  const Bytes kick = Command(kAdminKick, "victim", 1);
  // Every cut of the kick but the whole message.
  for (size_t n = 0; n < kick.size(); ++n) Send15(0, Bytes(kick.begin(), kick.begin() + n));
  // No avatar was added for index 5, so even the right password and a cast vote get no answer.
  Send15(5, Command(kAdminLogin, "sesame"));
  Send15(5, Encode([](BitStream& s) { s.WriteBits(uint32_t{kAdminCastVote}, 8); s.WriteBool(true); }));
  EXPECT_TRUE(Replies().empty());
  // An absent receiving object drops the message.
  BitStream s = Received(kick);
  ServerCommandHandler(0, s, nullptr);
  EXPECT_TRUE(Replies().empty());
  // The whole message still works afterwards, which shows that the cuts failed for their length
  // and not because the administrator or the victim was missing.
  Send15(0, kick);
  EXPECT_EQ(Replies(), (SubList{{kAdminKicked, 1u << 1}}));
}

TEST_F(AdminFixture, KickedPlayerStillThereAfterThreeSecondsIsRemoved) {
  Join(0, "admin")->administrator = 1;
  Join(1, "stays");
  Join(2, "leaves");
  Send15(0, Command(kAdminKick, "stays", 1));
  Send15(0, Command(kAdminKick, "leaves", 2));
  EXPECT_EQ(AdminCommandManager::PendingKicks(), 2);
  // One millisecond short of the grace, when nobody may be removed yet.
  tick += AdminCommandManager::kKickGraceMs - 1;
  AdminCommandManager::Update();
  EXPECT_TRUE(removed.empty());
  GetAvatarManager()->RemoveByPlayerIndex(2);  // this console left as asked
  Join(2, "leaves");                           // and came back with the same id: a new join
  tick += 1;
  // Player 1 is now due. The new player 2 has the net id, index and name of the one who was
  // kicked, so a pending kick matched by these alone would remove him by mistake.
  AdminCommandManager::Update();
  EXPECT_EQ(removed, (std::vector<int>{1}));
  EXPECT_EQ(AdminCommandManager::PendingKicks(), 0);
}

TEST_F(AdminFixture, KickTimerAndVoteSpacingHoldAcrossTheTickWrap) {
  // The tick stands 1001 ms before it wraps to 0, so the grace ends at a smaller number than it
  // began. Only a difference taken in unsigned 32 bits gives the right elapsed time.
  tick = 0xFFFFFFFFu - 1000;
  Join(0, "admin")->administrator = 1;
  Join(1, "victim");
  Send15(0, Command(kAdminKick, "victim", 1));
  tick += AdminCommandManager::kKickGraceMs;  // wraps
  AdminCommandManager::Update();
  EXPECT_EQ(removed, (std::vector<int>{1}));

  tick = 0xFFFFFFFFu - 20000;
  vote.StartVote(VoteState::kMapChange, "182");
  tick += VoteState::kDurationMs;
  vote.Update();
  EXPECT_EQ(vote.GetType(), uint32_t{VoteState::kMapChange}) << "ends only after its deadline";
  // The vote is still running at exactly kDurationMs and ends one millisecond later. With no votes
  // cast it fails.
  tick += 1;
  vote.Update();
  EXPECT_EQ(vote.LastResult(), uint32_t{VoteState::kFailed});
  // Together with the step below this reaches kDurationMs + kSpacingMs after the vote's start, the
  // first moment a new vote is allowed; one millisecond earlier it is still refused.
  tick += VoteState::kSpacingMs - 2;
  EXPECT_FALSE(vote.CanStartVote());
  tick += 1;
  EXPECT_TRUE(vote.CanStartVote());
}

TEST_F(AdminFixture, SessionVoteObjectEndsItsVoteOnTheNetTick) {
  // Takes the fixture's vote out first, so that the session object is the one installed and
  // ticked.
  SetVoteState(nullptr);
  CreateSessionVoteState();
  VoteState* session = GetVoteState();
  ASSERT_NE(session, nullptr);
  CreateSessionVoteState();
  EXPECT_EQ(GetVoteState(), session) << "made once";
  Join(0, "p0");
  Send15(0, Encode([](BitStream& s) {
    s.WriteBits(uint32_t{kAdminCallVote}, 8);
    s.WriteBits(uint32_t{VoteState::kMapChange}, 8);
    s.WriteString("301");
  }));
  Send15(0, Encode([](BitStream& s) { s.WriteBits(uint32_t{kAdminCastVote}, 8); s.WriteBool(true); }));
  tick += VoteState::kDurationMs + 1;
  // A single yes from the only player passes the vote. The tick both ends it and requests the
  // level, with "2_" put before the number.
  AdminCommands_NetTick();
  EXPECT_EQ(levels, (std::vector<std::string>{"2_301"}));
  DestroySessionVoteState();
  EXPECT_EQ(GetVoteState(), nullptr);
  // The tick must also cope with having no vote object at all.
  AdminCommands_NetTick();
}

TEST_F(AdminFixture, FirstVoteNeedsNoWaitEvenAtTickZero) {
  // An end time that merely starts at zero would look like a vote that had just finished at these
  // early ticks, and would block the first real one.
  tick = 0;
  EXPECT_TRUE(vote.CanStartVote());
  tick = 29999;
  EXPECT_TRUE(vote.CanStartVote());
}

TEST_F(AdminFixture, PassingKickVoteKicksTheNamedAvatarNotAnotherOfThatName) {
  Join(0, "caller");
  ServerAvatar* target = Join(1, "twin");
  // A kick vote names its target twice, by player index and by name. The caller is no
  // administrator; calling a vote does not need the right.
  Send15(0, Encode([](BitStream& s) {
    s.WriteBits(uint32_t{kAdminCallVote}, 8);
    s.WriteBits(uint32_t{VoteState::kKick}, 8);
    s.WriteBits(uint32_t{1}, 8);
    s.WriteString("twin");
  }));
  ASSERT_EQ(vote.GetType(), uint32_t{VoteState::kKick});
  // The target leaves; another player takes the name and index 1's place in join order.
  GetAvatarManager()->RemoveByNetId(target->netId);
  Join(3, "twin");
  Send15(0, Encode([](BitStream& s) { s.WriteBits(uint32_t{kAdminCastVote}, 8); s.WriteBool(true); }));
  // Drops the vote's start message, so that only what its end sends is compared.
  test_support::RecordedMessages().clear();
  tick += VoteState::kDurationMs + 1;
  vote.Update();
  // The vote's end is announced to everyone, but no kick is sent: the new "twin" at index 3 is not
  // the avatar that was voted on.
  EXPECT_EQ(Replies(), (SubList{{kAdminVoteEnded, kEveryPeer}}));
}

TEST_F(AdminFixture, MapChangeFromAdministratorOrPassingVoteNamesTheLevel) {
  Join(0, "admin");
  Send15(0, Command(kAdminChangeMap, "245"));
  EXPECT_TRUE(levels.empty()) << "not an administrator";
  GetAvatarManager()->FindByPlayerIndex(0)->administrator = 1;
  Send15(0, Command(kAdminChangeMap, "24512345"));  // cut to 7 characters
  vote.StartVote(VoteState::kMapChange, "132");
  vote.CastVote(0, true);
  tick += VoteState::kDurationMs + 1;
  vote.Update();
  // The administrator's eight characters "24512345" were cut to "2451234" before the prefix; the
  // passing vote's "132" takes the same prefix.
  EXPECT_EQ(levels, (std::vector<std::string>{"2_2451234", "2_132"}));
}

// The network part of a player's avatar, with the name it shows the others: a rename changes
// it there.
class AdminShownAvatar : public NetAvatar, public NetAvatarPlayer {
 public:
  // The base is built from a record with fixed serials 16 to 19, which lie below the serials that
  // Join gives out.
  AdminShownAvatar(uint32_t owner, const char* name) : NetAvatar(Record(owner)), name_(name) {}
  float GetHealth() const override { return 100.0f; }
  float GetMaxHealth() const override { return 100.0f; }
  int32_t GetTeam() const override { return 1; }
  const char* GetName() const override { return name_.c_str(); }
  NetAvatarPlayer* AsPlayer() override { return this; }
  uint32_t GetClass() override { return 0; }
  void SetClass(uint32_t) override {}
  void SetTeam(int32_t, bool) override {}
  void SetUniform(uint32_t) override {}
  // Replaces the string, so a pointer from an earlier GetName must not be kept across a rename.
  void SetName(const char* text) override { name_ = text; }

 private:
  static NetAvatarCreateRecord Record(uint32_t owner) {
    NetAvatarCreateRecord r;
    r.avatarId = (owner << 24) | 19;
    r.infoId = (owner << 24) | 16;
    r.lifeId = (owner << 24) | 17;
    r.damageId = (owner << 24) | 18;
    return r;
  }
  std::string name_;
};

// A player who renamed himself is kicked, banned and voted on by the name the others are
// shown, and the log names him by it; the name of his join no longer names him.
TEST_F(AdminFixture, CommandsNameARenamedPlayerAsHeIsShown) {
  // Each case joins the target as "Sergeant" and renames him before the command is sent. Names
  // match on their first 12 characters, so "abcdefghijklXYZ" names the player shown as
  // "abcdefghijklmno", and the log still gives his full shown name.
  struct Case {
    const char* what;
    const char* renamed;
    Bytes command;
    SubList replies;
    const char* logged;  // null: nothing
  };
  const Case cases[] = {
      {"kick by the join's name", "Evil", Command(kAdminKick, "Sergeant", 1), {}, nullptr},
      {"kick by the shown name", "Evil", Command(kAdminKick, "Evil", 1),
       {{kAdminKicked, 1u << 1}}, "Administrator 'admin' has kicked player 'Evil'\n"},
      {"ban by the shown name", "Evil", Command(kAdminBan, "Evil", 1),
       {{kAdminBanned, 1u << 1}}, "Player 'Evil' has been kicked from the server\n"},
      {"a name longer than the field, by its first 12", "abcdefghijklmno",
       Command(kAdminKick, "abcdefghijklmno", 1), {{kAdminKicked, 1u << 1}},
       "kicked player 'abcdefghijklmno'\n"},
      {"kick vote by the join's name", "Evil", Encode([](BitStream& s) {
         s.WriteBits(uint32_t{kAdminCallVote}, 8);
         s.WriteBits(uint32_t{VoteState::kKick}, 8);
         s.WriteBits(uint32_t{1}, 8);
         s.WriteString("Sergeant");
       }),
       {}, nullptr},
      {"kick vote by the shown name", "abcdefghijklmno", Encode([](BitStream& s) {
         s.WriteBits(uint32_t{kAdminCallVote}, 8);
         s.WriteBits(uint32_t{VoteState::kKick}, 8);
         s.WriteBits(uint32_t{1}, 8);
         s.WriteString("abcdefghijklXYZ");
       }),
       {{kAdminVoteStarted, kEveryPeer}}, "Vote to kick player 'abcdefghijklmno' started\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GetAvatarManager()->Reset();
    // Ends any vote left by the last case and waits out the spacing, because otherwise the kick
    // vote case could be refused for its timing instead of its name.
    vote.EndVote(false);
    tick += VoteState::kSpacingMs + 1;
    Join(0, "admin")->administrator = 1;
    ServerAvatar* target = Join(1, "Sergeant", "sergeantacct");
    AdminShownAvatar shown(1, "Sergeant");
    // The table's avatar gets a plain pointer to a local object, which is valid only until the end
    // of this case.
    target->avatar = &shown;
    shown.SetName(c.renamed);
    Replies();  // the last case's vote end
    testing::internal::CaptureStdout();
    Send15(0, c.command);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Replies(), c.replies);
    if (c.logged == nullptr) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      // The name of the join must not appear anywhere in the log, not only in the expected line.
      EXPECT_EQ(log.find("Sergeant"), std::string::npos) << log;
    }
    GetAvatarManager()->Reset();  // before the avatar goes
  }
}

TEST_F(AdminFixture, PooledAvatarComesBackWithoutAdministratorRights) {
  ServerAvatar* first = Join(4, "boss");
  Send15(4, Command(kAdminLogin, "sesame"));
  ASSERT_EQ(first->administrator, 1);
  GetAvatarManager()->RemoveByPlayerIndex(4);
  ServerAvatar* next = Join(5, "newcomer");
  // The same object has to come back, or the check of its cleared administrator flag would prove
  // nothing about reuse.
  EXPECT_EQ(next, first) << "the pool hands out the avatar given back last";
  EXPECT_EQ(next->administrator, 0);
  Send15(5, Command(kAdminKick, "boss", 4));
  EXPECT_TRUE(Replies().size() == 1);  // only the log-in answer of the first player
}

TEST_F(AdminFixture, ChatIsRelayedOnlyForTheSendersOwnAvatar) {
  Join(3, "talker");
  // Join gave index 3 the serial 23, so this is 0x03000017, the digits seen at the end of the
  // filter request's first word.
  const uint32_t own = NetId(3, 23);
  auto text = [](uint32_t id, const char* t, bool team) {
    return Encode([&](BitStream& s) { WriteChatText(s, id, team, t); });
  };
  Send147(3, text(own, "hi", true));
  Send147(2, text(own, "spoof", false));             // another peer names our avatar
  Send147(3, text(NetId(3, 99), "ghost", false));    // no such avatar
  Send147(3, text(own, "", false));                  // empty
  Send147(3, Encode([&](BitStream& s) {
    s.WriteNetId(own);
    s.WriteBool(false);
    s.WriteBits(uint32_t{15}, 4);                    // signal out of range
  }));
  // Of the five messages only the first reaches the filter. Nothing is sent to the players yet,
  // because a text line waits for the filter's reply.
  EXPECT_EQ(filterRequests, (std::vector<std::string>{"103000017 hi"}));
  EXPECT_TRUE(test_support::RecordedMessages().empty());
  // Signal 14 is accepted while 15, which also fits the four bits, was dropped. A hand signal
  // carries no text and goes to everyone at once, without the filter.
  Send147(3, Encode([&](BitStream& s) { WriteChatHandSignal(s, own, 14); }));
  ASSERT_EQ(test_support::RecordedMessages().size(), 1u);
  EXPECT_EQ(test_support::RecordedMessages()[0].mask, kEveryPeer);
  // The filter's answer is broadcast as the sender's line.
  test_support::RecordedMessages().clear();
  const uint32_t key = TakeFilterKey();
  // The reply is matched to its waiting line by key. Accepting it uses the key up, so the same
  // reply sent again is refused and nothing is broadcast twice.
  EXPECT_TRUE(chat.OnFilterReply(key, "103000017 h*"));
  EXPECT_FALSE(chat.OnFilterReply(key, "103000017 h*")) << "one reply a line";
  ASSERT_EQ(test_support::RecordedMessages().size(), 1u);
}

// --- the Python client's script ------------------------------------------------------------
// With AGFX_ADMIN_SCRIPT set, runs its lines and writes what the server did to
// AGFX_ADMIN_REPLIES, for tests/tools/test_admin_messages.py. Lines:
//   password TEXT|-     tick MS     avatar NETID_HEX NAME [PERSONA]     leave NETID_HEX
//   msg15 SENDER HEX    msg147 SENDER HEX    update    filter-reply TEXT
// Replies: "sent ID MASK HEX", "ban ACCOUNT DAYS", "level NAME", "removed INDEX",
// "filter TEXT", "admin NETID_HEX 0|1" after each command.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  // Reads two digits at a time and ignores a single one left over, so the "-" that ToHex writes
  // for an empty body turns back into no bytes.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out.empty() ? "-" : out;
}

TEST_F(AdminFixture, RunsThePythonClientsScript) {
  const char* scriptPath = std::getenv("AGFX_ADMIN_SCRIPT");
  const char* repliesPath = std::getenv("AGFX_ADMIN_REPLIES");
  if (scriptPath == nullptr || repliesPath == nullptr) GTEST_SKIP() << "run by pytest";
  std::ifstream script(scriptPath);
  std::ofstream replies(repliesPath);
  ASSERT_TRUE(script && replies);
  // Counts the bans already written, since that list is kept while the others are emptied after
  // each report.
  size_t reported = 0;
  // Writes what one command caused, grouped by kind: sends, bans, levels, removals, then filter
  // requests. The order between kinds is therefore fixed and does not tell which happened first.
  auto flush = [&] {
    for (const SentMessage& m : test_support::RecordedMessages()) {
      replies << "sent " << m.messageId << " " << m.mask << " " << ToHex(m.bytes) << "\n";
    }
    test_support::RecordedMessages().clear();
    for (; reported < bans.size(); ++reported) {
      std::string b = bans[reported];
      // Splits at the last slash, so an account name with a slash in it stays whole: "a/b/1"
      // becomes "a/b 1".
      replies << "ban " << b.replace(b.rfind('/'), 1, " ") << "\n";
    }
    for (const std::string& l : levels) replies << "level " << l << "\n";
    levels.clear();
    for (int r : removed) replies << "removed " << r << "\n";
    removed.clear();
    for (const std::string& f : filterRequests) replies << "filter " << f << "\n";
    filterRequests.clear();
  };
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (op == "password") {
      in >> password;
      // Words are split at spaces and an empty one cannot be written, so "-" stands for no
      // password.
      if (password == "-") password.clear();
    } else if (op == "tick") {
      uint32_t ms = 0;
      in >> ms;
      tick = ms;
    } else if (op == "avatar") {
      std::string id, name, persona;
      in >> id >> name >> persona;
      const uint32_t netId = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
      // The persona is optional and is stored under the top byte of the net id, the player index
      // that the services ask for.
      if (!persona.empty()) personas[static_cast<int>(netId >> 24)] = persona;
      ASSERT_NE(GetAvatarManager()->AddAvatar(netId, name.c_str(), 1), nullptr) << line;
    } else if (op == "leave") {
      std::string id;
      in >> id;
      GetAvatarManager()->RemoveByNetId(static_cast<uint32_t>(std::stoul(id, nullptr, 16)));
    } else if (op == "msg15" || op == "msg147") {
      int sender = 0;
      std::string hex;
      in >> sender >> hex;
      if (op == "msg15") {
        Send15(sender, FromHex(hex));
      } else {
        Send147(sender, FromHex(hex));
      }
    } else if (op == "update") {
      AdminCommands_NetTick();
    } else if (op == "filter-reply") {
      std::string rest;
      std::getline(in, rest);
      // The text keeps the space that followed the command word, so the first character is
      // skipped. The reply goes to the oldest request still waiting.
      chat.OnFilterReply(TakeFilterKey(), rest.empty() ? "" : rest.c_str() + 1);
    } else {
      // Ends the test at once; a blank line counts as unknown too, since its command word is
      // empty.
      FAIL() << "unknown script line " << line;
    }
    flush();
    for (int i = 0; i < GetAvatarManager()->Count(); ++i) {
      const ServerAvatar* a = GetAvatarManager()->At(i);
      // Written for each avatar after every command, so a change of rights shows without being
      // asked for. The id is hex without leading zeros: 0x03000017 appears as 3000017.
      replies << "admin " << std::hex << a->netId << std::dec << " " << int{a->administrator} << "\n";
    }
    // Closes the report of one command, also when it caused nothing, so a reader can match reports
    // to script lines.
    replies << "end\n";
  }
}

}  // namespace
}  // namespace admin_commands_test
