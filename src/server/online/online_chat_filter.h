#pragma once

#include <cstdint>

#include "net/game/net_chat.h"

struct LobbyApi;
struct LobbyApiMessage;

// The chat's text filter through the server lobby's lobby-API handle: a 'filt' request whose
// TEXT is the request text, its completion told to the chat by key. Without a lobby (no
// online session) nothing is sent.
NetChatFilter OnlineChatFilter();

// The 'filt' request on that handle; its identifier, or 0 and below when it was not sent.
int32_t SendChatFilterRequest(LobbyApi* api, const char* requestText, uint32_t key);
// Forgets the request of that identifier when it is still this key's 'filt'.
void CancelChatFilterRequest(LobbyApi* api, int32_t ident, uint32_t key);
// The completion: an error status fails the line; a reply without TEXT, or the TEXT's value.
void OnChatFilterReply(LobbyApi* api, const LobbyApiMessage* message, void* ref);
