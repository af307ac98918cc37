#include "net/game/net_chat.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "net/game/avatar_manager.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/relay_limiter.h"
#include "net/session/session_manager.h"

NetChat::NetChat()
    : NetFamilyObject(kFamilyPriorityObjective, kClassId, kNetOwnerNobody, nullptr,
                      kFamilyLevelPlaying) {}

void WriteChatText(BitStream& stream, uint32_t senderNetId, bool teamOnly, const char* text) {
  stream.WriteNetId(senderNetId);
  stream.WriteBool(true);
  stream.WriteBool(teamOnly);
  stream.WriteString(text);
}

void WriteChatHandSignal(BitStream& stream, uint32_t senderNetId, int32_t signal) {
  stream.WriteNetId(senderNetId);
  stream.WriteBool(false);
  stream.WriteRangedInt(signal, 0, NetChat::kHandSignalMax);
}

bool NetChat::SendText(const char* text, bool teamOnly, const ServerAvatar& sender) {
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  if (length == 0 || length > static_cast<size_t>(kMaxText)) return false;
  char request[kRequestSize];
  std::snprintf(request, sizeof request, "%01d%08" PRIX32 " %s", teamOnly ? 1 : 0, sender.netId,
                text);
  if (filterRequest_) filterRequest_(request);
  return true;
}

void NetChat::OnFilterReply(const char* replyText) {
  if (replyText == nullptr) {
    std::fprintf(stderr, "Ignored 'filt' reply with no TEXT field\n");
    return;
  }
  // The copy holds what our own request could hold.
  char copy[kRequestSize];
  std::snprintf(copy, sizeof copy, "%s", replyText);
  int teamOnly = 0;
  uint32_t senderNetId = 0;
  if (std::sscanf(copy, "%01d%08" SCNx32, &teamOnly, &senderNetId) != 2) return;
  if (std::strlen(copy) <= static_cast<size_t>(kRequestPrefix)) return;
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  WriteChatText(sender->BeginMessage(kNetMessageChat, PeerMaskExcept(255)), senderNetId,
                teamOnly != 0, copy + kRequestPrefix);
  sender->SendMessage();
}

void NetChat::RelayHandSignal(int32_t signal, const ServerAvatar& avatar) {
  if (signal < 0 || signal > kHandSignalMax) return;
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  // Past the console's budget a signal is dropped: each goes to every player.
  const int32_t console = static_cast<int32_t>(NetIdOwner(avatar.netId));
  if (!GetSessionManager().Limiter().Allow(console, RelayFamily::kHandSignal)) return;
  WriteChatHandSignal(sender->BeginMessage(kNetMessageChat, PeerMaskExcept(255)), avatar.netId,
                      signal);
  sender->SendMessage();
}
