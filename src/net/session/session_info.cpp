/*
 * Keeps a table of 32 player slots that ties a player index to a connection id, a remote id and a
 * persona. A join runs from AddPeerConnection through AddPeer, which takes a connection from the
 * session manager and then fills a slot; RemovePeer and DisconnectAll undo both. Bit i of the
 * dirty mask stands for player i's index waiting to be sent: PackUpdate writes it, and
 * HandleMessage sets the bit again on request. Levels and timing go through the stored connection
 * id, so the slots and the manager's connections must change together.
 */
#include "net/session/session_info.h"

#include <cstdio>

#include "net/link/net_sender.h"
#include "net/objects/net_host_hooks.h"
#include "net/session/net_driver.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"
#include "platform/print.h"

namespace {

constexpr NetObjectParams kSessionInfoParams{0, 1, 1, 1};
constexpr int kPlayerIndexBits = 8;
constexpr int kLevelBits = 32;

}  // namespace

SessionInfo::SessionInfo() : NetObject(kSessionInfoParams, kClassId, 0, kNetOwnerNobody) {}

void SessionInfo::SetServer() {
  serverConnection_ = kNoConnection;
  state_ = 1;
  localPlayerIndex_ = 0;
  SetNetLocalPlayerIndex(0);
}

// The connection is made first because the slot stores its id, so a full player table has to close
// it again before refusing.
uint32_t SessionInfo::AddPeer(const PeerLinkRecord& peer, uint32_t remoteId, const char* persona) {
  SessionManager& sessions = GetSessionManager();
  const uint32_t id = sessions.AddConnection(peer, remoteId);
  if (id == SessionManager::kNoConnection) return kNoConnection;
  int index = -1;
  for (int i = 0; i < kPlayers; ++i) {
    if (players_[i].inUse == 0) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    sessions.CloseConnection(id);
    return kNoConnection;
  }
  PlayerSlot& slot = players_[index];
  slot.connectionId = id;
  slot.inUse = kSlotInUse;
  slot.remoteId = remoteId;
  // At most 31 characters are kept, plus the terminator; a null persona becomes an empty one,
  // which FindPeerPersona reports as null.
  std::snprintf(slot.persona, sizeof slot.persona, "%s", persona != nullptr ? persona : "");
  if (GameConnection* connection = sessions.FindConnection(id)) {
    connection->SetPlayerIndex(static_cast<uint8_t>(index));
  }
  if (NetSender* sender = GetNetSender()) sender->ResetPeer(static_cast<uint8_t>(index));
  // One bit per player index: slot 3 sets 0x8, and PackUpdate then writes the index for peer 3
  // alone.
  dirtyMask |= 1u << index;
  return id;
}

void SessionInfo::RemovePeer(uint8_t playerIndex, uint32_t remoteId, uint32_t reason) {
  // The hook runs while the slot is still filled, so it can still look the player up. It comes
  // before the checks below, so it also runs for an index whose slot is free.
  if (const NetHostCallbackTable* hooks = InstalledNetHostCallbacks()) {
    if (hooks->removePeerPlayer != nullptr) hooks->removePeerPlayer(playerIndex);
  }
  (void)remoteId;
  (void)reason;
  if (playerIndex >= kPlayers) return;
  PlayerSlot& slot = players_[playerIndex];
  if (slot.inUse == 0) return;
  GetSessionManager().CloseConnection(slot.connectionId);
  if (NetSender* sender = GetNetSender()) sender->RemovePeer(playerIndex);
  dirtyMask &= ~(1u << playerIndex);
  slot = PlayerSlot{};
}

void SessionInfo::DisconnectAll() {
  for (int i = 0; i < kPlayers; ++i) {
    PlayerSlot& slot = players_[i];
    if (slot.inUse == 0) continue;
    GetSessionManager().CloseConnection(slot.connectionId);
    if (NetSender* sender = GetNetSender()) sender->RemovePeer(static_cast<uint8_t>(i));
    slot = PlayerSlot{};
  }
  dirtyMask = 0;
}

const SessionInfo::PlayerSlot* SessionInfo::GetPlayerSlot(int32_t playerIndex) const {
  if (playerIndex < 0 || playerIndex >= kPlayers) return nullptr;
  return &players_[playerIndex];
}

// A free slot has remote id 0, so without the inUse test a search for 0 would find an empty slot.
int32_t SessionInfo::FindByRemoteId(uint32_t remoteId) const {
  for (int i = 0; i < kPlayers; ++i) {
    if (players_[i].inUse != 0 && players_[i].remoteId == remoteId) return i;
  }
  return -1;
}

bool SessionInfo::GetConnectionTiming(int32_t playerIndex, uint32_t* block) const {
  const PlayerSlot* slot = GetPlayerSlot(playerIndex);
  if (slot == nullptr || slot->inUse == 0 || block == nullptr) return false;
  GameConnection* connection = GetSessionManager().FindConnection(slot->connectionId);
  if (connection == nullptr) return false;
  block[0] = connection->SendInterval();
  return true;
}

// The range test must stand before the shift, which is defined for 0-31 only. With pending 0x22,
// peers 1 and 5 get their index written.
uint32_t SessionInfo::PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool) {
  if (peerIndex < kPlayers && (pending & (1u << peerIndex)) != 0) {
    stream.WriteBits(static_cast<uint32_t>(peerIndex), kPlayerIndexBits);
  }
  return pending;
}

void SessionInfo::HandleMessage(uint8_t sender, BitStream& stream, bool apply) {
  bool askAgain = false;
  if (!stream.ReadBool(askAgain)) return;
  if (askAgain) {
    if (apply && sender < kPlayers) dirtyMask |= 1u << sender;
    return;
  }
  uint32_t level = 0;
  // The read stands first in the condition, so the level is taken off the stream even when it is
  // not to be applied.
  if (!stream.ReadBits(level, kLevelBits) || !apply || sender >= kPlayers) return;
  // Only the sender's own connection: no player speaks for another.
  const PlayerSlot& slot = players_[sender];
  if (slot.inUse == 0) return;
  if (GameConnection* connection = GetSessionManager().FindConnection(slot.connectionId)) {
    connection->SetLevel(level);
  }
}

void SessionInfoMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  auto* info = dynamic_cast<SessionInfo*>(target);
  if (info != nullptr) {
    info->HandleMessage(sender, *stream, true);
    return;
  }
  // Read whole, changes nothing.
  uint32_t skip = 0;
  if (stream->ReadBool()) return;
  stream->ReadBits(skip, kLevelBits);
}

NetMessageHandler SessionInfo::GetHandler() { return &SessionInfoMessage; }

uint32_t AddPeerConnection(const PeerLinkRecord& peer, uint32_t remoteId, const char* persona,
                           uint8_t b, uint16_t w) {
  SessionInfo* info = GetSessionInfo();
  if (info == nullptr) return SessionInfo::kNoConnection;
  // One index and one connection per peer: a client id already present leaves first.
  const int32_t present = info->FindByRemoteId(remoteId);
  // This runs the whole departure (score report, RemovePeer, hooks, statistics) and frees the old
  // slot before AddPeer searches, so a returning client can get a place even when the table was
  // full.
  if (present >= 0) GetSessionManager().OnConnectionLost(remoteId);
  const uint32_t id = info->AddPeer(peer, remoteId, persona);
  if (id == SessionInfo::kNoConnection) return id;
  if (GameConnection* connection = GetSessionManager().FindConnection(id)) {
    connection->SetLinkParameters({w, b});
  }
  return id;
}

const char* FindPeerPersona(int32_t playerIndex) {
  const SessionInfo* info = GetSessionInfo();
  const SessionInfo::PlayerSlot* slot = info != nullptr ? info->GetPlayerSlot(playerIndex) : nullptr;
  return slot != nullptr && slot->inUse != 0 && slot->persona[0] != '\0' ? slot->persona : nullptr;
}

bool IsOwnedBy(const NetObject& object, int32_t playerIndex) {
  // Index 0 is both the server's local index and the first slot AddPeer hands out, so the number
  // alone need not tell who made an object; MadeHere settles it.
  return !object.MadeHere() && static_cast<int32_t>(NetIdOwner(object.NetId())) == playerIndex;
}

bool IsRemoteOwned(const NetObject& object) {
  return IsNetworkActive() && !object.MadeHere() && NetIdOwner(object.NetId()) != kNetOwnerNobody;
}
