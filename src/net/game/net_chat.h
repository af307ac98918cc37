#pragma once

#include <cstdint>
#include <functional>

#include "net/game/net_family.h"

struct ServerAvatar;

// How the server reaches the online service's text filter: `request` sends one filter request
// text (the TEXT of a 'filt' lobby request) and returns the request's identifier (above 0) or
// a failure (0 or below); its completion comes back by key (NetChatFilterCompleted). `cancel`
// forgets a request whose line no longer matters, so that its late reply reaches nothing.
// Unset: no line is filtered, so none is broadcast.
struct NetChatFilter {
  std::function<int32_t(const char* requestText, uint32_t key)> request;
  std::function<void(int32_t ident, uint32_t key)> cancel;
};
// The filter every chat object made from now on uses; an empty one puts back none.
void InstallNetChatFilter(NetChatFilter filter);
bool NetChatFilterInstalled();

// The session's chat object (family 147). Free text goes through the online service's text
// filter first and only the filtered text is broadcast; hand signals go straight to every
// peer. The filter request itself is the online server's: it installs the hook that sends it.
// The session singleton of family 147, whose handler the server application registers.
//
// A line in the filter is a pending entry of its own: the reply finds it by key, and the
// entry, not the reply, names the sender (by join, so a leaver's id taken by a newcomer does
// not speak for him) and whether the line is for his team. Deleting the object cancels its
// requests. Rates (main thread, on the program's time source): per player 4 lines, then one
// each 2.5 s, and 2 in the filter at once; 8 in the filter in all; an entry unanswered for
// 30 s is dropped; hand signals 3, then one a second (the relay limiter's budget). What is
// past a rate is dropped, counted, and told once a minute.
class NetChat : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 147;
  static constexpr int kMaxText = 255;
  // Team-only digit, eight hexadecimal digits of the sender's net id, a blank, the text.
  static constexpr int kRequestPrefix = 10;
  static constexpr int kRequestSize = kRequestPrefix + kMaxText + 1;
  // The 'filt' request record: TEXT=, the quotes, every character escaped to three bytes, the
  // divider and the terminator.
  static constexpr int kRequestRecordSize = 5 + 2 + 3 * (kRequestSize - 1) + 2;
  static constexpr int32_t kHandSignalMax = 14;

  static constexpr int kPlayers = 32;
  static constexpr int kMaxPending = 8;
  static constexpr int kMaxPendingPerPlayer = 2;
  static constexpr int kLineBurst = 4;
  static constexpr int64_t kLineIntervalNs = 2'500'000'000;
  static constexpr int64_t kPendingLifeNs = 30'000'000'000;
  static constexpr int64_t kWarningIntervalNs = 60'000'000'000;

  struct PendingEntry {
    uint32_t key = 0;  // 0: free
    int32_t ident = 0;
    uint32_t senderNetId = 0;
    uint32_t joinSerial = 0;
    bool teamOnly = false;
    int64_t sentNs = 0;
  };

  NetChat();
  ~NetChat() override;
  NetChat(const NetChat&) = delete;
  NetChat& operator=(const NetChat&) = delete;

  // Replaces the installed filter's request (tests); the cancel stays.
  using FilterRequestHook = std::function<int32_t(const char* requestText, uint32_t key)>;
  void SetFilterRequestHook(FilterRequestHook hook) { filter_.request = std::move(hook); }
  void SetFilterCancelHook(std::function<void(int32_t, uint32_t)> hook) { filter_.cancel = std::move(hook); }

  // Nothing unless the text has 1 to 255 characters and the sender's rates allow it; then
  // "%01d%08X %s" goes to the filter. True when a request went out.
  bool SendText(const char* text, bool teamOnly, const ServerAvatar& sender);
  // The filter's answer to the entry of that key; null text when the reply had no TEXT
  // field. The text after the first ten characters is broadcast as the entry's sender's line
  // (to his team alone when it is team-only); an empty one, one without entry, whose sender's
  // join is gone or whose first ten characters are not the entry's is dropped. True when a
  // line went out.
  bool OnFilterReply(uint32_t key, const char* replyText);
  // The filter refused the request (an error status, a lost connection): the line is dropped.
  void OnFilterFailed(uint32_t key);
  // To every peer, the sender included, in the hand-signal form; true when it went out. The
  // server shows nothing (no player of it has a view); the server application voices it.
  bool RelayHandSignal(int32_t signal, const ServerAvatar& sender);

  int PendingCount() const;
  const PendingEntry* FindPending(uint32_t key) const;
  // Lines past a rate, replies dropped (no entry, sender gone, expired, refused).
  uint32_t DroppedLines() const { return droppedLines_; }
  uint32_t DroppedReplies() const { return droppedReplies_; }
  uint32_t DroppedSignals() const { return droppedSignals_; }

 private:
  struct LineBudget {
    uint32_t joinSerial = 0;
    bool used = false;
    int64_t creditNs = 0;  // kLineIntervalNs a line
    int64_t creditAt = 0;
  };
  PendingEntry* PendingOf(uint32_t key);
  void ExpirePending(int64_t now);
  void Release(PendingEntry& entry, bool cancel);
  bool TakeLine(const ServerAvatar& sender, int64_t now);
  void DropLine(const ServerAvatar& sender, int64_t now, const char* why);
  // One WARNING a minute, naming the account of the player whose chat was dropped.
  void Warn(const ServerAvatar& sender, int64_t now, const char* why);

  NetChatFilter filter_;
  PendingEntry pending_[kMaxPending];
  LineBudget budgets_[kPlayers];
  uint32_t droppedLines_ = 0;
  uint32_t droppedReplies_ = 0;
  uint32_t droppedSignals_ = 0;
  bool warned_ = false;
  int64_t lastWarningNs_ = 0;
};

// The completion of a 'filt' request, by the key its request was sent with: given to the
// session's chat object, dropped when there is none. `failed`: an error status.
void NetChatFilterCompleted(uint32_t key, bool failed, const char* replyText);

// The chat message's fields as they travel (the sender's net id first).
class BitStream;
void WriteChatText(BitStream& stream, uint32_t senderNetId, bool teamOnly, const char* text);
void WriteChatHandSignal(BitStream& stream, uint32_t senderNetId, int32_t signal);
