/*
 * Connects the network's message dispatch to the server's administrator commands and chat. The two
 * message handlers compare the target they are given with the live session object and pass the
 * real handler either that object or null. The makers and the join rules are handed out as tables
 * of plain function pointers, so the network code can create the session objects and ask about
 * teams and uniforms without knowing the server's classes.
 */
#include "server/match/server_net_messages.h"

#include <new>

#include "net/game/net_chat.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/link/net_sender.h"
#include "net/objects/net_object.h"
#include "net/wire/bit_stream.h"
#include "server/data/appearance_tables.h"
#include "server/data/core_game.h"
#include "server/data/level_list.h"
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

// Zero when the level list has no current record, which also makes the theatre passed to the
// uniform check 0.
int32_t CurrentMapCodeForJoins() {
  const LevelRecord* current = GetLevelList().CurrentRecord();
  return current != nullptr ? current->levelNumber : 0;
}

// A uniform is of the current map's theatre by the map id / 100.
bool JoinsTeamGame() { return GetCoreGame().IsTeamGame(); }
// The integer division drops the last two digits: map id 412 gives theatre 4.
bool JoinsUniformAllowed(uint32_t uniform) {
  return IsAppearanceAllowed(uniform, CurrentMapCodeForJoins() / 100);
}
void JoinsRefuse(int32_t playerIndex) {
  NetGame::SendGameEvent(playerIndex, CurrentMapCodeForJoins());
}

// Without memory the nothrow form gives null instead of throwing, so the caller has to expect a
// null object.
NetObject* MakeAdminCommands() { return new (std::nothrow) AdminCommandManager(); }
void DestroyAdminCommands(NetObject* object) { delete object; }
NetChat* MakeChat() { return new (std::nothrow) NetChat(); }
void DestroyChat(NetChat* chat) { delete chat; }

}  // namespace

void ServerAdminCommandsMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  const int at = stream->GetPosition();
  uint32_t subcommand = 0;
  if (!stream->ReadBits(subcommand, 8) || !ReadsAdminSubcommand(subcommand)) {
    stream->SetReadError();
    return;
  }
  // The check above only peeks: going back to the saved position lets the handler read the 8-bit
  // subcommand again as the start of its message.
  stream->SetPosition(at);
  // The live object is the session's command object: a target of another class is not it.
  NetObject* live = GetAdminCommandObject();
  ServerCommandHandler(sender, *stream,
                       target != nullptr && target == live
                           ? static_cast<AdminCommandManager*>(live)
                           : nullptr);
}

// The handler is called even for a target that is not the live chat, because the message's bits
// still have to be read.
void ServerChatMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  NetChat* live = GetNetChat();
  ChatMessageHandler(sender, *stream, target != nullptr && target == live ? live : nullptr);
}

NetManagerMakers ServerNetManagerMakers() {
  NetManagerMakers makers;
  makers.makeAdminCommands = &MakeAdminCommands;
  makers.destroyAdminCommands = &DestroyAdminCommands;
  makers.makeChat = &MakeChat;
  makers.destroyChat = &DestroyChat;
  makers.makeVote = &CreateSessionVoteState;
  makers.destroyVote = &DestroySessionVoteState;
  return makers;
}

// Assigns three members and touches nothing else, so it can run before or after other code fills
// the same table.
void AddServerJoinRules(NetGameServices* services) {
  services->isTeamGame = &JoinsTeamGame;
  services->isUniformAllowed = &JoinsUniformAllowed;
  services->refuseJoin = &JoinsRefuse;
}
