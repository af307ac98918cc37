#pragma once

// The server's answers to the text-message log's player hooks for the hand signals: the
// scene's players in table order with their teams, whether the level is a team game, and the
// voice of a relayed signal, which the sound events play at the scene's first player. No
// message hook is answered: the server shows no player anything. Main thread only.

#include <cstdint>

#include "server/game_network/text_message_log.h"

struct ServerAvatar;

PlayerMessageHooks HandSignalMessageHooks();
// What the hooks answer with: PlayHandSignalSound.
bool HandSignalMessageHooksInstalled();

// The place of the avatar's player in the scene's player table; -1 when it has none.
int32_t ScenePlayerIndexOfAvatar(const ServerAvatar& avatar);
// A relayed signal of the avatar is voiced for the first player of his team.
void VoiceRelayedHandSignal(int32_t signal, const ServerAvatar& avatar);
