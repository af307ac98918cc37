#include "server/match/server_net_messages.h"

#include "net/bit_stream.h"
#include "net/net_id_registry.h"
#include "net/net_message_ids.h"
#include "server/match/admin_commands.h"
#include "server/match/chat_message_handler.h"

namespace {

// The subcommands whose bodies the server's handler reads; any other leaves the body's length
// unknown, which ends the packet.
bool ReadsAdminSubcommand(uint32_t subcommand) {
  switch (subcommand) {
    case kAdminLogin:
    case kAdminChangeMap:
    case kAdminKick:
    case kAdminBan:
    case kAdminCallVote:
    case kAdminCastVote:
    case kAdminMapCode:
      return true;
    default:
      return false;
  }
}

// Neither family's object is a networked object yet, so no live target names them: the
// handlers read the message whole and act on nothing.
void AdminCommandsMessage(uint8_t sender, BitStream* stream, NetObject*, bool) {
  const int at = stream->GetPosition();
  uint32_t subcommand = 0;
  if (!stream->ReadBits(subcommand, 8) || !ReadsAdminSubcommand(subcommand)) {
    stream->SetReadError();
    return;
  }
  stream->SetPosition(at);
  ServerCommandHandler(sender, *stream, nullptr);
}

void ChatMessage(uint8_t sender, BitStream* stream, NetObject*, bool) {
  ChatMessageHandler(sender, *stream, nullptr);
}

}  // namespace

void RegisterServerNetMessages() {
  RegisterNetMessageIds();
  RegisterNetMessageHandler(kNetMessageIdAdminCommands, &AdminCommandsMessage);
  RegisterNetMessageHandler(kNetMessageIdChat, &ChatMessage);
}
