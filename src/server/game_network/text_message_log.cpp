/*
 * Keeps recent game messages and chat lines in two fixed rings, and passes messages and hand
 * signals to players through installed hooks. The log is state of each instance, filled by Add and
 * aged by Update; the sending functions share one hook record and do not touch a log themselves.
 * Each send fetches the current players, picks those who qualify and calls the message hook for
 * them, or does nothing without that hook.
 */
#include "server/game_network/text_message_log.h"

#include <algorithm>

namespace {

// Indexed by signal % 7, so signal 9 uses entry 2, "HD_Retreat".
constexpr const char* kHandSignalKeys[7] = {
    "HD_Affirmative", "HD_Enemy_Sighted", "HD_Retreat",  "HD_Hold_Position",
    "HD_Move_Out",    "HD_Need_Backup",   "HD_Negative",
};

PlayerMessageHooks& Hooks() {
  static PlayerMessageHooks hooks;
  return hooks;
}

// The target must have room for kTextLength characters. The loop stops one short of that to leave
// space for the terminator, and a null source gives an empty text.
void CopyText(char16_t* to, const char16_t* from) {
  int i = 0;
  if (from) {
    for (; i < TextMessageLog::kTextLength - 1 && from[i] != u'\0'; ++i) to[i] = from[i];
  }
  to[i] = u'\0';
}

std::vector<MessagePlayer> Players() {
  return Hooks().players ? Hooks().players() : std::vector<MessagePlayer>{};
}

// Without the hook the level counts as having no teams, so hand signals are visible to everyone.
bool TeamGame() { return Hooks().teamGame && Hooks().teamGame(); }

std::u16string Line(const char16_t* name, const std::u16string& text) {
  std::u16string line = name ? name : u"";
  line += u": ";
  line += text;
  return line;
}

}  // namespace

uint32_t GetMessageColour(int kind) { return kind == kMessageKindAdmin ? 0xFF008080u : 0xFFFFFFFFu; }

void TextMessageLog::Reset() {
  for (Entry& entry : messages_) entry = Entry{};
  for (Entry& entry : chat_) entry = Entry{};
  messageWrite_ = 0;
  chatWrite_ = 0;
  chatTicksLeft_ = 0.0f;
  chatCount_ = 0;
}

bool TextMessageLog::HasSender(const void* sender) const {
  for (const Entry& entry : messages_) {
    if (entry.active && entry.sender == sender) return true;
  }
  return false;
}

void TextMessageLog::Add(int kind, const char16_t* text, const void* sender) {
  // Chat lines have no time of their own: a new line restarts one timer for the whole ring, which
  // keeps the older lines up as well.
  if (kind == kMessageKindChat) {
    Entry& entry = chat_[chatWrite_];
    CopyText(entry.text, text);
    entry.colour = GetMessageColour(kind);
    entry.sender = sender;
    entry.active = true;
    chatTicksLeft_ = kChatTicks;
    chatWrite_ = (chatWrite_ + 1) % kRingSize;
    if (chatCount_ < kRingSize) ++chatCount_;
    return;
  }
  // A null sender is compared like any other: while a message with a null sender is shown, a
  // second one is dropped.
  if (HasSender(sender)) return;
  // The write index moves on regardless of what is still shown, so a sixth message replaces the
  // oldest of five.
  Entry& entry = messages_[messageWrite_];
  CopyText(entry.text, text);
  entry.active = true;
  entry.ticksLeft = kMessageTicks;
  entry.colour = GetMessageColour(kind);
  entry.sender = sender;
  messageWrite_ = (messageWrite_ + 1) % kRingSize;
}

bool TextMessageLog::Update(float deltaTicks) {
  for (Entry& entry : messages_) {
    if (!entry.active) continue;
    entry.ticksLeft -= deltaTicks;
    // Only the flag is cleared. The text stays in its slot and Get can still return it, so readers
    // have to look at active.
    if (entry.ticksLeft <= 0.0f) entry.active = false;
  }
  if (chatTicksLeft_ > 0.0f) chatTicksLeft_ -= deltaTicks;
  const bool shown = chatTicksLeft_ > 0.0f;
  // The flag is set for the whole ring, so a new line after the timer ran out brings the older
  // lines back too. Slots never written are flagged as well; Get hides them by the line count.
  for (Entry& entry : chat_) entry.active = shown;
  return shown;
}

const TextMessageLog::Entry* TextMessageLog::Get(Ring ring, int stepsBack) const {
  if (stepsBack <= 0 || stepsBack > kRingSize) return nullptr;
  if (ring == kChat && static_cast<uint32_t>(stepsBack) > chatCount_) return nullptr;
  const uint32_t write = ring == kChat ? chatWrite_ : messageWrite_;
  // One step back is the newest entry. With the write index at 2, three steps back give (2 + 5 -
  // 3) % 5 = 4; adding the ring size first keeps the unsigned subtraction from wrapping.
  const uint32_t index = (write + kRingSize - static_cast<uint32_t>(stepsBack)) % kRingSize;
  return ring == kChat ? &chat_[index] : &messages_[index];
}

bool IsHandSignalVisible(bool teamGame, int32_t viewerTeam, int32_t senderTeam) {
  return !teamGame || viewerTeam == senderTeam;
}

const char* GetHandSignalText(int signal, bool teamGame, int32_t viewerTeam,
                              int32_t senderTeam) {
  if (signal < 0 || signal > 13) return nullptr;
  if (!IsHandSignalVisible(teamGame, viewerTeam, senderTeam)) return nullptr;
  return kHandSignalKeys[signal % 7];
}

// Replaces the whole record, so a hook left empty in the new one is switched off.
void InstallPlayerMessageHooks(PlayerMessageHooks hooks) { Hooks() = std::move(hooks); }

const PlayerMessageHooks& GetPlayerMessageHooks() { return Hooks(); }

void SendPlayerMessage(int32_t player, int kind, const char16_t* text, const void* sender) {
  if (!Hooks().message) return;
  for (const MessagePlayer& p : Players()) {
    if (p.index == player) {
      Hooks().message(player, kind, text, sender);
      return;
    }
  }
}

void BroadcastPlayerMessage(int kind, const char16_t* text, const void* sender,
                            int32_t except) {
  if (!Hooks().message) return;
  // The loop runs over its own copy of the list, so it is not disturbed if a message hook changes
  // the players.
  for (const MessagePlayer& p : Players()) {
    if (p.index != except) Hooks().message(p.index, kind, text, sender);
  }
}

void BroadcastTeamMessage(int32_t team, int kind, const char16_t* text, const void* sender,
                          int32_t except) {
  if (!Hooks().message) return;
  for (const MessagePlayer& p : Players()) {
    if (p.team == team && p.index != except) Hooks().message(p.index, kind, text, sender);
  }
}

void ShowChatText(const char16_t* text, bool toAll, const char16_t* senderName,
                  int32_t senderTeam) {
  if (!Hooks().message) return;
  const std::u16string line = Line(senderName, text ? text : u"");
  for (const MessagePlayer& p : Players()) {
    // Only the team numbers are compared here; unlike hand signals, team chat does not ask whether
    // the level is a team game.
    if (toAll || p.team == senderTeam) {
      // The text is valid only during the call, so a hook that keeps it must copy it, as
      // TextMessageLog::Add does.
      Hooks().message(p.index, kMessageKindChat, line.c_str(), nullptr);
    }
  }
}

void ShowHandSignal(int signal, const char16_t* senderName, int32_t senderTeam) {
  if (!Hooks().message) return;
  const bool teamGame = TeamGame();
  for (const MessagePlayer& p : Players()) {
    // Visibility is decided for each viewer. A signal outside 0 to 13 gives no key for anyone, so
    // nothing is sent.
    const char* key = GetHandSignalText(signal, teamGame, p.team, senderTeam);
    if (!key) continue;
    std::u16string text;
    if (Hooks().localise) {
      text = Hooks().localise(key);
    } else {
      // The keys are plain ASCII, so widening them character by character is exact.
      for (const char* c = key; *c; ++c) text += static_cast<char16_t>(*c);
    }
    const std::u16string line = Line(senderName, text);
    Hooks().message(p.index, kMessageKindChat, line.c_str(), nullptr);
  }
}

void PlayHandSignal(int signal, int32_t senderPlayer, int32_t senderTeam) {
  if (!Hooks().playHandSignal) return;
  const bool teamGame = TeamGame();
  for (const MessagePlayer& p : Players()) {
    if (!p.hasCharacter) continue;
    if (teamGame && p.team != senderTeam) continue;
    Hooks().playHandSignal(p.index, signal, p.index == senderPlayer);
    // One player gets the voice event, not each one who qualifies. If player 1 comes before the
    // sender, player 3, it goes to player 1 with own false.
    return;
  }
}
