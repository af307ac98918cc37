#pragma once

#include <cstdint>
#include <functional>

#include "net/game/net_family.h"

struct ServerAvatar;

// The session's chat object (family 147). Free text goes through the online service's text
// filter first and only the filtered text is broadcast; hand signals go straight to every
// peer. The filter request itself is the online server's: it installs the hook that sends it.
// The session singleton of family 147, whose handler the server application registers.
class NetChat : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 147;
  static constexpr int kMaxText = 255;
  // Team-only digit, eight hexadecimal digits of the sender's net id, a blank, the text.
  static constexpr int kRequestPrefix = 10;
  static constexpr int kRequestSize = kRequestPrefix + kMaxText + 1;
  static constexpr int32_t kHandSignalMax = 14;

  NetChat();

  // Sends one filter request text (the TEXT of a 'filt' lobby request) to the service.
  using FilterRequestHook = std::function<void(const char* requestText)>;
  void SetFilterRequestHook(FilterRequestHook hook) { filterRequest_ = std::move(hook); }

  // Nothing unless the text has 1 to 255 characters; then "%01d%08X %s" goes to the filter.
  // True when a request went out.
  bool SendText(const char* text, bool teamOnly, const ServerAvatar& sender);
  // The filter's answer; null when the reply had no TEXT field. The text after the first ten
  // characters is broadcast as the sender's line; an empty one is dropped.
  void OnFilterReply(const char* replyText);
  // To every peer, the sender included, in the hand-signal form. The server shows and plays
  // nothing (no player of it has a view or is local).
  void RelayHandSignal(int32_t signal, const ServerAvatar& sender);

 private:
  FilterRequestHook filterRequest_;
};

// The chat message's fields as they travel (the sender's net id first).
class BitStream;
void WriteChatText(BitStream& stream, uint32_t senderNetId, bool teamOnly, const char* text);
void WriteChatHandSignal(BitStream& stream, uint32_t senderNetId, int32_t signal);
