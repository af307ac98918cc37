/*
 * Reads the whole message first and acts on it afterwards, once the stream's error state, the chat
 * object and the sender's avatar have been checked.
 */
#include "server/match/chat_message_handler.h"

#include "net/game/avatar_manager.h"
#include "net/wire/bit_stream.h"
#include "net/game/net_chat.h"
#include "server/match/hand_signal_install.h"

void ChatMessageHandler(int32_t sender, BitStream& stream, NetChat* object) {
  // The top byte is the owning peer: 0x03000012 passes the check below for sender 3 alone.
  uint32_t senderNetId = 0;
  stream.ReadNetId(senderNetId);
  const bool isText = stream.ReadBool();
  char text[NetChat::kMaxText + 1] = {};
  bool teamOnly = false;
  int32_t signal = 0;
  if (isText) {
    stream.ReadBool(teamOnly);
    stream.ReadString(text, sizeof text);
  } else {
    stream.ReadRangedInt(signal, 0, NetChat::kHandSignalMax);
  }
  // One test after the reads covers both branches, so half-read values are never relayed.
  if (stream.HasReadError() || object == nullptr) return;
  // A peer speaks only for its own avatar.
  if (static_cast<int32_t>(senderNetId >> 24) != sender) return;
  AvatarManager* avatars = GetAvatarManager();
  const ServerAvatar* avatar = avatars != nullptr ? avatars->FindByNetId(senderNetId) : nullptr;
  if (avatar == nullptr) return;
  if (isText) {
    if (text[0] == '\0') return;
    object->SendText(text, teamOnly, *avatar);
  } else {
    if (object->RelayHandSignal(signal, *avatar)) VoiceRelayedHandSignal(signal, *avatar);
  }
}
