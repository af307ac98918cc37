#pragma once

#include <cstdint>

#include "online/lobby/lobby_records.h"

// The handlers of the frames that the lobby servers push ('+ses', '+usr', '+rom', ...): they
// decode the payload into the data store's lists, tell the lists' owners and hand
// notifications to the lobby API's delivery.

// Runs the handler of the command; unknown commands are ignored. 1 when a handler ran.
int32_t LobbyPushDispatch(LobbyCore* core, const char* payload, uint32_t command, int32_t status);

// The commands of the push table, in the order searched.
constexpr int kLobbyPushCommands = 20;
uint32_t LobbyPushCommandAt(int index);

// Stores the room as the current one, updates its counts (-1 keeps), delivers 'move' with
// the room name and empties the users and room games lists.
void LobbyEnterRoom(LobbyCore* core, int32_t roomIdent, const char* roomName, uint32_t flags,
                    int32_t users, int32_t games, int32_t gameCount);
// The handler of a successful 'move' or 'room' reply.
void LobbyOnRoomList(LobbyCore* core, const char* payload);
