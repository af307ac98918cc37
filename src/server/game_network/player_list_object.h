#pragma once

#include <cstdint>

#include "net/wire/bit_stream.h"

struct NetGameServices;
struct NetManagerMakers;

// The server's player-list object: tells a joining peer the names of the other players and the
// current map (the game events' codes 1 and 2), and reads such a list on the receiving side.
// One per session, reached through GetPlayerListObject.
//
// It reaches the message sender and the scene's player table through the interfaces below;
// NetworkPlayerListSender and ScenePlayerList are the session's.

// Sends this object's messages: a body written into Begin's stream goes to the peers of the
// mask when Send is called.
class PlayerListSender {
 public:
  virtual ~PlayerListSender() = default;
  virtual BitStream& BeginMessage(uint32_t peerMask) = 0;
  virtual void SendMessage() = 0;
};

// The message sender's: the messages go to the session singleton of the game-events family
// (id 14) on the peers of the mask. Without a network they go nowhere.
PlayerListSender& NetworkPlayerListSender();
constexpr uint32_t kPlayerListFamily = 14;

// The scene's player table in order, and the names of the avatars.
class PlayerListScene {
 public:
  virtual ~PlayerListScene() = default;
  virtual int PlayerCount() const = 0;
  // The network id of the player in table slot `slot` (its top byte is his peer index).
  virtual uint32_t PlayerNetId(int slot) const = 0;
  virtual const char* PlayerName(int slot) const = 0;
  // The current level's map code.
  virtual int32_t CurrentMapCode() const = 0;
  // Every avatar of this player index takes the name.
  virtual void SetNameOfPlayerIndex(int32_t playerIndex, const char* name) = 0;
};

class PlayerListObject {
 public:
  // Message kinds: the first field, ranged 0-3.
  static constexpr int32_t kPlayerNames = 1;
  static constexpr int32_t kMapCode = 2;
  static constexpr int kNamesPerMessage = 8;
  static constexpr int kMaxNameBytes = 16;

  PlayerListObject(PlayerListSender& sender, PlayerListScene& scene);

  // Makes the session's object (replacing an earlier one) and returns it.
  static PlayerListObject& Create(PlayerListSender& sender, PlayerListScene& scene);
  // Deletes the session's object at the end of the session.
  static void Delete();

  // The names of all other players, 8 players of the table per message, to peer `peer` alone;
  // nothing for a peer index outside 0-31 (it has no bit in a peer mask).
  void SendPlayerNames(int32_t peer);
  // The current map code to peer `peer` alone.
  void SendMapCode(int32_t peer);

  // Reads a name list (after its kind); with `apply` every avatar of an entry's player index
  // but the local player's takes the name. A list cut short by the data's end is read no
  // further and applied not at all (false).
  bool OnPlayerNames(BitStream& stream, bool apply);
  // One message of this object from a peer: the kind, then its body. The server is the only
  // sender of these, so what a peer sends is read completely and ignored. False for a message
  // that is malformed (its kind outside 1-2, or cut short).
  bool HandleMessage(BitStream& stream, bool apply);

  // 0 until a client's join handshake admits it; the chat handler reads it.
  uint8_t admitted() const { return admitted_; }
  void set_admitted(uint8_t value) { admitted_ = value; }

 private:
  PlayerListSender& sender_;
  PlayerListScene& scene_;
  uint8_t admitted_ = 0;
};

// The session's object; null outside a session.
PlayerListObject* GetPlayerListObject();

// The scene's player table as the list reads it: each player's avatar id and name, the
// current level's map code, and a name given to the avatar of a player index.
PlayerListScene& ScenePlayerList();

// The join's senders of names (stage 6) and level code (stage 9): the session's list, to that
// player alone; nothing outside a session.
namespace NetGame {
void SendPlayerNames(int32_t playerIndex);
void SendLevelCode(int32_t playerIndex);
}  // namespace NetGame

// The list in the network: made with the session's singletons and gone with them, and the join
// handshake's names and level code sent through it. The composition root adds them to the
// makers and services it installs.
void AddPlayerListMaker(NetManagerMakers* makers);
void AddPlayerListSenders(NetGameServices* services);
// True while the list's maker and both senders are the installed ones.
bool PlayerListObjectInstalled();
