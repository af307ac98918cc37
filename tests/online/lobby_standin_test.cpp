// The stand-in's pushes (tools/standin/records.py, written from the key tables on its own)
// read by the dispatcher: what the service's side writes, the client's side decodes.

#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_list_store.h"
#include "online/lobby/lobby_push.h"

namespace lobby_standin_test {
namespace {

// Runs a generated Python program that builds lobby pushes with the records module, dispatches
// each one into a fresh LobbyCore and checks the records, own user, counters and deliveries that
// result. SourceRoot finds the tree that holds the module, StandInFrames runs the program through
// a pipe and parses its output, and the test dispatches the frames in the order the script made
// them. When no frames come back the test is skipped, not failed.
std::string SourceRoot() {
  std::vector<std::string> candidates;
  std::string file = __FILE__;
  // For tests/online/x.cpp this gives tests/online/../.., the root. A relative __FILE__ resolves
  // only from a matching working directory, hence the second candidate.
  candidates.push_back(file.substr(0, file.rfind('/')) + "/../..");
  char self[PATH_MAX];
  // readlink writes no terminator, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string exe(self, static_cast<size_t>(length));
    candidates.push_back(exe.substr(0, exe.rfind('/')) + "/../../..");  // build/<config>/tests
  }
  for (const std::string& root : candidates) {
    if (access((root + "/tools/standin/records.py").c_str(), R_OK) == 0) return root;
  }
  return "";
}

// The command holds four characters packed with the first in the highest byte, the form the
// dispatcher takes.
struct Frame {
  uint32_t command;
  std::string payload;
};

// Runs the script with the stand-in's records module and reads one frame a line:
// the command, a tab and the payload with its newlines written as "|".
std::vector<Frame> StandInFrames(const std::string& script) {
  const std::string root = SourceRoot();
  std::vector<Frame> frames;
  if (root.empty()) return frames;
  // One push must stay on one output line, so scripts have to keep '|' out of their payloads: it
  // always comes back as a newline.
  const std::string program = "import sys; sys.path.insert(0, '" + root + "/tools')\n"
                              "from standin import records\n" + script +
                              "for p in pushes: print(p.command + '\\t' + p.payload.replace('\\n', '|'))\n";
  // mkstemp replaces the X's in place, so the array must be writable and names the real file
  // afterwards.
  char path[] = "/tmp/agfx_standin_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return frames;
  // A short write counts as a failure, so a truncated program is never run.
  const bool written = write(fd, program.data(), program.size()) == static_cast<ssize_t>(program.size());
  close(fd);
  FILE* pipe = written ? popen(("/usr/bin/python3 " + std::string(path)).c_str(), "r") : nullptr;
  if (pipe == nullptr) {
    unlink(path);
    return frames;
  }
  char line[8192];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t tab = text.find('\t');
    // Only a line with exactly four characters before its tab is a frame; others are passed over.
    if (tab != 4) continue;
    Frame frame;
    // "+rom" becomes 0x2B726F6D.
    for (int i = 0; i < 4; ++i) frame.command = (frame.command << 8) | static_cast<uint8_t>(text[i]);
    frame.payload = text.substr(5);
    for (char& c : frame.payload) {
      if (c == '|') c = '\n';
    }
    frames.push_back(frame);
  }
  // pclose waits for the interpreter to end, so the script is removed only after its last use.
  pclose(pipe);
  unlink(path);
  return frames;
}

TEST(LobbyStandIn, TheModelsPushesFillTheStore) {
  const std::vector<Frame> frames = StandInFrames(
      "lobby = records.LobbyModel()\n"
      "pushes = lobby.add_room(12, 'Main Hall', 50, D='first, and best', LO='enUS', C=[3, -2])\n"
      "pushes += lobby.add_room(13, 'Side', 10, flags=records.ROOM_CLOSED)\n"
      "pushes += lobby.join('bob', 12, address=0x0A000001)\n"
      "pushes += lobby.join('eve', 12, flags=records.USER_SELF)\n"
      "pushes += lobby.host_game('bob', 'Night 100%', 12, players=['bob', 'eve'], when=1153828984)\n"
      "pushes += lobby.leave(1)\n"
      "pushes.append(lobby.population())\n"
      "pushes.append(records.push_usm({'I': 4, 'N': 'pal', 'A': 0x0A000003}))\n"
      "pushes.append(records.push_user_stats({'N': 'bob', 'S': 7, 'SF': 4}))\n"
      "pushes.append(records.push_server_counters({'UIL': 11, 'GCM': 16}))\n"
      "pushes.append(records.push_message('hi there', records.MESSAGE_PRIVATE, 'bob'))\n");
  if (frames.empty()) GTEST_SKIP() << "tools/standin/records.py was not found beside the test";
  // Eleven calls give twelve pushes, so at least one call makes more than one.
  ASSERT_EQ(frames.size(), 12u);

  LobbyCore core;
  LobbyCoreInit(&core);
  core.dataObjects = 2;
  std::vector<uint32_t> delivered;
  // The lambda captures nothing; the vector reaches it through this pointer and must outlive the
  // dispatch loop.
  core.deliverUserData = &delivered;
  core.deliver = [](LobbyCore* c, int32_t, uint32_t type, int32_t, const char*) {
    static_cast<std::vector<uint32_t>*>(c->deliverUserData)->push_back(type);
  };
  ASSERT_NE(LobbyDataCreate(&core), nullptr);
  for (int kind = 0; kind < kLobbyDataKinds; ++kind) LobbyDataOpen(&core, kind, nullptr, nullptr);
  core.roomIdent = 12;
  for (const Frame& frame : frames) EXPECT_EQ(LobbyPushDispatch(&core, frame.payload.c_str(), frame.command, 0), 1);

  const auto* hall = static_cast<const LobbyRoomRecord*>(LobbyDataFindInt(&core, 0, 12)->record);
  EXPECT_STREQ(hall->name, "Main Hall");
  EXPECT_STREQ(hall->description, "first, and best");
  EXPECT_EQ(hall->location, FourCC("enUS"));
  EXPECT_EQ(hall->custom[0], 3);
  EXPECT_EQ(hall->custom[1], -2);
  EXPECT_EQ(hall->capacity, 50);
  EXPECT_EQ(hall->users, 1);  // bob left
  EXPECT_EQ(hall->games, 1);
  EXPECT_STREQ(static_cast<const LobbyRoomRecord*>(LobbyDataFindInt(&core, 0, 13)->record)->openText, "No");
  // Two users joined and user 1 left, so one entry remains.
  EXPECT_EQ(LobbyListCount(LobbyDataList(&core, 1)), 1);
  EXPECT_STREQ(core.ownUser.name, "eve");
  const auto* game = static_cast<const LobbyGameRecord*>(LobbyDataFindInt(&core, 3, 1)->record);
  EXPECT_STREQ(game->name, "Night 100%");
  EXPECT_EQ(game->startTime, 1153828984u);
  // The suffix is the start time in hex: 1153828984 is 0x44c60878.
  EXPECT_STREQ(game->session, "bob-eve-44c60878");
  ASSERT_NE(LobbyDataFindInt(&core, 4, 1), nullptr);
  const auto* pal = static_cast<const LobbyUsmRecord*>(LobbyDataFindInt(&core, 10, 4)->record);
  // The address bytes appear in reverse order: 0x0A000003 is written as 0300000a.
  EXPECT_STREQ(pal->machineAddress, "$0300000a");
  const auto* stats = static_cast<const LobbyUserStatsRecord*>(LobbyDataFind(&core, 9, "bob")->record);
  EXPECT_EQ(stats->s, 7);
  EXPECT_EQ(stats->sf, 4u);
  EXPECT_EQ(core.serverCounters[0], 11);
  EXPECT_EQ(core.serverCounters[5], 16);
  EXPECT_EQ(delivered, (std::vector<uint32_t>{FourCC("+rom"), FourCC("+rom"), FourCC("stat"), FourCC("priv")}));
  LobbyDataDestroy(&core);
}

}  // namespace
}  // namespace lobby_standin_test
