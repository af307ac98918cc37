/*
 * Keeps connection records in fixed slots together with the list of registered objects. A slot's
 * used flag, not its pointer, says whether it is taken, because a record can be made from a remote
 * id and player index alone, with no GameConnection behind it. Objects registered later are passed
 * on to the slots that have a connection, while a new connection copies the list as it stands.
 * OnConnectionLost finds a record by remote id, calls the hooks and closes it.
 */
#include "net/session_manager.h"

#include <new>

#include "net/net_host_hooks.h"
#include "net/net_object.h"
#include "platform/print.h"

namespace {

SessionManager::LostConnectionHooks gHooks;

}  // namespace

void SessionManager::SetLostConnectionHooks(const LostConnectionHooks& hooks) { gHooks = hooks; }

const SessionManager::LostConnectionHooks& SessionManager::GetLostConnectionHooks() {
  return gHooks;
}

// Makes the record only: the slot's connection pointer stays null, and the object functions skip
// such a slot.
uint32_t SessionManager::AddConnection(uint32_t remoteId, int32_t playerIndex) {
  for (Slot& slot : slots_) {
    if (slot.used) continue;
    slot.used = true;
    slot.id = nextConnectionId_++;
    slot.remoteId = remoteId;
    slot.playerIndex = playerIndex;
    return slot.id;
  }
  return kNoConnection;
}

SessionManager::SessionManager() : objects_(ActiveNetTuning().idTableSizeBasis) {}

SessionManager::~SessionManager() { Reset(); }

uint32_t SessionManager::AddConnection(const PeerLinkRecord& peer, uint32_t remoteId,
                                       int32_t playerIndex) {
  Slot* free = nullptr;
  for (Slot& slot : slots_) {
    if (!slot.used) {
      free = &slot;
      break;
    }
  }
  if (free == nullptr) return kNoConnection;
  void* memory = NetPoolAlloc(sizeof(GameConnection));
  if (memory == nullptr) return kNoConnection;
  GameConnection* connection = new (memory) GameConnection(peer, remoteId);
  // An index outside 0-255 does not fit the connection's byte and is not set there; the slot still
  // records it in full.
  if (playerIndex >= 0 && playerIndex < 256) connection->SetPlayerIndex(static_cast<uint8_t>(playerIndex));
  // Oldest first onto the front: the copy is newest first, as the session list.
  for (auto* n = objects_.Last(); n != nullptr; n = objects_.Previous(n)) {
    connection->AddObject(n->value.object, n->value.initialMask, n->value.priority);
  }
  // This call searches for the first unused slot again and must land on the one found above,
  // because the pointer is stored there next. Nothing in between may take or free a slot.
  const uint32_t id = AddConnection(remoteId, playerIndex);
  free->connection = connection;
  return id;
}

// Null means either that no used slot has the id or that its record has no connection;
// HasConnection tells the two apart.
GameConnection* SessionManager::FindGameConnection(uint32_t connectionId) {
  for (Slot& slot : slots_) {
    if (slot.used && slot.id == connectionId) return slot.connection;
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
  // The table refers to the value inside the node, so a refused insert must release the node or
  // the list would hold an object the table does not know.
  if (!table->Insert(object->netId, &node->value)) {
    objects_.Release(node);
    return false;
  }
  for (Slot& slot : slots_) {
    if (slot.used && slot.connection != nullptr) {
      slot.connection->AddObject(object, initialMask, priority);
    }
  }
  return true;
}

void SessionManager::UnregisterObject(NetObject* object) {
  for (auto* n = objects_.First(); n != nullptr; n = objects_.Next(n)) {
    if (n->value.object != object) continue;
    NetIdTable* table = GetNetIdTable();
    // Compares addresses, so an entry that belongs to another object under the same id is left
    // alone.
    if (table != nullptr && table->Find(object->netId) == &n->value) table->Remove(object->netId);
    objects_.Release(n);
    for (Slot& slot : slots_) {
      if (slot.connection != nullptr) slot.connection->RemoveObject(object);
    }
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
    // Restarts from the front because each removal takes away the node just read.
    while (auto* n = slot.connection->Objects().First()) {
      slot.connection->RemoveObject(n->value.object);
    }
  }
}

// Clears the slot's pointer as well, so a second call on the same slot, such as Reset after
// CloseConnection, finds null and does nothing.
void SessionManager::DeleteConnection(Slot& slot) {
  if (slot.connection == nullptr) return;
  slot.connection->~GameConnection();
  NetPoolFree(slot.connection);
  slot.connection = nullptr;
}

void SessionManager::CloseConnection(uint32_t connectionId) {
  for (Slot& slot : slots_) {
    // The slot keeps its id until it is used again, but no longer answers to it.
    if (slot.used && slot.id == connectionId) {
      slot.used = false;
      DeleteConnection(slot);
    }
  }
}

bool SessionManager::HasConnection(uint32_t connectionId) const {
  for (const Slot& slot : slots_) {
    if (slot.used && slot.id == connectionId) return true;
  }
  return false;
}

int SessionManager::ConnectionCount() const {
  int count = 0;
  for (const Slot& slot : slots_) count += slot.used ? 1 : 0;
  return count;
}

void SessionManager::OnConnectionLost(uint32_t remoteId) {
  for (Slot& slot : slots_) {
    if (!slot.used || slot.remoteId != remoteId) continue;
    // Copied before the close. A negative index means no player, so the two player hooks are
    // skipped, but the record is still closed and the statistics are written.
    const int32_t player = slot.playerIndex;
    if (player >= 0) {
      if (gHooks.queueScoreReport != nullptr) gHooks.queueScoreReport(player);
      if (gHooks.playerRemoved != nullptr) gHooks.playerRemoved(player);
    }
    CloseConnection(slot.id);
    break;
  }
  if (gHooks.writeStats != nullptr) gHooks.writeStats();
}

// The object list is kept and ids start again from 0, so ids handed out earlier must not be used
// after this.
void SessionManager::Reset() {
  for (Slot& slot : slots_) {
    DeleteConnection(slot);
    slot = Slot{};
  }
  nextConnectionId_ = 0;
}

SessionManager& GetSessionManager() {
  static SessionManager manager;
  return manager;
}
