#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Per player, the last five game messages and the last five chat lines with their display
// times; and the hooks that hand kill texts, chat lines and hand signals to the players.

enum MessageKind : int {
  kMessageKindGame = 0,
  kMessageKindKill = 1,
  kMessageKindChat = 2,
  kMessageKindAdmin = 3,
};

// 0, 1 and 2 white; 3 teal.
uint32_t GetMessageColour(int kind);

class TextMessageLog {
 public:
  static constexpr int kRingSize = 5;
  static constexpr int kTextLength = 256;
  // Four and seven seconds at the game's tick rate.
  static constexpr float kMessageTicks = 239.76f;
  static constexpr float kChatTicks = 419.58f;

  enum Ring : int { kMessages = 0, kChat = 1 };

  struct Entry {
    char16_t text[kTextLength];
    bool active;
    float ticksLeft;
    uint32_t colour;
    const void* sender;
  };

  TextMessageLog() { Reset(); }

  // Chat lines always go in; another message of a sender whose message is still shown is
  // dropped. Texts longer than 255 characters are cut.
  void Add(int kind, const char16_t* text, const void* sender);
  // Runs the display times down; returns whether the chat lines are still shown.
  bool Update(float deltaTicks);
  // The entry `stepsBack` before the write index; none for 0, and for the chat ring none
  // past the number of lines.
  const Entry* Get(Ring ring, int stepsBack) const;
  // True when an active message of this sender is shown.
  bool HasSender(const void* sender) const;
  void Reset();

  int ChatLineCount() const { return chatCount_; }
  float ChatTicksLeft() const { return chatTicksLeft_; }

 private:
  Entry messages_[kRingSize];
  uint32_t messageWrite_;
  Entry chat_[kRingSize];
  uint32_t chatWrite_;
  float chatTicksLeft_;
  uint32_t chatCount_;
};

// Hand signals 0 to 13; n and n + 7 show the same text. Returns the text key, or null when
// the viewer may not see it (a team game and other team) or the signal is above 13.
const char* GetHandSignalText(int signal, bool teamGame, int32_t viewerTeam,
                              int32_t senderTeam);
// Both teams equal, or no teams in the level.
bool IsHandSignalVisible(bool teamGame, int32_t viewerTeam, int32_t senderTeam);

// What the message functions need from the game: the players, their teams and their
// message hooks. Until someone installs them, no player is found and nothing is sent.
struct MessagePlayer {
  int32_t index;
  int32_t team;
  bool hasCharacter;
};

struct PlayerMessageHooks {
  // The players in the scene's table order.
  std::function<std::vector<MessagePlayer>()> players;
  // The player's message hook.
  std::function<void(int32_t player, int kind, const char16_t* text, const void* sender)>
      message;
  // Whether the current level is a team game.
  std::function<bool()> teamGame;
  // The localised text of a key; the key itself when absent.
  std::function<std::u16string(const char* key)> localise;
  // Posts a hand signal's voice event for a player (own = he sent it).
  std::function<void(int32_t player, int signal, bool own)> playHandSignal;
};

void InstallPlayerMessageHooks(PlayerMessageHooks hooks);
const PlayerMessageHooks& GetPlayerMessageHooks();

// Calls the message hook of one player when he exists.
void SendPlayerMessage(int32_t player, int kind, const char16_t* text, const void* sender);
// Of every player but `except` (-1: none).
void BroadcastPlayerMessage(int kind, const char16_t* text, const void* sender, int32_t except);
// Of every player of `team` but `except`.
void BroadcastTeamMessage(int32_t team, int kind, const char16_t* text, const void* sender,
                          int32_t except);
// "%s: %s" (name, text) to everybody, or only to the sender's team.
void ShowChatText(const char16_t* text, bool toAll, const char16_t* senderName,
                  int32_t senderTeam);
// "%s: %s" (name, signal text) to every player who may see the signal.
void ShowHandSignal(int signal, const char16_t* senderName, int32_t senderTeam);
// Plays the signal's voice for the first player with a character on the sender's team (any
// team when the game has none).
void PlayHandSignal(int signal, int32_t senderPlayer, int32_t senderTeam);
