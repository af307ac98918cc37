#include "net/session_manager.h"

namespace {

SessionManager::LostConnectionHooks gHooks;

}  // namespace

void SessionManager::SetLostConnectionHooks(const LostConnectionHooks& hooks) { gHooks = hooks; }

const SessionManager::LostConnectionHooks& SessionManager::GetLostConnectionHooks() {
  return gHooks;
}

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

void SessionManager::CloseConnection(uint32_t connectionId) {
  for (Slot& slot : slots_) {
    // The slot keeps its id until it is used again, but no longer answers to it.
    if (slot.used && slot.id == connectionId) slot.used = false;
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

void SessionManager::Reset() {
  for (Slot& slot : slots_) slot = Slot{};
  nextConnectionId_ = 0;
}

SessionManager& GetSessionManager() {
  static SessionManager manager;
  return manager;
}
