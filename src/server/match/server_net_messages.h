#pragma once

#include <cstdint>

#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"

class BitStream;
class NetObject;

// The server's part of the message-id table: administrator commands (15) and chat (147), whose
// families live in the server application. The composition root registers their handlers
// beside the network's own ids at start-up, with the makers of their session singletons (and
// of the session's vote), which CreateNetManagers calls, and the game's rules for a
// console's avatar (teams, uniforms, the join refusal).

// The handlers of messages 15 and 147. With a null target (no singleton live) they read the
// message whole and act on nothing.
void ServerAdminCommandsMessage(uint8_t sender, BitStream* stream, NetObject* target, bool);
void ServerChatMessage(uint8_t sender, BitStream* stream, NetObject* target, bool);

// The makers and destroyers of the administrator-command object, the chat and the vote.
NetManagerMakers ServerNetManagerMakers();

// The join's rules: teams 1 and 2 only in a team game, 3 otherwise; a uniform of the current
// map's theatre; a refusal is the game event with the current map id. Fills those members of
// `services` and leaves the others.
void AddServerJoinRules(NetGameServices* services);
