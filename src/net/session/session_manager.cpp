/*
 * Owns the connections in 32 fixed slots and the list of registered objects, and drives both from
 * Update. A new connection gets a copy of the object list, and later registrations and removals
 * are passed on to the live connections, so the lists stay in step. Update removes stalled peers,
 * sends, clears the objects' dirty masks and then receives, in that order. A connection closed by
 * a handler of its own packet leaves its slot at once but is deleted by ReceiveFrom afterwards;
 * receiving_ and receivingClosed_ carry that state. Lost players go through OnConnectionLost,
 * which calls the application's hooks around the removal.
 */
#include "net/session/session_manager.h"

#include <new>

#include "net/link/net_sender.h"
#include "net/objects/net_host_hooks.h"
#include "net/objects/net_object.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "platform/print.h"

namespace {

SessionManager::LostConnectionHooks gHooks;
SessionManager::StalledPeerHook gStalledPeerHook = nullptr;

}  // namespace

void SessionManager::SetLostConnectionHooks(const LostConnectionHooks& hooks) { gHooks = hooks; }
void SessionManager::SetStalledPeerHook(StalledPeerHook hook) { gStalledPeerHook = hook; }
SessionManager::StalledPeerHook SessionManager::GetStalledPeerHook() { return gStalledPeerHook; }

const SessionManager::LostConnectionHooks& SessionManager::GetLostConnectionHooks() {
  return gHooks;
}

// The tuning is read once, here. GetSessionManager builds its manager on the first call, so the
// tuning has to be in place before that call.
SessionManager::SessionManager() : objects_(ActiveNetTuning().idTableSizeBasis) {}

SessionManager::~SessionManager() { Reset(); }

uint32_t SessionManager::AddConnection(const PeerLinkRecord& peer, uint32_t remoteId) {
  Slot* free = nullptr;
  for (Slot& slot : slots_) {
    if (slot.connection == nullptr) {
      free = &slot;
      break;
    }
  }
  if (free == nullptr) return kNoConnection;
  void* memory = NetPoolAlloc(sizeof(GameConnection));
  if (memory == nullptr) return kNoConnection;
  GameConnection* connection = new (memory) GameConnection(peer, remoteId, sender_);
  // Oldest first onto the front: the copy is newest first, as the session list.
  for (auto* n = objects_.Last(); n != nullptr; n = objects_.Previous(n)) {
    connection->AddObject(n->value.object, n->value.initialMask, n->value.priority);
  }
  free->connection = connection;
  // The id is spent only when everything above succeeded. The first connection gets 0, so 0 is a
  // valid id and cannot be used to mean none.
  free->id = nextConnectionId_++;
  return free->id;
}

uint32_t SessionManager::AddConnection(const PeerLinkRecord& peer, uint32_t remoteId,
                                       int32_t playerIndex) {
  const uint32_t id = AddConnection(peer, remoteId);
  GameConnection* connection = FindConnection(id);
  // The index must fit in a byte: 300 would turn into 44 in the cast, so an index out of range is
  // left unset and the connection is still returned.
  if (connection != nullptr && playerIndex >= 0 && playerIndex < 256) {
    connection->SetPlayerIndex(static_cast<uint8_t>(playerIndex));
  }
  return id;
}

void SessionManager::SetMessageSender(NetObject* object, ReliableBlockState* state) {
  sender_ = {object, state};
  for (Slot& slot : slots_) {
    if (slot.connection != nullptr) slot.connection->SetMessageSender(sender_);
  }
}

GameConnection* SessionManager::FindConnection(uint32_t connectionId) {
  for (Slot& slot : slots_) {
    if (slot.connection != nullptr && slot.id == connectionId) return slot.connection;
  }
  return nullptr;
}

GameConnection* SessionManager::FindByPlayerIndex(uint8_t playerIndex) {
  for (Slot& slot : slots_) {
    if (slot.connection != nullptr && slot.connection->PlayerIndex() == playerIndex) {
      return slot.connection;
    }
  }
  return nullptr;
}

GameConnection* SessionManager::FindByRemoteId(uint32_t remoteId) {
  for (Slot& slot : slots_) {
    if (slot.connection != nullptr && slot.connection->RemoteId() == remoteId) {
      return slot.connection;
    }
  }
  return nullptr;
}

bool SessionManager::RegisterObject(NetObject* object, uint32_t initialMask, uint8_t priority) {
  NetIdTable* table = GetNetIdTable();
  if (object == nullptr || table == nullptr) return false;
  if (table->Find(object->netId) != nullptr) return false;
  // The list first: a full one refuses before the table holds an object the list does not.
  auto* node = objects_.AcquireFront();
  if (node == nullptr) {
    PRINT_print(kPrintChannelGeneral,
                "WARNING: %s is full; net id %08x is not replicated\n", kSessionListName,
                object->netId);
    return false;
  }
  node->value = {object, initialMask, priority};
  // The table is given the address of the value inside the list node, so the node must stay
  // acquired as long as the id is in the table. A failed insert gives the node back.
  if (!table->Insert(object->netId, &node->value)) {
    objects_.Release(node);
    return false;
  }
  for (Slot& slot : slots_) {
    if (slot.connection != nullptr) slot.connection->AddObject(object, initialMask, priority);
  }
  return true;
}

void SessionManager::UnregisterObject(NetObject* object) {
  for (auto* n = objects_.First(); n != nullptr; n = objects_.Next(n)) {
    if (n->value.object != object) continue;
    NetIdTable* table = GetNetIdTable();
    // The entry is removed only when it is this node's own, so another object that is live under
    // the same id keeps its place. This has to happen before the node is released.
    if (table != nullptr && table->Find(object->netId) == &n->value) table->Remove(object->netId);
    objects_.Release(n);
    for (Slot& slot : slots_) {
      if (slot.connection != nullptr) slot.connection->RemoveObject(object);
    }
    // A connection closed during its own packet is no longer in slots_, so the loop above misses
    // it, yet its handlers are still running and must not meet the removed object.
    if (receiving_ != nullptr && receivingClosed_) receiving_->RemoveObject(object);
    return;
  }
}

void SessionManager::ForgetObjects() {
  for (auto* n = objects_.First(); n != nullptr; n = objects_.Next(n)) {
    n->value.object->ForgetRegistration();
  }
  objects_.ReleaseAll();
  for (Slot& slot : slots_) {
    if (slot.connection == nullptr) continue;
    // Takes the first entry afresh each time, because removing it invalidates the node. The loop
    // ends only because RemoveObject takes the entry out.
    while (auto* n = slot.connection->Objects().First()) {
      slot.connection->RemoveObject(n->value.object);
    }
  }
}

// Undoes the placement new by hand: destructor first, then the memory back to the pool. The caller
// must drop its own pointer, as this one is a copy.
void SessionManager::DeleteConnection(GameConnection* connection) {
  if (connection == nullptr) return;
  connection->~GameConnection();
  NetPoolFree(connection);
}

void SessionManager::CloseConnection(uint32_t connectionId) {
  for (Slot& slot : slots_) {
    if (slot.connection == nullptr || slot.id != connectionId) continue;
    GameConnection* connection = slot.connection;
    // The slot keeps its id until it is used again, but no longer answers to it.
    slot.connection = nullptr;
    // Must come before the deletion, since the player index is read from the connection.
    limiter_.Forget(connection->PlayerIndex());
    if (connection == receiving_) {
      // A handler of its own packet closed it: it goes when the packet is done.
      connection->MarkClosed();
      receivingClosed_ = true;
    } else {
      DeleteConnection(connection);
    }
    return;
  }
}

int SessionManager::ConnectionCount() const {
  int count = 0;
  for (const Slot& slot : slots_) count += slot.connection != nullptr ? 1 : 0;
  return count;
}

void SessionManager::OnConnectionLost(uint32_t remoteId) {
  if (GameConnection* connection = FindByRemoteId(remoteId)) {
    // The index is copied now because the removal below may delete the connection, and
    // playerRemoved still needs it afterwards.
    const uint8_t player = connection->PlayerIndex();
    if (gHooks.queueScoreReport != nullptr) gHooks.queueScoreReport(player);
    SessionInfo* info = GetSessionInfo();
    const SessionInfo::PlayerSlot* slot = info != nullptr ? info->GetPlayerSlot(player) : nullptr;
    if (slot != nullptr && slot->inUse != 0 && slot->remoteId == remoteId) {
      info->RemovePeer(player, remoteId, 0);
    } else {
      // Reached when no session-info slot matches this player and remote id, for example for a
      // connection made directly with a player index. The connection is then closed without
      // RemovePeer.
      for (Slot& s : slots_) {
        if (s.connection == connection) CloseConnection(s.id);
      }
    }
    if (gHooks.playerRemoved != nullptr) gHooks.playerRemoved(player);
  }
  if (gHooks.writeStats != nullptr) gHooks.writeStats();
}

void SessionManager::RemoveStalledPeers() {
  NetSender* sender = GetNetSender();
  SessionInfo* info = GetSessionInfo();
  if (sender == nullptr || info == nullptr) return;
  const uint32_t stalled = sender->TakeStalledPeers();
  for (int p = 0; p < SessionInfo::kPlayers; ++p) {
    if ((stalled & (1u << p)) == 0) continue;
    const SessionInfo::PlayerSlot* slot = info->GetPlayerSlot(p);
    if (slot == nullptr || slot->inUse == 0) continue;
    if (sender->IsBlamed(static_cast<uint8_t>(p))) {
      PRINT_print(kPrintChannelGeneral,
                  "WARNING: messages from '%s' filled the message queue; removing the player\n",
                  slot->persona);
    } else {
      PRINT_print(kPrintChannelGeneral,
                  "WARNING: messages for '%s' were dropped before they arrived; removing the "
                  "player\n",
                  slot->persona);
    }
    // Copied out because the removal blanks the slot. The persona handed to the hook still points
    // into the slot.
    const uint32_t remoteId = slot->remoteId;
    if (gStalledPeerHook != nullptr) {
      gStalledPeerHook(remoteId, slot->persona);
    } else {
      OnConnectionLost(remoteId);
    }
  }
}

void SessionManager::ReceiveFrom(Slot& slot) {
  GameConnection* connection = slot.connection;
  // Only what is queued now: a peer that floods cannot hold the main thread.
  int budget = QueuedGameFrames(connection->Peer());
  while (budget > 0 && slot.connection == connection) {
    if (ReceiveFrame(connection->Peer(), stream_, nullptr, &budget) != kFrameLoaded) break;
    receiving_ = connection;
    receivingClosed_ = false;
    // What the packet's messages make the server send is this player's doing.
    NetSender* sender = GetNetSender();
    if (sender != nullptr) sender->SetOrigin(connection->PlayerIndex());
    connection->ReceivePacket(stream_);
    // Set back at once, so that messages sent outside this packet are not put down to this player.
    if (sender != nullptr) sender->SetOrigin(kNetOwnerNobody);
    receiving_ = nullptr;
    if (receivingClosed_) {
      receivingClosed_ = false;
      // The slot was emptied when the handler closed the connection, so the local pointer is the
      // last one left to delete it by. Nothing may touch the connection after this.
      DeleteConnection(connection);
      return;
    }
  }
}

void SessionManager::Update() {
  limiter_.Tick();
  RemoveStalledPeers();
  const uint32_t now = GetSdkTick();
  const uint32_t interval = ActiveNetTuning().sendIntervalMs;
  // The unsigned difference stays right across the wrap of the millisecond counter. Unsigned
  // on purpose, unlike the sequence order: a clock that went back (a test's clock set anew)
  // makes a send tick at once instead of holding every send until it passes the last one.
  const bool sendTick = !hasSendTick_ || now - lastSendTick_ > interval;
  if (sendTick) {
    hasSendTick_ = true;
    lastSendTick_ = now;
  }
  // Every connection's packet of the tick leaves in one batch (one system call where the
  // system allows), before anything is received.
  SocketSendBatchBegin();
  for (Slot& slot : slots_) {
    if (slot.connection != nullptr) slot.connection->SendUpdate(!sendTick, stream_, frame_);
  }
  SocketSendBatchFlush();
  // Cleared after the loop over the connections, since they share each object's one mask; clearing
  // it sooner would hide the changes from the connections that come later. This happens on ticks
  // without a send too.
  for (auto* n = objects_.First(); n != nullptr; n = objects_.Next(n)) n->value.object->ClearDirtyMask();
  if (sendTick) {
    for (auto* n = objects_.First(); n != nullptr; n = objects_.Next(n)) {
      n->value.object->OnUpdatesSent();
    }
  }
  if (!HasActiveLink()) return;
  stream_.Reset();
  for (Slot& slot : slots_) {
    if (slot.connection != nullptr) ReceiveFrom(slot);
  }
}

// The registered objects, the message sender and the hooks stay. Connections are deleted at once
// here, without the delay CloseConnection has, so this must not be called from a packet handler.
// Ids start over, so an id kept from before may name a new connection.
void SessionManager::Reset() {
  for (Slot& slot : slots_) {
    DeleteConnection(slot.connection);
    slot = Slot{};
  }
  nextConnectionId_ = 0;
  hasSendTick_ = false;
  lastSendTick_ = 0;
  limiter_.Reset();
}

SessionManager& GetSessionManager() {
  static SessionManager manager;
  return manager;
}
