#include "server/match/server_net_messages.h"

#include "net/bit_stream.h"
#include "net/net_id_registry.h"
#include "net/net_chat.h"
#include "net/net_message_ids.h"
#include "net/net_object.h"
#include "net/net_sender.h"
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

// A family's session singleton: owner 255 and the family's id as serial, the same on every
// machine, so that a console's message names it. It carries no state.
class ServerFamilySingleton : public NetObject {
 public:
  ServerFamilySingleton(uint32_t family, NetMessageHandler handler)
      : NetObject({}, GivenNetId{FamilySingletonNetId(family)}, 0), handler_(handler) {}
  NetMessageHandler GetHandler() override { return handler_; }

 private:
  NetMessageHandler handler_;
};

void AdminCommandsMessage(uint8_t sender, BitStream* stream, NetObject* target, bool);
void ChatMessage(uint8_t sender, BitStream* stream, NetObject* target, bool);

struct ServerNetSingletons {
  AdminCommandManager admin;
  NetChat chat;
  ServerFamilySingleton adminObject{kNetMessageIdAdminCommands, &AdminCommandsMessage};
  ServerFamilySingleton chatObject{kNetMessageIdChat, &ChatMessage};
};
ServerNetSingletons* gServerNetSingletons = nullptr;

// With a null target (no singleton live) the handlers read the message whole and act on
// nothing.
void AdminCommandsMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  const int at = stream->GetPosition();
  uint32_t subcommand = 0;
  if (!stream->ReadBits(subcommand, 8) || !ReadsAdminSubcommand(subcommand)) {
    stream->SetReadError();
    return;
  }
  stream->SetPosition(at);
  const bool live = target != nullptr && gServerNetSingletons != nullptr;
  ServerCommandHandler(sender, *stream, live ? &gServerNetSingletons->admin : nullptr);
}

void ChatMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  const bool live = target != nullptr && gServerNetSingletons != nullptr;
  ChatMessageHandler(sender, *stream, live ? &gServerNetSingletons->chat : nullptr);
}

}  // namespace

void RegisterServerNetMessages() {
  RegisterNetMessageIds();
  RegisterNetMessageHandler(kNetMessageIdAdminCommands, &AdminCommandsMessage);
  RegisterNetMessageHandler(kNetMessageIdChat, &ChatMessage);
}

void CreateServerNetSingletons() {
  if (gServerNetSingletons == nullptr) gServerNetSingletons = new ServerNetSingletons();
}

void DestroyServerNetSingletons() {
  delete gServerNetSingletons;
  gServerNetSingletons = nullptr;
}

NetChat* GetServerNetChat() {
  return gServerNetSingletons != nullptr ? &gServerNetSingletons->chat : nullptr;
}
