/*
 * Owns the session's singletons through file-level pointers and builds and tears them down as a
 * set. CreateNetManagers fills only the empty slots, so a repeated run keeps what exists and tries
 * again for a pointer left null. Classes constructed here take their memory from the network pool,
 * while the rest come from the installed makers, which therefore have to be in place before
 * creation and still be there at destruction. DestroyNetManagers empties every slot, which lets
 * the next creation start anew.
 */
#include "net/game/net_managers.h"

#include <new>

#include "net/game/avatar_manager.h"
#include "net/game/net_chat.h"
#include "net/game/net_message_ids.h"
#include "net/objects/net_host_hooks.h"
#include "platform/print.h"

namespace {

AvatarManager* gAvatarManager = nullptr;
NetJoinHandshake* gJoinHandshake = nullptr;
// The maker returns nothing, so a flag rather than a pointer remembers that it ran; gVoteMade does
// the same for the vote.
bool gPlayerListMade = false;
NetWeaponFire* gWeaponFire = nullptr;
NetSpawnManager* gSpawnManager = nullptr;
NetChat* gChat = nullptr;
NetRoundEnd* gRoundEnd = nullptr;
NetClock* gClock = nullptr;
NetGameEvents* gGameEvents = nullptr;
NetObject* gAdminCommands = nullptr;
bool gVoteMade = false;
NetManagerMakers gMakers;
int gAvatarKindBits = 0;

// A singleton in the NETWORK pool; null (and one log line) when the pool has no room.
template <typename T>
T* MakeInNetPool(const char* name) {
  void* block = NetPoolAlloc(sizeof(T));
  if (block == nullptr) {
    PRINT_print(kPrintChannelGeneral, "ERROR: no memory for the network singleton %s\n", name);
    return nullptr;
  }
  // Placement new builds the object inside the pool's block, so it must end through
  // DestroyInNetPool and not through delete.
  return new (block) T();
}

// The destructor runs by hand before the block goes back to the pool. Taking the pointer by
// reference empties the global itself, and skipping null lets a partly built set be destroyed.
template <typename T>
void DestroyInNetPool(T*& object) {
  if (object == nullptr) return;
  object->~T();
  NetPoolFree(object);
  object = nullptr;
}

constexpr uint8_t kNobody = kNetOwnerNobody;

}  // namespace

NetWeaponFire::NetWeaponFire()
    : NetFamilyObject(kFamilyPriorityManager, kClassId, kNobody, &NetWeaponFire::OnMessage,
                      kFamilyLevelPlaying) {}
NetJoinHandshake::NetJoinHandshake()
    : NetFamilyObject(kFamilyPriorityQuiet, kClassId, kNobody, &NetJoinHandshake::OnMessage,
                      kFamilyLevelPlaying) {}
NetRoundEnd::NetRoundEnd()
    : NetFamilyObject(kFamilyPriorityQuiet, kClassId, kNobody, &NetRoundEnd::OnMessage,
                      kFamilyLevelPlaying) {}
// Requires level 1 where the three constructors above require 3, so a peer still joining can
// already be sent these events.
NetGameEvents::NetGameEvents()
    : NetFamilyObject(kFamilyPriorityQuiet, kClassId, kNobody, &NetGameEvents::OnMessage,
                      kFamilyLevelJoined) {}

void InstallNetManagerMakers(const NetManagerMakers& makers) { gMakers = makers; }
const NetManagerMakers& InstalledNetManagerMakers() { return gMakers; }

void CreateNetManagers() {
  if (gAvatarManager == nullptr) gAvatarManager = MakeInNetPool<AvatarManager>("AvatarManager");
  if (gJoinHandshake == nullptr) {
    gJoinHandshake = MakeInNetPool<NetJoinHandshake>("NetJoinHandshake");
  }
  if (gWeaponFire == nullptr) gWeaponFire = MakeInNetPool<NetWeaponFire>("NetWeaponFire");
  if (gSpawnManager == nullptr) gSpawnManager = MakeInNetPool<NetSpawnManager>("NetSpawnManager");
  // Stands outside the creation check, so a spawn manager kept from an earlier run loses its old
  // entries too.
  if (gSpawnManager != nullptr) gSpawnManager->entryCount = 0;
  if (gChat == nullptr && gMakers.makeChat != nullptr) gChat = gMakers.makeChat();
  if (gRoundEnd == nullptr) gRoundEnd = MakeInNetPool<NetRoundEnd>("NetRoundEnd");
  if (gClock == nullptr) gClock = MakeInNetPool<NetClock>("NetClock");
  // Zero means not computed yet. The loop passes 1 and 2 as too small and stops at 4, which gives
  // 2 bits.
  if (gAvatarKindBits == 0) {
    int bits = 0;
    while ((1 << bits) < 4) ++bits;
    gAvatarKindBits = bits;
  }
  if (gGameEvents == nullptr) gGameEvents = MakeInNetPool<NetGameEvents>("NetGameEvents");
  if (!gPlayerListMade && gMakers.makePlayerList != nullptr) {
    gMakers.makePlayerList();
    gPlayerListMade = true;
  }
  if (gAdminCommands == nullptr && gMakers.makeAdminCommands != nullptr) {
    gAdminCommands = gMakers.makeAdminCommands();
  }
  if (!gVoteMade && gMakers.makeVote != nullptr) {
    gMakers.makeVote();
    gVoteMade = true;
  }
}

void DestroyNetManagers() {
  if (gVoteMade && gMakers.destroyVote != nullptr) gMakers.destroyVote();
  gVoteMade = false;
  if (gAdminCommands != nullptr && gMakers.destroyAdminCommands != nullptr) {
    gMakers.destroyAdminCommands(gAdminCommands);
  }
  gAdminCommands = nullptr;
  if (gPlayerListMade && gMakers.destroyPlayerList != nullptr) gMakers.destroyPlayerList();
  gPlayerListMade = false;
  DestroyInNetPool(gGameEvents);
  DestroyInNetPool(gClock);
  DestroyInNetPool(gRoundEnd);
  if (gChat != nullptr && gMakers.destroyChat != nullptr) gMakers.destroyChat(gChat);
  gChat = nullptr;
  DestroyInNetPool(gSpawnManager);
  DestroyInNetPool(gWeaponFire);
  DestroyInNetPool(gJoinHandshake);
  DestroyInNetPool(gAvatarManager);
}

AvatarManager* GetAvatarManager() { return gAvatarManager; }
NetJoinHandshake* GetNetJoinHandshake() { return gJoinHandshake; }
NetWeaponFire* GetNetWeaponFire() { return gWeaponFire; }
NetSpawnManager* GetNetSpawnManager() { return gSpawnManager; }
NetChat* GetNetChat() { return gChat; }
NetRoundEnd* GetNetRoundEnd() { return gRoundEnd; }
NetClock* GetNetClock() { return gClock; }
NetGameEvents* GetNetGameEvents() { return gGameEvents; }
NetObject* GetAdminCommandObject() { return gAdminCommands; }

// An object made here early is kept by a later CreateNetManagers and freed by DestroyNetManagers.
NetWeaponFire* GetOrCreateNetWeaponFire() {
  if (gWeaponFire == nullptr) gWeaponFire = MakeInNetPool<NetWeaponFire>("NetWeaponFire");
  return gWeaponFire;
}

int NetAvatarKindBits() {
  // Asked before the managers exist: the same width.
  return gAvatarKindBits != 0 ? gAvatarKindBits : 2;
}
