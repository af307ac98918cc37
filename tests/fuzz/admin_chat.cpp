// Fuzz target for messages 15 and 147 as any peer may send them: nothing crashes or reads
// outside the message, a player without an avatar changes nothing, administrator rights come
// only from the right password, and every reply goes to peers that exist.
//
// Input: byte 0 picks the handler (bit 0: chat) and the sender (bits 1-3: player index 0-7;
// players 0-3 have avatars, player 0 is an administrator); byte 1 moves the clock by that many
// seconds and runs the vote's and the kicks' update; the rest is the message. With bit 4 set
// the rest is instead a 'filt' reply record (bit 5: an error status) to a line the sender's
// avatar just sent: its parser reads nothing outside the record and no broadcast is longer
// than a line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/name_hash.h"
#include "host/time_source.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_chat.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"
#include "server/match/admin_commands.h"
#include "server/match/chat_message_handler.h"
#include "server/match/vote_state.h"
#include "online/core/four_cc.h"
#include "online/lobby/lobby_api.h"
#include "server/online/online_chat_filter.h"
#include "server/online/online_server.h"

namespace {

// Every message the sender queues, on a network made for the target.
std::vector<SentMessage>& AdminChatRecorded() {
  static std::vector<SentMessage> messages;
  static const bool made = [] {
    RegisterNetMessageIds();
    CreateNetDriver();
    NetManagerMakers makers = InstalledNetManagerMakers();
    makers.makeChat = []() -> NetChat* { return new NetChat(); };
    makers.destroyChat = [](NetChat* chat) { delete chat; };
    InstallNetManagerMakers(makers);
    CreateNetManagers();
    NetSender::SetObserver([](const SentMessage& m) { messages.push_back(m); });
    return true;
  }();
  (void)made;
  return messages;
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "admin_chat: %s\n", what);
    std::abort();
  }
}

constexpr PeerMask kPeers = 0xFF;
// The program's clock: the online library's tick, which the kicks, log-in locks and votes
// read, moves only as the inputs say.
ManualTimeSource gClock(int64_t{50000} * kNanosecondsPerMillisecond);
BanOffenceRecord gOffences[kBanOffenceRecords];

struct World {
  VoteState vote;
  AdminCommandManager object;
  NetChat chat;
  World() {
    SetTimeSource(&gClock);
    AdminServices s;
    s.adminPassword = [] { return "fuzzpass"; };
    s.peerPersona = [](int32_t index) -> const char* {
      static const char* names[] = {"acct0", "acct1", "acct2", "acct3"};
      return index >= 0 && index < 4 ? names[index] : nullptr;
    };
    s.queueBan = [](const char*, uint32_t) { return true; };
    s.offenceRecords = [] { return gOffences; };
    s.changeLevel = [](const char* level) { Check(std::strlen(level) < 110, "level name"); };
    s.removeClient = [](int32_t index) { Check(index >= 0 && index < 8, "removed index"); };
    InstallAdminServices(std::move(s));
    ConnectVoteState(vote);
    SetVoteState(&vote);
  }
  uint32_t lastKey = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 2 || size - 2 > static_cast<size_t>(BitStream::kMaxBytes)) return 0;
  AdminChatRecorded();  // the network and its managers
  AvatarManager& avatars = *GetAvatarManager();
  avatars.Reset();
  const char* names[] = {"zero", "one", "two", "three"};
  for (uint32_t i = 0; i < 4; ++i) avatars.AddAvatar((i << 24) | (20 + i), names[i], 1);
  avatars.FindByPlayerIndex(0)->administrator = 1;
  AdminChatRecorded().clear();

  const bool chat = (data[0] & 1) != 0;
  const int32_t sender = (data[0] >> 1) & 7;
  uint8_t packet[4 + BitStream::kMaxBytes];
  const uint32_t crc = RQ::Crc32Buffer(data + 2, static_cast<std::ptrdiff_t>(size - 2), 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(crc >> (8 * i));
  if (size > 2) std::memcpy(packet + 4, data + 2, size - 2);
  BitStream stream;
  Check(stream.LoadPacket(packet, static_cast<int>(size + 2)), "load");
  if ((data[0] & 0x10) != 0) {
    NetChat& session = *GetNetChat();
    session.SetFilterRequestHook([](const char*, uint32_t key) {
      world.lastKey = key;
      return 1;
    });
    const ServerAvatar* speaker = avatars.FindByPlayerIndex(sender);
    world.lastKey = 0;
    if (speaker != nullptr) session.SendText("line", (data[0] & 0x40) != 0, *speaker);
    std::vector<char> record(data + 2, data + size);
    record.push_back('\0');
    const LobbyApiMessage reply{1, kLobbyApiKindReply, FourCC("filt"), (data[0] & 0x20) != 0 ? 1 : 0,
                                record.data(), 0};
    OnChatFilterReply(nullptr, &reply, reinterpret_cast<void*>(static_cast<uintptr_t>(world.lastKey)));
  } else if (chat) {
    ChatMessageHandler(sender, stream, &world.chat);
  } else {
    ServerCommandHandler(sender, stream, &world.object);
  }
  gClock.Advance(int64_t{data[1]} * 1000 * kNanosecondsPerMillisecond);
  world.vote.Update();
  AdminCommandManager::Update();

  for (int i = 1; i < avatars.Count(); ++i) {
    const ServerAvatar* a = avatars.At(i);
    Check(a->administrator == 0 || a->PlayerIndex() == sender, "rights without a log-in");
  }
  for (const SentMessage& m : AdminChatRecorded()) {
    Check(m.mask == kEveryPeer || (m.mask != 0 && (m.mask & ~kPeers) == 0),
          "reply to a peer that does not exist");
    Check(m.messageId != kNetMessageChat || m.bytes.size() <= 4 + 1 + 1 + 255 + 1,
          "a chat line longer than a line");
    Check(sender < 4 || m.messageId != kNetMessageAdminCommand || m.bytes.empty() ||
              m.bytes[0] == kAdminVoteEnded || m.bytes[0] == kAdminKicked,
          "a player without an avatar got an answer");
  }
  return 0;
}
