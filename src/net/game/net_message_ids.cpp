/*
 * Ties each message id to the static handler of its family in one table, and enters the rows that
 * have a handler into the message dispatch at start-up. It also holds the two stand-alone handlers
 * for ids without a networked class. RegisterNetMessageIds has to run before messages arrive, or
 * these families are not known to the dispatcher.
 */
#include "net/game/net_message_ids.h"

#include "net/game/avatar_manager.h"
#include "net/game/net_bomb_target.h"
#include "net/game/net_avatar.h"
#include "net/game/net_managers.h"
#include "net/game/net_objectives.h"
#include "net/game/net_spawns.h"
#include "net/game/net_thrown_bullet.h"
#include "net/game/net_use_triggers.h"
#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/session/session_info.h"
#include "net/wire/bit_stream.h"

void RefuseUnbuiltFamily(uint8_t, BitStream* stream, NetObject*, bool) {
  if (stream != nullptr) stream->SetReadError();
}

void DropMarkedPlayerMessage(uint8_t, BitStream* stream, NetObject*, bool) {
  if (stream == nullptr) return;
  // Codes 1 to 3 end after these two bits; only code 0 brings a net id. Reading exactly that much
  // leaves the stream at the start of whatever follows.
  constexpr int kCodeBits = 2;
  uint32_t netId = 0;
  // The mode has no networked object here: read whole, nothing changes.
  if (stream->ReadBits(kCodeBits) == 0) stream->ReadNetId(netId);
}

// Rows stay in ascending order, as a new row shortens the range of the one before it: 20 covers 20
// to 29 because 30 comes next.
const NetMessageId kNetMessageIds[kNetMessageIdCount] = {
    {0, "SessionInfo", &SessionInfoMessage},
    {1, "NetSender", &DispatchMessageBlock},
    {8, "AvatarManager", &AvatarManager::OnMessage},
    {9, "NetSpawnManager", &NetSpawnManager::OnSpawnMessage},
    {10, "NetWeaponFire", &NetWeaponFire::OnMessage},
    {11, "NetJoinHandshake", &NetJoinHandshake::OnMessage},
    {12, "NetRoundEnd", &NetRoundEnd::OnMessage},
    {13, "NetClock", &NetClock::OnMessage},
    {14, "NetGameEvents", &NetGameEvents::OnMessage},
    {kNetMessageIdAdminCommands, "AdminCommandManager", nullptr},
    {16, "NetPlayerInfo", &NetPlayerInfo::OnMessage},
    {17, "NetLifeState", &NetLifeState::OnMessage},
    {18, "NetDamageState", &NetDamageState::OnMessage},
    {19, "NetAvatar", &NetAvatar::OnMessage},
    {20, "NetObjectiveHill", &NetObjectiveHill::OnMessage},
    {30, "marked-player game mode", &DropMarkedPlayerMessage},
    {31, "NetGameModeZone", &NetGameModeZone::OnMessage},
    {32, "NetGameModeCTF", &NetGameModeCTF::OnMessage},
    {33, "NetBombTarget", &NetBombTarget::OnMessage},
    {43, "NetFlagCaptureTrigger", &NetFlagCaptureTrigger::OnMessage},
    {46, "NetObjectiveGameMode", &NetObjectiveGameMode::OnMessage},
    {47, "NetSpawnRecord", &NetSpawnRecord::OnMessage},
    {kNetMessageIdChat, "NetChat", nullptr},
    {148, "NetThrownBullet", &NetThrownBullet::OnMessage},
    {244, "NetReactivatingTrigger", &NetReactivatingTrigger::OnMessage},
    {254, "NetBazookaTrigger", &NetBazookaTrigger::OnMessage},
};

void RegisterNetMessageIds() {
  for (const NetMessageId& entry : kNetMessageIds) {
    // The null rows are skipped, which leaves ids 15 and 147 free for the server application.
    if (entry.handler != nullptr) RegisterNetMessageHandler(entry.id, entry.handler);
  }
}
