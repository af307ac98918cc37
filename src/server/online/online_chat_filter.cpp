#include "server/online/online_chat_filter.h"

#include "online/core/four_cc.h"
#include "online/lobby/lobby_api.h"
#include "online/services/tag_field.h"
#include "server/online/online_server.h"
#include "server/online/server_lobby.h"

namespace {

LobbyApi* LobbyHandle() {
  ServerLobby* lobby = OnlineServer::Lobby();
  return lobby != nullptr ? lobby->Api() : nullptr;
}

// The key travels as the request's reference: the completion holds no object of the chat.
void* KeyRef(uint32_t key) { return reinterpret_cast<void*>(static_cast<uintptr_t>(key)); }

}  // namespace

int32_t SendChatFilterRequest(LobbyApi* api, const char* requestText, uint32_t key) {
  if (api == nullptr || requestText == nullptr) return 0;
  char record[NetChat::kRequestRecordSize] = {};
  if (TagFieldSetString(record, sizeof record, "TEXT", requestText) < 0) return 0;
  return LobbyApiRequest(api, FourCC("filt"), record, &OnChatFilterReply, KeyRef(key));
}

void CancelChatFilterRequest(LobbyApi* api, int32_t ident, uint32_t key) {
  if (api == nullptr || ident <= 0) return;
  // Identifiers are the handle's own: cancel only what this line sent on it.
  for (const LobbyApiRequestEntry& entry : api->requests) {
    if (entry.ident == ident && entry.command == FourCC("filt") &&
        entry.callback == &OnChatFilterReply && entry.ref == KeyRef(key)) {
      LobbyApiCancel(api, ident);
      return;
    }
  }
}

void OnChatFilterReply(LobbyApi*, const LobbyApiMessage* message, void* ref) {
  const uint32_t key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ref));
  if (message == nullptr || message->result != 0) {
    NetChatFilterCompleted(key, true, nullptr);
    return;
  }
  const char* field = message->text != nullptr ? TagFieldFind(message->text, "TEXT") : nullptr;
  if (field == nullptr) {
    NetChatFilterCompleted(key, false, nullptr);
    return;
  }
  // Room for the longest request text whole (the flag, the id, the blank, 255 characters).
  char text[NetChat::kRequestSize] = {};
  TagFieldGetString(field, text, sizeof text, "");
  NetChatFilterCompleted(key, false, text);
}

NetChatFilter OnlineChatFilter() {
  NetChatFilter filter;
  filter.request = [](const char* requestText, uint32_t key) {
    return SendChatFilterRequest(LobbyHandle(), requestText, key);
  };
  filter.cancel = [](int32_t ident, uint32_t key) { CancelChatFilterRequest(LobbyHandle(), ident, key); };
  return filter;
}
